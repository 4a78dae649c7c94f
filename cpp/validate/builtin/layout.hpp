#pragma once
// What every built-in scoring shares: the per-residue view of the structure
// it scores (`Layout`), the reference tables it may select (`ReferenceSet`),
// its one error type (`BuiltinError`) and the torsion of four named atoms.
//
//   const Layout layout(structure);
//   if (layout.linked(i, "C", "N", 2.0f)) {
//     std::optional<double> phi = torsion(layout, {{{i - 1, "C"}, {i, "N"}, {i, "CA"}, {i, "C"}}});
//   }
//
// A layout is built once per scoring call and then read by the pool workers
// without locking.

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "chem/tables/table_error.hpp"
#include "chem/tables/table_kind.hpp"
#include "chem/tables/table_store.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/context.hpp"
#include "core/parallel/shared_pool.hpp"
#include "core/structure/structure.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::validate::builtin {

inline constexpr std::uint32_t kNoChain = 0xFFFFFFFFu;
// An atom row that was not found.
inline constexpr std::uint32_t kNoAtom = 0xFFFFFFFFu;

// The residues of one structure in residue order: chain, parent residue name
// (HID reads as HIS, CYX as CYS, ...) and the current positions. Residue i - 1
// is the residue before residue i whatever its chain.
class Layout {
public:
    explicit Layout(core::Structure structure);

    std::size_t residue_count() const noexcept { return names_.size(); }
    // The chain index of the residue; kNoChain when no chain covers it or the
    // index is beyond the residue count.
    std::uint32_t chain(std::size_t residue) const noexcept;
    // The parent residue name; empty when no chain covers the residue, its name
    // does not resolve or the index is beyond the residue count. Borrows the
    // layout's structure.
    std::string_view name(std::size_t residue) const noexcept;

    const core::Structure& structure() const noexcept { return structure_; }
    // The current positions; empty when the structure has no complete current
    // coordinate block. An absent position is NaN.
    std::span<const core::Vec3f> positions() const noexcept { return positions_; }

    // One of the twenty standard amino-acid names.
    bool is_amino_acid(std::size_t residue) const noexcept;
    // Has atoms C1', C3', C4' and O4' with positions, and is not an amino acid.
    bool is_nucleotide(std::size_t residue) const noexcept;
    // The index of the residue's first atom of this name, when the residue
    // exists (index below 2^32 and the residue count), holds such an atom and
    // the positions cover it.
    std::optional<std::uint32_t> atom(std::size_t residue, std::string_view name) const noexcept;
    // The symbol of an atom name in the structure's symbol table; NO_SYMBOL
    // when no atom can carry it.
    core::SymbolId symbol(std::string_view name) const noexcept;
    // The rows of several atom names of one residue, each as `atom` gives it,
    // found in one pass over the residue's atoms: rows[k] for symbols[k]
    // (kNoAtom when not found; a NO_SYMBOL is never found). A symbol listed
    // twice is found for both entries. For the scorings that need many atoms of
    // every residue.
    void atoms(std::size_t residue, std::span<const core::SymbolId> symbols,
               std::span<std::uint32_t> rows) const noexcept;
    // Atom `a` of residue i - 1 lies at most `max` angstrom from atom `b` of
    // residue i, both residues in one chain. Residue 0 is never linked; a NaN
    // coordinate is never within reach.
    bool linked(std::size_t residue, std::string_view a, std::string_view b, float max) const noexcept;

private:
    core::Structure structure_;
    std::vector<std::uint32_t> chains_;
    std::vector<std::string_view> names_;
    std::span<const core::Vec3f> positions_;
};

// One atom of a torsion: a residue index and an atom name.
struct NamedAtom {
    std::size_t residue = 0;
    std::string_view name;
};

// The dihedral of the four atoms in degrees, in [-180, 180]; none when an atom
// is missing (Layout::atom) or the geometry is degenerate. A NaN coordinate
// gives NaN.
std::optional<double> torsion(const Layout& layout, const std::array<NamedAtom, 4>& atoms) noexcept;

// The one way a clash search fails, as the scorings report it, but for a
// refused coordinate, which names its atom.
enum class SpatialErrorKind : std::uint8_t { Search = 0 };

// "spatial search error".
std::string_view text(SpatialErrorKind kind) noexcept;

// Why a built-in scoring produced no result.
struct BuiltinError {
    // A pool worker failed while scoring windows of residues.
    struct Panicked {
        friend bool operator==(Panicked, Panicked) = default;
    };

    // Atoms whose element is unknown, where the scoring needs every element.
    struct UnknownElements {
        std::uint64_t atoms = 0;
        friend bool operator==(UnknownElements, UnknownElements) = default;
    };

    std::variant<chem::TableError, Panicked, SpatialErrorKind, UnknownElements, spatial::SpatialError> detail;

    static BuiltinError table(chem::TableError error) { return BuiltinError{std::move(error)}; }
    static BuiltinError panicked() { return BuiltinError{Panicked{}}; }
    static BuiltinError spatial(SpatialErrorKind kind = SpatialErrorKind::Search) { return BuiltinError{kind}; }
    // A failed clash search: the atom of a refused coordinate
    // (NonFiniteCoordinate) is kept, any other failure is Search.
    static BuiltinError spatial(spatial::SpatialError error) {
        if (error.kind == spatial::SpatialError::Kind::NonFiniteCoordinate) return BuiltinError{std::move(error)};
        return spatial(SpatialErrorKind::Search);
    }
    static BuiltinError unknown_elements(std::uint64_t atoms) { return BuiltinError{UnknownElements{atoms}}; }

    template <class Variant>
    const Variant* as() const noexcept {
        return std::get_if<Variant>(&detail);
    }

    // The table error's text, "a worker thread panicked", "clash search
    // failed: spatial search error", the refusal of atoms of unknown element
    // that names how to read them with elements, or "atom 7 has a non-finite
    // coordinate".
    std::string message() const;
    // The table error's code, E9001, E5101 or E4003.
    core::Code code() const noexcept;
    // The code with its registered severity and `message()`; no context items
    // (but the refusal's), no position.
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(const BuiltinError&, const BuiltinError&) = default;
};

// One table selection of a scoring, for the kind the scoring resolves it as:
// nothing (the profile's entry for the kind), a text (a file path or an entry
// name) or a table already decoded, used without any lookup.
class ReferenceRequest {
public:
    static ReferenceRequest profile() { return ReferenceRequest(); }
    static ReferenceRequest text(std::string text) {
        ReferenceRequest r;
        r.text_ = std::move(text);
        return r;
    }
    template <chem::TableKind K>
    static ReferenceRequest supplied(chem::SharedTable<K> table) {
        ReferenceRequest r;
        r.table_ = std::move(table);
        r.kind_ = std::type_index(typeid(K));
        return r;
    }

    bool is_profile() const noexcept { return !text_ && !table_; }
    const std::string* text() const noexcept { return text_ ? &*text_ : nullptr; }

    // The table of kind K the request stands for; `option` is how the caller
    // accepts a table file, shown when no table is found. A supplied table of
    // another kind is never handed out as this one: it is not available.
    template <chem::TableKind K>
    std::expected<chem::SharedTable<K>, chem::TableError> resolve(const chem::TableStore& store,
                                                                  std::string_view option) const {
        if (table_) {
            if (kind_ == std::type_index(typeid(K))) return chem::typed_table<K>(table_);
            return std::unexpected(chem::TableError{chem::TableError::NoTable{"the supplied table is of another kind",
                                                                              K::profile_key, std::string(option)}});
        }
        auto found = store.template select<K>(text_ ? std::optional<std::string_view>(*text_) : std::nullopt, option);
        if (!found) return std::unexpected(std::move(found.error()));
        return std::move(found->table);
    }

private:
    ReferenceRequest() = default;

    std::optional<std::string> text_;
    chem::ErasedTable table_;
    std::type_index kind_ = std::type_index(typeid(void));
};

// The table selections of one scoring call and the store that resolves them.
// Each scoring resolves only the requests it needs, once per call, with
// `select`, which names the kind's `file_option` when no table is found. With
// no store the process-wide one resolves them.
struct ReferenceSet {
    ReferenceRequest rama = ReferenceRequest::profile();
    ReferenceRequest rotamer = ReferenceRequest::profile();
    ReferenceRequest geometry = ReferenceRequest::profile();
    ReferenceRequest chi = ReferenceRequest::profile();
    ReferenceRequest nucleic = ReferenceRequest::profile();
    std::shared_ptr<const chem::TableStore> store;

    // Every request at the profile's entry, over `store`.
    static ReferenceSet over(std::shared_ptr<const chem::TableStore> store) {
        ReferenceSet set;
        set.store = std::move(store);
        return set;
    }

    template <chem::TableKind K>
    std::expected<chem::SharedTable<K>, BuiltinError> select(const ReferenceRequest& request) const {
        const std::shared_ptr<const chem::TableStore> from = store ? store : chem::TableStore::global();
        auto table = request.template resolve<K>(*from, K::file_option);
        if (!table) return std::unexpected(BuiltinError::table(std::move(table.error())));
        return std::move(*table);
    }
};

// The residues a scoring takes in one piece of parallel work.
inline constexpr std::size_t kWindowResidues = 256;

// f(first, end) for the windows [0, 256), [256, 512), ... of `residues`
// residues (the last one shorter), on the context's pool with its worker
// count; the results in window order, whatever the number of workers. A
// window that throws makes the whole run `Panicked`.
template <class F>
auto score_windows(std::size_t residues, const core::ExecutionContext& context, F&& f)
    -> std::expected<std::vector<std::invoke_result_t<F&, std::size_t, std::size_t>>, BuiltinError> {
    const std::size_t windows = (residues + kWindowResidues - 1) / kWindowResidues;
    const std::shared_ptr<core::SharedPool>& pool = context.pool() ? context.pool() : core::SharedPool::global();
    auto blocks = pool->map_window(windows, context.workers(), [&](std::size_t w) {
        const std::size_t first = w * kWindowResidues;
        return f(first, std::min(first + kWindowResidues, residues));
    });
    if (!blocks) return std::unexpected(BuiltinError::panicked());
    return std::move(*blocks);
}

}  // namespace korvalin::validate::builtin

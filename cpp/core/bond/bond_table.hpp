#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/index/typed_index.hpp"
#include "core/symbol/symbol_id.hpp"
#include "core/util/pending.hpp"
#include "core/util/shared_vec.hpp"

namespace korvalin::core {

class Interner;

enum class BondOrder : std::uint8_t {
    Single = 0,
    Double = 1,
    Triple = 2,
    Quadruple = 3,
    Aromatic = 4,
    // The link between consecutive residues of a chain (peptide C-N,
    // phosphodiester O3'-P) as bond perception records it. No reader produces
    // it; writers without such an order treat it as they document.
    PolymerLink = 5,
    Unknown = 6,
};

enum class BondProvenance : std::uint8_t {
    File = 0,              // stated by the input file
    Ccd = 1,               // from a chemical component definition
    InferredDistance = 2,  // inferred from interatomic distance
    User = 3,              // given by the user
};

// The struct_conn value_order word ("SING", "DOUB", "TRIP", "QUAD", "AROM");
// none for Unknown and PolymerLink (written as unknown).
std::optional<std::string_view> value_order_word(BondOrder order) noexcept;

// The struct_conn tag that records a provenance ("korvalin:ccd",
// "korvalin:inferred-distance", "korvalin:user"); none for File.
std::optional<std::string_view> provenance_tag(BondProvenance provenance) noexcept;
// Provenance read back from a tag; File for any other or missing tag.
BondProvenance provenance_from_tag(std::optional<std::string_view> tag) noexcept;

// One bond. In a table atom_a <= atom_b.
struct BondRecord {
    AtomIndex atom_a;
    AtomIndex atom_b;
    OptionalSymbol kind;  // connection type ("covale", "disulf", "metalc", ...)
    BondOrder order = BondOrder::Unknown;
    BondProvenance provenance = BondProvenance::File;

    // True when the kind resolves to "metalc", ASCII case ignored.
    bool is_metal_coordination(const Interner& interner) const noexcept;

    friend bool operator==(const BondRecord&, const BondRecord&) = default;
};

// Neighbour lists: atom k's neighbours are neighbours[offsets[k] .. offsets[k+1]),
// ascending; every bond appears from both ends.
struct BondAdjacency {
    std::vector<std::uint32_t> offsets;
    std::vector<AtomIndex> neighbour_list;

    // Number of atoms the lists were built for.
    std::uint32_t atom_count() const noexcept {
        return static_cast<std::uint32_t>(offsets.empty() ? 0 : offsets.size() - 1);
    }
    // Neighbours of an atom; empty at or past the atom count.
    std::span<const AtomIndex> neighbours(std::uint32_t atom) const noexcept {
        if (std::size_t{atom} + 1 >= offsets.size()) return {};
        return std::span<const AtomIndex>(neighbour_list).subspan(offsets[atom], offsets[atom + 1] - offsets[atom]);
    }
};

class BondTable;

// The work behind a pending bond table.
using PendingBonds = PendingWork<BondTable>;

// The bond topology of a structure: rows sorted by (atom_a, atom_b) without
// duplicate pairs, five shared columns, a neighbour index built on first use,
// and whether the bond topology is known at all.
//
// A table may also be pending: made by `deferred`, it holds work that yields
// its rows (a read's bond perception) and answers every accessor from the
// table that work gives. The work runs once, at the first access of any copy,
// on the thread that asks (concurrent first callers wait for it), and every
// copy shares that one result. When the work gives nothing or throws, the
// table is the fallback it was made with (a file's own bonds), silently.
class BondTable {
public:
    // Empty, not available.
    BondTable();

    // A pending table: `work` is run by the first access and then dropped;
    // until then `fallback` is kept, and it stands when the work gives none.
    // The work must not hold this table or a copy of it.
    static BondTable deferred(BondTable fallback, std::unique_ptr<PendingBonds> work);

    std::size_t size() const noexcept { return settled().atom_a_.size(); }
    bool empty() const noexcept { return size() == 0; }
    bool available() const noexcept { return settled().available_; }

    // Row `i`; requires i < size().
    BondRecord row(std::size_t i) const noexcept {
        const BondTable& t = settled();
        return BondRecord{t.atom_a_[i], t.atom_b_[i], t.kind_[i], t.order_[i], t.provenance_[i]};
    }
    // The rows in table order (as many as the shortest column).
    std::vector<BondRecord> rows() const;

    const SharedVec<AtomIndex>& atom_a() const noexcept { return settled().atom_a_; }
    const SharedVec<AtomIndex>& atom_b() const noexcept { return settled().atom_b_; }
    const SharedVec<BondOrder>& order() const noexcept { return settled().order_; }
    const SharedVec<BondProvenance>& provenance() const noexcept { return settled().provenance_; }
    const SharedVec<OptionalSymbol>& kind() const noexcept { return settled().kind_; }

    // Neighbour lists for atoms below `atom_count`, built by the first call and
    // shared by every copy of this table; later calls return the same lists
    // whatever count they pass. Bonds touching an atom at or past the count
    // are left out. Thread-safe.
    const BondAdjacency& adjacency(std::uint32_t atom_count) const;

    bool shares_storage_with(const BondTable& other) const noexcept {
        const BondTable& a = settled();
        const BondTable& b = other.settled();
        return a.atom_a_.shares_storage_with(b.atom_a_) && a.atom_b_.shares_storage_with(b.atom_b_) &&
               a.order_.shares_storage_with(b.order_) && a.provenance_.shares_storage_with(b.provenance_) &&
               a.kind_.shares_storage_with(b.kind_);
    }

    // Whether the table's work has yet to run; never runs it.
    bool is_pending() const noexcept { return pending_.is_pending(); }

private:
    friend class BondTableBuilder;
    template <class>
    friend class Pending;

    // A table whose only state is its pending work: it answers every
    // accessor from what the work gives, so it has no neighbour lists of its
    // own to share.
    struct Shell {};
    explicit BondTable(Shell) noexcept {}

    struct AdjacencyCell {
        std::once_flag once;
        std::atomic<bool> built{false};
        BondAdjacency value;
    };

    // This table, or for a pending one the table its work gave (run now if
    // it has not run yet).
    const BondTable& settled() const noexcept { return pending_ ? resolved() : *this; }
    const BondTable& resolved() const noexcept;

    SharedVec<AtomIndex> atom_a_;
    SharedVec<AtomIndex> atom_b_;
    SharedVec<BondOrder> order_;
    SharedVec<BondProvenance> provenance_;
    SharedVec<OptionalSymbol> kind_;
    std::shared_ptr<AdjacencyCell> adjacency_;
    // Set only on a pending table; its own columns then stay empty.
    Pending<BondTable> pending_;
    bool available_ = false;
};

// Collects bonds in any order; `finish_with_availability` sorts them by pair
// and keeps the first pushed record of each pair.
class BondTableBuilder {
public:
    // Appends a record, smaller atom first.
    void push(BondRecord record) {
        if (record.atom_b < record.atom_a) std::swap(record.atom_a, record.atom_b);
        records.push_back(record);
    }

    BondTable finish_with_availability(bool available) &&;

    // The columns as a table, moved in, when they have one length and their
    // pairs ascend strictly (what finishing those records in that order
    // gives); none, with the columns left as they were, otherwise.
    static std::optional<BondTable> from_sorted_columns(std::vector<AtomIndex>& atom_a, std::vector<AtomIndex>& atom_b,
                                                        std::vector<BondOrder>& order,
                                                        std::vector<BondProvenance>& provenance,
                                                        std::vector<OptionalSymbol>& kind, bool available);

    // Producers that keep atom_a <= atom_b themselves may append here directly.
    std::vector<BondRecord> records;
};

}  // namespace korvalin::core

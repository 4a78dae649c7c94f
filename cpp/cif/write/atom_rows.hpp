#pragma once
// The atom rows of the canonical writer, read chunk by chunk: each atom
// chunk's columns are decoded once when the walk enters it, and each symbol's
// written form is worked out once per structure. The projection checks every
// row with the same reading (`check_atom_rows`), the canonical mmCIF writer
// renders the atom_site loop with it (`AtomSiteText`).

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cif/write/options.hpp"
#include "cif/write/projection.hpp"
#include "cif/write/repeated_names.hpp"
#include "core/chunk/atom_chunk.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::cif::write {

// The columns of one atom chunk that the canonical writers read, decoded for
// row by row access. Rows are local to the chunk.
class DecodedChunk {
public:
    // Decodes `chunk` unless it is the one held; false (nothing held) when a
    // column does not decode.
    bool load(const core::AtomChunk& chunk);
    const core::AtomChunk* chunk() const noexcept { return chunk_; }

    std::uint32_t site_id(std::uint32_t row) const noexcept { return ids_[row]; }
    core::SymbolId name(std::uint32_t row) const noexcept { return names_[row]; }
    core::SymbolId auth_name(std::uint32_t row) const noexcept {
        return auth_names_.empty() ? core::NO_SYMBOL : auth_names_[row];
    }
    core::SymbolId component(std::uint32_t row) const noexcept {
        return components_.empty() ? core::NO_SYMBOL : components_[row];
    }
    core::AltId alt(std::uint32_t row) const noexcept { return core::AltId(alts_[row]); }
    std::uint8_t element(std::uint32_t row) const noexcept { return elements_[row]; }
    std::optional<float> occupancy(std::uint32_t row) const noexcept;
    std::optional<float> b_factor(std::uint32_t row) const noexcept;
    std::optional<std::int8_t> charge(std::uint32_t row) const noexcept;

private:
    const core::AtomChunk* chunk_ = nullptr;
    std::vector<std::uint32_t> ids_, names_, auth_names_, components_, alts_;
    std::vector<std::uint8_t> elements_;
    std::vector<float> occupancy_, b_factor_;
    std::vector<std::int8_t> charges_;
};

// The written (quoted) form of each symbol of one structure, worked out on
// first use; the empty view for a symbol that is absent or does not resolve.
// The empty text is written quoted, as '' (a blank residue name).
class SymbolForms {
public:
    // Starts over for another structure's symbols unless they are the ones held.
    void use(const core::StructureData& data);
    std::string_view quoted(core::SymbolId id);
    // Whether the symbol resolves to a text.
    bool present(core::SymbolId id) { return !quoted(id).empty(); }

private:
    const core::Interner* symbols_ = nullptr;
    // Per symbol: 0 not yet worked out, 1 absent or empty, else the index of
    // its form in `forms_` plus 2. A deque keeps the forms where they are.
    std::vector<std::uint32_t> slots_;
    std::deque<std::string> forms_;
};

// The projection's check of every atom row of every model, in canonical row
// order: the first failure `atom_row` would report, or success.
std::expected<void, CifWriteError> check_atom_rows(const core::Structure& structure);

// Appends the rows of the atom_site loop (one line per canonical row, as the
// canonical writer lays them out) to `buffer`, calling `flush` whenever the
// buffer passes `flush_bytes`; the first failure of a row's checks ends it.
// An atom `labels` names gets that label name and keeps its own as author name.
std::expected<void, CifWriteError> append_atom_site_rows(std::string& buffer, std::size_t flush_bytes,
                                                         const std::function<void()>& flush,
                                                         const core::Structure& structure, bool charges,
                                                         const RepeatedNameLabels& labels);

// The float cell rule of the canonical writer (`append_canonical_float`,
// canonical.hpp) for `min_decimals` from 0 to 8, into `out`, which holds at
// least 64 bytes; returns the end.
char* write_canonical_float(char* out, float value, int min_decimals);

}  // namespace korvalin::cif::write

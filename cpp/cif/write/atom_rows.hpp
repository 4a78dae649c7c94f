#pragma once
// The atom rows of the canonical writer, read chunk by chunk: each atom
// chunk's columns are decoded once while the walk is in it, and each symbol's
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
#include "core/chunk/decoded_columns.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::cif::write {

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

/*
 * Fills the gaps in a caller's CIF or PDB write options from the crystallographic extensions a
 * structure carries. The CIF path joins up to three text pieces and fails if one of them cannot be
 * written faithfully; the PDB path takes over a space-group symbol and formats NCS operators as
 * fixed-column lines. Supplementary text or records the caller supplied stop the extensions from
 * being rendered in their place.
 */
#include "engine/facade/write_options.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/structure/structure_data.hpp"

#include "xtal/cif_text/cif_text.hpp"
#include "xtal/lower/assemblies.hpp"
#include "xtal/symmetry/symmetry_set.hpp"

namespace korvalin::engine::facade {

namespace cif_metadata {

std::expected<cif::write::CifWriteOptions, cif::write::CifWriteError> complete(
    const core::Structure& structure, const cif::write::CifWriteOptions& options) {
    // Built field by field, unlike the PDB version, which copies the whole options object: a field
    // added to CifWriteOptions reaches the writer only if it is copied here too.
    cif::write::CifWriteOptions completed;
    completed.block_id = options.block_id;
    completed.generated_connections = options.generated_connections;
    if (options.extra_cif) {
        completed.extra_cif = options.extra_cif;
    } else {
        std::string text;
        std::optional<std::string> unfaithful;
        // Keeps the first error alone. Later pieces are still rendered, but the text is thrown
        // away once an error is set.
        const auto add = [&](const xtal::CifText& piece) {
            if (piece) {
                text += *piece;
            } else if (!unfaithful) {
                unfaithful = piece.error();
            }
        };
        if (auto symmetry = structure.extension<xtal::SymmetrySet>()) add(xtal::symmetry_cif(*symmetry));
        if (auto assemblies = structure.extension<xtal::AssemblySet>()) add(xtal::assemblies_cif(*assemblies));
        if (auto ncs = structure.extension<xtal::NcsSet>()) add(xtal::ncs_cif(*ncs));
        if (unfaithful) return std::unexpected(cif::write::CifWriteError::unfaithful_text(*unfaithful));
        if (!text.empty()) completed.extra_cif = std::move(text);
    }
    if (!completed.block_id && !structure.data().metadata.id) completed.block_id = std::string("korvalin");
    return completed;
}

}  // namespace cif_metadata

namespace pdb_metadata {

pdb::writer::PdbOptions complete(const core::Structure& structure, const pdb::writer::PdbOptions& options) {
    pdb::writer::PdbOptions completed = options;
    if (!structure.data().metadata.space_group) {
        if (auto symmetry = structure.extension<xtal::SymmetrySet>(); symmetry && symmetry->hermann_mauguin) {
            completed.space_group = symmetry->hermann_mauguin;
        }
    }
    // This return must stay below the space-group step, which applies even when the caller
    // supplies the extra records.
    if (completed.extra_records) return completed;
    if (auto ncs = structure.extension<xtal::NcsSet>()) {
        std::string records = mtrix_records(*ncs);
        if (!records.empty()) completed.extra_records = std::move(records);
    }
    return completed;
}

}  // namespace pdb_metadata

namespace {

// std::from_chars takes no leading plus, so one is stripped first; the digit loop then rejects a
// second sign, a minus or a space. "+7" and "007" both give 7, while "", "+" and "4294967296"
// (overflow) give none.
std::optional<std::uint32_t> parse_serial(std::string_view id) {
    if (!id.empty() && id.front() == '+') id.remove_prefix(1);
    if (id.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : id) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), value);
    if (error != std::errc() || end != id.data() + id.size()) return std::nullopt;
    return value;
}

// Right-aligned in `width` with `decimals` decimals; never cut.
void append_fixed(std::string& out, double value, int width, int decimals) {
    // The longest finite double has 309 integer digits; with sign, point and six decimals that is
    // 317 characters, so the conversion fits.
    char digits[400];
    const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
    const auto length = static_cast<std::size_t>(result.ptr - digits);
    if (length < static_cast<std::size_t>(width)) out.append(static_cast<std::size_t>(width) - length, ' ');
    out.append(digits, length);
}

}  // namespace

std::string mtrix_records(const xtal::NcsSet& set) {
    struct Entry {
        std::uint64_t serial;
        const xtal::NcsOperator* op;
    };
    std::vector<Entry> entries;
    entries.reserve(set.operators.size());
    bool numeric = true;
    for (const auto& [id, op] : set.operators) {
        const auto parsed = parse_serial(id);
        if (!parsed) numeric = false;
        entries.push_back({parsed.value_or(0), &op});
    }
    // A single unreadable id renumbers the whole set, so parsed serials and positions are never
    // mixed.
    if (!numeric) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            entries[i].serial = std::min<std::uint64_t>(i + 1, std::numeric_limits<std::uint32_t>::max());
        }
    }
    // Sorting by number puts id "2" before "10". Ids such as "1" and "01" share serial 1 and keep
    // their iteration order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.serial < b.serial; });
    std::string text;
    // A line without widened fields takes 61 bytes: 10 up to the serial, 30 for the matrix row, 5
    // blanks, 10 for the vector, 4 blanks, the flag and the newline.
    text.reserve(entries.size() * 3 * 61);
    for (const Entry& entry : entries) {
        const std::string serial = std::to_string(entry.serial);
        for (int n = 0; n < 3; ++n) {
            text += "MTRIX";
            text += static_cast<char>('1' + n);
            text += ' ';
            if (serial.size() < 3) text.append(3 - serial.size(), ' ');
            text += serial;
            for (int column = 0; column < 3; ++column) {
                append_fixed(text, entry.op->transform.matrix[n][column], 10, 6);
            }
            text += "     ";
            append_fixed(text, entry.op->transform.vector[n], 10, 5);
            text += "    ";
            // In the PDB format a 1 here says that the coordinates of this copy are already in the
            // file.
            text += entry.op->generate ? ' ' : '1';
            text += '\n';
        }
    }
    return text;
}

}  // namespace korvalin::engine::facade

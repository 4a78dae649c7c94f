/*
 * Appends each part to one string in a fixed order, taking values from the structure's metadata
 * and leaving the ranges to secondary::write. The caller's text matters twice: a space-group item
 * found in it suppresses the structure's own, and the text itself goes in last.
 */
#include "cif/write/supplement.hpp"

#include <charconv>

#include "cif/write/quoting.hpp"
#include "cif/write/secondary.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::cif::write::supplement {
namespace {

// Only `text` is folded, and only its ASCII letters, so `upper_word` must be given in upper case.
// An empty word matches any text.
bool contains_folded(std::string_view text, std::string_view upper_word) noexcept {
    if (upper_word.size() > text.size()) return false;
    for (std::size_t i = 0; i + upper_word.size() <= text.size(); ++i) {
        bool match = true;
        for (std::size_t j = 0; j < upper_word.size() && match; ++j) {
            char c = text[i + j];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            match = c == upper_word[j];
        }
        if (match) return true;
    }
    return false;
}

}  // namespace

bool extra_names_space_group(std::optional<std::string_view> extra) noexcept {
    return extra && (extra->find("_symmetry.space_group_name_H-M") != std::string_view::npos ||
                     extra->find("_space_group.name_H-M_alt") != std::string_view::npos);
}

std::string_view refinement_id(std::optional<std::string_view> method) noexcept {
    const std::string_view m = method.value_or(std::string_view{});
    // Neutrons are tested first, so a method that names both neutrons and X-rays gets the neutron
    // identifier.
    if (contains_folded(m, "NEUTRON")) return "NEUTRON DIFFRACTION";
    if (!method || m.empty() || contains_folded(m, "X-RAY")) return "X-RAY DIFFRACTION";
    // The result borrows the caller's method text and must not outlive it.
    return m;
}

void append_space_group_and_refinement(std::string& out, const core::Structure& structure,
                                       std::optional<std::string_view> extra) {
    const core::EntryMetadata& meta = structure->metadata;
    if (meta.space_group && !extra_names_space_group(extra)) {
        out += "_symmetry.space_group_name_H-M   ";
        append_quoted(out, *meta.space_group);
        out += "\n#\n";
    }
    if (meta.resolution) {
        const std::string_view id =
            refinement_id(meta.method ? std::optional<std::string_view>(*meta.method) : std::nullopt);
        out += "_refine.pdbx_refine_id   ";
        // Both fixed identifiers hold a blank and no quote, so single quotes are also what
        // append_quoted would choose.
        if (id == "NEUTRON DIFFRACTION" || id == "X-RAY DIFFRACTION") {
            out += '\'';
            out += id;
            out += '\'';
        } else {
            append_quoted(out, id);
        }
        out += "\n_refine.ls_d_res_high   ";
        char digits[64];
        // Always four decimals: a resolution of 1.8 is written as 1.8000.
        const auto r = std::to_chars(digits, digits + sizeof digits, static_cast<double>(*meta.resolution),
                                     std::chars_format::fixed, 4);
        out.append(digits, r.ptr);
        out += "\n#\n";
    }
}

void append_extra(std::string& out, std::optional<std::string_view> extra) {
    if (!extra || extra->empty()) return;
    out += *extra;
    // Whatever is appended next has to start on a line of its own.
    if (extra->back() != '\n') out += '\n';
}

void write(std::string& out, const core::Structure& structure, std::optional<std::string_view> extra) {
    append_space_group_and_refinement(out, structure, extra);
    secondary::write(out, structure);
    append_extra(out, extra);
}

}  // namespace korvalin::cif::write::supplement

/*
 * Turns MOL/SDF read errors and query atoms into text and diagnostics. A MolError carries its kind
 * and, where known, a record number, token, position and detail; to_diagnostic reports it without
 * the source text, while to_diagnostic_in adds the place that place_in works out from that text.
 * Query and R-group atoms are not errors: query_atoms_finding gathers them into a single warning,
 * explained by query_atom_meaning.
 */
#include "chem/formats/mol_model.hpp"

#include <array>
#include <utility>

#include "chem/formats/text.hpp"
#include "core/diagnostic/render.hpp"

namespace korvalin::chem::formats {

std::string_view to_string(MolVersion version) noexcept { return version == MolVersion::V3000 ? "V3000" : "V2000"; }

std::string MolError::message() const {
    switch (kind_) {
        case Kind::Malformed: return "malformed MOL/SDF record";
        case Kind::MetadataLength: return "MOL/SDF metadata length does not match atoms or bonds";
        case Kind::BondEndpoint: return "MOL/SDF bond endpoint is outside the atom table";
        case Kind::Separator: return "a header line or SDF data item holds \"$$$$\", which would end the record there";
        case Kind::LineBreak:
            return "a header line or SDF data-item name holds a line break, or a data-item value a carriage return, "
                   "an empty line or a line break at its start or end, which MOL text cannot keep";
        case Kind::Unrepresentable: break;
    }
    // Reached by Unrepresentable alone among the kinds; the message ends in the version, as in
    // "value cannot be represented by V2000".
    return std::string("value cannot be represented by ").append(to_string(version_));
}

std::optional<std::size_t> MolError::line_in(std::string_view text) const noexcept { return line_of(where_, text); }

namespace {

// A token in single quotes, with the escapes \0, \t, \r, \n and \\ and
// other control bytes as \xNN.
std::string quoted_token(std::string_view token) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out("'");
    for (const char c : token) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the `< 0x20` test.
        // The cast keeps them out, so UTF-8 text goes through unescaped.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\0': out.append("\\0"); break;
            case '\t': out.append("\\t"); break;
            case '\r': out.append("\\r"); break;
            case '\n': out.append("\\n"); break;
            case '\\': out.append("\\\\"); break;
            // The quote itself is escaped too, so the closing quote stays unambiguous.
            case '\'': out.append("\\'"); break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    // The high four bits give the first digit and the low four the second: byte
                    // 0x1b becomes \x1b.
                    out.append("\\x").push_back(kHex[byte >> 4]);
                    out.push_back(kHex[byte & 15]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('\'');
    return out;
}

}  // namespace

std::string MolError::place_in(std::string_view text) const {
    std::string out;
    if (record_) out.append("record ").append(std::to_string(*record_));
    if (const auto line = line_in(text)) {
        if (!out.empty()) out.append(", ");
        out.append("line ").append(std::to_string(*line));
    }
    std::string what;
    if (!token_.empty()) what.append("cannot read ").append(quoted_token(token_));
    // The detail stands in parentheses after a token, but alone when there is none.
    if (!detail_.empty()) what = what.empty() ? detail_ : what + " (" + detail_ + ")";
    if (!what.empty()) {
        if (!out.empty()) out.append(": ");
        out.append(what);
    }
    return out;
}

core::Diagnostic MolError::to_diagnostic_in(std::string_view text) const {
    MolError bare = *this;
    // place_in already includes the detail. Clearing it on the copy keeps to_diagnostic from
    // adding a "detail" context as well, which would then appear twice.
    bare.detail_.clear();
    core::Diagnostic d = bare.to_diagnostic();
    const std::string place = place_in(text);
    if (!place.empty()) d.with_message(message() + " at " + place);
    if (record_) d.with_context("record", std::to_string(*record_));
    if (const auto line = line_in(text)) d.with_context("line", std::to_string(*line));
    if (!token_.empty()) d.with_context("token", token_);
    if (!detail_.empty()) d.with_context("detail", detail_);
    d.with_context(core::kRemedyLabel, kMolRemedy);
    return d;
}

// Matches the symbol exactly, letter case included; nullopt means it is not a known query symbol.
// The returned views refer to string literals and so never dangle.
std::optional<std::string_view> query_atom_meaning(std::string_view symbol) noexcept {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kMeanings{{
        {"*", "any atom"},
        {"A", "any atom but hydrogen"},
        {"AH", "any atom"},
        {"L", "an atom list"},
        {"LP", "a lone pair"},
        {"M", "any metal"},
        {"MH", "any metal or hydrogen"},
        {"Q", "any atom but carbon and hydrogen"},
        {"QH", "any atom but carbon"},
        {"R", "an R-group"},
        {"R#", "an R-group"},
        {"X", "any halogen"},
        {"XH", "any halogen or hydrogen"},
    }};
    for (const auto& [name, meaning] : kMeanings) {
        if (name == symbol) return meaning;
    }
    // V3000 atom lists: "[C,N,O]" and "NOT[C,N]".
    if (symbol.size() > 2 && symbol.front() == '[' && symbol.back() == ']') return "an atom list";
    // The length test demands something between the brackets: "NOT[C]" has 6 characters and
    // passes, "NOT[]" has 5 and does not.
    if (symbol.size() > 5 && symbol.starts_with("NOT[") && symbol.back() == ']') return "an excluded atom list";
    return std::nullopt;
}

// Returns nothing for a record without query atoms. Otherwise the message names at most ten of
// them, and the "atoms" context lists all.
std::optional<core::Diagnostic> query_atoms_finding(const MolRecord& record) {
    std::size_t count = 0;
    std::string named;
    std::string all;
    constexpr std::size_t kNamed = 10;
    for (const auto& [i, symbol] : record.query_atoms) {
        // Positions are 0-based in the record and 1-based in the message: position 0 with "R#"
        // reads as atom 1 "R#" (an R-group).
        std::string label = "atom " + std::to_string(i + 1) + " \"" + symbol + "\"";
        if (const auto meaning = query_atom_meaning(symbol)) label.append(" (").append(*meaning).append(")");
        if (count > 0) all.append(", ");
        all.append(label);
        // `named` follows `all` through the tenth atom and then stops. With 12 atoms the message
        // shows ten and ends in "and 2 more".
        if (++count <= kNamed) named = all;
    }
    if (count == 0) return std::nullopt;
    std::string message = count == 1
                              ? std::string("1 atom is a query or R-group atom, kept without an element: ")
                              : std::to_string(count) + " atoms are query or R-group atoms, kept without an element: ";
    message.append(named);
    if (count > kNamed) message.append(" and ").append(std::to_string(count - kNamed)).append(" more");
    return core::Diagnostic(core::Code::warning(3208))
        .with_message(message)
        .with_context("atoms", std::move(all))
        .with_context("count", std::to_string(count));
}

// The kind alone picks the code. Unrepresentable, Separator and LineBreak share one, so only the
// message tells them apart.
core::Diagnostic MolError::to_diagnostic() const {
    std::uint16_t code = 1201;
    switch (kind_) {
        case Kind::Malformed: code = 1201; break;
        case Kind::MetadataLength: code = 5102; break;
        case Kind::BondEndpoint: code = 3006; break;
        case Kind::Unrepresentable:
        case Kind::Separator:
        case Kind::LineBreak: code = 4105; break;
    }
    core::Diagnostic d = core::Diagnostic(core::Code::error(code));
    // An empty detail adds neither the colon nor a context entry; to_diagnostic_in relies on this.
    if (detail_.empty()) return d.with_message(message());
    return d.with_message(message() + ": " + detail_).with_context("detail", detail_);
}

}  // namespace korvalin::chem::formats

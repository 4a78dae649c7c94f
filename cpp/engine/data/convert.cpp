/*
 * Turns downloaded text into table rows held as strings. Both converters walk the text through
 * each_line, which hands over numbered, trimmed lines and stops as soon as the visitor returns
 * false. One keeps lines as they are; the other tracks which section it is in, checks each bond or
 * angle line and reorders its columns. The first bad line ends that walk, and its message is
 * returned in place of the rows.
 */
#include "engine/data/convert.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "chem/tables/table_text.hpp"
#include "core/span/utf8.hpp"

namespace korvalin::engine::data {

namespace {

// Calls `visit(number, trimmed line)` for every line, numbered from 1.
template <class Visit>
bool each_line(std::string_view text, Visit&& visit) {
    std::uint64_t number = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t stop = text.find('\n', start);
        if (stop == std::string_view::npos) stop = text.size();
        ++number;
        if (!visit(number, core::trim_unicode_whitespace(text.substr(start, stop - start)))) return false;
        start = stop + 1;
    }
    return true;
}

// A decimal number (an optional sign, an optional exponent) that is finite.
bool is_finite_number(std::string_view word) noexcept {
    if (word.starts_with('+')) word.remove_prefix(1);
    if (word.empty() || word.front() == '+') return false;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, std::chars_format::general);
    // The end check refuses words read only in part, such as "1.2x". from_chars also reads "inf"
    // and "nan", hence isfinite.
    return ec == std::errc{} && end == word.data() + word.size() && std::isfinite(value);
}

// The atom names of a parameter, joined by "-": `count` non-empty names.
bool joins_names(std::string_view atoms, std::size_t count) noexcept {
    std::size_t names = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dash = atoms.find('-', start);
        const std::size_t stop = dash == std::string_view::npos ? atoms.size() : dash;
        // Catches an empty name anywhere: "-C", "C--N", "C-" and the empty string all return
        // false.
        if (stop == start) return false;
        ++names;
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    return names == count;
}

std::string line_message(std::uint64_t number, std::string_view text) {
    return chem::concat({"line ", std::to_string(number), ": ", text});
}

}  // namespace

std::vector<std::string> tab_rows(std::string_view text) {
    std::vector<std::string> rows;
    each_line(text, [&](std::uint64_t, std::string_view line) {
        if (!line.empty() && !line.starts_with('#')) rows.emplace_back(line);
        return true;
    });
    return rows;
}

std::expected<std::vector<std::string>, std::string> stereo_chemical_props(std::string_view text) {
    enum class Section : std::uint8_t { Between, Bond, Angle, Ignored };
    Section section = Section::Between;
    std::vector<std::string> rows;
    std::string failure;

    const bool done = each_line(text, [&](std::uint64_t number, std::string_view line) {
        if (line.empty()) return true;
        if (line == "-") {
            section = Section::Between;
            return true;
        }
        const std::vector<std::string_view> words = chem::split_whitespace(line);
        const std::string_view first = words.front();
        // Tested before the section state, so a Bond or Angle line opens its section even without
        // a "-" before it, and also ends a skipped one.
        if (first == "Bond" || first == "Angle") {
            section = first == "Bond" ? Section::Bond : Section::Angle;
            return true;
        }
        // The first line after a "-" is a heading; an unknown one makes its whole section skipped.
        if (section == Section::Between) {
            section = Section::Ignored;
            return true;
        }
        if (section == Section::Ignored) return true;

        if (words.size() != 4) {
            failure = line_message(number, chem::concat({"expected `atoms residue mean sd`, found `", line, "`"}));
            return false;
        }
        const std::size_t names = section == Section::Bond ? 2 : 3;
        if (!joins_names(words[0], names)) {
            failure = line_message(
                number, chem::concat({"`", words[0], "` is not ", std::to_string(names), " atom names joined by `-`"}));
            return false;
        }
        for (const auto& [label, word] : {std::pair{"mean", words[2]}, std::pair{"sd", words[3]}}) {
            if (!is_finite_number(word)) {
                failure = line_message(number, chem::concat({label, " `", word, "` is not a number"}));
                return false;
            }
        }
        std::string row = section == Section::Bond ? "bond" : "angle";
        // Residue goes before atoms: "N-CA-C ALA 111.0 2.7" under Angle becomes angle, ALA,
        // N-CA-C, 111.0, 2.7.
        for (std::string_view field : {words[1], words[0], words[2], words[3]}) row.append("\t").append(field);
        rows.push_back(std::move(row));
        return true;
    });

    if (!done) return std::unexpected(std::move(failure));
    // Headings and skipped sections alone pass the walk, so an empty result is refused here.
    if (rows.empty()) return std::unexpected(std::string("no bond or angle rows found"));
    return rows;
}

}  // namespace korvalin::engine::data

/*
 * Reads two text reference tables, geometry targets and chi definitions, and answers lookups by
 * residue name. Both decodes run through the shared read template: the bytes become text,
 * chem::read_table works through it with a line reader, and the filled table is moved out once it
 * proves to hold rows. The line readers split a row on tabs and then into atom names, and do their
 * checks before storing, so a rejected row adds nothing. Numbers go through finite_double, which
 * keeps infinities and NaN out of the tables.
 */
#include "validate/builtin/reference_tables.hpp"

#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>

#include "chem/tables/table_text.hpp"
#include "core/span/utf8.hpp"

namespace korvalin::validate::builtin {

namespace {

// The pieces of `text` between the separator characters, empty ones kept.
std::vector<std::string_view> split(std::string_view text, char separator) {
    // An empty text gives one empty piece, not none. The row checks rely on empty pieces being
    // kept: `CA--CB` yields three with an empty middle one and is refused, whereas dropping it
    // would let the row pass as a two-atom target. The pieces view `text` and must not outlive it.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t stop = text.find(separator, start);
        if (stop == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, stop - start));
        start = stop + 1;
    }
}

std::unexpected<chem::TableTextError> tables_fail(std::string_view what, std::uint64_t line, std::string message) {
    return std::unexpected(chem::TableTextError{std::move(message), what, line});
}

std::expected<double, chem::TableTextError> number(std::string_view what, std::uint64_t line, std::string_view text) {
    if (const std::optional<double> value = finite_double(text)) return *value;
    return tables_fail(what, line, chem::concat({"`", text, "` is not a number"}));
}

// A reader of a kind that takes no header keys of its own.
class RowLines : public chem::TableLines {
public:
    std::expected<bool, chem::TableTextError> header(std::uint64_t, std::string_view, std::string_view) final {
        // False means the key was not taken; `final` stops the row readers below from claiming
        // keys.
        return false;
    }
};

class GeometryLines final : public RowLines {
public:
    GeometryTargets table;

    std::expected<void, chem::TableTextError> row(std::uint64_t line, std::string_view text) override {
        constexpr std::string_view what = GeometryTargets::label;
        const std::vector<std::string_view> fields = split(text, '\t');
        // The optional sixth field is accepted but not read; a trailing tab after five fields
        // counts as an empty sixth.
        if (fields.size() != 5 && fields.size() != 6) {
            return tables_fail(what, line, "expected `kind residue atoms mean sd [source]` separated by tabs");
        }
        const std::string_view kind = fields[0];
        const std::string_view residue = fields[1];
        const std::vector<std::string_view> names = split(fields[2], '-');
        bool empty_name = false;
        for (const std::string_view name : names) empty_name = empty_name || name.empty();
        if (names.size() < 2 || names.size() > 3 || empty_name) {
            return tables_fail(what, line,
                               chem::concat({"`", fields[2], "` is not two or three atom names joined by `-`"}));
        }
        const auto mean = number(what, line, fields[3]);
        if (!mean) return std::unexpected(mean.error());
        const auto sd = number(what, line, fields[4]);
        if (!sd) return std::unexpected(sd.error());
        // Also refuses a value too small for a double: `1e-400` parses to 0 and fails here.
        if (!(*sd > 0.0)) return tables_fail(what, line, "sd must be positive");

        // The kind must agree with the atom count: a bond takes two names, an angle three, a link
        // either. So `bond`, `ALA`, `N-CA` goes to the targets of ALA, while `angle` with `N-CA`
        // matches no branch and is an error. Only links may use `*`.
        std::vector<Target>* list = nullptr;
        const bool generic = residue == "*";
        if (kind == "bond" && names.size() == 2 && !generic) {
            // Creates the list on the residue's first row. The row has passed its checks by now
            // and is appended below, so no empty list is left behind.
            list = &table.targets[std::string(residue)];
        } else if (kind == "angle" && names.size() == 3 && !generic) {
            list = &table.targets[std::string(residue)];
        } else if (kind == "link" && generic) {
            // This case has to come before the plain link, or the shared targets would be filed
            // under a residue named `*`.
            list = &table.links;
        } else if (kind == "link") {
            list = &table.residue_links[std::string(residue)];
        } else {
            return tables_fail(
                what, line,
                chem::concat({"`", kind, "` with residue `", residue, "` and `", fields[2], "` is not a valid row"}));
        }
        // Names are copied into owned strings because the fields only view the text. Repeated rows
        // accumulate in row order; none replaces an earlier one.
        list->push_back(Target{std::vector<std::string>(names.begin(), names.end()), *mean, *sd});
        return {};
    }
};

class ChiLines final : public RowLines {
public:
    ChiDefinitions table;

    std::expected<void, chem::TableTextError> row(std::uint64_t line, std::string_view text) override {
        constexpr std::string_view what = ChiDefinitions::label;
        const std::vector<std::string_view> fields = split(text, '\t');
        if (fields.size() != 3) return tables_fail(what, line, "expected `residue table chi | chi` separated by tabs");
        ChiDefinition definition;
        definition.table = std::string(fields[1]);
        // The order of the pieces becomes the order of the chis. An empty third field still gives
        // one piece, which has no names and fails, so a stored definition has at least one chi.
        for (const std::string_view piece : split(fields[2], '|')) {
            const std::vector<std::string_view> names = chem::split_whitespace(piece);
            if (names.size() != 4) {
                return tables_fail(
                    what, line, chem::concat({"`", core::trim_unicode_whitespace(piece), "` is not four atom names"}));
            }
            definition.chis.push_back(
                {std::string(names[0]), std::string(names[1]), std::string(names[2]), std::string(names[3])});
        }
        // Unlike a geometry residue, which gathers many rows, a chi residue takes a single row.
        // try_emplace leaves the first definition untouched when the name is already there.
        if (!table.residues.try_emplace(std::string(fields[0]), std::move(definition)).second) {
            return tables_fail(what, line, chem::concat({"residue `", fields[0], "` is defined twice"}));
        }
        return {};
    }
};

// Callers must name `Table` explicitly, since a captureless lambda converts to the function
// pointer only when that parameter's type is not being deduced. The table is moved out of `lines`
// on success, so a reader serves one call.
template <class Table, class Lines>
std::expected<chem::Provided<Table>, chem::TableTextError> read(std::string_view bytes, Lines& lines,
                                                                bool (*has_rows)(const Table&)) {
    const auto text = chem::text_of(Table::label, bytes);
    if (!text) return std::unexpected(text.error());
    auto identity = chem::read_table(*text, Table::label, lines);
    if (!identity) return std::unexpected(std::move(identity.error()));
    // A text with headers alone can be read without a fault, so emptiness needs its own test; it
    // belongs to no line, hence 0.
    if (!has_rows(lines.table)) return tables_fail(Table::label, 0, "the table has no rows");
    return chem::Provided<Table>{std::move(*identity), std::move(lines.table)};
}

}  // namespace

std::optional<double> finite_double(std::string_view text) noexcept {
    std::string_view body = text;
    // The sign is taken off by hand because from_chars does not accept a leading `+`. The check
    // for a second sign matters: without it `--1` would be parsed as -1 and negated to 1.
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    // from_chars takes no sign of its own here, and no hexadecimal form.
    if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
    const char* first = body.data();
    const char* last = first + body.size();
    double value = 0.0;
    const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Beyond the double range either way: a long double tells a subnormal or
        // zero result from an infinite one.
        long double wide = 0.0L;
        const auto [wide_end, wide_ec] = std::from_chars(first, last, wide, std::chars_format::general);
        // Characters left over after the number make it invalid here too, as in the ordinary case
        // below.
        if (wide_end != last) return std::nullopt;
        if (wide_ec == std::errc::result_out_of_range) {
            // Even the long double is out of range. A minus sign after the exponent mark is read
            // as underflow and gives 0; otherwise the text is refused.
            const std::size_t e = body.find_first_of("eE");
            if (e == std::string_view::npos || e + 1 >= body.size() || body[e + 1] != '-') return std::nullopt;
            value = 0.0;
        } else {
            // Where the wider type can hold them, `1e-400` rounds to 0 here, and `1e400` turns
            // infinite and is dropped by the test below.
            value = static_cast<double>(wide);
        }
    } else if (ec != std::errc{} || end != last) {
        return std::nullopt;
    }
    // Also catches `inf` and `nan`, which from_chars parses without an error.
    if (!std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

std::expected<chem::Provided<GeometryTargets>, chem::TableTextError> GeometryTargets::decode(std::string_view bytes,
                                                                                             chem::TableIdentity) {
    GeometryLines lines;
    return read<GeometryTargets>(bytes, lines, [](const GeometryTargets& t) {
        // One non-empty list in any of the three groups is enough, so a table of links alone is
        // valid.
        if (!t.links.empty()) return true;
        for (const auto& [name, list] : t.targets) {
            if (!list.empty()) return true;
        }
        for (const auto& [name, list] : t.residue_links) {
            if (!list.empty()) return true;
        }
        return false;
    });
}

std::span<const Target> GeometryTargets::residue(std::string_view name) const noexcept {
    const auto found = targets.find(name);
    // An unknown residue gives an empty span, so it looks the same as one without targets. The
    // span views the stored vector and holds only while the table lives unchanged.
    return found == targets.end() ? std::span<const Target>() : std::span<const Target>(found->second);
}

GeometryTargets::Links GeometryTargets::link(std::string_view name) const noexcept {
    // The shared links are returned whether or not the residue has its own; `own` stays nullopt
    // when it has none. Choosing or combining the two is left to the caller.
    Links out{links, std::nullopt};
    if (const auto found = residue_links.find(name); found != residue_links.end()) out.own = found->second;
    return out;
}

std::expected<chem::Provided<ChiDefinitions>, chem::TableTextError> ChiDefinitions::decode(std::string_view bytes,
                                                                                           chem::TableIdentity) {
    ChiLines lines;
    // Testing the map alone suffices, because the row reader stores no definition without a chi.
    return read<ChiDefinitions>(bytes, lines, [](const ChiDefinitions& t) { return !t.residues.empty(); });
}

const ChiDefinition* ChiDefinitions::find(std::string_view residue) const noexcept {
    const auto found = residues.find(residue);
    // The pointer leads into the map, so it must not outlive the table; null means the residue has
    // no definition.
    return found == residues.end() ? nullptr : &found->second;
}

}  // namespace korvalin::validate::builtin

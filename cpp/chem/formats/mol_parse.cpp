/*
 * Turns MOL and SDF text into MolRecord values, or into one MolError that points at a place in the
 * text. The three header lines are stored, then the counts line picks a reader: fixed columns for
 * V2000, tokens with KEY=value fields for V3000. Both draw lines from the one cursor they are
 * handed, so the order of reads is the grammar, and both share the symbol reader and, after "M
 * END", the data-item reader. SDF text is first cut at "$$$$", and the pieces that are read take
 * the same path as a lone MOL block.
 */
#include "chem/formats/mol_parse.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

namespace korvalin::chem::formats {

namespace {

using Result = std::expected<MolRecord, MolError>;

// True for the second and later bytes of a UTF-8 character, which have the form 10xxxxxx. In "é",
// bytes C3 A9, the mask turns A9 into 80 and C3 into C0, so only A9 is a continuation.
bool is_continuation(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

// Columns [from, to] counted from 1 of a line, trimmed; none when the line
// ends before `to` or a boundary falls inside a multi-byte character.
std::optional<std::string_view> field(std::string_view line, std::size_t from, std::size_t to) noexcept {
    // Columns are bytes here, so this test also keeps the two index reads below in range. Columns
    // 32 to 34 need 34 bytes and are read from indexes 31 to 33.
    if (line.size() < to) return std::nullopt;
    const std::size_t begin = from - 1;
    if (is_continuation(static_cast<unsigned char>(line[begin]))) return std::nullopt;
    // `line[to]` is the first byte after the field; a continuation byte there means the field
    // would end in the middle of a character. A field that ends with the line has no such byte to
    // look at.
    if (to < line.size() && is_continuation(static_cast<unsigned char>(line[to]))) return std::nullopt;
    return trim(line.substr(begin, to - begin));
}

// An optional V2000 column of an unsigned byte: none when the line is too
// short, the field does not parse or holds zero.
std::optional<std::uint8_t> nonzero_byte(std::string_view line, std::size_t from, std::size_t to) noexcept {
    const auto text = field(line, from, to);
    if (!text) return std::nullopt;
    const auto value = parse_unsigned(*text, UINT8_MAX);
    // Zero is the V2000 way of saying "not given", so it becomes an absent value rather than a
    // stored 0: "  3" gives 3 and "  0" gives none.
    if (!value || *value == 0) return std::nullopt;
    return static_cast<std::uint8_t>(*value);
}

// The element of an atom symbol (D and T are hydrogen, with isotope 2 and 3),
// or, for a query or R-group symbol, none with the symbol kept; any other
// symbol (blank, "Mv", a NUL byte) refuses the record at `where`.
std::expected<void, MolError> read_symbol(std::string_view symbol, std::string_view where, MolAtom& atom,
                                          MolAtomMetadata& meta, MolRecord& record) {
    if (const auto element = core::Element::from_symbol(symbol)) {
        atom.element = element;
        // Setting bit 0x20 lowers an ASCII letter, so either case matches. The length test keeps
        // two-letter symbols such as "Dy" and "Ti" from being taken for hydrogen isotopes.
        if (symbol.size() == 1 && (symbol[0] | 0x20) == 'd') meta.isotope = 2;
        if (symbol.size() == 1 && (symbol[0] | 0x20) == 't') meta.isotope = 3;
        return {};
    }
    if (query_atom_meaning(symbol)) {
        // The current atom count is the position this atom is about to take, so callers must read
        // the symbol before they append the atom. That order also keeps `query_atoms` ascending by
        // atom.
        record.query_atoms.push_back({record.molecule.atoms.size(), std::string(symbol)});
        return {};
    }
    if (symbol.empty()) {
        // An empty symbol has no text to show, so the error carries `where`, the raw columns,
        // instead of the symbol itself.
        return std::unexpected(
            MolError::malformed().at(where).because("the atom symbol is blank, which names no element"));
    }
    return std::unexpected(MolError::malformed().at(symbol).because("an atom symbol that names no element"));
}

// The V2000 charge-code column: a charge, or (code 4) a doublet radical.
void charge_code(std::string_view code, MolAtomMetadata& meta) noexcept {
    // The code arrives trimmed, so "  5" is the single character '5'. For the charge codes the
    // charge is 4 minus the code: 1 gives +3 and 7 gives -3. Code 0 and anything unlisted leave
    // both the charge and the radical absent.
    if (code.size() != 1) return;
    switch (code.front()) {
        case '1': meta.charge = 3; break;
        case '2': meta.charge = 2; break;
        case '3': meta.charge = 1; break;
        case '4': meta.radical = 2; break;
        case '5': meta.charge = -1; break;
        case '6': meta.charge = -2; break;
        case '7': meta.charge = -3; break;
        default: break;
    }
}

// The place just past the last line of `text`, for what a record lacks at
// its end.
std::string_view end_of(std::string_view text) noexcept {
    // Trailing line breaks are dropped first, then the search runs back to the break before the
    // last remaining line. The result is an empty view at that line's start: in "a\nb\n" `end`
    // goes from 4 to 3, the break is found at 1, and the view sits at 2, on "b". Text of line
    // breaks alone gives its very beginning. Callers use only the pointer, to place an error.
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
    const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    return text.substr(start == std::string_view::npos || end == 0 ? 0 : start + 1, 0);
}

// A record that ends after `read` of its `declared` atom or bond lines.
MolError ended_early(std::string_view text, std::uint64_t read, std::uint64_t declared, std::string_view what) {
    // `read` counts the lines that were read in full before the text ran out, so a record cut off
    // after two of five atoms says "2 of its 5 atom lines".
    return MolError::malformed()
        .placed(end_of(text).data())
        .because("the record ends after " + std::to_string(read) + " of its " + std::to_string(declared) + " " +
                 std::string(what) + " lines");
}

// The counts line of a V2000 record without version marker: exactly 33 bytes
// of tokens that are unsigned 16-bit numbers.
bool blank_version_counts(std::string_view line) {
    // The counts line has eleven fields of three columns before its version field, hence 33 bytes
    // when the version is left off. The strict length and the numeric test keep an arbitrary
    // fourth line from being read as V2000.
    if (line.size() != 33) return false;
    std::vector<std::string_view> tokens;
    split_tokens(line, tokens);
    for (const auto token : tokens) {
        if (!parse_unsigned(token, UINT16_MAX)) return false;
    }
    return true;
}

// The data items of the rest of the text after "M  END".
void read_items_after(std::string_view line, LineCursor& lines, MolRecord& record) {
    // The caller's cursor is passed on, so parse_property consumes the value lines and the
    // caller's loop resumes after the item. A line without a <name> is skipped.
    if (const auto name = property_header(line)) record.properties.push_back(parse_property(*name, lines));
}

// An "M  CHG", "M  RAD" or "M  ISO" line: (atom number, value) pairs
// applied in order.
template <typename Apply>
std::expected<void, MolError> atom_pairs(std::string_view line, std::size_t atoms,
                                         std::vector<std::string_view>& tokens, Apply apply) {
    // In "M  CHG  2   1   1   4  -1" tokens 0 and 1 are "M" and "CHG", token 2 is the count, and
    // the pairs start at token 3: atom 1 gets +1 and atom 4 gets -1.
    split_tokens(line, tokens);
    if (tokens.size() < 3) {
        return std::unexpected(MolError::malformed().at(line).because("the line names no count of entries"));
    }
    const auto count = parse_unsigned(tokens[2]);
    if (!count) return std::unexpected(MolError::malformed().at(tokens[2]).because("the count of entries"));
    // The check against the tokens really present comes before the loop, so 4 + 2 * i stays inside
    // the vector. Seven tokens hold (7 - 3) / 2 = 2 pairs. A smaller declared count is accepted,
    // and the tokens beyond it are not read.
    if (*count > (tokens.size() - 3) / 2) {
        return std::unexpected(MolError::malformed().at(tokens[2]).because(
            "the line declares " + std::string(tokens[2]) + " entries and holds " +
            std::to_string((tokens.size() - 3) / 2)));
    }
    for (std::uint64_t i = 0; i < *count; ++i) {
        const std::string_view atom_token = tokens[3 + 2 * i];
        const auto atom = parse_unsigned(atom_token);
        if (!atom) return std::unexpected(MolError::malformed().at(atom_token).because("an atom number"));
        // Atom numbers count from 1. Refusing 0 and numbers past the atom count is what lets
        // `apply` receive a 0-based position and index the metadata without a check of its own.
        if (*atom == 0 || *atom > atoms) {
            return std::unexpected(
                MolError::bond_endpoint().at(atom_token).because("the record has " + std::to_string(atoms) + " atoms"));
        }
        const auto value = number(tokens[4 + 2 * i]);
        if (!value) return std::unexpected(value.error().at(tokens[4 + 2 * i]));
        apply(static_cast<std::size_t>(*atom - 1), *value);
    }
    return {};
}

// Reads the blocks in file order: the counts, exactly that many atom lines, exactly that many bond
// lines, property lines up to "M  END", then data items. `record` comes in with its header lines
// filled, and `text` is the whole record, needed to place errors that belong to no current line. A
// failure at any step discards what was read so far.
Result read_v2000(std::string_view text, std::string_view counts, LineCursor& lines, MolRecord record) {
    const auto atom_field = field(counts, 1, 3);
    const auto bond_field = field(counts, 4, 6);
    // "  3  2" declares 3 atoms and 2 bonds. A blank field is refused here so that the error shows
    // the whole counts line rather than an empty token.
    if (!atom_field || !bond_field || atom_field->empty() || bond_field->empty()) {
        return std::unexpected(
            MolError::malformed().at(counts).because("the counts line holds no atom and bond counts in columns 1-6"));
    }
    const auto atom_count = parse_unsigned(*atom_field);
    const auto bond_count = parse_unsigned(*bond_field);
    if (!atom_count) return std::unexpected(MolError::malformed().at(*atom_field).because("the atom count"));
    if (!bond_count) return std::unexpected(MolError::malformed().at(*bond_field).because("the bond count"));
    // Three columns hold at most 999 each.
    record.molecule.atoms.reserve(*atom_count);
    record.atom_metadata.reserve(*atom_count);
    record.molecule.bonds.reserve(*bond_count);
    record.bond_metadata.reserve(*bond_count);

    for (std::uint64_t i = 0; i < *atom_count; ++i) {
        const auto line = lines.next();
        if (!line) return std::unexpected(ended_early(text, i, *atom_count, "atom"));
        // With 34 bytes assured, the coordinate fields can be missing only when a column boundary
        // splits a multi-byte character, and the `substr(31, ...)` calls below cannot go out of
        // range.
        if (line->size() < 34) {
            return std::unexpected(MolError::malformed().at(*line).because("an atom line of fewer than 34 columns"));
        }
        MolAtom atom;
        const auto x = field(*line, 1, 10);
        const auto y = field(*line, 11, 20);
        const auto z = field(*line, 21, 30);
        if (!x || !y || !z) return std::unexpected(MolError::malformed().at(*line).because("the coordinates"));
        const auto xv = parse_float(*x);
        const auto yv = parse_float(*y);
        const auto zv = parse_float(*z);
        if (!xv) return std::unexpected(MolError::malformed().at(*x).because("the x coordinate"));
        if (!yv) return std::unexpected(MolError::malformed().at(*y).because("the y coordinate"));
        if (!zv) return std::unexpected(MolError::malformed().at(*z).because("the z coordinate"));
        atom.x = *xv;
        atom.y = *yv;
        atom.z = *zv;
        MolAtomMetadata meta;
        const auto symbol = field(*line, 32, 34);
        // When the symbol's columns cut a multi-byte character, an empty view stands in for it,
        // and read_symbol refuses the atom as blank while showing the raw columns.
        const std::string_view symbol_text = symbol ? *symbol : line->substr(31, 0);
        if (auto read = read_symbol(symbol_text, line->substr(31, 3), atom, meta, record); !read) {
            return std::unexpected(read.error());
        }
        if (line->size() >= 39) {
            if (const auto code = field(*line, 37, 39)) charge_code(*code, meta);
        }
        // The parity and valence columns are optional: a line that stops before them is still a
        // valid atom line and leaves the values absent.
        meta.parity = nonzero_byte(*line, 40, 42);
        if (const auto valence = nonzero_byte(*line, 49, 51); valence && *valence <= 15) {
            // Code 15 means a total valence of zero, which the model stores as 0, while a written
            // 0 means not given and was already dropped by nonzero_byte. So 4 gives 4, 15 gives 0,
            // and 0 or 16 gives an absent valence.
            meta.valence = *valence == 15 ? std::uint8_t{0} : *valence;
        }
        // The atom and its metadata are appended together, so both vectors keep the same length
        // and one position serves both. The bond loop does the same with its pair of vectors.
        record.molecule.atoms.push_back(atom);
        record.atom_metadata.push_back(meta);
    }

    for (std::uint64_t i = 0; i < *bond_count; ++i) {
        const auto line = lines.next();
        if (!line) return std::unexpected(ended_early(text, i, *bond_count, "bond"));
        if (line->size() < 9) {
            return std::unexpected(MolError::malformed().at(*line).because("a bond line of fewer than 9 columns"));
        }
        const auto a = field(*line, 1, 3);
        const auto b = field(*line, 4, 6);
        const auto t = field(*line, 7, 9);
        if (!a || !b || !t)
            return std::unexpected(MolError::malformed().at(*line).because("the bond's atoms and type"));
        const auto av = parse_unsigned(*a);
        const auto bv = parse_unsigned(*b);
        if (!av) return std::unexpected(MolError::malformed().at(*a).because("the bond's first atom"));
        if (!bv) return std::unexpected(MolError::malformed().at(*b).because("the bond's second atom"));
        // Zero must be refused before the subtraction below, since an unsigned 0 - 1 would wrap to
        // a huge position. The upper limit is checked later, after the whole record has been read.
        if (*av == 0 || *bv == 0) {
            return std::unexpected(MolError::bond_endpoint().at(*av == 0 ? *a : *b).because("atom 0"));
        }
        const auto order = parse_unsigned(*t, UINT8_MAX);
        if (!order) return std::unexpected(MolError::malformed().at(*t).because("the bond type"));
        MolBondMetadata meta;
        meta.stereo = nonzero_byte(*line, 10, 12);
        record.molecule.bonds.push_back(MolBond{static_cast<std::size_t>(*av - 1), static_cast<std::size_t>(*bv - 1),
                                                static_cast<std::uint8_t>(*order)});
        record.bond_metadata.push_back(meta);
    }

    bool ended = false;
    std::vector<std::string_view> tokens;
    const std::size_t atoms = record.molecule.atoms.size();
    // The first "M  CHG" line supersedes every charge of the atom block, the
    // first "M  RAD" line every radical, as the CTfile standard has it.
    bool charges_listed = false;
    bool radicals_listed = false;
    // Only the CHG, RAD and ISO lines change the record; other property lines are passed over. "M
    // END" must match the whole line.
    while (const auto line = lines.next()) {
        if (*line == "M  END") {
            ended = true;
            break;
        }
        std::expected<void, MolError> applied;
        if (line->starts_with("M  CHG")) {
            // `std::exchange` yields the old flag, so the clearing happens at the first such line
            // only. Charges spread over several "M  CHG" lines therefore add up instead of wiping
            // one another. The clearing comes before the pairs are applied, so an atom that the
            // lines don't name ends up without a charge.
            if (!std::exchange(charges_listed, true)) {
                for (auto& meta : record.atom_metadata) meta.charge.reset();
            }
            applied = atom_pairs(*line, atoms, tokens, [&](std::size_t atom, std::int32_t value) {
                auto& charge = record.atom_metadata[atom].charge;
                // A value that doesn't fit, such as 200, leaves the atom without a charge instead
                // of refusing the record. When an atom is listed twice, the later pair wins.
                if (value >= INT8_MIN && value <= INT8_MAX) {
                    charge = static_cast<std::int8_t>(value);
                } else {
                    charge.reset();
                }
            });
        } else if (line->starts_with("M  RAD")) {
            if (!std::exchange(radicals_listed, true)) {
                for (auto& meta : record.atom_metadata) meta.radical.reset();
            }
            applied = atom_pairs(*line, atoms, tokens, [&](std::size_t atom, std::int32_t value) {
                auto& radical = record.atom_metadata[atom].radical;
                // Only the codes 1 to 3 name a radical, so a listed 0 removes one that an earlier
                // pair set.
                if (value >= 1 && value <= 3) {
                    radical = static_cast<std::uint8_t>(value);
                } else {
                    radical.reset();
                }
            });
        } else if (line->starts_with("M  ISO")) {
            applied = atom_pairs(*line, atoms, tokens, [&](std::size_t atom, std::int32_t value) {
                auto& isotope = record.atom_metadata[atom].isotope;
                if (value >= 0 && value <= UINT16_MAX) {
                    // This replaces the isotope that a D or T symbol gave the atom.
                    isotope = static_cast<std::uint16_t>(value);
                } else {
                    isotope.reset();
                }
            });
        }
        // `applied` starts out as success, so lines of other kinds pass this test. The error
        // already carries its token from atom_pairs.
        if (!applied) return std::unexpected(applied.error());
    }
    if (!ended) {
        return std::unexpected(
            MolError::malformed().placed(end_of(text).data()).because("the record has no \"M  END\" line"));
    }
    while (const auto line = lines.next()) read_items_after(*line, lines, record);
    // Checked last, so a malformed line anywhere before this is reported ahead of a bond to an
    // atom that doesn't exist.
    for (std::size_t j = 0; j < record.molecule.bonds.size(); ++j) {
        const MolBond& bond = record.molecule.bonds[j];
        if (bond.first >= atoms || bond.second >= atoms) {
            // The bond's line: after the header, the counts line and the
            // atom lines.
            LineCursor again(text);
            std::optional<std::string_view> line;
            // Only positions were stored, so the text is walked again to find the line to report.
            // With 3 atoms and the first bond (j = 0) the loop runs for k = 0 to 7 and stops on
            // the eighth line: four of header and counts, three of atoms, then the bond.
            for (std::size_t k = 0; k <= 4 + atoms + j; ++k) line = again.next();
            return std::unexpected(MolError::bond_endpoint()
                                       .at(line.value_or(std::string_view()))
                                       .because("the bond names atom " +
                                                std::to_string(std::max(bond.first, bond.second) + 1) + " of " +
                                                std::to_string(atoms)));
        }
    }
    return record;
}

// The value of the first token beginning with `key`; outer none when no token
// does, inner none when its value does not parse.
template <typename Parse>
auto keyword(const std::vector<std::string_view>& tokens, std::string_view key, Parse parse)
    -> std::optional<decltype(parse(std::string_view{}))> {
    for (const auto token : tokens) {
        // The first match decides. "CHG=-1" hands "-1" to `parse`, while "CHG=x" gives a present
        // outer value with an empty inner one, which the callers treat like a missing keyword.
        if (token.starts_with(key)) return parse(token.substr(key.size()));
    }
    return std::nullopt;
}

// What must survive from one V3000 line to the next, since v3000_line sees a single logical line
// per call.
struct V3000State {
    // The name after the latest BEGIN, empty after any END. It is an owned string because a line
    // may lie in a joining buffer that the next continued line overwrites.
    std::string block;
    bool closed = false;
    bool ended = false;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> counts;
    std::string_view counts_line;
    // From the atom number in the file to the 0-based position in `atoms`. V3000 numbers may have
    // gaps or any order: atoms numbered 10 and 20 sit at positions 0 and 1, and a bond between 10
    // and 20 is stored as 0 and 1.
    std::unordered_map<std::uint64_t, std::size_t> atom_numbers;
    // Buffer shared by the lines to save allocations. Its views point into the line being handled
    // and mean nothing after that call.
    std::vector<std::string_view> tokens;
};

// Handles one logical line, which must begin with the seven bytes "M  V30 ". BEGIN, END and COUNTS
// are recognised in any block; other lines are read by the current block, and those outside ATOM
// and BOND are ignored.
std::expected<void, MolError> v3000_line(std::string_view line, V3000State& state, MolRecord& record) {
    const std::string_view rest = line.substr(7);
    if (rest.starts_with("BEGIN ")) {
        state.block.assign(rest.substr(6));
        return {};
    }
    if (rest.starts_with("END ")) {
        state.block.clear();
        if (line == "M  V30 END CTAB") state.closed = true;
        return {};
    }
    if (rest.starts_with("COUNTS ")) {
        split_tokens(rest.substr(7), state.tokens);
        if (state.tokens.size() < 2) {
            return std::unexpected(
                MolError::malformed().at(line).because("the COUNTS line holds fewer than two counts"));
        }
        const auto atoms = parse_unsigned(state.tokens[0]);
        const auto bonds = parse_unsigned(state.tokens[1]);
        if (!atoms) return std::unexpected(MolError::malformed().at(state.tokens[0]).because("the atom count"));
        if (!bonds) return std::unexpected(MolError::malformed().at(state.tokens[1]).because("the bond count"));
        // The counts are only remembered, because the atom and bond lines are still to come.
        // read_v3000 compares them with what was really listed, and no memory is reserved from
        // them.
        state.counts = std::pair{*atoms, *bonds};
        state.counts_line = line;
        return {};
    }
    auto& tokens = state.tokens;
    if (state.block == "ATOM") {
        split_tokens(rest, tokens);
        // The six fixed fields are number, symbol, x, y, z and the atom mapping. The mapping must
        // be present but its value is not read; KEY=value fields may follow in any order.
        if (tokens.size() < 6) {
            return std::unexpected(MolError::malformed().at(line).because("an atom line of fewer than six fields"));
        }
        const auto id = parse_unsigned(tokens[0]);
        if (!id || *id == 0) return std::unexpected(MolError::malformed().at(tokens[0]).because("the atom number"));
        const std::size_t position = record.molecule.atoms.size();
        // `emplace` leaves an existing entry alone and reports false, which is how a repeated atom
        // number is caught before a bond could refer to it ambiguously.
        if (!state.atom_numbers.emplace(*id, position).second) {
            return std::unexpected(MolError::malformed().at(tokens[0]).because("an atom number used before"));
        }
        const auto x = parse_float(tokens[2]);
        const auto y = parse_float(tokens[3]);
        const auto z = parse_float(tokens[4]);
        if (!x) return std::unexpected(MolError::malformed().at(tokens[2]).because("the x coordinate"));
        if (!y) return std::unexpected(MolError::malformed().at(tokens[3]).because("the y coordinate"));
        if (!z) return std::unexpected(MolError::malformed().at(tokens[4]).because("the z coordinate"));
        MolAtom atom{*x, *y, *z, std::nullopt};
        MolAtomMetadata meta;
        if (auto read = read_symbol(tokens[1], tokens[1], atom, meta, record); !read) {
            return std::unexpected(read.error());
        }
        // The keyword fields are lenient where the fixed ones are strict: a value that doesn't
        // parse or is out of range, such as CHG=200, leaves the property as it was and the record
        // is still read.
        if (const auto charge =
                keyword(tokens, "CHG=", [](std::string_view v) { return parse_signed(v, INT8_MIN, INT8_MAX); })) {
            if (*charge) meta.charge = static_cast<std::int8_t>(**charge);
        }
        if (const auto radical = keyword(tokens, "RAD=", [](std::string_view v) { return parse_unsigned(v, 3); })) {
            if (*radical && **radical != 0) meta.radical = static_cast<std::uint8_t>(**radical);
        }
        if (const auto mass =
                keyword(tokens, "MASS=", [](std::string_view v) { return parse_unsigned(v, UINT16_MAX); })) {
            // Runs after read_symbol, so an explicit MASS overrides the isotope implied by a D or
            // T symbol.
            if (*mass) meta.isotope = static_cast<std::uint16_t>(**mass);
        }
        if (const auto cfg = keyword(tokens, "CFG=", [](std::string_view v) { return parse_unsigned(v, UINT8_MAX); })) {
            if (*cfg) meta.parity = static_cast<std::uint8_t>(**cfg);
        }
        if (const auto val = keyword(tokens, "VAL=", [](std::string_view v) { return parse_signed(v, -1, 14); })) {
            // VAL=-1 states a valence of zero and is stored as 0, VAL=0 means not given and stays
            // absent, and VAL=4 is stored as 4.
            if (*val && **val != 0) meta.valence = static_cast<std::uint8_t>(**val < 0 ? 0 : **val);
        }
        record.molecule.atoms.push_back(atom);
        record.atom_metadata.push_back(meta);
    } else if (state.block == "BOND") {
        split_tokens(rest, tokens);
        if (tokens.size() < 4) {
            return std::unexpected(MolError::malformed().at(line).because("a bond line of fewer than four fields"));
        }
        const auto order = parse_unsigned(tokens[1], UINT8_MAX);
        const auto a = parse_unsigned(tokens[2]);
        const auto b = parse_unsigned(tokens[3]);
        if (!a) return std::unexpected(MolError::malformed().at(tokens[2]).because("the bond's first atom"));
        if (!b) return std::unexpected(MolError::malformed().at(tokens[3]).because("the bond's second atom"));
        // Bonds name atoms by file number, so the lookup both checks the endpoint and yields its
        // position. It sees only atoms already read, hence the ATOM block has to come before the
        // BOND block.
        const auto first = state.atom_numbers.find(*a);
        const auto second = state.atom_numbers.find(*b);
        if (first == state.atom_numbers.end() || second == state.atom_numbers.end()) {
            const std::string_view missing = first == state.atom_numbers.end() ? tokens[2] : tokens[3];
            return std::unexpected(
                MolError::bond_endpoint().at(missing).because("no atom line before it has that number"));
        }
        // Tested after the endpoints, so a line with both a bad atom and a bad type reports the
        // atom.
        if (!order) return std::unexpected(MolError::malformed().at(tokens[1]).because("the bond type"));
        MolBondMetadata meta;
        if (const auto cfg = keyword(tokens, "CFG=", [](std::string_view v) { return parse_unsigned(v, UINT8_MAX); })) {
            if (*cfg) meta.stereo = static_cast<std::uint8_t>(**cfg);
        }
        record.molecule.bonds.push_back(MolBond{first->second, second->second, static_cast<std::uint8_t>(*order)});
        record.bond_metadata.push_back(meta);
    }
    return {};
}

// Whether a V3000 line goes on on the next one: its last non-blank byte is a
// hyphen.
bool continues(std::string_view line) noexcept {
    const std::string_view trimmed = trim(line);
    // The prefix "M  V30 " is seven bytes long, so a hyphen counts only when the trimmed line is
    // longer than that.
    return trimmed.size() > 7 && trimmed.back() == '-';
}

// Feeds v3000_line with logical lines and leaves the checks on the table as a whole until the text
// is used up, since the counts can be compared only when every atom and bond has been seen.
Result read_v3000(std::string_view text, LineCursor& lines, MolRecord record) {
    record.version = MolVersion::V3000;
    V3000State state;
    std::string joined;
    while (const auto line = lines.next()) {
        if (line->starts_with("M  V30 ")) {
            std::string_view whole = *line;
            // A line that ends with "-" goes on with the rest of the next
            // "M  V30 " line, as Open Babel writes long atom lines.
            if (continues(whole)) {
                joined.assign(trim(whole));
                // Removes the hyphen but keeps a blank before it, and nothing is inserted at the
                // seam. "M  V30 1 C 0 0 0 -" followed by "M  V30 0 CHG=1" becomes "M  V30 1 C 0 0
                // 0 0 CHG=1", and a token broken in two is made whole again.
                joined.pop_back();
                while (true) {
                    const auto next = lines.next();
                    // A hyphen on the very last line has nothing to go on with, so the line is
                    // handled as it stands, without the hyphen.
                    if (!next) break;
                    const std::string_view more = next->starts_with("M  V30 ") ? next->substr(7) : *next;
                    joined.append(more);
                    if (!continues(*next)) break;
                    while (!joined.empty() && (joined.back() == ' ' || joined.back() == '\t')) joined.pop_back();
                    // `continues` looks at a trimmed line, but the text was appended untrimmed.
                    // The blanks behind the hyphen have to go first, or this would remove a blank
                    // and leave the hyphen inside the joined line.
                    joined.pop_back();
                }
                whole = joined;
            }
            // The pointers differ exactly when lines were joined. An error from a joined line
            // points into `joined`, which is no part of `text`, so its place has to be replaced
            // for a line number to be found.
            if (auto done = v3000_line(whole, state, record); !done) {
                // Tokens of joined lines are placed at the first of them.
                return std::unexpected(whole.data() == line->data() ? done.error() : done.error().placed(line->data()));
            }
        } else if (*line == "M  END") {
            // The loop goes on after "M  END"; the flag makes later lines count as data items.
            // Without it, lines lacking the "M  V30 " prefix are ignored.
            state.ended = true;
        } else if (state.ended) {
            read_items_after(*line, lines, record);
        }
    }
    const char* end = end_of(text).data();
    if (!state.closed) {
        return std::unexpected(
            MolError::malformed().placed(end).because("the connection table has no \"M  V30 END CTAB\" line"));
    }
    if (!state.ended) {
        return std::unexpected(MolError::malformed().placed(end).because("the record has no \"M  END\" line"));
    }
    if (!state.counts) {
        return std::unexpected(MolError::malformed().placed(end).because("the record has no \"M  V30 COUNTS\" line"));
    }
    if (state.counts->first != record.molecule.atoms.size() || state.counts->second != record.molecule.bonds.size()) {
        return std::unexpected(MolError::malformed()
                                   .placed(state.counts_line.data())
                                   .because("the COUNTS line declares " + std::to_string(state.counts->first) +
                                            " atoms and " + std::to_string(state.counts->second) +
                                            " bonds, and the record lists " +
                                            std::to_string(record.molecule.atoms.size()) + " and " +
                                            std::to_string(record.molecule.bonds.size())));
    }
    return record;
}

}  // namespace

// The error names no token; a caller that knows where the token stands adds it, as atom_pairs does
// with `at`.
std::expected<std::int32_t, MolError> number(std::string_view token) noexcept {
    const auto value = parse_signed(token, INT32_MIN, INT32_MAX);
    if (!value) return std::unexpected(MolError::malformed());
    return static_cast<std::int32_t>(*value);
}

// Takes what lies between the first '<' and the next '>' after it: ">  <MW> (1)" gives "MW". The
// search for '>' starts behind the '<', so the marker that opens the line is not mistaken for the
// closing one. "<>" gives an empty name, not none.
std::optional<std::string_view> property_header(std::string_view line) noexcept {
    const std::size_t open = line.find('<');
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = line.find('>', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return line.substr(open + 1, close - open - 1);
}

// Expects the cursor just past the item's header line and leaves it past the empty line that ends
// the value, or at the end of the text. The lines "1.5" and "2.5" become "1.5\n2.5". A value line
// that looks like a header is still value text, because it is consumed here.
SdfProperty parse_property(std::string_view name, LineCursor& lines) {
    SdfProperty property{std::string(name), {}};
    bool first = true;
    while (const auto line = lines.next()) {
        if (line->empty()) break;
        if (!first) property.value.push_back('\n');
        property.value.append(*line);
        first = false;
    }
    return property;
}

// The common entry for a lone MOL block and for a piece of SDF text. An error keeps a pointer into
// `text` as its place, so a line number can be looked up only in that same text.
std::expected<MolRecord, MolError> parse_mol_record(std::string_view text) {
    LineCursor lines(text);
    MolRecord record;
    const auto name = lines.next();
    const auto program = lines.next();
    const auto comment = lines.next();
    const auto counts = lines.next();
    // One test covers all four lines: if the fourth is there, the three before it are too, which
    // makes the dereferences below valid.
    if (!counts) {
        return std::unexpected(MolError::malformed()
                                   .placed(end_of(text).data())
                                   .because("the record ends before its counts line, the fourth"));
    }
    record.name.assign(*name);
    record.program.assign(*program);
    record.comment.assign(*comment);
    // The marker may stand anywhere in the counts line. A line without one gets a last chance as
    // an unmarked V2000 counts line.
    if (counts->find("V3000") != std::string_view::npos) return read_v3000(text, lines, std::move(record));
    if (counts->find("V2000") != std::string_view::npos || blank_version_counts(*counts)) {
        return read_v2000(text, *counts, lines, std::move(record));
    }
    return std::unexpected(
        MolError::malformed().at(*counts).because("a counts line of neither V2000 nor V3000, the fourth line"));
}

namespace {

// The records of an SDF text, cut at every "$$$$", as `parse_sdf_records`
// reads them: `visit(piece, index)` for each piece that is not blank (its
// 1-based index), until it returns false.
template <typename Visit>
void sdf_pieces(std::string_view text, Visit visit) {
    constexpr std::string_view separator = "$$$$";
    std::size_t at = 0;
    bool first = true;
    std::size_t index = 0;
    while (true) {
        const std::size_t cut = text.find(separator, at);
        std::string_view piece = text.substr(at, cut == std::string_view::npos ? std::string_view::npos : cut - at);
        // The line break after "$$$$" belongs to the separator. Exactly one is removed, because a
        // further one is a record's blank name line, and dropping it would shift the counts line
        // out of fourth place.
        if (!first) {
            if (piece.starts_with("\r\n")) {
                piece.remove_prefix(2);
            } else if (piece.starts_with("\n")) {
                piece.remove_prefix(1);
            }
        }
        first = false;
        // The index grows only for pieces that are not blank, since `&&` stops before `++index`.
        // In "A$$$$\n\n$$$$\nB" A is record 1, the middle piece is not counted, and B is record 2.
        // The blank rest after a final "$$$$" is passed over in the same way.
        if (!trim(piece).empty() && !visit(piece, ++index)) return;
        if (cut == std::string_view::npos) break;
        at = cut + separator.size();
    }
}

}  // namespace

// All or nothing: the first record that fails ends the walk, and its error, marked with the
// record's number, is returned in place of the records already read. Blank text gives an empty
// vector.
std::expected<std::vector<MolRecord>, MolError> parse_sdf_records(std::string_view text) {
    std::vector<MolRecord> records;
    std::optional<MolError> failed;
    sdf_pieces(text, [&](std::string_view piece, std::size_t index) {
        auto record = parse_mol_record(piece);
        if (!record) {
            failed = record.error().in_record(index);
            return false;
        }
        records.push_back(std::move(*record));
        return true;
    });
    if (failed) return std::unexpected(std::move(*failed));
    return records;
}

// Reads the first record and only counts the others, so a malformed later record causes no error
// here. Blank text gives no record and a count of 0. When the first record fails the walk stops,
// and `records` is left at 1 however many follow.
std::expected<std::optional<MolRecord>, MolError> parse_first_sdf_record(std::string_view text, std::size_t& records) {
    std::optional<MolRecord> first;
    std::optional<MolError> failed;
    records = 0;
    sdf_pieces(text, [&](std::string_view piece, std::size_t index) {
        records = index;
        if (index > 1) return true;  // counted, not read
        auto record = parse_mol_record(piece);
        if (!record) {
            failed = record.error().in_record(index);
            return false;
        }
        first = std::move(*record);
        return true;
    });
    if (failed) return std::unexpected(std::move(*failed));
    return first;
}

}  // namespace korvalin::chem::formats

#include "chem/formats/mol_parse.hpp"

#include <limits>
#include <string>
#include <unordered_map>

namespace korvalin::chem::formats {

namespace {

using Result = std::expected<MolRecord, MolError>;

bool is_continuation(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

// Columns [from, to] counted from 1 of a line, trimmed; none when the line
// ends before `to` or a boundary falls inside a multi-byte character.
std::optional<std::string_view> field(std::string_view line, std::size_t from, std::size_t to) noexcept {
    if (line.size() < to) return std::nullopt;
    const std::size_t begin = from - 1;
    if (is_continuation(static_cast<unsigned char>(line[begin]))) return std::nullopt;
    if (to < line.size() && is_continuation(static_cast<unsigned char>(line[to]))) return std::nullopt;
    return trim(line.substr(begin, to - begin));
}

// An optional V2000 column of an unsigned byte: none when the line is too
// short, the field does not parse or holds zero.
std::optional<std::uint8_t> nonzero_byte(std::string_view line, std::size_t from, std::size_t to) noexcept {
    const auto text = field(line, from, to);
    if (!text) return std::nullopt;
    const auto value = parse_unsigned(*text, UINT8_MAX);
    if (!value || *value == 0) return std::nullopt;
    return static_cast<std::uint8_t>(*value);
}

std::optional<core::Element> element_of(std::string_view symbol) noexcept {
    if (symbol.empty()) return std::nullopt;
    return core::Element::from_symbol(symbol);
}

std::optional<std::int8_t> charge_code(std::string_view code) noexcept {
    if (code.size() != 1) return std::nullopt;
    switch (code.front()) {
        case '1': return 3;
        case '2': return 2;
        case '3': return 1;
        case '5': return -1;
        case '6': return -2;
        case '7': return -3;
        default: return std::nullopt;
    }
}

// The counts line of a V2000 record without version marker: exactly 33 bytes
// of tokens that are unsigned 16-bit numbers.
bool blank_version_counts(std::string_view line) {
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
    if (const auto name = property_header(line)) record.properties.push_back(parse_property(*name, lines));
}

// An "M  CHG" or "M  ISO" line: (atom number, value) pairs applied in order.
template <typename Apply>
std::expected<void, MolError> atom_pairs(std::string_view line, std::size_t atoms,
                                         std::vector<std::string_view>& tokens, Apply apply) {
    split_tokens(line, tokens);
    if (tokens.size() < 3) return std::unexpected(MolError::malformed());
    const auto count = parse_unsigned(tokens[2]);
    if (!count || *count > (tokens.size() - 3) / 2) return std::unexpected(MolError::malformed());
    for (std::uint64_t i = 0; i < *count; ++i) {
        const auto atom = parse_unsigned(tokens[3 + 2 * i]);
        if (!atom) return std::unexpected(MolError::malformed());
        if (*atom == 0 || *atom > atoms) return std::unexpected(MolError::bond_endpoint());
        const auto value = number(tokens[4 + 2 * i]);
        if (!value) return std::unexpected(value.error());
        apply(static_cast<std::size_t>(*atom - 1), *value);
    }
    return {};
}

Result read_v2000(std::string_view counts, LineCursor& lines, MolRecord record) {
    const auto atom_field = field(counts, 1, 3);
    const auto bond_field = field(counts, 4, 6);
    if (!atom_field || !bond_field || atom_field->empty() || bond_field->empty()) {
        return std::unexpected(MolError::malformed().at(counts));
    }
    const auto atom_count = parse_unsigned(*atom_field);
    const auto bond_count = parse_unsigned(*bond_field);
    if (!atom_count) return std::unexpected(MolError::malformed().at(*atom_field));
    if (!bond_count) return std::unexpected(MolError::malformed().at(*bond_field));
    // Three columns hold at most 999 each.
    record.molecule.atoms.reserve(*atom_count);
    record.atom_metadata.reserve(*atom_count);
    record.molecule.bonds.reserve(*bond_count);
    record.bond_metadata.reserve(*bond_count);

    for (std::uint64_t i = 0; i < *atom_count; ++i) {
        const auto line = lines.next();
        if (!line) return std::unexpected(MolError::malformed());
        if (line->size() < 34) return std::unexpected(MolError::malformed().at(*line));
        MolAtom atom;
        const auto x = field(*line, 1, 10);
        const auto y = field(*line, 11, 20);
        const auto z = field(*line, 21, 30);
        if (!x || !y || !z) return std::unexpected(MolError::malformed().at(*line));
        const auto xv = parse_float(*x);
        const auto yv = parse_float(*y);
        const auto zv = parse_float(*z);
        if (!xv) return std::unexpected(MolError::malformed().at(*x));
        if (!yv) return std::unexpected(MolError::malformed().at(*y));
        if (!zv) return std::unexpected(MolError::malformed().at(*z));
        atom.x = *xv;
        atom.y = *yv;
        atom.z = *zv;
        if (const auto symbol = field(*line, 32, 34)) atom.element = element_of(*symbol);
        MolAtomMetadata meta;
        if (line->size() >= 39) {
            if (const auto code = field(*line, 37, 39)) meta.charge = charge_code(*code);
        }
        meta.parity = nonzero_byte(*line, 40, 42);
        if (const auto valence = nonzero_byte(*line, 49, 51); valence && *valence <= 15) {
            meta.valence = *valence == 15 ? std::uint8_t{0} : *valence;
        }
        record.molecule.atoms.push_back(atom);
        record.atom_metadata.push_back(meta);
    }

    for (std::uint64_t i = 0; i < *bond_count; ++i) {
        const auto line = lines.next();
        if (!line) return std::unexpected(MolError::malformed());
        if (line->size() < 9) return std::unexpected(MolError::malformed().at(*line));
        const auto a = field(*line, 1, 3);
        const auto b = field(*line, 4, 6);
        const auto t = field(*line, 7, 9);
        if (!a || !b || !t) return std::unexpected(MolError::malformed().at(*line));
        const auto av = parse_unsigned(*a);
        const auto bv = parse_unsigned(*b);
        if (!av) return std::unexpected(MolError::malformed().at(*a));
        if (!bv) return std::unexpected(MolError::malformed().at(*b));
        if (*av == 0 || *bv == 0) return std::unexpected(MolError::bond_endpoint().at(*line));
        const auto order = parse_unsigned(*t, UINT8_MAX);
        if (!order) return std::unexpected(MolError::malformed().at(*t));
        MolBondMetadata meta;
        meta.stereo = nonzero_byte(*line, 10, 12);
        record.molecule.bonds.push_back(MolBond{static_cast<std::size_t>(*av - 1), static_cast<std::size_t>(*bv - 1),
                                                static_cast<std::uint8_t>(*order)});
        record.bond_metadata.push_back(meta);
    }

    bool ended = false;
    std::vector<std::string_view> tokens;
    const std::size_t atoms = record.molecule.atoms.size();
    while (const auto line = lines.next()) {
        if (*line == "M  END") {
            ended = true;
            break;
        }
        if (line->starts_with("M  CHG")) {
            auto applied = atom_pairs(*line, atoms, tokens, [&](std::size_t atom, std::int32_t value) {
                auto& charge = record.atom_metadata[atom].charge;
                if (value >= INT8_MIN && value <= INT8_MAX) {
                    charge = static_cast<std::int8_t>(value);
                } else {
                    charge.reset();
                }
            });
            if (!applied) return std::unexpected(applied.error());
        } else if (line->starts_with("M  ISO")) {
            auto applied = atom_pairs(*line, atoms, tokens, [&](std::size_t atom, std::int32_t value) {
                auto& isotope = record.atom_metadata[atom].isotope;
                if (value >= 0 && value <= UINT16_MAX) {
                    isotope = static_cast<std::uint16_t>(value);
                } else {
                    isotope.reset();
                }
            });
            if (!applied) return std::unexpected(applied.error());
        }
    }
    if (!ended) return std::unexpected(MolError::malformed());
    while (const auto line = lines.next()) read_items_after(*line, lines, record);
    for (const auto& bond : record.molecule.bonds) {
        if (bond.first >= atoms || bond.second >= atoms) return std::unexpected(MolError::bond_endpoint());
    }
    return record;
}

// The value of the first token beginning with `key`; outer none when no token
// does, inner none when its value does not parse.
template <typename Parse>
auto keyword(const std::vector<std::string_view>& tokens, std::string_view key, Parse parse)
    -> std::optional<decltype(parse(std::string_view{}))> {
    for (const auto token : tokens) {
        if (token.starts_with(key)) return parse(token.substr(key.size()));
    }
    return std::nullopt;
}

struct V3000State {
    std::string block;
    bool closed = false;
    bool ended = false;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> counts;
    std::unordered_map<std::uint64_t, std::size_t> atom_numbers;
    std::vector<std::string_view> tokens;
};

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
        if (state.tokens.size() < 2) return std::unexpected(MolError::malformed());
        const auto atoms = parse_unsigned(state.tokens[0]);
        const auto bonds = parse_unsigned(state.tokens[1]);
        if (!atoms || !bonds) return std::unexpected(MolError::malformed());
        state.counts = std::pair{*atoms, *bonds};
        return {};
    }
    auto& tokens = state.tokens;
    if (state.block == "ATOM") {
        split_tokens(rest, tokens);
        if (tokens.size() < 6) return std::unexpected(MolError::malformed());
        const auto id = parse_unsigned(tokens[0]);
        if (!id || *id == 0) return std::unexpected(MolError::malformed());
        const std::size_t position = record.molecule.atoms.size();
        if (!state.atom_numbers.emplace(*id, position).second) return std::unexpected(MolError::malformed());
        const auto x = parse_float(tokens[2]);
        const auto y = parse_float(tokens[3]);
        const auto z = parse_float(tokens[4]);
        if (!x || !y || !z) return std::unexpected(MolError::malformed());
        MolAtomMetadata meta;
        if (const auto charge =
                keyword(tokens, "CHG=", [](std::string_view v) { return parse_signed(v, INT8_MIN, INT8_MAX); })) {
            if (*charge) meta.charge = static_cast<std::int8_t>(**charge);
        }
        if (const auto mass =
                keyword(tokens, "MASS=", [](std::string_view v) { return parse_unsigned(v, UINT16_MAX); })) {
            if (*mass) meta.isotope = static_cast<std::uint16_t>(**mass);
        }
        if (const auto cfg = keyword(tokens, "CFG=", [](std::string_view v) { return parse_unsigned(v, UINT8_MAX); })) {
            if (*cfg) meta.parity = static_cast<std::uint8_t>(**cfg);
        }
        if (const auto val = keyword(tokens, "VAL=", [](std::string_view v) { return parse_signed(v, -1, 14); })) {
            if (*val && **val != 0) meta.valence = static_cast<std::uint8_t>(**val < 0 ? 0 : **val);
        }
        record.molecule.atoms.push_back(MolAtom{*x, *y, *z, element_of(tokens[1])});
        record.atom_metadata.push_back(meta);
    } else if (state.block == "BOND") {
        split_tokens(rest, tokens);
        if (tokens.size() < 4) return std::unexpected(MolError::malformed());
        const auto order = parse_unsigned(tokens[1], UINT8_MAX);
        const auto a = parse_unsigned(tokens[2]);
        const auto b = parse_unsigned(tokens[3]);
        if (!a || !b) return std::unexpected(MolError::malformed());
        const auto first = state.atom_numbers.find(*a);
        const auto second = state.atom_numbers.find(*b);
        if (first == state.atom_numbers.end() || second == state.atom_numbers.end()) {
            return std::unexpected(MolError::bond_endpoint());
        }
        if (!order) return std::unexpected(MolError::malformed());
        MolBondMetadata meta;
        if (const auto cfg = keyword(tokens, "CFG=", [](std::string_view v) { return parse_unsigned(v, UINT8_MAX); })) {
            if (*cfg) meta.stereo = static_cast<std::uint8_t>(**cfg);
        }
        record.molecule.bonds.push_back(MolBond{first->second, second->second, static_cast<std::uint8_t>(*order)});
        record.bond_metadata.push_back(meta);
    }
    return {};
}

Result read_v3000(LineCursor& lines, MolRecord record) {
    record.version = MolVersion::V3000;
    V3000State state;
    while (const auto line = lines.next()) {
        if (line->starts_with("M  V30 ")) {
            if (auto done = v3000_line(*line, state, record); !done) return std::unexpected(done.error());
        } else if (*line == "M  END") {
            state.ended = true;
        } else if (state.ended) {
            read_items_after(*line, lines, record);
        }
    }
    if (!state.closed || !state.ended || !state.counts || state.counts->first != record.molecule.atoms.size() ||
        state.counts->second != record.molecule.bonds.size()) {
        return std::unexpected(MolError::malformed());
    }
    return record;
}

}  // namespace

std::expected<std::int32_t, MolError> number(std::string_view token) noexcept {
    const auto value = parse_signed(token, INT32_MIN, INT32_MAX);
    if (!value) return std::unexpected(MolError::malformed());
    return static_cast<std::int32_t>(*value);
}

std::optional<std::string_view> property_header(std::string_view line) noexcept {
    const std::size_t open = line.find('<');
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = line.find('>', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return line.substr(open + 1, close - open - 1);
}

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

std::expected<MolRecord, MolError> parse_mol_record(std::string_view text) {
    LineCursor lines(text);
    MolRecord record;
    const auto name = lines.next();
    const auto program = lines.next();
    const auto comment = lines.next();
    const auto counts = lines.next();
    if (!counts) return std::unexpected(MolError::malformed());
    record.name.assign(*name);
    record.program.assign(*program);
    record.comment.assign(*comment);
    if (counts->find("V3000") != std::string_view::npos) return read_v3000(lines, std::move(record));
    if (counts->find("V2000") != std::string_view::npos || blank_version_counts(*counts)) {
        return read_v2000(*counts, lines, std::move(record));
    }
    return std::unexpected(MolError::malformed());
}

std::expected<std::vector<MolRecord>, MolError> parse_sdf_records(std::string_view text) {
    std::vector<MolRecord> records;
    constexpr std::string_view separator = "$$$$";
    std::size_t at = 0;
    bool first = true;
    while (true) {
        const std::size_t cut = text.find(separator, at);
        std::string_view piece = text.substr(at, cut == std::string_view::npos ? std::string_view::npos : cut - at);
        if (!first) {
            if (piece.starts_with("\r\n")) {
                piece.remove_prefix(2);
            } else if (piece.starts_with("\n")) {
                piece.remove_prefix(1);
            }
        }
        first = false;
        if (!trim(piece).empty()) {
            auto record = parse_mol_record(piece);
            if (!record) return std::unexpected(record.error());
            records.push_back(std::move(*record));
        }
        if (cut == std::string_view::npos) break;
        at = cut + separator.size();
    }
    return records;
}

}  // namespace korvalin::chem::formats

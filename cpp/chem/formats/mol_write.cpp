/*
 * Turns MolRecord values into MOL text, or into SDF text with a "$$$$" line after each record. The
 * writers all end in write_mol_to, which runs check first, then appends the three header lines,
 * the body of the record's dialect and the data items to one growing string. The body writers
 * dereference elements and index metadata without testing them, so check has to come before them.
 * The fitting writers choose the dialect beforehand and pass on a copy with its version changed
 * when V2000 is too narrow. Unknown charges are reported by separate functions that the writers do
 * not call.
 */
#include "chem/formats/mol_write.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

#include "core/diagnostic/render.hpp"

namespace korvalin::chem::formats {

namespace {

constexpr std::string_view kSeparator = "$$$$";

bool has_line_break(std::string_view text) noexcept { return text.find_first_of("\r\n") != std::string_view::npos; }

// The SDF reader cuts records at "$$$$" wherever it stands, so no written text
// may hold it.
bool holds_separator(std::string_view text) noexcept { return text.find(kSeparator) != std::string_view::npos; }

// A reader ends a value at its first empty line, so a value may not start or end with a newline or
// hold two in a row: "a\nb" passes, "a\n\nb" would come back as "a". The early return for an empty
// value also keeps front() and back() from being called on an empty view.
bool value_lines_writable(std::string_view value) noexcept {
    if (value.empty()) return true;
    if (value.find('\r') != std::string_view::npos) return false;
    if (value.front() == '\n' || value.back() == '\n') return false;
    return value.find("\n\n") == std::string_view::npos;
}

// Declared ahead of its definition so that v2000_holds can measure a coordinate by the same text
// write_v2000 emits.
std::string fixed(float value, int decimals);

// Whether V2000 holds the record's counts, isotopes and coordinates.
bool v2000_holds(const MolRecord& record) {
    // This runs before check when a fitting dialect is chosen, so the record may still be
    // inconsistent; the loops therefore walk each list by itself and never index one by another's
    // length.
    const Molecule& molecule = record.molecule;
    // The counts and the atom numbers go in three-column fields, which makes 999 the limit.
    // write_v2000 tests the same limits on counts, isotopes and coordinates, so a change here has
    // to be made there too.
    if (molecule.atoms.size() > 999 || molecule.bonds.size() > 999) return false;
    for (const auto& meta : record.atom_metadata) {
        if (meta.isotope && *meta.isotope > 9999) return false;
    }
    for (const MolBond& bond : molecule.bonds) {
        if (bond.order == 9) return false;  // dative: a V3000 type
    }
    for (const MolAtom& atom : molecule.atoms) {
        for (const float c : {atom.x, atom.y, atom.z}) {
            // The sign and the point count towards the ten columns: -9999.5 becomes "-9999.5000"
            // and fits, while -10000 becomes "-10000.0000" and does not. Values that are not
            // finite are passed over because check refuses them in either dialect.
            if (std::isfinite(c) && fixed(c, 4).size() > 10) return false;
        }
    }
    return true;
}

// What a MOL bond type other than 1 to 4 is.
std::string bond_type_meaning(std::uint8_t type) {
    switch (type) {
        case 0: return "no bond type";
        case 5: return "the query type 5 (single or double)";
        case 6: return "the query type 6 (single or aromatic)";
        case 7: return "the query type 7 (double or aromatic)";
        case 8: return "the query type 8 (any)";
        case 9: return "type 9 (dative)";
        case 10: return "type 10 (hydrogen bond)";
        default: return "type " + std::to_string(type);
    }
}

// Messages number atoms from 1, as the written text does, while the vectors count from 0.
std::string atom_named(std::size_t i) { return "atom " + std::to_string(i + 1); }

// Stops at the first problem, going through list lengths, atoms, bonds, header lines and data
// items in that order. Once it succeeds, each atom has a known element and finite coordinates,
// each bond endpoint is a valid index, and metadata can be indexed alongside atoms and bonds. The
// column limits of V2000 are not tested here but in write_v2000.
std::expected<void, MolError> check(const MolRecord& record) {
    const Molecule& molecule = record.molecule;
    if (record.atom_metadata.size() != molecule.atoms.size() || record.bond_metadata.size() != molecule.bonds.size()) {
        return std::unexpected(MolError::metadata_length());
    }
    const MolError refused = MolError::unrepresentable(record.version);
    for (std::size_t i = 0; i < molecule.atoms.size(); ++i) {
        const MolAtom& atom = molecule.atoms[i];
        // An absent element and an unknown one are treated alike; whether the record keeps a query
        // symbol for the atom only decides how the refusal is worded.
        if (!atom.element || !atom.element->is_known()) {
            const auto query = record.query_symbol(i);
            if (!query) return std::unexpected(refused.because(atom_named(i) + " has no element"));
            std::string detail = atom_named(i) + " is the query or R-group atom \"" + std::string(*query) + "\"";
            if (const auto meaning = query_atom_meaning(*query)) detail.append(" (").append(*meaning).append(")");
            return std::unexpected(refused.because(detail + ", which has no element to write"));
        }
        // Without this test the number formatter would put words such as "inf" or "nan" where a
        // reader expects a coordinate.
        if (!std::isfinite(atom.x) || !std::isfinite(atom.y) || !std::isfinite(atom.z)) {
            return std::unexpected(refused.because(atom_named(i) + " has a coordinate that is not finite"));
        }
    }
    for (std::size_t j = 0; j < molecule.bonds.size(); ++j) {
        const MolBond& bond = molecule.bonds[j];
        if (bond.first >= molecule.atoms.size() || bond.second >= molecule.atoms.size()) {
            return std::unexpected(MolError::bond_endpoint().because("bond " + std::to_string(j + 1)));
        }
        // A dative bond has a V3000 type; query and other bond types have no
        // place in written output.
        const bool dative = bond.order == 9 && record.version == MolVersion::V3000;
        if ((bond.order < 1 || bond.order > 4) && !dative) {
            std::string detail = "bond " + std::to_string(j + 1) + " (atoms " + std::to_string(bond.first + 1) +
                                 " and " + std::to_string(bond.second + 1) + ") has " + bond_type_meaning(bond.order);
            // Order 9 gets this far only in a record that is not V3000, since `dative` lets it
            // through otherwise.
            if (bond.order == 9) detail.append(", which V3000 can hold and V2000 cannot");
            return std::unexpected(refused.because(std::move(detail)));
        }
    }
    for (const std::string_view line :
         {std::string_view(record.name), std::string_view(record.program), std::string_view(record.comment)}) {
        // A text that holds both a separator and a line break is reported for its separator. A
        // break has to be refused because each header text fills exactly one line, and an extra
        // one would push the connection table down.
        if (holds_separator(line)) return std::unexpected(MolError::separator());
        if (has_line_break(line)) return std::unexpected(MolError::line_break());
    }
    for (const SdfProperty& item : record.properties) {
        if (holds_separator(item.name) || holds_separator(item.value)) return std::unexpected(MolError::separator());
        if (has_line_break(item.name) || !value_lines_writable(item.value)) {
            return std::unexpected(MolError::line_break());
        }
        // The name is written between "<" and ">", and a reader takes the text up to the first
        // ">", so "a>b" would come back as "a".
        if (item.name.empty() || item.name.find_first_of("<>") != std::string::npos) return std::unexpected(refused);
    }
    return {};
}

// Used with integers only. A 64-bit integer takes at most 20 characters, sign included, so the
// buffer is large enough and `error` needs no test.
template <typename T>
void append_number(std::string& out, T value) {
    std::array<char, 24> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), end);
}

// `text` right-aligned in `width` columns.
void append_right(std::string& out, std::string_view text, std::size_t width) {
    // The comparison keeps the unsigned subtraction from wrapping. Text wider than the field is
    // written whole, not cut: in three columns "12" becomes " 12" and "1234" stays "1234".
    if (text.size() < width) out.append(width - text.size(), ' ');
    out.append(text);
}

template <typename T>
void append_right_number(std::string& out, T value, std::size_t width) {
    std::array<char, 24> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    append_right(out, std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.data())), width);
}

// A coordinate with `decimals` fixed decimals.
std::string fixed(float value, int decimals) {
    // The largest float has 39 digits before the point; with a sign, the point and the seven
    // decimals of V3000 that makes 48 characters, so 64 are enough. The conversion to double is
    // exact and adds no rounding of its own.
    std::array<char, 64> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), static_cast<double>(value),
                                            std::chars_format::fixed, decimals);
    return std::string(buffer.data(), end);
}

// Dereferences the element, so it may be called only for atoms that check has accepted.
std::string_view symbol_of(const MolAtom& atom) noexcept { return atom.element->symbol(); }

// "M  CHG" or "M  ISO" lines: the present values in atom order, eight pairs
// to a line.
template <typename Get>
void write_atom_pairs(std::string& out, std::string_view prefix, const MolRecord& record, Get get) {
    // The pairs are gathered first because each line starts with its own count: ten values give a
    // line of 8 and a line of 2, and no values give no line. A value that is present but 0 still
    // gets a pair. A charge of -1 on atom 4 alone is written as "M  CHG  1   4  -1".
    std::vector<std::pair<std::size_t, int>> pairs;
    for (std::size_t i = 0; i < record.atom_metadata.size(); ++i) {
        if (const auto value = get(record.atom_metadata[i])) pairs.emplace_back(i + 1, static_cast<int>(*value));
    }
    for (std::size_t at = 0; at < pairs.size(); at += 8) {
        const std::size_t n = std::min<std::size_t>(8, pairs.size() - at);
        out.append(prefix);
        append_right_number(out, n, 3);
        // Each number takes a blank and three columns; an isotope of four
        // digits widens its field rather than running into the atom number.
        for (std::size_t k = at; k < at + n; ++k) {
            out.push_back(' ');
            append_right_number(out, pairs[k].first, 3);
            out.push_back(' ');
            append_right_number(out, pairs[k].second, 3);
        }
        out.push_back('\n');
    }
}

// Everything that can be refused is tested before the first append, so a refusal here adds nothing
// to `out`.
std::expected<void, MolError> write_v2000(std::string& out, const MolRecord& record) {
    const Molecule& molecule = record.molecule;
    const MolError refused = MolError::unrepresentable(MolVersion::V2000);
    if (molecule.atoms.size() > 999 || molecule.bonds.size() > 999) return std::unexpected(refused);
    for (const auto& meta : record.atom_metadata) {
        if (meta.isotope && *meta.isotope > 9999) return std::unexpected(refused);
    }
    // The coordinates are formatted once and kept, so that the text whose width was tested is the
    // very text written below.
    std::vector<std::array<std::string, 3>> coordinates;
    coordinates.reserve(molecule.atoms.size());
    for (const MolAtom& atom : molecule.atoms) {
        std::array<std::string, 3> xyz{fixed(atom.x, 4), fixed(atom.y, 4), fixed(atom.z, 4)};
        for (const auto& c : xyz) {
            if (c.size() > 10) return std::unexpected(refused);
        }
        coordinates.push_back(std::move(xyz));
    }

    // Fields are told apart by column, not by blanks: 3 atoms and 2 bonds give "  3  2", and 999
    // of each give "999999".
    append_right_number(out, molecule.atoms.size(), 3);
    append_right_number(out, molecule.bonds.size(), 3);
    out.append("  0  0  0  0  0  0  0  0999 V2000\n");
    for (std::size_t i = 0; i < molecule.atoms.size(); ++i) {
        for (const auto& c : coordinates[i]) append_right(out, c, 10);
        out.push_back(' ');
        const std::string_view symbol = symbol_of(molecule.atoms[i]);
        out.append(symbol);
        // Padding the symbol to three columns keeps the fields after it in place; the min keeps
        // the subtraction from wrapping if a symbol were longer than that.
        out.append(3 - std::min<std::size_t>(3, symbol.size()), ' ');
        // Mass difference and charge code 0; the parity fills columns 40-42.
        out.append(" 0  0");
        // An absent parity and a stated 0 give the same text here, as do an absent and a 0 bond
        // stereo below. V3000 keeps them apart by leaving the keyword out.
        append_right_number(out, unsigned{record.atom_metadata[i].parity.value_or(0)}, 3);
        out.append("  0  0  0  0  0  0  0  0  0  0\n");
    }
    for (std::size_t j = 0; j < molecule.bonds.size(); ++j) {
        const MolBond& bond = molecule.bonds[j];
        append_right_number(out, bond.first + 1, 3);
        append_right_number(out, bond.second + 1, 3);
        append_right_number(out, unsigned{bond.order}, 3);
        append_right_number(out, unsigned{record.bond_metadata[j].stereo.value_or(0)}, 3);
        out.append("  0  0  0\n");
    }
    // The atom lines above carry 0 for charge and mass difference, so these lines are the only
    // place where charges, radicals and isotopes appear. An atom without a value gets no pair,
    // which is why an unknown charge reads as neutral.
    write_atom_pairs(out, "M  CHG", record, [](const MolAtomMetadata& m) { return m.charge; });
    write_atom_pairs(out, "M  RAD", record, [](const MolAtomMetadata& m) { return m.radical; });
    write_atom_pairs(out, "M  ISO", record, [](const MolAtomMetadata& m) { return m.isotope; });
    out.append("M  END\n");
    return {};
}

// Cannot fail, because tokens are separated by blanks and have no column widths to overflow; it
// relies on check for everything else.
void write_v3000(std::string& out, const MolRecord& record) {
    const Molecule& molecule = record.molecule;
    // This first line keeps the V2000 layout but states zero atoms and bonds; the real numbers
    // follow on the COUNTS line.
    out.append("  0  0  0  0  0  0  0  0  0  0999 V3000\nM  V30 BEGIN CTAB\nM  V30 COUNTS ");
    append_number(out, molecule.atoms.size());
    out.push_back(' ');
    append_number(out, molecule.bonds.size());
    out.append(" 0 0 0\nM  V30 BEGIN ATOM\n");
    for (std::size_t i = 0; i < molecule.atoms.size(); ++i) {
        const MolAtom& atom = molecule.atoms[i];
        const MolAtomMetadata& meta = record.atom_metadata[i];
        out.append("M  V30 ");
        append_number(out, i + 1);
        out.push_back(' ');
        out.append(symbol_of(atom));
        for (const float c : {atom.x, atom.y, atom.z}) {
            out.push_back(' ');
            out.append(fixed(c, 7));
        }
        out.append(" 0");
        // Each keyword is written only when its value is present, so a stated charge of 0 gives "
        // CHG=0" and an absent one gives nothing.
        if (meta.charge) {
            out.append(" CHG=");
            append_number(out, int{*meta.charge});
        }
        if (meta.radical) {
            out.append(" RAD=");
            append_number(out, unsigned{*meta.radical});
        }
        if (meta.isotope) {
            out.append(" MASS=");
            append_number(out, unsigned{*meta.isotope});
        }
        if (meta.parity) {
            out.append(" CFG=");
            append_number(out, unsigned{*meta.parity});
        }
        out.push_back('\n');
    }
    out.append("M  V30 END ATOM\nM  V30 BEGIN BOND\n");
    for (std::size_t j = 0; j < molecule.bonds.size(); ++j) {
        const MolBond& bond = molecule.bonds[j];
        out.append("M  V30 ");
        append_number(out, j + 1);
        out.push_back(' ');
        // The bond type comes before the two atom numbers here, whereas a V2000 bond line puts it
        // after them.
        append_number(out, unsigned{bond.order});
        out.push_back(' ');
        append_number(out, bond.first + 1);
        out.push_back(' ');
        append_number(out, bond.second + 1);
        if (const auto stereo = record.bond_metadata[j].stereo) {
            out.append(" CFG=");
            append_number(out, unsigned{*stereo});
        }
        out.push_back('\n');
    }
    out.append("M  V30 END BOND\nM  V30 END CTAB\nM  END\n");
}

// Appends to whatever `out` already holds, which lets write_sdf collect many records in one
// string. On failure `out` is left as it was on entry.
std::expected<void, MolError> write_mol_to(std::string& out, const MolRecord& record) {
    if (auto checked = check(record); !checked) return checked;
    const std::size_t start = out.size();
    for (const std::string_view line :
         {std::string_view(record.name), std::string_view(record.program), std::string_view(record.comment)}) {
        out.append(line);
        out.push_back('\n');
    }
    if (record.version == MolVersion::V2000) {
        if (auto body = write_v2000(out, record); !body) {
            // The header lines are already in `out` when the V2000 body is refused, so they are
            // cut off again.
            out.resize(start);
            return body;
        }
    } else {
        write_v3000(out, record);
    }
    write_properties(out, record);
    return {};
}

}  // namespace

// Tests nothing itself: names and values must already have passed check, or the items may not read
// back as written. Name "ID" with value "7" gives ">  <ID>", "7" and an empty line, and that empty
// line is what ends the value for a reader.
void write_properties(std::string& out, const MolRecord& record) {
    for (const SdfProperty& item : record.properties) {
        out.append(">  <");
        out.append(item.name);
        out.append(">\n");
        out.append(item.value);
        out.append("\n\n");
    }
}

std::vector<std::size_t> unknown_charge_atoms(const MolRecord& record) {
    std::vector<std::size_t> atoms;
    for (std::size_t i = 0; i < record.atom_metadata.size(); ++i) {
        // A stated charge wins over the unknown flag. The indices come out in ascending order.
        if (record.atom_metadata[i].charge_unknown && !record.atom_metadata[i].charge) atoms.push_back(i);
    }
    return atoms;
}

std::optional<core::Diagnostic> unknown_charges_written(std::span<const std::string> labels) {
    if (labels.empty()) return std::nullopt;
    constexpr std::size_t kNamed = 10;
    std::string named;
    std::string all;
    for (std::size_t k = 0; k < labels.size(); ++k) {
        if (k > 0) all.append(", ");
        all.append(labels[k]);
        // `named` follows `all` up to the tenth label and then stays put, while `all` goes on
        // growing for the "atoms" context. With 12 labels the message lists ten and ends in "and 2
        // more".
        if (k < kNamed) named = all;
    }
    std::string message = labels.size() == 1 ? std::string(
                                                   "the formal charge of 1 atom is unknown and was written "
                                                   "as neutral: atom ")
                                             : "the formal charges of " + std::to_string(labels.size()) +
                                                   " atoms are unknown and were written as neutral: atoms ";
    message.append(named);
    if (labels.size() > kNamed) message.append(" and ").append(std::to_string(labels.size() - kNamed)).append(" more");
    return core::Diagnostic(core::Code::warning(4101))
        .with_message(message)
        .with_context("count", std::to_string(labels.size()))
        .with_context("atoms", std::move(all))
        .with_context(core::kRemedyLabel,
                      "give the atoms their formal charges before writing (a MOL or SDF source states them; "
                      "chemistry.Molecule takes them as formal_charges=), or write mmCIF, which keeps an unknown "
                      "charge unknown");
}

std::optional<core::Diagnostic> unknown_charges_written(const MolRecord& record) {
    std::vector<std::string> labels;
    for (const std::size_t i : unknown_charge_atoms(record)) {
        std::string label = std::to_string(i + 1);
        // The record has not been through check here, so its metadata may be longer than its atom
        // list; such an entry, or an atom without an element, is labelled by its number alone.
        if (i < record.molecule.atoms.size() && record.molecule.atoms[i].element) {
            label.push_back(' ');
            label.append(record.molecule.atoms[i].element->symbol());
        }
        labels.push_back(std::move(label));
    }
    return unknown_charges_written(labels);
}

std::expected<std::string, MolError> write_mol(const MolRecord& record) {
    std::string out;
    if (auto written = write_mol_to(out, record); !written) return std::unexpected(written.error());
    return out;
}

std::expected<std::string, MolError> write_sdf(std::span<const MolRecord> records) {
    // An empty list gives an empty string. When a record is refused, the text of the records
    // before it is dropped with this local string.
    std::string out;
    for (const MolRecord& record : records) {
        if (auto written = write_mol_to(out, record); !written) return std::unexpected(written.error());
        out.append("$$$$\n");
    }
    return out;
}

MolVersion fitting_version(const MolRecord& record) {
    // The change goes one way: a V2000 record with 1000 atoms becomes V3000, but a V3000 record
    // stays V3000 however small it is.
    return record.version == MolVersion::V2000 && !v2000_holds(record) ? MolVersion::V3000 : record.version;
}

std::expected<std::string, MolError> write_mol_fitting(const MolRecord& record) {
    if (fitting_version(record) == record.version) return write_mol(record);
    // The record is copied only when the dialect has to change, and the caller's own record keeps
    // its version. The copy still goes through check, so a query atom or bond is refused all the
    // same.
    MolRecord wider = record;
    wider.version = MolVersion::V3000;
    return write_mol(wider);
}

std::expected<std::string, MolError> write_sdf_fitting(std::span<const MolRecord> records) {
    std::string out;
    for (const MolRecord& record : records) {
        // The dialect is chosen record by record, so one SDF text may hold both V2000 and V3000
        // records.
        auto text = write_mol_fitting(record);
        if (!text) return std::unexpected(text.error());
        out += *text;
        out.append("$$$$\n");
    }
    return out;
}

}  // namespace korvalin::chem::formats

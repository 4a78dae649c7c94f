/*
 * Reads the text of one MOL2 record into an owned Mol2Record, or returns a Mol2Error that points
 * at the offending token. The text is first cut into named sections of borrowed lines. Atom lines
 * are then parsed into a molecule plus a map from atom id to position, and bond lines are resolved
 * through that map, so atoms must come first. Only after both parse are the declared counts
 * compared with what was read. Views and error positions refer to the caller's text, which must
 * outlive the parse; the finished record holds copies.
 */
#include "chem/formats/mol2.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <set>

#include "chem/formats/text.hpp"
#include "core/topology/residue_names.hpp"

namespace korvalin::chem::formats {

namespace {

using Kind = Mol2Error::Kind;

// Without a token the error has an empty token() and no line, as for a section that is absent.
std::unexpected<Mol2Error> fail(Kind kind) { return std::unexpected(Mol2Error(kind)); }
std::unexpected<Mol2Error> fail(Kind kind, std::string_view token) { return std::unexpected(Mol2Error(kind, token)); }

// The Tripos list of SYBYL atom types, sorted for a binary search.
constexpr std::array<std::string_view, 53> kSybylTypes{
    "Al",    "Any",   "Br",   "C.1",  "C.2",   "C.3", "C.ar", "C.cat", "Ca",    "Cl",    "Co.oh",
    "Cr.oh", "Cr.th", "Cu",   "Du",   "Du.C",  "F",   "Fe",   "H",     "H.spc", "H.t3p", "Hal",
    "Het",   "Hev",   "I",    "K",    "LP",    "Li",  "Mg",   "Mn",    "Mo",    "N.1",   "N.2",
    "N.3",   "N.4",   "N.am", "N.ar", "N.pl3", "Na",  "O.2",  "O.3",   "O.co2", "O.spc", "O.t3p",
    "P.3",   "S.2",   "S.3",  "S.O",  "S.O2",  "S.o", "S.o2", "Se",    "Sn"};
static_assert(std::is_sorted(kSybylTypes.begin(), kSybylTypes.end()));

// Joins the tokens from index `first` on with single spaces, so the original spacing between them
// is not kept. No tokens there gives nullopt rather than an empty string, which lets callers tell
// an absent column from a present one.
std::optional<std::string> joined_from(const std::vector<std::string_view>& tokens, std::size_t first) {
    if (tokens.size() <= first) return std::nullopt;
    std::string out(tokens[first]);
    for (std::size_t i = first + 1; i < tokens.size(); ++i) {
        out.push_back(' ');
        out.append(tokens[i]);
    }
    return out;
}

// A blank line, or a comment: a line whose first non-blank byte is "#", as
// writers put between records ("#	End of record") or before them.
bool is_comment_or_blank(std::string_view line) noexcept {
    const std::string_view trimmed = trim(line);
    return trimmed.empty() || trimmed.front() == '#';
}

// The pointer refers to an element of `sections`, so it lasts only until that storage changes.
// Names match exactly, letter case included.
const Mol2SectionView* find_section(std::span<const Mol2SectionView> sections, std::string_view name) {
    const auto it = std::find_if(sections.begin(), sections.end(), [&](const auto& s) { return s.name == name; });
    return it == sections.end() ? nullptr : &*it;
}

// Text without any section gives an empty list, not an error; parse_mol2_record then fails for
// want of a MOLECULE header.
std::expected<std::vector<Mol2SectionView>, Mol2Error> split_sections(std::string_view text) {
    std::vector<Mol2SectionView> sections;
    LineCursor lines(text);
    constexpr std::string_view tag = "@<TRIPOS>";
    while (const auto line = lines.next()) {
        const std::string_view trimmed = trim(*line);
        if (trimmed.size() >= tag.size() && trimmed.starts_with(tag)) {
            const std::string_view name = trimmed.substr(tag.size());
            // Lookups by name return the first match, so a repeated section would be silently
            // ignored. Refusing it also refuses a second record, whose MOLECULE tag repeats the
            // first.
            if (name.empty() || find_section(sections, name)) return fail(Kind::Malformed, trimmed);
            sections.push_back(Mol2SectionView{name, {}});
        } else if (!sections.empty()) {
            // The line goes in untrimmed and blank lines count, because the MOLECULE header is
            // read by line position.
            sections.back().lines.push_back(*line);
        } else if (!trimmed.empty() && trimmed.front() != '#') {
            return fail(Kind::Malformed, trimmed);
        }
    }
    return sections;
}

}  // namespace

std::string_view Mol2Error::message() const noexcept {
    switch (kind_) {
        case Kind::Malformed: return "malformed MOL2 record";
        case Kind::CountMismatch: return "MOL2 declared counts do not match its sections";
        case Kind::MetadataLength: return "MOL2 metadata length does not match atoms or bonds";
        case Kind::Identifier: return "MOL2 identifier is zero, duplicated, or unresolved";
        case Kind::Unrepresentable: break;
    }
    // Unrepresentable breaks out of the switch to here, so the function returns a text for
    // whatever value kind_ holds.
    return "value cannot be represented by MOL2";
}

// The token is located by its address, so `text` must be the very buffer that was parsed; an equal
// copy elsewhere does not serve.
std::optional<std::size_t> Mol2Error::line_in(std::string_view text) const noexcept { return line_of(where_, text); }

bool is_sybyl_type(std::string_view atom_type) noexcept {
    if (std::binary_search(kSybylTypes.begin(), kSybylTypes.end(), atom_type)) return true;
    // Comparing with the element's own symbol makes letter case count, however lenient from_symbol
    // is: "Pt" passes and "PT" does not.
    const auto element = core::Element::from_symbol(atom_type);
    return element && element->symbol() == atom_type;
}

std::optional<core::Element> mol2_type_element(std::string_view atom_type) noexcept {
    if (!is_sybyl_type(atom_type)) return std::nullopt;
    // Without a dot, find gives npos and substr keeps the whole type: "C.ar" becomes "C", "Cl"
    // stays "Cl".
    const std::string_view symbol = atom_type.substr(0, atom_type.find('.'));
    const auto element = core::Element::from_symbol(symbol);
    if (!element || element->symbol() != symbol) return std::nullopt;
    return element;
}

// Asks element_from_name with the substructure name as written, and once more without its trailing
// digits if that gives no inferred element. A two-letter element from the first lookup may then be
// cut back to the one-letter element of the name's first letter.
std::optional<core::Element> mol2_name_element(std::string_view name, std::string_view substructure) noexcept {
    std::string_view residue = trim(substructure);
    const core::ElementFromName named = core::element_from_name(name, residue, false);
    if (named.kind != core::NamedElement::Inferred) {
        // A SYBYL-style substructure name carries the residue number.
        const std::size_t letters = residue.find_last_not_of("0123456789");
        // Nothing is left to retry when the name is empty or all digits (npos), or has no trailing
        // digits, where the lookup would just repeat. For "ALA12" the last non-digit is at index
        // 2, so the first 3 characters, "ALA", are kept.
        if (letters == std::string_view::npos || letters + 1 == residue.size()) return std::nullopt;
        residue = residue.substr(0, letters + 1);
        const core::ElementFromName again = core::element_from_name(name, residue, false);
        if (again.kind != core::NamedElement::Inferred) return std::nullopt;
        return again.element;
    }
    const std::string_view symbol = named.element.symbol();
    const std::string_view trimmed = trim(name);
    // One-letter symbols need no correction, and chlorine is kept although its name starts with C.
    if (symbol.size() != 2 || symbol == "Cl" || trimmed.empty()) return named.element;
    // An atom named after the ion its residue stands for is that ion, so this test must precede
    // the first-letter rule, which would turn a calcium ion into carbon.
    if (const auto ion = core::ion_element(residue); ion && *ion == named.element) return named.element;
    const char first =
        trimmed.front() >= 'a' && trimmed.front() <= 'z' ? static_cast<char>(trimmed.front() - 32) : trimmed.front();
    // "CA" read as calcium outside a calcium residue falls through to carbon, while "MG" keeps
    // magnesium because M is not in the list.
    if (std::string_view("HCNOSP").find(first) == std::string_view::npos) return named.element;
    return core::Element::from_symbol(std::string_view(&first, 1));
}

// Columns are id, name, x, y, z and type, then optionally substructure id, substructure name,
// charge and status bits. The first bad line ends the parse. `molecule.atoms` and `metadata` grow
// together, so one index serves both.
std::expected<Mol2Atoms, Mol2Error> parse_atoms(std::span<const std::string_view> lines) {
    Mol2Atoms out;
    std::vector<std::string_view> tokens;
    std::set<std::string, std::less<>> untyped;
    for (const std::string_view line : lines) {
        if (is_comment_or_blank(line)) continue;
        split_tokens(line, tokens);
        if (tokens.size() < 6) return fail(Kind::Malformed, trim(line));
        const auto id = parse_unsigned(tokens[0]);
        if (!id) return fail(Kind::Malformed, tokens[0]);
        // The atom count before the push is the position this atom will get. Ids need not be
        // consecutive or ordered: id 7 on the first atom line maps to position 0. A failed
        // insertion means the id was already used.
        if (*id == 0 || !out.positions.emplace(*id, out.molecule.atoms.size()).second) {
            return fail(Kind::Identifier, tokens[0]);
        }
        const auto x = parse_float(tokens[2]);
        const auto y = parse_float(tokens[3]);
        const auto z = parse_float(tokens[4]);
        // Finds which coordinate failed so the error can name it. It must run before x, y and z
        // are dereferenced below.
        for (std::size_t k = 2; k < 5; ++k) {
            if (!parse_float(tokens[k])) return fail(Kind::Malformed, tokens[k]);
        }
        Mol2AtomMetadata meta;
        meta.id = *id;
        meta.name.assign(tokens[1]);
        meta.atom_type.assign(tokens[5]);
        if (tokens.size() > 6) {
            const auto subst = parse_unsigned(tokens[6]);
            if (!subst) return fail(Kind::Malformed, tokens[6]);
            // Some writers give every atom of a ligand the subst_id 0.
            if (*subst == 0) {
                // Zero is no error: the substructure id stays unset and the atom is only counted
                // for the notes.
                ++out.notes.zero_substructures;
            } else {
                meta.substructure_id = *subst;
            }
        }
        if (tokens.size() > 7) meta.substructure_name = std::string(tokens[7]);
        if (tokens.size() > 8) {
            const auto charge = parse_double(tokens[8]);
            if (!charge) return fail(Kind::Malformed, tokens[8]);
            meta.charge = *charge;
        }
        meta.status_bits = joined_from(tokens, 9);
        std::optional<core::Element> element;
        // A SYBYL type settles the matter even when it names no element: a "Du" atom stays without
        // one, and its name is not consulted.
        if (is_sybyl_type(tokens[5])) {
            element = mol2_type_element(tokens[5]);
        } else {
            untyped.emplace(tokens[5]);
            ++out.notes.name_typed_atoms;
            element = mol2_name_element(tokens[1], tokens.size() > 7 ? tokens[7] : std::string_view());
        }
        out.molecule.atoms.push_back(MolAtom{*x, *y, *z, element});
        out.metadata.push_back(std::move(meta));
    }
    // The set has already sorted the types and dropped repeats, as name_typed promises.
    out.notes.name_typed.assign(untyped.begin(), untyped.end());
    return out;
}

// `atoms` is the id-to-position map from parse_atoms. The resulting bonds hold positions in the
// atom list, not the ids in the file.
std::expected<Mol2Bonds, Mol2Error> parse_bonds(std::span<const std::string_view> lines,
                                                const std::unordered_map<std::uint64_t, std::size_t>& atoms) {
    Mol2Bonds out;
    std::vector<std::string_view> tokens;
    std::unordered_map<std::uint64_t, bool> seen;
    for (const std::string_view line : lines) {
        if (is_comment_or_blank(line)) continue;
        split_tokens(line, tokens);
        if (tokens.size() < 4) return fail(Kind::Malformed, trim(line));
        const auto id = parse_unsigned(tokens[0]);
        if (!id) return fail(Kind::Malformed, tokens[0]);
        // `seen` serves as a set of bond ids; the stored bool is never read.
        if (*id == 0 || !seen.emplace(*id, true).second) return fail(Kind::Identifier, tokens[0]);
        std::size_t ends[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            const auto atom = parse_unsigned(tokens[1 + k]);
            if (!atom) return fail(Kind::Malformed, tokens[1 + k]);
            const auto found = atoms.find(*atom);
            if (*atom == 0 || found == atoms.end()) return fail(Kind::Identifier, tokens[1 + k]);
            ends[k] = found->second;
        }
        const std::string_view type = tokens[3];
        // Several spellings share one order: "du", "un" and "nc" all give 0, and a written "4"
        // gives the same order as "ar". The metadata keeps the type as written, which is what
        // tells them apart.
        std::uint8_t order = 0;
        if (type == "ar") {
            order = 4;
        } else if (type == "am") {
            order = 5;
        } else if (type == "du" || type == "un" || type == "nc") {
            order = 0;
        } else if (const auto value = parse_unsigned(type, UINT8_MAX)) {
            order = static_cast<std::uint8_t>(*value);
        } else {
            return fail(Kind::Malformed, type);
        }
        out.bonds.push_back(MolBond{ends[0], ends[1], order});
        out.metadata.push_back(Mol2BondMetadata{*id, std::string(type), joined_from(tokens, 4)});
    }
    return out;
}

// Keeps an absent section (nullopt) apart from one without lines (an empty span). The span borrows
// from `sections`.
std::optional<std::span<const std::string_view>> required_section(std::span<const Mol2SectionView> sections) {
    const Mol2SectionView* bond = find_section(sections, "BOND");
    if (!bond) return std::nullopt;
    return std::span<const std::string_view>(bond->lines);
}

std::expected<Mol2Record, Mol2Error> parse_mol2_record(std::string_view text) {
    auto split = split_sections(text);
    if (!split) return std::unexpected(split.error());
    const std::vector<Mol2SectionView>& sections = *split;

    const Mol2SectionView* header = find_section(sections, "MOLECULE");
    // The four required lines are name, counts, molecule type and charge type.
    if (!header || header->lines.size() < 4) return fail(Kind::Malformed);
    std::vector<std::string_view> tokens;
    split_tokens(header->lines[1], tokens);
    // The first two counts are atoms and bonds. The check also keeps `counts.begin() + 2` below
    // within the vector.
    if (tokens.size() < 2) return fail(Kind::Malformed, trim(header->lines[1]));
    std::vector<std::uint64_t> counts;
    counts.reserve(tokens.size());
    for (const auto token : tokens) {
        const auto value = parse_unsigned(token);
        if (!value) return fail(Kind::Malformed, token);
        counts.push_back(*value);
    }
    Mol2Record record;
    record.name.assign(header->lines[0]);
    record.molecule_type.assign(header->lines[2]);
    record.charge_type.assign(header->lines[3]);
    record.other_counts.assign(counts.begin() + 2, counts.end());
    if (header->lines.size() > 4 && !header->lines[4].empty()) record.status_bits = std::string(header->lines[4]);
    if (header->lines.size() > 5 && !header->lines[5].empty()) record.comment = std::string(header->lines[5]);

    const Mol2SectionView* atom_section = find_section(sections, "ATOM");
    if (!atom_section) return fail(Kind::Malformed);
    auto atoms = parse_atoms(atom_section->lines);
    if (!atoms) return std::unexpected(atoms.error());
    // A record that declares no bonds may leave its BOND section out, as
    // writers of single atoms and ions do.
    auto bond_lines = required_section(sections);
    // emplace() makes an engaged but empty span, so parse_bonds yields no bonds. With a declared
    // count of 3 and no BOND section the next line fails instead.
    if (!bond_lines && counts[1] == 0) bond_lines.emplace();
    if (!bond_lines) return fail(Kind::Malformed);
    auto bonds = parse_bonds(*bond_lines, atoms->positions);
    if (!bonds) return std::unexpected(bonds.error());
    // Parsed entries are compared, not lines, so comments and blanks do not count. Coming after
    // both parses, this leaves a bad line to be reported by its own token first.
    if (atoms->molecule.atoms.size() != counts[0] || bonds->bonds.size() != counts[1]) {
        return fail(Kind::CountMismatch);
    }

    record.molecule.atoms = std::move(atoms->molecule.atoms);
    record.molecule.bonds = std::move(bonds->bonds);
    record.atom_metadata = std::move(atoms->metadata);
    record.bond_metadata = std::move(bonds->metadata);
    record.notes = std::move(atoms->notes);
    for (const Mol2SectionView& section : sections) {
        if (section.name == "MOLECULE" || section.name == "ATOM" || section.name == "BOND") continue;
        // The views are copied into strings here, so the kept sections, in file order, do not
        // depend on the text.
        Mol2Section kept{std::string(section.name), {}};
        kept.lines.reserve(section.lines.size());
        for (const auto line : section.lines) kept.lines.emplace_back(line);
        record.sections.push_back(std::move(kept));
    }
    return record;
}

}  // namespace korvalin::chem::formats

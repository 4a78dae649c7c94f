/*
 * Turns CIF rows into owned Component values, and a stage that finds a fault ends the lowering
 * with findings. Control runs from component, which gathers the rows of one block, into
 * component_from, which reads identifiers, atoms and bonds, tests the topology, classifies the
 * kind and then reads two coordinate sets. Later stages rely on earlier ones: topology and
 * classification need complete lists, and the number of triples is compared with the atom list. No
 * state is kept between calls. The coordinate item names are shared by the reader and the
 * lowering_reads filter, which keeps the two in step.
 */
#include "chem/provider/lowering.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <string>
#include <utility>

namespace korvalin::chem::lowering {

namespace {

// The largest finite 32-bit float, written as a double. The test against it must come before the
// narrowing cast, because casting a double outside the float range is undefined behaviour. A
// magnitude equal to the limit still passes.
constexpr double kLargestFloat = 3.4028234663852886e38;

// Positions 0, 1 and 2 are the x, y and z axes. scan_coordinates uses one index for the name, the
// column and the place in the triple, so the order matters here and in kModelItems.
constexpr std::array<std::string_view, 3> kIdealItems = {"pdbx_model_Cartn_x_ideal", "pdbx_model_Cartn_y_ideal",
                                                         "pdbx_model_Cartn_z_ideal"};
constexpr std::array<std::string_view, 3> kModelItems = {"model_Cartn_x", "model_Cartn_y", "model_Cartn_z"};

// A coordinate value that would give a finding, and where.
struct CoordinateFault {
    ItemFault fault;
    // A row index of the category, not a position in the caller's row list; the two differ when
    // the list holds only some of the rows.
    std::size_t row = 0;
};

// Reads the coordinates of the rows into `out` (when not null). False when
// the set is absent or incomplete ("?" or "."), true when every triple was
// read.
std::expected<bool, CoordinateFault> scan_coordinates(const CategoryRows& atoms, bool ideal,
                                                      ComponentCoordinates* out) {
    const auto& names = ideal ? kIdealItems : kModelItems;
    const std::array<const cif::Column*, 3> columns = {
        atoms.category->column(names[0]), atoms.category->column(names[1]), atoms.category->column(names[2])};
    // Only a set with all three columns missing counts as absent here. With one or two present the
    // loop still runs and asks read_number about the missing axis as well.
    if (columns[0] == nullptr && columns[1] == nullptr && columns[2] == nullptr) return false;
    if (out != nullptr) out->reserve(atoms.rows.size());
    for (const std::size_t row : atoms.rows) {
        std::array<float, 3> triple{};
        for (std::size_t axis = 0; axis < 3; ++axis) {
            const cif::CifValue* value = value_at(columns[axis], row);
            // Tested before read_number so that a placeholder makes the whole set absent instead
            // of giving a fault. The first decisive value in row, then axis order wins: "abc" in
            // row 0 is a fault even if row 1 holds "?", while "?" in row 0 hides an "abc" in row
            // 1. Triples already pushed stay in `out`, so a caller must ignore it unless the
            // result is true.
            if (value != nullptr && (value->is_unknown() || value->is_inapplicable())) return false;
            const std::expected<double, ItemFault> number = read_number(columns[axis], names[axis], row);
            if (!number) return std::unexpected(CoordinateFault{number.error(), row});
            if (std::fabs(*number) > kLargestFloat) {
                return std::unexpected(CoordinateFault{ItemFault{2003, names[axis]}, row});
            }
            triple[axis] = static_cast<float>(*number);
        }
        if (out != nullptr) out->push_back(triple);
    }
    return true;
}

core::Diagnostic topology_defect(std::string_view category) {
    return core::Diagnostic(core::Code::error(2005)).with_category(category);
}

// The E2005 defects of the atoms and bonds, atoms first, each in row order.
std::vector<core::Diagnostic> topology_defects(const std::vector<ComponentAtom>& atoms,
                                               const std::vector<ComponentBond>& bonds) {
    // The sorted lists below hold views into the strings of `atoms` and `bonds`, so no id is
    // copied. Sorting brings repeats together; the flags, indexed by row, then let the findings
    // come out in row order.
    std::vector<core::Diagnostic> defects;

    // Atom ids sorted with their rows; within one id the earliest row is the
    // first definition and every later row repeats it.
    std::vector<std::pair<std::string_view, std::size_t>> ids;
    ids.reserve(atoms.size());
    for (std::size_t i = 0; i < atoms.size(); ++i) ids.emplace_back(atoms[i].atom_id, i);
    // Pairs compare by id, then by row. Ids A, B, A sort to (A,0), (A,2), (B,1), so only row 2 is
    // flagged as a repeat.
    std::sort(ids.begin(), ids.end());
    std::vector<bool> repeated(atoms.size(), false);
    for (std::size_t i = 1; i < ids.size(); ++i)
        if (ids[i].first == ids[i - 1].first) repeated[ids[i].second] = true;
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        if (repeated[i]) defects.push_back(topology_defect("chem_comp_atom").with_context("atom_id", atoms[i].atom_id));
    }

    const auto known = [&](std::string_view id) {
        // Row 0 is the smallest possible second member, so the search lands on the first entry of
        // the id if there is one. Probing with (A,1) would step past an entry (A,0).
        const auto at = std::lower_bound(ids.begin(), ids.end(), std::pair<std::string_view, std::size_t>(id, 0));
        return at != ids.end() && at->first == id;
    };
    // Bonds that join two different known atoms, keyed by their unordered pair;
    // within one key the earliest row is kept and the later ones repeat it.
    std::vector<bool> faulty(bonds.size(), false);
    std::vector<std::pair<std::pair<std::string_view, std::string_view>, std::size_t>> pairs;
    pairs.reserve(bonds.size());
    for (std::size_t i = 0; i < bonds.size(); ++i) {
        const std::string_view a = bonds[i].atom_id_1;
        const std::string_view b = bonds[i].atom_id_2;
        // A bond with an unknown end or two equal ends is flagged here and kept out of `pairs`, so
        // it never makes a later bond look like a repeat. With an empty atom list no id is known,
        // and every bond is a defect.
        if (!known(a) || !known(b) || a == b) {
            faulty[i] = true;
        } else {
            // Putting the smaller id first makes direction irrelevant: C1-O1 in row 0 and O1-C1 in
            // row 1 share the key (C1, O1), and row 1 is flagged even if its bond order differs.
            pairs.push_back({{std::min(a, b), std::max(a, b)}, i});
        }
    }
    std::sort(pairs.begin(), pairs.end());
    for (std::size_t i = 1; i < pairs.size(); ++i)
        if (pairs[i].first == pairs[i - 1].first) faulty[pairs[i].second] = true;
    for (std::size_t i = 0; i < bonds.size(); ++i) {
        if (faulty[i]) {
            defects.push_back(topology_defect("chem_comp_bond")
                                  .with_context("atom_id_1", bonds[i].atom_id_1)
                                  .with_context("atom_id_2", bonds[i].atom_id_2));
        }
    }
    return defects;
}

// Turns the view's identifiers into strings held by the atom. Coordinates are not part of it; they
// are read separately, by row.
ComponentAtom owned_atom(AtomView&& view) {
    ComponentAtom atom;
    atom.atom_id = view.atom_id.to_string();
    if (view.alt_atom_id) atom.alt_atom_id = view.alt_atom_id->to_string();
    atom.element = view.element;
    atom.formal_charge = view.formal_charge;
    atom.aromatic = view.aromatic;
    atom.leaving = view.leaving;
    atom.stereo = view.stereo;
    return atom;
}

ComponentBond owned_bond(BondView&& view) {
    return ComponentBond{view.atom_id_1.to_string(), view.atom_id_2.to_string(), view.order, view.stereo,
                         view.aromatic};
}

std::vector<std::size_t> every_row(const cif::Category& category) {
    std::vector<std::size_t> rows(category.row_count());
    std::iota(rows.begin(), rows.end(), std::size_t{0});
    return rows;
}

// Compares ASCII ranges directly, so the answer does not depend on the locale, and bytes outside
// ASCII act as separators.
bool is_word_byte(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

Lowered component(const cif::DataBlock& block) {
    const cif::Category* chem_comp = block.find("chem_comp");
    if (chem_comp == nullptr) {
        return std::unexpected(std::vector<core::Diagnostic>{
            core::Diagnostic(core::Code::error(2001)).with_category("chem_comp").with_context("block", block.name())});
    }
    const cif::Category* atom_category = block.find("chem_comp_atom");
    const cif::Category* bond_category = block.find("chem_comp_bond");
    const std::vector<std::size_t> atom_rows = atom_category ? every_row(*atom_category) : std::vector<std::size_t>{};
    const std::vector<std::size_t> bond_rows = bond_category ? every_row(*bond_category) : std::vector<std::size_t>{};
    std::optional<CategoryRows> atoms;
    // An absent category stays nullopt, which component_from tells apart from a category without
    // rows: the first gives a component without atoms, the second a finding for atom_id. For bonds
    // both mean an empty list.
    if (atom_category) atoms = CategoryRows{atom_category, atom_rows};
    std::optional<CategoryRows> bonds;
    if (bond_category) bonds = CategoryRows{bond_category, bond_rows};
    return component_from(*chem_comp, 0, atoms, bonds, /*embedded=*/false);
}

Lowered component_from(const cif::Category& chem_comp, std::size_t row, std::optional<CategoryRows> atoms,
                       std::optional<CategoryRows> bonds, bool embedded) {
    using Findings = std::vector<core::Diagnostic>;
    Component out;

    std::expected<std::string, core::Diagnostic> id = required_identifier(chem_comp, "id", row);
    if (!id) return std::unexpected(Findings{std::move(id.error())});
    out.id = std::move(*id);
    std::expected<std::string, core::Diagnostic> name = required_identifier(chem_comp, "name", row);
    if (!name) return std::unexpected(Findings{std::move(name.error())});
    out.name = std::move(*name);
    const cif::CifValue* type_value = value_at(chem_comp.column("type"), row);
    // This view is read again at classification, so chem_comp must stay unchanged until then.
    const std::optional<std::string_view> type = type_value ? type_value->text() : std::nullopt;
    if (!type) return std::unexpected(Findings{missing_item(chem_comp.name(), "type", row)});

    std::vector<ComponentAtom> atom_list;
    if (atoms) {
        // There is no row to point at, so the finding is given row 0.
        if (atoms->rows.empty()) return std::unexpected(Findings{missing_item(atoms->category->name(), "atom_id", 0)});
        Findings failures;
        const AtomItems items(*atoms->category);
        atom_list.reserve(atoms->rows.size());
        // Reading goes on after a failure so that each bad row is reported, but atoms are stored
        // only while none has failed, since the list would be dropped anyway.
        for (const std::size_t atom_row : atoms->rows) {
            std::expected<AtomView, ItemFault> view = read_atom(items, atom_row, embedded);
            if (!view) {
                failures.push_back(view.error().finding(atoms->category->name(), atom_row));
            } else if (failures.empty()) {
                atom_list.push_back(owned_atom(std::move(*view)));
            }
        }
        // From here on atom_list holds one atom per listed row, in list order. Triples are read in
        // the same order, so atom i and triple i belong together.
        if (!failures.empty()) return std::unexpected(std::move(failures));
    }

    std::vector<ComponentBond> bond_list;
    if (bonds && !bonds->rows.empty()) {
        Findings failures;
        const BondItems items(*bonds->category);
        bond_list.reserve(bonds->rows.size());
        for (const std::size_t bond_row : bonds->rows) {
            std::expected<BondView, ItemFault> view = read_bond(items, bond_row);
            if (!view) {
                failures.push_back(view.error().finding(bonds->category->name(), bond_row));
            } else if (failures.empty()) {
                bond_list.push_back(owned_bond(std::move(*view)));
            }
        }
        if (!failures.empty()) return std::unexpected(std::move(failures));
    }

    Findings defects = topology_defects(atom_list, bond_list);
    if (!defects.empty()) return std::unexpected(std::move(defects));

    // Has to run before atom_list is moved from further down; the same holds for the sizes passed
    // to `coordinates`.
    out.kind = classify_component(*type, atom_list, bond_list.size());

    auto ideal = coordinates(atoms, /*ideal=*/true, atom_list.size());
    if (!ideal) return std::unexpected(Findings{std::move(ideal.error())});
    out.ideal_coordinates = std::move(*ideal);
    auto model = coordinates(atoms, /*ideal=*/false, atom_list.size());
    if (!model) return std::unexpected(Findings{std::move(model.error())});
    out.model_coordinates = std::move(*model);

    out.parent = chem_comp.identifier("mon_nstd_parent_comp_id", row);
    // Only a single ASCII byte is stored. A longer code such as "AB" is passed over without a
    // finding.
    if (std::optional<std::string> code = chem_comp.identifier("one_letter_code", row);
        code && code->size() == 1 && static_cast<unsigned char>(code->front()) < 0x80) {
        out.one_letter_code = code->front();
    }
    out.formula = chem_comp.identifier("formula", row);

    // The last use of both lists, as they are moved from. Copies of the component can share one
    // constant list; an empty list allocates nothing.
    if (!atom_list.empty()) out.atoms = std::make_shared<const std::vector<ComponentAtom>>(std::move(atom_list));
    if (!bond_list.empty()) out.bonds = std::make_shared<const std::vector<ComponentBond>>(std::move(bond_list));
    return out;
}

ComponentKind classify_component(std::string_view type, std::span<const ComponentAtom> atoms, std::size_t bond_count) {
    std::string text;
    {
        std::size_t first = 0;
        std::size_t last = type.size();
        const auto blank = [](char c) {
            return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
        };
        while (first < last && blank(type[first])) ++first;
        while (last > first && blank(type[last - 1])) --last;
        text.assign(type.substr(first, last - first));
    }
    // Changes ASCII letters only. The trimming above matters for the whole-text comparisons with
    // NON-POLYMER and WATER; the word scan skips blanks by itself.
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');

    bool peptide = false, nucleic = false, saccharide = false, lipid = false;
    // Whole words count, not substrings: "L-peptide linking" splits into L, PEPTIDE and LINKING
    // and sets `peptide`, while "polypeptide" sets nothing.
    for (std::size_t i = 0; i < text.size();) {
        if (!is_word_byte(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && is_word_byte(text[end])) ++end;
        const std::string_view word = std::string_view(text).substr(i, end - i);
        peptide |= word == "PEPTIDE";
        nucleic |= word == "DNA" || word == "RNA";
        saccharide |= word == "SACCHARIDE";
        lipid |= word == "LIPID";
        i = end;
    }
    // The order of these tests settles a text with several keywords: one naming both PEPTIDE and
    // SACCHARIDE is a peptide.
    if (peptide) return ComponentKind::Peptide;
    if (nucleic) return ComponentKind::NucleicAcid;
    if (saccharide) return ComponentKind::Saccharide;
    if (lipid) return ComponentKind::Lipid;
    // Compared as a whole text, because the hyphen would split it into two words in the scan
    // above.
    if (text == "NON-POLYMER") {
        const core::Element oxygen(8);
        const core::Element hydrogen(1);
        // Water is told by composition alone: three uncharged atoms, one oxygen and two hydrogens.
        // Bonds are not looked at, and a lone oxygen does not qualify.
        if (atoms.size() == 3) {
            const bool uncharged =
                std::all_of(atoms.begin(), atoms.end(), [](const auto& a) { return a.formal_charge == 0; });
            const auto count = [&](core::Element e) {
                return std::count_if(atoms.begin(), atoms.end(), [&](const auto& a) { return a.element == e; });
            };
            if (uncharged && count(oxygen) == 1 && count(hydrogen) == 2) return ComponentKind::Water;
        }
        // A single atom with charge +1 and no bonds is an ion; the same atom with charge 0 is a
        // plain non-polymer.
        if (atoms.size() == 1 && bond_count == 0) {
            return atoms.front().formal_charge != 0 ? ComponentKind::Ion : ComponentKind::NonPolymer;
        }
        return ComponentKind::NonPolymer;
    }
    if (text == "WATER") return ComponentKind::Water;
    return ComponentKind::Other;
}

std::expected<std::shared_ptr<const ComponentCoordinates>, core::Diagnostic> coordinates(
    std::optional<CategoryRows> atoms, bool ideal, std::size_t expected) {
    // A null pointer is a successful answer meaning "no coordinates"; callers must tell it apart
    // from the error case.
    if (!atoms) return nullptr;
    ComponentCoordinates triples;
    const std::expected<bool, CoordinateFault> read = scan_coordinates(*atoms, ideal, &triples);
    if (!read) return std::unexpected(read.error().fault.finding(atoms->category->name(), read.error().row));
    if (!*read) return nullptr;
    // component_from passes the size of a list built from these same rows, so its counts agree;
    // the test guards other callers' `expected`.
    if (triples.size() != expected) {
        return std::unexpected(core::Diagnostic(core::Code::error(3001))
                                   .with_category(atoms->category->name())
                                   .with_context("expected", expected)
                                   .with_context("observed", triples.size()));
    }
    return std::make_shared<const ComponentCoordinates>(std::move(triples));
}

// These lists must name each item that the lowering reads. If a new read is added without its name
// here, a parse that filters by this function may leave the value out. Names are compared byte for
// byte, case included.
bool lowering_reads(std::string_view category, std::string_view item) noexcept {
    static constexpr std::array<std::string_view, 6> kComponent = {
        "id", "name", "type", "mon_nstd_parent_comp_id", "one_letter_code", "formula"};
    static constexpr std::array<std::string_view, 7> kAtom = {
        "type_symbol",       "charge", "pdbx_leaving_atom_flag", "atom_id", "alt_atom_id", "pdbx_aromatic_flag",
        "pdbx_stereo_config"};
    static constexpr std::array<std::string_view, 5> kBond = {"pdbx_aromatic_flag", "atom_id_1", "atom_id_2",
                                                              "value_order", "pdbx_stereo_config"};
    const auto listed = [&](const auto& items) { return std::find(items.begin(), items.end(), item) != items.end(); };
    if (category == "chem_comp") return listed(kComponent);
    if (category == "chem_comp_atom") return listed(kAtom) || listed(kIdealItems) || listed(kModelItems);
    if (category == "chem_comp_bond") return listed(kBond);
    return false;
}

bool coordinates_are_valid(std::optional<CategoryRows> atoms, bool ideal) {
    // Tests that the scan gave no fault, not the bool it carries: an absent or incomplete set
    // counts as valid, just as `coordinates` answers null for it.
    return !atoms || scan_coordinates(*atoms, ideal, nullptr).has_value();
}

}  // namespace korvalin::chem::lowering

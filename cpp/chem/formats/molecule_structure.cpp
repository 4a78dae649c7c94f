#include "chem/formats/molecule_structure.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "chem/aromaticity/aromaticity.hpp"
#include "core/anisotropy/anisotropy_table.hpp"
#include "core/annotation/atom_annotations.hpp"
#include "core/chunk/chunk_builder.hpp"
#include "core/diagnostic/registry.hpp"
#include "core/diagnostic/render.hpp"
#include "core/structure/handles.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::chem::formats {

namespace {

using core::BondOrder;
using core::Presence;
using Built = std::expected<core::Structure, core::Diagnostic>;

constexpr std::string_view kDictionaryFull = "the identifier dictionary is full";

bool is_alnum(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The usual valences of a neutral main-group element, lowest first; none for
// the elements the model leaves out.
std::span<const std::uint8_t> usual_valences(int element) noexcept {
    static constexpr std::uint8_t k1[] = {1}, k2[] = {2}, k3[] = {3}, k4[] = {4}, k35[] = {3, 5}, k246[] = {2, 4, 6},
                                  k135[] = {1, 3, 5};
    switch (element) {
        case 1:
        case 9:
        case 17:
        case 35: return k1;
        case 5: return k3;
        case 6:
        case 14: return k4;
        case 7: return k3;
        case 8: return k2;
        case 15:
        case 33: return k35;
        case 16:
        case 34:
        case 52: return k246;
        case 53: return k135;
        default: return {};
    }
}

// The first element of the period of a main-group element (1 for hydrogen).
int period_start(int element) noexcept {
    if (element <= 1) return 1;
    if (element <= 9) return 5;
    if (element <= 17) return 14;
    if (element <= 35) return 33;
    return 52;
}

// The implicit hydrogen count: the stated MDL valence when the file gives
// one; otherwise the valence model, which reads a charged atom as the
// element of its period with as many electrons (C+ as B, N+ as C, O+ as N,
// O- as F, S+ as P) and takes the smallest usual valence the bonds do not
// exceed. A bond stored aromatic counts one and a half, and where such bonds
// bring the sum above a usual valence by at most that much, the atom has no
// implicit hydrogen (a pyrrole nitrogen with its hydrogen). Absent (unknown)
// without a known charge, with bonds of other orders, for elements outside
// the model, or where the bonds exceed every usual valence. `halves` is the
// bond-order sum in halves; `sum` rounds it up.
std::optional<std::int64_t> implicit_hydrogens(const Site& site, unsigned halves, bool plain, bool aromatic) {
    if (!site.valence) halves += 2u * site.radical_electrons;  // a radical's electrons fill like bonds
    const unsigned sum = (halves + 1) / 2;
    if (site.valence) {
        if (*site.valence == 0) return 0;
        if (!plain || sum > *site.valence) return std::nullopt;
        return static_cast<std::int64_t>(*site.valence) - static_cast<std::int64_t>(sum);
    }
    if (!plain || !site.formal_charge || !site.element) return std::nullopt;
    const int z = site.element->atomic_number();
    if (usual_valences(z).empty()) return std::nullopt;
    const int shifted = z - *site.formal_charge;
    if (shifted < 1 || period_start(shifted) != period_start(z)) return std::nullopt;
    for (const std::uint8_t v : usual_valences(shifted)) {
        if (v >= sum) return static_cast<std::int64_t>(v) - static_cast<std::int64_t>(sum);
        if (aromatic && 2u * v + 3u >= halves) return 0;
    }
    return std::nullopt;
}

float narrow(double value) noexcept {
    if (!std::isfinite(value)) return static_cast<float>(value);
    constexpr double kMax = std::numeric_limits<float>::max();
    if (value > kMax) return std::numeric_limits<float>::max();
    if (value < -kMax) return -std::numeric_limits<float>::max();
    return static_cast<float>(value);
}

// The element of a small-CIF type symbol: the first two letters of its
// leading letters, then the first letter.
std::optional<core::Element> site_element(std::string_view type_symbol) {
    std::size_t letters = 0;
    while (letters < type_symbol.size() && ((type_symbol[letters] >= 'a' && type_symbol[letters] <= 'z') ||
                                            (type_symbol[letters] >= 'A' && type_symbol[letters] <= 'Z'))) {
        ++letters;
    }
    if (letters >= 2) {
        if (const auto two = core::Element::from_symbol(type_symbol.substr(0, 2))) return two;
    }
    if (letters >= 1) return core::Element::from_symbol(type_symbol.substr(0, 1));
    return std::nullopt;
}

}  // namespace

core::BondOrder mol_bond_order(std::uint8_t type) noexcept {
    switch (type) {
        case 1: return BondOrder::Single;
        case 2: return BondOrder::Double;
        case 3: return BondOrder::Triple;
        case 4: return BondOrder::Aromatic;
        default: return BondOrder::Unknown;
    }
}

core::Diagnostic consistency(std::string_view message) {
    return core::Diagnostic(core::Code::error(3001)).with_message(message);
}

std::string residue_name_of(std::string_view molecule_name) {
    std::string out;
    for (const char c : molecule_name) {
        if (!is_alnum(c)) continue;
        out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
        if (out.size() == 3) break;
    }
    return out.empty() ? std::string("UNL") : out;
}

Built build(std::string_view name, std::span<const Site> sites, std::span<const SiteBond> bonds) {
    if (sites.size() > 0xFFFFFFFFull)
        return std::unexpected(consistency("the molecule exceeds the supported index range"));
    const auto n = static_cast<std::uint32_t>(sites.size());
    core::StructureData data = core::StructureData::empty();
    const auto residue_name = data.symbols.intern(residue_name_of(name));
    if (!residue_name) return std::unexpected(consistency(kDictionaryFull));

    core::ChunkBuilder chunks;
    chunks.reserve(sites.size());
    for (std::uint32_t i = 0; i < n; ++i) {
        const Site& site = sites[i];
        const auto atom_name = data.symbols.intern(site.name);
        if (!atom_name) return std::unexpected(consistency(kDictionaryFull));
        core::AtomRecord row;
        // A coordinate that is not finite (an overflowing or "nan" field the
        // readers keep as written) leaves the atom without a position.
        const bool finite =
            std::isfinite(site.position[0]) && std::isfinite(site.position[1]) && std::isfinite(site.position[2]);
        if (finite) row.position = core::Vec3f{site.position[0], site.position[1], site.position[2]};
        row.occupancy = site.occupancy.value_or(1.0f);
        row.occupancy_presence = site.occupancy ? Presence::Present : Presence::Absent;
        row.b_factor = site.b_factor.value_or(0.0f);
        row.b_factor_presence = site.b_factor ? Presence::Present : Presence::Absent;
        row.name = *atom_name;
        row.auth_name = *atom_name;
        row.residue = core::ResidueIndex(0);
        row.atom_site_id = i + 1;
        row.formal_charge = site.formal_charge.value_or(0);
        row.formal_charge_presence = site.formal_charge ? Presence::Present : Presence::Absent;
        row.element = site.element.value_or(core::Element::unknown());
        chunks.push(row);
    }
    core::BuiltChunks built = std::move(chunks).finish();
    data.chunks = core::SharedVec<core::AtomChunk>(std::move(built.chunks));
    data.coordinates = core::CoordinateStore::shared(std::move(built.coordinates));

    const auto chain_label = data.symbols.intern("A");
    if (!chain_label) return std::unexpected(consistency(kDictionaryFull));
    const auto entity_id = data.symbols.intern("1");
    if (!entity_id) return std::unexpected(consistency(kDictionaryFull));

    core::ResidueRecord residue;
    residue.name = *residue_name;
    residue.auth_name = *residue_name;
    residue.number = 1;
    residue.auth_number = 1;
    residue.hetero = true;
    if (auto pushed = data.topology.residues.push(residue, 0, n); !pushed) {
        return std::unexpected(consistency(pushed.error().message()));
    }
    const auto entity =
        data.topology.entities.push_with_optional_id(*entity_id, core::EntityKind::Unknown, core::NO_SYMBOL, {});
    if (!entity) return std::unexpected(consistency(entity.error().message()));
    core::ChainRecord chain;
    chain.label = *chain_label;
    chain.auth_label = *chain_label;
    chain.entity = entity->value();
    chain.polymer_kind = core::PolymerKind::None;
    if (auto pushed = data.topology.chains.push(chain, 0, 1); !pushed) {
        return std::unexpected(consistency(pushed.error().message()));
    }
    if (auto pushed = data.topology.models.push(1, 0, 1); !pushed) {
        return std::unexpected(consistency(pushed.error().message()));
    }

    core::BondTableBuilder table;
    for (const SiteBond& bond : bonds) {
        if (bond.first > 0xFFFFFFFFull || bond.second > 0xFFFFFFFFull) {
            return std::unexpected(consistency("a bond endpoint exceeds the supported range"));
        }
        if (bond.first == bond.second || bond.first >= n || bond.second >= n) {
            return std::unexpected(consistency("a bond names an atom the molecule lacks"));
        }
        const auto a = static_cast<std::uint32_t>(std::min(bond.first, bond.second));
        const auto b = static_cast<std::uint32_t>(std::max(bond.first, bond.second));
        table.push(
            core::BondRecord{core::AtomIndex(a), core::AtomIndex(b), {}, bond.order, core::BondProvenance::File});
    }
    data.bonds = std::move(table).finish_with_availability(true);

    std::vector<core::Element> elements(n);
    std::vector<std::optional<std::int8_t>> charges(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        elements[i] = sites[i].element.value_or(core::Element::unknown());
        charges[i] = sites[i].formal_charge;
    }
    std::vector<aromaticity::PerceivedBond> perceived;
    perceived.reserve(bonds.size());
    std::vector<unsigned> halves(n, 0);
    std::vector<std::uint8_t> plain(n, 1), aromatic_bonds(n, 0);
    for (const SiteBond& bond : bonds) {
        perceived.push_back({bond.first, bond.second, bond.order});
        const bool counted =
            bond.order == BondOrder::Single || bond.order == BondOrder::Double || bond.order == BondOrder::Triple;
        const bool aromatic_bond = bond.order == BondOrder::Aromatic;
        for (const std::size_t atom : {bond.first, bond.second}) {
            halves[atom] += aromatic_bond ? 3u : 2u * (static_cast<unsigned>(bond.order) + 1);
            if (!counted && !aromatic_bond) plain[atom] = 0;
            if (aromatic_bond) aromatic_bonds[atom] = 1;
        }
    }
    const aromaticity::Perception aromatic = aromaticity::perceive(elements, charges, perceived);

    std::vector<std::pair<std::int64_t, Presence>> hydrogens;
    std::vector<std::pair<std::int64_t, Presence>> formal;
    std::vector<std::pair<bool, Presence>> marks;
    hydrogens.reserve(n);
    formal.reserve(n);
    marks.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const auto h = implicit_hydrogens(sites[i], halves[i], plain[i] != 0, aromatic_bonds[i] != 0);
        hydrogens.emplace_back(h.value_or(0), h ? Presence::Present : Presence::Absent);
        formal.emplace_back(sites[i].formal_charge.value_or(0),
                            sites[i].formal_charge ? Presence::Present : Presence::Absent);
        marks.emplace_back(aromatic.atoms[i], aromatic.atoms[i] ? Presence::Present : Presence::Absent);
    }
    auto hydrogen_column = core::IntegerColumn::from_entries(std::move(hydrogens));
    if (!hydrogen_column) return std::unexpected(consistency(hydrogen_column.error().message()));
    auto charge_column = core::IntegerColumn::from_entries(std::move(formal));
    if (!charge_column) return std::unexpected(consistency(charge_column.error().message()));
    auto aromatic_column = core::BooleanColumn::from_entries(std::move(marks));
    if (!aromatic_column) return std::unexpected(consistency(aromatic_column.error().message()));
    data.annotations.insert("mdl_implicit_hydrogens", std::move(*hydrogen_column));
    data.annotations.insert("formalcharge", std::move(*charge_column));
    data.annotations.insert("aromatic", std::move(*aromatic_column));
    return core::Structure(std::move(data));
}

Built mol_record_to_structure(const MolRecord& record) {
    const Molecule& molecule = record.molecule;
    if (record.atom_metadata.size() != molecule.atoms.size() || record.bond_metadata.size() != molecule.bonds.size()) {
        return std::unexpected(consistency("MOL/SDF metadata does not match its graph"));
    }
    std::unordered_map<std::string_view, std::size_t> counters;
    std::vector<Site> sites;
    sites.reserve(molecule.atoms.size());
    for (std::size_t i = 0; i < molecule.atoms.size(); ++i) {
        const MolAtom& atom = molecule.atoms[i];
        const std::string_view symbol = atom.element ? atom.element->symbol() : std::string_view();
        Site site;
        site.name.assign(symbol);
        site.name.append(std::to_string(++counters[symbol]));
        site.position = {atom.x, atom.y, atom.z};
        site.element = atom.element;
        // An omitted MDL charge is neutral; a charge the record says is
        // unknown stays unknown.
        const MolAtomMetadata& meta = record.atom_metadata[i];
        if (meta.charge || !meta.charge_unknown) site.formal_charge = meta.charge.value_or(0);
        site.valence = meta.valence;
        if (meta.radical) site.radical_electrons = *meta.radical == 2 ? 1 : 2;
        sites.push_back(std::move(site));
    }
    std::vector<SiteBond> bonds;
    bonds.reserve(molecule.bonds.size());
    for (const MolBond& bond : molecule.bonds) {
        bonds.push_back({bond.first, bond.second, mol_bond_order(bond.order)});
    }
    return build(record.name, sites, bonds);
}

namespace {

// The carboxylates of `bonds` drawn with two C=O bonds, each mended to one
// C=O and one C-O; the number of carbons mended.
std::size_t mend_carboxylates(const Mol2Record& record, std::vector<SiteBond>& bonds) {
    const auto is_co2 = [&](std::size_t atom) { return record.atom_metadata[atom].atom_type == "O.co2"; };
    const auto is_carbon = [&](std::size_t atom) {
        const auto& element = record.molecule.atoms[atom].element;
        return element && element->atomic_number() == 6;
    };
    // The first double C=O(co2) bond seen for each carbon.
    std::unordered_map<std::size_t, std::size_t> first_double;
    std::size_t mended = 0;
    for (std::size_t j = 0; j < bonds.size(); ++j) {
        SiteBond& bond = bonds[j];
        if (bond.order != BondOrder::Double) continue;
        std::size_t carbon = bond.first;
        std::size_t oxygen = bond.second;
        if (!is_carbon(carbon)) std::swap(carbon, oxygen);
        if (!is_carbon(carbon) || !is_co2(oxygen)) continue;
        const auto [seen, fresh] = first_double.emplace(carbon, j);
        if (fresh || seen->second == bonds.size()) continue;
        bond.order = BondOrder::Single;
        seen->second = bonds.size();  // mended once
        ++mended;
    }
    return mended;
}

// The valence a SYBYL atom type fixes: its bonds and hydrogens together;
// none for types that fix none (metals, dummies, lone pairs, unknown types).
std::optional<unsigned> sybyl_valence(std::string_view type) noexcept {
    static constexpr std::pair<std::string_view, unsigned> kValences[] = {
        {"Br", 1},   {"C.1", 4},   {"C.2", 4},   {"C.3", 4}, {"C.ar", 4}, {"C.cat", 4}, {"Cl", 1},    {"F", 1},
        {"H", 1},    {"H.spc", 1}, {"H.t3p", 1}, {"I", 1},   {"N.1", 3},  {"N.2", 3},   {"N.3", 3},   {"N.4", 4},
        {"N.am", 3}, {"N.ar", 3},  {"N.pl3", 3}, {"O.2", 2}, {"O.3", 2},  {"O.co2", 1}, {"O.spc", 2}, {"O.t3p", 2},
        {"P.3", 3},  {"S.2", 2},   {"S.3", 2},   {"S.O", 4}, {"S.O2", 6}, {"S.o", 4},   {"S.o2", 6}};
    for (const auto& [name, valence] : kValences) {
        if (name == type) return valence;
    }
    return std::nullopt;
}

// Marks the MOL2 atoms whose listed bonds (hydrogens included) already fill
// the valence their SYBYL type fixes as having no implicit hydrogen (a stated
// valence of 0); the others keep theirs unknown. A bond stored aromatic
// counts one and a half, and only in a record that lists hydrogen atoms: a
// pyrrole nitrogen whose hydrogen a heavy-atom file leaves out has the bonds
// of a pyridine one. A bond of unknown order leaves its atoms unknown.
void mark_filled_valences(const Mol2Record& record, std::span<const SiteBond> bonds, std::vector<Site>& sites) {
    const std::size_t n = sites.size();
    std::vector<unsigned> halves(n, 0);
    std::vector<std::uint8_t> aromatic(n, 0), unknown(n, 0);
    for (const SiteBond& bond : bonds) {
        if (bond.first >= n || bond.second >= n) continue;
        for (const std::size_t atom : {bond.first, bond.second}) {
            switch (bond.order) {
                case BondOrder::Single: halves[atom] += 2; break;
                case BondOrder::Double: halves[atom] += 4; break;
                case BondOrder::Triple: halves[atom] += 6; break;
                case BondOrder::Aromatic:
                    halves[atom] += 3;
                    aromatic[atom] = 1;
                    break;
                default: unknown[atom] = 1; break;
            }
        }
    }
    const bool lists_hydrogens = std::any_of(sites.begin(), sites.end(), [](const Site& site) {
        return site.element && site.element->atomic_number() == 1;
    });
    for (std::size_t i = 0; i < n; ++i) {
        if (unknown[i] != 0 || (aromatic[i] != 0 && !lists_hydrogens)) continue;
        const auto valence = sybyl_valence(record.atom_metadata[i].atom_type);
        if (valence && halves[i] >= 2 * *valence) sites[i].valence = 0;
    }
}

}  // namespace

Built mol2_record_to_structure(const Mol2Record& record, std::vector<core::Diagnostic>* findings) {
    const Molecule& molecule = record.molecule;
    if (record.atom_metadata.size() != molecule.atoms.size() || record.bond_metadata.size() != molecule.bonds.size()) {
        return std::unexpected(consistency("MOL2 metadata does not match its graph"));
    }
    std::vector<Site> sites;
    sites.reserve(molecule.atoms.size());
    for (std::size_t i = 0; i < molecule.atoms.size(); ++i) {
        const MolAtom& atom = molecule.atoms[i];
        // The charge column holds partial charges: a formal charge is known
        // only where the SYBYL type states it, +1 for a quaternary nitrogen.
        const std::optional<std::int8_t> charge =
            record.atom_metadata[i].atom_type == "N.4" ? std::optional<std::int8_t>(1) : std::nullopt;
        sites.push_back(Site{record.atom_metadata[i].name, {atom.x, atom.y, atom.z}, atom.element, charge});
    }
    std::vector<SiteBond> bonds;
    bonds.reserve(molecule.bonds.size());
    for (std::size_t j = 0; j < molecule.bonds.size(); ++j) {
        const std::string_view type = record.bond_metadata[j].bond_type;
        BondOrder order = BondOrder::Unknown;
        if (type == "1" || type == "am") {
            order = BondOrder::Single;
        } else if (type == "2") {
            order = BondOrder::Double;
        } else if (type == "3") {
            order = BondOrder::Triple;
        } else if (type == "ar") {
            order = BondOrder::Aromatic;
        }
        bonds.push_back({molecule.bonds[j].first, molecule.bonds[j].second, order});
    }
    const std::size_t mended = mend_carboxylates(record, bonds);
    if (mended != 0 && findings != nullptr) {
        findings->push_back(core::Diagnostic(core::Code::warning(3204))
                                .with_message("carboxylates written with two C=O bonds to O.co2 oxygens were read "
                                              "with one C=O and one C-O bond")
                                .with_context("carbons", std::to_string(mended)));
    }
    mark_filled_valences(record, bonds, sites);
    return build(record.name, sites, bonds);
}

namespace {

constexpr double kEightPiSquared = 78.95683520871486;

// The lengths, angle cosines and sines of a cell, with the volume factor
// f = 1 - cos²α - cos²β - cos²γ + 2 cosα cosβ cosγ and the reciprocal
// lengths a*, b*, c*. None for a degenerate cell.
struct CellFrame {
    double a, b, c, ca, cb, cg, sa, sb, sg, f;
    std::array<double, 3> star;
};

std::optional<CellFrame> cell_frame(const std::array<double, 6>& cell) {
    constexpr double kRadians = 0.017453292519943295;
    CellFrame k{};
    k.a = cell[0], k.b = cell[1], k.c = cell[2];
    k.ca = std::cos(cell[3] * kRadians), k.cb = std::cos(cell[4] * kRadians), k.cg = std::cos(cell[5] * kRadians);
    k.sa = std::sin(cell[3] * kRadians), k.sb = std::sin(cell[4] * kRadians), k.sg = std::sin(cell[5] * kRadians);
    k.f = 1.0 - k.ca * k.ca - k.cb * k.cb - k.cg * k.cg + 2.0 * k.ca * k.cb * k.cg;
    if (!(k.f > 1e-12)) return std::nullopt;
    const double volume = k.a * k.b * k.c * std::sqrt(k.f);
    k.star = {k.b * k.c * k.sa / volume, k.a * k.c * k.sb / volume, k.a * k.b * k.sg / volume};
    return k;
}

// The isotropic equivalent of an anisotropic U in the cell's frame: a third
// of the trace of U taken in Cartesian axes, sum over i, j of
// U_ij a*_i a*_j (a_i . a_j) / 3.
std::optional<double> equivalent_u(const std::array<double, 6>& u, const std::array<double, 6>& cell) {
    const auto frame = cell_frame(cell);
    if (!frame) return std::nullopt;
    const auto [a, b, c, ca, cb, cg, sa, sb, sg, f, star] = *frame;
    const std::array<std::array<double, 3>, 3> metric{
        {{a * a, a * b * cg, a * c * cb}, {a * b * cg, b * b, b * c * ca}, {a * c * cb, b * c * ca, c * c}}};
    // U11, U22, U33, U12, U13, U23 as a symmetric matrix.
    const std::array<std::array<double, 3>, 3> tensor{{{u[0], u[3], u[4]}, {u[3], u[1], u[5]}, {u[4], u[5], u[2]}}};
    double sum = 0.0;
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) sum += tensor[i][j] * star[i] * star[j] * metric[i][j];
    }
    return sum / 3.0;
}

// An anisotropic U of the file (U_ij on the axes of the reciprocal cell,
// normalised) in the Cartesian frame of the positions: M U M^T with
// M = A diag(a*, b*, c*), A the orthogonalisation of the cell (a along x,
// b in the xy plane). None for a degenerate cell.
std::optional<core::AnisotropicTensor> cartesian_u(const std::array<double, 6>& u, const std::array<double, 6>& cell) {
    const auto frame = cell_frame(cell);
    if (!frame || std::abs(frame->sg) < 1e-12) return std::nullopt;
    const auto [a, b, c, ca, cb, cg, sa, sb, sg, f, star] = *frame;
    const std::array<std::array<double, 3>, 3> orth{
        {{a, b * cg, c * cb}, {0.0, b * sg, c * (ca - cb * cg) / sg}, {0.0, 0.0, c * std::sqrt(f) / sg}}};
    const std::array<std::array<double, 3>, 3> tensor{{{u[0], u[3], u[4]}, {u[3], u[1], u[5]}, {u[4], u[5], u[2]}}};
    std::array<std::array<double, 3>, 3> m{};
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) m[i][j] = orth[i][j] * star[j];
    }
    std::array<std::array<double, 3>, 3> out{};
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            double sum = 0.0;
            for (std::size_t k = 0; k < 3; ++k) {
                for (std::size_t l = 0; l < 3; ++l) sum += m[i][k] * tensor[k][l] * m[j][l];
            }
            out[i][j] = sum;
        }
    }
    core::AnisotropicTensor result{narrow(out[0][0]), narrow(out[1][1]), narrow(out[2][2]),
                                   narrow(out[0][1]), narrow(out[0][2]), narrow(out[1][2])};
    for (float v : result) {
        if (!std::isfinite(v)) return std::nullopt;
    }
    return result;
}

// B of a site: the file's isotropic U (or its equivalent of the anisotropic
// one), else its B, else the equivalent of the anisotropic U in the cell.
std::optional<float> site_b_factor(const cif::small_cif::SmallCifAtom& atom,
                                   const std::optional<std::array<double, 6>>& cell) {
    std::optional<double> b;
    if (atom.u_iso) {
        b = kEightPiSquared * *atom.u_iso;
    } else if (atom.b_iso) {
        b = atom.b_iso;
    } else if (atom.u_aniso && cell) {
        if (const auto u = equivalent_u(*atom.u_aniso, *cell)) b = kEightPiSquared * *u;
    }
    if (!b || !std::isfinite(*b)) return std::nullopt;
    return narrow(*b);
}

}  // namespace

Built small_cif_to_structure(const cif::small_cif::SmallCifStructure& block) {
    struct Frame {
        double a, b, c, cos_a, cos_b, cos_g, sin_g, f;
        bool degenerate;
    };
    std::optional<Frame> frame;
    if (block.cell) {
        const auto& cell = *block.cell;
        constexpr double kRadians = 0.017453292519943295;
        const double ca = std::cos(cell[3] * kRadians);
        const double cb = std::cos(cell[4] * kRadians);
        const double cg = std::cos(cell[5] * kRadians);
        const double sg = std::sin(cell[5] * kRadians);
        const double f = 1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg;
        // f is zero for a flat cell; rounding leaves about 1e-15 there (three
        // angles of 120 degrees), so a tolerance stands in for the exact test.
        frame = Frame{cell[0], cell[1], cell[2], ca, cb, cg, sg, f, f <= 1e-12 || std::abs(sg) < 1e-12};
    }
    std::vector<Site> sites;
    sites.reserve(block.atoms.size());
    for (const auto& atom : block.atoms) {
        const auto element = site_element(atom.type_symbol);
        if (!element) return std::unexpected(consistency("a site names no known element"));
        std::array<double, 3> xyz{};
        if (atom.cartn) {
            xyz = *atom.cartn;
        } else if (frame && atom.fract) {
            if (frame->degenerate) return std::unexpected(consistency("the unit cell is degenerate"));
            const auto [u, v, w] = *atom.fract;
            const Frame& k = *frame;
            xyz = {k.a * u + k.b * k.cos_g * v + k.c * k.cos_b * w,
                   k.b * k.sin_g * v + k.c * (k.cos_a - k.cos_b * k.cos_g) / k.sin_g * w,
                   k.c * std::sqrt(k.f) / k.sin_g * w};
        } else {
            return std::unexpected(consistency("a site has no usable coordinates"));
        }
        std::optional<float> occupancy;
        if (atom.occupancy && std::isfinite(*atom.occupancy)) occupancy = narrow(*atom.occupancy);
        sites.push_back(Site{atom.label,
                             {narrow(xyz[0]), narrow(xyz[1]), narrow(xyz[2])},
                             element,
                             std::nullopt,
                             occupancy,
                             site_b_factor(atom, block.cell)});
    }
    std::vector<SiteBond> bonds;
    bonds.reserve(block.bonds.size());
    for (const auto& bond : block.bonds) bonds.push_back({bond.first, bond.second, BondOrder::Unknown});
    Built built = build(block.name, sites, bonds);
    if (!built || !block.cell) return built;
    const auto& cell = *block.cell;
    // Anisotropic tensors need the cell to be put in the Cartesian frame.
    std::vector<core::AtomIndex> aniso_atoms;
    std::vector<core::AnisotropicTensor> aniso_tensors;
    for (std::size_t i = 0; i < block.atoms.size(); ++i) {
        if (!block.atoms[i].u_aniso) continue;
        if (const auto u = cartesian_u(*block.atoms[i].u_aniso, cell)) {
            aniso_atoms.emplace_back(static_cast<std::uint32_t>(i));
            aniso_tensors.push_back(*u);
        }
    }
    return std::move(*built).edited([&](core::StructureData& data) {
        data.cell = core::UnitCell{cell[0], cell[1], cell[2], cell[3], cell[4], cell[5]};
        if (!aniso_atoms.empty()) {
            data.anisotropy =
                core::AnisotropyTableBuilder::finish_columns(std::move(aniso_atoms), std::move(aniso_tensors), true);
        }
    });
}

namespace {

std::optional<std::uint8_t> mol_type(BondOrder order) noexcept {
    switch (order) {
        case BondOrder::Single:
        case BondOrder::PolymerLink: return 1;
        case BondOrder::Double: return 2;
        case BondOrder::Triple: return 3;
        case BondOrder::Aromatic: return 4;
        default: return std::nullopt;
    }
}

// The orders component definitions give to bonds of unknown order, each
// definition looked up once.
class DefinedOrders {
public:
    DefinedOrders(const core::StructureData& data, const ComponentProvider* components)
        : data_(data), components_(components) {}

    // The MOL type of the bond between two atoms of one residue by that
    // residue's definition; none without one.
    std::optional<std::uint8_t> type_of(std::uint32_t a, std::uint32_t b) {
        if (components_ == nullptr) return std::nullopt;
        const core::AtomRef first(data_, core::AtomIndex(a));
        const core::AtomRef second(data_, core::AtomIndex(b));
        const auto residue_a = first.residue();
        const auto residue_b = second.residue();
        if (!residue_a || !residue_b || residue_a->index() != residue_b->index()) return std::nullopt;
        const auto component = first.component_name();
        const auto name_a = first.name();
        const auto name_b = second.name();
        if (!component || component != second.component_name() || !name_a || !name_b) return std::nullopt;
        const ComponentRef& definition = lookup(*component);
        if (!definition) return std::nullopt;
        for (const ComponentBond& bond : definition->bond_list()) {
            if ((bond.atom_id_1 == *name_a && bond.atom_id_2 == *name_b) ||
                (bond.atom_id_1 == *name_b && bond.atom_id_2 == *name_a)) {
                switch (bond.order) {
                    case chem::BondOrder::Single: return 1;
                    case chem::BondOrder::Double: return 2;
                    case chem::BondOrder::Triple: return 3;
                    case chem::BondOrder::Aromatic: return 4;
                    case chem::BondOrder::Quadruple: return std::nullopt;
                }
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

private:
    const ComponentRef& lookup(std::string_view id) {
        auto it = cache_.find(std::string(id));
        if (it == cache_.end()) {
            ComponentAnswer answer = components_->get(id);
            it = cache_.emplace(std::string(id), answer ? std::move(*answer) : ComponentRef{}).first;
        }
        return it->second;
    }

    const core::StructureData& data_;
    const ComponentProvider* components_;
    std::unordered_map<std::string, ComponentRef> cache_;
};

}  // namespace

std::expected<Molecule, core::Diagnostic> structure_to_molecule(const core::Structure& structure,
                                                                const ComponentProvider* components,
                                                                std::vector<core::Diagnostic>* warnings) {
    const core::StructureData& data = structure.data();
    const std::uint32_t n = data.atom_count();
    Molecule molecule;
    molecule.atoms.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const core::AtomRef atom(data, core::AtomIndex(i));
        const auto position = atom.position();
        // Input the caller can mend: the message names the atom and the help
        // how to mend it, where E3001's hint would call it a bug.
        const auto refused = [&](std::string_view what, std::string_view remedy) {
            const std::string name = atom.name() ? " (" + std::string(*atom.name()) + ")" : std::string();
            return std::unexpected(consistency("atom " + std::to_string(i) + name + " " + std::string(what))
                                       .with_context("atom", std::to_string(i))
                                       .with_context(core::kRemedyLabel, remedy));
        };
        if (!position) {
            return refused("has no recorded coordinates",
                           "make the molecule from a structure whose atoms all have positions: edit out or select "
                           "away the atoms without one");
        }
        const auto element = atom.element();
        if (!element || !element->is_known()) {
            return refused("has no element",
                           "give every atom its element (an element column in the file, or atom names from which "
                           "korvalin.read infers it), or leave out the atoms whose element is unknown");
        }
        molecule.atoms.push_back(MolAtom{(*position)[0], (*position)[1], (*position)[2], *element});
    }
    const core::BondTable& table = data.bonds;
    molecule.bonds.reserve(table.size());
    DefinedOrders defined(data, components);
    std::uint64_t written_single = 0;
    for (std::size_t j = 0; j < table.size(); ++j) {
        const core::BondRecord row = table.row(j);
        const std::uint32_t a = std::min(row.atom_a.value(), row.atom_b.value());
        const std::uint32_t b = std::max(row.atom_a.value(), row.atom_b.value());
        // A bond to an atom the structure does not hold is not the molecule's.
        if (b >= n || a == b) continue;
        // A bond inferred from distances carries perception's guess at its
        // order; the atoms' definition, when it has the bond, knows better.
        std::optional<std::uint8_t> type;
        if (row.provenance == core::BondProvenance::InferredDistance) type = defined.type_of(a, b);
        if (!type) type = mol_type(row.order);
        if (!type && row.order == BondOrder::Quadruple) {
            return std::unexpected(consistency("a bond has no representable order"));
        }
        if (!type) type = defined.type_of(a, b);
        if (!type) {
            type = 1;
            ++written_single;
        }
        molecule.bonds.push_back(MolBond{a, b, *type});
    }
    if (written_single != 0 && warnings != nullptr) {
        warnings->push_back(
            core::Diagnostic(core::Code::warning(4101))
                .with_message(std::to_string(written_single) +
                              " bond(s) of unknown order have no component definition to take it from and are "
                              "written as single bonds; annotate the structure with a component dictionary "
                              "(chemistry.annotate) to write their orders"));
    }
    return molecule;
}

}  // namespace korvalin::chem::formats

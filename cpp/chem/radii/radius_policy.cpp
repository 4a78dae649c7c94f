/*
 * Decides which atoms of a structure count and what radius each one gets. The word parsers turn
 * user text into a hetero policy and a metal fallback, and `RadiusPolicy::resolve` loads the
 * tables that these choices need. `policy_radii` then joins two independent answers:
 * `included_atoms` classifies whole residues and masks their atoms, while `RadiusPolicy::radius`
 * looks up a radius by element alone. An atom that fails either one gets NaN.
 */
#include "chem/radii/radius_policy.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "chem/radii/atom_vectors.hpp"
#include "chem/standard/standard_bonds.hpp"
#include "chem/standard/standard_components.hpp"
#include "chem/tables/table_text.hpp"
#include "core/annotation/atom_annotations.hpp"
#include "core/span/utf8.hpp"
#include "core/topology/residue_names.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::chem {

namespace {

constexpr std::string_view kHeteroLabel = "heteroatom class";
constexpr std::string_view kHeteroAccepted = "none, solute, all, or a list of waters, ligands, ions";
constexpr std::string_view kFallbackLabel = "metal fallback";
constexpr std::string_view kFallbackAccepted = "none, vdw or ionic";

// The class a component kind gives; none for kind other.
std::optional<ResidueClass> class_of(ComponentKind kind) noexcept {
    switch (kind) {
        case ComponentKind::Peptide:
        case ComponentKind::NucleicAcid: return ResidueClass::Solute;
        case ComponentKind::Saccharide:
        case ComponentKind::Lipid:
        case ComponentKind::NonPolymer: return ResidueClass::Ligand;
        case ComponentKind::Water: return ResidueClass::Water;
        case ComponentKind::Ion: return ResidueClass::Ion;
        case ComponentKind::Other: break;
    }
    return std::nullopt;
}

// Solute has no switch of its own: it is included under every policy, even "none".
bool included(ResidueClass cls, HeteroPolicy hetero) noexcept {
    switch (cls) {
        case ResidueClass::Water: return hetero.waters;
        case ResidueClass::Ion: return hetero.ions;
        case ResidueClass::Ligand: return hetero.ligands;
        case ResidueClass::Solute: break;
    }
    return true;
}

}  // namespace

// For the word "foo" in a hetero list this reads: unknown heteroatom class `foo`; expected none,
// solute, all, or a list of waters, ligands, ions.
std::string PolicyWordError::message() const {
    return concat({"unknown ", label, " `", word, "`; expected ", accepted});
}

// Items add up and none of them clears a flag, so "none,waters" means the same as "waters". The
// first unknown item ends the parse with an error, and the items before it are dropped.
std::expected<HeteroPolicy, PolicyWordError> HeteroPolicy::parse(std::string_view text) {
    HeteroPolicy policy;
    std::size_t start = 0;
    // The `<=` lets an empty text or a trailing comma yield one last empty item, which is skipped.
    // For "waters,ions" the items start at 0 and 7; `start` then becomes 12, past the size of 11,
    // and the loop ends.
    while (start <= text.size()) {
        std::size_t stop = text.find(',', start);
        if (stop == std::string_view::npos) stop = text.size();
        const std::string_view item = core::trim_unicode_whitespace(text.substr(start, stop - start));
        start = stop + 1;
        if (item.empty() || item == "none" || item == "polymer") continue;
        if (item == "water" || item == "waters") {
            policy.waters = true;
        } else if (item == "ligand" || item == "ligands") {
            policy.ligands = true;
        } else if (item == "ion" || item == "ions") {
            policy.ions = true;
        } else if (item == "solute") {
            policy.ligands = policy.ions = true;
        } else if (item == "all") {
            policy.waters = policy.ligands = policy.ions = true;
        } else {
            return std::unexpected(PolicyWordError{std::string(item), kHeteroLabel, kHeteroAccepted});
        }
    }
    return policy;
}

// Every word written here is one that `parse` accepts. The shorthands come first; other mixes are
// listed in a fixed order, so waters with ions gives "waters,ions" however the user ordered them.
std::string HeteroPolicy::text() const {
    if (waters && ligands && ions) return "all";
    if (!waters && ligands && ions) return "solute";
    if (!waters && !ligands && !ions) return "none";
    std::string out;
    for (const auto& [set, word] : {std::pair{waters, "waters"}, {ligands, "ligands"}, {ions, "ions"}}) {
        if (!set) continue;
        if (!out.empty()) out.push_back(',');
        out.append(word);
    }
    return out;
}

// Unlike the hetero list, an empty text is an error here, not "none". Case matters.
std::expected<MetalFallback, PolicyWordError> parse_metal_fallback(std::string_view text) {
    const std::string_view word = core::trim_unicode_whitespace(text);
    if (word == "none") return MetalFallback::None;
    if (word == "vdw") return MetalFallback::Vdw;
    if (word == "ionic") return MetalFallback::Ionic;
    return std::unexpected(PolicyWordError{std::string(word), kFallbackLabel, kFallbackAccepted});
}

std::string_view metal_fallback_word(MetalFallback fallback) noexcept {
    switch (fallback) {
        case MetalFallback::Vdw: return "vdw";
        case MetalFallback::Ionic: return "ionic";
        case MetalFallback::None: break;
    }
    return "none";
}

// Metal tables are loaded before the van der Waals table, so a metal error is the one reported
// when both would fail.
std::expected<RadiusPolicy, TableError> RadiusPolicy::resolve(const TableRequest<VdwRadii>& vdw, MetalFallback fallback,
                                                              HeteroPolicy hetero, const TableStore& store) {
    RadiusPolicy policy;
    policy.fallback = fallback;
    policy.hetero = hetero;
    // With no fallback the metal tables are not requested at all, so their absence from the store
    // cannot make this fail.
    if (fallback != MetalFallback::None) {
        std::optional<TableRequest<IonicRadii>> ionic;
        if (fallback == MetalFallback::Ionic) ionic = TableRequest<IonicRadii>::profile();
        std::expected<MetalTables, TableError> metals =
            MetalTables::resolve(TableRequest<MetalSites>::profile(), ionic, store);
        if (!metals) return std::unexpected(std::move(metals.error()));
        policy.metals = std::move(*metals);
    }
    std::expected<SharedTable<VdwRadii>, TableError> table = vdw.resolve(store, kVdwRadiiOption);
    if (!table) return std::unexpected(std::move(table.error()));
    policy.vdw = std::move(*table);
    return policy;
}

// The van der Waals table wins whenever it lists the element; the fallback only fills gaps. The
// ionic fallback takes charge, coordination and spin from the element's metal site, not from the
// atom at hand, so all atoms of one element get the same radius.
std::optional<float> RadiusPolicy::radius(core::Element element) const noexcept {
    if (vdw) {
        if (const std::optional<float> r = vdw->table.radius(element)) return r;
    }
    if (fallback == MetalFallback::None || !metals.sites) return std::nullopt;
    const std::size_t z = element.atomic_number();
    const MetalSite* site = metals.sites->table.site(z);
    if (site == nullptr) return std::nullopt;
    if (fallback == MetalFallback::Vdw) return site->vdw_radius;
    // The ionic fallback never drops back to the site's own van der Waals radius: with no table or
    // no matching row, the element has no radius.
    if (!metals.ionic) return std::nullopt;
    // All three fields must match, and the first match in table order wins. A site Fe 2 VI HS with
    // the rows "Fe 2 VI HS 0.78 0.92 yes" and "Fe 3 VI HS 0.645 0.785 yes" gives 0.78.
    for (const IonicRadius& row : metals.ionic->table.rows(z)) {
        if (row.charge == site->charge && row.coordination == site->coordination && row.spin == site->spin) {
            return row.effective;
        }
    }
    return std::nullopt;
}

// Works from the strongest evidence down: a water name, then the given component kind, then the
// hetero flag, the name and the atom count. The order matters, since each test assumes that the
// earlier ones did not decide.
ResidueClass classify_residue(const core::Structure& structure, core::ResidueIndex residue,
                              std::optional<ComponentKind> kind) {
    const core::StructureData& data = structure.data();
    const core::ResidueTable& residues = data.topology.residues;
    const std::uint32_t r = residue.value();
    std::optional<std::string_view> name;
    if (r < residues.name.size()) name = data.symbols.resolve(residues.name[r]);
    if (name && core::is_water_name(*name)) return ResidueClass::Water;
    // Kind `Other` gives no class, so such a residue is judged by the tests below, just as if no
    // kind were given.
    if (kind) {
        if (const std::optional<ResidueClass> cls = class_of(*kind)) return *cls;
    }
    if (!residues.is_hetero(residue)) return ResidueClass::Solute;
    // Keeps amino acids that are flagged as hetero with the solute, so that a policy without
    // ligands does not drop them.
    if (name && is_amino_acid_component(*name)) return ResidueClass::Solute;
    const std::optional<core::ChildRange> atoms = residues.atoms(residue);
    // A hetero residue with exactly one atom counts as an ion, whatever its element. One without a
    // valid atom range ends up as a ligand.
    if (atoms && atoms->size() == 1) return ResidueClass::Ion;
    return ResidueClass::Ligand;
}

// One byte per atom, 1 for included. The walk goes from chains to residues to atoms, so an atom
// that no chain reaches stays 0.
std::vector<std::uint8_t> included_atoms(const core::Structure& structure, HeteroPolicy hetero) {
    const core::StructureData& data = structure.data();
    const std::uint32_t n = data.atom_count();
    std::vector<std::uint8_t> mask(n, 0);
    const core::AtomAnnotation* annotation = data.annotations.get(kComponentKindColumn);
    // Stays null when the column is missing or does not hold integers; the residues are then
    // classified without a kind.
    const core::IntegerColumn* kinds = annotation != nullptr ? annotation->get_if<core::IntegerColumn>() : nullptr;
    const core::ChainTable& chains = data.topology.chains;
    const core::ResidueTable& residues = data.topology.residues;
    for (std::size_t c = 0; c < chains.size(); ++c) {
        const std::optional<core::ChildRange> range = chains.residues(core::ChainIndex(static_cast<std::uint32_t>(c)));
        if (!range) continue;
        for (std::uint32_t r = range->first; r < range->end && r < residues.size(); ++r) {
            const core::ResidueIndex residue(r);
            const std::optional<core::ChildRange> atoms = residues.atoms(residue);
            // Besides skipping empty residues, this keeps the first atom below `n`, which both the
            // kind lookup and the fill start from.
            if (!atoms || atoms->empty() || atoms->first >= n) continue;
            std::optional<ComponentKind> kind;
            if (kinds != nullptr) {
                const std::optional<std::int64_t> code = kinds->value(atoms->first);
                if (code && *code >= 0 && *code <= 7) kind = static_cast<ComponentKind>((*code + 7) % 8);
            }
            if (!included(classify_residue(structure, residue, kind), hetero)) continue;
            // The whole residue is marked at once, so its atoms are never split. The end is capped
            // at `n` to keep the fill inside the mask.
            std::fill(mask.begin() + atoms->first, mask.begin() + std::min(atoms->end, n), std::uint8_t{1});
        }
    }
    return mask;
}

// The result has one entry per atom, in atom order. Test for a missing radius with `std::isnan`,
// since NaN compares unequal even to itself.
std::vector<float> policy_radii(const core::Structure& structure, const RadiusPolicy& policy) {
    const std::vector<std::uint8_t> mask = included_atoms(structure, policy.hetero);
    const std::vector<std::uint8_t> elements = atom_element_numbers(structure.data());
    std::vector<float> radii(mask.size(), std::numeric_limits<float>::quiet_NaN());
    // One lookup per element, not per atom.
    std::array<std::optional<float>, core::Element::MAX_ATOMIC_NUMBER + 1> by_element;
    // Starts at 1 because 0 stands for an atom without a known element; the loop below checks for
    // it too.
    for (std::size_t z = 1; z < by_element.size(); ++z) {
        by_element[z] = policy.radius(core::Element(static_cast<std::uint8_t>(z)));
    }
    for (std::size_t i = 0; i < radii.size(); ++i) {
        // Relies on `elements` having an entry for each atom and no number above 118, as it
        // indexes the lookup array directly.
        if (mask[i] != 0 && elements[i] != 0 && by_element[elements[i]]) radii[i] = *by_element[elements[i]];
    }
    return radii;
}

}  // namespace korvalin::chem

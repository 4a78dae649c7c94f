/*
 * Turns one built-in macro into the candidate atoms it selects. macro_selection first answers with
 * a missing-data error when the structure lacks an annotation or bonds the macro depends on, then
 * offers the macro to residue_level, which settles chain, residue and component-kind macros block
 * by block and returns merged atom runs. A macro that residue_level declines, such as backbone,
 * hydrogen or a pLDDT band, goes through a second walk that tests the candidate atoms one by one.
 * Both paths read the same component_kind column, which may be null.
 */
#include "query/language/macros.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/structure/record_hetero.hpp"
#include "query/execution/annotation.hpp"
#include "query/language/values.hpp"

namespace korvalin::query {
namespace {

using core::AtomSelection;
using core::PolymerKind;
using core::SecondaryStructure;
using M = MacroKind;

// The component kinds of the "component_kind" annotation.
enum : std::int64_t { kProtein = 1, kNucleic = 2, kSaccharide = 3, kLipid = 4, kLigand = 5, kWater = 6, kIon = 7 };

// Null means either that the annotation is absent or that it is not an integer column; callers
// treat both as having no values.
const core::IntegerColumn* integers(const core::StructureData& data, std::string_view name) noexcept {
    const core::AtomAnnotation* column = data.annotations.get(name);
    return column == nullptr ? nullptr : column->get_if<core::IntegerColumn>();
}

// Macros that cannot be answered from chain, entity or residue data alone. Protein, Nucleic,
// Water, Polymer and Ligand are left out because a chain's polymer or entity kind can still decide
// them without the annotation.
bool needs_components(M macro) noexcept {
    switch (macro) {
        case M::Backbone:
        case M::Sidechain:
        case M::NucleicBackbone:
        case M::NucleicBase:
        case M::NucleicSugar:
        case M::Ion:
        case M::Lipid:
        case M::Saccharide: return true;
        default: return false;
    }
}

bool needs_roles(M macro) noexcept {
    return macro == M::Backbone || macro == M::Sidechain || macro == M::NucleicBackbone || macro == M::NucleicBase ||
           macro == M::NucleicSugar;
}

bool is_plddt(M macro) noexcept {
    return macro == M::PlddtVeryHigh || macro == M::PlddtConfident || macro == M::PlddtLow || macro == M::PlddtVeryLow;
}

// The secondary structure table may be shorter than the residue table; a residue past its end has
// no class and so matches no macro, not even Coil.
std::optional<std::uint8_t> secondary_of(const core::StructureData& data, std::uint32_t residue) noexcept {
    if (residue >= data.secondary.structure().size()) return std::nullopt;
    return static_cast<std::uint8_t>(data.secondary.structure()[residue]);
}

// Classes may belong to several macros: a Strand residue matches both Strand and Sheet, and a
// PiHelix residue both Helix and PiHelix.
bool secondary_matches(M macro, std::uint8_t cls) noexcept {
    using S = SecondaryStructure;
    const auto is = [cls](S s) { return cls == static_cast<std::uint8_t>(s); };
    switch (macro) {
        case M::Helix:
            return is(S::AlphaHelix) || is(S::ThreeTenHelix) || is(S::PiHelix) || is(S::OtherHelix) ||
                   is(S::PolyProline);
        case M::Strand: return is(S::Strand);
        case M::Sheet: return is(S::BetaBridge) || is(S::Strand);
        case M::AlphaHelix: return is(S::AlphaHelix);
        case M::Helix310: return is(S::ThreeTenHelix);
        case M::PiHelix: return is(S::PiHelix);
        case M::Polyproline: return is(S::PolyProline);
        case M::Bridge: return is(S::BetaBridge);
        case M::Turn: return is(S::Turn);
        case M::Bend: return is(S::Bend);
        case M::Coil: return is(S::Coil);
        default: return false;
    }
}

// The band of a usable pLDDT: 3 very high, 2 confident, 1 low, 0 very low.
std::optional<int> plddt_band(const core::StructureData& data, std::uint32_t atom) noexcept {
    const auto v = annotation_number(data, "plddt", atom);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    // The bounds are strict, so a value on a bound falls into the lower band: 90 gives 2, 70 gives
    // 1 and 50 gives 0.
    if (*v > 90) return 3;
    if (*v > 70) return 2;
    if (*v > 50) return 1;
    return 0;
}

// The macros decided by the chain and the residue, and otherwise by the
// atom's component kind when the structure carries that annotation: a
// residue the chain or the residue decides is kept as one block, and only
// the atoms of the other residues are looked at one by one.
std::optional<AtomSelection> residue_level(const core::StructureData& data, const AtomSelection& candidates, M macro,
                                           const core::IntegerColumn* kinds) {
    // Relies on the secondary structure macros standing together in MacroKind, from Helix to Coil;
    // one placed outside that range would be declined below.
    const bool secondary = macro >= M::Helix && macro <= M::Coil;
    // The component kinds that select an atom of a residue its chain does
    // not select (0: none).
    std::int64_t atom_kinds[2] = {0, 0};
    switch (macro) {
        case M::Protein: atom_kinds[0] = kProtein; break;
        case M::Nucleic: atom_kinds[0] = kNucleic; break;
        case M::Water: atom_kinds[0] = kWater; break;
        case M::Polymer: atom_kinds[0] = kProtein, atom_kinds[1] = kNucleic; break;
        case M::Ligand: atom_kinds[0] = kLigand; break;
        case M::Ion: atom_kinds[0] = kIon; break;
        case M::Lipid: atom_kinds[0] = kLipid; break;
        case M::Saccharide: atom_kinds[0] = kSaccharide; break;
        // Hetero leaves both kinds at 0, which keeps component kinds out of its decision.
        case M::Hetero: break;
        default:
            // No answer, as opposed to an empty selection: the caller then tests the atoms one by
            // one.
            if (!secondary) return std::nullopt;
    }
    const auto& chains = data.topology.chains;
    // The chain decision is kept until the walk reports another chain, so it is not worked out
    // again for each residue.
    std::optional<std::uint32_t> chain_seen;
    bool chain_hit = false;
    const auto decide_chain = [&](std::uint32_t c) {
        const core::ChainIndex chain(c);
        const PolymerKind polymer = chains.polymer_kind_of(chain);
        // A chain without an entity gets the largest index, which fails the size test below and
        // reads as Unknown.
        const std::uint32_t entity = c < chains.entity.size() ? chains.entity[c] : 0xFFFFFFFFu;
        const core::EntityKind entity_kind = entity < data.topology.entities.kind.size()
                                                 ? data.topology.entities.kind[entity]
                                                 : core::EntityKind::Unknown;
        const bool nucleic =
            polymer == PolymerKind::Dna || polymer == PolymerKind::Rna || polymer == PolymerKind::NucleicHybrid;
        switch (macro) {
            case M::Protein: return polymer == PolymerKind::Protein;
            case M::Nucleic: return nucleic;
            case M::Water: return entity_kind == core::EntityKind::Water;
            case M::Polymer: return polymer != PolymerKind::None;
            case M::Ligand: return entity_kind == core::EntityKind::NonPolymer;
            default: return false;
        }
    };
    const auto kind_hit = [&](std::uint32_t atom) {
        // Dereferences kinds, so it may run only after the null test at its call. The second slot
        // counts only when set; otherwise an atom whose kind is 0 would match the unused slot.
        const auto v = kinds->value(atom);
        return v && (*v == atom_kinds[0] || (atom_kinds[1] != 0 && *v == atom_kinds[1]));
    };
    std::vector<core::AtomRun> runs;
    const core::RecordHetero record_hetero(data);
    // Joins a range to the previous run when they touch: [0, 3) followed by [3, 5) becomes [0, 5),
    // while [6, 8) starts a new run. This works on ranges that arrive in ascending order.
    const auto keep = [&](std::uint32_t start, std::uint32_t end) {
        if (!runs.empty() && runs.back().end == start) {
            runs.back().end = end;
        } else {
            runs.push_back({start, end});
        }
    };
    walk_scope_blocks(data, candidates, [&](std::uint32_t c, std::uint32_t r, std::uint32_t start, std::uint32_t end) {
        if (chain_seen != c) {
            chain_seen = c;
            chain_hit = decide_chain(c);
        }
        bool hit = chain_hit;
        if (macro == M::Hetero) {
            hit = data.topology.residues.is_hetero(core::ResidueIndex(r));
            // Atoms whose records differ from their residue's (a residue of
            // a modified and a standard identity) go by their own.
            if (record_hetero.any()) {
                // Each atom is asked separately, with the residue's flag passed along as hit, so
                // one block can be kept in part. The return below skips the whole-block step,
                // which would add the atoms again.
                for (std::uint32_t a = start; a < end; ++a) {
                    if (record_hetero.of(core::AtomIndex(a), hit)) keep(a, a + 1);
                }
                return;
            }
        }
        // Replaces the chain's decision, which is false for these macros; a residue without a
        // class stays unselected.
        if (secondary) {
            const auto cls = secondary_of(data, r);
            hit = cls && secondary_matches(macro, *cls);
        }
        if (hit) {
            keep(start, end);
        } else if (kinds != nullptr && atom_kinds[0] != 0) {
            // The chain did not select this block, but single atoms still can be: for Protein, an
            // atom of kind 1 in a chain whose polymer kind is None is kept.
            for (std::uint32_t a = start; a < end; ++a) {
                if (kind_hit(a)) keep(a, a + 1);
            }
        }
    });
    return selection_from_runs(runs);
}

}  // namespace

std::expected<AtomSelection, core::Diagnostic> macro_selection(const core::Structure& structure,
                                                               const AtomSelection& candidates, MacroKind macro) {
    const core::StructureData& data = structure.data();
    // Only the hydrogen and aromatic macros look at bonds: the others leave a
    // pending bond table unperceived.
    const auto bonds_known = [&data] { return data.bonds.available(); };
    // These data checks come before the test for empty candidates, so a macro the structure cannot
    // answer gives its error even when there is nothing to select from.
    if ((macro == M::PolarHydrogen || macro == M::NonpolarHydrogen) && !bonds_known()) {
        return std::unexpected(missing_data("bond topology"));
    }
    if (needs_components(macro) && !data.annotations.contains("component_kind")) {
        return std::unexpected(missing_data("CCD component annotations"));
    }
    if (needs_roles(macro) && !data.annotations.contains("polymer_atom_role")) {
        return std::unexpected(missing_data("explicit CCD polymer atom-role annotations"));
    }
    // Either source will do for Aromatic, and the annotation wins when it is present: bonds are
    // then neither required nor read.
    const core::AtomAnnotation* aromatic_annotation = data.annotations.get("aromatic");
    if (macro == M::Aromatic && aromatic_annotation == nullptr && !bonds_known()) {
        return std::unexpected(missing_data("aromatic bond annotations"));
    }
    if (is_plddt(macro) && !data.annotations.contains("plddt")) {
        return std::unexpected(missing_data("pLDDT confidence annotation"));
    }
    if (candidates.is_empty()) return AtomSelection::empty();

    const core::IntegerColumn* kinds = integers(data, "component_kind");
    const core::IntegerColumn* roles = integers(data, "polymer_atom_role");
    const auto kind_of = [&](std::uint32_t atom) -> std::optional<std::int64_t> {
        if (kinds == nullptr) return std::nullopt;
        const auto v = kinds->value(atom);
        // Kinds outside 0 to 7 count as unknown, just like an absent value.
        if (!v || *v < 0 || *v > 7) return std::nullopt;
        return v;
    };
    const auto role_of = [&](std::uint32_t atom) -> std::optional<std::int64_t> {
        if (roles == nullptr) return std::nullopt;
        const auto v = roles->value(atom);
        // Accepts only values that fit in bits 0 to 17; a negative number would otherwise match
        // role masks through its sign bits.
        if (!v || *v < 0 || *v >= 0x40000) return std::nullopt;
        return v;
    };
    // Macros settled by chain, residue or component kind end here, even when the selection is
    // empty.
    if (auto by_residue = residue_level(data, candidates, macro, kinds)) return std::move(*by_residue);
    std::set<std::uint32_t> aromatic_bonded;
    if (macro == M::Aromatic && aromatic_annotation == nullptr) {
        const auto& order = data.bonds.order();
        const auto& first = data.bonds.atom_a();
        const auto& second = data.bonds.atom_b();
        // The three bond columns are read in parallel, so the shortest one bounds the loop.
        const std::size_t rows = std::min({order.size(), first.size(), second.size()});
        for (std::size_t k = 0; k < rows; ++k) {
            if (order[k] != core::BondOrder::Aromatic) continue;
            // Both ends of an aromatic bond are marked; the set absorbs atoms that occur in
            // several such bonds.
            aromatic_bonded.insert(first[k].value());
            aromatic_bonded.insert(second[k].value());
        }
    }
    // Stays null when the annotation is not a boolean column; Aromatic then selects nothing and
    // does not fall back to bonds.
    const core::BooleanColumn* aromatic_flags =
        aromatic_annotation == nullptr ? nullptr : aromatic_annotation->get_if<core::BooleanColumn>();
    // Asked for only by the two macros that read neighbours, so that others do not touch the
    // bonds. It is null for them and must not be dereferenced outside the polar and nonpolar case.
    const core::BondAdjacency* adjacency =
        macro == M::PolarHydrogen || macro == M::NonpolarHydrogen ? &data.bonds.adjacency(data.atom_count()) : nullptr;

    // Elements are stored per chunk, so the index is made local first: atom 130 in a chunk
    // starting at 100 is entry 30. The result is -1 when the chunk or the element is absent, which
    // makes such an atom not hydrogen and therefore selected by Heavy.
    const auto element_number = [&](std::uint32_t atom) -> int {
        const core::AtomChunk* chunk = core::find_chunk(data.chunks.span(), atom);
        if (chunk == nullptr) return -1;
        const auto element = chunk->element(atom - chunk->first_atom());
        return element ? element->atomic_number() : -1;
    };

    std::vector<std::uint32_t> kept;
    kept.reserve(static_cast<std::size_t>(candidates.len()));
    const core::RecordHetero record_hetero(data);
    walk_scope(data, candidates, [&](std::uint32_t atom, const AtomContext& at) {
        const std::uint32_t chain = at.chain.index().value();
        const std::uint32_t residue = at.residue.index().value();
        const PolymerKind polymer = data.topology.chains.polymer_kind_of(at.chain.index());
        const auto kind = kind_of(atom);
        const auto entity = chain < data.topology.chains.entity.size()
                                ? std::optional<std::uint32_t>(data.topology.chains.entity[chain])
                                : std::nullopt;
        // A chain without entity reads as Unknown, which no macro asks for.
        const core::EntityKind entity_kind = entity && *entity < data.topology.entities.kind.size()
                                                 ? data.topology.entities.kind[*entity]
                                                 : core::EntityKind::Unknown;
        // Comparing an empty optional with a number is false, so an atom of unknown kind depends
        // on its chain's polymer kind alone.
        const bool protein = kind == kProtein || polymer == PolymerKind::Protein;
        const bool nucleic = kind == kNucleic || polymer == PolymerKind::Dna || polymer == PolymerKind::Rna ||
                             polymer == PolymerKind::NucleicHybrid;
        // A lambda so that the chunk lookup runs only for the macros that ask for it.
        const auto hydrogen = [&] { return element_number(atom) == 1; };
        const auto role = role_of(atom);
        // One shared bit is enough, and the masks may overlap: role 0x100 lies in both 0x7E0 and
        // 0x3B00, so such an atom is selected by NucleicBackbone and by NucleicSugar.
        const auto has_role = [&](std::int64_t bits) { return role && (*role & bits) != 0; };
        bool hit = false;
        switch (macro) {
            case M::Protein: hit = protein; break;
            case M::Backbone: hit = protein && has_role(0x0F); break;
            // Hydrogens are left out here even when they carry the role bit; Backbone has no such
            // test.
            case M::Sidechain: hit = protein && has_role(0x10) && !hydrogen(); break;
            case M::Nucleic: hit = nucleic; break;
            case M::NucleicBackbone: hit = nucleic && has_role(0x7E0); break;
            case M::NucleicBase: hit = nucleic && has_role(0x1C000); break;
            case M::NucleicSugar: hit = nucleic && has_role(0x3B00); break;
            case M::Water: hit = kind == kWater || entity_kind == core::EntityKind::Water; break;
            case M::Ion: hit = kind == kIon; break;
            case M::Lipid: hit = kind == kLipid; break;
            case M::Saccharide: hit = kind == kSaccharide; break;
            case M::Hetero:
                hit = record_hetero.of(core::AtomIndex(atom), data.topology.residues.is_hetero(at.residue.index()));
                break;
            case M::Hydrogen: hit = hydrogen(); break;
            case M::Heavy: hit = !hydrogen(); break;
            case M::Polymer: hit = protein || nucleic || polymer != PolymerKind::None; break;
            case M::Ligand: hit = kind == kLigand || entity_kind == core::EntityKind::NonPolymer; break;
            case M::Aromatic:
                if (aromatic_annotation != nullptr) {
                    hit = aromatic_flags != nullptr && aromatic_flags->value(atom).value_or(false);
                } else {
                    hit = aromatic_bonded.contains(atom);
                }
                break;
            case M::PolarHydrogen:
            case M::NonpolarHydrogen: {
                // Leaves hit false for other elements, so the two macros split the hydrogens only
                // and not all atoms.
                if (!hydrogen()) break;
                bool polar = false;
                for (const core::AtomIndex next : adjacency->neighbours(atom)) {
                    const int nz = element_number(next.value());
                    // Atomic numbers of nitrogen, oxygen and sulfur: one such neighbour makes the
                    // hydrogen polar.
                    polar = polar || nz == 7 || nz == 8 || nz == 16;
                }
                // A hydrogen without neighbours is never found polar and so counts as nonpolar.
                hit = macro == M::PolarHydrogen ? polar : !polar;
                break;
            }
            case M::PlddtVeryHigh:
            case M::PlddtConfident:
            case M::PlddtLow:
            case M::PlddtVeryLow: {
                const auto band = plddt_band(data, atom);
                // Maps the macro to its band by its distance from PlddtVeryHigh: distance 0 wants
                // band 3 and distance 3 wants band 0. The four macros must therefore stay
                // consecutive, from highest to lowest.
                const int wanted = 3 - (static_cast<int>(macro) - static_cast<int>(M::PlddtVeryHigh));
                // An atom without a finite pLDDT has no band and matches none of the four macros.
                hit = band == wanted;
                break;
            }
            default: {
                const auto cls = secondary_of(data, residue);
                hit = cls && secondary_matches(macro, *cls);
                break;
            }
        }
        if (hit) kept.push_back(atom);
    });
    // Atoms were appended in the order of the walk, so this depends on walk_scope visiting them in
    // ascending order.
    return AtomSelection::from_sorted(std::move(kept));
}

}  // namespace korvalin::query

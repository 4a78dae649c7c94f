#include "chem/annotate/worker.hpp"

#include <algorithm>
#include <map>

#include "core/structure/structure_data.hpp"
#include "core/structure/unlabelled_copies.hpp"

namespace korvalin::chem::annotate {

namespace {

constexpr std::uint8_t kHydrogen = 1;

core::BondOrder core_order(BondOrder order) noexcept {
    return static_cast<core::BondOrder>(static_cast<std::uint8_t>(order));
}

// An atom of a residue with the text of its component identifier (none when
// it has none or it does not resolve).
struct GatheredAtom {
    VariantAtom facts;
    std::optional<std::string_view> component;
};

// Reads the atoms [range.first, range.end) of a payload, locating each
// chunk once for the rows it holds.
void gather(const core::StructureData& data, core::ChildRange range, std::vector<GatheredAtom>& out) {
    out.clear();
    const std::span<const core::AtomChunk> chunks = data.chunks.span();
    const core::ResidueTable& residues = data.topology.residues;
    const core::AtomChunk* chunk = nullptr;
    const auto resolve = [&](std::optional<core::SymbolId> id) -> std::optional<std::string_view> {
        if (!id || *id == core::NO_SYMBOL) return std::nullopt;
        return data.symbols.resolve(*id);
    };
    for (std::uint32_t a = range.first; a < range.end; ++a) {
        if (chunk == nullptr || !chunk->contains(a)) chunk = core::find_chunk(chunks, a);
        GatheredAtom g{VariantAtom{core::AtomRef(data, core::AtomIndex(a)), std::nullopt, std::nullopt, 0},
                       std::nullopt};
        if (chunk != nullptr) {
            const std::uint32_t row = a - chunk->first_atom();
            g.facts.name = resolve(chunk->atom_name(row));
            if (const std::optional<core::Element> e = chunk->element(row); e && e->is_known()) g.facts.element = e;
            if (const std::optional<core::AltId> alt = chunk->alt_id(row)) g.facts.alt = alt->raw();
            const core::SymbolId own = chunk->component_id(row);
            if (own != core::NO_SYMBOL) {
                g.component = data.symbols.resolve(own);
            } else if (const std::optional<core::ResidueIndex> r = chunk->residue(row, residues);
                       r && r->index() < residues.name.size()) {
                g.component = resolve(residues.name[r->index()]);
            }
        }
        out.push_back(g);
    }
}

bool different_locations(std::uint32_t a, std::uint32_t b) noexcept { return a != 0 && b != 0 && a != b; }

// Whether `name` is one of the blank-separated names of `names`.
bool listed(std::string_view names, std::string_view name) noexcept {
    std::size_t start = 0;
    while (start <= names.size()) {
        const std::size_t end = std::min(names.find(' ', start), names.size());
        if (names.substr(start, end - start) == name) return true;
        start = end + 1;
    }
    return false;
}

// The atoms of a residue written twice without alternate-location labels
// take copy labels (core/structure/unlabelled_copies.hpp), so that the
// definition's bonds join atoms of one copy. `atoms` holds the residue's
// rows from `first` on.
void label_copies(const core::ResidueRef& residue, std::vector<GatheredAtom>& atoms) {
    std::uint64_t seen = 0;
    bool collision = false;
    for (const GatheredAtom& g : atoms) {
        if (g.facts.alt != 0 || !g.facts.name) continue;
        const std::uint64_t bit = std::uint64_t{1} << (std::hash<std::string_view>{}(*g.facts.name) % 64);
        collision |= (seen & bit) != 0;
        seen |= bit;
    }
    if (!collision) return;
    const auto copies = core::residue_copies(residue.data(), residue.index());
    if (!copies) return;
    const std::uint32_t first = residue.atom_range().first;
    for (const core::CopiedAtom& atom : copies->atoms) {
        if (atom.atom >= first && atom.atom - first < atoms.size()) {
            atoms[atom.atom - first].facts.alt = core::kFirstCopyLabel + atom.copy;
        }
    }
}

}  // namespace

void add_component_bonds(Worker& worker, const Resolved& resolved, std::span<const VariantAtom> atoms,
                         std::span<const std::optional<std::uint32_t>> positions, std::vector<core::BondRecord>& out) {
    const std::span<const ComponentBond> bonds = resolved.component->bond_list();
    if (bonds.empty()) return;
    // The atoms bucketed by definition position, row order kept within a
    // bucket. A position is a function of the name, so the atoms named like a
    // bond end are exactly the bucket of that end's position.
    const std::size_t n = resolved.component->atom_list().size();
    std::vector<std::uint32_t>& starts = worker.starts();
    std::vector<std::uint32_t>& slots = worker.slots();
    starts.assign(n + 2, 0);
    for (const std::optional<std::uint32_t>& p : positions) {
        if (p) ++starts[*p + 2];
    }
    for (std::size_t p = 2; p < starts.size(); ++p) starts[p] += starts[p - 1];
    slots.resize(starts.back());
    for (std::uint32_t i = 0; i < positions.size(); ++i) {
        if (positions[i]) slots[starts[*positions[i] + 1]++] = i;
    }
    // Now bucket p is slots[starts[p]] up to slots[starts[p + 1]].

    // The atoms named like a bond end: its bucket, or for an end the definition
    // does not define (a malformed bond), a scan by name.
    std::vector<std::uint32_t> by_name_1, by_name_2;
    const auto named = [&](const std::optional<std::uint32_t>& end, const std::string& id,
                           std::vector<std::uint32_t>& scratch) -> std::span<const std::uint32_t> {
        if (end) return std::span<const std::uint32_t>(slots).subspan(starts[*end], starts[*end + 1] - starts[*end]);
        scratch.clear();
        for (std::uint32_t i = 0; i < atoms.size(); ++i) {
            if (atoms[i].name && *atoms[i].name == id) scratch.push_back(i);
        }
        return scratch;
    };
    for (std::size_t k = 0; k < bonds.size(); ++k) {
        const auto& [end1, end2] = resolved.bond_ends[k];
        const std::span<const std::uint32_t> first = named(end1, bonds[k].atom_id_1, by_name_1);
        if (first.empty()) continue;
        const std::span<const std::uint32_t> second = named(end2, bonds[k].atom_id_2, by_name_2);
        for (const std::uint32_t i : first) {
            const VariantAtom& a = atoms[i];
            for (const std::uint32_t j : second) {
                const VariantAtom& b = atoms[j];
                if (different_locations(a.alt, b.alt)) continue;
                out.push_back(core::BondRecord{a.atom.index(), b.atom.index(), core::OptionalSymbol::none(),
                                               core_order(bonds[k].order), core::BondProvenance::Ccd});
            }
        }
    }
}

std::expected<void, core::Diagnostic> annotate_variant(Worker& worker, const Resolver& resolver, std::string_view id,
                                                       std::span<const VariantAtom> atoms, core::ResidueIndex residue,
                                                       UnitOutput& out) {
    std::expected<ResolvedRef, core::Diagnostic> found = resolver.resolve(worker, id);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) {
        if (!out.unknown_components.contains(id)) out.unknown_components.emplace(id);
        return {};
    }
    const Resolved& resolved = **found;
    const Component& component = *resolved.component;
    const std::span<const ComponentAtom> definition = component.atom_list();
    const auto kind = static_cast<std::uint8_t>(component.kind);
    ++out.kinds[kind];
    if (component.kind == ComponentKind::NucleicAcid && !definition.empty()) {
        if (resolved.ribose) {
            ++out.rna_residues;
        } else if (resolved.deoxyribose) {
            ++out.dna_residues;
        }
    }

    // Each atom's definition position. A heavy atom whose name the definition
    // lacks gets none: it is named in the unmatched tally, and the atoms that
    // do match keep their chemistry and the definition's bonds among them.
    std::vector<std::optional<std::uint32_t>>& positions = worker.positions();
    positions.assign(atoms.size(), std::nullopt);
    std::string unmatched_names;
    std::uint64_t unmatched = 0;
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        if (!atoms[i].name) continue;
        positions[i] = resolved.index.position(*atoms[i].name);
        if (positions[i]) continue;
        if (atoms[i].element && atoms[i].element->atomic_number() == kHydrogen) continue;
        // Alternate locations of one atom are one atom the definition lacks.
        if (listed(unmatched_names, *atoms[i].name)) continue;
        if (!unmatched_names.empty()) unmatched_names.append(" ");
        unmatched_names.append(*atoms[i].name);
        ++unmatched;
    }
    if (unmatched > 0) out.unmatched.record(id, residue.value(), unmatched, unmatched_names);

    // Definition atoms, not leaving, that no atom of the variant is named like.
    std::vector<std::uint8_t>& present = worker.present();
    present.assign(definition.size(), 0);
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        if (!positions[i]) continue;
        if (resolved.unique_ids) {
            present[*positions[i]] = 1;
        } else {
            for (const std::uint32_t p : resolved.index.positions(*atoms[i].name)) present[p] = 1;
        }
    }
    std::uint64_t missing = 0, missing_heavy = 0;
    std::string absent_names;
    for (std::size_t p = 0; p < definition.size(); ++p) {
        if (definition[p].leaving || present[p] != 0) continue;
        ++missing;
        if (definition[p].element.atomic_number() == kHydrogen) continue;
        ++missing_heavy;
        absent_names.append(absent_names.empty() ? "" : " ").append(definition[p].atom_id);
    }
    if (missing > 0) out.incomplete.record(component.id, residue.value(), missing);
    // A heavy atom the definition lacks by name is taken to stand for one it
    // has under another name (CD for isoleucine CD1, O1P for OP1), so only
    // the heavy atoms beyond those are absent from the model.
    // Their names are known when no atom may stand for one of them.
    if (missing_heavy > unmatched) {
        out.absent_heavy.push_back(
            AbsentHeavy{residue.value(),
                        static_cast<std::uint32_t>(std::min<std::uint64_t>(missing_heavy - unmatched, 0xFFFF'FFFFu)),
                        unmatched == 0 ? std::move(absent_names) : std::string()});
    }

    for (std::size_t i = 0; i < atoms.size(); ++i) {
        if (!positions[i]) continue;
        const std::uint32_t p = *positions[i];
        const ComponentAtom& d = definition[p];
        AtomChemistry chemistry;
        chemistry.carbonyl_carbon = resolved.carbonyl[p] != 0;
        chemistry.aromatic = d.aromatic;
        chemistry.hbond_donor = resolved.donor[p] != 0;
        chemistry.hbond_acceptor = resolved.acceptor[p] != 0;
        chemistry.hbond_weak_acceptor = resolved.weak_acceptor[p] != 0;
        if (d.stereo == AtomStereo::R || d.stereo == AtomStereo::S) {
            chemistry.chirality = resolved.stereo[p]
                                      ? judge_stereo(atoms[i], d.stereo, *resolved.stereo[p], atoms, component)
                                      : kChiralityNone;
        } else {
            chemistry.chirality = static_cast<std::uint8_t>(d.stereo);
        }
        chemistry.kind = kind;
        chemistry.element = d.element.atomic_number();
        chemistry.formal_charge = d.formal_charge;
        chemistry.nitrogen = static_cast<NitrogenKind>(resolved.nitrogen[p]);
        out.chemistry.emplace_back(atoms[i].atom.index().index(), chemistry);
    }

    add_component_bonds(worker, resolved, atoms, positions, out.bonds);
    return {};
}

std::expected<UnitOutput, core::Diagnostic> annotate_unit(Worker& worker, const Resolver& resolver,
                                                          std::span<const core::ResidueRef> unit) {
    UnitOutput out;
    std::vector<GatheredAtom> gathered;
    std::vector<VariantAtom> variant;
    for (const core::ResidueRef& residue : unit) {
        gather(residue.data(), residue.atom_range(), gathered);
        label_copies(residue, gathered);
        std::optional<std::string_view> first;
        bool mixed = false;
        for (const GatheredAtom& g : gathered) {
            if (!g.component) continue;
            if (!first) {
                first = g.component;
            } else if (*g.component != *first) {
                mixed = true;
            }
        }
        if (!first) continue;
        if (!mixed) {
            variant.clear();
            for (const GatheredAtom& g : gathered) {
                if (g.component) variant.push_back(g.facts);
            }
            if (auto done = annotate_variant(worker, resolver, *first, variant, residue.index(), out); !done) {
                return std::unexpected(std::move(done.error()));
            }
            continue;
        }
        std::map<std::string_view, std::vector<VariantAtom>> groups;
        for (const GatheredAtom& g : gathered) {
            if (g.component) groups[*g.component].push_back(g.facts);
        }
        for (const auto& [id, atoms] : groups) {
            if (auto done = annotate_variant(worker, resolver, id, atoms, residue.index(), out); !done) {
                return std::unexpected(std::move(done.error()));
            }
        }
    }
    return out;
}

}  // namespace korvalin::chem::annotate

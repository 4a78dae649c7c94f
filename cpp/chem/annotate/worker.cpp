#include "chem/annotate/worker.hpp"

#include <algorithm>
#include <map>

#include "core/structure/structure_data.hpp"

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

}  // namespace

void add_component_bonds(const Component& component, std::span<const VariantAtom> atoms,
                         std::vector<core::BondRecord>& out) {
  std::vector<std::pair<std::string_view, std::uint32_t>> named;
  named.reserve(atoms.size());
  for (std::uint32_t i = 0; i < atoms.size(); ++i) {
    if (atoms[i].name) named.emplace_back(*atoms[i].name, i);
  }
  std::stable_sort(named.begin(), named.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  struct ByName {
    bool operator()(const std::pair<std::string_view, std::uint32_t>& x, std::string_view n) const noexcept {
      return x.first < n;
    }
    bool operator()(std::string_view n, const std::pair<std::string_view, std::uint32_t>& x) const noexcept {
      return n < x.first;
    }
  };
  for (const ComponentBond& bond : component.bond_list()) {
    const auto [first1, last1] = std::equal_range(named.begin(), named.end(), std::string_view(bond.atom_id_1), ByName{});
    if (first1 == last1) continue;
    const auto [first2, last2] = std::equal_range(named.begin(), named.end(), std::string_view(bond.atom_id_2), ByName{});
    for (auto x = first1; x != last1; ++x) {
      const VariantAtom& a = atoms[x->second];
      for (auto y = first2; y != last2; ++y) {
        const VariantAtom& b = atoms[y->second];
        if (different_locations(a.alt, b.alt)) continue;
        out.push_back(core::BondRecord{a.atom.index(), b.atom.index(), core::OptionalSymbol::none(),
                                       core_order(bond.order), core::BondProvenance::Ccd});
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

  // Every heavy atom must be named in the definition.
  for (const VariantAtom& atom : atoms) {
    if (atom.element && atom.element->atomic_number() == kHydrogen) continue;
    if (!atom.name) continue;
    if (!resolved.index.position(*atom.name)) {
      out.unmatched.record(id, residue.value(), 0);
      return {};
    }
  }

  // Definition atoms, not leaving, that no atom of the variant is named like.
  std::vector<std::uint8_t> present(definition.size(), 0);
  for (const VariantAtom& atom : atoms) {
    if (!atom.name) continue;
    for (const std::uint32_t p : resolved.index.positions(*atom.name)) present[p] = 1;
  }
  std::uint64_t missing = 0;
  for (std::size_t p = 0; p < definition.size(); ++p) {
    if (!definition[p].leaving && present[p] == 0) ++missing;
  }
  if (missing > 0) out.incomplete.record(component.id, residue.value(), missing);

  for (const VariantAtom& atom : atoms) {
    if (!atom.name) continue;
    const std::optional<std::uint32_t> p = resolved.index.position(*atom.name);
    if (!p) continue;
    const ComponentAtom& d = definition[*p];
    AtomChemistry chemistry;
    chemistry.carbonyl_carbon = resolved.carbonyl[*p] != 0;
    chemistry.aromatic = d.aromatic;
    chemistry.hbond_donor = resolved.donor[*p] != 0;
    chemistry.hbond_acceptor = resolved.acceptor[*p] != 0;
    chemistry.hbond_weak_acceptor = resolved.weak_acceptor[*p] != 0;
    chemistry.chirality = d.stereo == AtomStereo::R || d.stereo == AtomStereo::S
                              ? observed_stereo(atom, d.stereo, atoms, component)
                              : static_cast<std::uint8_t>(d.stereo);
    chemistry.kind = kind;
    chemistry.element = d.element.atomic_number();
    chemistry.formal_charge = d.formal_charge;
    out.chemistry.emplace_back(atom.atom.index().index(), chemistry);
  }

  add_component_bonds(component, atoms, out.bonds);
  return {};
}

std::expected<UnitOutput, core::Diagnostic> annotate_unit(Worker& worker, const Resolver& resolver,
                                                          std::span<const core::ResidueRef> unit) {
  UnitOutput out;
  std::vector<GatheredAtom> gathered;
  std::vector<VariantAtom> variant;
  for (const core::ResidueRef& residue : unit) {
    gather(residue.data(), residue.atom_range(), gathered);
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

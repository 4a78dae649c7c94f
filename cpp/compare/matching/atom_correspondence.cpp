#include "compare/matching/atom_correspondence.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>

#include "core/structure/handles.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::compare {

namespace {

bool has_residue(const core::Structure& s, core::ResidueIndex r) { return r.index() < s->topology.residues.size(); }

AtomPairs widened(const NarrowAtomPairs& pairs) { return AtomPairs(pairs.begin(), pairs.end()); }

// The summed squared distances of a naming; +infinity when an atom is
// missing or has no position.
double naming_score(std::span<const chem::ComponentAtom> atoms, const EquivalentAtomMapping& m,
                    const core::Structure& reference, const AtomNameIndex& ref_index,
                    const core::Structure& target, const AtomNameIndex& target_index) {
  const double inf = std::numeric_limits<double>::infinity();
  double sum = 0.0;
  for (std::size_t j = 0; j < atoms.size(); ++j) {
    if (j >= m.size() || m[j] >= atoms.size()) return inf;
    const auto r = ref_index.find(atoms[j].atom_id);
    const auto t = target_index.find(atoms[m[j]].atom_id);
    if (r == ref_index.end() || t == target_index.end()) return inf;
    const auto a = core::AtomRef(reference.data(), core::AtomIndex(r->second)).position();
    const auto b = core::AtomRef(target.data(), core::AtomIndex(t->second)).position();
    if (!a || !b) return inf;
    for (int k = 0; k < 3; ++k) {
      const double d = static_cast<double>((*a)[k]) - static_cast<double>((*b)[k]);
      sum += d * d;
    }
  }
  return sum;
}

bool within_tolerance(double s, double b) {
  return std::isfinite(s) && std::isfinite(b) && std::abs(s - b) <= 1e-9 * std::max(std::abs(s), std::abs(b)) + 1e-12;
}

}  // namespace

std::string_view status_name(MappingStatus status) noexcept {
  switch (status) {
    case MappingStatus::Complete: return "complete";
    case MappingStatus::Partial: return "partial";
    case MappingStatus::Ambiguous: return "ambiguous";
    case MappingStatus::Indeterminate: return "indeterminate";
  }
  return "complete";
}

AtomNameIndex atoms_by_name(const core::Structure& structure, core::ResidueIndex residue) {
  AtomNameIndex index;
  for (const core::AtomRef atom : core::ResidueRef(structure.data(), residue).atoms()) {
    if (const auto name = atom.name()) index.try_emplace(*name, atom.index().value());
  }
  return index;
}

NarrowAtomPairs named_pairs(const core::Structure& reference, core::ResidueIndex reference_residue,
                            const core::Structure& target, core::ResidueIndex target_residue) {
  const AtomNameIndex ref = atoms_by_name(reference, reference_residue);
  const AtomNameIndex tgt = atoms_by_name(target, target_residue);
  NarrowAtomPairs out;
  for (const core::AtomRef atom : core::ResidueRef(reference.data(), reference_residue).atoms()) {
    const auto name = atom.name();
    if (!name) continue;
    const auto r = ref.find(*name);
    if (r == ref.end() || r->second != atom.index().value()) continue;
    const auto t = tgt.find(*name);
    if (t != tgt.end()) out.emplace_back(r->second, t->second);
  }
  return out;
}

std::pair<NarrowAtomPairs, bool> pairs_for_mapping(std::span<const chem::ComponentAtom> fragment_atoms,
                                                   const AtomNameIndex& reference, const AtomNameIndex& target,
                                                   const EquivalentAtomMapping& mapping) {
  const std::size_t n = fragment_atoms.size();
  NarrowAtomPairs out;
  bool renamed = false;
  std::set<std::string_view> fragment_names;
  for (std::size_t j = 0; j < n; ++j) {
    const std::string_view source = fragment_atoms[j].atom_id;
    fragment_names.insert(source);
    if (j >= mapping.size() || mapping[j] >= n) continue;
    const std::string_view dest = fragment_atoms[mapping[j]].atom_id;
    const auto r = reference.find(source);
    const auto t = target.find(dest);
    if (r == reference.end() || t == target.end()) continue;
    out.emplace_back(r->second, t->second);
    renamed = renamed || source != dest;
  }
  for (const auto& [name, atom] : reference) {
    if (fragment_names.contains(name)) continue;
    const auto t = target.find(name);
    if (t != target.end()) out.emplace_back(atom, t->second);
  }
  return {std::move(out), renamed};
}

std::expected<AtomMapping, MappedCompareError> map_atoms(
    const core::Structure& reference, const core::Structure& target,
    std::span<const std::pair<core::ResidueIndex, core::ResidueIndex>> residues,
    const chem::ComponentProvider& provider, std::size_t limit) {
  AtomMapping out;
  for (const auto& [ref_residue, target_residue] : residues) {
    if (!has_residue(reference, ref_residue) || !has_residue(target, target_residue)) continue;
    const auto ref_name = core::ResidueRef(reference.data(), ref_residue).name();
    const auto target_name = core::ResidueRef(target.data(), target_residue).name();
    chem::ComponentRef component;
    if (ref_name && target_name && *ref_name == *target_name) {
      auto answer = provider.get(*ref_name);
      if (!answer) return std::unexpected(MappedCompareError{std::move(answer.error())});
      component = std::move(*answer);
    }
    if (!component) {
      const NarrowAtomPairs named = named_pairs(reference, ref_residue, target, target_residue);
      out.pairs.insert(out.pairs.end(), named.begin(), named.end());
      continue;
    }
    const AtomNameIndex ref_index = atoms_by_name(reference, ref_residue);
    const AtomNameIndex target_index = atoms_by_name(target, target_residue);
    const chem::Component fragment = component_fragment(*component, [&](std::string_view name) {
      return ref_index.contains(name) && target_index.contains(name);
    });
    auto mappings = equivalent_mappings(fragment, *component, limit);
    if (!mappings) return std::unexpected(MappedCompareError{CompareError::mapping_limit(limit)});

    const auto atoms = fragment.atom_list();
    double best = 0.0;
    std::vector<std::size_t> tied;
    for (std::size_t k = 0; k < mappings->size(); ++k) {
      const double s = naming_score(atoms, (*mappings)[k], reference, ref_index, target, target_index);
      if (k == 0) {
        best = s;
        tied = {0};
      } else if (best > s && !within_tolerance(s, best)) {
        best = s;
        tied = {k};
      } else if (within_tolerance(s, best)) {
        tied.push_back(k);
      }
    }
    auto [pairs, renamed] = pairs_for_mapping(atoms, ref_index, target_index, (*mappings)[tied.front()]);
    if (renamed) ++out.swapped_residues;
    if (tied.size() >= 2) {
      AtomMappingAlternative alternative{{}, ref_residue, target_residue};
      for (const std::size_t k : tied) {
        alternative.mappings.push_back(
            widened(pairs_for_mapping(atoms, ref_index, target_index, (*mappings)[k]).first));
      }
      out.alternatives.push_back(std::move(alternative));
    }
    out.pairs.insert(out.pairs.end(), pairs.begin(), pairs.end());
  }

  const std::size_t ref_atoms = reference->atom_count(), target_atoms = target->atom_count();
  std::vector<char> ref_seen(ref_atoms, 0), target_seen(target_atoms, 0);
  for (const auto& [a, b] : out.pairs) {
    if (a >= ref_atoms || b >= target_atoms || ref_seen[a] || target_seen[b]) {
      return std::unexpected(MappedCompareError{CompareError::of(CompareError::Kind::InvalidMapping)});
    }
    ref_seen[a] = target_seen[b] = 1;
  }
  out.status = out.alternatives.empty() ? MappingStatus::Complete : MappingStatus::Ambiguous;
  return out;
}

}  // namespace korvalin::compare

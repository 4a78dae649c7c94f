#include "analysis/interaction/residue_contacts.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/interaction/pair_pass.hpp"
#include "spatial/queries/reduce.hpp"

namespace korvalin::analysis {

void keep_closest(ResiduePairMap& map, std::uint32_t lower, std::uint32_t higher, float d2) {
  auto [it, inserted] = map.try_emplace(residue_pair_key(lower, higher), d2);
  if (!inserted && d2 < it->second) it->second = d2;
}

void ResidueContactFold::operator()(ResiduePairMap& map, std::uint32_t i, std::uint32_t j, float d2) const {
  if (j >= atoms.size() || i >= atoms.size()) return;
  const ResidueEntry& a = atoms[i];
  const ResidueEntry& b = atoms[j];
  if (a.present == 0 || b.present == 0 || a.residue == b.residue) return;
  const std::uint32_t lower = std::min(a.residue, b.residue);
  const std::uint32_t higher = std::max(a.residue, b.residue);
  if (a.chain == b.chain && higher - lower <= minimum_separation) return;
  keep_closest(map, lower, higher, d2);
}

ResiduePairMap unite_closest(std::vector<ResiduePairMap>&& blocks) {
  if (blocks.empty()) return {};
  ResiduePairMap out = std::move(blocks.front());
  for (std::size_t b = 1; b < blocks.size(); ++b) {
    for (const auto& [key, d2] : blocks[b]) {
      keep_closest(out, static_cast<std::uint32_t>(key >> 32), static_cast<std::uint32_t>(key), d2);
    }
  }
  return out;
}

spatial::SpatialResult<std::vector<ResidueContact>> residue_contacts(
    spatial::Positions positions, const spatial::PeriodicBox* box, const core::AtomSelection& selection,
    std::span<const ResidueEntry> atoms, std::uint32_t minimum_separation, float cutoff,
    spatial::SpatialBackend backend, const core::ExecutionContext& context) {
  const spatial::PairRequest request{positions, box, selection, selection, context,
                                     pass_detail::options_with(backend), cutoff};
  auto blocks = spatial::reduce_pairs_within_unsorted(request, [] { return ResiduePairMap{}; },
                                                      ResidueContactFold{atoms, minimum_separation});
  if (!blocks) return std::unexpected(std::move(blocks.error()));
  const ResiduePairMap map = unite_closest(std::move(*blocks));
  std::vector<ResidueContact> out;
  out.reserve(map.size());
  for (const auto& [key, d2] : map) {
    out.push_back({static_cast<std::uint32_t>(key >> 32), static_cast<std::uint32_t>(key), std::sqrt(d2)});
  }
  std::sort(out.begin(), out.end(), [](const ResidueContact& a, const ResidueContact& b) {
    return a.first != b.first ? a.first < b.first : a.second < b.second;
  });
  return out;
}

}  // namespace korvalin::analysis

#include "analysis/interaction/surface_contacts.hpp"

#include <cmath>

#include "analysis/interaction/pair_join.hpp"
#include "analysis/interaction/pair_pass.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::analysis {

float surface_contact_cutoff(std::span<const float> radii, float tolerance) noexcept {
  float largest = 0.0f;
  for (const float r : radii) {
    if (r > largest) largest = r;
  }
  return tolerance + (largest + largest);
}

void SurfaceContactFold::operator()(std::vector<SurfaceContact>& out, std::uint32_t first, std::uint32_t second,
                                    float) const {
  if (first >= positions.size() || second >= positions.size() || first >= radii.size() || second >= radii.size()) {
    return;
  }
  const auto& a = positions[first];
  const auto& b = positions[second];
  const double dx = static_cast<double>(b[0]) - static_cast<double>(a[0]);
  const double dy = static_cast<double>(b[1]) - static_cast<double>(a[1]);
  const double dz = static_cast<double>(b[2]) - static_cast<double>(a[2]);
  const auto distance = static_cast<float>(std::sqrt(dz * dz + (dy * dy + dx * dx)));
  const float limit = (radii[first] + radii[second]) + tolerance;
  if (limit >= distance) out.push_back({first, second, distance});
}

spatial::SpatialResult<std::vector<SurfaceContact>> surface_contact_pairs(const core::Structure& structure,
                                                                          std::span<const float> radii,
                                                                          float tolerance,
                                                                          spatial::SpatialBackend backend,
                                                                          const core::ExecutionContext& context) {
  const spatial::Positions positions = structure.positions();
  const auto all = core::AtomSelection::all(structure.data().atom_count());
  const spatial::PairRequest request{positions, nullptr, all, all, context, pass_detail::options_with(backend),
                                     surface_contact_cutoff(radii, tolerance)};
  // Each pair is folded once, so the order by (first, second) is total.
  return pass_detail::reduce_sorted<SurfaceContact>(request, SurfaceContactFold{positions, radii, tolerance});
}

}  // namespace korvalin::analysis

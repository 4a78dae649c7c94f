#include "analysis/interaction/covalent_contacts.hpp"

#include <algorithm>

#include "analysis/interaction/pair_pass.hpp"
#include "core/structure/structure_data.hpp"
#include "spatial/queries/reduce.hpp"

namespace korvalin::analysis {

std::uint32_t alternate_location(const core::Structure& structure, std::uint32_t atom) noexcept {
  const core::AtomChunk* chunk = core::find_chunk(structure.data().chunks.span(), atom);
  if (chunk == nullptr) return 0;
  const auto alt = chunk->alt_id(atom - chunk->first_atom());
  return alt ? alt->raw() : 0;
}

void CovalentContactFold::operator()(std::vector<AtomPair>& out, std::uint32_t first, std::uint32_t second,
                                     float) const {
  const std::uint32_t a = alternate_location(*structure, first);
  const std::uint32_t b = alternate_location(*structure, second);
  if (a != 0 && b != 0 && a != b) return;
  out.emplace_back(first, second);
}

core::AtomSelection heavy_atom_selection(const core::Structure& structure) {
  const core::StructureData& data = structure.data();
  std::vector<std::uint32_t> heavy;
  heavy.reserve(data.atom_count());
  for (const core::AtomChunk& chunk : data.chunks.span()) {
    for (std::uint32_t row = 0; row < chunk.rows(); ++row) {
      const auto element = chunk.element(row);
      if (element && element->is_known() && element->atomic_number() == 1) continue;
      heavy.push_back(chunk.first_atom() + row);
    }
  }
  return core::AtomSelection::from_sorted(std::move(heavy));
}

spatial::SpatialResult<std::vector<AtomPair>> covalent_contacts(const core::Structure& structure,
                                                                float covalent_distance,
                                                                spatial::SpatialBackend backend,
                                                                const core::ExecutionContext& context) {
  const core::AtomSelection heavy = heavy_atom_selection(structure);
  const spatial::PairRequest request{structure.positions(), nullptr, heavy, heavy, context,
                                     pass_detail::options_with(backend), covalent_distance};
  auto blocks = spatial::reduce_pairs_within_unsorted(request, [] { return std::vector<AtomPair>{}; },
                                                      CovalentContactFold{&structure});
  if (!blocks) return std::unexpected(std::move(blocks.error()));
  std::vector<AtomPair> pairs = pass_detail::concatenate(std::move(*blocks));
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

}  // namespace korvalin::analysis

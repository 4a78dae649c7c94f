#include "analysis/interaction/contact_table.hpp"

namespace korvalin::analysis {

ContactTable ContactTable::from_iter(std::span<const Contact> contacts) {
  ContactTable t;
  t.first.reserve(contacts.size());
  t.second.reserve(contacts.size());
  t.distance.reserve(contacts.size());
  for (const Contact& c : contacts) {
    t.first.push_back(c.first);
    t.second.push_back(c.second);
    t.distance.push_back(c.distance);
  }
  return t;
}

spatial::SpatialResult<ContactTable> collect_contacts(const core::Structure& structure,
                                                      const core::AtomSelection& query,
                                                      const core::AtomSelection& target,
                                                      spatial::SpatialBackend backend,
                                                      const spatial::PeriodicBox* box, float cutoff,
                                                      const core::ExecutionContext& context) {
  auto contacts = collect_contacts(structure.positions(), box, query, target, cutoff, backend, context);
  if (!contacts) return std::unexpected(std::move(contacts.error()));
  return ContactTable::from_iter(*contacts);
}

}  // namespace korvalin::analysis

#include "traj/dispatch/io_error.hpp"

#include <type_traits>

namespace korvalin::traj {

std::string TrajectoryIoError::message() const {
  switch (kind) {
    case Kind::UnknownFormat: return "trajectory format cannot be inferred from the path";
    case Kind::MissingUnits: return "trajectory format requires explicit unit options";
    case Kind::MissingAtomCountAndBox: return "trajectory format requires explicit atom-count and box options";
    case Kind::InconsistentMetadata: return "trajectory metadata is inconsistent with its frames";
    case Kind::NonCanonicalValue: return "trajectory value is outside the canonical numeric representation";
    case Kind::ReadOnly: return "selected trajectory format is read-only";
    case Kind::Namd: return "invalid NAMD binary coordinate snapshot";
    case Kind::NotStreamable:
      if (const auto* format = std::get_if<TrajectoryFormat>(&payload)) {
        return std::string(debug_name(*format)) + " does not expose a pull-based trajectory reader";
      }
      break;
    case Kind::Diagnostic:
      if (const auto* boxed = std::get_if<std::shared_ptr<const core::Diagnostic>>(&payload); boxed && *boxed) {
        return "trajectory input could not be read: " + debug_string(**boxed);
      }
      break;
    default: break;
  }
  // Everything else prints the carried error's own message.
  return std::visit(
      [](const auto& carried) -> std::string {
        using T = std::decay_t<decltype(carried)>;
        if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, TrajectoryFormat> ||
                      std::is_same_v<T, std::shared_ptr<const core::Diagnostic>>) {
          return std::string();
        } else {
          return std::string(carried.message());
        }
      },
      payload);
}

}  // namespace korvalin::traj

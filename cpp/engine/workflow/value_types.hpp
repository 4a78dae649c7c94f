#pragma once
// The value types of the engine's own workflow nodes and the names messages
// show for them.

#include <optional>
#include <string_view>
#include <vector>

#include "analysis/interaction/contact_table.hpp"
#include "core/structure/structure.hpp"
#include "engine/workflow/value.hpp"
#include "geom/matrix/distance.hpp"
#include "geom/types.hpp"

namespace korvalin::engine::workflow {

// A list of positions, three 32-bit floats each.
using Positions = std::vector<geom::Position>;
// The mean position in 64-bit floats; absent for no positions.
using Centroid = std::optional<geom::Vec3>;

template <>
struct ValueName<Positions> {
    static constexpr std::string_view value = "position list";
};
template <>
struct ValueName<Centroid> {
    static constexpr std::string_view value = "centroid";
};
template <>
struct ValueName<double> {
    static constexpr std::string_view value = "float";
};
template <>
struct ValueName<geom::DistanceMatrix> {
    static constexpr std::string_view value = "distance matrix";
};
template <>
struct ValueName<analysis::ContactTable> {
    static constexpr std::string_view value = "contact table";
};
template <>
struct ValueName<core::Structure> {
    static constexpr std::string_view value = "structure";
};

}  // namespace korvalin::engine::workflow

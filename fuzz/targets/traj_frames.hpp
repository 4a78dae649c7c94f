#pragma once
// Frame comparison for the trajectory fuzz targets: bit for bit, so that a
// coordinate that is not a number (which a DCD file may hold) compares equal
// to itself.

#include <cstring>
#include <optional>
#include <vector>

#include "traj/streaming/timestep.hpp"

namespace korvalin::fuzz {

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

template <class T>
bool same_bits(const std::optional<T>& a, const std::optional<T>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    if constexpr (requires { a->size(); a->data(); }) {
        return a->size() == b->size() &&
               (a->size() == 0 || std::memcmp(a->data(), b->data(), a->size() * sizeof(*a->data())) == 0);
    } else {
        return std::memcmp(&*a, &*b, sizeof(T)) == 0;
    }
}

inline bool same_frame(const traj::Timestep& a, const traj::Timestep& b) {
    return same_bits(a.time, b.time) && same_bits(a.dt, b.dt) && same_bits(a.cell, b.cell) &&
           same_bits(a.positions, b.positions) && same_bits(a.velocities, b.velocities) &&
           same_bits(a.forces, b.forces) && a.step == b.step && a.scalars == b.scalars;
}

inline bool same_frames(const std::vector<traj::Timestep>& a, const std::vector<traj::Timestep>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (!same_frame(a[k], b[k])) return false;
    }
    return true;
}

}  // namespace korvalin::fuzz

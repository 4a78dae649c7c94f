#pragma once
// Frame comparison for the trajectory fuzz targets: bit for bit, so that a
// coordinate that is not a number (which a DCD file may hold) compares equal
// to itself.

#include <cstring>
#include <optional>
#include <vector>

#include "fuzz_support.hpp"
#include "traj/streaming/reader.hpp"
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

// Frames read in order (at most `max_frames`), and whether the reader
// reached its end cleanly.
struct InOrder {
    std::vector<traj::Timestep> frames;
    bool finished = false;
};

inline InOrder read_in_order(traj::TrajectoryReader& reader, std::size_t max_frames) {
    InOrder out;
    traj::Timestep frame;
    while (out.frames.size() < max_frames) {
        auto got = reader.read_next(frame);
        if (!got) {
            (void)got.error().to_diagnostic();
            return out;
        }
        if (!*got) {
            out.finished = true;
            return out;
        }
        require(frame.positions.size() == reader.n_atoms(), "a frame of another atom count");
        out.frames.push_back(frame);
    }
    return out;
}

// Seeking straight to each frame, last first, gives it back bit for bit.
inline void require_seeks_match(traj::TrajectoryReader& reader, const std::vector<traj::Timestep>& frames) {
    traj::Timestep frame;
    for (std::size_t k = frames.size(); k-- > 0;) {
        require(reader.seek(k).has_value(), "seeking to a frame that was read");
        auto got = reader.read_next(frame);
        require(got && *got && same_frame(frame, frames[k]), "a seeked frame differs from the one read in order");
    }
}

}  // namespace korvalin::fuzz

/*
 * Builds a TngTrajectory from the bytes of a TNG file by way of an opened Container.
 * parse_tng_bytes first asks for the frames that hold positions, one after another, then derives
 * the length factor and the compression label. read_frames splits that list into runs that share a
 * frame set and decodes each run with one read per quantity. populate_dt comes last because it
 * compares the finished times of neighbouring frames. An error other than the normal end of the
 * frame list stops the parse, and no partial trajectory is returned.
 */
#include "traj/formats/tng/tng.hpp"

#include <cmath>
#include <limits>
#include <optional>

#include "traj/cell/cell.hpp"
#include "traj/formats/container/file_bytes.hpp"
#include "traj/formats/container/vectors.hpp"
#include "traj/formats/tng/tng_container.hpp"

namespace korvalin::traj {

namespace {

using TngKind = TngError::Kind;
using tng::Container;
using tng::ContainerFailure;
template <class T>
using TngResult = std::expected<T, TngError>;

// Only an unsupported codec keeps its own error kind. The remaining container failures become one
// kind and differ by their text alone.
TngError container_error(const ContainerFailure& failure) {
    if (failure.kind == ContainerFailure::Kind::Unsupported) return TngError::unsupported_codec(failure.text);
    return TngError::container(failure.text);
}

// n frames of `particles` triples, each component times `factor`.
TngResult<std::vector<std::vector<Vec3f>>> frame_vectors(const tng::RangeValues& block, std::int64_t particles,
                                                         std::int64_t n, double factor) {
    const auto per_frame = static_cast<std::uint64_t>(particles);
    // Both products are tested by division before they are formed, so the size comparison below
    // cannot pass on a wrapped value.
    if (per_frame > std::numeric_limits<std::uint64_t>::max() / 3)
        return std::unexpected(TngError::of(TngKind::InvalidShape));
    const std::uint64_t run = per_frame * 3;
    if (run != 0 && static_cast<std::uint64_t>(n) > std::numeric_limits<std::uint64_t>::max() / run) {
        return std::unexpected(TngError::of(TngKind::InvalidShape));
    }
    // The match must be exact: 2 particles over 3 frames need 2 * 3 * 3 = 18 values. This also
    // catches a block stored at another stride than the positions when it has a different number
    // of frames in the range.
    if (block.stride < 1 || block.values.size() != run * static_cast<std::uint64_t>(n)) {
        return std::unexpected(TngError::of(TngKind::InvalidShape));
    }
    std::vector<std::vector<Vec3f>> out(static_cast<std::size_t>(n));
    for (std::size_t f = 0; f < out.size(); ++f) {
        out[f].resize(per_frame);
        // Values lie frame after frame, then particle after particle, so component k of particle a
        // in frame f is at f * run + a * 3 + k.
        const double* source = block.values.data() + f * run;
        for (std::size_t a = 0; a < per_frame; ++a) {
            for (std::size_t k = 0; k < 3; ++k) {
                // One component without a float result rejects the whole range.
                const auto narrow = container::as_written_float(source[a * 3 + k], factor);
                if (!narrow) return std::unexpected(TngError::of(TngKind::InvalidNumber));
                out[f][a][k] = *narrow;
            }
        }
    }
    return out;
}

// Separates an absent block from a broken one. NotFound gives an empty optional, while a block
// that exists but cannot be decoded, for example because of its codec, is an error for the whole
// parse.
TngResult<std::optional<std::vector<std::vector<Vec3f>>>> optional_frame_vectors(
    const Container& file, const tng::FrameSet& set, std::int64_t id, std::int64_t first, std::int64_t last,
    std::int64_t particles, std::int64_t n, double factor) {
    auto block = file.read_range(set, id, first, last);
    if (!block) {
        if (block.error().kind == ContainerFailure::Kind::NotFound) return std::nullopt;
        return std::unexpected(container_error(block.error()));
    }
    auto vectors = frame_vectors(*block, particles, n, factor);
    if (!vectors) return std::unexpected(vectors.error());
    return std::optional(std::move(*vectors));
}

// Expects list in rising order. Each round of the outer loop takes the run list[s] to list[t - 1]
// that lies in one frame set, because read_range works within a single set.
TngResult<std::vector<Timestep>> read_frames(const Container& file, const std::vector<std::int64_t>& list,
                                             std::int64_t particles, double d) {
    std::vector<Timestep> out;
    out.reserve(list.size());
    std::size_t s = 0;
    while (s < list.size()) {
        auto first_set = file.frame_set_of(list[s]);
        if (!first_set) return std::unexpected(container_error(first_set.error()));
        const tng::FrameSet& set = **first_set;
        std::size_t t = s + 1;
        while (t < list.size()) {
            auto next = file.frame_set_of(list[t]);
            if (!next) return std::unexpected(container_error(next.error()));
            // first_frame identifies the set: sets do not overlap, and one without frames is not
            // returned by frame_set_of.
            if ((*next)->first_frame != set.first_frame) break;
            ++t;
        }
        const auto n = static_cast<std::int64_t>(t - s);
        const std::int64_t f0 = set.first_frame;
        const double t0 = set.first_frame_time;
        const double p = set.time_per_frame;
        // Positions are required here, so even NotFound is an error, unlike for the quantities
        // below.
        auto positions = file.read_range(set, tng::kPositions, list[s], list[t - 1]);
        if (!positions) return std::unexpected(container_error(positions.error()));
        auto position_frames = frame_vectors(*positions, particles, n, d);
        if (!position_frames) return std::unexpected(position_frames.error());
        auto velocities = optional_frame_vectors(file, set, tng::kVelocities, list[s], list[t - 1], particles, n, d);
        if (!velocities) return std::unexpected(velocities.error());
        // Force has length in its denominator, so it takes the inverse of the factor used for
        // positions and velocities.
        auto forces = optional_frame_vectors(file, set, tng::kForces, list[s], list[t - 1], particles, n, 1.0 / d);
        if (!forces) return std::unexpected(forces.error());
        std::optional<std::vector<double>> boxes;
        if (auto box = file.read_range(set, tng::kBoxShape, list[s], list[t - 1])) {
            // A box is three vectors of three components per frame, and it must be present for
            // each frame of the run or be absent from the set.
            const auto nine = static_cast<std::uint64_t>(n) * 9;
            if (box->stride < 1 || box->values.size() != nine)
                return std::unexpected(TngError::of(TngKind::InvalidShape));
            boxes = std::move(box->values);
        } else if (box.error().kind != ContainerFailure::Kind::NotFound) {
            return std::unexpected(container_error(box.error()));
        }
        for (std::size_t k = s; k < t; ++k) {
            const std::size_t g = k - s;
            const std::int64_t f = list[k];
            Timestep frame;
            // Without a positive time per frame only the first frame of the set can have a known
            // time; the others keep theirs unset. NaN is sent to the other branch on purpose,
            // where the finite check turns it into an error.
            if (!(p > 0) && !std::isnan(p)) {
                if (f == f0 && std::isfinite(t0) && t0 >= 0) frame.time = t0 * 1e12;
            } else {
                const std::int64_t offset = f - f0;  // f >= f0 inside its frame set
                const auto as_double = static_cast<double>(offset);
                if (static_cast<std::int64_t>(as_double) != offset || std::abs(as_double) >= 0x1p63) {
                    return std::unexpected(TngError::of(TngKind::InvalidNumber));
                }
                // With f0 = 100, f = 150, p = 2e-15 and t0 = 1e-12 this gives 50 * 2e-15 + 1e-12 =
                // 1.1e-12 s, stored as 1.1 ps.
                const double time = as_double * p + t0;
                if (!std::isfinite(time)) return std::unexpected(TngError::of(TngKind::InvalidNumber));
                frame.time = time * 1e12;
            }
            // g counts within the run and k within the whole list; the decoded arrays cover only
            // the run, so they are indexed by g.
            frame.positions = std::move((*position_frames)[g]);
            if (*velocities) frame.velocities = std::move((**velocities)[g]);
            if (*forces) frame.forces = std::move((**forces)[g]);
            if (boxes) {
                const double* v = boxes->data() + g * 9;
                const auto cell = cell_from_vectors({v[0] * d, v[1] * d, v[2] * d}, {v[3] * d, v[4] * d, v[5] * d},
                                                    {v[6] * d, v[7] * d, v[8] * d});
                if (!cell) return std::unexpected(TngError::of(TngKind::InvalidNumber));
                frame.cell = *cell;
            }
            // The step is the index in the list, not the frame number of the file. That number is
            // found at the same index in frame_numbers.
            frame.step = static_cast<std::int64_t>(k);
            out.push_back(std::move(frame));
        }
        s = t;
    }
    return out;
}

// The first frame gets no dt, and neither does a frame when it or its predecessor lacks a time.
// Times of 1.0 and 1.5 ps give the second frame a dt of 0.5.
void populate_dt(std::vector<Timestep>& frames) {
    for (std::size_t i = 1; i < frames.size(); ++i) {
        if (!frames[i - 1].time || !frames[i].time) continue;
        const double dt = *frames[i].time - *frames[i - 1].time;
        if (std::isfinite(dt)) frames[i].dt = dt;
    }
}

}  // namespace

std::expected<TngTrajectory, TngError> parse_tng_bytes(std::span<const std::uint8_t> bytes) {
    // The container refers to these bytes and does not copy them, so they must stay alive until
    // read_frames is done.
    auto opened = Container::open(bytes);
    if (!opened) return std::unexpected(container_error(opened.error()));
    const Container& file = *opened;
    const std::int64_t particles = file.particles();
    if (particles <= 0) return std::unexpected(TngError::of(TngKind::InvalidShape));
    const std::int64_t frame_count = file.frames();
    if (frame_count <= 0) return std::unexpected(TngError::of(TngKind::InvalidShape));

    std::vector<std::int64_t> list;
    // Starting at -1 lets the search return frame 0.
    std::int64_t current = -1;
    while (true) {
        auto next = file.next_frame_with(current, tng::kPositions);
        if (!next) {
            const auto kind = next.error().kind;
            const bool tolerated =
                kind == ContainerFailure::Kind::Constraint || kind == ContainerFailure::Kind::NotFound;
            // Running out of frames is the normal end once at least one has been found.
            if (tolerated && !list.empty()) break;
            // No frame holds positions at all.
            if (kind == ContainerFailure::Kind::NotFound)
                return std::unexpected(TngError::of(TngKind::NonUniformSteps));
            return std::unexpected(container_error(next.error()));
        }
        if (*next >= frame_count) {
            if (list.empty()) return std::unexpected(TngError::of(TngKind::NonUniformSteps));
            break;
        }
        // Rising order is what allows read_frames to use the ends of a run as a range.
        if (*next <= current) return std::unexpected(TngError::of(TngKind::NonUniformSteps));
        list.push_back(*next);
        if (*next == frame_count - 1) break;
        current = *next;
    }

    const std::int64_t exponent = file.distance_exponent();
    // The margin of 10 keeps exponent + 10 within 32 bits.
    if (exponent > std::numeric_limits<std::int32_t>::max() - 10 ||
        exponent < std::numeric_limits<std::int32_t>::min() + 10) {
        return std::unexpected(TngError::of(TngKind::InvalidNumber));
    }
    // Lengths are stored in units of 10^exponent m and an angstrom is 1e-10 m, so an exponent of
    // -9 gives a factor of 10. An exponent of 299 would give 10^309, which overflows to infinity,
    // and a very negative one gives 0; both are rejected below.
    const double d = std::pow(10.0, static_cast<double>(exponent + 10));
    if (!std::isfinite(d) || !(d > 0)) return std::unexpected(TngError::of(TngKind::InvalidNumber));
    const double precision = file.compression_precision();
    if (!std::isfinite(precision) || !(precision > 0)) return std::unexpected(TngError::of(TngKind::InvalidNumber));

    TngTrajectory out;
    // The set of the first listed frame decides the compression reported for the whole trajectory;
    // later sets are not compared with it.
    auto first_set = file.frame_set_of(list.front());
    if (!first_set) return std::unexpected(container_error(first_set.error()));
    const tng::DataBlock* positions = nullptr;
    for (const tng::DataBlock& b : (*first_set)->blocks) {
        if (b.id == tng::kPositions && (b.dependency & 1) != 0) positions = &b;
    }
    if (!positions) return std::unexpected(TngError::container("the frame set has no positions block"));
    switch (positions->codec) {
        case 0: out.compression = {TngCompression::Kind::Uncompressed, 0}; break;
        case 3: out.compression = {TngCompression::Kind::Gzip, 0}; break;
        // Codec 2 is labelled here, but read_range does not decode it, so such a file still ends
        // with an error in read_frames.
        case 2:
            if (!std::isfinite(positions->multiplier) || !(positions->multiplier > 0)) {
                return std::unexpected(TngError::of(TngKind::InvalidNumber));
            }
            out.compression = {TngCompression::Kind::Tng, positions->multiplier};
            break;
        case 1: return std::unexpected(TngError::unsupported_codec("block POSITIONS: codec 1 (XTC compression)"));
        default:
            return std::unexpected(
                TngError::container("block POSITIONS: unknown codec " + std::to_string(positions->codec)));
    }
    auto frames = read_frames(file, list, particles, d);
    if (!frames) return std::unexpected(frames.error());
    // Runs over the joined list, so dt is also set across the border between two frame sets.
    populate_dt(*frames);
    out.frames = std::move(*frames);
    // Moved only now because read_frames still needed the list.
    out.frame_numbers = std::move(list);
    out.distance_unit_exponent = exponent;
    out.compression_precision = precision;
    return out;
}

std::expected<TngTrajectory, TngError> parse_tng(const std::string& path) {
    auto bytes = container::read_file(path);
    if (!bytes) return std::unexpected(TngError::container(bytes.error()));
    return parse_tng_bytes(*bytes);
}

}  // namespace korvalin::traj

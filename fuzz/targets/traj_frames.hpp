#pragma once
// Frame comparison for the trajectory fuzz targets: bit for bit, so that a
// coordinate that is not a number (which a DCD file may hold) compares equal
// to itself.

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "core/io/decode.hpp"
#include "traj/dispatch/format.hpp"
#include "traj/dispatch/stream.hpp"
#include "core/execution/context.hpp"
#include "traj/streaming/parallel_frames.hpp"
#include "traj/streaming/reader.hpp"
#include "traj/streaming/selected.hpp"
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
    if constexpr (requires {
                      a->size();
                      a->data();
                  }) {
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

// The frames a target reads in order at most.
inline constexpr std::size_t kMaxFrames = 64;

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
            if (const auto count = reader.n_frames()) {
                require(*count == out.frames.size(), "a frame count other than the frames read to the end");
            }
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

// The reader's frame index, adopted by a second reader of the same file,
// must give every frame back by seeking.
template <class Reader>
void require_shared_index_seeks(Reader& reader, const std::string& path, std::uint64_t limit,
                                const std::vector<traj::Timestep>& frames) {
    auto index = reader.share_index();
    if (!index) return;
    auto second = Reader::open_with_memory_limit(path, limit);
    require(second.has_value(), "the file opened once and not twice");
    if (second->adopt_index(*index)) require_seeks_match(*second, frames);
}

// Selected-atom reads of the file at `path` through the stream dispatch, with
// a frame range, a stride and up to four atoms (repeats allowed) drawn from
// the input: every delivered frame must hold the selected atoms of the frame
// read in order, with its cell, and its index as step; when the read in
// order reached the end, the selected reader must deliver exactly the frames
// of the range, without an error.
inline void require_selected_match(const std::string& path, traj::TrajectoryFormat format, std::uint64_t limit,
                                   std::span<const std::uint8_t> bytes, const InOrder& read) {
    auto opened = traj::read_trajectory(path, {limit, format});
    if (!opened) {
        // The dispatch refuses bzip2 and xz bytes before any format reader
        // sees them, where the format's own reader took them as a short file,
        // and an empty file, which the reader takes as one without frames.
        if (core::unsupported_compression_of_file(path) || bytes.empty()) return;
        require(!read.finished, "a file read to the end that the stream dispatch does not open");
        return;
    }
    const std::uint64_t atoms = (*opened)->n_atoms();
    const std::uint8_t a = bytes.empty() ? 0 : bytes[bytes.size() / 2];
    const std::uint8_t b = bytes.empty() ? 0 : bytes[bytes.size() / 3];
    const std::uint64_t start = a % 4, stride = 1 + b % 3;
    const std::uint64_t stop = a & 0x40 ? UINT64_MAX : start + (a >> 2) % 8;
    std::vector<std::uint64_t> selection;
    for (std::size_t k = 0; atoms > 0 && k < (b >> 4) % 5 && k < bytes.size(); ++k) {
        selection.push_back(bytes[bytes.size() - 1 - k] % atoms);
    }
    traj::SelectedReaderBuilder builder(std::move(*opened));
    builder.range(start, stop, stride);
    if (!selection.empty()) builder.atoms(selection);
    auto selected = builder.finish();
    require(selected.has_value(), "a valid range and selection refused");
    traj::Timestep frame;
    std::uint64_t delivered = 0;
    bool failed = false;
    while (delivered <= read.frames.size()) {
        auto got = selected->read_selected(frame, limit, false);
        if (!got) {
            (void)got.error().to_diagnostic();
            failed = true;
            break;
        }
        if (!*got) break;
        const std::uint64_t index = start + delivered * stride;
        require(frame.step == static_cast<std::int64_t>(index), "a selected frame with another index");
        if (index < read.frames.size()) {
            const traj::Timestep& full = read.frames[index];
            require(same_bits(frame.cell, full.cell), "a selected frame with another cell");
            if (selection.empty()) {
                require(same_bits(frame.positions, full.positions), "a selected frame with other positions");
            } else {
                require(frame.positions.size() == selection.size(), "a selected frame of another atom count");
                for (std::size_t j = 0; j < selection.size(); ++j) {
                    require(std::memcmp(&frame.positions[j], &full.positions[selection[j]], sizeof(traj::Vec3f)) == 0,
                            "a selected atom with another position");
                }
            }
        } else {
            require(!read.finished, "a selected frame past the end of the file");
        }
        ++delivered;
    }
    if (read.finished) {
        require(!failed, "a selected read failing on a file read to the end");
        const std::uint64_t n = read.frames.size(), end = stop < n ? stop : n;
        const std::uint64_t expected = start < end ? (end - start + stride - 1) / stride : 0;
        require(delivered == expected, "a selected read delivering another number of frames");
    }
}

// Frames decoded into the caller's storage: a fresh reader's read_next_into
// (under `limit`), then, when the read in order reached the end, the frames
// of two readers sharing the first one's index (under a roomy limit), each
// decoding its own run into one dense block (read_dense_frames). Both must
// give the frames read in order bit for bit, and every one of them when the
// read in order reached the end.
inline void require_into_match(const std::string& path, traj::TrajectoryFormat format, std::uint64_t limit,
                               const InOrder& read) {
    auto opened = traj::read_trajectory(path, {limit, format});
    if (!opened) return;
    traj::TrajectoryReader& reader = **opened;
    // Storage for a frame the limit would refuse is not the caller's to have.
    if (reader.n_atoms() > limit / sizeof(traj::Vec3f)) return;
    traj::Timestep frame;
    std::vector<traj::Vec3f> storage(reader.n_atoms());
    for (std::size_t k = 0; k <= read.frames.size(); ++k) {
        auto got = reader.read_next_into(frame, storage);
        if (!got || !*got) {
            require(!read.finished || (got && k == read.frames.size()), "a read into storage ending elsewhere");
            break;
        }
        if (k == read.frames.size()) {
            require(!read.finished, "a read into storage past the end of the file");
            break;
        }
        require(frame.positions.empty(), "a read into storage that filled the frame's own list");
        traj::Timestep whole = frame;
        whole.positions = storage;
        require(same_frame(whole, read.frames[k]), "a frame read into storage differs from the one read in order");
    }

    if (!read.finished) return;
    constexpr std::uint64_t kRoomy = 64u << 20;
    std::vector<traj::SelectedReader> readers;
    for (int k = 0; k < 2; ++k) {
        auto again = traj::read_trajectory(path, {limit > kRoomy ? limit : kRoomy, format});
        require(again.has_value(), "a file read to the end that opens once and not twice");
        if (k == 0 && !(*again)->n_frames()) require((*again)->seek(0).has_value(), "indexing a file read to the end");
        if (k == 1) {
            if (auto index = readers.front().source().share_index()) (void)(*again)->adopt_index(*index);
        }
        traj::SelectedReaderBuilder builder(std::move(*again));
        auto selected = builder.finish();
        require(selected.has_value(), "every frame and atom refused");
        readers.push_back(std::move(*selected));
    }
    const std::optional<std::uint64_t> total = readers.front().selected_frames();
    require(total == read.frames.size(), "an index of another frame count than the frames read to the end");
    std::vector<traj::SelectedReader*> pointers{&readers[0], &readers[1]};
    const core::ExecutionContext context = core::ExecutionContext::builder().workers(2).finish();
    auto dense = traj::read_dense_frames(pointers, context, *total);
    require(dense.has_value(), "a parallel read failing on a file read to the end");
    require(dense->n_frames() == *total, "a parallel read of another frame count");
    const std::size_t atoms = static_cast<std::size_t>(dense->n_atoms);
    for (std::size_t k = 0; k < read.frames.size(); ++k) {
        require(dense->steps[k] == static_cast<std::int64_t>(k), "a parallel read with frames out of order");
        require(read.frames[k].positions.size() == atoms &&
                    (atoms == 0 || std::memcmp(dense->positions.data() + 3 * atoms * k, read.frames[k].positions.data(),
                                               atoms * sizeof(traj::Vec3f)) == 0),
                "a frame of a parallel read differs from the one read in order");
    }
}

}  // namespace korvalin::fuzz

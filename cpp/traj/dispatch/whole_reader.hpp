#pragma once
// A pull reader over a trajectory read whole into memory: how the formats
// without a streamed reader (and the DCD files framed by 8-byte markers)
// are delivered frame by frame. Every reader of one read shares its frames.

#include <cstdint>
#include <memory>
#include <string>

#include "traj/dispatch/whole_file.hpp"
#include "traj/streaming/reader.hpp"

namespace korvalin::traj {

class WholeFileReader final : public TrajectoryReader {
public:
    // `data` holds every frame in its own lists (not packed); `name`, when
    // not empty, is the format name the reader reports instead of the
    // data's (the frames of a structure file's models).
    explicit WholeFileReader(std::shared_ptr<const TrajectoryData> data, std::string name = {})
        : data_(std::move(data)), name_(std::move(name)) {}

    std::string_view format() const noexcept override {
        return name_.empty() ? format_name(data_->format) : std::string_view(name_);
    }
    std::uint64_t n_atoms() const noexcept override;
    // Unknown for a damaged file: its frames end at the damage.
    std::optional<std::uint64_t> n_frames() const noexcept override {
        if (data_->damage) return std::nullopt;
        return data_->frames.size();
    }
    TrajectoryUnits units() const noexcept override { return kStreamedUnits; }
    RandomAccess random_access() const noexcept override { return RandomAccess::Indexed; }

    // The frame's time, cell and positions (velocities and forces are not
    // delivered); its step is its position in the file. After the frames
    // of a damaged file, the damage.
    std::expected<bool, TrajectoryError> read_next(Timestep& frame) override;
    std::expected<bool, TrajectoryError> read_next_bounded(Timestep& frame, std::uint64_t) override {
        return read_next(frame);
    }
    std::expected<void, TrajectoryError> seek(std::uint64_t index) override;
    std::vector<core::Diagnostic> findings() const override { return data_->findings; }

private:
    std::shared_ptr<const TrajectoryData> data_;
    std::string name_;
    std::uint64_t cursor_ = 0;
};

}  // namespace korvalin::traj

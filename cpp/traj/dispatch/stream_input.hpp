#pragma once
// A trajectory input made ready for the pull readers, which open a file by
// its path and seek in it. A plain regular file is read where it is. A gzip
// or zstd file is decoded once, and an input that cannot seek (a pipe, a
// FIFO, a terminal, /dev/stdin) is first taken in whole and decoded in turn
// when its first bytes say so, through one input sink (core/io/input_sink.hpp)
// under the call's bounds: into a memory file charged to the memory budget,
// or, where the context grants temporary storage, into an unnamed file there.
// Either copy is private to this process and has no name in any folder: the
// readers open it through the descriptor that this object keeps, so every
// reader of one input reads one copy.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "core/io/input_sink.hpp"
#include "traj/dispatch/io_error.hpp"

namespace korvalin::traj {

class StreamInput {
public:
    // The input at `path` ready for reading under `bounds` (an input that
    // passes them fails with the sink's diagnostic naming it). With `decode`
    // false a gzip or zstd input stays as it is (copied when it cannot
    // seek), for readers that decode it themselves.
    static std::expected<StreamInput, TrajectoryIoError> prepare(const std::string& path,
                                                                 const core::InputBounds& bounds, bool decode = true);

    // The path the readers open: the input's own, or its private copy's.
    const std::string& path() const noexcept { return path_; }
    // Whether the readers read a copy.
    bool copied() const noexcept { return copy_ != nullptr; }

private:
    struct Copy;
    // This input reading `copy` through its descriptor.
    StreamInput holding(Copy copy);

    std::string path_;
    std::shared_ptr<const Copy> copy_;
};

}  // namespace korvalin::traj

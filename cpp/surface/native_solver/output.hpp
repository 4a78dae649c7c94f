#pragma once
// Reading an external surface program's output files from its workspace:
// the file set, a pre-scan that sizes and counts every file before anything
// is parsed, a memory reservation for the result, strict record checks, the
// isolated-sphere check of MSMS components and the merge into one mesh.
// Runs on the calling thread.

#include <cstdint>
#include <expected>
#include <filesystem>

#include "core/execution/context.hpp"
#include "surface/native_solver/native_surface.hpp"

namespace korvalin::surface {

// The number of records of `width` tokens in a file of at most `limit` bytes.
std::expected<std::uint64_t, NativeSurfaceError> count(const std::filesystem::path& path, std::size_t width,
                                                       std::uint64_t limit, const core::CancellationToken& token);

struct SurfaceRead {
    MolecularSurfaceMesh surface;
    core::MemoryReservation reservation;
};

std::expected<SurfaceRead, NativeSurfaceError> read(const std::filesystem::path& directory, NativeSurfaceMethod method,
                                                    const NativeSurfaceInput& input,
                                                    const NativeSurfaceControls& controls,
                                                    const core::ExecutionContext& context);

}  // namespace korvalin::surface

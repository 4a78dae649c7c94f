#pragma once
// Running an external surface program (MSMS or Surf) named by its path: the
// selected atoms are written into a private temporary workspace, the
// program runs there as a supervised child process, and its output is read
// and validated into one mesh. On every return the child has been reaped and
// the workspace removed. Runs on the calling thread.

#include <expected>
#include <filesystem>

#include "core/execution/context.hpp"
#include "surface/native_solver/native_surface.hpp"

namespace korvalin::surface {

std::expected<NativeSurfaceMesh, NativeSurfaceError> run_native_surface(const std::filesystem::path& executable,
                                                                        NativeSurfaceMethod method,
                                                                        const NativeSurfaceInput& input,
                                                                        const NativeSurfaceControls& controls,
                                                                        const core::ExecutionContext& context);

}  // namespace korvalin::surface

#pragma once
// The types of running an external surface program (MSMS or Surf), which
// the caller installs and names by its path: the method, the controls, the
// error and the result.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "core/coords/coordinate_sample.hpp"
#include "core/execution/memory.hpp"
#include "core/execution/spill.hpp"
#include "spatial/model/types.hpp"
#include "surface/solver_output/records.hpp"

namespace korvalin::surface {

enum class NativeSurfaceMethod : std::uint8_t { Msms, Surf };

struct NativeSurfaceControls {
    std::chrono::nanoseconds time_limit = std::chrono::seconds(120);
    std::uint64_t max_components = 4096;
    std::uint64_t max_workspace_bytes = 1000000000;
    std::uint64_t max_vertices = 4000000;
    std::uint64_t max_faces = 8000000;
    std::uint64_t max_output_bytes = 1000000000;
    float probe_radius = 1.4f;
    float density = 3.0f;
    bool all_components = true;
};

// The atoms of one run: a sample of positions (`second` empty for a single
// frame), one radius per atom and the selected rows in the program's order.
struct NativeSurfaceInput {
    core::CoordinateSample sample;
    std::span<const float> radii;
    std::span<const std::uint32_t> rows;
};

struct NativeSurfaceError {
    enum class Kind : std::uint8_t { Invalid, Io, Workspace, Memory, Cancelled, TimedOut, Failed, Output, Position };

    Kind kind = Kind::Invalid;
    std::string text;    // Invalid: the detail; Io: the platform's text; Failed: the log's tail
    std::string status;  // Failed: "exit status: 3", "signal: 9 (SIGKILL)", ...
    core::SpillError workspace{};
    core::MemoryBudgetError memory{};
    SurfaceOutputError output{};
    // Position: a selected atom without a finite position, as the spatial
    // refusal that names it ("atom 3 has a non-finite coordinate").
    spatial::SpatialError position{};

    static NativeSurfaceError of(Kind kind, std::string text = {}, std::string status = {}) {
        NativeSurfaceError out;
        out.kind = kind;
        out.text = std::move(text);
        out.status = std::move(status);
        return out;
    }
    static NativeSurfaceError invalid(std::string detail) { return of(Kind::Invalid, std::move(detail)); }
    static NativeSurfaceError io(std::string text) { return of(Kind::Io, std::move(text)); }
    static NativeSurfaceError of_workspace(core::SpillError e) {
        NativeSurfaceError out = of(Kind::Workspace);
        out.workspace = std::move(e);
        return out;
    }
    static NativeSurfaceError of_memory(core::MemoryBudgetError e) {
        NativeSurfaceError out = of(Kind::Memory);
        out.memory = e;
        return out;
    }
    static NativeSurfaceError unplaced(spatial::SpatialError e) {
        NativeSurfaceError out = of(Kind::Position);
        out.position = std::move(e);
        return out;
    }
    static NativeSurfaceError cancelled() { return of(Kind::Cancelled); }
    static NativeSurfaceError timed_out() { return of(Kind::TimedOut); }
    static NativeSurfaceError failed(std::string tail, std::string status) {
        return of(Kind::Failed, std::move(tail), std::move(status));
    }
    // An output error; its Cancelled kind maps to this type's own.
    static NativeSurfaceError of_output(SurfaceOutputError e) {
        if (e.kind == SurfaceOutputError::Kind::Cancelled) return cancelled();
        NativeSurfaceError out = of(Kind::Output);
        out.output = std::move(e);
        return out;
    }

    std::string message() const;
};

// The result: the merged mesh, the controls used, the memory the reader
// reserved for it (returned when the result is dropped), and the method.
struct NativeSurfaceMesh {
    MolecularSurfaceMesh surface;
    NativeSurfaceControls controls;
    core::MemoryReservation reservation;
    NativeSurfaceMethod method = NativeSurfaceMethod::Msms;
};

}  // namespace korvalin::surface

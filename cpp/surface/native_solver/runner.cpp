/*
 * Carries one surface calculation from input to mesh. run_native_surface validates the input,
 * resolves the program, creates a workspace with byte and file limits, writes "atoms" into it,
 * runs the program there and has read build the mesh from the output. Each step relies on the ones
 * before it, and the first failure ends the run. The workspace is measured after the input is
 * written and again after the program ends, before its output is read.
 */
#include "surface/native_solver/runner.hpp"

#include <cmath>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "core/execution/workspace.hpp"
#include "core/io/file_handle.hpp"
#include "core/util/float_format.hpp"
#include "spatial/model/finite.hpp"
#include "surface/native_solver/output.hpp"
#include "surface/native_solver/process.hpp"
#include "surface/native_solver/provenance.hpp"

namespace korvalin::surface {

namespace fs = std::filesystem;

namespace {

using Failure = std::unexpected<NativeSurfaceError>;

std::expected<void, NativeSurfaceError> check_input(const NativeSurfaceInput& input,
                                                    const NativeSurfaceControls& controls) {
    const auto& sample = input.sample;
    // An empty second frame means a single-frame sample, whose fraction is then ignored.
    const bool two = !sample.second.empty();
    if (two && (sample.second.size() != sample.first.size() || !std::isfinite(sample.fraction) ||
                sample.fraction < 0.0f || sample.fraction > 1.0f)) {
        return Failure(
            NativeSurfaceError::invalid("surface sample requires aligned frames and a weight in zero to one"));
    }
    // Radii are matched to the frame, not to the selection: `rows` holds indices into both
    // columns.
    if (input.rows.empty() || sample.first.size() != input.radii.size()) {
        return Failure(NativeSurfaceError::invalid("empty selection or unmatched columns"));
    }
    if (!(std::isfinite(controls.probe_radius) && controls.probe_radius > 0.0f) ||
        !(std::isfinite(controls.density) && controls.density > 0.0f) || controls.time_limit.count() <= 0 ||
        controls.max_workspace_bytes == 0 || controls.max_components == 0) {
        return Failure(NativeSurfaceError::invalid("controls must be finite and positive"));
    }
    for (const std::uint32_t r : input.rows) {
        // Has to come first, since the row indexes the frames and the radii below.
        if (r >= sample.first.size()) return Failure(NativeSurfaceError::invalid("selected atom exceeds columns"));
        for (const auto& [frame, name] : {std::pair{sample.first, "first"}, std::pair{sample.second, "second"}}) {
            // Checked ahead of sample_centre so that a bad coordinate is reported with its atom,
            // and with its frame when there are two. Both frames must be finite here even if the
            // weight would use just one.
            if (!frame.empty() && !spatial::is_finite(frame[r])) {
                return Failure(
                    NativeSurfaceError::unplaced(spatial::SpatialError::non_finite_coordinate(r, two ? name : "")));
            }
        }
        const float radius = input.radii[r];
        if (!sample_centre(sample, r) || !(std::isfinite(radius) && radius > 0.0f)) {
            return Failure(NativeSurfaceError::invalid("atom coordinates or radii are invalid"));
        }
    }
    return {};
}

// "atoms": MSMS "x y z radius", Surf "j radius x y z", one line per row.
std::expected<void, NativeSurfaceError> write_atoms(const fs::path& path, NativeSurfaceMethod method,
                                                    const NativeSurfaceInput& input,
                                                    const core::CancellationToken& token) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Failure(NativeSurfaceError::io(core::IoError::last().message()));
    const core::FileHandle file(fd);
    std::string buffer;
    // The extra 256 bytes leave room for the line that carries the buffer past 8192 before it is
    // flushed.
    buffer.reserve(8192 + 256);
    auto flush = [&]() -> std::expected<void, NativeSurfaceError> {
        auto written = file.write_all(std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), buffer.size()));
        buffer.clear();
        if (!written) return Failure(NativeSurfaceError::io(written.error().message()));
        return {};
    };
    for (std::size_t j = 0; j < input.rows.size(); ++j) {
        if (j % 1024 == 0 && token.is_cancelled()) return Failure(NativeSurfaceError::cancelled());
        const std::uint32_t r = input.rows[j];
        const auto p = sample_centre(input.sample, r);
        if (!p) return Failure(NativeSurfaceError::invalid("invalid selected surface coordinate"));
        const float radius = input.radii[r];
        if (method == NativeSurfaceMethod::Surf) {
            // The number is the position in the selection, not the atom's row: rows 7 and 12 are
            // written as 0 and 1.
            buffer += std::to_string(j);
            buffer += ' ';
            core::append_float(buffer, radius);
            for (float c : *p) {
                buffer += ' ';
                core::append_float(buffer, c);
            }
        } else {
            // These lines carry no number, so their order alone ties them to the selection.
            for (float c : *p) {
                core::append_float(buffer, c);
                buffer += ' ';
            }
            core::append_float(buffer, radius);
        }
        buffer += '\n';
        if (buffer.size() >= 8192) {
            if (auto ok = flush(); !ok) return ok;
        }
    }
    // Writes what is left below the 8192 mark; a short selection is written entirely here.
    return flush();
}

}  // namespace

std::expected<NativeSurfaceMesh, NativeSurfaceError> run_native_surface(const fs::path& executable,
                                                                        NativeSurfaceMethod method,
                                                                        const NativeSurfaceInput& input,
                                                                        const NativeSurfaceControls& controls,
                                                                        const core::ExecutionContext& context) {
    if (auto ok = check_input(input, controls); !ok) return Failure(ok.error());
    const auto& token = context.cancellation();
    if (token.is_cancelled()) return Failure(NativeSurfaceError::cancelled());
    std::error_code ec;
    // Made absolute against the caller's directory, because the child switches to the workspace
    // before executing it. canonical also fails for a path that does not exist.
    const fs::path program = fs::canonical(fs::absolute(executable, ec), ec);
    if (ec) return Failure(NativeSurfaceError::io(core::IoError::from_errno(ec.value()).message()));
    // Keeps 2 * n + 2 below from wrapping around to a tiny file limit. The largest n accepted is
    // 2^63 - 2, which gives 2^64 - 2.
    if (controls.max_components > (UINT64_MAX - 2) / 2) {
        return Failure(NativeSurfaceError::invalid("component limit exceeds file capacity"));
    }
    // Two files per component and two more: a limit of 10 components allows 22 files.
    auto workspace = core::temporary_workspace_with_file_limit(context, controls.max_workspace_bytes,
                                                               2 * controls.max_components + 2);
    if (!workspace) return Failure(NativeSurfaceError::of_workspace(workspace.error()));
    if (auto ok = write_atoms(workspace->directory() / "atoms", method, input, token); !ok) return Failure(ok.error());
    if (auto size = workspace->check_size(); !size) return Failure(NativeSurfaceError::of_workspace(size.error()));
    if (auto ok = run_process(program, method, controls, *workspace, token); !ok) return Failure(ok.error());
    // The polling loop measures the workspace before it asks for the status, so whatever the
    // program wrote between its last measurement and its end is caught here.
    if (auto size = workspace->check_size(); !size) return Failure(NativeSurfaceError::of_workspace(size.error()));
    auto surface = read(workspace->directory(), method, input, controls, context);
    if (!surface) return Failure(surface.error());
    // The reservation moves out along with the mesh, so that it is held as long as the result that
    // it accounts for.
    return NativeSurfaceMesh{std::move(surface->surface), controls, std::move(surface->reservation), method};
}

}  // namespace korvalin::surface

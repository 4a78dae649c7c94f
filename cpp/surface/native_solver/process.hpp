#pragma once
// The external surface program as a child process: spawned from an argument
// vector (no shell) in its workspace, in a process group of its own, standard
// input from the null device,
// standard output and error into "provider.log", supervised every 20 ms for
// cancellation, the workspace's size and file count, and a time limit. The
// child never outlives `run_process`: it is killed and reaped on every
// failure.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "core/execution/cancellation.hpp"
#include "core/execution/workspace.hpp"
#include "surface/native_solver/native_surface.hpp"

namespace korvalin::surface {

// The program's arguments after its path.
std::vector<std::string> native_surface_arguments(NativeSurfaceMethod method, const NativeSurfaceControls& controls);

// "exit status: 3", "signal: 9 (SIGKILL)", with " (core dumped)" when a core
// was written.
std::string wait_status_text(int status);

// The trimmed last 8192 bytes of the workspace's "provider.log", invalid
// UTF-8 replaced.
std::expected<std::string, core::IoError> diagnostic_tail(const std::filesystem::path& directory);

// A spawned child that leads a process group of its own, which holds every
// process it starts (a wrapper script's program, say). The group is ended
// with SIGKILL once the child has ended and whenever the child is dropped
// while it runs; the child is reaped after its group is signalled, so that
// its id, which names the group, cannot pass to another process meanwhile.
// A process that leaves the group (setsid, setpgid) is beyond its reach.
class Process {
public:
    explicit Process(pid_t pid) : pid_(pid) {}
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    // The wait status once the child has ended (its group is then ended
    // too), nothing while it runs.
    std::expected<std::optional<int>, core::IoError> try_wait();

private:
    // Kills the group and reaps the child; its wait status.
    int end_group() noexcept;

    pid_t pid_;
    std::optional<int> status_;
};

// Runs the program (canonical path) to its end in the workspace.
std::expected<void, NativeSurfaceError> run_process(const std::filesystem::path& executable, NativeSurfaceMethod method,
                                                    const NativeSurfaceControls& controls,
                                                    const core::TemporaryWorkspace& workspace,
                                                    const core::CancellationToken& token);

}  // namespace korvalin::surface

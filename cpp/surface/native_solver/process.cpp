/*
 * Spawns the surface program and polls it until it ends, is cancelled, outgrows its workspace or
 * runs out of time. run_process opens the log, builds the argument vector and spawn settings, then
 * hands the pid to a Process, whose destructor cleans up on the early returns of the polling loop.
 * try_wait and the destructor share status_: once it is set the child has been reaped, and neither
 * signals or waits again. When the program ends badly, diagnostic_tail reads back what it logged
 * and wait_status_text words its status for the error.
 */
#include "surface/native_solver/process.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/io/collect.hpp"
#include "core/io/file_handle.hpp"
#include "core/util/float_format.hpp"

extern char** environ;

namespace korvalin::surface {

namespace fs = std::filesystem;

std::vector<std::string> native_surface_arguments(NativeSurfaceMethod method, const NativeSurfaceControls& controls) {
    // The file names are relative and resolve because run_process changes the child's directory to
    // the workspace. Density and all_components have no effect on this command line.
    if (method == NativeSurfaceMethod::Surf)
        return {"-W", "1", "-R", core::format_float(controls.probe_radius), "atoms"};
    std::vector<std::string> out{"-if",           "atoms",
                                 "-of",           "surface",
                                 "-probe_radius", core::format_float(controls.probe_radius),
                                 "-density",      core::format_float(controls.density),
                                 "-no_area",      "-no_header",
                                 "-no_rest"};
    if (controls.all_components) out.push_back("-all_components");
    return out;
}

// Takes the raw value from waitpid, not an exit code: on Linux 768 (3 * 256) reads as "exit
// status: 3", and 139 (128 + 11) as "signal: 11 (SIGSEGV) (core dumped)".
std::string wait_status_text(int status) {
    if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        std::string out = "signal: " + std::to_string(signal);
        // Null for a number without an abbreviation, such as a real-time signal; the number then
        // stands alone.
        if (const char* name = sigabbrev_np(signal)) out += std::string(" (SIG") + name + ")";
        if (WCOREDUMP(status)) out += " (core dumped)";
        return out;
    }
    return "wait status: " + std::to_string(status);
}

namespace {

// The characters with the Unicode White_Space property, UTF-8 encoded.
constexpr std::string_view kWhiteSpace[] = {"\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085",
                                            "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
                                            "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028",
                                            "\u2029", "\u202f", "\u205f", "\u3000"};

// The result is a view into the caller's bytes and must not outlive them. Whole encodings are
// compared, so a multi-byte space is removed in one piece.
std::string_view trim_white_space(std::string_view text) {
    auto leading = [&] {
        for (auto w : kWhiteSpace) {
            if (text.starts_with(w)) return w.size();
        }
        return std::size_t{0};
    };
    auto trailing = [&] {
        for (auto w : kWhiteSpace) {
            if (text.ends_with(w)) return w.size();
        }
        return std::size_t{0};
    };
    // One character goes per pass. Text made only of white space ends up empty, and both lambdas
    // then return 0 because no table entry is empty.
    for (std::size_t n; (n = leading()) != 0;) text.remove_prefix(n);
    for (std::size_t n; (n = trailing()) != 0;) text.remove_suffix(n);
    return text;
}

// Close-on-exec keeps this descriptor itself out of the child, which gets its own copies through
// dup2.
std::expected<core::FileHandle, core::IoError> create_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(core::IoError::last());
    return core::FileHandle(fd);
}

}  // namespace

std::expected<std::string, core::IoError> diagnostic_tail(const fs::path& directory) {
    auto file = core::FileHandle::open_read((directory / "provider.log").string());
    if (!file) return std::unexpected(file.error());
    auto size = file->size();
    if (!size) return std::unexpected(size.error());
    const std::uint64_t window = 8192;
    // A log of 10000 bytes is read from offset 1808, a shorter one from 0. The cut may fall inside
    // a UTF-8 character, which the lossy conversion below absorbs.
    if (auto moved = file->seek(*size > window ? *size - window : 0); !moved) return std::unexpected(moved.error());
    std::string bytes(window, '\0');
    auto n = file->read_up_to(std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
    if (!n) return std::unexpected(n.error());
    bytes.resize(*n);
    return std::string(trim_white_space(core::utf8_lossy(bytes)));
}

Process::~Process() {
    if (!status_) status_ = end_group();
}

// Blocks until the child is reaped. If the child had already ended, SIGKILL no longer alters its
// status, so the value returned is that of its own exit.
int Process::end_group() noexcept {
    // The child, unreaped, keeps the group's id from being given out again.
    ::kill(-pid_, SIGKILL);
    int status = 0;
    // A signal handler can interrupt the wait; stopping there would leave the child unreaped.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

std::expected<std::optional<int>, core::IoError> Process::try_wait() {
    // After reaping, the pid may belong to another process, so the stored status answers later
    // calls.
    if (status_) return status_;
    siginfo_t info{};
    int done;
    do {
        // Looked at, not reaped: the group is ended first.
        done = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (done < 0 && errno == EINTR);
    if (done < 0) return std::unexpected(core::IoError::last());
    // waitid with WNOHANG also succeeds while the child is still running; a zero si_pid tells that
    // case apart.
    if (info.si_pid == 0) return std::optional<int>();
    status_ = end_group();
    return status_;
}

namespace {

// posix_spawn's file actions and attributes, destroyed on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

}  // namespace

std::expected<void, NativeSurfaceError> run_process(const fs::path& executable, NativeSurfaceMethod method,
                                                    const NativeSurfaceControls& controls,
                                                    const core::TemporaryWorkspace& workspace,
                                                    const core::CancellationToken& token) {
    const fs::path& directory = workspace.directory();
    auto log = create_file(directory / "provider.log");
    if (!log) return std::unexpected(NativeSurfaceError::io(log.error().message()));
    // The duplicate shares one file offset with the original, so output and error text follow each
    // other in the log instead of overwriting.
    const int duplicate = ::fcntl(log->fd(), F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0) return std::unexpected(NativeSurfaceError::io(core::IoError::last().message()));
    const core::FileHandle error_log(duplicate);

    std::vector<std::string> arguments = native_surface_arguments(method, controls);
    arguments.insert(arguments.begin(), executable.string());
    std::vector<char*> argv;
    // The pointers refer to the strings in `arguments`, which must not change from here until the
    // spawn. The path was inserted first for that reason.
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // File actions run in the order they are added. Both copies have to be made before the
    // close-from action below, which also closes the log descriptors they come from.
    posix_spawn_file_actions_adddup2(&setup.actions, log->fd(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, error_log.fd(), STDERR_FILENO);
    // This happens before the program is executed, so a relative executable path would be looked
    // up in the workspace; the caller passes an absolute one.
    posix_spawn_file_actions_addchdir_np(&setup.actions, directory.c_str());
    // Descriptors the calling process left inheritable stay out of the child.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    // The child starts with no blocked signal and default dispositions, whatever
    // the calling process (an interpreter) has set.
    sigset_t empty, all;
    sigemptyset(&empty);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attributes, &empty);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    // A group of its own, led by the child: ending the group ends whatever the
    // program started, and a Ctrl-C at the terminal reaches only this
    // process, which then ends the group.
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    // Without these flags the mask, the dispositions and the group set above are ignored.
    // end_group depends on the group, since it signals the negated pid.
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = 0;
    // posix_spawn returns the error number itself, hence from_errno instead of last.
    const int spawned =
        ::posix_spawn(&pid, executable.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (spawned != 0) return std::unexpected(NativeSurfaceError::io(core::IoError::from_errno(spawned).message()));
    // From here on, leaving the function by any return ends the group and reaps the child.
    Process child(pid);
    const auto start = std::chrono::steady_clock::now();
    while (true) {
        if (token.is_cancelled()) return std::unexpected(NativeSurfaceError::cancelled());
        if (auto size = workspace.check_size(); !size)
            return std::unexpected(NativeSurfaceError::of_workspace(size.error()));
        auto status = child.try_wait();
        if (!status) return std::unexpected(NativeSurfaceError::io(status.error().message()));
        // The outer optional says whether the child has ended, the inner value how; zero means a
        // normal exit with code 0.
        if (*status) {
            if (**status == 0) return {};
            auto tail = diagnostic_tail(directory);
            if (!tail) return std::unexpected(NativeSurfaceError::io(tail.error().message()));
            return std::unexpected(NativeSurfaceError::failed(std::move(*tail), wait_status_text(**status)));
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // Tested after the status, so a program that finished during the last sleep is judged by
        // its result even if the limit has passed meanwhile.
        if (elapsed >= controls.time_limit) return std::unexpected(NativeSurfaceError::timed_out());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace korvalin::surface

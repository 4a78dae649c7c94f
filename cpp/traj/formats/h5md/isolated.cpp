/*
 * Forks a child that performs the read and turns the bytes it sends through a pipe into a
 * trajectory or one error. In the child, run calls the given function, encode flattens the result
 * and write_all sends it; the parent gathers the bytes until the pipe closes, collects the exit
 * status and hands them to decode. The format is defined only by the order of calls in encode and
 * decode, so a field added to one belongs at the same place in the other. Numbers travel in the
 * machine's own byte layout, as both ends are the same program.
 */
#include "traj/formats/h5md/isolated.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

namespace korvalin::traj::isolated {
namespace {

// Values follow one another without tags or padding; data of variable length is preceded by its
// count in 64 bits.
class Writer {
public:
    void byte(std::uint8_t v) { out.push_back(v); }
    void u64(std::uint64_t v) { raw(&v, sizeof v); }
    void f64(double v) { raw(&v, sizeof v); }
    void text(const std::string& s) {
        u64(s.size());
        raw(s.data(), s.size());
    }
    // A presence byte, then the value if there is one: an empty optional double takes 1 byte, a
    // set one 9.
    template <class T>
    void optional(const std::optional<T>& v, void (Writer::*put)(T)) {
        byte(v.has_value());
        if (v) (this->*put)(*v);
    }
    void vectors(const std::vector<Vec3f>& v) {
        u64(v.size());
        raw(v.data(), v.size() * sizeof(Vec3f));
    }
    void raw(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    }
    std::vector<std::uint8_t> out;
};

// Failure is sticky: the first read past the end clears ok_, and from then on reads give zero or
// empty values and the position stays put. A caller can read a run of fields and test once
// afterwards.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
    bool ok() const { return ok_; }
    // Bytes left over count against the message as much as missing ones.
    bool done() const { return ok_ && pos_ == in_.size(); }
    std::uint8_t byte() {
        std::uint8_t v = 0;
        raw(&v, 1);
        return v;
    }
    std::uint64_t u64() {
        std::uint64_t v = 0;
        raw(&v, sizeof v);
        return v;
    }
    double f64() {
        double v = 0;
        raw(&v, sizeof v);
        return v;
    }
    std::string text() {
        const std::uint64_t n = u64();
        if (!fits(n, 1)) return {};
        std::string s(reinterpret_cast<const char*>(in_.data() + pos_), n);
        pos_ += n;
        return s;
    }
    std::optional<double> optional_f64() {
        if (!byte()) return std::nullopt;
        return f64();
    }
    std::vector<Vec3f> vectors() {
        const std::uint64_t n = u64();
        if (!fits(n, sizeof(Vec3f))) return {};
        std::vector<Vec3f> v(n);
        raw(v.data(), n * sizeof(Vec3f));
        return v;
    }

private:
    // `n` items of `size` bytes remain (lengths are checked before allocating).
    bool fits(std::uint64_t n, std::uint64_t size) {
        // Dividing what remains avoids an overflow in n * size: with 30 bytes left and items of
        // 12, 30 / 12 is 2, so n = 3 fails.
        if (!ok_ || n > (in_.size() - pos_) / size) ok_ = false;
        return ok_;
    }
    void raw(void* p, std::size_t n) {
        if (!fits(n, 1)) return;
        std::memcpy(p, in_.data() + pos_, n);
        pos_ += n;
    }
    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// How often the parent looks at the cancellation while the child reads.
constexpr std::int64_t kPollMilliseconds = 20;

// This process's data size (brk and private writable mappings, as the data
// limit counts them) plus `extra`, saturating; unlimited when it cannot be read.
rlim_t data_limit_for(std::uint64_t extra) {
    std::uint64_t kib = 0;
    bool found = false;
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            if (std::sscanf(line, "VmData: %" SCNu64 " kB", &kib) == 1) {
                found = true;
                break;
            }
        }
        std::fclose(status);
    }
    if (!found || kib > UINT64_MAX / 1024) return RLIM_INFINITY;
    // With VmData at 2048 kB and 4 GiB extra, the limit is 2097152 + 4294967296 = 4297064448
    // bytes.
    const std::uint64_t now = kib * 1024;
    if (extra > UINT64_MAX - now) return RLIM_INFINITY;
    return static_cast<rlim_t>(now + extra);
}

// One write may take only part of the buffer, so the rest is offered again until none is left.
bool write_all(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t done = write(fd, p, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        p += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

}  // namespace

std::vector<std::uint8_t> encode(const std::expected<H5mdTrajectory, H5mdError>& result) {
    Writer w;
    w.byte(result.has_value());
    if (!result) {
        const H5mdError& e = result.error();
        w.byte(static_cast<std::uint8_t>(e.kind));
        w.text(e.text);
        w.text(e.found);
        w.u64(e.dimensions.size());
        for (std::uint64_t d : e.dimensions) w.u64(d);
        return std::move(w.out);
    }
    // Of the options only the particles group is sent: the parent holds the others, but an empty
    // group name is resolved during the read.
    w.text(result->metadata.options.particles_group);
    w.text(result->metadata.creator_name);
    w.text(result->metadata.creator_version);
    w.u64(result->frames.size());
    for (const Timestep& f : result->frames) {
        w.optional(f.time, &Writer::f64);
        w.optional(f.dt, &Writer::f64);
        w.byte(f.cell.has_value());
        if (f.cell) w.raw(f.cell->data(), sizeof(Cell));
        w.vectors(f.positions);
        w.byte(f.velocities.has_value());
        if (f.velocities) w.vectors(*f.velocities);
        w.byte(f.forces.has_value());
        if (f.forces) w.vectors(*f.forces);
        w.u64(static_cast<std::uint64_t>(f.step));
    }
    return std::move(w.out);
}

std::optional<std::expected<H5mdTrajectory, H5mdError>> decode(std::span<const std::uint8_t> bytes,
                                                               const H5mdOptions& options) {
    Reader r(bytes);
    // An empty message gives 0 here, takes the error branch and fails at done(), so it decodes to
    // none.
    if (!r.byte()) {
        H5mdError e;
        const std::uint8_t kind = r.byte();
        // Checked before the cast, so that a byte above NotH5md never becomes a kind.
        if (kind > static_cast<std::uint8_t>(H5mdError::Kind::NotH5md)) return std::nullopt;
        e.kind = static_cast<H5mdError::Kind>(kind);
        e.text = r.text();
        e.found = r.text();
        const std::uint64_t n = r.u64();
        for (std::uint64_t k = 0; k < n && r.ok(); ++k) e.dimensions.push_back(r.u64());
        if (!r.done()) return std::nullopt;
        return std::unexpected(std::move(e));
    }
    H5mdTrajectory out;
    out.metadata.options = options;
    out.metadata.options.particles_group = r.text();
    out.metadata.creator_name = r.text();
    out.metadata.creator_version = r.text();
    const std::uint64_t frames = r.u64();
    // Testing ok() ends the loop at the first missing byte, however large the count; the half-read
    // frame is dropped with the rest by the done() test.
    for (std::uint64_t k = 0; k < frames && r.ok(); ++k) {
        Timestep f;
        f.time = r.optional_f64();
        f.dt = r.optional_f64();
        if (r.byte()) {
            Cell cell{};
            for (double& v : cell) v = r.f64();
            f.cell = cell;
        }
        f.positions = r.vectors();
        if (r.byte()) f.velocities = r.vectors();
        if (r.byte()) f.forces = r.vectors();
        f.step = static_cast<std::int64_t>(r.u64());
        out.frames.push_back(std::move(f));
    }
    if (!r.done()) return std::nullopt;
    return out;
}

std::expected<H5mdTrajectory, H5mdError> run(const std::function<std::expected<H5mdTrajectory, H5mdError>()>& read,
                                             const H5mdOptions& options, H5mdError failure, H5mdError overtime,
                                             std::chrono::milliseconds limit, const H5mdProcessBounds& bounds) {
    // The child's data limit counts what it inherits: it may grow by the
    // bounds' memory limit. Read here, as the child should call nothing that
    // could take a lock another thread of this process held at the fork.
    const rlim_t data_limit = data_limit_for(bounds.memory_limit);
    int fds[2];
    // Close-on-exec keeps the write end out of programs the host may start meanwhile; a copy held
    // there would delay the end of the stream.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return std::unexpected(H5mdError::hdf5("cannot open a pipe to the reading process"));
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return std::unexpected(H5mdError::hdf5("cannot start the reading process"));
    }
    if (pid == 0) {
        // Fatal signals end the child at once, past any handler of the host (an
        // interpreter's) that would report them as its own; the library's own
        // messages go nowhere.
        for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) std::signal(signal, SIG_DFL);
        rlimit data{};
        if (getrlimit(RLIMIT_DATA, &data) == 0) {
            // The soft limit may not exceed the hard one, or setrlimit would fail.
            data.rlim_cur = std::min(data_limit, data.rlim_max);
            setrlimit(RLIMIT_DATA, &data);
        }
        close(fds[0]);
        if (const int null = open("/dev/null", O_WRONLY); null >= 0) dup2(null, STDERR_FILENO);
        // Nothing may unwind out of the child into the host's frames (a test
        // runner's or an interpreter's, which would go on running as a copy).
        try {
            const std::vector<std::uint8_t> message = encode(read());
            // _exit skips the exit handlers and the unflushed stdio buffers inherited from the
            // host, which would otherwise take effect twice.
            _exit(write_all(fds[1], message.data(), message.size()) ? 0 : 1);
        } catch (...) {
            _exit(1);
        }
    }
    // While the parent held its own copy of the write end, read would not report the end of the
    // stream after the child exits.
    close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<std::uint8_t> message;
    std::uint8_t chunk[65536];
    enum class Stop { None, Late, Cancelled } stop = Stop::None;
    // The pipe is drained while the child still runs, because a message larger than the pipe's
    // buffer blocks the child until someone reads.
    for (;;) {
        if (bounds.cancellation && bounds.cancellation->is_cancelled()) {
            stop = Stop::Cancelled;
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The cast drops fractions, so less than one millisecond left already counts as late.
        if (left.count() <= 0) {
            stop = Stop::Late;
            break;
        }
        pollfd wait{fds[0], POLLIN, 0};
        // The wait is cut short near the deadline: with 7 ms left it lasts 7, not 20.
        const int ready = poll(&wait, 1, static_cast<int>(std::min<std::int64_t>(left.count(), kPollMilliseconds)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;
        const ssize_t got = ::read(fds[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        // Zero means the write end was closed, by a child that finished or one that died; the exit
        // status tells which.
        if (got <= 0) break;
        message.insert(message.end(), chunk, chunk + got);
    }
    if (stop != Stop::None) kill(pid, SIGKILL);
    close(fds[0]);
    int status = 0;
    // Collecting the status leaves no zombie behind. If the host has already reaped the child,
    // status stays 0 and decode alone judges the message.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) break;
    }
    // The stop reasons come before the status, since a child killed above would otherwise be
    // reported as `failure`.
    if (stop == Stop::Cancelled) return std::unexpected(H5mdError::hdf5("the read was cancelled"));
    if (stop == Stop::Late) return std::unexpected(std::move(overtime));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(std::move(failure));
    auto result = decode(message, options);
    if (!result) return std::unexpected(std::move(failure));
    return std::move(*result);
}

}  // namespace korvalin::traj::isolated

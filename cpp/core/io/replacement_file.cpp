#include "core/io/replacement_file.hpp"

#include "core/execution/spill.hpp"
#include "core/util/fnv.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace korvalin::core {

namespace {

// How many symbolic links are followed before the path is a loop (ELOOP),
// as the kernel counts them.
constexpr int kMaxLinks = 40;

// Names the process-id space of this process, so that a writer's id read from
// a temporary file's name is looked up only where it names the same process:
// a hash of the kernel's boot id and of the process-id namespace. None where
// either cannot be read; temporary files are then never judged stale.
const std::optional<std::string>& process_space() {
    static const std::optional<std::string> tag = []() -> std::optional<std::string> {
        char boot[64] = {};
        const int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        const ssize_t got = ::read(fd, boot, sizeof boot - 1);
        ::close(fd);
        char space[64] = {};
        const ssize_t linked = ::readlink("/proc/self/ns/pid", space, sizeof space - 1);
        if (got <= 0 || linked <= 0) return std::nullopt;
        const std::uint64_t hash = fnv1a64(std::string(boot, static_cast<std::size_t>(got)) +
                                           std::string(space, static_cast<std::size_t>(linked)));
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
        return std::string(hex, 12);
    }();
    return tag;
}

// The start of the temporary files' names for a destination: "." and the
// destination's name (its first 64 bytes), ".korvalin-" and the process
// space, "-"; the writer's process id, "-" and random characters follow.
std::string temporary_prefix(std::string stem, const std::string& space) {
    if (stem.empty()) stem = "output";
    if (stem.size() > 64) stem.resize(64);
    return "." + stem + ".korvalin-" + space + "-";
}

// Removes the temporary files in `directory` that start with `prefix` and
// whose writer's process no longer exists. A file whose process id cannot be
// read, or whose process exists (or may: any answer but "no such process"),
// is left alone; so is anything that is not a regular file.
void remove_stale_temporaries(const std::filesystem::path& directory, std::string_view prefix) {
    DIR* listing = ::opendir(directory.empty() ? "." : directory.c_str());
    if (listing == nullptr) return;
    const int fd = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (!name.starts_with(prefix)) continue;
        const std::string_view rest = name.substr(prefix.size());
        const std::size_t dash = rest.find('-');
        if (dash == 0 || dash == std::string_view::npos || dash > 9) continue;
        pid_t pid = 0;
        bool digits = true;
        for (char c : rest.substr(0, dash)) {
            digits = digits && c >= '0' && c <= '9';
            pid = pid * 10 + (c - '0');
        }
        if (!digits || pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        struct stat st{};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            ::unlinkat(fd, entry->d_name, 0);
        }
    }
    ::closedir(listing);
}

// The path with every symbolic link of its last component followed: the
// file the bytes end up in. A link to a missing file gives that file's
// path (the write creates it). Fails with the error of a link that cannot
// be read, ELOOP for a loop.
std::expected<std::filesystem::path, IoError> follow_links(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat st{};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno == ENOENT) return current;
            return std::unexpected(IoError::last());
        }
        if (!S_ISLNK(st.st_mode)) return current;
        std::string text(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t got = ::readlink(current.c_str(), text.data(), text.size());
        if (got < 0) return std::unexpected(IoError::last());
        if (static_cast<std::size_t>(got) >= text.size()) {
            // The link changed while it was read: read it again.
            --hops;
            continue;
        }
        text.resize(static_cast<std::size_t>(got));
        const std::filesystem::path link(text);
        current = link.is_absolute() ? link : current.parent_path() / link;
    }
    return std::unexpected(IoError::from_errno(ELOOP));
}

// The process's file-creation mask, read without changing it (umask() sets
// the mask while it reads it, which races with every other thread's file
// creation); 022 where the kernel does not report it.
mode_t current_umask() {
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 022;
    char text[4096];
    ssize_t got;
    do {
        got = ::read(fd, text, sizeof text - 1);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got <= 0) return 022;
    const std::string_view status(text, static_cast<std::size_t>(got));
    const std::size_t at = status.find("\nUmask:");
    if (at == std::string_view::npos) return 022;
    mode_t mask = 0;
    bool any = false;
    for (std::size_t k = at + 7; k < status.size() && status[k] != '\n'; ++k) {
        const char c = status[k];
        if (c >= '0' && c <= '7') {
            mask = static_cast<mode_t>(mask * 8 + static_cast<mode_t>(c - '0'));
            any = true;
        } else if (c != ' ' && c != '\t') {
            return 022;
        }
    }
    return any ? (mask & 0777) : 022;
}

// Opens a character device or FIFO for writing into it. A FIFO with no
// reader yet waits for one, as a shell's redirection does (a signal ends the
// wait with EINTR).
std::expected<FileHandle, IoError> open_direct(const std::filesystem::path& target, bool fifo) {
    int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENXIO && fifo) fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::last());
    FileHandle file(fd);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(IoError::last());
    return file;
}

bool replaceable(mode_t mode) { return S_ISREG(mode) || S_ISLNK(mode); }

}  // namespace

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : file_(std::move(other.file_)),
      target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, {})),
      direct_(other.direct_),
      replaces_(other.replaces_),
      mode_(other.mode_),
      owner_(other.owner_),
      group_(other.group_) {}

ReplacementFile& ReplacementFile::operator=(ReplacementFile&& other) noexcept {
    if (this != &other) {
        discard();
        file_ = std::move(other.file_);
        target_ = std::move(other.target_);
        temporary_ = std::exchange(other.temporary_, {});
        direct_ = other.direct_;
        replaces_ = other.replaces_;
        mode_ = other.mode_;
        owner_ = other.owner_;
        group_ = other.group_;
    }
    return *this;
}

ReplacementFile::~ReplacementFile() { discard(); }

std::expected<ReplacementFile, IoError> ReplacementFile::create(const std::filesystem::path& destination) {
    if (destination.empty()) return std::unexpected(IoError::from_errno(ENOENT));
    if (destination.native().find('\0') != std::string::npos) {
        return std::unexpected(IoError::with_text("path holds a NUL byte"));
    }
    auto followed = follow_links(destination);
    if (!followed) return std::unexpected(std::move(followed.error()));
    ReplacementFile out;
    out.target_ = std::move(*followed);

    struct stat existing{};
    if (::stat(out.target_.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
        if (S_ISSOCK(existing.st_mode)) return std::unexpected(IoError::with_text("destination is a socket"));
        if (S_ISBLK(existing.st_mode)) return std::unexpected(IoError::with_text("destination is a block device"));
        if (S_ISCHR(existing.st_mode) || S_ISFIFO(existing.st_mode)) {
            auto opened = open_direct(out.target_, S_ISFIFO(existing.st_mode));
            if (!opened) return std::unexpected(std::move(opened.error()));
            out.file_ = std::move(*opened);
            out.direct_ = true;
            return out;
        }
        if (::access(out.target_.c_str(), W_OK) != 0) return std::unexpected(IoError::last());
        out.replaces_ = true;
        out.mode_ = existing.st_mode & 0777;
        out.owner_ = existing.st_uid;
        out.group_ = existing.st_gid;
    } else if (errno != ENOENT) {
        return std::unexpected(IoError::last());
    }

    const std::filesystem::path directory = out.target_.parent_path();
    // Without a known process space the name holds no process id, and no
    // file is ever judged stale.
    const std::optional<std::string>& space = process_space();
    const std::string prefix = temporary_prefix(out.target_.filename().native(), space.value_or("unknown"));
    if (space) remove_stale_temporaries(directory, prefix);
    const std::string own = space ? prefix + std::to_string(::getpid()) + "-" : prefix;
    for (int attempt = 0;; ++attempt) {
        std::filesystem::path candidate = directory / (own + random_name_characters(8));
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            out.file_ = FileHandle(fd);
            out.temporary_ = std::move(candidate);
            return out;
        }
        if (errno != EEXIST || attempt >= 100) return std::unexpected(IoError::last());
    }
}

std::expected<void, IoError> ReplacementFile::write_all(std::span<const std::uint8_t> bytes) const {
    if (!file_.valid()) return std::unexpected(IoError::from_errno(EBADF));
    return file_.write_all(bytes);
}

std::expected<void, IoError> ReplacementFile::write_all(std::string_view bytes) const {
    return write_all(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void ReplacementFile::discard() noexcept {
    file_.close();
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

// An existing destination is swapped with the temporary file in one step,
// and the old file, now under the temporary name, is removed: renaming over
// an existing file makes ext4 (auto_da_alloc) start writing the new file's
// data out within the call, which takes milliseconds per megabyte on a busy
// disk, where the swap leaves the data to the kernel's writeback as a write
// in place would. Where the swap cannot be made (no destination yet, or a
// file system without it), a plain rename.
std::expected<void, IoError> ReplacementFile::commit() {
    if (!file_.valid()) return std::unexpected(IoError::from_errno(EBADF));
    const auto fail = [&](IoError error) -> std::expected<void, IoError> {
        discard();
        return std::unexpected(std::move(error));
    };
    if (!direct_) {
        // The replaced file's permissions, and its owner and group where
        // this process may give them (else its group alone, else neither);
        // a new file the mode a file created under the umask gets.
        const int fd = file_.fd();
        if (replaces_) {
            if (::fchown(fd, owner_, group_) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), group_);
        }
        (void)::fchmod(fd, replaces_ ? static_cast<mode_t>(mode_) : (0666 & ~current_umask()));
    }
    if (::close(file_.release()) != 0 && errno != EINTR) return fail(IoError::last());
    if (direct_) return {};
    struct stat now{};
    if (::lstat(target_.c_str(), &now) == 0 && !replaceable(now.st_mode) && !S_ISDIR(now.st_mode)) {
        // Something that is not a file took the destination's place while
        // the file was written: it is not replaced.
        return fail(IoError::with_text("destination is no longer a regular file"));
    }
#ifdef RENAME_EXCHANGE
    if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0) {
        if (::unlink(temporary_.c_str()) != 0 && errno == EISDIR) {
            // A directory took the destination's place meanwhile: it goes
            // back, as a rename onto it would have been refused.
            ::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE);
            return fail(IoError::from_errno(EISDIR));
        }
        temporary_.clear();
        return {};
    }
#endif
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) return fail(IoError::last());
    temporary_.clear();
    return {};
}

}  // namespace korvalin::core

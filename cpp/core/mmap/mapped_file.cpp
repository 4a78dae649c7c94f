#include "core/mmap/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <limits>
#include <mutex>
#include <utility>

namespace korvalin::core {

namespace {

// The guard of mappings of files that other processes may cut. A process
// that truncates a mapped file makes every later access past the new end
// fault (SIGBUS). The handler below replaces the pages of a guarded mapping
// from the fault on with zero pages and marks the mapping, so the access goes
// on and the reader of the mapping learns afterwards that its bytes are not
// the file's. Faults elsewhere go to the handler that was there before.
//
// Each slot is free (0), being set up or taken down (1), or live (2); the
// handler only looks at live slots, whose fields were written before.
constexpr int kGuardSlots = 64;

struct GuardSlot {
    std::atomic<int> state{0};
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};  // page-aligned
    std::atomic<int> fd{-1};
    std::atomic<bool> tripped{false};
};

GuardSlot g_slots[kGuardSlots];
struct sigaction g_previous;
bool g_guard_ready = false;

std::uintptr_t page_size() {
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

// Zero pages from the page holding `from` to the end of the slot's mapping.
void zero_from(GuardSlot& slot, std::uintptr_t from, std::uintptr_t page) {
    const std::uintptr_t start = from - from % page;
    const std::uintptr_t end = slot.end.load(std::memory_order_relaxed);
    if (start < end) {
        ::mmap(reinterpret_cast<void*>(start), end - start, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    }
    slot.tripped.store(true, std::memory_order_relaxed);
}

void on_bus_error(int signal, siginfo_t* info, void* context) {
    const int saved = errno;
    const std::uintptr_t page = page_size();
    bool handled = false;
    if (info != nullptr && info->si_code > 0) {
        // A fault: ours when it lies in a live guarded mapping.
        const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
        for (GuardSlot& slot : g_slots) {
            if (slot.state.load(std::memory_order_acquire) != 2) continue;
            if (address >= slot.begin.load(std::memory_order_relaxed) &&
                address < slot.end.load(std::memory_order_relaxed)) {
                zero_from(slot, address, page);
                handled = true;
                break;
            }
        }
    } else {
        // Raised by another handler that took the fault first and passes it
        // on: the mappings whose files are now shorter get their tails
        // replaced, after which the faulting access succeeds when retried.
        for (GuardSlot& slot : g_slots) {
            if (slot.state.load(std::memory_order_acquire) != 2) continue;
            struct stat st;
            if (::fstat(slot.fd.load(std::memory_order_relaxed), &st) != 0 || st.st_size < 0) continue;
            const std::uintptr_t begin = slot.begin.load(std::memory_order_relaxed);
            const auto kept = static_cast<std::uintptr_t>(st.st_size);
            if (begin + kept < slot.end.load(std::memory_order_relaxed)) {
                zero_from(slot, begin + (kept + page - 1) / page * page, page);
                handled = true;
            }
        }
    }
    errno = saved;
    if (handled) return;
    if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
        g_previous.sa_sigaction(signal, info, context);
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(signal);
    } else {
        // As without the guard: a fault repeats and ends the process, a
        // signal sent is raised again.
        ::signal(signal, SIG_DFL);
        if (info == nullptr || info->si_code <= 0) ::raise(signal);
    }
}

bool guard_ready() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action{};
        action.sa_sigaction = on_bus_error;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        g_guard_ready = ::sigaction(SIGBUS, &action, &g_previous) == 0;
    });
    return g_guard_ready;
}

int take_slot(std::uintptr_t begin, std::uintptr_t end, int fd) {
    for (int i = 0; i < kGuardSlots; ++i) {
        int expected = 0;
        GuardSlot& slot = g_slots[i];
        if (!slot.state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) continue;
        slot.begin.store(begin, std::memory_order_relaxed);
        slot.end.store(end, std::memory_order_relaxed);
        slot.fd.store(fd, std::memory_order_relaxed);
        slot.tripped.store(false, std::memory_order_relaxed);
        slot.state.store(2, std::memory_order_release);
        return i;
    }
    return -1;
}

std::int64_t nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

MappedFile::MappedFile(MappedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      address_(std::exchange(other.address_, nullptr)),
      length_(std::exchange(other.length_, 0)),
      guard_(std::exchange(other.guard_, -1)),
      modified_ns_(other.modified_ns_) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
        address_ = std::exchange(other.address_, nullptr);
        length_ = std::exchange(other.length_, 0);
        guard_ = std::exchange(other.guard_, -1);
        modified_ns_ = other.modified_ns_;
    }
    return *this;
}

MappedFile::~MappedFile() { reset(); }

void MappedFile::reset() {
    if (guard_ >= 0) {
        // Out of the handler's sight before the pages go.
        g_slots[guard_].state.store(1, std::memory_order_release);
    }
    if (address_ != nullptr) {
        // Unmap whole pages: from the page boundary at or below the address, for the
        // length plus that misalignment.
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        const auto start = reinterpret_cast<std::uintptr_t>(address_);
        const std::uintptr_t aligned = start - start % page;
        ::munmap(reinterpret_cast<void*>(aligned), length_ + (start - aligned));
        address_ = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    length_ = 0;
    if (guard_ >= 0) {
        g_slots[guard_].state.store(0, std::memory_order_release);
        guard_ = -1;
    }
}

std::expected<MappedFile, IoError> MappedFile::map_file_unchecked(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::unexpected(IoError::last());
    const auto length = static_cast<std::uint64_t>(st.st_size);
    if (length == 0) return MappedFile();

    const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return std::unexpected(IoError::last());
    if (length > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
        ::close(dup);
        return std::unexpected(IoError::with_text("memory map length overflows isize"));
    }
    void* address = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED, dup, 0);
    if (address == MAP_FAILED) {
        IoError error = IoError::last();
        ::close(dup);
        return std::unexpected(std::move(error));
    }
    MappedFile mapped;
    mapped.fd_ = dup;
    mapped.address_ = address;
    mapped.length_ = static_cast<std::size_t>(length);
    return mapped;
}

std::expected<MappedFile, IoError> MappedFile::map_file_guarded(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::unexpected(IoError::last());
    if (!S_ISREG(st.st_mode)) return std::unexpected(IoError::with_text("not a regular file"));
    if (!guard_ready()) return std::unexpected(IoError::with_text("no guard against faults could be set up"));
    const auto length = static_cast<std::uint64_t>(st.st_size);
    if (length == 0) return MappedFile();
    if (length > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max() / 2)) {
        return std::unexpected(IoError::with_text("memory map length overflows isize"));
    }
    const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return std::unexpected(IoError::last());
    void* address = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_PRIVATE, dup, 0);
    if (address == MAP_FAILED) {
        IoError error = IoError::last();
        ::close(dup);
        return std::unexpected(std::move(error));
    }
    const std::uintptr_t page = page_size();
    const auto begin = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t end = begin + (static_cast<std::uintptr_t>(length) + page - 1) / page * page;
    const int slot = take_slot(begin, end, dup);
    if (slot < 0) {
        ::munmap(address, static_cast<std::size_t>(length));
        ::close(dup);
        return std::unexpected(IoError::with_text("too many guarded mappings"));
    }
    MappedFile mapped;
    mapped.fd_ = dup;
    mapped.address_ = address;
    mapped.length_ = static_cast<std::size_t>(length);
    mapped.guard_ = slot;
    mapped.modified_ns_ = nanoseconds(st.st_mtim);
    return mapped;
}

std::optional<MappedFile::Change> MappedFile::change() const {
    if (guard_ < 0) return std::nullopt;
    struct stat st;
    const bool known = ::fstat(fd_, &st) == 0;
    const auto size = known ? static_cast<std::uint64_t>(st.st_size) : std::uint64_t{0};
    if (known && size < length_) {
        return Change{true, "its size fell from " + std::to_string(length_) + " to " + std::to_string(size) +
                                " bytes during the read"};
    }
    if (known && (size != length_ || nanoseconds(st.st_mtim) != modified_ns_)) {
        return Change{false, "it was modified during the read"};
    }
    if (g_slots[guard_].tripped.load(std::memory_order_relaxed)) {
        return Change{false, "a part of it could not be read during the read"};
    }
    if (!known) return Change{false, IoError::last().message()};
    return std::nullopt;
}

}  // namespace korvalin::core

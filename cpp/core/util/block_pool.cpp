/*
 * Serves small blocks from per-thread free lists, one per power-of-two size class, with the heap
 * behind them. give() pushes a block on its class's list and take() pops the latest one; a free
 * block's first bytes hold the link to the next. The lists are thread-local, so no lock is taken.
 */
#include "core/util/block_pool.hpp"

#include <bit>
#include <cstdint>

namespace korvalin::core::block_pool {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPooled = false;
#else
constexpr bool kPooled = true;
#endif
#else
constexpr bool kPooled = true;
#endif

// Classes of 64, 128, ..., 2048 bytes.
constexpr std::size_t kSmallest = 64;
constexpr std::size_t kClasses = 6;
constexpr std::size_t kLargest = kSmallest << (kClasses - 1);
// The bytes of one class a thread keeps.
constexpr std::size_t kKeptBytes = std::size_t{256} << 10;

// Rounds up to a class: 129 bytes give 128 / 64 = 2, whose bit width is 2, the class of 256 bytes.
// Sizes up to 64, zero included, skip the subtraction, which would wrap at zero.
constexpr std::size_t class_of(std::size_t bytes) noexcept {
    return bytes <= kSmallest ? 0 : static_cast<std::size_t>(std::bit_width((bytes - 1) / kSmallest));
}
constexpr std::size_t class_bytes(std::size_t c) noexcept { return kSmallest << c; }

static_assert(class_of(1) == 0 && class_of(64) == 0 && class_of(65) == 1 && class_of(128) == 1);
static_assert(class_of(1224) == 5 && class_of(kLargest) == kClasses - 1);

struct FreeLists {
    void* head[kClasses];
    std::uint32_t count[kClasses];
    // The lists are freed at the thread's exit once a block joined them;
    // after that, blocks go back to the heap.
    bool armed;
    bool closed;
};

// Trivially destructible, so that it stays readable while the thread's
// other thread-local objects are destroyed.
constinit thread_local FreeLists lists{};

struct Drain {
    ~Drain() {
        FreeLists& l = lists;
        // Set before the lists are emptied: a block given back later in the thread's exit would
        // otherwise join a list that nothing drains again.
        l.closed = true;
        for (std::size_t c = 0; c < kClasses; ++c) {
            while (void* block = l.head[c]) {
                l.head[c] = *static_cast<void**>(block);
                ::operator delete(block, class_bytes(c));
            }
            l.count[c] = 0;
        }
    }
};

// The first call on a thread constructs `drain`, which registers its destructor for the thread's
// exit.
[[gnu::noinline]] void arm() {
    thread_local Drain drain;
    static_cast<void>(drain);
}

}  // namespace

void* take(std::size_t bytes) {
    if (!kPooled || bytes > kLargest) return ::operator new(bytes);
    const std::size_t c = class_of(bytes);
    FreeLists& l = lists;
    if (void* block = l.head[c]) {
        l.head[c] = *static_cast<void**>(block);
        --l.count[c];
        return block;
    }
    // Allocates the whole class size, not `bytes`, so that the block can later serve any request
    // of its class and the sized delete matches.
    return ::operator new(class_bytes(c));
}

void give(void* block, std::size_t bytes) noexcept {
    if (!kPooled || bytes > kLargest) {
        ::operator delete(block, bytes);
        return;
    }
    const std::size_t c = class_of(bytes);
    FreeLists& l = lists;
    // The limit is 4096 blocks in the 64-byte class and 128 in the 2048-byte class.
    if (l.closed || l.count[c] >= kKeptBytes / class_bytes(c)) {
        ::operator delete(block, class_bytes(c));
        return;
    }
    if (!l.armed) {
        l.armed = true;
        arm();
    }
    *static_cast<void**>(block) = l.head[c];
    l.head[c] = block;
    ++l.count[c];
}

}  // namespace korvalin::core::block_pool

/*
 * Allocates and frees the storage behind shared texts, either one allocation per text or a slice
 * of an arena block. Both layouts put the count at the start of the allocation and each record
 * points to it, so `release` treats them alike and the last reference frees the whole allocation.
 */
#include "cif/document/shared_text.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace korvalin::cif {

namespace {

using Count = std::atomic<std::uint64_t>;

constexpr std::size_t kAlign = alignof(std::max_align_t);
constexpr std::size_t kFirstBlock = 2048;
constexpr std::size_t kLargestBlock = 65536;

constexpr std::size_t round_up(std::size_t n) noexcept { return (n + kAlign - 1) & ~(kAlign - 1); }

// Where a block's or a lone text's first record starts, after its count.
constexpr std::size_t kHeader = round_up(sizeof(Count));

}  // namespace

SharedText::SharedText(std::string_view text) {
    if (text.empty()) return;
    char* memory = static_cast<char*>(::operator new(kHeader + sizeof(Rep) + text.size()));
    auto* refs = new (memory) Count{1};
    rep_ = new (memory + kHeader) Rep{refs, text.size()};
    std::memcpy(memory + kHeader + sizeof(Rep), text.data(), text.size());
}

void SharedText::release() noexcept {
    if (rep_ == nullptr) return;
    Count* refs = rep_->refs;
    rep_ = nullptr;
    // Acquire-release order makes every other thread's use of the bytes happen before they are
    // freed.
    if (refs->fetch_sub(1, std::memory_order_acq_rel) == 1) {
        refs->~Count();
        ::operator delete(static_cast<void*>(refs));
    }
}

SharedText TextArena::make(std::string_view text) {
    if (text.empty()) return SharedText{};
    const std::size_t need = round_up(sizeof(SharedText::Rep) + text.size());
    if (block_ == nullptr || capacity_ - used_ < need) {
        // A text longer than a quarter of the block it would start is made alone.
        const std::size_t next = std::min(kLargestBlock, capacity_ == 0 ? kFirstBlock : 2 * capacity_);
        // With no block yet, `next` is 2048: a need of 512 starts a block, a need of 528 is made
        // alone. Returning before `drop_block` keeps the current block open for shorter texts.
        if (4 * need > next) return SharedText(text);
        drop_block();
        block_ = static_cast<char*>(::operator new(next));
        // Without it, dropping every text made so far would free the block while `make` still
        // fills it.
        new (block_) Count{1};  // the arena's own reference
        used_ = kHeader;
        capacity_ = next;
    }
    auto* refs = std::launder(reinterpret_cast<Count*>(block_));
    refs->fetch_add(1, std::memory_order_relaxed);
    SharedText out;
    out.rep_ = new (block_ + used_) SharedText::Rep{refs, text.size()};
    std::memcpy(block_ + used_ + sizeof(SharedText::Rep), text.data(), text.size());
    used_ += need;
    return out;
}

void TextArena::drop_block() noexcept {
    if (block_ == nullptr) return;
    auto* refs = std::launder(reinterpret_cast<Count*>(block_));
    block_ = nullptr;
    if (refs->fetch_sub(1, std::memory_order_acq_rel) == 1) {
        refs->~Count();
        ::operator delete(static_cast<void*>(refs));
    }
}

}  // namespace korvalin::cif

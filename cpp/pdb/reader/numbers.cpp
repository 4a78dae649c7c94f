#include "pdb/reader/numbers.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/execution/context.hpp"
#include "core/parallel/claims.hpp"
#include "core/parallel/shared_pool.hpp"
#include "pdb/fixed/fields.hpp"
#include "pdb/hybrid36/codec.hpp"
#include "pdb/reader/atom_line.hpp"

namespace korvalin::pdb::reader {

std::uint32_t serial_of(std::string_view line) noexcept {
    if (const auto plain = fixed::plain_number(line, 7, 11)) return static_cast<std::uint32_t>(*plain);
    const auto value = hybrid36::decode(fixed::raw_field(line, 7, 11), hybrid36::kSerialWidth);
    if (!value || *value < 0 || *value > 0xFFFF'FFFFll) return 0;
    return static_cast<std::uint32_t>(*value);
}

std::optional<std::int64_t> residue_number_of(std::string_view line) noexcept {
    if (const auto plain = fixed::plain_number(line, 23, 26)) return static_cast<std::int64_t>(*plain);
    return hybrid36::decode(fixed::raw_field(line, 23, 26), hybrid36::kResidueWidth);
}

bool decode_atom_line(std::string_view line, AtomNumbers& out) noexcept { return atom_line::decode(line, out); }

std::optional<AtomNumbers> decode_line(std::string_view line) noexcept {
    AtomNumbers numbers{};
    if (!decode_line(line, numbers)) return std::nullopt;
    return numbers;
}

std::vector<std::optional<AtomNumbers>> decode_window(std::span<const std::string_view> lines, std::size_t first,
                                                      std::size_t end) {
    std::vector<std::optional<AtomNumbers>> out;
    if (first > end || end > lines.size()) return out;
    out.reserve(end - first);
    for (std::size_t i = first; i < end; ++i) out.push_back(decode_line(lines[i]));
    return out;
}

std::size_t helpers_for(std::size_t text_bytes, const core::ExecutionContext& context) {
    constexpr std::size_t kLineBytes = 81;
    if (text_bytes / kLineBytes < kParallelWindows * kWindowLines) return 0;
    const auto& pool = context.pool() ? context.pool() : core::SharedPool::global();
    if (!pool->has_workers() || core::SharedPool::on_worker_thread()) return 0;
    const std::size_t workers = std::min(context.workers(), pool->threads());
    return workers < 2 ? 0 : std::min(workers - 1, kMostHelpers);
}

// One block: its lines, their numbers and what the reading thread and the
// helpers share about it. Helpers hold it too, so it outlives a helper that
// the reading thread no longer waits for.
struct WindowDecoder::Block {
    std::vector<SourceLine> lines;
    std::unique_ptr<AtomNumbers[]> numbers;
    std::size_t numbers_size = 0;
    // Helpers mark the ATOM and HETATM lines of the windows they decode; the
    // reading thread points those lines at their numbers.
    std::unique_ptr<std::uint8_t[]> atom;
    std::size_t atom_size = 0;
    core::WindowClaims claims;
    std::atomic<std::size_t> next{0};
    // Helpers started on this block that have not left it yet.
    std::atomic<std::size_t> running{0};
    core::JobGroup group;

    std::pair<std::size_t, std::size_t> window(std::size_t k) const noexcept {
        return {k * kWindowLines, std::min(lines.size(), (k + 1) * kWindowLines)};
    }

    // A helper's decoding of window k.
    void decode_marked(std::size_t k) noexcept {
        const auto [first, end] = window(k);
        for (std::size_t i = first; i < end; ++i) atom[i] = atom_line::decode_line(lines[i].text, numbers[i]) ? 1 : 0;
    }

    // The helpers' loop: windows ahead of the reading thread, in order.
    void help() noexcept {
        const std::size_t windows = claims.windows();
        for (std::size_t k = next.fetch_add(1); k < windows; k = next.fetch_add(1)) {
            if (!claims.claim(k)) continue;
            decode_marked(k);
            claims.complete(k);
        }
        running.fetch_sub(1, std::memory_order_release);
    }
};

WindowDecoder::WindowDecoder(const core::ExecutionContext& context, std::size_t helpers, bool start_helpers)
    : helpers_(helpers),
      start_helpers_(start_helpers),
      pool_(helpers != 0 && start_helpers ? (context.pool() ? context.pool() : core::SharedPool::global()) : nullptr) {}

WindowDecoder::~WindowDecoder() {
    // Helpers still inside a window read the caller's text: they finish it.
    // A helper that has not begun finds every window taken.
    for (const auto& block : blocks_) {
        block->claims.close();
        block->next.store(std::numeric_limits<std::size_t>::max() / 2, std::memory_order_relaxed);
    }
    for (const auto& block : blocks_) block->claims.wait_quiet();
}

std::shared_ptr<WindowDecoder::Block> WindowDecoder::free_block() {
    for (const auto& block : blocks_) {
        if (block->running.load(std::memory_order_acquire) == 0) return block;
    }
    return blocks_.emplace_back(std::make_shared<Block>());
}

std::vector<SourceLine>& WindowDecoder::next_block() {
    block_ = free_block();
    block_->lines.clear();
    windows_ = 0;
    return block_->lines;
}

std::uint64_t WindowDecoder::numbers_bytes(std::size_t lines) const noexcept {
    std::uint64_t total = 0;
    for (const auto& block : blocks_) {
        total += (block == block_ ? std::max(block->numbers_size, lines) : block->numbers_size) * sizeof(AtomNumbers);
    }
    return total;
}

void WindowDecoder::start() {
    Block& block = *block_;
    const std::size_t size = block.lines.size();
    if (block.numbers_size < size) {
        block.numbers.reset(new AtomNumbers[size]);
        block.numbers_size = size;
    }
    windows_ = (size + kWindowLines - 1) / kWindowLines;
    claimed_ = helpers_ != 0 && windows_ >= 2;
    if (!claimed_) return;
    if (block.atom_size < size) {
        block.atom.reset(new std::uint8_t[size]);
        block.atom_size = size;
    }
    block.claims.reset(windows_);
    // The reading thread starts at window 0; helpers take the windows after it.
    block.next.store(1, std::memory_order_relaxed);
    if (!start_helpers_) return;
    const std::size_t count = std::min(helpers_, windows_ - 1);
    block.running.store(count, std::memory_order_relaxed);
    try {
        pool_->spawn(block.group, count, [held = block_] { held->help(); });
    } catch (...) {
        // Nothing was started: the reading thread decodes every window itself.
        block.running.store(0, std::memory_order_relaxed);
    }
}

void WindowDecoder::ready(std::size_t k) {
    Block& block = *block_;
    const auto [first, end] = block.window(k);
    SourceLine* lines = block.lines.data() + first;
    AtomNumbers* numbers = block.numbers.get() + first;
    const std::size_t count = end - first;
    if (claimed_) {
        switch (block.claims.reach(k)) {
            case core::WindowClaims::Reach::kOwn: break;
            case core::WindowClaims::Reach::kDone: {
                const std::uint8_t* atom = block.atom.get() + first;
                for (std::size_t i = 0; i < count; ++i) lines[i].numbers = atom[i] != 0 ? &numbers[i] : nullptr;
                return;
            }
            case core::WindowClaims::Reach::kBusy:
                // The helper's copy of this window goes unused.
                if (!scratch_) scratch_.reset(new AtomNumbers[kWindowLines]);
                numbers = scratch_.get();
                break;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        lines[i].numbers = atom_line::decode_line(lines[i].text, numbers[i]) ? &numbers[i] : nullptr;
    }
}

bool WindowDecoder::claim(std::size_t k) noexcept { return block_->claims.claim(k); }

void WindowDecoder::complete(std::size_t k) noexcept {
    block_->decode_marked(k);
    block_->claims.complete(k);
}

}  // namespace korvalin::pdb::reader

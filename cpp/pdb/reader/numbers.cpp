#include "pdb/reader/numbers.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "core/execution/context.hpp"
#include "core/parallel/claims.hpp"
#include "core/parallel/shared_pool.hpp"
#include "core/span/text_fault.hpp"
#include "core/span/utf8.hpp"
#include "pdb/fixed/fields.hpp"
#include "pdb/hybrid36/codec.hpp"
#include "pdb/reader/atom_line.hpp"
#include "pdb/reader/named_elements.hpp"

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

std::size_t line_boundary(std::string_view text, std::size_t at) noexcept {
    if (at == 0 || at >= text.size()) return std::min(at, text.size());
    const void* feed = std::memchr(text.data() + at - 1, '\n', text.size() - (at - 1));
    return feed == nullptr ? text.size() : static_cast<std::size_t>(static_cast<const char*>(feed) - text.data()) + 1;
}

// The lines of one window and their numbers.
struct WindowDecoder::Window {
    std::vector<SourceLine> lines;
    std::unique_ptr<AtomNumbers[]> numbers;
    std::size_t room = 0;
    // Whether the window's bytes are all ASCII, none of them NUL.
    bool ascii = false;

    std::uint64_t bytes() const noexcept { return lines.capacity() * sizeof(SourceLine) + room * sizeof(AtomNumbers); }

    // The lines of text[from, to), as Lines splits them, decoded; `to` a line
    // boundary.
    void fill(std::string_view text, std::size_t from, std::size_t to) {
        ascii = core::is_ascii_text(text.substr(from, to - from));
        lines.clear();
        const char* const base = text.data();
        for (std::size_t at = from; at < to;) {
            const void* feed = std::memchr(base + at, '\n', to - at);
            const std::size_t end =
                feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - base) : to;
            std::string_view line(base + at, end - at);
            while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            lines.push_back(SourceLine{.text = line, .offset = at});
            at = feed != nullptr ? end + 1 : to;
        }
        if (room < lines.size()) {
            numbers.reset(new AtomNumbers[lines.size()]);
            room = lines.size();
        }
        for (std::size_t i = 0; i < lines.size(); ++i) {
            SourceLine& line = lines[i];
            AtomNumbers& decoded = numbers[i];
            if (!atom_line::decode_line(line.text, decoded)) continue;
            if (!decoded.has(AtomNumbers::kElement)) {
                const core::ElementFromName element =
                    named_element(fixed::raw_field(line.text, 13, 16), fixed::raw_field(line.text, 18, 21));
                decoded.named_element = element.element.atomic_number();
                decoded.named_kind = static_cast<std::uint8_t>(element.kind);
                const std::string_view site = fixed::field(line.text, 77, 78);
                decoded.present |= AtomNumbers::kNamed | (site == "EP" || site == "LP" ? AtomNumbers::kSiteColumns : 0);
            }
            line.numbers = &decoded;
        }
    }
};

// One block: its windows and what the reading thread and the helpers share
// about it. Helpers hold it too, so it outlives a helper that the reading
// thread no longer waits for.
struct WindowDecoder::Block {
    std::string_view text;
    std::size_t from = 0;
    std::size_t to = 0;
    std::size_t count = 0;
    // Room for at least `count` windows; only the first `count` are this block's.
    std::vector<Window> windows;
    core::WindowClaims claims;
    std::atomic<std::size_t> next{0};
    // Helpers started on this block that have not left it yet.
    std::atomic<std::size_t> running{0};
    core::JobGroup group;

    // Where each window starts, and `to` after the last.
    std::vector<std::size_t> starts;

    // The window starts, in one pass over the block's line feeds: a start
    // that the line before has already passed is that line's end, not found
    // again (a line longer than many windows is searched once).
    // `to` ends the first line that reaches the block's usual end, so a
    // start is looked for no further than that end: none before it is `to`.
    void find_starts() {
        starts.resize(count + 1);
        starts[0] = from;
        const std::size_t usual_end = std::min(to, from + kBlockWindows * kWindowBytes);
        for (std::size_t k = 1; k < count; ++k) {
            const std::size_t at = from + k * kWindowBytes;
            if (starts[k - 1] >= at || at >= usual_end) {
                starts[k] = at >= usual_end ? to : starts[k - 1];
                continue;
            }
            const std::size_t boundary = line_boundary(text.substr(0, usual_end), at);
            starts[k] = boundary == usual_end ? to : boundary;
        }
        starts[count] = to;
    }

    std::size_t start_of(std::size_t k) const noexcept { return starts[std::min(k, count)]; }

    void fill(std::size_t k, Window& window) { window.fill(text, start_of(k), start_of(k + 1)); }

    std::uint64_t bytes() const noexcept {
        std::uint64_t total = 0;
        for (const Window& window : windows) total += window.bytes();
        return total;
    }

    // The helpers' loop: windows ahead of the reading thread, in order.
    void help() noexcept {
        const std::size_t windows_left = claims.windows();
        for (std::size_t k = next.fetch_add(1); k < windows_left; k = next.fetch_add(1)) {
            if (!claims.claim(k)) continue;
            bool done = true;
            try {
                fill(k, windows[k]);
            } catch (...) {
                // Out of memory: the reading thread does the window again.
                done = false;
            }
            claims.complete(k, done);
        }
        running.fetch_sub(1, std::memory_order_release);
    }
};

// The ranges a job of the pool faults in, and whether to stop.
struct WindowDecoder::Warming {
    std::vector<std::pair<const void*, std::size_t>> ranges;
    std::atomic<bool> stop{false};
    core::JobGroup group;

    void run() noexcept {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
        static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        constexpr std::size_t kSlices = 32;
        for (std::size_t slice = 0; slice < kSlices; ++slice) {
            for (const auto& [data, bytes] : ranges) {
                if (stop.load(std::memory_order_relaxed)) return;
                // Whole pages inside the range only: the pages at its ends
                // may hold the allocator's own records.
                const auto start = reinterpret_cast<std::uintptr_t>(data);
                const std::uintptr_t from = (start + bytes / kSlices * slice + page - 1) & ~(page - 1);
                const std::uintptr_t to =
                    (slice + 1 == kSlices ? start + bytes : start + bytes / kSlices * (slice + 1)) & ~(page - 1);
                if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
            }
        }
#endif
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
    if (warming_) {
        warming_->stop.store(true, std::memory_order_relaxed);
        try {
            warming_->group.wait();
        } catch (...) {
            // The job throws nothing; a failure to fault pages in loses nothing.
        }
    }
}

void WindowDecoder::warm(std::vector<std::pair<const void*, std::size_t>> ranges) {
    if (!pool_ || warming_) return;
    // Blocks of less than a few pages come from pages the allocator holds already.
    std::erase_if(ranges, [](const auto& range) { return range.first == nullptr || range.second < (256u << 10); });
    if (ranges.empty()) return;
    auto warming = std::make_shared<Warming>();
    warming->ranges = std::move(ranges);
    try {
        pool_->spawn(warming->group, 1, [warming] { warming->run(); });
    } catch (...) {
        return;
    }
    warming_ = std::move(warming);
}

std::shared_ptr<WindowDecoder::Block> WindowDecoder::free_block() {
    for (const auto& block : blocks_) {
        if (block->running.load(std::memory_order_acquire) == 0 && block->claims.quiet()) return block;
    }
    return blocks_.emplace_back(std::make_shared<Block>());
}

std::uint64_t WindowDecoder::held_bytes(std::size_t bytes) const noexcept {
    std::uint64_t total = 0;
    for (const auto& block : blocks_) total += block->bytes();
    if (scratch_) total += scratch_->bytes();
    // Lines of 64 bytes or more, as PDB files have them.
    const std::uint64_t lines = bytes / 64 + kBlockWindows;
    return total + lines * (sizeof(SourceLine) + sizeof(AtomNumbers));
}

void WindowDecoder::start(std::string_view text, std::size_t from, std::size_t to) {
    block_ = free_block();
    Block& block = *block_;
    block.text = text;
    block.from = from;
    block.to = to;
    windows_ = to > from ? (to - from + kWindowBytes - 1) / kWindowBytes : 0;
    block.count = windows_;
    block.find_starts();
    if (block.windows.size() < windows_) block.windows.resize(windows_);
    claimed_ = helpers_ != 0 && windows_ >= 2;
    if (!claimed_) return;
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

std::span<SourceLine> WindowDecoder::ready(std::size_t k) {
    Block& block = *block_;
    Window* window = &block.windows[k];
    if (claimed_) {
        switch (block.claims.reach(k)) {
            case core::WindowClaims::Reach::kOwn: break;
            case core::WindowClaims::Reach::kDone: ready_ascii_ = window->ascii; return window->lines;
            case core::WindowClaims::Reach::kBusy:
                // The helper's copy of this window goes unused.
                if (!scratch_) scratch_ = std::make_unique<Window>();
                window = scratch_.get();
                break;
        }
    }
    block.fill(k, *window);
    ready_ascii_ = window->ascii;
    return window->lines;
}

bool WindowDecoder::claim(std::size_t k) noexcept { return block_->claims.claim(k); }

void WindowDecoder::complete(std::size_t k) noexcept {
    block_->fill(k, block_->windows[k]);
    block_->claims.complete(k);
}

}  // namespace korvalin::pdb::reader

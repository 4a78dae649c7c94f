/*
 * Serves component definitions out of one CIF text without parsing it all up front. The
 * constructor scans for lines that start a data block and stores each name with its byte range in
 * an open-addressed hash table. get looks in the cache, then in the table, and lower_block parses
 * just the range found and lowers the component in it. Nothing here writes the table after
 * construction, so it is read without a lock, while the cache is guarded by cache_lock_ and by a
 * flag that turns it off.
 */
#include "chem/provider/lazy.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "chem/provider/lowering.hpp"
#include "cif/document/document_sink.hpp"
#include "core/parallel/shared_pool.hpp"
#include "core/span/utf8.hpp"

namespace korvalin::chem {

namespace {

bool ends_name(char c) noexcept { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// The line starts in [begin, end) whose line begins with "d" or ";", the
// only lines the index looks at. Line starts are offset 0 and every offset
// after a line feed.
void add_candidates(const char* data, std::size_t begin, std::size_t end, std::vector<std::size_t>& out) {
    std::size_t i = begin;
    // The tests below read data[i - 1], so offset 0 is handled apart. A later piece looks back at
    // the last byte of the piece before it, so a line feed there still marks this piece's first
    // byte.
    if (i == 0 && i < end) {
        if (data[0] == 'd' || data[0] == ';') out.push_back(0);
        i = 1;
    }
    // Byte i is a candidate when byte i - 1 is a line feed and byte i is "d"
    // or ";". Sixteen positions are tested at once where the machine allows.
#if defined(__SSE2__)
    const __m128i feed = _mm_set1_epi8('\n');
    const __m128i d = _mm_set1_epi8('d');
    const __m128i semicolon = _mm_set1_epi8(';');
    for (; i + 16 <= end; i += 16) {
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i - 1));
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i hits = _mm_and_si128(_mm_cmpeq_epi8(before, feed),
                                           _mm_or_si128(_mm_cmpeq_epi8(here, d), _mm_cmpeq_epi8(here, semicolon)));
        // Each set bit is one hit, taken lowest first to keep the offsets ascending; mask & (mask
        // - 1) clears the lowest. Binary 100100 gives i + 2, then i + 5.
        for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0; mask &= mask - 1) {
            out.push_back(i + static_cast<std::size_t>(__builtin_ctz(mask)));
        }
    }
#endif
    for (; i < end; ++i)
        if (data[i - 1] == '\n' && (data[i] == 'd' || data[i] == ';')) out.push_back(i);
}

// The candidate lines of the whole text, in order. A large text is cut into
// pieces searched on the shared pool; the pieces are joined in order.
std::vector<std::size_t> candidates(std::string_view text) {
    constexpr std::size_t kPiece = std::size_t{4} << 20;
    const char* data = text.data();
    const std::size_t size = text.size();
    // Rounded up: a text of 9 MiB makes three pieces, the last of 1 MiB. A single piece skips the
    // pool, and a failed pool run falls through to the same plain scan.
    const std::size_t pieces = (size + kPiece - 1) / kPiece;
    const std::shared_ptr<core::SharedPool>& pool = core::SharedPool::global();
    if (pieces >= 2) {
        auto found = pool->map_window(pieces, pool->threads(), [&](std::size_t k) {
            std::vector<std::size_t> out;
            add_candidates(data, k * kPiece, std::min(size, (k + 1) * kPiece), out);
            return out;
        });
        if (found) {
            std::vector<std::size_t> all;
            for (const std::vector<std::size_t>& piece : *found) all.insert(all.end(), piece.begin(), piece.end());
            return all;
        }
    }
    std::vector<std::size_t> all;
    add_candidates(data, 0, size, all);
    return all;
}

}  // namespace

std::vector<BlockStart> block_starts(std::string_view text) {
    std::vector<BlockStart> starts;
    // "data_" lines met inside the text field that is open now.
    std::vector<BlockStart> hidden;
    bool in_field = false;
    const char* data = text.data();
    const std::size_t size = text.size();
    for (const std::size_t line : candidates(text)) {
        if (data[line] == ';') {
            // A second ";" line closes the field, which proves that the "data_" lines met inside
            // it were text and not block starts.
            if (in_field) hidden.clear();
            in_field = !in_field;
        } else if (size - line >= 5 && std::memcmp(data + line, "data_", 5) == 0) {
            std::size_t stop = line + 5;
            while (stop < size && !ends_name(data[stop])) ++stop;
            // For "data_ATP" at offset 10 with a line feed after it, stop is 18 and the name is
            // the 3 bytes from offset 15. A name that is not valid UTF-8 starts no block here, so
            // the range of the block before runs on over it.
            const std::string_view name = text.substr(line + 5, stop - line - 5);
            if (core::is_valid_utf8(name)) (in_field ? hidden : starts).push_back(BlockStart{name, line});
        }
    }
    // A field still open at the end hides nothing.
    starts.insert(starts.end(), hidden.begin(), hidden.end());
    // The offsets still ascend, because hidden lines lie after the opening of the last field and
    // so after every start listed before. The constructor relies on this order to find where
    // blocks end.
    return starts;
}

core::Diagnostic first_finding(std::vector<core::Diagnostic> findings) {
    // A failure may come with no findings, yet callers need one to return.
    if (findings.empty()) return core::Diagnostic(core::Code::error(2001)).with_category("chem_comp");
    return std::move(findings.front());
}

LazyCifProvider::LazyCifProvider(core::InputBuffer source, std::string version)
    : source_(std::move(source)), version_(std::move(version)), keys_(core::HashKeys::fresh()) {
    const std::string_view text = source_.as_text();
    const std::vector<BlockStart> starts = block_starts(text);
    // A power of two lets mask replace a division, and at least twice the number of starts leaves
    // free slots, without which probing for an unknown name would not end. Twenty starts give 64
    // slots.
    std::size_t capacity = 16;
    while (capacity < 2 * starts.size()) capacity *= 2;
    blocks_.resize(capacity);
    const std::size_t mask = capacity - 1;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        std::size_t at = core::keyed_hash(starts[i].name, keys_) & mask;
        while (blocks_[at].used && blocks_[at].name != starts[i].name) at = (at + 1) & mask;
        // The first block of a name is kept; a later one is never reached.
        if (blocks_[at].used) continue;
        // The end is the next start whatever its name, so a repeated block that gets no slot still
        // bounds the one before it.
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1].offset : text.size();
        blocks_[at] = Slot{starts[i].name, Range{starts[i].offset, end}, true};
        ++block_count_;
    }
}

// Must hash and step exactly as the constructor does. An unused slot ends the search, since
// insertion would have filled it before going further.
const LazyCifProvider::Slot* LazyCifProvider::find_block(std::string_view name) const noexcept {
    const std::size_t mask = blocks_.size() - 1;
    for (std::size_t at = core::keyed_hash(name, keys_) & mask; blocks_[at].used; at = (at + 1) & mask) {
        if (blocks_[at].name == name) return &blocks_[at];
    }
    return nullptr;
}

std::shared_ptr<const LazyCifProvider> LazyCifProvider::create(core::InputBuffer source, std::string version) {
    return std::make_shared<const LazyCifProvider>(std::move(source), std::move(version));
}

std::optional<LazyCifProvider::Range> LazyCifProvider::block(std::string_view name) const {
    const Slot* found = find_block(name);
    if (found == nullptr) return std::nullopt;
    return found->range;
}

bool LazyCifProvider::cached(std::string_view id) const {
    if (cache_unusable_.load(std::memory_order_acquire)) return false;
    std::shared_lock hold(cache_lock_);
    // Also true for an id remembered as unknown, whose cached answer is null.
    return cache_.find(id) != cache_.end();
}

LazyCifProvider::Counters LazyCifProvider::counters() const noexcept {
    return Counters{index_lookups_.load(std::memory_order_relaxed), parses_.load(std::memory_order_relaxed)};
}

ComponentAnswer LazyCifProvider::get(std::string_view id) const {
    if (!cache_unusable_.load(std::memory_order_acquire)) {
        std::shared_lock hold(cache_lock_);
        if (const auto hit = cache_.find(id); hit != cache_.end()) return hit->second;
    }
    // The shared lock is already released, so parsing does not hold up other callers. Two threads
    // that miss the same id may both lower it; the later insert replaces the earlier.
    index_lookups_.fetch_add(1, std::memory_order_relaxed);
    const Slot* found = find_block(id);
    ComponentAnswer answer = found == nullptr ? ComponentAnswer(ComponentRef{}) : lower_block(id, found->range);
    // An unknown id is remembered as null, but a finding is not, so a failing id is parsed again
    // on each request.
    if (answer) remember(id, *answer);
    return answer;
}

ComponentAnswer LazyCifProvider::lower_block(std::string_view id, Range range) const {
    const std::string_view text = source_.as_text();
    // Checked before the subtraction, which is unsigned and would wrap, and before substr, which
    // throws when the start lies past the end.
    const std::string_view bytes = range.end < range.start || range.end > text.size()
                                       ? std::string_view{}
                                       : text.substr(range.start, range.end - range.start);
    parses_.fetch_add(1, std::memory_order_relaxed);
    // Only the component categories are kept, and only the values the
    // lowering reads: the others are blanked, which keeps the row counts.
    auto parsed = cif::parse_with(bytes, cif::DocumentSink(
                                             [](std::string_view category) {
                                                 return category == "chem_comp" || category == "chem_comp_atom" ||
                                                        category == "chem_comp_bond";
                                             },
                                             &lowering::lowering_reads));
    if (!parsed) return std::unexpected(first_finding(std::move(parsed.error().diagnostics)));
    const cif::Document& document = parsed->value;
    if (document.blocks.empty()) {
        return std::unexpected(
            core::Diagnostic(core::Code::error(2001)).with_category("chem_comp").with_context("block", id));
    }
    lowering::Lowered lowered = lowering::component(document.blocks.front());
    if (!lowered) return std::unexpected(first_finding(std::move(lowered.error())));
    // A block named ATP whose component id is ADP is refused with id "ADP" and block "ATP";
    // otherwise get would cache that component under the wrong id.
    if (lowered->id != id) {
        return std::unexpected(core::Diagnostic(core::Code::error(2005))
                                   .with_category("chem_comp")
                                   .with_context("id", lowered->id)
                                   .with_context("block", id));
    }
    return std::make_shared<const Component>(std::move(*lowered));
}

void LazyCifProvider::remember(std::string_view id, const ComponentRef& answer) const {
    if (cache_unusable_.load(std::memory_order_acquire)) return;
    // The answer is already computed, so a failed insert must not cost the caller its result. The
    // exception stops here and the flag makes later calls go past the cache. The lock is released
    // before the handler runs.
    try {
        std::unique_lock hold(cache_lock_);
        cache_.insert_or_assign(std::string(id), answer);
    } catch (...) {
        cache_unusable_.store(true, std::memory_order_release);
    }
}

}  // namespace korvalin::chem

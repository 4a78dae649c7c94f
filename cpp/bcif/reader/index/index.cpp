/*
 * Walks a BinaryCIF container once from front to back and records where each column's encoding
 * list and payload lie, together with the names and row counts around them. `build` nests its map
 * and array visitors from the top-level map through blocks and categories to columns, and all of
 * them share one Cursor whose position is the only record of progress. Each visitor therefore has
 * to consume its value completely before it returns, or the next header would be read from the
 * middle of that value. Failures of any step travel outwards as diagnostics and end the pass.
 */
#include "bcif/reader/index/index.hpp"

#include <algorithm>
#include <limits>

#include "bcif/container/support.hpp"
#include "bcif/messagepack/reader.hpp"
#include "core/execution/context.hpp"
#include "core/span/utf8.hpp"

namespace korvalin::bcif::reader::index {
namespace {

using Kind = Marker::Kind;
using Failure = std::unexpected<core::Diagnostic>;

// Serves twice: as the first reservation for the index itself and as the upper limit of the
// cursor's window.
constexpr std::uint64_t kIndexBytes = 65'536;
constexpr std::uint64_t kEntryBytes = 512;
constexpr std::uint64_t kLongestName = 4'096;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

core::Diagnostic index_memory(const core::MemoryBudgetError& e) {
    return core::Diagnostic(core::Code::error(1902)).with_context("reason", e.message());
}

// The values held by a map of `count` entries, a key and a value for each: 3 entries give 6. A
// count above half the 64-bit range gives kMax instead of wrapping round to a small number, which
// would make `skip` stop too early.
std::uint64_t doubled(std::uint64_t count) noexcept { return count > kMax / 2 ? kMax : 2 * count; }

}  // namespace

core::Diagnostic error(std::string_view text) { return core::Diagnostic(core::Code::error(1401)).with_message(text); }

// The pointer leads into `categories`, so it lasts only as long as that vector keeps its elements
// in place. With an atom_site category in several blocks, the first in file order is found.
const IndexedCategory* BcifOffsetIndex::atom_site() const noexcept {
    for (const IndexedCategory& c : categories) {
        if (bcif::container::without_underscores(c.name) == "atom_site") return &c;
    }
    return nullptr;
}

// A marker's `value` is an entry count, an element count, a byte length or a number depending on
// its kind, so this and the next two functions check the kind before they hand the value out.
std::expected<std::uint64_t, core::Diagnostic> expect_map(const Marker& marker) {
    if (marker.kind != Kind::Map) return Failure(error("BinaryCIF container value is not a map"));
    return marker.value;
}

std::expected<std::uint64_t, core::Diagnostic> expect_array(const Marker& marker) {
    if (marker.kind != Kind::Array) return Failure(error("BinaryCIF container value is not an array"));
    return marker.value;
}

std::expected<std::uint64_t, core::Diagnostic> expect_unsigned(const Marker& marker) {
    if (marker.kind != Kind::Unsigned) return Failure(error("BinaryCIF row count is not an unsigned integer"));
    return marker.value;
}

// The view returned points into `cache_` and lasts until a later peek refills it. The tests run in
// this order because the numbers are unsigned: the position must not lie before the cache, then
// not past its end, before the bytes left are worked out. With 65,536 bytes cached from offset 0
// and the position at 65,530, six bytes are left, so a request for nine reloads from 65,530.
std::expected<std::span<const std::uint8_t>, core::Diagnostic> Cursor::peek(std::size_t n) {
    if (position_ >= cache_start_ && position_ - cache_start_ <= cache_.size() &&
        cache_.size() - (position_ - cache_start_) >= n) {
        return std::span<const std::uint8_t>(cache_).subspan(static_cast<std::size_t>(position_ - cache_start_), n);
    }
    // A name can be longer than a small window, so the larger of the two sizes is asked for.
    auto window = source_->window(position_, static_cast<std::size_t>(std::max<std::uint64_t>(window_, n)));
    if (!window) return Failure(std::move(window.error()));
    cache_.assign(window->bytes.begin(), window->bytes.end());
    cache_start_ = position_;
    // Near the end of the file the window can hold fewer than n bytes. Callers have to look at the
    // size they get.
    return std::span<const std::uint8_t>(cache_).first(std::min(n, cache_.size()));
}

// Moves the position by arithmetic alone and reads nothing, which is how payloads are jumped over.
// The limit is compared by subtraction because `position_ + n` could itself wrap.
std::expected<void, core::Diagnostic> Cursor::advance(std::uint64_t n) {
    if (position_ > kMax - n) return Failure(error("BinaryCIF MessagePack offset overflow"));
    position_ += n;
    return {};
}

std::expected<Marker, core::Diagnostic> Cursor::marker() {
    // A header is at most nine bytes; the container's reader decodes it.
    auto bytes = peek(9);
    if (!bytes) return Failure(std::move(bytes.error()));
    if (bytes->empty()) return Failure(error("truncated BinaryCIF MessagePack value"));
    // MessagePack never assigns this byte. Testing it before the reader runs gives it a message of
    // its own rather than the one for a truncated value.
    if ((*bytes)[0] == 0xc1) return Failure(error("reserved MessagePack marker 0xc1"));
    messagepack::Reader reader(*bytes, 2);
    auto header = reader.next();
    if (!header) return Failure(error("truncated BinaryCIF MessagePack value"));
    // Only the header is consumed here. For text and binary the position now stands on the first
    // content byte, which `text`, `skip` and `data` rely on.
    if (auto moved = advance(reader.position()); !moved) return Failure(std::move(moved.error()));
    using messagepack::Form;
    switch (header->form) {
        case Form::Map: return Marker{Kind::Map, header->length};
        case Form::Array: return Marker{Kind::Array, header->length};
        case Form::Str: return Marker{Kind::Text, header->length};
        case Form::Bin: return Marker{Kind::Binary, header->length};
        case Form::Nil: return Marker{Kind::Nil, 0};
        case Form::Ext:
            // The extension's content is passed over at once, since Kind::Other carries no length
            // by which `skip` could do it later.
            if (auto moved = advance(header->length); !moved) return Failure(std::move(moved.error()));
            return Marker{Kind::Other, 0};
        default:
            // As in the direct reader, an integer of 0 or more counts in any
            // encoding, signed ones included.
            if (header->is_integer() && !header->negative) return Marker{Kind::Unsigned, header->unsigned_value};
            return Marker{Kind::Other, 0};
    }
}

// `pending` counts the values still to be read. For a map {"a": [1, 2, 3], "b": nil} it starts at
// 4, falls to 3 after the first key, becomes 5 once the array header is read, 2 after the three
// numbers, and reaches 0 with the nil. A huge count declared in a header cannot keep the loop
// going for ever, as each turn consumes at least one byte and `marker` fails when they run out.
std::expected<void, core::Diagnostic> Cursor::skip(const Marker& first) {
    std::uint64_t pending = 0;
    auto add = [&](const Marker& m) -> std::expected<void, core::Diagnostic> {
        // Text and binary hold no nested values, so their bytes are jumped over and the count
        // stays as it is.
        if (m.kind == Kind::Text || m.kind == Kind::Binary) return advance(m.value);
        const std::uint64_t more = m.kind == Kind::Map ? doubled(m.value) : m.kind == Kind::Array ? m.value : 0;
        if (pending > kMax - more) return Failure(error("MessagePack nesting count overflow"));
        pending += more;
        return {};
    };
    if (auto added = add(first); !added) return added;
    while (pending != 0) {
        auto m = marker();
        if (!m) return Failure(std::move(m.error()));
        // The value just read is taken off before its own children are added, so the overflow test
        // in `add` sees only what is really outstanding.
        --pending;
        if (auto added = add(*m); !added) return added;
    }
    return {};
}

std::expected<std::string, core::Diagnostic> Cursor::text(const Marker& m) {
    if (m.kind != Kind::Text) return Failure(error("BinaryCIF map key or name is not text"));
    // The length comes from the file and is checked before `peek`, which would otherwise ask the
    // source for a window of that size.
    if (m.value > kLongestName) return Failure(error("MessagePack category or item name is too long"));
    auto bytes = peek(static_cast<std::size_t>(m.value));
    if (!bytes) return Failure(std::move(bytes.error()));
    if (bytes->size() < m.value) return Failure(error("truncated BinaryCIF MessagePack value"));
    // Copied out because the bytes belong to the cache, which the next header may replace.
    std::string out(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!core::is_valid_utf8(out)) return Failure(error("BinaryCIF map key or name is not valid UTF-8"));
    if (auto moved = advance(m.value); !moved) return Failure(std::move(moved.error()));
    return out;
}

// Accepts the two keys in either order and skips others. Both ranges are half-open but start
// differently: the encoding range includes the list's own header, while the payload range begins
// after the binary header. A payload of 16 bytes whose two-byte header stands at offset 100 gives
// 102 to 118; an encoding list of 40 bytes at offset 100 gives 100 to 140.
std::expected<DataSpan, core::Diagnostic> Cursor::data(const Marker& m) {
    auto entries = expect_map(m);
    if (!entries) return Failure(std::move(entries.error()));
    DataSpan out;
    bool encoding = false, payload = false;
    for (std::uint64_t i = 0; i < *entries; ++i) {
        auto key_marker = marker();
        if (!key_marker) return Failure(std::move(key_marker.error()));
        auto key = text(*key_marker);
        if (!key) return Failure(std::move(key.error()));
        // Taken before the value's header is read, as the encoding list is later decoded from its
        // header onwards.
        const std::uint64_t at = position_;
        auto value = marker();
        if (!value) return Failure(std::move(value.error()));
        if (*key == "encoding") {
            out.encoding_start = at;
            if (auto skipped = skip(*value); !skipped) return Failure(std::move(skipped.error()));
            out.encoding_end = position_;
            encoding = true;
        } else if (*key == "data") {
            if (value->kind != Kind::Binary) return Failure(error("BinaryCIF data payload is not MessagePack binary"));
            out.data_start = position_;
            if (auto moved = advance(value->value); !moved) return Failure(std::move(moved.error()));
            out.data_end = position_;
            payload = true;
        } else if (auto skipped = skip(*value); !skipped) {
            return Failure(std::move(skipped.error()));
        }
    }
    // Separate flags record what was found, so that an object lacking either key fails instead of
    // yielding a range of zeros.
    if (!encoding || !payload) return Failure(error("BinaryCIF encoded data is incomplete"));
    return out;
}

std::expected<BcifOffsetIndex, core::Diagnostic> build(core::SourceBytes& source, std::uint64_t share,
                                                       const core::ExecutionContext& context) {
    BcifOffsetIndex index;
    auto reserved = context.try_reserve(kIndexBytes);
    if (!reserved) return Failure(index_memory(reserved.error()));
    // This reservation leaves with the index and covers it for its lifetime, whereas the one for
    // the cache below is a local that ends with the pass.
    index.reservation = std::move(*reserved);
    // The floor of 16 keeps a nine-byte header within one window even for a tiny share: a share of
    // 0 gives 16, one of 100,000 gives 65,536.
    const std::uint64_t window = std::max<std::uint64_t>(std::min(kIndexBytes, share), 16);
    auto cache = context.try_reserve(window);
    if (!cache) return Failure(index_memory(cache.error()));
    Cursor cursor(source, window);

    auto grow = [&]() -> std::expected<void, core::Diagnostic> {
        if (auto grown = index.reservation.try_grow(kEntryBytes); !grown) return Failure(index_memory(grown.error()));
        return {};
    };
    // Reads a map's entries: `entry(key, value marker)` for each.
    auto each_entry = [&](const Marker& map, auto&& entry) -> std::expected<void, core::Diagnostic> {
        auto n = expect_map(map);
        if (!n) return Failure(std::move(n.error()));
        for (std::uint64_t i = 0; i < *n; ++i) {
            auto k = cursor.marker();
            if (!k) return Failure(std::move(k.error()));
            auto key = cursor.text(*k);
            if (!key) return Failure(std::move(key.error()));
            auto value = cursor.marker();
            if (!value) return Failure(std::move(value.error()));
            // `entry` must leave the cursor just behind the value, because the next key is read
            // from wherever it stops. A nil or a number needs nothing more, its header being the
            // whole value.
            if (auto done = entry(*key, *value); !done) return done;
        }
        return {};
    };
    auto each_element = [&](const Marker& array, auto&& element) -> std::expected<void, core::Diagnostic> {
        auto n = expect_array(array);
        if (!n) return Failure(std::move(n.error()));
        for (std::uint64_t i = 0; i < *n; ++i) {
            auto value = cursor.marker();
            if (!value) return Failure(std::move(value.error()));
            if (auto done = element(*value); !done) return done;
        }
        return {};
    };
    auto column = [&](const Marker& m) -> std::expected<void, core::Diagnostic> {
        // Charged before the column is read, so an exhausted budget stops the pass before the
        // entry is stored.
        if (auto grown = grow(); !grown) return grown;
        IndexedColumn c;
        bool has_data = false;
        auto read =
            each_entry(m, [&](const std::string& key, const Marker& v) -> std::expected<void, core::Diagnostic> {
                if (key == "name") {
                    auto name = cursor.text(v);
                    if (!name) return Failure(std::move(name.error()));
                    c.name = std::move(*name);
                } else if (key == "data") {
                    auto span = cursor.data(v);
                    if (!span) return Failure(std::move(span.error()));
                    c.data = *span;
                    has_data = true;
                } else if (key == "mask") {
                    // A nil mask means the column has none. Its header was all there was to
                    // consume, so no skip follows.
                    if (v.kind == Kind::Nil) {
                        c.mask.reset();
                        return {};
                    }
                    auto span = cursor.data(v);
                    if (!span) return Failure(std::move(span.error()));
                    c.mask = *span;
                } else {
                    return cursor.skip(v);
                }
                return {};
            });
        if (!read) return read;
        // Only the data object is required: a column without a name keeps an empty one, and one
        // without a mask keeps none.
        if (!has_data) return Failure(error("BinaryCIF column has no data object"));
        // The category being read is the last one in the list, since `category` appends it before
        // visiting its columns.
        index.categories.back().columns.push_back(std::move(c));
        return {};
    };
    auto category = [&](const Marker& m) -> std::expected<void, core::Diagnostic> {
        if (auto grown = grow(); !grown) return grown;
        index.categories.emplace_back();
        return each_entry(m, [&](const std::string& key, const Marker& v) -> std::expected<void, core::Diagnostic> {
            // The reference stays valid while this entry is handled, because categories do not
            // nest and nothing is appended to the list meanwhile. Keys may come in any order, so
            // the name can arrive after the columns.
            IndexedCategory& c = index.categories.back();
            if (key == "name") {
                auto name = cursor.text(v);
                if (!name) return Failure(std::move(name.error()));
                c.name = std::move(*name);
            } else if (key == "rowCount") {
                auto rows = expect_unsigned(v);
                if (!rows) return Failure(std::move(rows.error()));
                c.row_count = *rows;
            } else if (key == "columns") {
                return each_element(v, column);
            } else {
                return cursor.skip(v);
            }
            return {};
        });
    };
    auto top = cursor.marker();
    if (!top) return Failure(std::move(top.error()));
    // The categories of all blocks go into one list, and the block they came from is not recorded.
    auto read = each_entry(*top, [&](const std::string& key, const Marker& v) -> std::expected<void, core::Diagnostic> {
        if (key != "dataBlocks") return cursor.skip(v);
        return each_element(v, [&](const Marker& b) -> std::expected<void, core::Diagnostic> {
            return each_entry(
                b, [&](const std::string& block_key, const Marker& bv) -> std::expected<void, core::Diagnostic> {
                    if (block_key != "categories") return cursor.skip(bv);
                    return each_element(bv, category);
                });
        });
    });
    if (!read) return Failure(std::move(read.error()));
    // Tested only after the whole pass, as the category may stand in any block.
    if (index.atom_site() == nullptr) {
        return Failure(
            core::Diagnostic(core::Code::error(2001)).with_message("BinaryCIF block contains no atom_site category"));
    }
    return index;
}

}  // namespace korvalin::bcif::reader::index

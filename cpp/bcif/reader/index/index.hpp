#pragma once
// The offset index of a BinaryCIF file opened for batches: one forward pass
// over the MessagePack structure through a small byte cache over the
// windowed source, recording where every column's encoding list and payload
// lie in the file. Payloads are never read: binary values are jumped over.
// Value headers are decoded by the container's MessagePack reader, one
// header at a time; skipping counts pending values instead of recursing, so
// nesting costs no stack.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/memory.hpp"
#include "core/io/source.hpp"

namespace korvalin::core {
class ExecutionContext;
}

namespace korvalin::bcif::reader::index {

// One value header, classified.
struct Marker {
    enum class Kind : std::uint8_t { Map, Array, Text, Binary, Unsigned, Nil, Other };
    Kind kind = Kind::Other;
    std::uint64_t value = 0;  // count, length or number
};

// Absolute file offsets of one encoded-data object.
struct DataSpan {
    std::uint64_t encoding_start = 0;
    std::uint64_t encoding_end = 0;
    std::uint64_t data_start = 0;
    std::uint64_t data_end = 0;
};

struct IndexedColumn {
    std::string name;
    DataSpan data;
    std::optional<DataSpan> mask;
};

struct IndexedCategory {
    std::string name;
    std::vector<IndexedColumn> columns;
    std::uint64_t row_count = 0;
};

struct BcifOffsetIndex {
    std::vector<IndexedCategory> categories;  // every block's, in file order
    core::MemoryReservation reservation;

    // The first category named "atom_site" once leading underscores are
    // removed (exact case), or null.
    const IndexedCategory* atom_site() const noexcept;
};

// E1401 with `text`.
core::Diagnostic error(std::string_view text);

// The entry count of a map, the element count of an array, the number of an
// integer of 0 or more (in any encoding, as the direct reader reads it).
std::expected<std::uint64_t, core::Diagnostic> expect_map(const Marker& marker);
std::expected<std::uint64_t, core::Diagnostic> expect_array(const Marker& marker);
std::expected<std::uint64_t, core::Diagnostic> expect_unsigned(const Marker& marker);

// The reading position over the source, with a cache of one window.
class Cursor {
public:
    Cursor(core::SourceBytes& source, std::uint64_t window) : source_(&source), window_(window) {}

    std::uint64_t position() const noexcept { return position_; }
    // Classifies the next value's header; the header's bytes are consumed
    // and an extension's payload, a float or a signed integer skipped.
    std::expected<Marker, core::Diagnostic> marker();
    // Consumes the rest of a value whose header was read.
    std::expected<void, core::Diagnostic> skip(const Marker& marker);
    // A key or name: text of at most 4,096 bytes of valid UTF-8.
    std::expected<std::string, core::Diagnostic> text(const Marker& marker);
    // One encoded-data map: the offsets of its encoding list and payload.
    std::expected<DataSpan, core::Diagnostic> data(const Marker& marker);

private:
    // Up to n bytes from the position (fewer only at the end of the file).
    std::expected<std::span<const std::uint8_t>, core::Diagnostic> peek(std::size_t n);
    std::expected<void, core::Diagnostic> advance(std::uint64_t n);

    core::SourceBytes* source_;
    std::vector<std::uint8_t> cache_;
    std::uint64_t cache_start_ = 0;
    std::uint64_t position_ = 0;
    std::uint64_t window_;
};

// Builds the index of the whole source within `context`'s budget (65,536
// bytes plus 512 per category and per column, and the cursor's window of
// min(65,536, `share`) bytes while the pass runs). Fails with E2001
// "BinaryCIF block contains no atom_site category" when there is none.
std::expected<BcifOffsetIndex, core::Diagnostic> build(core::SourceBytes& source, std::uint64_t share,
                                                       const core::ExecutionContext& context);

}  // namespace korvalin::bcif::reader::index

/*
 * Turns the MessagePack bytes of a BinaryCIF container into block, category and column records,
 * leaving the column payloads encoded as ranges of the input. The readers nest: file, block,
 * category, column, then data, with the first error passed up and turned into a diagnostic by
 * parse. parse reads every block and checks the declared sizes, while parse_selected tries a
 * layout scan first and falls back to parse. decode_category later decodes one of the resulting
 * categories. Since payloads are ranges and not copies, the input bytes must outlive the records
 * and any decoding from them.
 */
#include "bcif/reader/direct/container.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "bcif/codec/decode.hpp"
#include "bcif/container/document.hpp"
#include "bcif/container/record_reader.hpp"
#include "bcif/container/support.hpp"
#include "bcif/reader/direct/layout.hpp"

namespace korvalin::bcif::reader::direct::container {
namespace {

namespace mp = messagepack;
using bcif::container::record::fail;
using bcif::container::record::read_list;
using bcif::container::record::read_record;
using bcif::container::record::RecordShape;
using bcif::container::record::store;
using mp::Form;
using mp::Header;
using mp::Reader;
using mp::Result;

constexpr std::array<std::string_view, 1> kFileKeys = {"dataBlocks"};
constexpr std::array<std::string_view, 2> kBlockKeys = {"header", "categories"};
constexpr std::array<std::string_view, 3> kCategoryKeys = {"name", "rowCount", "columns"};
constexpr std::array<std::string_view, 3> kColumnKeys = {"name", "data", "mask"};
// The order matters: read_data receives the position of a key in this list, taking 0 as the
// encoding and anything else as the payload.
constexpr std::array<std::string_view, 2> kDataKeys = {"encoding", "data"};

constexpr RecordShape kFile{"struct DirectFile", "struct DirectFile with 1 element", kFileKeys, 1};
constexpr RecordShape kBlock{"struct DirectBlock", "struct DirectBlock with 2 elements", kBlockKeys, 2};
constexpr RecordShape kCategory{"struct DirectCategory", "struct DirectCategory with 3 elements", kCategoryKeys, 3};
// The last number equals the key count in the other shapes, but is 2 for these three keys, as a
// column may come without a mask.
constexpr RecordShape kColumn{"struct DirectColumn", "struct DirectColumn with 3 elements", kColumnKeys, 2};
constexpr RecordShape kData{"struct DirectData", "struct DirectData with 2 elements", kDataKeys, 2};

// A payload: a bin or str, kept as the range of its bytes in the input.
Result<Payload> read_payload(Reader& reader, const Header& h) {
    // Both forms are accepted because only the raw bytes matter here; any other form is an error.
    if (h.form != Form::Bin && h.form != Form::Str) {
        return fail<Payload>(mp::wrong_kind(reader, h, "a borrowed byte array"));
    }
    return reader.payload(h.length);
}

Result<DirectData> read_data(Reader& reader, const Header& h) {
    DirectData data;
    auto read = read_record(reader, h, kData, [&](Reader& r, const Header& v, std::size_t at) -> Result<void> {
        if (at == 0) return store(codec::deserialize_list(r, v, false), data.encoding);
        return store(read_payload(r, v), data.data);
    });
    if (!read) return fail<DirectData>(std::move(read.error()));
    return data;
}

constexpr bcif::container::record::Shapes kShapes{kBlock, kCategory, kColumn};

using layout::Wanted;

Result<DirectBlock> read_block(Reader& reader, const Header& h) {
    return bcif::container::record::read_block<DirectBlock>(reader, h, kShapes, read_data);
}

Result<DirectFile> read_file(Reader& reader) {
    auto h = reader.next();
    if (!h) return fail<DirectFile>(std::move(h.error()));
    DirectFile file;
    // The key position is ignored because kFileKeys has a single entry.
    auto read = read_record(reader, *h, kFile, [&](Reader& r, const Header& v, std::size_t) -> Result<void> {
        return store(read_list<DirectBlock>(r, v, read_block), file.data_blocks);
    });
    if (!read) return fail<DirectFile>(std::move(read.error()));
    return file;
}

}  // namespace

std::expected<std::vector<DirectBlock>, core::Diagnostic> parse(Payload bytes, const core::Limits& limits) {
    // Checked before anything is read; an input of exactly the limit passes.
    if (bytes.size() > limits.max_decompressed_bytes) {
        return std::unexpected(core::Limits::exceeded("input bytes", static_cast<std::uint64_t>(bytes.size())));
    }
    Reader reader(bytes);
    auto file = read_file(reader);
    if (!file) return std::unexpected(bcif::container::container_error(file.error()));
    for (const DirectBlock& block : file->data_blocks) {
        for (const DirectCategory& category : block.categories) {
            // The row count comes from the file, so it is bounded before the size checks below use
            // it as the expected length.
            if (category.row_count > limits.max_rows_per_category) {
                return std::unexpected(core::Limits::exceeded("rows per category", category.row_count));
            }
            for (const DirectColumn& column : category.columns) {
                if (auto checked = codec::check_declared_sizes(column.data.encoding, category.row_count); !checked) {
                    return std::unexpected(std::move(checked.error()));
                }
                // A mask has its own encoding chain, so it is checked separately against the same
                // row count.
                if (!column.mask) continue;
                if (auto checked = codec::check_declared_sizes(column.mask->encoding, category.row_count); !checked) {
                    return std::unexpected(std::move(checked.error()));
                }
            }
        }
    }
    // The move is needed because data_blocks is a member of a local, which a plain return would
    // copy.
    return std::move(file->data_blocks);
}

// Returns one entry per block of the file, but only the first keeps categories, and only wanted
// ones. With three blocks the result has three entries, the last two without categories. On the
// scan route those later entries also have default headers.
std::expected<std::vector<DirectBlock>, core::Diagnostic> parse_selected(Payload bytes, const core::Limits& limits,
                                                                         const Wanted& wanted) {
    if (auto scanned = layout::scan(bytes, limits, wanted)) {
        std::vector<DirectBlock> blocks(scanned->block_count);
        // An empty file gives an empty vector, on which front() would be undefined.
        if (!blocks.empty()) {
            blocks.front().header = std::string(scanned->header);
            for (const layout::Category& category : scanned->categories) {
                blocks.front().categories.push_back(layout::direct_category(*scanned, category));
            }
        }
        return blocks;
    }
    // A scan without a result is not reported as an error; the full parse decides whether the
    // input is valid and supplies the diagnostic.
    auto blocks = parse(bytes, limits);
    if (!blocks) return blocks;
    for (std::size_t b = 0; b < blocks->size(); ++b) {
        auto& categories = (*blocks)[b].categories;
        std::erase_if(categories, [&](const DirectCategory& category) {
            // Later blocks lose their categories but stay in the vector, which keeps the block
            // count. The name is passed to the predicate without underscores.
            return b > 0 || !wanted(bcif::container::without_underscores(category.name));
        });
    }
    return blocks;
}

std::expected<cif::Category, core::Diagnostic> decode_category(const DirectCategory& category) {
    const std::vector<bcif::container::ColumnRef> columns = bcif::container::column_refs(category.columns);
    return bcif::container::decode_columns(category.name, category.row_count, columns);
}

}  // namespace korvalin::bcif::reader::direct::container

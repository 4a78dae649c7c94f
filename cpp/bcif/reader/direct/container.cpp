#include "bcif/reader/direct/container.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include "bcif/codec/decode.hpp"
#include "bcif/container/document.hpp"
#include "bcif/container/record_reader.hpp"
#include "bcif/container/support.hpp"
#include "core/span/utf8.hpp"

namespace korvalin::bcif::reader::direct::container {
namespace {

namespace mp = messagepack;
using mp::Form;
using mp::Header;
using mp::Reader;
using mp::Result;
using bcif::container::record::fail;
using bcif::container::record::read_list;
using bcif::container::record::read_record;
using bcif::container::record::RecordShape;
using bcif::container::record::store;

constexpr std::array<std::string_view, 1> kFileKeys = {"dataBlocks"};
constexpr std::array<std::string_view, 2> kBlockKeys = {"header", "categories"};
constexpr std::array<std::string_view, 3> kCategoryKeys = {"name", "rowCount", "columns"};
constexpr std::array<std::string_view, 3> kColumnKeys = {"name", "data", "mask"};
constexpr std::array<std::string_view, 2> kDataKeys = {"encoding", "data"};

constexpr RecordShape kFile{"struct DirectFile", "struct DirectFile with 1 element", kFileKeys, 1};
constexpr RecordShape kBlock{"struct DirectBlock", "struct DirectBlock with 2 elements", kBlockKeys, 2};
constexpr RecordShape kCategory{"struct DirectCategory", "struct DirectCategory with 3 elements", kCategoryKeys, 3};
constexpr RecordShape kColumn{"struct DirectColumn", "struct DirectColumn with 3 elements", kColumnKeys, 2};
constexpr RecordShape kData{"struct DirectData", "struct DirectData with 2 elements", kDataKeys, 2};

// A payload: a bin or str, kept as the range of its bytes in the input.
Result<Payload> read_payload(Reader& reader, const Header& h) {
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

Result<DirectBlock> read_block(Reader& reader, const Header& h) {
    return bcif::container::record::read_block<DirectBlock>(reader, h, kShapes, read_data);
}

Result<DirectFile> read_file(Reader& reader) {
    auto h = reader.next();
    if (!h) return fail<DirectFile>(std::move(h.error()));
    DirectFile file;
    auto read = read_record(reader, *h, kFile, [&](Reader& r, const Header& v, std::size_t) -> Result<void> {
        return store(read_list<DirectBlock>(r, v, read_block), file.data_blocks);
    });
    if (!read) return fail<DirectFile>(std::move(read.error()));
    return file;
}

// The selective scan. It checks the common layout (records as maps with
// text keys, encodings in the keyed form, a category's row count before its
// columns) by the rules of the full read without materialising what it
// checks, and reads the wanted categories with the full record readers.
// Any other layout, and any fault, answers "not taken": the caller then runs
// the full parse, which gives the outcome and its message, so the scan never
// has to word a failure.

constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();
// Nesting of StringArray lists followed here; deeper ones go to the full parse.
constexpr int kNestLimit = 16;
// Entries of an encoding map held for the second look; more go to the full parse.
constexpr std::size_t kEntryLimit = 8;

std::uint64_t twice(std::uint64_t n) noexcept { return n > kMaxCount / 2 ? kMaxCount : 2 * n; }

std::string_view text_of(mp::Bytes bytes) noexcept {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The position of `key` in `names`, or -1.
int position_of(std::string_view key, std::span<const std::string_view> names) noexcept {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == key) return static_cast<int>(i);
    }
    return -1;
}

// A str or bin key (other keys are left to the full parse).
std::optional<std::string_view> key_text(Reader& reader) {
    auto h = reader.next();
    if (!h || (h->form != Form::Str && h->form != Form::Bin)) return std::nullopt;
    auto bytes = reader.payload(h->length);
    if (!bytes) return std::nullopt;
    return text_of(*bytes);
}

// A text value as the record readers take it: a str or bin of valid UTF-8.
std::optional<std::string_view> checked_text(Reader& reader, const Header& h) {
    if (h.form != Form::Str && h.form != Form::Bin) return std::nullopt;
    auto bytes = reader.payload(h.length);
    if (!bytes) return std::nullopt;
    const std::string_view text = text_of(*bytes);
    if (core::find_utf8_error(text)) return std::nullopt;
    return text;
}

bool checked_type(Reader& reader, const Header& h) {
    auto code = mp::read_u8(reader, h);
    return code && codec::data_type_of(*code).has_value();
}

bool check_list(Reader& reader, const Header& h, std::uint64_t bound, int nest);

// One keyed encoding whose header was just read, read as the full parse reads
// it, with its declared sizes held to `limit`; a RunLength's srcSize is left
// in `run`.
bool check_encoding(Reader& reader, const Header& map, std::uint64_t limit, int nest,
                    std::optional<std::uint64_t>& run) {
    struct Entry {
        std::size_t position;
        std::uint32_t depth;
    };
    if (map.form != Form::Map || map.length > kEntryLimit) return false;
    std::array<Entry, kEntryLimit> entries{};
    std::size_t count = 0;
    int kind = -1;
    for (std::uint32_t i = 0; i < map.length; ++i) {
        const Entry entry{reader.position(), reader.depth()};
        const auto key = key_text(reader);
        if (!key) return false;
        if (*key == "kind") {
            if (kind >= 0) return false;
            auto value = reader.next();
            if (!value || (value->form != Form::Str && value->form != Form::Bin)) return false;
            auto name = reader.payload(value->length);
            if (!name) return false;
            for (std::size_t k = 0; k < codec::kKindCount && kind < 0; ++k) {
                if (codec::kind_name(k) == text_of(*name)) kind = static_cast<int>(k);
            }
            if (kind < 0) return false;
            continue;
        }
        if (!reader.skip()) return false;
        entries[count++] = entry;
    }
    reader.leave();
    if (kind < 0) return false;

    const auto keys = codec::kind_keys(static_cast<std::size_t>(kind));
    std::array<bool, 4> seen{};
    // A StringArray's lists, checked once the length of its text is known.
    std::optional<std::pair<Reader, Header>> lists[2];
    std::uint64_t text_length = 0;
    for (std::size_t e = 0; e < count; ++e) {
        Reader replay = reader.at(entries[e].position, entries[e].depth);
        const auto key = key_text(replay);
        if (!key) return false;
        const int index = position_of(*key, keys);
        if (index < 0) continue;
        if (seen[static_cast<std::size_t>(index)]) return false;
        seen[static_cast<std::size_t>(index)] = true;
        auto value = replay.next();
        if (!value) return false;
        const Header& v = *value;
        bool ok = false;
        switch (kind) {
            case 0: ok = checked_type(replay, v); break;
            case 1: ok = index == 0 ? mp::read_f64(replay, v).has_value() : checked_type(replay, v); break;
            case 2:
                ok = index <= 1    ? mp::read_f64(replay, v).has_value()
                     : index == 2 ? mp::read_u32(replay, v).has_value()
                                  : checked_type(replay, v);
                break;
            case 3:
                if (index == 0) {
                    ok = checked_type(replay, v);
                } else if (auto size = mp::read_count(replay, v); size && *size <= limit) {
                    run = *size;
                    ok = true;
                }
                break;
            case 4: ok = index == 0 ? mp::read_i64(replay, v).has_value() : checked_type(replay, v); break;
            case 5:
                if (index == 0) {
                    ok = mp::read_u8(replay, v).has_value();
                } else if (index == 1) {
                    ok = mp::read_bool(replay, v).has_value();
                } else {
                    auto size = mp::read_count(replay, v);
                    ok = size && *size <= limit;
                }
                break;
            default:
                if (index == 0 || index == 2) {
                    lists[index / 2].emplace(replay, v);
                    ok = true;
                } else if (index == 1) {
                    const auto text = checked_text(replay, v);
                    ok = text.has_value();
                    if (ok) text_length = text->size();
                } else {
                    ok = (v.form == Form::Bin || v.form == Form::Str) && replay.payload(v.length).has_value();
                }
                break;
        }
        if (!ok) return false;
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!seen[i]) return false;
    }
    if (kind == 6) {
        std::uint64_t offset_bound = kMaxCount;
        if (limit <= offset_bound - text_length - 1) offset_bound = limit + text_length + 1;
        if (!check_list(lists[0]->first, lists[0]->second, limit, nest + 1)) return false;
        if (!check_list(lists[1]->first, lists[1]->second, offset_bound, nest + 1)) return false;
    }
    return true;
}

// An encoding list (an array) whose header was just read; declared sizes as
// the declared-size check bounds them.
bool check_list(Reader& reader, const Header& h, std::uint64_t bound, int nest) {
    if (nest > kNestLimit || h.form != Form::Array) return false;
    const std::uint64_t cap = twice(bound);
    std::uint64_t limit = bound;
    for (std::uint32_t i = 0; i < h.length; ++i) {
        auto element = reader.next();
        if (!element) return false;
        std::optional<std::uint64_t> run;
        if (!check_encoding(reader, *element, limit, nest, run)) return false;
        if (run) limit = std::min(twice(*run), cap);
    }
    reader.leave();
    return true;
}

// Walks a map record whose header was just read: `field(index, value)` for
// each named field (once each), unnamed ones skipped; the fields before
// `required` must be present.
template <typename Field>
bool check_record(Reader& reader, const Header& h, std::span<const std::string_view> keys, std::size_t required,
                  Field&& field) {
    if (h.form != Form::Map) return false;
    std::array<bool, 3> seen{};
    for (std::uint32_t i = 0; i < h.length; ++i) {
        const auto key = key_text(reader);
        if (!key) return false;
        const int index = position_of(*key, keys);
        if (index < 0) {
            if (!reader.skip()) return false;
            continue;
        }
        if (seen[static_cast<std::size_t>(index)]) return false;
        seen[static_cast<std::size_t>(index)] = true;
        auto value = reader.next();
        if (!value || !field(static_cast<std::size_t>(index), *value)) return false;
    }
    reader.leave();
    for (std::size_t i = 0; i < required; ++i) {
        if (!seen[i]) return false;
    }
    return true;
}

bool check_data(Reader& reader, const Header& h, std::uint64_t rows) {
    return check_record(reader, h, kDataKeys, 2, [&](std::size_t at, const Header& v) {
        if (at == 0) return check_list(reader, v, rows, 0);
        return (v.form == Form::Bin || v.form == Form::Str) && reader.payload(v.length).has_value();
    });
}

bool check_column(Reader& reader, const Header& h, std::uint64_t rows) {
    return check_record(reader, h, kColumnKeys, 2, [&](std::size_t at, const Header& v) {
        if (at == 0) return checked_text(reader, v).has_value();
        if (at == 2 && v.form == Form::Nil) return true;
        return check_data(reader, v, rows);
    });
}

struct CategoryScan {
    std::string_view name;
    std::uint64_t rows = 0;
};

bool check_category(Reader& reader, const Header& h, CategoryScan& out) {
    bool counted = false;
    return check_record(reader, h, kCategoryKeys, 3, [&](std::size_t at, const Header& v) {
        if (at == 0) {
            const auto name = checked_text(reader, v);
            if (name) out.name = *name;
            return name.has_value();
        }
        if (at == 1) {
            auto rows = mp::read_count(reader, v);
            if (!rows) return false;
            out.rows = *rows;
            counted = true;
            return true;
        }
        // Columns are checked against the row count, so it must come first.
        if (!counted || v.form != Form::Array) return false;
        for (std::uint32_t i = 0; i < v.length; ++i) {
            auto column = reader.next();
            if (!column || !check_column(reader, *column, out.rows)) return false;
        }
        reader.leave();
        return true;
    });
}

using Wanted = std::function<bool(std::string_view)>;

bool scan_block(Reader& reader, const Header& h, bool first, const core::Limits& limits, const Wanted& wanted,
                DirectBlock& out) {
    return check_record(reader, h, kBlockKeys, 2, [&](std::size_t at, const Header& v) {
        if (at == 0) {
            const auto header = checked_text(reader, v);
            if (header && first) out.header = std::string(*header);
            return header.has_value();
        }
        if (v.form != Form::Array) return false;
        for (std::uint32_t i = 0; i < v.length; ++i) {
            const std::size_t position = reader.position();
            const std::uint32_t depth = reader.depth();
            auto head = reader.next();
            if (!head) return false;
            CategoryScan scanned;
            if (!check_category(reader, *head, scanned)) return false;
            if (scanned.rows > limits.max_rows_per_category) return false;
            if (!first || !wanted(bcif::container::without_underscores(scanned.name))) continue;
            Reader replay = reader.at(position, depth);
            auto again = replay.next();
            if (!again) return false;
            auto category = bcif::container::record::read_category<DirectCategory>(replay, *again, kShapes, read_data);
            if (!category) return false;
            for (const DirectColumn& column : category->columns) {
                if (!codec::check_declared_sizes(column.data.encoding, category->row_count)) return false;
                if (column.mask && !codec::check_declared_sizes(column.mask->encoding, category->row_count)) {
                    return false;
                }
            }
            out.categories.push_back(std::move(*category));
        }
        reader.leave();
        return true;
    });
}

std::optional<std::vector<DirectBlock>> scan(Payload bytes, const core::Limits& limits, const Wanted& wanted) {
    Reader reader(bytes);
    auto h = reader.next();
    if (!h) return std::nullopt;
    std::vector<DirectBlock> blocks;
    const bool read = check_record(reader, *h, kFileKeys, 1, [&](std::size_t, const Header& v) {
        if (v.form != Form::Array) return false;
        for (std::uint32_t i = 0; i < v.length; ++i) {
            auto head = reader.next();
            if (!head) return false;
            DirectBlock block;
            if (!scan_block(reader, *head, i == 0, limits, wanted, block)) return false;
            blocks.push_back(std::move(block));
        }
        reader.leave();
        return true;
    });
    if (!read) return std::nullopt;
    return blocks;
}

}  // namespace

std::expected<std::vector<DirectBlock>, core::Diagnostic> parse(Payload bytes, const core::Limits& limits) {
    if (bytes.size() > limits.max_decompressed_bytes) {
        return std::unexpected(core::Limits::exceeded("input bytes", static_cast<std::uint64_t>(bytes.size())));
    }
    Reader reader(bytes);
    auto file = read_file(reader);
    if (!file) return std::unexpected(bcif::container::container_error(file.error()));
    for (const DirectBlock& block : file->data_blocks) {
        for (const DirectCategory& category : block.categories) {
            if (category.row_count > limits.max_rows_per_category) {
                return std::unexpected(core::Limits::exceeded("rows per category", category.row_count));
            }
            for (const DirectColumn& column : category.columns) {
                if (auto checked = codec::check_declared_sizes(column.data.encoding, category.row_count); !checked) {
                    return std::unexpected(std::move(checked.error()));
                }
                if (!column.mask) continue;
                if (auto checked = codec::check_declared_sizes(column.mask->encoding, category.row_count); !checked) {
                    return std::unexpected(std::move(checked.error()));
                }
            }
        }
    }
    return std::move(file->data_blocks);
}

std::expected<std::vector<DirectBlock>, core::Diagnostic> parse_selected(Payload bytes, const core::Limits& limits,
                                                                         const Wanted& wanted) {
    if (bytes.size() > limits.max_decompressed_bytes) {
        return std::unexpected(core::Limits::exceeded("input bytes", static_cast<std::uint64_t>(bytes.size())));
    }
    if (auto scanned = scan(bytes, limits, wanted)) return std::move(*scanned);
    auto blocks = parse(bytes, limits);
    if (!blocks) return blocks;
    for (std::size_t b = 0; b < blocks->size(); ++b) {
        auto& categories = (*blocks)[b].categories;
        std::erase_if(categories, [&](const DirectCategory& category) {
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

#pragma once
// The direct reader's view of a BinaryCIF container: data blocks of
// categories of columns, read once from the front of the input. Names and
// encoding steps are owned; every payload (values and masks) stays a range
// of the input bytes, so the input must outlive the view and every decoder
// that reads from it.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bcif/codec/encoding.hpp"
#include "cif/document/document.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/io/limits.hpp"

namespace korvalin::bcif::reader::direct {

using Payload = std::span<const std::uint8_t>;

struct DirectData {
    std::vector<codec::Encoding> encoding;
    Payload data;  // borrowed from the input
};

struct DirectColumn {
    std::string name;
    DirectData data;
    std::optional<DirectData> mask;
};

struct DirectCategory {
    std::string name;  // as written, leading underscores kept
    std::uint64_t row_count = 0;
    std::vector<DirectColumn> columns;
};

struct DirectBlock {
    std::string header;
    std::vector<DirectCategory> categories;
};

struct DirectFile {
    std::vector<DirectBlock> data_blocks;
};

namespace container {

// Reads the view from the start of `bytes` (only `dataBlocks` of the file
// map is read; other keys are skipped unexamined). Refuses, in order: an
// input longer than the "input bytes" limit (E1901, nothing read), a
// MessagePack or record failure (E1401 with the reader's text; E1402 for an
// unknown encoding kind), then per category in file order (every block) a
// row count above "rows per category" (E1901) and declared sizes of the
// data and mask encodings that disagree with the row count.
std::expected<std::vector<DirectBlock>, core::Diagnostic> parse(Payload bytes, const core::Limits& limits);

// `parse` for a reader that uses only some categories of the first block:
// the same checks and the same outcome, but the blocks hold only the
// categories of the first block whose name (without leading underscores)
// `wanted` accepts, in file order; the others are checked without being
// materialised. A failure is the failure `parse` gives.
std::expected<std::vector<DirectBlock>, core::Diagnostic> parse_selected(
    Payload bytes, const core::Limits& limits, const std::function<bool(std::string_view)>& wanted);

// Decodes every column of a category into a CIF category named without
// its leading underscores; the columns share one string set. Masked rows
// read "." (1) and "?" (2).
std::expected<cif::Category, core::Diagnostic> decode_category(const DirectCategory& category);

}  // namespace container

}  // namespace korvalin::bcif::reader::direct

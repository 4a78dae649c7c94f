#pragma once
// The direct BinaryCIF structure reader: the container view read once, the
// kept categories of the first block decoded into a small CIF document, the
// atom_site columns decoded in parallel, the model decision (one model, a
// dense ensemble, or ragged models), then the shared mmCIF lowering, so that
// BinaryCIF and mmCIF inputs give the same structures.

#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>
#include <vector>

#include "bcif/reader/direct/column.hpp"
#include "bcif/reader/direct/container.hpp"
#include "cif/document/document.hpp"
#include "cif/reader/direct_reader.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/io/read_options.hpp"

namespace korvalin::core {
class ExecutionContext;
class InputBuffer;
}  // namespace korvalin::core

namespace korvalin::bcif::reader::direct {

struct DirectProjection {
    AtomColumns columns;
    cif::Document document;  // one block: the kept categories in file order
    std::vector<DirectColumn> unmapped;
};

namespace reader {

using CategoryPredicate = std::function<bool(std::string_view category)>;

// Reads the view of `bytes` (which must outlive the projection's unmapped
// columns) and decodes the first block: its categories kept for lowering
// (subject to the options' category filter) or accepted by `also_keep`, and
// its one atom_site category ("atom_site" once leading underscores are
// removed). Fails with the view's failure, E1106 without a block, E1401 "a
// BinaryCIF block contains duplicate atom_site categories", E2001 "the block
// contains no coordinates", or the first column that fails to decode.
// With `model`, every "ma_" category of the block is decoded too and its
// values are offered to it row by row ("?" for a row past a column's end)
// while it has not failed.
std::expected<DirectProjection, core::Diagnostic> decode_columns_with(std::span<const std::uint8_t> bytes,
                                                                      const core::ReadOptions& options,
                                                                      const CategoryPredicate& also_keep,
                                                                      const core::ExecutionContext& context,
                                                                      cif::reader::StreamProjection* model = nullptr);

// `decode_columns_with` with the container always read whole by the full
// record rules, where `decode_columns_with` reads inputs in the common
// layout in one pass and decodes their columns in place: the two give the
// same projection or the same failure.
std::expected<DirectProjection, core::Diagnostic> decode_columns_in_full(
    std::span<const std::uint8_t> bytes, const core::ReadOptions& options, const CategoryPredicate& also_keep,
    const core::ExecutionContext& context, cif::reader::StreamProjection* model = nullptr);

// Whether every run after the first holds, row for row, the first run's
// values ("." and "?" equal only themselves, texts by bytes, integers and
// floats by value, NaN and missing cells equal nothing).
bool same_models(const DecodedColumn& column, std::span<const ModelRun> runs);

// The model decision and the lowering, before the read options' verdict;
// W3015 joins the findings of a dense ensemble whose occupancies or
// B-factors differ. Fails only when an unmapped column compared between
// models does not decode.
std::expected<cif::reader::LoweredRead, core::Findings> finish_projection(DirectProjection projection,
                                                                          const core::ReadOptions& options);

// The structure of a BinaryCIF input and its findings, after the verdict.
std::expected<core::ReadOutcome, core::Findings> read(const core::InputBuffer& input, const core::ReadOptions& options,
                                                      const core::ExecutionContext& context);

}  // namespace reader
}  // namespace korvalin::bcif::reader::direct

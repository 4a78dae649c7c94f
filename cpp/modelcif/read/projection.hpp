#pragma once
// The ModelCIF categories of one mmCIF or BinaryCIF input, kept while the
// file is parsed: the parser's sink offers every value of a category whose
// name begins with "ma_" (first data block only) and the projection stores
// it compactly, under one memory limit, streaming the pairwise PAE loop into
// a dense matrix while the loop is regular. At the end of input `finish`
// turns what was kept into one ModelCif value and its required-item
// findings, densifying a pairwise loop that was kept as a category.
//
// The first error (a value past the memory limit, a refused allocation)
// releases everything kept, makes every later value a no-op, and is what
// `finish` returns.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "cif/document/value.hpp"
#include "cif/reader/direct_sink.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "modelcif/lower/lower.hpp"
#include "modelcif/model/model_cif.hpp"
#include "modelcif/read/category.hpp"

namespace korvalin::modelcif {

class ModelCifProjection final : public cif::reader::StreamProjection {
public:
    // InvalidLimit for a limit of 0.
    static ModelResult<ModelCifProjection> create(std::uint64_t limit);

    // A data block begins (the implicit one before any header included);
    // only values of the first block are kept.
    void block() noexcept override;
    void value(std::string_view category, std::string_view item, const cif::CifValueRef& value,
               const core::ByteSpan& span) override;
    bool failed() const noexcept override { return error_.has_value(); }
    // Rows of the pairwise loop taken straight from the text while it streams.
    std::optional<std::uint64_t> bulk_rows(std::span<const cif::LoopItem> items, std::string_view rest) override;

    ModelResult<LoweredModelCif> finish() &&;

    std::uint64_t blocks() const noexcept { return blocks_; }

private:
    explicit ModelCifProjection(std::uint64_t limit) : builder_(limit), limit_(limit) {}
    ModelResult<void> finish_stream();
    ModelResult<ModelCif> finish_categories();
    ModelResult<void> attach_stream(ModelCif& model, PairwiseStream& stream);

    ModelBuilder builder_;
    std::optional<ModelCifError> error_;
    std::uint64_t blocks_ = 0;
    std::uint64_t limit_;
};

}  // namespace korvalin::modelcif

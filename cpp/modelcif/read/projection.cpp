/*
 * Collects the values of the first data block in a ModelBuilder and turns them into one model at
 * the end. While parsing, value and bulk_rows feed the builder; an error from either is kept in
 * error_, which stops further intake. finish then works in a fixed order: finish_stream settles
 * whether the pairwise loop is complete, finish_categories builds the categories, and
 * attach_stream adds a complete loop as a matrix or a category. That last step needs the finished
 * categories, because the metric definitions are looked up in them.
 */
#include "modelcif/read/projection.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "modelcif/dense/densify.hpp"
#include "modelcif/lower/validate.hpp"
#include "modelcif/model/confidence.hpp"

namespace korvalin::modelcif {
namespace {

// The identifier text of a model or metric the loop shares: text as it
// stands, an integer in decimal; none for anything else.
std::optional<std::string> identifier_of(const Field& field) {
    if (field.kind == Field::Kind::Text) return field.text;
    // A loop may give its metric as the integer 1 while definitions carry text ids, so the number
    // becomes "1" for the comparison.
    if (field.kind == Field::Kind::Integer) return std::to_string(field.integer);
    return std::nullopt;
}

}  // namespace

ModelResult<ModelCifProjection> ModelCifProjection::create(std::uint64_t limit) {
    if (limit == 0) return std::unexpected(ModelCifError::invalid_limit(0));
    return ModelCifProjection(limit);
}

void ModelCifProjection::block() noexcept {
    // Stops at the maximum: a count that wrapped round could reach 1 again and reopen intake.
    if (blocks_ < std::numeric_limits<std::uint64_t>::max()) ++blocks_;
}

void ModelCifProjection::value(std::string_view category, std::string_view item, const cif::CifValueRef& value,
                               const core::ByteSpan&) {
    // Values that arrive before the first block call are dropped as well, since the count is then
    // still 0.
    if (blocks_ != 1 || category.size() < 3 || !category.starts_with("ma_") || error_) return;
    ModelResult<void> stored;
    try {
        // Once the loop has been diverted, its remaining values are stored like those of an
        // ordinary category.
        if (category == kPairwiseCategory && builder_.pairwise() != ModelBuilder::Pairwise::Diverted) {
            stored = builder_.push_pairwise(item, value);
        } else {
            stored = builder_.push_compact(category, item, value);
        }
    } catch (const std::bad_alloc&) {
        stored = std::unexpected(ModelCifError::allocation_refused());
    } catch (const std::length_error&) {
        stored = std::unexpected(ModelCifError::allocation_refused());
    }
    if (!stored) {
        error_ = std::move(stored.error());
        // Assigning a fresh builder drops everything gathered so far. error_ is already set, so
        // nothing is added to the new one.
        builder_ = ModelBuilder(limit_);
    }
}

std::optional<std::uint64_t> ModelCifProjection::bulk_rows(std::span<const cif::LoopItem> items,
                                                           std::string_view rest) {
    // Only the first item's category is looked at here; the item list as a whole is passed on to
    // the builder.
    if (blocks_ != 1 || error_ || items.empty() || items.front().category != kPairwiseCategory) return std::nullopt;
    ModelResult<std::optional<std::uint64_t>> taken;
    try {
        taken = builder_.bulk_pairwise(items, rest);
    } catch (const std::bad_alloc&) {
        taken = std::unexpected(ModelCifError::allocation_refused());
    } catch (const std::length_error&) {
        taken = std::unexpected(ModelCifError::allocation_refused());
    }
    if (taken) return *taken;
    error_ = std::move(taken.error());
    builder_ = ModelBuilder(limit_);
    // An error also answers with no rows taken; the caller can tell it apart through failed().
    return std::nullopt;
}

// A loop still streaming at the end of input is kept as a matrix only when
// it is complete: every row closed, a square of accepted cells, and a lone
// diagonal cell stored exactly. Otherwise it becomes a category.
ModelResult<void> ModelCifProjection::finish_stream() {
    if (builder_.pairwise() != ModelBuilder::Pairwise::Streaming) return {};
    PairwiseStream& stream = *builder_.stream();
    bool complete = !stream.failed();
    if (complete) {
        // If the header is not done, the input ended before a second loop row began, so the first
        // row is still waiting to be checked and processed here. Otherwise a nonzero column means
        // that the last row was cut short.
        complete = stream.header_done() ? stream.column == 0 : !stream.order.empty() && stream.finish_first_row();
    }
    // No matrix yet means that only matrix row 0 was seen. That is a full square for one residue
    // alone; 3 cells from 3 residues still lack 6.
    if (complete && !stream.matrix()) complete = stream.residues().entries.size() == 1 && stream.start_matrix();
    if (complete) {
        const std::uint64_t n = stream.matrix()->size();
        std::uint64_t cells = 0;
        // With 3 residues exactly 9 accepted cells are needed, and 8 send the loop back to a
        // category. An n * n that overflows counts as incomplete.
        complete = !__builtin_mul_overflow(n, n, &cells) && cells == stream.cells() && stream.matrix()->is_exact();
    }
    if (complete) return {};
    stream.fail();
    return builder_.divert();
}

ModelResult<ModelCif> ModelCifProjection::finish_categories() {
    std::vector<CategoryBuilder>& categories = builder_.categories();
    std::uint64_t bytes = builder_.bytes();
    for (CategoryBuilder& category : categories) {
        // Replaces this category's share of the running total with its normalised one. With a
        // total of 100 of which 40 are its own, a result of 30 and a peak of 55 give a new total
        // of 90 and a peak of 115; both build on the other 60.
        const std::uint64_t others = charge_sub(bytes, category.bytes());
        auto charged = category.normalize();
        if (!charged) return std::unexpected(charged.error());
        bytes = saturating_add(others, charged->first);
        const std::uint64_t peak = saturating_add(others, charged->second);
        if (peak > limit_) return std::unexpected(ModelCifError::limit_exceeded(peak, limit_));
    }
    builder_.set_bytes(bytes);
    std::uint64_t result = bytes;
    for (const CategoryBuilder& category : categories) {
        // The finished model also needs its column and category objects, so their sizes are added
        // before anything is built.
        result = saturating_add(result, saturating_mul(sizeof(CompactColumn), category.columns()));
    }
    result = saturating_add(result, saturating_mul(sizeof(ModelCategory), categories.size()));
    if (result > limit_) return std::unexpected(ModelCifError::limit_exceeded(result, limit_));

    ModelCif model;
    if (!try_reserve(model.categories, categories.size())) {
        return std::unexpected(ModelCifError::allocation_refused());
    }
    for (CategoryBuilder& category : categories) {
        // Finishing consumes the builder, so the emptied entries are cleared once all have been
        // moved out.
        auto finished = std::move(category).finish();
        if (!finished) return std::unexpected(finished.error());
        model.categories.push_back(std::move(*finished));
    }
    categories.clear();
    return model;
}

// A complete loop becomes the matrix when its metric is defined with type
// "pae" (any case); otherwise it is kept as a category after all.
ModelResult<void> ModelCifProjection::attach_stream(ModelCif& model, PairwiseStream& stream) {
    const auto metric = identifier_of(stream.saved_metric());
    const auto model_id = identifier_of(stream.saved_model());
    bool pae = false;
    if (metric && model_id) {
        auto definitions = QualityMetrics::definitions(model);
        while (auto definition = definitions.next()) {
            if (definition->id == *metric && is_pae_type(definition->type)) {
                // One matching definition is enough. A metric or model id that is neither text nor
                // integer never gets this far, and its loop becomes a category.
                pae = true;
                break;
            }
        }
    }
    if (pae) {
        std::vector<std::string> columns;
        columns.reserve(stream.order.size());
        for (std::uint8_t slot : stream.order) columns.emplace_back(pairwise_item(slot));
        // Moves the matrix and residues out, so the stream cannot be replayed after this point.
        // The column names keep the file's order for the writer.
        model.pae = DensePae{std::move(*stream.matrix()),
                             std::move(stream.residues()),
                             std::move(columns),
                             *model_id,
                             *metric,
                             stream.position()};
        return {};
    }
    CategoryBuilder category{std::string(kPairwiseCategory)};
    auto replayed =
        replay_stream(stream, [&](std::string_view item, const cif::CifValueRef& value) -> ModelResult<void> {
            auto stored = category.push(item, value);
            if (!stored) return std::unexpected(stored.error());
            return {};
        });
    if (!replayed) return replayed;
    auto charged = category.normalize();
    if (!charged) return std::unexpected(charged.error());
    if (charged->first > limit_) return std::unexpected(ModelCifError::limit_exceeded(charged->first, limit_));
    auto finished = std::move(category).finish();
    if (!finished) return std::unexpected(finished.error());
    // Puts the category back at the place recorded for the loop, or at the end if fewer categories
    // exist.
    const std::size_t at = std::min(stream.position(), model.categories.size());
    model.categories.insert(model.categories.begin() + static_cast<std::ptrdiff_t>(at), std::move(*finished));
    return {};
}

ModelResult<LoweredModelCif> ModelCifProjection::finish() && {
    if (error_) return std::unexpected(std::move(*error_));
    try {
        // Has to come before finish_categories, because a loop diverted here leaves its rows in
        // the builder.
        if (auto ok = finish_stream(); !ok) return std::unexpected(ok.error());
        auto model = finish_categories();
        if (!model) return std::unexpected(model.error());
        if (std::unique_ptr<PairwiseStream> stream = builder_.take_stream()) {
            if (auto ok = attach_stream(*model, *stream); !ok) return std::unexpected(ok.error());
        }
        // The findings are drawn from the categories before densify_pae can change the model.
        core::Diagnostics findings = validate_model(model->categories);
        LoweredModelCif out{std::move(*model), std::move(findings)};
        // A loop kept as a category may still be a matrix; failing that, it stays.
        (void)densify_pae(out.model, kDensePaeBudget, kAutomaticLayout);
        return out;
    } catch (const std::bad_alloc&) {
        return std::unexpected(ModelCifError::allocation_refused());
    } catch (const std::length_error&) {
        return std::unexpected(ModelCifError::allocation_refused());
    }
}

}  // namespace korvalin::modelcif

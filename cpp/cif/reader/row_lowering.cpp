/*
 * Groups atom_site rows into models and stores the models compactly as long as they agree. A
 * change of model number closes the current builder and opens the next; the first model is kept
 * whole, and later ones are checked against it while their rows arrive. A model that matches is
 * reduced to a frame holding its coordinates, findings and differing values. The first mismatch
 * turns the collection ragged: the earlier frames are expanded to full models, and from then on
 * each model is stored whole. install must come before the rows, and finish closes the last model.
 */
#include "cif/reader/row_lowering.hpp"

#include <bit>
#include <limits>
#include <utility>

#include "core/structure/model_values.hpp"

namespace korvalin::cif::reader {

namespace {

// A number outside the 32-bit range on either side becomes the maximum, so -3000000000 gives
// 2147483647 and not the minimum.
std::int32_t narrow_or_max(std::int64_t number) noexcept {
    if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(number);
}

// The coordinates of a builder that held one model.
core::CoordinateBlock single_block(core::CoordinateStore& store) {
    auto blocks = store.mutable_blocks();
    if (blocks.empty()) return core::CoordinateBlock{};
    return std::move(blocks.back());
}

}  // namespace

void ModelValues::clear() { *this = ModelValues{}; }

// Packs a row into flat arrays: one kind per value, then two words (offset and length) for a text,
// one for a number and none for an unknown or inapplicable value. With an empty store, the row AB,
// 7, unknown adds three kinds and the words 0, 2, 7. The first row fixes the width.
void ModelValues::append(std::span<const CifValueRef> values) {
    if (rows_ == 0) width_ = values.size();
    for (const CifValueRef& value : values) {
        kinds_.push_back(static_cast<std::uint8_t>(value.kind()));
        if (auto text = value.text()) {
            words_.push_back(texts_.size());
            words_.push_back(text->size());
            texts_.append(*text);
        } else if (auto integer = value.integer()) {
            words_.push_back(static_cast<std::uint64_t>(*integer));
        } else if (auto real = value.floating()) {
            words_.push_back(std::bit_cast<std::uint64_t>(*real));
        }
    }
    ++rows_;
}

void ModelValues::rewind() noexcept {
    read_rows_ = 0;
    read_value_ = 0;
    read_word_ = 0;
}

// Compares the next stored row with the given one and moves the cursors past it. A row beyond the
// stored ones, or of another width, is unequal and moves nothing.
bool ModelValues::next_equals(std::span<const CifValueRef> values) {
    if (read_rows_ >= rows_ || values.size() != width_) return false;
    ++read_rows_;
    bool equal = true;
    for (const CifValueRef& value : values) {
        // The stored kind decides how many words to skip, so the loop runs to the end of the row
        // even after a mismatch; stopping early would misalign the next row.
        const auto kind = static_cast<ValueKind>(kinds_[read_value_++]);
        switch (kind) {
            case ValueKind::Text: {
                const std::string_view kept(texts_.data() + words_[read_word_], words_[read_word_ + 1]);
                read_word_ += 2;
                equal = equal && value.text() == kept;
                break;
            }
            case ValueKind::Integer:
                equal = equal && value.integer() == static_cast<std::int64_t>(words_[read_word_]);
                ++read_word_;
                break;
            case ValueKind::Float:
                // This is a comparison of doubles, not of bits: 0.0 equals -0.0, and a NaN equals
                // nothing.
                equal = equal && value.floating() == std::bit_cast<double>(words_[read_word_]);
                ++read_word_;
                break;
            case ValueKind::Unknown:
            case ValueKind::Inapplicable: equal = equal && value.kind() == kind; break;
        }
    }
    return equal;
}

void RowLowering::install(lower::PreparedModel prepared) {
    prepared_.emplace(std::move(prepared.data));
    pairs_ = std::move(prepared.asym_entities);
}

void RowLowering::end_row(const lower::TextRow& row, std::uint64_t index, std::span<const CifValueRef> compared) {
    lower_row(row, row.integer(lower::Field::ModelNum).value_or(1), index, compared);
}

void RowLowering::end_row(const lower::ScannedRow& row, std::uint64_t index, std::span<const CifValueRef> compared) {
    lower_row(row, row.values().model_number().value_or(1), index, compared);
}

template <typename Row>
void RowLowering::lower_row(const Row& row, std::int64_t m, std::uint64_t index,
                            std::span<const CifValueRef> compared) {
    // Only adjacent rows are grouped, so the model numbers 1, 2, 1 produce three models.
    if (!current_model_ || *current_model_ != m) {
        close_model();
        // close_model has just stored the finished model, so a stored model here means the first
        // one is complete. Later rows are then dropped.
        if (options_.first_model_only && (collected_.first || collected_.ragged)) accepting_ = false;
        if (!accepting_) return;
        current_model_ = m;
        // Without an installed model there is no builder, and the rows of this model are passed
        // over.
        if (!prepared_) return;
        core::StructureData data = *prepared_;
        expecting_ = !collected_.ragged && collected_.first.has_value();
        model_rows_ = 0;
        values_match_ = true;
        first_values_.rewind();
        if (expecting_) {
            data.symbols = collected_.first->data.symbols;
        } else if (collected_.ragged) {
            // The models of a ragged read share one symbol table: each takes
            // it over from the model before, and all get the final one.
            data.symbols = std::exchange(collected_.ragged->back().data.symbols, core::Interner{});
        }
        builder_.emplace(std::move(data), core::Diagnostics{}, options_, pairs_);
        builder_->set_record_signatures(false);
        if (expecting_) {
            // The copy of the first model is made once, when a second model begins, and serves the
            // expectations of all later ones.
            if (!first_handle_) first_handle_.emplace(core::StructureData(collected_.first->data));
            builder_->install_expected(lower::ExpectedAtoms(*first_handle_));
            builder_->reserve_atoms(collected_.first->data.atom_count());
        } else if (capacity_ != 0) {
            // The capacity estimate is spent on the first model; later matching models reserve the
            // first one's atom count instead.
            builder_->reserve_atoms(std::exchange(capacity_, 0));
        }
    }
    if (!accepting_ || !builder_) return;
    builder_->push_row(row, index);
    ++model_rows_;
    if (!compared_items_) return;
    if (expecting_) {
        values_match_ = values_match_ && first_values_.next_equals(compared);
    } else if (!collected_.ragged && !options_.first_model_only) {
        // Values are recorded while the first model is read. With first_model_only there is
        // nothing to compare them with later.
        first_values_.append(compared);
    }
}

void RowLowering::close_model() {
    if (!builder_) {
        current_model_.reset();
        return;
    }
    lower::AtomBuilder builder = std::move(*builder_);
    builder_.reset();
    const std::int64_t number = current_model_.value_or(1);
    bool matches = true;
    bool values_differ = false;
    if (expecting_) {
        const auto& expected = builder.expected();
        matches = expected && expected->consistent() && builder.atoms_in_model() == collected_.first->data.atom_count();
        // The row count catches a model that is too short: if the first has three rows and this
        // one two equal ones, values_match_ is still true.
        if (compared_items_) matches = matches && values_match_ && model_rows_ == first_values_.rows();
        values_differ = expected && expected->values_differ();
    }
    lower::BuiltAtoms built = std::move(builder).finish();
    core::CoordinateBlock block = single_block(built.coordinates);
    core::ModelAtomValues values;
    // This has to run before built.data is moved into parts below.
    if (expecting_ && matches && values_differ)
        values = core::differing_rows(collected_.first->data.chunks.span(), built.data.chunks.span());

    StreamModelParts parts{std::move(built.data), std::move(built.findings), std::move(block), number};
    if (collected_.ragged) {
        collected_.ragged->push_back(std::move(parts));
    } else if (!collected_.first) {
        collected_.first.emplace(std::move(parts));
    } else if (!matches) {
        // The switch to ragged keeps the reading order: the first model, the expanded frames, then
        // the model that did not match, hence the size plus 2.
        std::vector<StreamModelParts> models;
        models.reserve(collected_.frames.size() + 2);
        const StreamModelParts& first = *collected_.first;
        const std::size_t chains = first.data.topology.chains.size();
        // A chain count that does not fit 32 bits gives the empty range 0 to 0.
        const std::uint32_t chain_end =
            chains > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(chains);
        std::vector<StreamModelParts> frames;
        for (StreamFrameParts& frame : collected_.frames) {
            // Each frame starts as a copy of the first model, then takes its own values and a
            // model table with its own number. The first model may therefore be moved out only
            // after this loop.
            core::StructureData data = first.data;
            core::apply_model_values(data, frame.values);
            data.topology.models = core::ModelTable{};
            (void)data.topology.models.push(narrow_or_max(frame.number), 0, chain_end);
            frames.push_back(StreamModelParts{std::move(data), std::move(frame.findings), std::move(frame.coordinates),
                                              frame.number});
        }
        models.push_back(std::move(*collected_.first));
        collected_.first.reset();
        first_handle_.reset();
        for (auto& f : frames) models.push_back(std::move(f));
        models.push_back(std::move(parts));
        collected_.frames.clear();
        collected_.ragged.emplace(std::move(models));
        first_values_.clear();
    } else {
        collected_.frames.push_back(
            StreamFrameParts{std::move(parts.findings), std::move(parts.coordinates), parts.number, std::move(values)});
    }
    expecting_ = false;
    current_model_.reset();
}

StreamedModels RowLowering::finish() && {
    close_model();
    if (collected_.ragged) {
        // The last model holds the live symbol table, since each ragged model took it from the one
        // before and left an empty one behind. It is copied first because the loop also assigns to
        // the last model.
        const core::Interner shared = collected_.ragged->back().data.symbols;
        for (StreamModelParts& model : *collected_.ragged) model.data.symbols = shared;
    }
    return std::move(collected_);
}

}  // namespace korvalin::cif::reader

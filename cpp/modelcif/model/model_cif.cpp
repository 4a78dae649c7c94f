/*
 * Decodes compact columns row by row and builds the fixed error texts. A lookup goes from category
 * name to item name to a CompactColumn, whose value() or identifier() then reads one row according
 * to the form it holds. Lookups by name are linear scans, and an unknown name or row gives null or
 * none rather than an error. PackedWidth does the raw byte reads beneath without range checks, so
 * the column methods test the row before they call it.
 */
#include "modelcif/model/model_cif.hpp"

#include <bit>
#include <cstring>
#include <new>

#include "cif/document/document.hpp"
#include "core/structure/structure.hpp"

namespace korvalin::modelcif {

std::string ModelCifError::message() const {
    using std::to_string;
    switch (kind) {
        case Kind::InvalidLimit: return "ModelCIF memory limit " + to_string(a) + " must be at least one byte";
        case Kind::LimitExceeded:
            return "compact ModelCIF metadata needs " + to_string(a) + " bytes, exceeding limit " + to_string(b);
        case Kind::CapacityExceeded: return "ModelCIF row or dictionary capacity exceeded";
        case Kind::AllocationRefused: return "compact ModelCIF column allocation was refused";
        case Kind::CoordinateModels: return "cannot attach one pLDDT column to " + to_string(a) + " coordinate models";
        case Kind::MixedModels: return "pLDDT rows address multiple ModelCIF models: " + first + " and " + other;
        case Kind::DuplicatePlddt:
            // The residue number is kept as an unsigned bit pattern, and the cast brings back its
            // sign: -5 prints as -5, not as 18446744073709551611.
            return "duplicate pLDDT for residue " + first + ":" + to_string(static_cast<std::int64_t>(a));
    }
    return {};
}

// A number gets its decimal text here, once per distinct value, so that identifier() can later
// return a view without formatting or allocating. Unknown and inapplicable values leave text
// empty, which makes identifier() answer none for them.
DictionaryEntry DictionaryEntry::make(const cif::CifValueRef& value, const cif::SharedText* shared) {
    DictionaryEntry entry;
    switch (value.kind()) {
        case cif::ValueKind::Text:
            entry.value = shared != nullptr ? cif::CifValue::shared_text(*shared) : cif::CifValue::from_ref(value);
            break;
        case cif::ValueKind::Integer:
        case cif::ValueKind::Float: {
            entry.value = cif::CifValue::from_ref(value);
            std::string scratch;
            if (auto text = value.as_identifier(scratch)) entry.text = cif::SharedText(*text);
            break;
        }
        default: entry.value = cif::CifValue::from_ref(value); break;
    }
    return entry;
}

// Reads element i without a range check; callers compare i with size() first. The bytes are copied
// out with memcpy because reading the buffer through a wider pointer would break the alignment and
// aliasing rules. Any width other than 1, 2 or 4 is read as 8 bytes.
std::uint64_t PackedWidth::unsigned_at(std::size_t i) const noexcept {
    const std::uint8_t* at = bytes.data() + i * width;
    switch (width) {
        case 1: return *at;
        case 2: {
            std::uint16_t v;
            std::memcpy(&v, at, 2);
            return v;
        }
        case 4: {
            std::uint32_t v;
            std::memcpy(&v, at, 4);
            return v;
        }
        default: {
            std::uint64_t v;
            std::memcpy(&v, at, 8);
            return v;
        }
    }
}

// The narrowing casts restore the sign that the unsigned read drops: at width 1 the byte 0xFF
// arrives as 255, and the cast to int8_t turns it into -1.
std::int64_t PackedWidth::signed_at(std::size_t i) const noexcept {
    const std::uint64_t raw = unsigned_at(i);
    switch (width) {
        case 1: return static_cast<std::int8_t>(raw);
        case 2: return static_cast<std::int16_t>(raw);
        case 4: return static_cast<std::int32_t>(raw);
        default: return static_cast<std::int64_t>(raw);
    }
}

namespace {

// A missing state list, or one shorter than the column, reads as state 0, the ordinary value in
// both the Integer and the Number form.
std::uint8_t state_at(const std::optional<std::vector<std::uint8_t>>& states, std::size_t row) noexcept {
    return states && row < states->size() ? (*states)[row] : 0;
}

}  // namespace

ModelResult<CompactColumn> CompactColumn::dense(const cif::Category& category, std::string_view item) {
    const std::size_t rows = category.row_count();
    const cif::Column* source = category.column(item);
    DenseColumn column;
    // A row count beyond what a vector can hold throws length_error rather than bad_alloc, so both
    // are caught and reported as the same refusal. With the room reserved, the loop below never
    // reallocates the list.
    try {
        column.values.reserve(rows);
    } catch (const std::bad_alloc&) {
        return std::unexpected(ModelCifError::allocation_refused());
    } catch (const std::length_error&) {
        return std::unexpected(ModelCifError::allocation_refused());
    }
    for (std::size_t r = 0; r < rows; ++r) {
        // The item's column may be shorter than the category: with 5 rows and 3 values, rows 3 and
        // 4 become unknown.
        if (source != nullptr && r < source->size()) {
            column.values.push_back(source->values[r]);
        } else {
            column.values.push_back(cif::CifValue::unknown());
        }
    }
    return CompactColumn(std::move(column));
}

std::size_t CompactColumn::rows() const noexcept {
    return std::visit(
        [](const auto& c) -> std::size_t {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, DictionaryColumn>) {
                return c.codes.size();
            } else {
                return c.values.size();
            }
        },
        form_);
}

std::optional<cif::CifValueRef> CompactColumn::value(std::size_t row) const noexcept {
    using Ref = cif::CifValueRef;
    if (const auto* d = std::get_if<DictionaryColumn>(&form_)) {
        if (row >= d->codes.size()) return std::nullopt;
        const std::uint64_t code = d->codes.unsigned_at(row);
        if (code >= d->entries.size()) return std::nullopt;
        return d->entries[code].value.as_ref();
    }
    if (const auto* i = std::get_if<IntegerColumn>(&form_)) {
        if (row >= i->values.size()) return std::nullopt;
        switch (state_at(i->states, row)) {
            case 1: return Ref(Ref::Storage(cif::Unknown{}));
            case 2: return Ref(Ref::Storage(cif::Inapplicable{}));
            default: return Ref(Ref::Storage(i->values.signed_at(row)));
        }
    }
    if (const auto* n = std::get_if<NumberColumn>(&form_)) {
        if (row >= n->values.size()) return std::nullopt;
        // The pattern has no meaning until the state is known: a pattern of 3 is the integer 3
        // under state 1, but a tiny subnormal double under state 0.
        const std::uint64_t bits = n->values[row];
        switch (state_at(n->states, row)) {
            case 1: return Ref(Ref::Storage(static_cast<std::int64_t>(bits)));
            case 2: return Ref(Ref::Storage(cif::Unknown{}));
            case 3: return Ref(Ref::Storage(cif::Inapplicable{}));
            default: return Ref(Ref::Storage(std::bit_cast<double>(bits)));
        }
    }
    const auto& dense = std::get<DenseColumn>(form_);
    if (row >= dense.values.size()) return std::nullopt;
    return dense.values[row].as_ref();
}

std::optional<std::string_view> CompactColumn::identifier(std::size_t row) const noexcept {
    const auto* d = std::get_if<DictionaryColumn>(&form_);
    if (d == nullptr || row >= d->codes.size()) return std::nullopt;
    const std::uint64_t code = d->codes.unsigned_at(row);
    if (code >= d->entries.size()) return std::nullopt;
    const DictionaryEntry& entry = d->entries[code];
    // A text entry answers from its value; a number falls back on the text prepared by
    // DictionaryEntry::make, so an integer 7 reads as "7".
    if (auto text = entry.value.text()) return text;
    if (entry.text) return entry.text->view();
    return std::nullopt;
}

const CompactColumn* ModelCategory::column(std::string_view item) const noexcept {
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The first match settles the answer, even when no column stands at that index; a later
        // item of the same name is not tried.
        if (items[i] == item) return i < columns.size() ? &columns[i] : nullptr;
    }
    return nullptr;
}

const ModelCategory* ModelCif::category(std::string_view name) const noexcept {
    for (const ModelCategory& c : categories) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

std::shared_ptr<const ModelCif> model_cif(const core::Structure& structure) { return structure.extension<ModelCif>(); }

std::optional<std::string_view> optional_id(const CompactColumn* column, std::size_t row) noexcept {
    return column != nullptr ? column->identifier(row) : std::nullopt;
}

// Both names must match exactly, including case. For example, ma_qa_metric_local lists metric_id
// but not label_seq_id, in line with LocalMetrics, which reads the first with identifier() and the
// second as an integer through value().
bool identifier_item(std::string_view category, std::string_view item) noexcept {
    struct Row {
        std::string_view category;
        std::initializer_list<std::string_view> items;
    };
    // The table is static so that it is built once and the arrays behind its initializer lists
    // live as long as it does.
    static const Row table[] = {
        {"ma_qa_metric", {"id", "name", "type", "mode", "software_group_id"}},
        {"ma_qa_metric_local", {"model_id", "label_asym_id", "label_comp_id", "metric_id"}},
        {"ma_qa_metric_global", {"model_id", "metric_id"}},
        {"ma_qa_metric_local_pairwise",
         {"model_id", "metric_id", "label_asym_id_1", "label_comp_id_1", "label_asym_id_2", "label_comp_id_2"}},
        {"ma_model_list", {"ordinal_id", "model_name", "model_type", "assembly_id"}},
        {"ma_target_entity", {"entity_id", "data_id", "origin"}},
        {"ma_template_details",
         {"template_id", "template_name", "template_origin", "template_entity_type", "target_asym_id"}},
        {"ma_protocol_step", {"protocol_id", "step_id", "step_name", "method_type", "details", "software_group_id"}},
        {"ma_software_group", {"group_id", "software_id", "parameter_group_id"}},
    };
    for (const Row& row : table) {
        if (row.category != category) continue;
        for (std::string_view name : row.items) {
            if (name == item) return true;
        }
        // Each category has a single row in the table, so an item not found there needs no further
        // search.
        return false;
    }
    return false;
}

}  // namespace korvalin::modelcif

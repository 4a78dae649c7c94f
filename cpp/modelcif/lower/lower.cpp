/*
 * Turns the "ma_" categories of a document's first block into typed columns and collects findings
 * about them. Control runs from lower through lower_block and lower_category to item_column, which
 * scans the value kinds of an item and picks the builder for its column. The builders in this code
 * read values through ItemValues, so short columns are padded in one place. Byte charges travel
 * back up the same path and are tested after each category. Errors return as unexpected values,
 * except refused allocations, which arrive as exceptions and are caught in lower.
 */
#include "modelcif/lower/lower.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "cif/document/document.hpp"
#include "modelcif/dense/densify.hpp"
#include "modelcif/lower/validate.hpp"
#include "modelcif/model/bytes.hpp"

namespace korvalin::modelcif {
namespace {

// Case matters, and the bare name "ma_" passes. lower_block uses this test both to count and to
// select, so the two agree.
bool has_prefix(std::string_view name) noexcept { return name.size() >= 3 && name.substr(0, 3) == "ma_"; }

// The values of one item, row by row; "?" past the end of a short column.
class ItemValues {
public:
    // Keeps a reference, so the column must outlive this object.
    explicit ItemValues(const cif::Column& column) : column_(column) {}
    cif::CifValueRef at(std::size_t row) const noexcept {
        if (row < column_.size()) return column_.values[row].as_ref();
        return cif::CifValueRef(cif::CifValueRef::Storage(cif::Unknown{}));
    }
    // Null marks a padded row, which has no stored value whose text could be shared.
    const cif::CifValue* owned(std::size_t row) const noexcept {
        return row < column_.size() ? &column_.values[row] : nullptr;
    }

private:
    const cif::Column& column_;
};

// Copies the low packed.width bytes, so -2 at width 1 is stored as 0xFE. Nothing is
// bounds-checked: bytes must already be sized for index, and a width too small for the value drops
// its high bytes.
void pack(PackedWidth& packed, std::size_t index, std::uint64_t value) noexcept {
    std::memcpy(packed.bytes.data() + index * packed.width, &value, packed.width);  // little-endian hosts
}

// The smallest signed width that holds both ends of the range: -5 to 127 gives 1, while 0 to 128
// gives 2, because 128 does not fit a signed byte.
std::uint8_t signed_width(std::int64_t lo, std::int64_t hi) noexcept {
    if (lo >= -128 && hi < 128) return 1;
    if (lo >= -32768 && hi <= 32767) return 2;
    if (lo >= -2147483648LL && hi <= 2147483647LL) return 4;
    return 8;
}

// Works in two passes, because the width must be known before the first value is packed. Rows
// without an integer keep zero bytes, and only states tells them from a real 0.
CompactColumn integer_column(const ItemValues& values, std::size_t rows) {
    IntegerColumn column;
    std::optional<std::int64_t> lo, hi;
    bool stated = true;
    for (std::size_t r = 0; r < rows; ++r) {
        if (auto v = values.at(r).integer()) {
            lo = lo ? std::min(*lo, *v) : *v;
            hi = hi ? std::max(*hi, *v) : *v;
        } else {
            stated = false;
        }
    }
    // An empty column, or one with no integer at all, has no range and takes width 1.
    column.values.width = lo ? signed_width(*lo, *hi) : 1;
    column.values.bytes.assign(rows * column.values.width, 0);
    // Present exactly when some row lacks an integer, which is also the only case in which the
    // second pass writes to it. Codes are 0 for an integer, 1 for "?" and 2 for "."; item_column
    // keeps texts and floats out of this form.
    if (!stated) column.states.emplace(rows, std::uint8_t{0});
    for (std::size_t r = 0; r < rows; ++r) {
        const cif::CifValueRef v = values.at(r);
        if (auto whole = v.integer()) {
            pack(column.values, r, static_cast<std::uint64_t>(*whole));
        } else {
            (*column.states)[r] = v.is_inapplicable() ? 2 : 1;
        }
    }
    return CompactColumn(std::move(column));
}

// Each slot is 64 raw bits, and the state says how to read them: 0 float, 1 integer, 2 "?", 3 ".".
// The values 1.5, 2 and "." give states 0, 1, 3, and the 2 is stored as integer bits, not as the
// double 2.0.
CompactColumn number_column(const ItemValues& values, std::size_t rows) {
    NumberColumn column;
    column.values.assign(rows, 0);
    std::vector<std::uint8_t> states(rows, 0);
    bool all_floats = true;
    for (std::size_t r = 0; r < rows; ++r) {
        const cif::CifValueRef v = values.at(r);
        if (auto f = v.floating()) {
            column.values[r] = std::bit_cast<std::uint64_t>(*f);
            continue;
        }
        all_floats = false;
        if (auto i = v.integer()) {
            column.values[r] = static_cast<std::uint64_t>(*i);
            states[r] = 1;
        } else {
            states[r] = v.is_inapplicable() ? 3 : 2;
        }
    }
    // Leaving states out means that every slot is a double, so one integer or "?" is enough to
    // require them.
    if (!all_floats) column.states = std::move(states);
    return CompactColumn(std::move(column));
}

// The hashable form of a value: texts by content, integers by value, floats
// by bit pattern, "?" and "." one key each.
struct ScalarKey {
    // Must take part in the comparison: integer 0, "?" and "." all have zero bits and empty text.
    cif::ValueKind kind;
    std::uint64_t bits = 0;
    // Borrowed from the source value, so a key is valid only while the document is; the map that
    // holds the keys is local to dictionary_column.
    std::string_view text;

    static ScalarKey of(const cif::CifValueRef& v) noexcept {
        ScalarKey key{v.kind(), 0, {}};
        if (auto t = v.text()) key.text = *t;
        if (auto i = v.integer()) key.bits = static_cast<std::uint64_t>(*i);
        // Comparing bits keeps 0.0 and -0.0 as separate entries and lets a NaN match an identical
        // NaN, which == on doubles would not.
        if (auto f = v.floating()) key.bits = std::bit_cast<std::uint64_t>(*f);
        return key;
    }
    friend bool operator==(const ScalarKey&, const ScalarKey&) = default;
};
struct ScalarKeyHash {
    std::size_t operator()(const ScalarKey& k) const noexcept {
        const std::size_t h =
            k.kind == cif::ValueKind::Text ? std::hash<std::string_view>{}(k.text) : std::hash<std::uint64_t>{}(k.bits);
        // Mixing in the kind separates values whose bits are equal, such as integer 0 and "?".
        return h * 5u + static_cast<std::size_t>(k.kind);
    }
};

// Numbers distinct values by first appearance: "A", "B", "A" gives the entries A, B and the codes
// 0, 1, 0. Codes wait in a 32-bit vector, because the packed width depends on the largest one.
ModelResult<CompactColumn> dictionary_column(const ItemValues& values, std::size_t rows) {
    DictionaryColumn column;
    std::unordered_map<ScalarKey, std::uint32_t, ScalarKeyHash> codes_of;
    codes_of.reserve(std::min<std::size_t>(rows, 4096));
    std::vector<std::uint32_t> codes(rows);
    std::uint32_t largest = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        const cif::CifValueRef v = values.at(r);
        auto [it, fresh] = codes_of.try_emplace(ScalarKey::of(v), 0);
        if (fresh) {
            // Tested before the entry is added, so the highest code is 2^32 - 1 and the cast below
            // cannot wrap.
            if (column.entries.size() >= (std::uint64_t{1} << 32))
                return std::unexpected(ModelCifError::capacity_exceeded());
            const cif::CifValue* owned = values.owned(r);
            column.entries.push_back(DictionaryEntry::make(v, owned != nullptr ? owned->shared() : nullptr));
            it->second = static_cast<std::uint32_t>(column.entries.size() - 1);
        }
        codes[r] = it->second;
        largest = std::max(largest, it->second);
    }
    // Goes by the largest code, not the number of entries: 256 entries end at code 255 and still
    // fit one byte each.
    column.codes.width = largest <= 255 ? 1 : largest <= 65535 ? 2 : 4;
    column.codes.bytes.assign(rows * column.codes.width, 0);
    for (std::size_t r = 0; r < rows; ++r) pack(column.codes, r, codes[r]);
    return CompactColumn(std::move(column));
}

// The charge of a finished column: the lengths it stores.
std::uint64_t column_bytes(const CompactColumn& column) noexcept {
    const auto states = [](const std::optional<std::vector<std::uint8_t>>& s) -> std::uint64_t {
        return s ? s->size() : 0;
    };
    if (const auto* d = std::get_if<DictionaryColumn>(&column.form())) {
        // Codes are charged at their packed width: 1000 rows with 300 distinct values count 2000
        // bytes here, before the entries are added.
        std::uint64_t bytes = d->codes.bytes.size();
        for (const DictionaryEntry& entry : d->entries) {
            bytes = saturating_add(bytes, sizeof(DictionaryEntry));
            if (auto text = entry.value.text()) bytes = saturating_add(bytes, text->size());
            if (entry.text) bytes = saturating_add(bytes, entry.text->size());
        }
        return bytes;
    }
    if (const auto* i = std::get_if<IntegerColumn>(&column.form())) {
        return saturating_add(i->values.bytes.size(), states(i->states));
    }
    if (const auto* n = std::get_if<NumberColumn>(&column.form())) {
        return saturating_add(saturating_mul(8, n->values.size()), states(n->states));
    }
    return saturating_mul(sizeof(cif::CifValue), std::get<DenseColumn>(column.form()).values.size());
}

// The column of one item in the form its values call for.
ModelResult<CompactColumn> item_column(const cif::Category& category, std::size_t index, std::size_t rows) {
    const std::string& item = category.item_name(index);
    const ItemValues values(category.column_at(index));
    bool text = false, integer = false, floating = false;
    for (std::size_t r = 0; r < rows; ++r) {
        switch (values.at(r).kind()) {
            case cif::ValueKind::Text: text = true; break;
            case cif::ValueKind::Integer: integer = true; break;
            case cif::ValueKind::Float: floating = true; break;
            default: break;
        }
    }
    // Tested first, so an identifier item whose values are all integers still becomes a
    // dictionary.
    if (identifier_item(category.name(), item) || (text && !integer && !floating)) {
        return dictionary_column(values, rows);
    }
    if (!text && !floating) return integer_column(values, rows);
    // Numbers are present as well at this point, since an item with text alone was handled above.
    if (text) return CompactColumn::dense(category, item);
    return number_column(values, rows);
}

// Overwrites charge, which is complete only when the call succeeds; lower_block reads it after
// checking for an error.
ModelResult<ModelCategory> lower_category(const cif::Category& source, std::uint64_t& charge) {
    ModelCategory category;
    category.rows = source.row_count();
    charge = source.name().size();
    category.items.reserve(source.column_count());
    category.columns.reserve(source.column_count());
    for (std::size_t i = 0; i < source.column_count(); ++i) {
        auto column = item_column(source, i, static_cast<std::size_t>(category.rows));
        if (!column) return std::unexpected(column.error());
        const std::uint64_t bytes = column_bytes(*column);
        // The additions are checked so that a wrapped charge cannot look small and pass the limit
        // in lower_block.
        if (__builtin_add_overflow(charge, source.item_name(i).size(), &charge) ||
            __builtin_add_overflow(charge, bytes, &charge)) {
            return std::unexpected(ModelCifError::capacity_exceeded());
        }
        category.items.push_back(source.item_name(i));
        category.columns.push_back(std::move(*column));
    }
    category.name = source.name();
    return category;
}

ModelResult<std::vector<ModelCategory>> lower_block(const cif::DataBlock& block) {
    std::vector<ModelCategory> categories;
    categories.reserve(
        static_cast<std::size_t>(std::count_if(block.categories().begin(), block.categories().end(),
                                               [](const cif::Category& c) { return has_prefix(c.name()); })));
    std::uint64_t total = 0;
    for (const cif::Category& source : block.categories()) {
        if (!has_prefix(source.name())) continue;
        std::uint64_t charge = 0;
        auto category = lower_category(source, charge);
        if (!category) return std::unexpected(category.error());
        if (__builtin_add_overflow(total, charge, &total)) return std::unexpected(ModelCifError::capacity_exceeded());
        // A total of exactly kModelCifMemoryLimit passes. The total in the error includes the
        // category that crossed the limit, not those after it.
        if (total > kModelCifMemoryLimit) {
            return std::unexpected(ModelCifError::limit_exceeded(total, kModelCifMemoryLimit));
        }
        categories.push_back(std::move(*category));
    }
    return categories;
}

}  // namespace

ModelResult<LoweredModelCif> lower(const cif::Document& document) {
    LoweredModelCif out;
    // A document without blocks is a finding, not a failure: the caller gets a value with an empty
    // model.
    if (document.blocks.empty()) {
        out.findings.push(core::Diagnostic(core::Code::error(1106)));
        return out;
    }
    try {
        auto categories = lower_block(document.blocks.front());
        if (!categories) return std::unexpected(categories.error());
        out.model.categories = std::move(*categories);
        // Runs before densify_pae, so the required items of a pairwise loop are checked while it
        // is still a category.
        out.findings = validate_model(out.model.categories);
        // A loop that does not densify simply stays a category.
        (void)densify_pae(out.model, kDensePaeBudget, kAutomaticLayout);
    } catch (const std::bad_alloc&) {
        return std::unexpected(ModelCifError::allocation_refused());
    } catch (const std::length_error&) {
        // Standard containers throw length_error when asked for more than their maximum size; it
        // is reported like a refused allocation.
        return std::unexpected(ModelCifError::allocation_refused());
    }
    return out;
}

}  // namespace korvalin::modelcif

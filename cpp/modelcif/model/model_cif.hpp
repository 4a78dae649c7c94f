#pragma once
// The ModelCIF extension value of a structure: the kept "ma_" categories of a
// predicted model in compact columns, and the pairwise PAE loop as a dense
// matrix when it was complete. Built once while a file is read, immutable
// once attached under "korvalin.modelcif.v1".
//
// Compact column forms (the row r reading):
//   Dictionary  distinct values stored once; each row holds a 1, 2 or 4 byte
//               code naming its entry.
//   Integer     signed integers of 1, 2, 4 or 8 bytes, with an optional state
//               byte per row: 1 "?", 2 ".", otherwise the integer.
//   Number      one 64-bit pattern per row, with an optional state byte:
//               1 the pattern as an integer, 2 "?", 3 ".", otherwise a float.
//   Dense       one CIF value per row.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cif/document/shared_text.hpp"
#include "cif/document/value.hpp"
#include "core/structure/extensions.hpp"
#include "modelcif/dense/pae.hpp"

namespace korvalin::core {
class Structure;
}
namespace korvalin::cif {
class Category;
}

namespace korvalin::modelcif {

// The failures of the ModelCIF model side, each with one fixed message.
struct ModelCifError {
    enum class Kind : std::uint8_t {
        InvalidLimit = 0,
        LimitExceeded = 1,
        CapacityExceeded = 2,
        AllocationRefused = 3,
        CoordinateModels = 4,
        MixedModels = 5,
        DuplicatePlddt = 6,
    };
    Kind kind = Kind::AllocationRefused;
    // InvalidLimit (limit); LimitExceeded (needed, limit); CoordinateModels
    // (models); DuplicatePlddt (seq as signed in `a`).
    std::uint64_t a = 0, b = 0;
    // MixedModels (first, other); DuplicatePlddt (chain in `first`).
    std::string first, other;

    static ModelCifError invalid_limit(std::uint64_t limit) { return {Kind::InvalidLimit, limit, 0, {}, {}}; }
    static ModelCifError limit_exceeded(std::uint64_t needed, std::uint64_t limit) {
        return {Kind::LimitExceeded, needed, limit, {}, {}};
    }
    static ModelCifError capacity_exceeded() { return {Kind::CapacityExceeded, 0, 0, {}, {}}; }
    static ModelCifError allocation_refused() { return {Kind::AllocationRefused, 0, 0, {}, {}}; }
    static ModelCifError coordinate_models(std::uint64_t models) { return {Kind::CoordinateModels, models, 0, {}, {}}; }
    static ModelCifError mixed_models(std::string first, std::string other) {
        return {Kind::MixedModels, 0, 0, std::move(first), std::move(other)};
    }
    static ModelCifError duplicate_plddt(std::string chain, std::int64_t seq) {
        return {Kind::DuplicatePlddt, static_cast<std::uint64_t>(seq), 0, std::move(chain), {}};
    }

    std::string message() const;
};

template <class T>
using ModelResult = std::expected<T, ModelCifError>;

// One distinct value of a dictionary column; numbers keep their decimal
// text (floats in their shortest form without exponent) for identifier use.
struct DictionaryEntry {
    cif::CifValue value;
    std::optional<cif::SharedText> text;

    // The entry of a value; a text value shares `shared` when given.
    static DictionaryEntry make(const cif::CifValueRef& value, const cif::SharedText* shared = nullptr);
};

// Unsigned codes or signed integers packed at one width (1, 2, 4 or 8 bytes).
struct PackedWidth {
    std::uint8_t width = 1;
    std::vector<std::uint8_t> bytes;

    std::size_t size() const noexcept { return bytes.size() / width; }
    std::size_t reserved() const noexcept { return bytes.capacity() / width; }
    std::int64_t signed_at(std::size_t i) const noexcept;
    std::uint64_t unsigned_at(std::size_t i) const noexcept;
};

struct DictionaryColumn {
    PackedWidth codes;
    std::vector<DictionaryEntry> entries;
};
struct IntegerColumn {
    PackedWidth values;
    std::optional<std::vector<std::uint8_t>> states;
};
struct NumberColumn {
    std::vector<std::uint64_t> values;
    std::optional<std::vector<std::uint8_t>> states;
};
struct DenseColumn {
    std::vector<cif::CifValue> values;
};

class CompactColumn {
public:
    using Form = std::variant<DictionaryColumn, IntegerColumn, NumberColumn, DenseColumn>;

    CompactColumn() = default;
    explicit CompactColumn(Form form) : form_(std::move(form)) {}

    // A Dense column of the item of a parsed category: one value per row of
    // the category's longest column, "?" where the item has none.
    static ModelResult<CompactColumn> dense(const cif::Category& category, std::string_view item);

    const Form& form() const noexcept { return form_; }
    // The value of row r; none beyond the column or for a code naming no entry.
    std::optional<cif::CifValueRef> value(std::size_t row) const noexcept;
    // The text of row r of a Dictionary column (a text, or a number's decimal
    // text); none for "?", ".", another form, or out of range.
    std::optional<std::string_view> identifier(std::size_t row) const noexcept;
    std::size_t rows() const noexcept;

private:
    Form form_;
};

struct ModelCategory {
    // Item names without the category prefix, in file order.
    std::vector<std::string> items;
    std::vector<CompactColumn> columns;
    std::string name;
    std::uint64_t rows = 0;

    // The column of the first item of exactly this name.
    const CompactColumn* column(std::string_view item) const noexcept;
};

class ModelCif final : public core::ExtensionValue {
public:
    static constexpr std::string_view kExtensionKey = "korvalin.modelcif.v1";

    std::optional<DensePae> pae;
    std::vector<ModelCategory> categories;

    // The first category of exactly this name.
    const ModelCategory* category(std::string_view name) const noexcept;
};

// The structure's ModelCif value; null without the key or when the key holds
// another type.
std::shared_ptr<const ModelCif> model_cif(const core::Structure& structure);

// `identifier` that also answers none for an absent column.
std::optional<std::string_view> optional_id(const CompactColumn* column, std::size_t row) noexcept;

// Whether the item of the category is an identifier item (always held as a
// Dictionary column).
bool identifier_item(std::string_view category, std::string_view item) noexcept;

}  // namespace korvalin::modelcif

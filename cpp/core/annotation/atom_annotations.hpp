#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/column/validity.hpp"
#include "core/symbol/symbol_id.hpp"
#include "core/topology/table_error.hpp"
#include "core/util/shared_vec.hpp"

namespace korvalin::core {

// One named per-atom column: one value per atom row and the presence of each.
// The row count is the mask's length. Copies share the values and the mask.
template <typename T>
struct AnnotationColumn {
    // Booleans are stored one byte each (0 or 1) so the column is contiguous.
    using Stored = std::conditional_t<std::is_same_v<T, bool>, std::uint8_t, T>;

    SharedVec<Stored> values;
    ValidityMask validity;

    // A column from (value, presence) pairs in row order; fails with
    // "annotation column" past 2^32 - 1 rows.
    static std::expected<AnnotationColumn, CapacityError> from_entries(std::vector<std::pair<T, Presence>> entries);

    std::uint32_t row_count() const noexcept { return validity.size(); }
    Presence presence(std::uint32_t row) const noexcept { return validity.get(row); }
    // The value of a present row; none for an unknown or absent row.
    std::optional<T> value(std::uint32_t row) const noexcept {
        if (row >= values.size() || validity.get(row) != Presence::Present) return std::nullopt;
        return static_cast<T>(values[row]);
    }

    bool shares_storage_with(const AnnotationColumn& other) const noexcept {
        return values.shares_storage_with(other.values) && validity.shares_storage_with(other.validity);
    }
};

extern template struct AnnotationColumn<bool>;
extern template struct AnnotationColumn<std::int64_t>;
extern template struct AnnotationColumn<double>;
extern template struct AnnotationColumn<SymbolId>;

using BooleanColumn = AnnotationColumn<bool>;
using IntegerColumn = AnnotationColumn<std::int64_t>;
using RealColumn = AnnotationColumn<double>;
// Symbols of the interner of the structure that owns the column.
using SymbolColumn = AnnotationColumn<SymbolId>;

enum class AnnotationKind : std::uint8_t { Boolean = 0, Integer = 1, Real = 2, Symbol = 3 };

// "boolean", "integer", "real", "symbol".
std::string_view to_string(AnnotationKind kind) noexcept;

// A column of one of the four value kinds.
class AtomAnnotation {
public:
    using Column = std::variant<BooleanColumn, IntegerColumn, RealColumn, SymbolColumn>;

    AtomAnnotation(BooleanColumn c) : column_(std::move(c)) {}  // NOLINT: implicit on purpose
    AtomAnnotation(IntegerColumn c) : column_(std::move(c)) {}  // NOLINT
    AtomAnnotation(RealColumn c) : column_(std::move(c)) {}     // NOLINT
    AtomAnnotation(SymbolColumn c) : column_(std::move(c)) {}   // NOLINT

    AnnotationKind kind() const noexcept { return static_cast<AnnotationKind>(column_.index()); }
    std::string_view kind_word() const noexcept { return to_string(kind()); }
    const Column& column() const noexcept { return column_; }
    template <typename C>
    const C* get_if() const noexcept {
        return std::get_if<C>(&column_);
    }

    const ValidityMask& validity() const noexcept {
        return std::visit([](const auto& c) -> const ValidityMask& { return c.validity; }, column_);
    }
    std::uint32_t row_count() const noexcept { return validity().size(); }
    // Number of stored values (normally the row count).
    std::size_t value_count() const noexcept {
        return std::visit([](const auto& c) { return c.values.size(); }, column_);
    }

    bool shares_storage_with(const AtomAnnotation& other) const noexcept;

private:
    Column column_;
};

// Named per-atom annotation columns, ordered by the bytes of their names.
// Copies share every column's storage.
class AtomAnnotations {
public:
    using Map = std::map<std::string, AtomAnnotation, std::less<>>;
    using const_iterator = Map::const_iterator;

    // Stores `column` under `name`; returns the column the name held before.
    // Checks neither the name nor the column's length.
    std::optional<AtomAnnotation> insert(std::string_view name, AtomAnnotation column);

    const AtomAnnotation* get(std::string_view name) const noexcept {
        const auto it = map_.find(name);
        return it == map_.end() ? nullptr : &it->second;
    }
    bool contains(std::string_view name) const noexcept { return map_.find(name) != map_.end(); }
    // Removes a column; returns it when it existed.
    std::optional<AtomAnnotation> remove(std::string_view name);

    std::size_t size() const noexcept { return map_.size(); }
    bool empty() const noexcept { return map_.empty(); }
    const_iterator begin() const noexcept { return map_.begin(); }
    const_iterator end() const noexcept { return map_.end(); }

    // A new map whose columns keep exactly the rows `keep(row)` accepts, in
    // order; `keep` is asked once per row. The source is unchanged.
    template <typename Keep>
    std::expected<AtomAnnotations, CapacityError> filter(Keep&& keep) const {
        std::vector<std::uint8_t> kept(std::min<std::size_t>(longest_column(), 0xFFFF'FFFFu + std::size_t{1}));
        for (std::size_t r = 0; r < kept.size(); ++r)
            kept[r] = r <= 0xFFFF'FFFFu && keep(static_cast<std::uint32_t>(r)) ? 1 : 0;
        return filter_rows(kept);
    }

    // As `filter`, with the decision for row r in keep[r] (non-zero keeps;
    // rows past the span are dropped).
    std::expected<AtomAnnotations, CapacityError> filter_rows(std::span<const std::uint8_t> keep) const;

    friend bool operator==(const AtomAnnotations& a, const AtomAnnotations& b) noexcept;

private:
    std::size_t longest_column() const noexcept;

    Map map_;
};

// The pLDDT confidence band of each atom of a real column: 0 "very_low"
// (<= 50), 1 "low" (<= 70), 2 "confident" (<= 90), 3 "very_high" (> 90), 255
// for an absent, unknown, NaN or infinite value.
struct PlddtBand {
    static constexpr std::uint8_t UNSCORED = 255;

    static std::vector<std::uint8_t> codes(const RealColumn& column);
    // "very_low", "low", "confident", "very_high", by code.
    static std::span<const std::string_view> names() noexcept;
};

}  // namespace korvalin::core

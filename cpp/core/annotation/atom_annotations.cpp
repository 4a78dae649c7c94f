/*
 * Stores typed per-atom columns by name, each pairing its values with a mask of row states, and
 * filters, compares and bands them. Operations on a column of unknown kind go through std::visit,
 * and those that need a second column check that the kinds agree before reading it as the same
 * type. Filtering builds new columns and leaves the source alone. Values and states are always
 * appended together, which keeps row r of one in step with row r of the other.
 */
#include "core/annotation/atom_annotations.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace korvalin::core {

// Splits the pairs into two parallel vectors in row order. The value of a row that is not present
// is stored too; only the mask tells it apart.
template <typename T>
std::expected<AnnotationColumn<T>, CapacityError> AnnotationColumn<T>::from_entries(
    std::vector<std::pair<T, Presence>> entries) {
    std::vector<Stored> values;
    std::vector<Presence> states;
    values.reserve(entries.size());
    states.reserve(entries.size());
    for (const auto& [value, state] : entries) {
        values.push_back(static_cast<Stored>(value));
        states.push_back(state);
    }
    entries = {};
    auto mask = ValidityMask::try_from_iter(states);
    if (!mask) return std::unexpected(CapacityError{"annotation column"});
    return AnnotationColumn{SharedVec<Stored>(std::move(values)), std::move(*mask)};
}

// The member template is defined in this source file, so a column of another value type needs its
// own instantiation here.
template struct AnnotationColumn<bool>;
template struct AnnotationColumn<std::int64_t>;
template struct AnnotationColumn<double>;
template struct AnnotationColumn<SymbolId>;

std::string_view to_string(AnnotationKind kind) noexcept {
    switch (kind) {
        case AnnotationKind::Boolean: return "boolean";
        case AnnotationKind::Integer: return "integer";
        case AnnotationKind::Real: return "real";
        case AnnotationKind::Symbol: return "symbol";
    }
    // Reached only for a value outside the enumeration, such as one made by a cast.
    return "unknown";
}

bool AtomAnnotation::shares_storage_with(const AtomAnnotation& other) const noexcept {
    // Equal indices guarantee that the get_if below finds the same type and is not null.
    if (column_.index() != other.column_.index()) return false;
    return std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            return c.shares_storage_with(*std::get_if<C>(&other.column_));
        },
        column_);
}

// The lookup works on the view itself, so a string is built only for a new name. An existing entry
// keeps its key and has its column replaced.
std::optional<AtomAnnotation> AtomAnnotations::insert(std::string_view name, AtomAnnotation column) {
    const auto it = map_.find(name);
    if (it != map_.end()) {
        AtomAnnotation old = std::move(it->second);
        it->second = std::move(column);
        return old;
    }
    map_.emplace(std::string(name), std::move(column));
    return std::nullopt;
}

std::optional<AtomAnnotation> AtomAnnotations::remove(std::string_view name) {
    const auto it = map_.find(name);
    if (it == map_.end()) return std::nullopt;
    // Moved out before the erase, which destroys the stored column.
    AtomAnnotation old = std::move(it->second);
    map_.erase(it);
    return old;
}

// Columns may differ in length because insert does not check it. The filter template sizes its
// decisions by the longest, so that every stored value gets one.
std::size_t AtomAnnotations::longest_column() const noexcept {
    std::size_t longest = 0;
    for (const auto& [name, column] : map_) longest = std::max(longest, column.value_count());
    return longest;
}

namespace {

template <typename T>
std::expected<AnnotationColumn<T>, CapacityError> filter_column(const AnnotationColumn<T>& column,
                                                                std::span<const std::uint8_t> keep) {
    using Stored = typename AnnotationColumn<T>::Stored;
    std::vector<Stored> values;
    std::vector<Presence> states;
    // Rows past the end of either span are dropped: five values with keep {1, 0, 1} give rows 0
    // and 2.
    const std::size_t n = std::min(column.values.size(), keep.size());
    for (std::size_t r = 0; r < n; ++r) {
        if (!keep[r]) continue;
        values.push_back(column.values[r]);
        states.push_back(column.validity.get(static_cast<std::uint32_t>(r)));
    }
    auto mask = ValidityMask::try_from_iter(states);
    if (!mask) return std::unexpected(CapacityError{"annotation column"});
    return AnnotationColumn<T>{SharedVec<Stored>(std::move(values)), std::move(*mask)};
}

}  // namespace

// The first column that fails ends the call, and the columns filtered so far are discarded.
std::expected<AtomAnnotations, CapacityError> AtomAnnotations::filter_rows(std::span<const std::uint8_t> keep) const {
    AtomAnnotations out;
    for (const auto& [name, annotation] : map_) {
        std::optional<CapacityError> failure;
        std::optional<AtomAnnotation> filtered;
        std::visit(
            [&](const auto& column) {
                auto result = filter_column(column, keep);
                if (result) filtered.emplace(std::move(*result));
                else failure = result.error();
            },
            annotation.column());
        if (failure) return std::unexpected(*failure);
        // The source is walked in key order, so each name belongs at the end and the hint spares a
        // search.
        out.map_.emplace_hint(out.map_.end(), name, std::move(*filtered));
    }
    return out;
}

// Both maps are sorted by name and have equal sizes, so walking them in step pairs up the columns.
// The first differing name or kind settles the answer.
bool operator==(const AtomAnnotations& a, const AtomAnnotations& b) noexcept {
    if (a.map_.size() != b.map_.size()) return false;
    auto it = b.map_.begin();
    for (const auto& [name, column] : a.map_) {
        if (name != it->first || column.kind() != it->second.kind()) return false;
        const bool same = std::visit(
            [&](const auto& c) {
                using C = std::decay_t<decltype(c)>;
                // Not null, because the kinds were compared above.
                const C& other = *it->second.get_if<C>();
                // Stored values are compared together with the mask, with no exception for rows
                // that are not present.
                return c.values == other.values && c.validity == other.validity;
            },
            column.column());
        if (!same) return false;
        ++it;
    }
    return true;
}

std::vector<std::uint8_t> PlddtBand::codes(const RealColumn& column) {
    std::vector<std::uint8_t> out(column.values.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        // The range test comes before the cast, since row 2^32 would otherwise wrap to 0 and read
        // the wrong state.
        const bool present =
            i <= 0xFFFF'FFFFu && column.validity.get(static_cast<std::uint32_t>(i)) == Presence::Present;
        const double v = column.values[i];
        // Must come first: NaN fails every comparison below and would land in band 0, and positive
        // infinity would land in band 3. The limits belong to the lower band, so 90.0 gives 2 and
        // 50.0 gives 0.
        if (!present || !std::isfinite(v)) out[i] = UNSCORED;
        else if (v > 90.0) out[i] = 3;
        else if (v > 70.0) out[i] = 2;
        else if (v > 50.0) out[i] = 1;
        else out[i] = 0;
    }
    return out;
}

std::span<const std::string_view> PlddtBand::names() noexcept {
    // Static storage keeps the returned span valid after the call. The order must match the codes
    // 0 to 3; UNSCORED has no name here and must not be used as an index.
    static constexpr std::array<std::string_view, 4> NAMES = {"very_low", "low", "confident", "very_high"};
    return NAMES;
}

}  // namespace korvalin::core

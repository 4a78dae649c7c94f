/*
 * Turns radius table text into one float per atomic number. `decode` gives a row reader to
 * `read_rows`, which feeds it the rows and returns the identity. The reader collects the radii in
 * optional slots, and `decode` flattens these into the plain array the table keeps, where 0 stands
 * for unlisted. Both kinds of table run through this one path.
 */
#include "chem/radii/element_radii.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "chem/radii/table_rows.hpp"

namespace korvalin::chem {

namespace {

// The rows of a radius table; the text format itself is read by `read_table`.
class RadiusRows final : public RowLines {
public:
    explicit RadiusRows(std::string_view what) : what_(what) {}

    std::expected<void, TableTextError> row(std::uint64_t line, std::string_view text) override {
        const Row row{what_, line};
        const std::vector<std::string_view> fields = split_whitespace(text);
        if (fields.size() != 2)
            return std::unexpected(row.error("expected `<element> <radius>` or a `key: value` header"));
        const std::string_view symbol = fields[0];
        const std::expected<core::Element, TableTextError> element = read_element(row, symbol);
        if (!element) return std::unexpected(element.error());
        const std::expected<float, TableTextError> radius = row.bounded(fields[1], concat({"the radius of ", symbol}));
        if (!radius) return std::unexpected(radius.error());
        // Slots go by atomic number, not by symbol. D and T read as hydrogen, so a row for D and a
        // row for H claim the same slot 1.
        auto claimed = row.claim(&slots_[element->atomic_number()], symbol, *radius);
        if (!claimed) return claimed;
        // Reached only after a successful claim, so a refused row is never counted.
        ++listed_;
        return {};
    }

    std::size_t listed() const noexcept { return listed_; }
    const std::array<std::optional<float>, core::Element::MAX_ATOMIC_NUMBER + 1>& slots() const noexcept {
        return slots_;
    }

private:
    // A view, not a copy: the text must outlive this object, as the static labels that `decode`
    // passes do.
    std::string_view what_;
    std::array<std::optional<float>, core::Element::MAX_ATOMIC_NUMBER + 1> slots_{};
    std::size_t listed_ = 0;
};

}  // namespace

template <class Marker>
std::expected<Provided<ElementRadii<Marker>>, TableTextError> ElementRadii<Marker>::decode(std::string_view bytes,
                                                                                           TableIdentity) {
    RadiusRows rows(label);
    std::expected<TableIdentity, TableTextError> identity = read_rows(label, bytes, rows);
    if (!identity) return std::unexpected(std::move(identity.error()));
    if (rows.listed() == 0) return std::unexpected(TableTextError{"the table lists no element", label, 0});
    Provided<ElementRadii> decoded{std::move(*identity), ElementRadii{}};
    // Both arrays have the same length, so one index serves both. Every accepted radius is above
    // 0, which leaves 0 free as the mark for an empty slot.
    for (std::size_t z = 0; z < rows.slots().size(); ++z) decoded.table.radii_[z] = rows.slots()[z].value_or(0.0f);
    return decoded;
}

template <class Marker>
std::size_t ElementRadii<Marker>::size() const noexcept {
    // The exact comparison with 0 is sound because the mark is stored as such and never computed.
    return static_cast<std::size_t>(std::count_if(radii_.begin(), radii_.end(), [](float r) { return r != 0.0f; }));
}

template class ElementRadii<Covalent>;
template class ElementRadii<Vdw>;

}  // namespace korvalin::chem

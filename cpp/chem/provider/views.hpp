#pragma once
// Row views of the component categories: one chem_comp_atom row as an
// `AtomView`, one chem_comp_bond row as a `BondView`, accepting exactly the
// dictionary's spellings, and a quick yes-or-no test of a component's
// topology that builds no findings.
//
// A view reads its items in a fixed order and stops at the first defect, so
// one row always yields the same one finding. Views borrow identifier texts
// from the document; they own only the text of an identifier written as a
// number.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "chem/model/component.hpp"
#include "chem/provider/items.hpp"
#include "cif/document/document.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/element/element.hpp"

namespace korvalin::chem::lowering {

// An identifier read from a value: borrowed when the value is a text, owned
// when it was formatted from a number.
class IdText {
public:
    IdText() = default;
    static IdText borrowed(std::string_view text) { return IdText(Storage(std::in_place_index<0>, text)); }
    static IdText owned(std::string text) { return IdText(Storage(std::in_place_index<1>, std::move(text))); }

    std::string_view view() const noexcept {
        return value_.index() == 0 ? std::get<0>(value_) : std::string_view(std::get<1>(value_));
    }
    bool is_owned() const noexcept { return value_.index() == 1; }
    std::string to_string() const { return std::string(view()); }

private:
    using Storage = std::variant<std::string_view, std::string>;
    explicit IdText(Storage value) : value_(std::move(value)) {}
    Storage value_;
};

// One chem_comp_atom row.
struct AtomView {
    IdText atom_id;
    std::optional<IdText> alt_atom_id;
    core::Element element;
    std::int8_t formal_charge = 0;
    bool aromatic = false;
    bool leaving = false;
    AtomStereo stereo = AtomStereo::None;
};

// One chem_comp_bond row.
struct BondView {
    IdText atom_id_1;
    IdText atom_id_2;
    bool aromatic = false;
    BondStereo stereo = BondStereo::None;
    BondOrder order = BondOrder::Single;
};

// The item columns a view reads, found once for many rows of one category.
struct AtomItems {
    explicit AtomItems(const cif::Category& category) noexcept;

    const cif::Category* category;
    const cif::Column* type_symbol;
    const cif::Column* charge;
    const cif::Column* leaving;
    const cif::Column* atom_id;
    const cif::Column* alt_atom_id;
    const cif::Column* aromatic;
    const cif::Column* stereo;
};

struct BondItems {
    explicit BondItems(const cif::Category& category) noexcept;

    const cif::Category* category;
    const cif::Column* aromatic;
    const cif::Column* atom_id_1;
    const cif::Column* atom_id_2;
    const cif::Column* order;
    const cif::Column* stereo;
};

// The views with their first defect noted but no finding built.
std::expected<AtomView, ItemFault> read_atom(const AtomItems& items, std::size_t row, bool embedded);
std::expected<BondView, ItemFault> read_bond(const BondItems& items, std::size_t row);

// One atom row. `embedded` (rows of an mmCIF input rather than a dictionary
// file) lets the "charge" and "pdbx_leaving_atom_flag" items be absent.
std::expected<AtomView, core::Diagnostic> atom_view(const cif::Category& category, std::size_t row, bool embedded);
// One bond row.
std::expected<BondView, core::Diagnostic> bond_view(const cif::Category& category, std::size_t row);

// A category with the rows of one component, in file order.
struct CategoryRows {
    const cif::Category* category = nullptr;
    std::span<const std::size_t> rows;
};

// True when every atom row (read in embedded mode) and bond row reads cleanly,
// atom ids are unique, every bond joins two different known atoms and no two
// bonds join the same pair in either direction. Ids compare byte for byte.
bool topology_is_valid(CategoryRows atoms, std::optional<CategoryRows> bonds);

// The same test for many components of one pair of categories: the item
// columns are found once, and the buffers are kept from one test to the next.
// Reads only what the verdict depends on and copies no identifier text.
class TopologyCheck {
public:
    // The verdict of `topology_is_valid`; a null `atoms` or `bonds` stands for
    // an absent category, whose rows are not read.
    bool valid(const AtomItems* atoms, std::span<const std::size_t> atom_rows, const BondItems* bonds,
               std::span<const std::size_t> bond_rows);

private:
    std::vector<std::string_view> ids_;
    // The ids packed into one word each while every atom id is short enough;
    // equal words stand for equal ids.
    std::vector<std::uint64_t> keys_;
    // The texts of ids written as numbers; reserved before the first one so
    // that the views into them stay put.
    std::vector<std::string> owned_;
    std::vector<std::pair<std::size_t, std::size_t>> pairs_;
    std::string first_;
    std::string second_;
};

}  // namespace korvalin::chem::lowering

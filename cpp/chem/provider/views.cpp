#include "chem/provider/views.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace korvalin::chem::lowering {

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

std::string_view trim(std::string_view text) noexcept {
  const std::size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

char upper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_ignore_case(std::string_view text, std::string_view upper_word) noexcept {
  if (text.size() != upper_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (upper(text[i]) != upper_word[i]) return false;
  return true;
}

// The text of a value; none for no value, "?", "." and numbers.
std::optional<std::string_view> text_at(const cif::Column* column, std::size_t row) noexcept {
  const cif::CifValue* value = value_at(column, row);
  return value != nullptr ? value->text() : std::nullopt;
}

std::optional<IdText> identifier_at(const cif::Column* column, std::size_t row) {
  const cif::CifValue* value = value_at(column, row);
  if (value == nullptr) return std::nullopt;
  if (std::optional<std::string_view> text = value->text()) return IdText::borrowed(*text);
  std::string scratch;
  std::optional<std::string_view> formatted = value->as_identifier(scratch);
  if (!formatted) return std::nullopt;
  return IdText::owned(std::string(*formatted));
}

std::expected<IdText, ItemFault> required_id(const cif::Column* column, std::string_view item, std::size_t row) {
  std::optional<IdText> id = identifier_at(column, row);
  if (!id) return std::unexpected(ItemFault{2002, item});
  return std::move(*id);
}

// A one-letter "Y" or "N" flag in either case.
std::expected<bool, ItemFault> flag_at(const cif::Column* column, std::string_view item, std::size_t row) noexcept {
  const std::optional<std::string_view> text = text_at(column, row);
  if (!text) return std::unexpected(ItemFault{2002, item});
  if (text->size() == 1) {
    if (upper(text->front()) == 'Y') return true;
    if (upper(text->front()) == 'N') return false;
  }
  return std::unexpected(ItemFault{2003, item});
}

std::expected<core::Element, ItemFault> element_at(const cif::Column* column, std::size_t row) noexcept {
  constexpr std::string_view item = "type_symbol";
  const std::optional<std::string_view> text = text_at(column, row);
  if (!text) return std::unexpected(ItemFault{2002, item});
  const std::string_view symbol = trim(*text);
  if (symbol == "X" || symbol == "x") return core::Element::unknown();
  const std::optional<core::Element> element = core::Element::from_symbol(symbol);
  if (!element) return std::unexpected(ItemFault{2003, item});
  return *element;
}

std::expected<std::int8_t, ItemFault> charge_at(const cif::Column* column, std::size_t row, bool embedded) noexcept {
  constexpr std::string_view item = "charge";
  if (column == nullptr && embedded) return 0;
  const cif::CifValue* value = value_at(column, row);
  if (value == nullptr) return std::unexpected(ItemFault{2002, item});
  if (value->is_unknown() || value->is_inapplicable()) return 0;
  const std::optional<std::int64_t> charge = value->as_integer();
  if (!charge) return std::unexpected(ItemFault{2004, item});
  if (*charge < std::numeric_limits<std::int8_t>::min() || *charge > std::numeric_limits<std::int8_t>::max()) {
    return std::unexpected(ItemFault{2003, item});
  }
  return static_cast<std::int8_t>(*charge);
}

std::expected<AtomStereo, ItemFault> atom_stereo_at(const cif::Column* column, std::size_t row) noexcept {
  const std::optional<std::string_view> text = text_at(column, row);
  if (!text) return AtomStereo::None;
  if (text->size() == 1) {
    switch (upper(text->front())) {
      case 'R':
        return AtomStereo::R;
      case 'S':
        return AtomStereo::S;
      case 'N':
        return AtomStereo::None;
      default:
        break;
    }
  } else if (equals_ignore_case(*text, "MIXED")) {
    return AtomStereo::Mixed;
  }
  return std::unexpected(ItemFault{2003, "pdbx_stereo_config"});
}

std::expected<BondStereo, ItemFault> bond_stereo_at(const cif::Column* column, std::size_t row) noexcept {
  const std::optional<std::string_view> text = text_at(column, row);
  if (!text) return BondStereo::None;
  if (text->size() == 1) {
    switch (upper(text->front())) {
      case 'E':
        return BondStereo::E;
      case 'Z':
        return BondStereo::Z;
      case 'N':
        return BondStereo::None;
      default:
        break;
    }
  }
  return std::unexpected(ItemFault{2003, "pdbx_stereo_config"});
}

std::expected<BondOrder, ItemFault> order_at(const cif::Column* column, std::size_t row) noexcept {
  constexpr std::string_view item = "value_order";
  const std::optional<std::string_view> text = text_at(column, row);
  if (!text) return std::unexpected(ItemFault{2002, item});
  if (equals_ignore_case(*text, "SING")) return BondOrder::Single;
  if (equals_ignore_case(*text, "DOUB")) return BondOrder::Double;
  if (equals_ignore_case(*text, "TRIP")) return BondOrder::Triple;
  if (equals_ignore_case(*text, "QUAD")) return BondOrder::Quadruple;
  return std::unexpected(ItemFault{2003, item});
}

}  // namespace

AtomItems::AtomItems(const cif::Category& c) noexcept
    : category(&c),
      type_symbol(c.column("type_symbol")),
      charge(c.column("charge")),
      leaving(c.column("pdbx_leaving_atom_flag")),
      atom_id(c.column("atom_id")),
      alt_atom_id(c.column("alt_atom_id")),
      aromatic(c.column("pdbx_aromatic_flag")),
      stereo(c.column("pdbx_stereo_config")) {}

BondItems::BondItems(const cif::Category& c) noexcept
    : category(&c),
      aromatic(c.column("pdbx_aromatic_flag")),
      atom_id_1(c.column("atom_id_1")),
      atom_id_2(c.column("atom_id_2")),
      order(c.column("value_order")),
      stereo(c.column("pdbx_stereo_config")) {}

std::expected<AtomView, ItemFault> read_atom(const AtomItems& items, std::size_t row, bool embedded) {
  AtomView view;
  const auto element = element_at(items.type_symbol, row);
  if (!element) return std::unexpected(element.error());
  view.element = *element;
  const auto charge = charge_at(items.charge, row, embedded);
  if (!charge) return std::unexpected(charge.error());
  view.formal_charge = *charge;
  if (items.leaving != nullptr || !embedded) {
    const auto leaving = flag_at(items.leaving, "pdbx_leaving_atom_flag", row);
    if (!leaving) return std::unexpected(leaving.error());
    view.leaving = *leaving;
  }
  auto atom_id = required_id(items.atom_id, "atom_id", row);
  if (!atom_id) return std::unexpected(atom_id.error());
  view.atom_id = std::move(*atom_id);
  view.alt_atom_id = identifier_at(items.alt_atom_id, row);
  const auto aromatic = flag_at(items.aromatic, "pdbx_aromatic_flag", row);
  if (!aromatic) return std::unexpected(aromatic.error());
  view.aromatic = *aromatic;
  const auto stereo = atom_stereo_at(items.stereo, row);
  if (!stereo) return std::unexpected(stereo.error());
  view.stereo = *stereo;
  return view;
}

std::expected<BondView, ItemFault> read_bond(const BondItems& items, std::size_t row) {
  BondView view;
  const auto aromatic = flag_at(items.aromatic, "pdbx_aromatic_flag", row);
  if (!aromatic) return std::unexpected(aromatic.error());
  view.aromatic = *aromatic;
  auto first = required_id(items.atom_id_1, "atom_id_1", row);
  if (!first) return std::unexpected(first.error());
  view.atom_id_1 = std::move(*first);
  auto second = required_id(items.atom_id_2, "atom_id_2", row);
  if (!second) return std::unexpected(second.error());
  view.atom_id_2 = std::move(*second);
  if (view.aromatic) {
    // The aromatic flag alone decides; the order word is not read.
    view.order = BondOrder::Aromatic;
  } else {
    const auto order = order_at(items.order, row);
    if (!order) return std::unexpected(order.error());
    view.order = *order;
  }
  const auto stereo = bond_stereo_at(items.stereo, row);
  if (!stereo) return std::unexpected(stereo.error());
  view.stereo = *stereo;
  return view;
}

std::expected<AtomView, core::Diagnostic> atom_view(const cif::Category& category, std::size_t row, bool embedded) {
  std::expected<AtomView, ItemFault> view = read_atom(AtomItems(category), row, embedded);
  if (!view) return std::unexpected(view.error().finding(category.name(), row));
  return std::move(*view);
}

std::expected<BondView, core::Diagnostic> bond_view(const cif::Category& category, std::size_t row) {
  std::expected<BondView, ItemFault> view = read_bond(BondItems(category), row);
  if (!view) return std::unexpected(view.error().finding(category.name(), row));
  return std::move(*view);
}

bool topology_is_valid(CategoryRows atoms, std::optional<CategoryRows> bonds) {
  std::vector<IdText> atom_ids;
  atom_ids.reserve(atoms.rows.size());
  if (atoms.category != nullptr) {
    const AtomItems items(*atoms.category);
    for (const std::size_t row : atoms.rows) {
      std::expected<AtomView, ItemFault> view = read_atom(items, row, /*embedded=*/true);
      if (!view) return false;
      atom_ids.push_back(std::move(view->atom_id));
    }
  }
  std::vector<std::pair<IdText, IdText>> pairs;
  if (bonds && bonds->category != nullptr) {
    const BondItems items(*bonds->category);
    pairs.reserve(bonds->rows.size());
    for (const std::size_t row : bonds->rows) {
      std::expected<BondView, ItemFault> view = read_bond(items, row);
      if (!view) return false;
      pairs.emplace_back(std::move(view->atom_id_1), std::move(view->atom_id_2));
    }
  }

  const auto by_view = [](const IdText& a, const IdText& b) { return a.view() < b.view(); };
  std::sort(atom_ids.begin(), atom_ids.end(), by_view);
  const auto repeated = std::adjacent_find(atom_ids.begin(), atom_ids.end(),
                                           [](const IdText& a, const IdText& b) { return a.view() == b.view(); });
  if (repeated != atom_ids.end()) return false;

  const auto known = [&](std::string_view id) {
    const auto at = std::lower_bound(atom_ids.begin(), atom_ids.end(), id,
                                     [](const IdText& a, std::string_view b) { return a.view() < b; });
    return at != atom_ids.end() && at->view() == id;
  };
  std::vector<std::pair<std::string_view, std::string_view>> keys;
  keys.reserve(pairs.size());
  for (const auto& [first, second] : pairs) {
    const std::string_view a = first.view();
    const std::string_view b = second.view();
    if (!known(a) || !known(b) || a == b) return false;
    keys.emplace_back(std::min(a, b), std::max(a, b));
  }
  std::sort(keys.begin(), keys.end());
  return std::adjacent_find(keys.begin(), keys.end()) == keys.end();
}

}  // namespace korvalin::chem::lowering

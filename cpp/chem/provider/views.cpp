/*
 * Turns table rows into typed atom and bond values, or into the first fault met. Small readers
 * take one column and a row and give a value or an ItemFault; read_atom and read_bond chain them
 * in a fixed order, and atom_view and bond_view turn a fault into a diagnostic with the category
 * name and row. TopologyCheck::valid reuses the item readers for their verdict alone, then tests
 * ids and bonds by sorting. Both paths are meant to accept the same rows, so a change to what one
 * reads or tolerates has to be made in the other too.
 */
#include "chem/provider/views.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace korvalin::chem::lowering {

namespace {

// One of " \t\n\v\f\r".
bool is_white_space(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Applied to element symbols only, so " C " reads as "C" while a padded flag, order or stereo word
// is refused. For text that is all white space `first` runs up to `last` and the result is empty.
std::string_view trim(std::string_view text) noexcept {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && is_white_space(text[first])) ++first;
    while (last > first && is_white_space(text[last - 1])) --last;
    return text.substr(first, last - first);
}

// Byte equality, inlined for the short texts of symbols and atom ids.
bool same_bytes(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Folds ASCII letters only and ignores the locale; bytes of 0x80 and above come back unchanged.
char upper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Only `text` is folded. `upper_word` must already be in capitals, since a lower-case letter in it
// could never match.
bool equals_ignore_case(std::string_view text, std::string_view upper_word) noexcept {
    if (text.size() != upper_word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (upper(text[i]) != upper_word[i]) return false;
    return true;
}

// The text of a value; none for no value, "?", "." and numbers.
std::optional<std::string_view> text_at(const cif::Column* column, std::size_t row) noexcept {
    const cif::CifValue* value = value_at(column, row);
    if (value == nullptr) return std::nullopt;
    if (const cif::SharedText* text = value->shared()) return text->view();
    return std::nullopt;
}

// Unlike `text_at`, this accepts numbers: the formatted text is copied into an owned IdText
// because `scratch` ends with this call. A text value is borrowed, so the result must not outlive
// the document.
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
    // A number counts as no text, so a flag written as 1 gives 2002 like an absent value, while a
    // text such as "YES" gives 2003.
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
    // A lone X in either case is accepted as the unknown element before from_symbol is asked, so
    // such an atom reads without a fault.
    if (symbol.size() == 1 && (symbol.front() == 'X' || symbol.front() == 'x')) return core::Element::unknown();
    const std::optional<core::Element> element = core::Element::from_symbol(symbol);
    if (!element) return std::unexpected(ItemFault{2003, item});
    return *element;
}

// An absent column counts as charge 0 only in embedded mode, whereas "?" and "." count as 0 in
// both modes. A value that is no integer gives 2004, and one outside -128 to 127 gives 2003.
std::expected<std::int8_t, ItemFault> charge_at(const cif::Column* column, std::size_t row, bool embedded) noexcept {
    constexpr std::string_view item = "charge";
    if (column == nullptr && embedded) return 0;
    const cif::CifValue* value = value_at(column, row);
    if (value == nullptr) return std::unexpected(ItemFault{2002, item});
    if (value->is_unknown() || value->is_inapplicable()) return 0;
    const std::optional<std::int64_t> charge = value->as_integer();
    if (!charge) return std::unexpected(ItemFault{2004, item});
    // Compared in 64 bits before the cast; narrowing first would turn a charge of 300 into 44 and
    // hide the fault.
    if (*charge < std::numeric_limits<std::int8_t>::min() || *charge > std::numeric_limits<std::int8_t>::max()) {
        return std::unexpected(ItemFault{2003, item});
    }
    return static_cast<std::int8_t>(*charge);
}

// Stereo is optional: "?", "." and numbers read as None rather than as a fault. One-byte texts are
// matched as letters and longer ones against MIXED; whatever matches neither reaches the 2003
// return.
std::expected<AtomStereo, ItemFault> atom_stereo_at(const cif::Column* column, std::size_t row) noexcept {
    const std::optional<std::string_view> text = text_at(column, row);
    if (!text) return AtomStereo::None;
    if (text->size() == 1) {
        switch (upper(text->front())) {
            case 'R': return AtomStereo::R;
            case 'S': return AtomStereo::S;
            case 'N': return AtomStereo::None;
            default: break;
        }
    } else if (equals_ignore_case(*text, "MIXED")) {
        return AtomStereo::Mixed;
    }
    return std::unexpected(ItemFault{2003, "pdbx_stereo_config"});
}

// Follows the rule for atoms, with no text read as None, but takes single letters only, so MIXED
// is a fault on a bond.
std::expected<BondStereo, ItemFault> bond_stereo_at(const cif::Column* column, std::size_t row) noexcept {
    const std::optional<std::string_view> text = text_at(column, row);
    if (!text) return BondStereo::None;
    if (text->size() == 1) {
        switch (upper(text->front())) {
            case 'E': return BondStereo::E;
            case 'Z': return BondStereo::Z;
            case 'N': return BondStereo::None;
            default: break;
        }
    }
    return std::unexpected(ItemFault{2003, "pdbx_stereo_config"});
}

// Here a missing value is a fault, unlike stereo. A word outside these four, such as AROM, is
// refused, so callers must test the aromatic flag first and skip this for an aromatic bond.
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

// The identifier at a row as a view: the document's text, or a number
// formatted into `scratch`.
std::optional<std::string_view> identifier_view(const cif::Column* column, std::size_t row, std::string& scratch) {
    const cif::CifValue* value = value_at(column, row);
    if (value == nullptr) return std::nullopt;
    if (const cif::SharedText* text = value->shared()) return text->view();
    // The view may point into `scratch`, so it holds only until that string is next written; two
    // ids needed at once need two buffers.
    return value->as_identifier(scratch);
}

// Byte order (as std::string_view orders), inlined for the short texts of
// atom ids.
struct ByteLess {
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        const std::size_t common = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < common; ++i) {
            // Compared as unsigned so that byte 0xC3 sorts after 'z'. Where char is signed it
            // would be negative and sort first, against string_view order.
            const auto x = static_cast<unsigned char>(a[i]);
            const auto y = static_cast<unsigned char>(b[i]);
            if (x != y) return x < y;
        }
        // The common part is equal here, so the shorter text sorts first: CA before CA1.
        return a.size() < b.size();
    }
};

// The longest id that `packed_id` packs.
constexpr std::size_t kPackedBytes = 7;

// An id of at most `kPackedBytes` bytes as one word: its bytes, then its
// length in the top byte, so two ids pack alike exactly when they are equal.
std::uint64_t packed_id(std::string_view id) noexcept {
    // "CA" becomes 0x0200000000004143: length 2 on top, 'C' (0x43) lowest, 'A' (0x41) above it.
    // The caller must check the size first, because an eighth byte would land on the length and a
    // ninth would be shifted by 64 bits, which is undefined. The numeric order of these words is
    // not the byte order of the ids.
    std::uint64_t key = static_cast<std::uint64_t>(id.size()) << 56;
    for (std::size_t i = 0; i < id.size(); ++i) {
        key |= static_cast<std::uint64_t>(static_cast<unsigned char>(id[i])) << (8 * i);
    }
    return key;
}

// Whether `read_atom` (embedded) accepts the items of a row other than the
// atom id; the alternate id refuses no row.
bool atom_reads(const AtomItems& items, std::size_t row) noexcept {
    // Each reader's result is tested for holding a value, not for the value itself, so a flag that
    // reads as false and a charge of 0 both pass. The order of the tests is free, as only the
    // verdict leaves this function.
    return element_at(items.type_symbol, row) && charge_at(items.charge, row, /*embedded=*/true) &&
           (items.leaving == nullptr || flag_at(items.leaving, "pdbx_leaving_atom_flag", row)) &&
           flag_at(items.aromatic, "pdbx_aromatic_flag", row) && atom_stereo_at(items.stereo, row);
}

}  // namespace

// Looks up each column by name once. A null column is kept as it is and judged when a row is read.
// The pointers are not owned, so the category must stay alive and in place while the items are
// used.
AtomItems::AtomItems(const cif::Category& c) noexcept
    : category(&c),
      type_symbol(c.column("type_symbol")),
      charge(c.column("charge")),
      leaving(c.column("pdbx_leaving_atom_flag")),
      atom_id(c.column("atom_id")),
      alt_atom_id(c.column("alt_atom_id")),
      aromatic(c.column("pdbx_aromatic_flag")),
      stereo(c.column("pdbx_stereo_config")) {}

// The lifetime rule of AtomItems holds here too. A null `order` matters only once a bond that is
// not aromatic is read.
BondItems::BondItems(const cif::Category& c) noexcept
    : category(&c),
      aromatic(c.column("pdbx_aromatic_flag")),
      atom_id_1(c.column("atom_id_1")),
      atom_id_2(c.column("atom_id_2")),
      order(c.column("value_order")),
      stereo(c.column("pdbx_stereo_config")) {}

// The sequence of reads decides which fault a row with several defects reports: if both
// type_symbol and charge are bad, only the type_symbol fault comes back. Moving a read changes the
// findings users see.
std::expected<AtomView, ItemFault> read_atom(const AtomItems& items, std::size_t row, bool embedded) {
    AtomView view;
    const auto element = element_at(items.type_symbol, row);
    if (!element) return std::unexpected(element.error());
    view.element = *element;
    const auto charge = charge_at(items.charge, row, embedded);
    if (!charge) return std::unexpected(charge.error());
    view.formal_charge = *charge;
    // In embedded mode an absent column leaves `view.leaving` false. A column that is present must
    // hold a valid flag in both modes.
    if (items.leaving != nullptr || !embedded) {
        const auto leaving = flag_at(items.leaving, "pdbx_leaving_atom_flag", row);
        if (!leaving) return std::unexpected(leaving.error());
        view.leaving = *leaving;
    }
    auto atom_id = required_id(items.atom_id, "atom_id", row);
    if (!atom_id) return std::unexpected(atom_id.error());
    view.atom_id = std::move(*atom_id);
    // A missing alternate id leaves the optional empty and is no fault.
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
    // The flag has to be known before the order is reached, because it decides whether value_order
    // is read at all.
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
    // The columns are looked up anew on each call, so a loop over many rows is cheaper with one
    // AtomItems and read_atom. The readers know only the code and the item; category name and row
    // join the fault here.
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
    std::optional<AtomItems> atom_items;
    if (atoms.category != nullptr) atom_items.emplace(*atoms.category);
    std::optional<BondItems> bond_items;
    // Stays empty without a bond category, in step with the null pointer passed below.
    std::span<const std::size_t> bond_rows;
    if (bonds && bonds->category != nullptr) {
        bond_items.emplace(*bonds->category);
        bond_rows = bonds->rows;
    }
    TopologyCheck check;
    // The pointers aim at local optionals that live until the call returns. Without an atom
    // category no id is known, so a single bond row makes the verdict false, while no bonds at all
    // gives true.
    return check.valid(atom_items ? &*atom_items : nullptr, atoms.rows, bond_items ? &*bond_items : nullptr, bond_rows);
}

// Works in three passes: read the atoms and collect their ids, sort the ids to find duplicates,
// then turn each bond into a pair of ranks and sort those. The buffers are members, so one object
// must not run two checks at the same time.
bool TopologyCheck::valid(const AtomItems* atoms, std::span<const std::size_t> atom_rows, const BondItems* bonds,
                          std::span<const std::size_t> bond_rows) {
    // Clearing drops the last component's contents but keeps the capacity for the next one. It
    // must come first, since an early return leaves the buffers partly filled.
    ids_.clear();
    keys_.clear();
    owned_.clear();
    pairs_.clear();
    bool packed = true;
    if (atoms != nullptr) {
        ids_.reserve(atom_rows.size());
        keys_.reserve(atom_rows.size());
        for (const std::size_t row : atom_rows) {
            if (!atom_reads(*atoms, row)) return false;
            const cif::CifValue* value = value_at(atoms->atom_id, row);
            if (value == nullptr) return false;
            std::string_view id;
            if (const cif::SharedText* text = value->shared()) {
                id = text->view();
            } else {
                const std::optional<std::string_view> formatted = value->as_identifier(first_);
                if (!formatted) return false;
                // Reserved for every row before the first is stored, so no view moves.
                if (owned_.empty()) owned_.reserve(atom_rows.size());
                // The copy is needed because `first_` is reused for the next numeric id and again
                // for the bonds, while the views in `ids_` must last until the final lookup.
                id = owned_.emplace_back(*formatted);
            }
            ids_.push_back(id);
            if (packed) {
                if (id.size() <= kPackedBytes) {
                    keys_.push_back(packed_id(id));
                } else {
                    // From here on `keys_` lacks this id and must not be used again in this call.
                    // `ids_` holds each id read so far, so the byte order can take over.
                    packed = false;
                }
            }
        }
    }
    // Short ids (nearly all of them) are ranked as words; any longer one sends
    // the whole component through the byte order.
    if (packed) {
        // Sorting puts equal ids side by side, so comparing neighbours is enough to find a
        // duplicate. It also prepares the binary search in `rank`.
        std::sort(keys_.begin(), keys_.end());
        if (std::adjacent_find(keys_.begin(), keys_.end()) != keys_.end()) return false;
    } else {
        std::sort(ids_.begin(), ids_.end(), ByteLess{});
        if (std::adjacent_find(ids_.begin(), ids_.end(), same_bytes) != ids_.end()) return false;
    }
    if (bonds == nullptr) return true;

    // With unique ids, the rank of an id in the sorted list stands for the id
    // itself, so pairs of ranks stand for pairs of ids.
    constexpr std::size_t kUnknown = std::numeric_limits<std::size_t>::max();
    const auto rank = [&](std::string_view id) {
        if (packed) {
            // An id too long to pack names no atom.
            if (id.size() > kPackedBytes) return kUnknown;
            const std::uint64_t key = packed_id(id);
            // The search gives the first key not below the wanted one, which for an absent id is a
            // neighbour or the end; hence both tests before the position is used.
            const auto at = std::lower_bound(keys_.begin(), keys_.end(), key);
            return at != keys_.end() && *at == key ? static_cast<std::size_t>(at - keys_.begin()) : kUnknown;
        }
        const auto at = std::lower_bound(ids_.begin(), ids_.end(), id, ByteLess{});
        return at != ids_.end() && same_bytes(*at, id) ? static_cast<std::size_t>(at - ids_.begin()) : kUnknown;
    };
    pairs_.reserve(bond_rows.size());
    for (const std::size_t row : bond_rows) {
        const std::expected<bool, ItemFault> aromatic = flag_at(bonds->aromatic, "pdbx_aromatic_flag", row);
        if (!aromatic) return false;
        const std::optional<std::string_view> first = identifier_view(bonds->atom_id_1, row, first_);
        if (!first) return false;
        // Uses a second buffer because `first` may still point into `first_` until both ranks are
        // taken.
        const std::optional<std::string_view> second = identifier_view(bonds->atom_id_2, row, second_);
        if (!second) return false;
        // As in `read_bond`, the order word of an aromatic bond is not looked at, so a bad one
        // there does not fail the component.
        if (!*aromatic && !order_at(bonds->order, row)) return false;
        if (!bond_stereo_at(bonds->stereo, row)) return false;
        const std::size_t a = rank(*first);
        const std::size_t b = rank(*second);
        // Refuses a bond to an id that no atom row has, and a bond from an atom to itself.
        if (a == kUnknown || b == kUnknown || a == b) return false;
        // Putting the smaller rank first makes direction irrelevant. Atoms C1, C2 and O1 pack and
        // sort as C1, O1, C2 with ranks 0, 1, 2, so the bonds C1-C2 and C2-C1 both become (0, 2)
        // and the test after the sort finds the repeat.
        pairs_.emplace_back(std::min(a, b), std::max(a, b));
    }
    std::sort(pairs_.begin(), pairs_.end());
    return std::adjacent_find(pairs_.begin(), pairs_.end()) == pairs_.end();
}

}  // namespace korvalin::chem::lowering

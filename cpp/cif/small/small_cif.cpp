/*
 * Turns the first data block of a parsed document into one small-molecule structure. The atom loop
 * runs first and fills a map from label to atom index, which the anisotropy and bond steps then
 * use to tie their rows to atoms. Columns are found through Source, which looks up either the
 * dotted or the core spelling, and a missing column, a row past its end or an unreadable value all
 * come back as nothing. A bad atom, cell or bond fails the whole read with a SmallCifError,
 * whereas unusable anisotropy rows and unreadable optional values are simply left out.
 */
#include "cif/small/small_cif.hpp"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <map>
#include <tuple>
#include <utility>

namespace korvalin::cif::small_cif {

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new Kind that lacks a text. The return after it covers values outside the enumerators.
std::string_view SmallCifError::message() const noexcept {
    switch (kind_) {
        case Kind::NoAtomSite: return "small-molecule CIF has no atom-site table";
        case Kind::AtomLabels: return "small-molecule CIF atom labels are absent or duplicated";
        case Kind::InvalidCoordinates: return "small-molecule CIF coordinates are incomplete or malformed";
        case Kind::InvalidCell: return "small-molecule CIF unit cell is incomplete or invalid";
        case Kind::BondAtom: return "small-molecule CIF bond references an absent atom";
        case Kind::TypeSymbol: return "small-molecule CIF atom type symbol is absent";
    }
    return "small-molecule CIF error";
}

core::Diagnostic SmallCifError::to_diagnostic() const {
    return core::Diagnostic(core::Code::error(1201)).with_message(message());
}

// With core names the whole name serves as both category and item, so atom_site_label is sought as
// a column of that name in a category of that name. One call tries one spelling; an item that
// files write under two names needs a second call.
const Column* Source::column(std::string_view category, std::string_view item,
                             std::string_view core_name) const noexcept {
    const Category* cat = block_.find(legacy_ ? core_name : category);
    if (cat == nullptr) return nullptr;
    return cat->column(legacy_ ? core_name : item);
}

// Null and short columns give nothing just as unreadable values do, so callers pass optional
// columns unchecked, but they cannot tell the three cases apart.
std::optional<double> Source::number(const Column* column, std::size_t row) noexcept {
    if (column == nullptr || row >= column->size()) return std::nullopt;
    // The float view, which reads past a standard uncertainty in
    // parentheses (0.1234(5)), as nearly every small-molecule file writes one.
    return column->values[row].as_float();
}

// Reads row 0 only, for items that hold a single value per block; later rows are ignored.
std::optional<std::string> Source::identifier(const Column* column) {
    if (column == nullptr || column->size() == 0) return std::nullopt;
    return column->values.front().identifier();
}

std::optional<std::int32_t> Source::integer(const Column* column) noexcept {
    if (column == nullptr || column->size() == 0) return std::nullopt;
    auto v = column->values.front().as_integer();
    // The range is tested before the cast, so 2147483648 gives nothing instead of wrapping to a
    // negative number.
    if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(*v);
}

namespace {

// The per-row counterpart of Source::identifier, with the same tolerance for a null or short
// column as Source::number.
std::optional<std::string> identifier_at(const Column* column, std::size_t row) {
    if (column == nullptr || row >= column->size()) return std::nullopt;
    return column->values[row].identifier();
}

const Column* atom_column(const Source& source, std::string_view item, std::string_view core_name) {
    return source.column("atom_site", item, core_name);
}

}  // namespace

// The expected carries the error and the optional inside it the absence, so callers must test the
// two separately.
std::expected<std::optional<std::array<double, 3>>, SmallCifError> coordinate(const Source& source,
                                                                              std::string_view prefix,
                                                                              std::size_t row) {
    std::array<std::optional<double>, 3> values;
    std::size_t present = 0;
    static constexpr std::array<char, 3> kAxes{'x', 'y', 'z'};
    for (std::size_t a = 0; a < 3; ++a) {
        std::string item(prefix);
        item.push_back('_');
        item.push_back(kAxes[a]);
        const std::string core_name = "atom_site_" + item;
        // A value that has no float reading is not counted as present. A row whose three values
        // are all unreadable is therefore treated like a row without coordinates, not as
        // malformed.
        values[a] = Source::number(atom_column(source, item, core_name), row);
        if (values[a]) ++present;
    }
    if (present == 0) return std::optional<std::array<double, 3>>{};
    // With x = 0.1, y = "?" and z = 0.3, present is 2 and the row is rejected, since a partial
    // position cannot place an atom.
    if (present != 3) return std::unexpected(SmallCifError(SmallCifError::Kind::InvalidCoordinates));
    std::array<double, 3> out{*values[0], *values[1], *values[2]};
    for (double v : out) {
        if (!std::isfinite(v)) return std::unexpected(SmallCifError(SmallCifError::Kind::InvalidCoordinates));
    }
    return std::optional<std::array<double, 3>>(out);
}

std::vector<std::string> symmetry_operations(const Source& source) {
    std::vector<std::string> ops;
    // Core files name the list in the older or the newer way.
    const Column* column = source.column("space_group_symop", "operation_xyz", "symmetry_equiv_pos_as_xyz");
    // The fallback depends on the column's existence, not on its content: a first column that is
    // there but holds no texts still ends the search. The two lists are never merged, so no
    // operator is taken twice from a file that carries both. The core names are paired crosswise
    // with the dotted ones, so both spellings of the list are tried under either convention.
    if (column == nullptr) {
        column = source.column("symmetry_equiv", "pos_as_xyz", "space_group_symop_operation_xyz");
    }
    if (column == nullptr) return ops;
    for (const CifValue& value : column->values) {
        if (auto text = value.text()) ops.emplace_back(*text);
    }
    return ops;
}

namespace {

// All six values come from row 0 of their columns. None readable means the file gives no cell,
// which is allowed; some but not all means InvalidCell.
std::expected<std::optional<std::array<double, 6>>, SmallCifError> read_cell(const Source& source) {
    static constexpr std::array<std::string_view, 6> kItems{"length_a",    "length_b",   "length_c",
                                                            "angle_alpha", "angle_beta", "angle_gamma"};
    std::array<std::optional<double>, 6> values;
    bool any = false;
    for (std::size_t i = 0; i < 6; ++i) {
        const std::string core_name = "cell_" + std::string(kItems[i]);
        values[i] = Source::number(source.column("cell", kItems[i], core_name), 0);
        any = any || values[i].has_value();
    }
    if (!any) return std::optional<std::array<double, 6>>{};
    std::array<double, 6> cell{};
    for (std::size_t i = 0; i < 6; ++i) {
        if (!values[i] || !std::isfinite(*values[i])) {
            return std::unexpected(SmallCifError(SmallCifError::Kind::InvalidCell));
        }
        const double v = *values[i];
        // Lengths must be positive and angles must lie in [0, 180), so an angle of 180 fails while
        // 0 passes. The index decides which test applies, so kItems must keep the three lengths
        // first.
        const bool ok = i < 3 ? v > 0.0 : (v >= 0.0 && v < 180.0);
        if (!ok) return std::unexpected(SmallCifError(SmallCifError::Kind::InvalidCell));
        cell[i] = v;
    }
    return std::optional<std::array<double, 6>>(cell);
}

using LabelIndex = std::map<std::string, std::size_t, std::less<>>;

// The anisotropic U of the atom_site_aniso rows, given to the atoms their
// labels name; a row naming no atom, or lacking a value, is passed over.
// A table of B (B_11 ... B_23) is read as U = B / (8 pi^2).
void read_anisotropy(const Source& source, const LabelIndex& labels, std::vector<SmallCifAtom>& atoms) {
    // Without labels no row can be matched to an atom, so the table is ignored and every u_aniso
    // stays empty.
    const Column* label = source.column("atom_site_aniso", "label", "atom_site_aniso_label");
    if (label == nullptr) return;
    static constexpr std::array<std::string_view, 6> kSuffixes{"11", "22", "33", "12", "13", "23"};
    // Collects the six component columns for one letter in the order of kSuffixes, which is also
    // the order u_aniso is stored in. The flag tells whether at least one column exists; missing
    // ones stay null.
    const auto columns_of = [&](std::string_view letter) {
        std::array<const Column*, 6> columns{};
        bool any = false;
        for (std::size_t k = 0; k < 6; ++k) {
            const std::string item = std::string(letter) + "_" + std::string(kSuffixes[k]);
            columns[k] = source.column("atom_site_aniso", item, "atom_site_aniso_" + item);
            any = any || columns[k] != nullptr;
        }
        return std::pair{columns, any};
    };
    auto [columns, has_u] = columns_of("U");
    double scale = 1.0;
    // A single U column is enough to select U, and B is then not consulted, so components of the
    // two kinds never mix within one tensor.
    if (!has_u) {
        bool has_b = false;
        std::tie(columns, has_b) = columns_of("B");
        if (!has_b) return;
        // The divisor is 8 pi^2, so a B of 1.5791 becomes a U of about 0.02.
        scale = 1.0 / 78.95683520871486;
    }
    for (std::size_t r = 0; r < label->size(); ++r) {
        const auto name = identifier_at(label, r);
        if (!name) continue;
        const auto found = labels.find(*name);
        if (found == labels.end()) continue;
        std::array<double, 6> u{};
        bool complete = true;
        // Stops at the first component that is missing or not finite. The partly filled u is then
        // dropped, so an atom gets all six components or none.
        for (std::size_t k = 0; k < 6 && complete; ++k) {
            const auto v = Source::number(columns[k], r);
            complete = v && std::isfinite(*v);
            if (complete) u[k] = *v * scale;
        }
        // The map's index is valid here because the atom loop pushed one atom per label row. When
        // a label occurs twice in this table, the later complete row overwrites the earlier one.
        if (complete) atoms[found->second].u_aniso = u;
    }
}

// The first of the columns that exists.
const Column* first_column(std::initializer_list<const Column*> columns) {
    // Null entries are skipped and the order of the list is the preference. A column that exists
    // wins even if its value turns out to be unreadable.
    for (const Column* c : columns) {
        if (c != nullptr) return c;
    }
    return nullptr;
}

// Needs the finished label map. A missing first label column means the file lists no bonds, which
// is not an error.
std::expected<std::vector<SmallCifBond>, SmallCifError> lower_bonds(const Source& source, const LabelIndex& labels) {
    std::vector<SmallCifBond> bonds;
    const Column* first = source.column("geom_bond", "atom_site_label_1", "geom_bond_atom_site_label_1");
    if (first == nullptr) return bonds;
    const Column* second = source.column("geom_bond", "atom_site_label_2", "geom_bond_atom_site_label_2");
    const Column* distance = source.column("geom_bond", "distance", "geom_bond_distance");
    const Column* symmetry = source.column("geom_bond", "site_symmetry_2", "geom_bond_site_symmetry_2");
    const Column* type = source.column("geom_bond", "type", "geom_bond_type");
    const SmallCifError bond_atom(SmallCifError::Kind::BondAtom);
    for (std::size_t r = 0; r < first->size(); ++r) {
        auto a = identifier_at(first, r);
        auto b = identifier_at(second, r);
        // Stricter than the anisotropy rows: a bond with an unreadable label fails the read. A
        // null second column also ends up here on the first row, since identifier_at then gives
        // nothing.
        if (!a || !b) return std::unexpected(bond_atom);
        auto ia = labels.find(*a);
        auto ib = labels.find(*b);
        if (ia == labels.end() || ib == labels.end()) return std::unexpected(bond_atom);
        // Distance, symmetry and type are optional, and an absent or unreadable one leaves its
        // field empty while the bond is kept.
        bonds.push_back(SmallCifBond{ia->second, ib->second, Source::number(distance, r), identifier_at(symmetry, r),
                                     identifier_at(type, r)});
    }
    return bonds;
}

}  // namespace

// The order of the steps matters: atoms and index are filled first, then anisotropy writes into
// the atoms and bonds resolve labels to indices. The first error returns at once and no partial
// structure is handed out.
std::expected<SmallCifStructure, SmallCifError> lower_small_cif_with_options(const Document& document,
                                                                             bool legacy_names) {
    using Kind = SmallCifError::Kind;
    if (document.blocks.empty()) return std::unexpected(SmallCifError(Kind::NoAtomSite));
    const Source source(document.blocks.front(), legacy_names);
    const Column* labels = atom_column(source, "label", "atom_site_label");
    // The label column sets the number of atoms; the other atom columns are read by row against it
    // and may be shorter.
    if (labels == nullptr || labels->size() == 0) return std::unexpected(SmallCifError(Kind::NoAtomSite));
    const Column* types = atom_column(source, "type_symbol", "atom_site_type_symbol");
    const Column* occupancy = atom_column(source, "occupancy", "atom_site_occupancy");
    const Column* u_iso = atom_column(source, "U_iso_or_equiv", "atom_site_U_iso_or_equiv");
    const Column* b_iso = atom_column(source, "B_iso_or_equiv", "atom_site_B_iso_or_equiv");
    const Column* charge = atom_column(source, "charge", "atom_site_charge");

    SmallCifStructure out;
    LabelIndex index;
    out.atoms.reserve(labels->size());
    for (std::size_t r = 0; r < labels->size(); ++r) {
        SmallCifAtom atom;
        auto label = identifier_at(labels, r);
        // Labels must be unique because bonds and anisotropy rows refer to atoms by label alone; a
        // second "C1" would make those references ambiguous.
        if (!label || index.contains(*label)) return std::unexpected(SmallCifError(Kind::AtomLabels));
        // Stores the row as the atom's index, which holds because each pass either pushes exactly
        // one atom or leaves the function. Skipping a row here would shift every later index. The
        // label is copied before the next line moves it away.
        index.emplace(*label, r);
        atom.label = std::move(*label);
        // Without a type symbol the label names the element ("C1", "Te2",
        // "O1W"), as crystallographers label their sites.
        auto type = types == nullptr ? std::optional<std::string>(atom.label) : identifier_at(types, r);
        // The label stands in only when the whole column is missing. If the column exists but this
        // row has no usable symbol, the read fails.
        if (!type) return std::unexpected(SmallCifError(Kind::TypeSymbol));
        atom.type_symbol = std::move(*type);
        auto fract = coordinate(source, "fract", r);
        // This tests for an error; the later test of *fract and *cartn asks whether a position was
        // given. One of the two frames is enough, and when both are present both are kept.
        if (!fract) return std::unexpected(fract.error());
        auto cartn = coordinate(source, "Cartn", r);
        if (!cartn) return std::unexpected(cartn.error());
        if (!*fract && !*cartn) return std::unexpected(SmallCifError(Kind::InvalidCoordinates));
        atom.fract = *fract;
        atom.cartn = *cartn;
        atom.occupancy = Source::number(occupancy, r);
        atom.u_iso = Source::number(u_iso, r);
        atom.b_iso = Source::number(b_iso, r);
        atom.charge = identifier_at(charge, r);
        out.atoms.push_back(std::move(atom));
    }
    // Returns no status: a faulty row leaves its atom without u_aniso and the read goes on.
    read_anisotropy(source, index, out.atoms);
    auto cell = read_cell(source);
    if (!cell) return std::unexpected(cell.error());
    out.cell = *cell;
    auto bonds = lower_bonds(source, index);
    if (!bonds) return std::unexpected(bonds.error());
    out.bonds = std::move(*bonds);
    out.name = source.block().name();
    // Two calls cover the older and newer names under both conventions. If the preferred column
    // holds an unreadable value the result is empty, and the other column is not tried.
    out.space_group = Source::identifier(
        first_column({source.column("space_group", "name_H-M_alt", "symmetry_space_group_name_H-M"),
                      source.column("symmetry", "space_group_name_H-M", "space_group_name_H-M_alt")}));
    // A number that is not an integer, or does not fit 32 bits, leaves the field empty without
    // failing the read.
    out.space_group_number =
        Source::integer(first_column({source.column("space_group", "IT_number", "symmetry_Int_Tables_number"),
                                      source.column("symmetry", "Int_Tables_number", "space_group_IT_number")}));
    out.symmetry_operations = symmetry_operations(source);
    return out;
}

}  // namespace korvalin::cif::small_cif

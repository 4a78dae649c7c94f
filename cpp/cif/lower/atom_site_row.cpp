/*
 * Maps atom_site item names to fields and copies the values of a parsed category into rows. The
 * columns are resolved to fields once, when AtomSiteColumns is built, and a later fill reads row r
 * through the stored pointers without comparing names. The row accessors here give nothing for an
 * absent cell or for a value without the wanted reading.
 */
#include "cif/lower/atom_site_row.hpp"

#include <cmath>

namespace korvalin::cif::lower {
namespace {

// Entry i names the field whose enumerator is i. Both lookups treat the position as the field, so
// this order must follow the enum.
constexpr std::array<std::string_view, kFieldCount> kItems = {
    "group_PDB",
    "id",
    "type_symbol",
    "label_atom_id",
    "auth_atom_id",
    "label_alt_id",
    "label_comp_id",
    "auth_comp_id",
    "label_asym_id",
    "auth_asym_id",
    "label_entity_id",
    "label_seq_id",
    "auth_seq_id",
    "pdbx_PDB_ins_code",
    "Cartn_x",
    "Cartn_y",
    "Cartn_z",
    "occupancy",
    "B_iso_or_equiv",
    "pdbx_formal_charge",
    "pdbx_PDB_model_num",
    "aniso_U[1][1]",
    "aniso_U[2][2]",
    "aniso_U[3][3]",
    "aniso_U[1][2]",
    "aniso_U[1][3]",
    "aniso_U[2][3]",
};

}  // namespace

std::string_view item_name(Field field) noexcept { return kItems[index_of(field)]; }

std::optional<Field> field_from_item(std::string_view item) noexcept {
    if (item.starts_with("aniso_u")) {
        // "aniso_u[i][j]" reads as "aniso_U[i][j]".
        std::string_view rest = item.substr(7);
        // Dropping seven characters on both sides leaves only the indices: "aniso_u[1][2]" gives
        // "[1][2]", which meets entry 24, AnisoU12.
        for (std::size_t i = index_of(Field::AnisoU11); i < kFieldCount; ++i)
            if (kItems[i].substr(7) == rest) return static_cast<Field>(i);
        return std::nullopt;
    }
    for (std::size_t i = 0; i < kFieldCount; ++i)
        if (kItems[i] == item) return static_cast<Field>(i);
    return std::nullopt;
}

std::optional<std::string_view> AtomSiteRow::identifier(Field field, std::string& scratch) const {
    auto v = value(field);
    return v ? v->as_identifier(scratch) : std::nullopt;
}

std::optional<std::array<float, 3>> AtomSiteRow::position() const noexcept {
    std::array<float, 3> out{};
    if (!read_position(out)) return std::nullopt;
    return out;
}

std::optional<std::string_view> AtomSiteRow::text(Field field) const noexcept {
    auto v = value(field);
    return v ? v->text() : std::nullopt;
}

AtomSiteColumns::AtomSiteColumns(const Category& category) : rows_(category.row_count()) {
    for (std::size_t i = 0; i < category.column_count(); ++i) {
        auto field = field_from_item(category.item_name(i));
        // The pointers refer into the category, which must outlive this object and keep its
        // columns in place.
        if (field && columns_[index_of(*field)] == nullptr) columns_[index_of(*field)] = &category.column_at(i);
    }
}

void AtomSiteColumns::fill(std::size_t r, AtomSiteRow& row) const noexcept {
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        const Column* c = columns_[i];
        if (c != nullptr && r < c->size()) row.set(static_cast<Field>(i), c->values[r].as_ref());
        else row.set_absent(static_cast<Field>(i));
    }
}

}  // namespace korvalin::cif::lower

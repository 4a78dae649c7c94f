/*
 * Decides by name whether a reader keeps a category or record, combining the caller's list with
 * fixed lists that override it. admits() answers for the caller's list alone; keeps_category() and
 * keeps_record() start from that answer and can only widen it, so a skip list cannot remove the
 * names fixed here.
 */
#include "core/io/category_filter.hpp"
#include "core/util/ascii.hpp"

#include <algorithm>
#include <array>

namespace korvalin::core {

namespace {

constexpr std::array<std::string_view, 5> kAlwaysKeptCategories{"entity", "atom_site", "entity_poly", "struct_asym",
                                                                "entity_poly_seq"};
// struct_conn rows refer to symmetry operators, so these come with it.
constexpr std::array<std::string_view, 2> kConnectionSymmetryCategories{"symmetry_equiv", "space_group_symop"};
constexpr std::array<std::string_view, 6> kAlwaysKeptRecords{"ATOM", "HETATM", "MODEL", "ENDMDL", "TER", "END"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) noexcept {
    return std::ranges::any_of(names, [&](std::string_view kept) { return ascii_iequals(kept, name); });
}

}  // namespace

CategoryFilter CategoryFilter::only(std::vector<std::string> names) {
    return CategoryFilter(Kind::Only, std::move(names));
}

CategoryFilter CategoryFilter::skip(std::vector<std::string> names) {
    return CategoryFilter(Kind::Skip, std::move(names));
}

bool CategoryFilter::admits(std::string_view name) const noexcept {
    if (kind_ == Kind::All) return true;
    const bool in_list =
        std::ranges::any_of(names_, [&](const std::string& listed_name) { return ascii_iequals(listed_name, name); });
    // An empty list admits nothing under Only and everything under Skip.
    return kind_ == Kind::Only ? in_list : !in_list;
}

bool CategoryFilter::keeps_category(std::string_view name) const noexcept {
    if (admits(name) || listed(kAlwaysKeptCategories, name)) return true;
    // Asks about struct_conn, not about `name`: skipping just "symmetry_equiv" still keeps it,
    // while a filter of only "atom_site" drops it.
    return listed(kConnectionSymmetryCategories, name) && admits("struct_conn");
}

bool CategoryFilter::keeps_record(std::string_view name) const noexcept {
    return admits(name) || listed(kAlwaysKeptRecords, name);
}

}  // namespace korvalin::core

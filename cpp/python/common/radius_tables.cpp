/*
 * Picks radius tables from the process-wide chem::TableStore and turns a table error into the
 * exception thrown to Python. radii_under goes through a RadiusSelection, because a policy can
 * take part in the choice, and returns that selection with the table. radius_source and
 * covalent_radii ask the store directly and pass on only the table of what was selected.
 */
#include "python/common/radius_tables.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include "chem/tables/table_store.hpp"
#include "python/common/error.hpp"
#include "python/root/policy.hpp"

namespace nb = nanobind;

namespace korvalin::python::tables {
namespace {

// Bond inference takes no covalent radius table of its own: the profile's
// (or the built-in one) is used.
constexpr std::string_view k_covalent_option = "";

}  // namespace

VdwUnderPolicy radii_under(const std::optional<std::string>& radii, const core::AnalysisPolicy* policy) {
    using chem::RadiusSelection;
    using Request = chem::TableRequest<chem::VdwRadii>;
    // Text with a policy is a checked request, text alone a plain one; a policy alone decides by
    // its set, and with neither the profile's table is requested.
    RadiusSelection selection = !radii && policy != nullptr ? RadiusSelection::policy()
                                : radii && policy != nullptr
                                    ? RadiusSelection::checked(Request::text(*radii))
                                    : RadiusSelection::request(radii ? Request::text(*radii) : Request::profile());
    // Without a policy the set is Bondi, which resolve still receives and the result still
    // reports.
    const core::contract::RadiiSet set = policy != nullptr ? policy->vdw_radii : core::contract::RadiiSet::Bondi;
    auto table = selection.resolve(set, *chem::TableStore::global());
    if (!table) throw error::kernel(table.error());
    return VdwUnderPolicy{std::move(selection), set, std::move(*table)};
}

chem::SharedTable<chem::VdwRadii> radius_source(const std::optional<std::string>& radii) {
    auto selected = chem::TableStore::global()->select<chem::VdwRadii>(
        radii ? std::optional<std::string_view>(*radii) : std::nullopt, chem::kVdwRadiiOption);
    if (!selected) throw error::kernel(selected.error());
    return std::move(selected->table);
}

chem::SharedTable<chem::CovalentRadii> covalent_radii() {
    auto selected = chem::TableStore::global()->select<chem::CovalentRadii>(std::nullopt, k_covalent_option);
    if (!selected) throw error::kernel(selected.error());
    return std::move(selected->table);
}

}  // namespace korvalin::python::tables

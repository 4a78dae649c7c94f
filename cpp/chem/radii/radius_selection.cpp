/*
 * Turns a selection into one van der Waals table in two steps. The table comes from the stored
 * request when there is one, else from the store entry named by the radius set's word; its
 * identity is then checked against that set. An error from either step is returned to the caller.
 */
#include "chem/radii/radius_selection.hpp"

#include <string>

namespace korvalin::chem {

std::expected<SharedTable<VdwRadii>, TableError> RadiusSelection::resolve(core::contract::RadiiSet set,
                                                                          const TableStore& store) const {
    SharedTable<VdwRadii> table;
    if (request_) {
        std::expected<SharedTable<VdwRadii>, TableError> requested = request_->resolve(store, kVdwRadiiOption);
        if (!requested) return std::unexpected(std::move(requested.error()));
        table = std::move(*requested);
    } else {
        // An entry name, never a path, whatever files the working directory holds.
        std::expected<SelectedTable<VdwRadii>, TableError> named =
            store.entry<VdwRadii>(core::contract::policy_word(set), kVdwRadiiOption);
        if (!named) return std::unexpected(std::move(named.error()));
        table = std::move(named->table);
    }
    // The named entry is checked as well, so one whose identity carries another name is refused.
    if (std::expected<void, TableError> agreed = verify(table->identity, set); !agreed) {
        return std::unexpected(std::move(agreed.error()));
    }
    return table;
}

std::expected<void, TableError> RadiusSelection::verify(const TableIdentity& identity,
                                                        core::contract::RadiiSet set) const {
    const std::string_view word = core::contract::policy_word(set);
    // With the set word "bondi", a table named "alvarez" passes here only in the plain request
    // form.
    if (form_ == Form::Request || identity.name == word) return {};
    return std::unexpected(
        TableError{TableError::PolicyConflict{identity.name, std::string(word), VdwRadii::profile_key}});
}

}  // namespace korvalin::chem

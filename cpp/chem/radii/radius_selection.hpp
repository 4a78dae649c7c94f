#pragma once
// Which van der Waals table an analysis uses when its analysis policy names a
// radius set, and the check that an explicitly requested table agrees with
// that set.

#include <cstdint>
#include <expected>
#include <optional>

#include "chem/radii/element_radii.hpp"
#include "chem/tables/table_error.hpp"
#include "chem/tables/table_request.hpp"
#include "core/contract/policy_fields.hpp"

namespace korvalin::chem {

class RadiusSelection {
public:
    enum class Form : std::uint8_t {
        Policy = 0,          // the entry named by the radius set's word; checked
        Request = 1,         // the requested table (the profile's when it names none); not checked
        CheckedRequest = 2,  // the requested table; checked
    };

    static RadiusSelection policy() { return RadiusSelection(Form::Policy, std::nullopt); }
    static RadiusSelection request(TableRequest<VdwRadii> table) {
        return RadiusSelection(Form::Request, std::move(table));
    }
    static RadiusSelection checked(TableRequest<VdwRadii> table) {
        return RadiusSelection(Form::CheckedRequest, std::move(table));
    }

    Form form() const noexcept { return form_; }
    // The table request of the two request forms.
    const TableRequest<VdwRadii>* table_request() const noexcept { return request_ ? &*request_ : nullptr; }

    // The selected table, verified against the set.
    std::expected<SharedTable<VdwRadii>, TableError> resolve(core::contract::RadiiSet set,
                                                             const TableStore& store) const;

    // `Request` always passes; the other forms pass when the table's name is
    // the set's word ("bondi", "amber-united", "charmm", "alvarez") exactly,
    // else fail with the policy conflict (key "vdw-radii").
    std::expected<void, TableError> verify(const TableIdentity& identity, core::contract::RadiiSet set) const;

private:
    RadiusSelection(Form form, std::optional<TableRequest<VdwRadii>> request)
        : form_(form), request_(std::move(request)) {}

    Form form_;
    std::optional<TableRequest<VdwRadii>> request_;
};

}  // namespace korvalin::chem

#pragma once
// The metal tables a radius policy falls back on: a metal-site table and, for
// ionic radii, an ionic radius table.

#include <expected>
#include <optional>
#include <vector>

#include "chem/radii/ionic_radii.hpp"
#include "chem/radii/metal_sites.hpp"
#include "chem/tables/table_error.hpp"
#include "chem/tables/table_request.hpp"
#include "chem/tables/table_store.hpp"

namespace korvalin::chem {

struct MetalTables {
    SharedTable<MetalSites> sites;  // never null once resolved
    SharedTable<IonicRadii> ionic;  // null when no ionic table was asked for

    // The metal-site table of the request, then, when an ionic request is
    // given, the ionic table of that one. A request that holds a table is used
    // as it is; the first `TableError` is returned.
    static std::expected<MetalTables, TableError> resolve(const TableRequest<MetalSites>& sites,
                                                          const std::optional<TableRequest<IonicRadii>>& ionic,
                                                          const TableStore& store);

    // The identities of the tables held: the metal-site table's, then the ionic
    // table's.
    std::vector<TableIdentity> identities() const;
};

}  // namespace korvalin::chem

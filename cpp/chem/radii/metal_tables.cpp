/*
 * Fetches the metal-site table and, on request, the ionic table from the store, and lists the
 * identities of those held. The site table is resolved first, so its error is the one returned
 * when both would fail.
 */
#include "chem/radii/metal_tables.hpp"

namespace korvalin::chem {

std::expected<MetalTables, TableError> MetalTables::resolve(const TableRequest<MetalSites>& sites,
                                                            const std::optional<TableRequest<IonicRadii>>& ionic,
                                                            const TableStore& store) {
    MetalTables tables;
    std::expected<SharedTable<MetalSites>, TableError> site_table = sites.resolve(store, MetalSites::option);
    if (!site_table) return std::unexpected(std::move(site_table.error()));
    tables.sites = std::move(*site_table);
    // Without an ionic request the pointer stays null, which `identities` and
    // `RadiusPolicy::radius` test for.
    if (ionic) {
        std::expected<SharedTable<IonicRadii>, TableError> ionic_table = ionic->resolve(store, IonicRadii::option);
        if (!ionic_table) return std::unexpected(std::move(ionic_table.error()));
        tables.ionic = std::move(*ionic_table);
    }
    return tables;
}

std::vector<TableIdentity> MetalTables::identities() const {
    std::vector<TableIdentity> out;
    if (sites) out.push_back(sites->identity);
    if (ionic) out.push_back(ionic->identity);
    return out;
}

}  // namespace korvalin::chem

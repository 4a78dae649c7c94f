#pragma once
// The component dictionary as a reference table: the kind
// `ComponentDictionary` (profile key "components", entry files "<name>.cif"),
// whose decoded table is a lazy provider over the dictionary's text, and the
// provider over the dictionary the reference profile names.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "chem/provider/component_provider.hpp"
#include "chem/provider/lazy.hpp"
#include "chem/tables/table_error.hpp"
#include "chem/tables/table_kind.hpp"

namespace korvalin::chem {

class TableStore;

struct ComponentDictionary {
    static constexpr std::string_view profile_key = "components";
    static constexpr std::string_view kind_word = "cif";
    // How a calling site accepts a dictionary file; shown in lookup errors.
    static constexpr std::string_view option = "components";

    std::shared_ptr<const LazyCifProvider> provider;

    // Copies the bytes and indexes their blocks; nothing else is examined, so
    // this never fails (a broken dictionary shows its defects at lookup). The
    // version text is the file stem of the fallback identity's source (the
    // whole last component when its only "." leads it), or the fallback's
    // version when the source has no last component; the identity is that text
    // as name and version, with the fallback's source and licence.
    static std::expected<Provided<ComponentDictionary>, TableTextError> decode(std::string_view bytes,
                                                                               TableIdentity fallback);
};

// The version text a dictionary decoded from `source` gets ("components" for
// ".../components.cif").
std::string dictionary_version(std::string_view source, std::string_view fallback_version);

// A decoded dictionary table answering through its lazy provider.
class Selected : public ComponentProvider {
public:
    explicit Selected(SharedTable<ComponentDictionary> table) : table_(std::move(table)) {}

    ComponentAnswer get(std::string_view id) const override { return table_->table.provider->get(id); }
    std::string_view version() const override { return table_->table.provider->version(); }

    const SharedTable<ComponentDictionary>& table() const noexcept { return table_; }

private:
    SharedTable<ComponentDictionary> table_;
};

// The dictionary the profile names under "components", found as an entry
// name (run-time registry, "<name>.cif" in the data directory, built-in
// registry) with the option "--ccd". Null when the profile names none; a
// lookup error otherwise.
std::expected<SharedProvider, TableError> profile_dictionary(const TableStore& store);

}  // namespace korvalin::chem

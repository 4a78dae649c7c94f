/*
 * Builds the ordered list of providers that one annotation consults, and takes embedded
 * definitions out of a parsed document. The embedded provider enters the list twice, wrapped in
 * two Tier objects with opposite flags around the dictionaries. Each Tier filters by the source
 * that defines the identifier, so at most one of the two answers for it.
 */
#include "chem/provider/stack.hpp"

#include <utility>

#include "chem/provider/dictionary.hpp"
#include "chem/tables/table_store.hpp"
#include "core/structure/structure.hpp"

namespace korvalin::chem {

ComponentAnswer Tier::get(std::string_view id) const {
    for (const embedded::Source& source : provider_->sources()) {
        // The first source that has the identifier decides. If its charge flag does not match, the
        // search ends with none instead of trying later sources.
        if (source.entry(id) == nullptr) continue;
        if (source.has_charge() != charged_) return ComponentRef{};
        return provider_->get(id);
    }
    return ComponentRef{};
}

std::expected<std::shared_ptr<const EmbeddedProvider>, std::vector<core::Diagnostic>> take_embedded_components(
    cif::Document& document) {
    auto provider = EmbeddedProvider::take_from(document, "embedded");
    if (!provider) return std::unexpected(std::move(provider.error()));
    // A provider without sources becomes null, so callers can test the pointer alone.
    if ((*provider)->sources().empty()) return std::shared_ptr<const EmbeddedProvider>{};
    return std::move(*provider);
}

std::expected<std::shared_ptr<const LayeredProvider>, TableError> resolution_stack(const core::Structure& structure,
                                                                                   SharedProvider caller,
                                                                                   const TableStore& store) {
    const std::shared_ptr<const EmbeddedProvider> embedded = structure.extension<EmbeddedProvider>();
    std::vector<SharedProvider> members;
    if (embedded) members.push_back(std::make_shared<const Tier>(embedded, /*charged=*/true));
    if (caller) members.push_back(std::move(caller));
    std::expected<SharedProvider, TableError> profile = profile_dictionary(store);
    if (!profile) return std::unexpected(std::move(profile.error()));
    // A null profile is no error: it adds no member.
    if (*profile) members.push_back(std::move(*profile));
    if (embedded) members.push_back(std::make_shared<const Tier>(embedded, /*charged=*/false));
    return std::make_shared<const LayeredProvider>(std::move(members));
}

}  // namespace korvalin::chem

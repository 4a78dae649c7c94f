#pragma once
// The component resolution stack of one annotation call, and the hand-over of
// a parsed document's embedded definitions to the structure read from it.
//
// The stack's members, each present only when it applies:
//   1. the embedded definitions whose block's chem_comp_atom carries a
//      "charge" item (they override every dictionary);
//   2. the caller's dictionary;
//   3. the dictionary the reference profile names under "components";
//   4. the other embedded definitions (used only where no dictionary has the
//      identifier).

#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "chem/provider/component_provider.hpp"
#include "chem/provider/embedded.hpp"
#include "chem/provider/layered.hpp"
#include "chem/tables/table_error.hpp"
#include "cif/document/document.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::core {
class Structure;
}

namespace korvalin::chem {

class TableStore;

// One tier of the embedded definitions: it answers only for identifiers
// whose defining block has (`charged`) or lacks a "charge" item.
class Tier : public ComponentProvider {
public:
    Tier(std::shared_ptr<const EmbeddedProvider> provider, bool charged)
        : provider_(std::move(provider)), charged_(charged) {}

    ComponentAnswer get(std::string_view id) const override;
    std::string_view version() const override { return provider_->version(); }

    const std::shared_ptr<const EmbeddedProvider>& provider() const noexcept { return provider_; }
    bool charged() const noexcept { return charged_; }

private:
    std::shared_ptr<const EmbeddedProvider> provider_;
    bool charged_;
};

// The embedded definitions of a parsed document (version "embedded"), taken
// out of it; null when it defines none. The read facade stores the provider
// on the structure under `EmbeddedProvider::kExtensionKey`.
std::expected<std::shared_ptr<const EmbeddedProvider>, std::vector<core::Diagnostic>> take_embedded_components(
    cif::Document& document);

// The stack for one annotation of `structure`: fails only when looking up the
// profile's dictionary fails, with that error. A value of another type under
// the embedded-components key counts as no embedded definitions.
std::expected<std::shared_ptr<const LayeredProvider>, TableError> resolution_stack(const core::Structure& structure,
                                                                                   SharedProvider caller,
                                                                                   const TableStore& store);

}  // namespace korvalin::chem

#pragma once
// The provider of the component definitions embedded in an mmCIF input, kept
// on the structure read from it under "korvalin.chem.embedded_components.v1".
//
// `take_from` moves the component categories out of the parsed document and
// checks every definition once; a definition is lowered (in embedded mode)
// the first time it is asked for and at most once for the provider's life.

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chem/provider/component_provider.hpp"
#include "chem/provider/embedded_scan.hpp"
#include "cif/document/document.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/extensions.hpp"

namespace korvalin::chem {

class EmbeddedProvider : public ComponentProvider, public core::ExtensionValue {
public:
    static constexpr std::string_view kExtensionKey = "korvalin.chem.embedded_components.v1";

    // Takes chem_comp, chem_comp_atom and chem_comp_bond out of every block
    // that holds the first two, and checks the definitions. Succeeds whole (a
    // document without definitions gives a provider without sources) or fails
    // whole with the lowering findings of every defining row; when every
    // definition lowers, the failure is one E2005 naming (context "id") the
    // first identifier defined twice. The taken categories are not put back.
    static std::expected<std::shared_ptr<const EmbeddedProvider>, std::vector<core::Diagnostic>> take_from(
        cif::Document& document, std::string version);

    // The definition of the first source that defines the id, lowered once
    // and shared by every caller; none when no source defines it.
    ComponentAnswer get(std::string_view id) const override;
    std::string_view version() const override { return version_; }

    std::span<const embedded::Source> sources() const noexcept { return *sources_; }

    EmbeddedProvider(std::string version, std::vector<embedded::Source> sources)
        : version_(std::move(version)),
          sources_(std::make_shared<const std::vector<embedded::Source>>(std::move(sources))) {}

private:
    std::string version_;
    std::shared_ptr<const std::vector<embedded::Source>> sources_;
};

}  // namespace korvalin::chem

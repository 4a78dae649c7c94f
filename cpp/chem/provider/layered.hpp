#pragma once
// An ordered list of providers: the first that knows an identifier answers.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "chem/provider/component_provider.hpp"

namespace korvalin::chem {

class LayeredProvider : public ComponentProvider {
public:
    // The members in the order given (the list may be empty); the version text
    // joins theirs with "+" ("a+b"; empty for no member).
    explicit LayeredProvider(std::vector<SharedProvider> providers);

    // The first answer that is a definition or a finding; none when every
    // member answers none. A finding hides what later members hold.
    ComponentAnswer get(std::string_view id) const override;
    std::string_view version() const override { return version_; }

    const std::vector<SharedProvider>& providers() const noexcept { return providers_; }

private:
    std::vector<SharedProvider> providers_;
    std::string version_;
};

}  // namespace korvalin::chem

#pragma once
// The interface through which chemistry code looks component definitions up
// by identifier (the residue name as written, such as ALA or HEM).
//
// Identifiers are exact byte strings: letter case matters and nothing is
// trimmed. Every provider is immutable once built (a lazy provider's answer
// cache aside), shared by reference counting and safe to ask from many
// threads at once.

#include <expected>
#include <memory>
#include <string_view>

#include "chem/model/component.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::chem {

// The answer to a lookup: the shared definition; a null handle when the
// provider has no definition under the identifier; or a finding when it has
// one that cannot be read or lowered.
using ComponentAnswer = std::expected<ComponentRef, core::Diagnostic>;

class ComponentProvider {
public:
    virtual ~ComponentProvider() = default;

    virtual ComponentAnswer get(std::string_view id) const = 0;
    // The version text of the data behind the provider, copied into the
    // results of the annotations that use it.
    virtual std::string_view version() const = 0;

protected:
    ComponentProvider() = default;
    ComponentProvider(const ComponentProvider&) = default;
    ComponentProvider& operator=(const ComponentProvider&) = default;
};

using SharedProvider = std::shared_ptr<const ComponentProvider>;

}  // namespace korvalin::chem

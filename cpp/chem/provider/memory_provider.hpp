#pragma once
// Component providers over definitions already held in memory: one built by
// its user from a map, and the eager provider over a whole parsed dictionary,
// every block of which is lowered when it is built.

#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "chem/provider/component_provider.hpp"
#include "cif/document/document.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/io/input_buffer.hpp"

namespace korvalin::chem {

// Definitions by identifier, compared byte for byte.
using ComponentMap = std::map<std::string, ComponentRef, std::less<>>;

// Definitions supplied by its creator under a version text. With no
// definitions every lookup answers none. Never answers a finding.
class MemoryProvider : public ComponentProvider {
public:
    MemoryProvider(std::string version, ComponentMap components)
        : version_(std::move(version)), components_(std::move(components)) {}

    ComponentAnswer get(std::string_view id) const override;
    std::string_view version() const override { return version_; }
    const ComponentMap& components() const noexcept { return components_; }

private:
    std::string version_;
    ComponentMap components_;
};

// A whole dictionary lowered at once. All or nothing: one block that does not
// lower (or is no component) or one identifier defined by two blocks fails
// the whole dictionary.
class CifProvider : public MemoryProvider {
public:
    // Lowers every data block in file order. The failures are every finding of
    // every block that fails to lower, in block order, and one E2005 (context
    // "id", then "block" = the later block) for each identifier a later block
    // defines again; the first definition is the one kept.
    static std::expected<std::shared_ptr<const CifProvider>, std::vector<core::Diagnostic>> from_document(
        cif::Document document, std::string version);

private:
    using MemoryProvider::MemoryProvider;
};

// An eager provider with the parser's non-fatal findings.
struct ReadCcd {
    std::shared_ptr<const CifProvider> provider;
    std::vector<core::Diagnostic> findings;
};

// Parses a dictionary text and lowers it with `CifProvider::from_document`. A
// parse failure returns the parser's findings; a lowering failure returns the
// lowering's findings alone.
std::expected<ReadCcd, std::vector<core::Diagnostic>> read_ccd(const core::InputBuffer& input, std::string version);

}  // namespace korvalin::chem

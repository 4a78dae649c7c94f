/*
 * Serves component definitions from a map and fills that map from a parsed dictionary. read_ccd
 * parses the text, hands the document to from_document, which lowers block by block, and returns
 * the provider with the parser's findings. Lookups afterwards only search the map, with no parsing
 * or lowering.
 */
#include "chem/provider/memory_provider.hpp"

#include <set>
#include <utility>

#include "chem/provider/lowering.hpp"
#include "cif/document/document_sink.hpp"

namespace korvalin::chem {

ComponentAnswer MemoryProvider::get(std::string_view id) const {
    const auto found = components_.find(id);
    // A null reference is an ordinary answer for an unknown identifier, not a finding.
    if (found == components_.end()) return ComponentRef{};
    return found->second;
}

std::expected<std::shared_ptr<const CifProvider>, std::vector<core::Diagnostic>> CifProvider::from_document(
    cif::Document document, std::string version) {
    std::vector<core::Diagnostic> findings;
    ComponentMap components;
    for (const cif::DataBlock& block : document.blocks) {
        lowering::Lowered lowered = lowering::component(block);
        if (!lowered) {
            for (core::Diagnostic& finding : lowered.error()) findings.push_back(std::move(finding));
            continue;
        }
        std::string id = lowered->id;
        // Only blocks that lowered are in the map, so if the first block with an id failed, a
        // later one with that id is not reported as a repeat.
        if (components.contains(id)) {
            findings.push_back(core::Diagnostic(core::Code::error(2005))
                                   .with_category("chem_comp")
                                   .with_context("id", id)
                                   .with_context("block", block.name()));
            continue;
        }
        components.emplace(std::move(id), std::make_shared<const Component>(std::move(*lowered)));
    }
    // Checked after the loop so that one call reports the faults of all blocks; the definitions
    // gathered so far are then dropped.
    if (!findings.empty()) return std::unexpected(std::move(findings));
    return std::shared_ptr<const CifProvider>(new CifProvider(std::move(version), std::move(components)));
}

std::expected<ReadCcd, std::vector<core::Diagnostic>> read_ccd(const core::InputBuffer& input, std::string version) {
    auto parsed = cif::parse(input);
    if (!parsed) return std::unexpected(std::move(parsed.error().diagnostics));
    auto provider = CifProvider::from_document(std::move(parsed->value), std::move(version));
    if (!provider) return std::unexpected(std::move(provider.error()));
    return ReadCcd{std::move(*provider), std::move(parsed->findings)};
}

}  // namespace korvalin::chem

/*
 * Builds a provider by moving component categories out of a parsed document, and answers lookups
 * from the resulting sources. All entries are checked and identifiers compared across sources
 * before the provider is constructed; a failure at either step yields diagnostics instead. Lookups
 * can therefore stop at the first source that holds the identifier. The document loses the
 * categories taken from it even when building fails.
 */
#include "chem/provider/embedded.hpp"

#include <optional>
#include <set>
#include <utility>

namespace korvalin::chem {

namespace {

// The first identifier defined twice: sources in order, each one's chem_comp
// rows in row order, counting rows whose id has atom rows.
std::optional<std::string> first_repeated_id(std::span<const embedded::Source> sources) {
    // Owns its strings, since each id handle lives for just one pass of the inner loop.
    std::set<std::string, std::less<>> seen;
    for (const embedded::Source& source : sources) {
        const std::size_t rows = source.chem_comp().row_count();
        for (std::size_t row = 0; row < rows; ++row) {
            const std::optional<cif::SharedText> id = embedded::shared_id(source.chem_comp(), "id", row);
            if (!id || embedded::runs_of(source.atom_runs(), *id).empty()) continue;
            if (!seen.emplace(id->view()).second) return std::string(id->view());
        }
    }
    return std::nullopt;
}

// The first pass compares neighbours, so within a single source it relies on equal ids being
// adjacent: A, A, B fails at i = 1. With two or more sources a set also catches an id that occurs
// in both.
bool ids_are_unique(std::span<const embedded::Source> sources) {
    for (const embedded::Source& source : sources) {
        const std::span<const embedded::Entry> entries = source.entries();
        for (std::size_t i = 1; i < entries.size(); ++i)
            if (entries[i].id == entries[i - 1].id) return false;
    }
    if (sources.size() < 2) return true;
    std::set<std::string_view> seen;
    for (const embedded::Source& source : sources)
        for (const embedded::Entry& entry : source.entries())
            if (!seen.insert(entry.id.view()).second) return false;
    return true;
}

}  // namespace

std::expected<std::shared_ptr<const EmbeddedProvider>, std::vector<core::Diagnostic>> EmbeddedProvider::take_from(
    cif::Document& document, std::string version) {
    std::vector<embedded::Source> sources;
    for (cif::DataBlock& block : document.blocks) {
        // Testing both categories before taking either leaves a skipped block untouched and makes
        // the dereferences below valid. Bonds may be absent and are passed on as an optional.
        if (block.find("chem_comp") == nullptr || block.find("chem_comp_atom") == nullptr) continue;
        std::optional<cif::Category> chem_comp = block.take_category("chem_comp");
        std::optional<cif::Category> atoms = block.take_category("chem_comp_atom");
        std::optional<cif::Category> bonds = block.take_category("chem_comp_bond");
        std::optional<embedded::Source> source =
            embedded::Source::create(std::move(*chem_comp), std::move(*atoms), std::move(bonds));
        if (source) sources.push_back(std::move(*source));
    }

    bool valid = true;
    for (const embedded::Source& source : sources) {
        // One check object serves all entries of its source. The first invalid entry ends the
        // scan, as the details are collected from the sources afterwards.
        embedded::EntryCheck check(source);
        for (const embedded::Entry& entry : source.entries()) {
            if (!check.valid(entry)) {
                valid = false;
                break;
            }
        }
        if (!valid) break;
    }
    if (valid && ids_are_unique(sources)) {
        return std::make_shared<const EmbeddedProvider>(std::move(version), std::move(sources));
    }

    std::vector<core::Diagnostic> findings;
    for (const embedded::Source& source : sources) {
        for (core::Diagnostic& finding : source.findings()) findings.push_back(std::move(finding));
    }
    // Keeps the error list from being empty: when no source reports a finding, one diagnostic
    // stands for the failure, with the id attached if a repeated one is found.
    if (findings.empty()) {
        core::Diagnostic repeated = core::Diagnostic(core::Code::error(2005)).with_category("chem_comp");
        if (std::optional<std::string> id = first_repeated_id(sources)) repeated.with_context("id", *id);
        findings.push_back(std::move(repeated));
    }
    return std::unexpected(std::move(findings));
}

ComponentAnswer EmbeddedProvider::get(std::string_view id) const {
    for (const embedded::Source& source : *sources_) {
        if (const embedded::Entry* entry = source.entry(id)) return source.lowered(*entry);
    }
    // A null reference means no source has the id.
    return ComponentRef{};
}

}  // namespace korvalin::chem

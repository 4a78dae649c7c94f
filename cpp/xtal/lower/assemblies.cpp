/*
 * Reads the assembly categories of the first data block into one AssemblySet, with a stage per
 * category and one shared list of findings. A row that fails leaves its finding and the stage goes
 * on to the next row. The generator stage looks its assemblies up by id in the map that the
 * definition stage filled, so the stages must run in the order of kStages. The caller gets either
 * a whole set or the findings of the first stage that had some.
 */
#include "xtal/lower/assemblies.hpp"

#include <algorithm>
#include <limits>
#include <map>

#include "core/span/utf8.hpp"

namespace korvalin::xtal {

namespace {

void lower_operators(const cif::Category& category, AssemblySet& set, std::vector<core::Diagnostic>& diagnostics) {
    for (std::size_t r = 0; r < category.row_count(); ++r) {
        auto id = required_identifier(category, "id", r, diagnostics);
        if (!id) continue;
        auto transform = read_affine(category, r, 6012);
        if (!transform) {
            diagnostics.push_back(std::move(transform.error()));
            continue;
        }
        if (!valid_rotation(*transform)) {
            diagnostics.push_back(malformed(category.name(), r, "matrix"));
            continue;
        }
        // The first row with an id keeps its place, since try_emplace leaves an existing entry
        // alone; the later row only adds a finding.
        auto [it, inserted] = set.operators.try_emplace(*id, Operator{*id, *transform});
        if (!inserted) diagnostics.push_back(malformed(category.name(), r, "id").with_context("value", *id));
    }
}

void lower_definitions(const cif::Category& category, AssemblySet& set, std::vector<core::Diagnostic>& diagnostics) {
    for (std::size_t r = 0; r < category.row_count(); ++r) {
        auto id = required_identifier(category, "id", r, diagnostics);
        if (!id) continue;
        AssemblyDef definition;
        definition.id = *id;
        const cif::CifValue* count = category.value("oligomeric_count", r);
        // An absent, "?" or "." count leaves the field empty without a finding. 0 is accepted; -1
        // and 4294967296 are findings, as the cast below would wrap them.
        if (count && !count->is_unknown() && !count->is_inapplicable()) {
            auto n = count->as_integer();
            if (n && *n >= 0 && *n <= std::numeric_limits<std::uint32_t>::max()) {
                definition.oligomeric_count = static_cast<std::uint32_t>(*n);
            } else {
                diagnostics.push_back(malformed(category.name(), r, "oligomeric_count"));
            }
        }
        definition.details = optional_text(category, "details", r);
        definition.method_details = optional_text(category, "method_details", r);
        auto [it, inserted] = set.assemblies.try_emplace(*id, std::move(definition));
        if (!inserted) diagnostics.push_back(malformed(category.name(), r, "id").with_context("value", *id));
    }
}

std::vector<std::string> split_chains(std::string_view list) {
    std::vector<std::string> chains;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = list.find(',', start);
        // For "A, B," the pieces are "A", " B" and "", which gives the chains A and B. After a
        // trailing comma start equals list.size(), which substr accepts and answers with an empty
        // piece.
        std::string_view piece = list.substr(start, comma == std::string_view::npos ? list.npos : comma - start);
        piece = core::trim_unicode_whitespace(piece);
        if (!piece.empty()) chains.emplace_back(piece);
        if (comma == std::string_view::npos) return chains;
        start = comma + 1;
    }
}

void lower_generators(const cif::Category& category, AssemblySet& set, std::vector<core::Diagnostic>& diagnostics) {
    // Every row of each assembly as written, for the assemblies whose
    // expressions pass the limit.
    std::map<std::string, std::vector<WrittenGenerator>> written;
    // Each id is entered once, because the final loop moves its rows out of written; a second
    // visit would replace them with what the move left behind.
    std::vector<std::string> oversized;
    for (std::size_t r = 0; r < category.row_count(); ++r) {
        // The three items are read before any is tested, so one row can report all that it lacks.
        auto assembly_id = required_identifier(category, "assembly_id", r, diagnostics);
        auto expression_text = required_identifier(category, "oper_expression", r, diagnostics);
        auto chain_list = required_identifier(category, "asym_id_list", r, diagnostics);
        if (!assembly_id || !expression_text || !chain_list) continue;

        auto expression = OperExpression::parse_with_limit(*expression_text, DEFAULT_INSTANCE_LIMIT);
        const bool too_large = !expression && expression.error().code == core::Code::error(6011);
        if (!expression && !too_large) diagnostics.push_back(std::move(expression.error()).with_context("row", r));
        std::vector<std::string> chains = split_chains(*chain_list);
        // Rows are kept even when their expression parses, as a later row of the same assembly may
        // pass the limit. The chains are copied here because the generator below takes them by
        // move.
        if (!chains.empty()) written[*assembly_id].push_back(WrittenGenerator{*expression_text, chains});
        if (too_large && std::ranges::find(oversized, *assembly_id) == oversized.end())
            oversized.push_back(*assembly_id);
        if (chains.empty()) diagnostics.push_back(malformed(category.name(), r, "asym_id_list"));
        auto assembly = set.assemblies.find(*assembly_id);
        if (assembly == set.assemblies.end()) {
            diagnostics.push_back(core::Diagnostic(core::Code::error(6013))
                                      .with_context("assembly", *assembly_id)
                                      .with_context("row", r));
            continue;
        }
        if (expression && !chains.empty()) {
            assembly->second.generators.push_back(Generator{std::move(*expression), std::move(chains)});
        }
    }
    // This waits until every row is read. If rows 0 and 2 of an assembly parse and row 1 is too
    // large, its two generators are dropped and unparsed receives all three rows in order.
    for (const std::string& id : oversized) {
        const auto assembly = set.assemblies.find(id);
        // An undefined assembly already has its finding from the row loop.
        if (assembly == set.assemblies.end()) continue;
        assembly->second.generators.clear();
        assembly->second.unparsed = std::move(written[id]);
    }
}

}  // namespace

std::expected<AssemblySet, core::Findings> lower_assemblies(const cif::Document& document) {
    AssemblySet set;
    if (document.blocks.empty()) return set;
    const cif::DataBlock& block = document.blocks.front();
    std::vector<core::Diagnostic> diagnostics;
    using Stage = void (*)(const cif::Category&, AssemblySet&, std::vector<core::Diagnostic>&);
    constexpr std::pair<std::string_view, Stage> kStages[] = {
        {"pdbx_struct_oper_list", lower_operators},
        {"pdbx_struct_assembly", lower_definitions},
        {"pdbx_struct_assembly_gen", lower_generators},
    };
    for (const auto& [name, stage] : kStages) {
        if (const cif::Category* category = block.find(name)) stage(*category, set, diagnostics);
        // The test follows each stage, so generators are not matched against definitions that had
        // findings.
        if (!diagnostics.empty()) return std::unexpected(core::Findings(std::move(diagnostics)));
    }
    return set;
}

}  // namespace korvalin::xtal

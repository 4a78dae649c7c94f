/*
 * Derives crystal symmetry, biological assemblies and NCS operators for structures read from PDB
 * or MMTF, and attaches them as extensions. The entry point at the end looks at the space-group
 * symbol first, then the MMTF metadata, then the PDB headers, and queues each result in a
 * PendingValues that is applied once on return. The builders for assemblies and NCS return either
 * a complete set or the first problem met, so one bad operator or chain index discards that whole
 * set but not the others. Chain names in PDB assemblies need a second pass, which rewrites author
 * identifiers as the labels of the chain table.
 */
#include "engine/facade/pdb_symmetry.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/span/utf8.hpp"
#include "core/structure/ensemble_annotations.hpp"
#include "core/structure/structure_data.hpp"
#include "engine/facade/absent_atoms.hpp"
#include "pdb/mmtf/model.hpp"
#include "xtal/expression/oper_expression.hpp"
#include "xtal/lower/category_transform.hpp"
#include "xtal/space_group/resolve.hpp"

namespace korvalin::engine::facade {

namespace {

core::Diagnostic assembly_problem(std::uint16_t code, std::string_view label, std::string_view value) {
    return core::Diagnostic(core::Code::error(code)).with_context(label, value);
}

xtal::AffineTransform transform_of(const std::array<std::array<double, 3>, 3>& matrix,
                                   const std::array<double, 3>& vector) {
    return xtal::AffineTransform{matrix, vector};
}

// Rejects NaN and both infinities in any of the twelve numbers.
bool all_finite(const xtal::AffineTransform& t) {
    for (const auto& row : t.matrix) {
        for (double v : row) {
            if (!std::isfinite(v)) return false;
        }
    }
    for (double v : t.vector) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

}  // namespace

// Severity is set to Strict here directly, so the caller adds this finding without
// metadata_finding.
core::Diagnostic unresolved_space_group(std::string_view symbol) {
    return core::Diagnostic(core::Code::error(6018))
        .with_context("record", "CRYST1")
        .with_context("value", symbol)
        .with_severity(core::Severity::Strict);
}

// The cell takes part because some symbols name more than one setting, and the cell decides
// between them. Gives nullopt when the symbol resolves to none.
std::optional<xtal::SymmetrySet> pdb_symmetry(std::string_view symbol, const std::optional<core::UnitCell>& cell) {
    auto setting = xtal::space_group::space_group_by_hermann_mauguin_in_cell(symbol, cell);
    if (!setting) return std::nullopt;
    xtal::SymmetrySet set = (*setting)->symmetry_set();
    // Keeps the symbol as the file spelled it, in place of whatever the resolved setting carries.
    set.hermann_mauguin = std::string(symbol);
    return set;
}

namespace {

// The symmetry of a CRYST1 symbol, shared with the reads before it on this
// thread that named the same symbol. Files name few groups ("P 1" in most
// small files), and resolving one costs a small read more than its atoms do.
// Only symbols whose setting does not hang on the cell are kept (not those of
// rhombohedral groups), each thread keeping its own few so that reads on
// other threads share no count.
std::shared_ptr<const xtal::SymmetrySet> shared_pdb_symmetry(std::string_view symbol,
                                                             const std::optional<core::UnitCell>& cell) {
    struct Kept {
        std::string symbol;
        std::shared_ptr<const xtal::SymmetrySet> set;
    };
    // The slots are reused in a ring: next runs 0, 1, 2, 3, 0, so a fifth symbol replaces the
    // first one kept.
    constexpr std::size_t kKept = 4;
    thread_local std::array<Kept, kKept> kept;
    thread_local std::size_t next = 0;
    for (const Kept& k : kept) {
        // The test on the set skips slots not filled yet. The symbol has to match exactly because
        // the set carries that spelling; two spellings of one group take two slots.
        if (k.set && k.symbol == symbol) return k.set;
    }
    auto set = pdb_symmetry(symbol, cell);
    // A failure is not remembered, so an unresolved symbol is looked up again on each read.
    if (!set) return nullptr;
    auto shared = std::make_shared<const xtal::SymmetrySet>(std::move(*set));
    // A hit ignores the cell, so a setting chosen by the cell must not enter the slots: a later
    // file with the same symbol but another cell would get the wrong axes.
    if (shared->choice != "H" && shared->choice != "R") {
        kept[next] = Kept{std::string(symbol), shared};
        next = (next + 1) % kKept;
    }
    return shared;
}

}  // namespace

// Works in two passes: the first builds operators and definitions from the records, the second
// checks them and fills the set. Operators go in before assemblies, so that each generator can be
// checked against them.
std::expected<xtal::AssemblySet, core::Diagnostic> pdb_assemblies(
    std::span<const pdb::header::Biomolecule> biomolecules) {
    std::vector<xtal::Operator> operators;
    std::vector<xtal::AssemblyDef> definitions;
    for (const pdb::header::Biomolecule& biomolecule : biomolecules) {
        xtal::AssemblyDef definition;
        definition.id = std::to_string(biomolecule.number);
        definition.method_details = "REMARK 350";
        std::size_t position = 0;
        for (const pdb::header::BiomtGroup& group : biomolecule.groups) {
            // Counted before the test for an empty group, so the numbers in the identifiers follow
            // the position in the file even when a group is skipped.
            ++position;
            if (group.operators.empty()) continue;
            std::string joined;
            for (const pdb::header::Biomt& biomt : group.operators) {
                // Serials can repeat between groups, so the identifier joins biomolecule, group
                // and serial: serial 3 in the second group of biomolecule 1 becomes "1.2.3". Such
                // identifiers joined by commas form the generator's expression.
                std::string id = definition.id + "." + std::to_string(position) + "." + std::to_string(biomt.serial);
                if (!joined.empty()) joined.push_back(',');
                joined.append(id);
                operators.push_back(xtal::Operator{std::move(id), transform_of(biomt.rotation, biomt.translation)});
            }
            auto expression = xtal::OperExpression::parse_with_limit(joined, xtal::DEFAULT_INSTANCE_LIMIT);
            if (!expression) return std::unexpected(std::move(expression.error()));
            definition.generators.push_back(xtal::Generator{std::move(*expression), group.chains});
        }
        definitions.push_back(std::move(definition));
    }

    xtal::AssemblySet set;
    for (xtal::Operator& op : operators) {
        if (!xtal::valid_rotation(op.transform)) return std::unexpected(assembly_problem(6012, "operator", op.id));
        // A copy is needed because op is moved into the map in the same call, and the message for
        // a duplicate still has to name it.
        const std::string id = op.id;
        if (!set.operators.emplace(id, std::move(op)).second) {
            return std::unexpected(assembly_problem(6012, "operator", id));
        }
    }
    for (xtal::AssemblyDef& definition : definitions) {
        for (const xtal::Generator& generator : definition.generators) {
            for (const xtal::ExpressionFactor& factor : generator.expression.factors()) {
                for (const std::string& id : factor) {
                    if (!set.operators.contains(id)) {
                        return std::unexpected(core::Diagnostic(core::Code::error(6013))
                                                   .with_context("assembly", definition.id)
                                                   .with_context("operator", id));
                    }
                }
            }
        }
        const std::string id = definition.id;
        if (!set.assemblies.emplace(id, std::move(definition)).second) {
            return std::unexpected(assembly_problem(6012, "assembly", id));
        }
    }
    return set;
}

// Each distinct matrix becomes one operator, shared by all assemblies that use it. If two
// assemblies both place chains with the same first matrix, both generators refer to operator "1".
std::expected<xtal::AssemblySet, core::Diagnostic> mmtf_assemblies(
    std::span<const pdb::mmtf::schema::BioAssembly> assemblies, const core::StructureData& data) {
    const core::ChainTable& chains = data.topology.chains;
    xtal::AssemblySet set;
    // The operator of each distinct matrix, in order of first appearance.
    std::vector<std::pair<std::vector<double>, std::string>> named;
    for (const pdb::mmtf::schema::BioAssembly& assembly : assemblies) {
        // A blank name or one already used rejects the whole set; the lookup works because each
        // finished assembly is stored before the next begins.
        if (core::trim_unicode_whitespace(assembly.name).empty() || set.assemblies.contains(assembly.name)) {
            return std::unexpected(assembly_problem(6012, "assembly", assembly.name));
        }
        xtal::AssemblyDef definition;
        definition.id = assembly.name;
        for (const pdb::mmtf::schema::AssemblyTransform& placement : assembly.transforms) {
            if (placement.chain_indices.empty()) continue;
            std::vector<std::string> labels;
            for (const std::int32_t index : placement.chain_indices) {
                // The sign is tested before the cast, since a negative index would turn into a
                // huge unsigned one. An index outside the chain table leaves the label empty,
                // which ends the build.
                const auto label = index >= 0 && static_cast<std::size_t>(index) < chains.size()
                                       ? data.symbols.resolve(chains.label[static_cast<std::size_t>(index)])
                                       : std::nullopt;
                if (!label) return std::unexpected(assembly_problem(6012, "assembly", assembly.name));
                labels.emplace_back(*label);
            }
            // Matrices are compared number for number without tolerance, so a tiny rounding
            // difference makes a new operator. A matrix holding NaN never equals a known one and
            // so reaches the finite check below.
            auto known =
                std::ranges::find(named, placement.matrix, &std::pair<std::vector<double>, std::string>::first);
            if (known == named.end()) {
                const std::vector<double>& m = placement.matrix;
                std::string id = std::to_string(named.size() + 1);
                // The matrix is read row by row with four numbers to a row: entries 3, 7 and 11
                // are the translation, and the three before each of them are a row of the
                // rotation.
                xtal::Operator op{id, transform_of({{{m[0], m[1], m[2]}, {m[4], m[5], m[6]}, {m[8], m[9], m[10]}}},
                                                   {m[3], m[7], m[11]})};
                if (!all_finite(op.transform) || !xtal::valid_rotation(op.transform)) {
                    return std::unexpected(assembly_problem(6012, "operator", id));
                }
                set.operators.emplace(id, std::move(op));
                // Growing the vector can invalidate the old iterator, so known is taken from the
                // insertion itself.
                known = named.insert(named.end(), {placement.matrix, std::move(id)});
            }
            auto expression = xtal::OperExpression::parse_with_limit(known->second, xtal::DEFAULT_INSTANCE_LIMIT);
            if (!expression) return std::unexpected(std::move(expression.error()));
            definition.generators.push_back(xtal::Generator{std::move(*expression), std::move(labels)});
        }
        set.assemblies.emplace(definition.id, std::move(definition));
    }
    return set;
}

// One author identifier can cover several chains. If the chains labelled A and C both have author
// identifier A, a generator naming A and Z ends up with A, C, Z: matches in chain-table order,
// then the names no chain answered to. The views in authors point into the symbols of data, which
// must outlive the call.
void label_assembly_chains(xtal::AssemblySet& set, const core::StructureData& data) {
    const core::ChainTable& chains = data.topology.chains;
    // The author identifier of each chain; none where it has none.
    std::vector<std::optional<std::string_view>> authors(chains.size());
    for (std::size_t c = 0; c < chains.size(); ++c) {
        if (chains.auth_label[c] != core::NO_SYMBOL) authors[c] = data.symbols.resolve(chains.auth_label[c]);
    }
    for (auto& [id, definition] : set.assemblies) {
        for (xtal::Generator& generator : definition.generators) {
            std::vector<std::string> labels;
            std::vector<bool> found(generator.chains.size(), false);
            for (std::size_t c = 0; c < chains.size(); ++c) {
                // Set once per chain, so a chain is added a single time even if the generator
                // lists its name twice; the inner loop still runs on to mark each of those entries
                // as found.
                bool named = false;
                for (std::size_t k = 0; k < generator.chains.size(); ++k) {
                    if (!authors[c] || generator.chains[k] != *authors[c]) continue;
                    named = true;
                    found[k] = true;
                }
                const auto label = named ? data.symbols.resolve(chains.label[c]) : std::nullopt;
                if (label) labels.emplace_back(*label);
            }
            for (std::size_t k = 0; k < generator.chains.size(); ++k) {
                if (!found[k]) labels.push_back(std::move(generator.chains[k]));
            }
            generator.chains = std::move(labels);
        }
    }
}

std::expected<xtal::NcsSet, core::Diagnostic> pdb_ncs(std::span<const pdb::header::MtrixOperator> operators) {
    xtal::NcsSet set;
    for (const pdb::header::MtrixOperator& mtrix : operators) {
        xtal::NcsOperator op;
        op.id = std::to_string(mtrix.serial);
        op.transform = transform_of(mtrix.rotation, mtrix.translation);
        // An operator marked as given has its copy in the coordinates already, so only the others
        // are to generate one.
        op.generate = !mtrix.given;
        if (core::trim_unicode_whitespace(op.id).empty() || !all_finite(op.transform)) {
            return std::unexpected(assembly_problem(6014, "value", op.id));
        }
        const std::string id = op.id;
        if (!set.operators.emplace(id, std::move(op)).second) {
            return std::unexpected(assembly_problem(6014, "value", id));
        }
    }
    return set;
}

// The structure is only read until the final apply, so all steps see the same atoms and metadata,
// and none sees what another queued.
Attached attach_pdb_symmetry(core::Structure structure, std::vector<core::Diagnostic> findings) {
    PendingValues values;
    if (const core::StructureData& data = structure.data(); data.metadata.space_group) {
        if (auto symmetry = shared_pdb_symmetry(*data.metadata.space_group, data.cell)) {
            values.add(std::move(symmetry));
        } else {
            findings.push_back(unresolved_space_group(*data.metadata.space_group));
        }
    }
    if (const auto mmtf = structure.extension<pdb::mmtf::model::MmtfMetadata>(); mmtf && !mmtf->assemblies.empty()) {
        // Chain indices count the chains of the first model.
        if (auto assemblies = mmtf_assemblies(mmtf->assemblies, core::annotation_model(structure).data())) {
            values.add(std::move(*assemblies));
        } else {
            findings.push_back(metadata_finding(std::move(assemblies.error())));
        }
    }
    const auto headers = structure.extension<pdb::header::PdbHeaders>();
    // Without PDB headers the remaining steps have no source, but what was queued so far still has
    // to be applied.
    if (!headers) return Attached{std::move(values).apply(std::move(structure)), std::move(findings)};

    if (const auto biomolecules = headers->biomolecules(); !biomolecules.empty()) {
        if (auto assemblies = pdb_assemblies(biomolecules)) {
            // Runs before the set is queued, because queued values are const.
            label_assembly_chains(*assemblies, structure.data());
            values.add(std::move(*assemblies));
        } else {
            findings.push_back(metadata_finding(std::move(assemblies.error())));
        }
    }
    if (auto absent = remark470_absent_atoms(*headers)) values.add(std::move(*absent));
    if (const auto mtrix = headers->mtrix(); !mtrix.empty()) {
        if (auto ncs = pdb_ncs(mtrix)) {
            values.add(std::move(*ncs));
        } else {
            findings.push_back(metadata_finding(std::move(ncs.error())));
        }
    }
    return Attached{std::move(values).apply(std::move(structure)), std::move(findings)};
}

}  // namespace korvalin::engine::facade

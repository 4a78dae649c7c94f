/*
 * Checks the validation kernels from two sides: the descriptor each one publishes, and what
 * happens when the executor runs it on a structure under a policy. Options given to a kernel
 * factory must reappear in the descriptor's parameters, mostly as text. The runs then cover
 * results, coverage, diagnostics for atoms without an element, and the refusals that come from an
 * unsuitable policy or option.
 */
#include "validate/execution/basic_kernels.hpp"

#include <gtest/gtest.h>

#include "analysis/governed/execute.hpp"
#include "core/structure/unknown_elements.hpp"
#include "validate_fixture.hpp"

namespace korvalin::validate {
namespace {

using analysis::testing::failure;
using analysis::testing::once;
using testing::Molecule;

TEST(ValidationKernels, Descriptors) {
    const testing::ClashStore store;
    ClashOptions options = store.options(0.4f, true);
    options.exclude_one_four = false;
    const auto clashes = clashes_with_kernel(options);
    const auto& p = clashes.descriptor.parameters;
    EXPECT_EQ(clashes.descriptor.name, "steric-clashes");
    EXPECT_EQ(clashes.descriptor.version, "1");
    EXPECT_EQ(p.at("exclude_one_four").as_text(), "false");
    EXPECT_EQ(p.at("perceive_bonds").as_text(), "true");
    EXPECT_EQ(p.at("spatial_backend").as_text(), "Auto");
    EXPECT_EQ(p.at("radii_table").as_text(), "test 1 (source: test; licence: MIT)");
    // Widening 0.4f to double gives about 0.400000006, which is not equal to 0.4. The descriptor
    // must therefore hold the short decimal value, or this exact comparison fails.
    EXPECT_EQ(p.at("tolerance").as_float(), 0.4);  // as given

    const auto planarity = planarity_kernel(PlanarityOptions{0.05, 1e-14, 24});
    EXPECT_EQ(planarity.descriptor.name, "aromatic-planarity");
    EXPECT_EQ(planarity.descriptor.parameters.at("maximum_deviation").as_float(), 0.05);
    EXPECT_EQ(planarity.descriptor.parameters.size(), 3u);
    EXPECT_EQ(cis_peptides_kernel(30.0).descriptor.parameters.at("threshold_degrees").as_float(), 30.0);
    EXPECT_EQ(valence_kernel().descriptor.name, "overvalent-atoms");
    EXPECT_TRUE(valence_kernel().descriptor.parameters.empty());
    EXPECT_EQ(completeness_kernel().descriptor.name, "chain-completeness");
    for (const auto& d : {valence_kernel().descriptor, cis_peptides_kernel(1).descriptor, clashes.descriptor}) {
        EXPECT_TRUE(d.reads.empty() && d.requirements.empty() && d.forbidden.empty()) << d.name;
    }
}

TEST(ValidationKernels, RunsThroughTheExecutor) {
    const testing::ClashStore store;
    Molecule m;
    m.chain().residue("LIG").atom("C1", "C", core::Vec3f{0, 0, 0});
    m.residue("LIG").atom("C1", "C", core::Vec3f{2, 0, 0});
    // The raw data is kept open here because the entity and its sequence have to be added before
    // the Structure takes it over.
    core::StructureData data = m.finish_data();
    // The chain's entity has a two-residue sequence.
    const core::SymbolId lig = *data.symbols.intern("LIG");
    const core::SymbolId sequence[] = {lig, lig};
    (void)data.topology.entities.push_with_optional_id(core::NO_SYMBOL, core::EntityKind::Polymer, core::NO_SYMBOL,
                                                       sequence);
    const core::Structure s(std::move(data));
    const auto clashes = once(clashes_with_kernel(store.options(0.4f)), s);
    ASSERT_TRUE(clashes) << failure(clashes);
    // The two carbons make one clash, but coverage counts atoms, so two are intended.
    EXPECT_EQ(clashes->value.value().size(), 1u);
    EXPECT_EQ(clashes->coverage.intended, 2u);

    // An atom without an element has no radius and cannot clash: the checks
    // that read elements report it missing, with the remedy.
    Molecule bare;
    bare.chain().residue("LIG").atom("C1", "C", core::Vec3f{0, 0, 0});
    bare.residue("LIG").atom("C1", "C", core::Vec3f{2, 0, 0}).atom("X1", "", core::Vec3f{1, 0, 0});
    const core::Structure partial = analysis::testing::finish(bare);
    // Generic because the two kernels return different result types. A failed ASSERT leaves only
    // the lambda, so the second kernel is still checked.
    const auto missing_one = [](const auto& run) {
        ASSERT_TRUE(run) << failure(run);
        // Of the three atoms the two carbons are covered and X1 is the missing one, which makes
        // the run Partial and not a failure.
        EXPECT_EQ(run->coverage, (core::contract::Coverage{3, 2, 1, 0}));
        EXPECT_EQ(run->status, core::contract::AnalysisStatus::Partial);
        EXPECT_EQ(run->diagnostics, std::vector<core::Diagnostic>{core::unknown_element_finding(1)});
    };
    missing_one(once(clashes_with_kernel(store.options(0.4f)), partial));
    missing_one(once(valence_kernel(), partial));

    core::AnalysisPolicy periodic;
    periodic.periodic = core::contract::PeriodicPolicy::MinimumImage;
    // A policy the kernel cannot honour is refused outright, so no result can be mistaken for a
    // periodic one.
    EXPECT_EQ(failure(once(valence_kernel(), s, periodic)),
              "overvalent-atoms cannot run under this periodic: this analysis does not apply a periodic cell, so the "
              "result would silently ignore the policy");

    // Building the kernel with a negative threshold raises no error; it surfaces when the kernel
    // runs, so callers have to check the run's result.
    const auto cis = once(cis_peptides_kernel(-1.0), s);
    ASSERT_FALSE(cis);
    EXPECT_EQ(cis.error().to_diagnostic().code, core::Code::error(5101)) << "the threshold is checked on the frame";

    core::AnalysisPolicy explicit_names;
    explicit_names.identifiers = core::contract::Namespace::Explicit;
    // Completeness names chains by identifier, so the policy's namespace decides whether it can
    // run: Explicit is rejected, and Label finds chain A below.
    EXPECT_EQ(failure(once(completeness_kernel(), s, explicit_names)),
              "analysis kernel failed: chain completeness requires label or auth identifier namespace");
    core::AnalysisPolicy labels;
    labels.identifiers = core::contract::Namespace::Label;
    const auto named = once(completeness_kernel(), s, labels);
    ASSERT_TRUE(named) << failure(named);
    ASSERT_EQ(named->value.value().size(), 1u);
    EXPECT_EQ(named->value.value()[0].chain, "A");
    // The default policy does not fall back to the label that worked above; a chain without the
    // requested identifier fails the whole run.
    EXPECT_EQ(failure(once(completeness_kernel(), s)),
              "analysis kernel failed: a polymer chain has no identifier in the requested namespace")
        << "the chain has no author identifier";
}

}  // namespace
}  // namespace korvalin::validate

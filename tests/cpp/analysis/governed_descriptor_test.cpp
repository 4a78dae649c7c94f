/*
 * Checks how an analysis describes itself, what it demands of a structure, and how its failures
 * are reported. The descriptor tests build an AnalysisDescriptor, apply it to a Provenance and
 * read back what was recorded. The requirement tests build small structures and ask satisfied_by
 * whether each has what a kernel needs. The error tests wrap a RunFailure or a kernel's own error
 * in GovernedAnalysisError and compare its message and diagnostic code. Many texts, codes and
 * lengths are pinned exactly, so rewording a message in the library means changing it here too.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "analysis/governed/descriptor.hpp"
#include "analysis/governed/error.hpp"
#include "analysis/governed/requirements.hpp"
#include "governed_fixture.hpp"

namespace korvalin::analysis::governed {
namespace {

using core::contract::ParameterValue;
using core::contract::PolicyField;
using testing::Molecule;

TEST(AnalysisDescriptor, ParametersAreKeptByNameAndWrittenInNameOrder) {
    AnalysisDescriptor d = AnalysisDescriptor::named("atom-contacts")
                               .with_parameter("spatial_backend", ParameterValue::text("Auto"))
                               .with_parameter("cutoff", ParameterValue::floating(1.0))
                               .with_parameter("cutoff", float_parameter(4.5F));
    // Three calls leave two entries, because the second "cutoff" replaces the first. The record
    // checked below is that of 4.5, not 1.0, so the last value given is the one that counts.
    ASSERT_EQ(d.parameters.size(), 2U);
    const core::Provenance p = d.apply(core::Provenance(core::AnalysisPolicy{}));
    // The backend was added first, yet "cutoff" is expected first, so the order of the calls
    // leaves no trace in the record.
    std::vector<std::string> names;
    for (const auto& [name, value] : p.parameters) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"cutoff", "spatial_backend"}));
    // The 32-bit 4.5 as its shortest decimal (0.1f as 0.1), written as the
    // 64-bit pattern of that double.
    EXPECT_EQ(p.parameters.at("cutoff").record_text(), "float:4012000000000000");
    // 4.5 is exact in both widths and would pass with a plain cast. 0.1F would not: widened
    // directly it is 0.10000000149..., which differs from the double 0.1, so this line is the one
    // that proves the route through the decimal text.
    EXPECT_EQ(float_parameter(0.1F).as_float(), 0.1);
    ASSERT_TRUE(p.algorithm);
    EXPECT_EQ(p.algorithm->name, "atom-contacts");
    // named was given only a name here, so the version is its default.
    EXPECT_EQ(p.algorithm->version, "1");
    // No estimand and no reads: neither parameter is written.
    EXPECT_FALSE(p.parameters.contains("estimand"));
    EXPECT_FALSE(p.parameters.contains("policy_reads"));
}

TEST(AnalysisDescriptor, EstimandReadsAndCounts) {
    AnalysisDescriptor d = AnalysisDescriptor::named("x", "1", "the atom pairs within the cutoff");
    // The repeated field is deliberate. The record must name it once, so duplicates are dropped
    // when the reads are written, not when they are set.
    d.reads = {PolicyField::Hydrogens, PolicyField::Hydrogens};
    const core::Provenance p = d.apply(core::Provenance(core::AnalysisPolicy{}));
    EXPECT_EQ(p.estimand(), "the atom pairs within the cutoff");
    EXPECT_EQ(p.parameters.at("policy_reads").as_text(), "hydrogens");
    EXPECT_EQ(count_parameter(7).as_integer(), 7);
    // A count is normally kept as an integer, as 7 is above. The largest 64-bit count, 2^64 - 1,
    // comes back as decimal text instead, so a reader of count parameters has to expect both
    // forms.
    EXPECT_EQ(count_parameter(std::numeric_limits<std::uint64_t>::max()).as_text(), "18446744073709551615");
}

TEST(AnalysisDescriptor, ExecutorReadsComeFirstAndKeepRepeats) {
    // Six fixed fields lead in this order and the caller's own fields follow, so one extra field
    // gives seven entries.
    EXPECT_EQ(
        executor_reads({PolicyField::Periodic}),
        (std::vector<PolicyField>{PolicyField::Assembly, PolicyField::Symmetry, PolicyField::Model, PolicyField::Altloc,
                                  PolicyField::Hydrogens, PolicyField::MissingAtoms, PolicyField::Periodic}));
    // Hydrogens is already among the six, and 6 + 1 = 7 shows that it is appended again and not
    // merged. Duplicates disappear only later, when a descriptor is applied.
    EXPECT_EQ(executor_reads({PolicyField::Hydrogens}).size(), 7U);
}

TEST(AnalysisDescriptor, NeedingHydrogensRefusesExcludeAndRequiresHydrogens) {
    const AnalysisDescriptor d = needing_hydrogens(AnalysisDescriptor::named("hydrogen-bonds"));
    ASSERT_EQ(d.forbidden.size(), 1U);
    // Only the length of the reason is pinned, so an edit that keeps 134 characters passes
    // unnoticed and one that changes the length fails.
    EXPECT_EQ(d.forbidden[0].reason.size(), 134U);
    EXPECT_EQ(d.forbidden[0].field, PolicyField::Hydrogens);
    core::AnalysisPolicy policy;
    // The rule must let the default policy through, or a kernel that needs hydrogens could not run
    // without extra settings. The same rule object is then asked again after one field changes.
    EXPECT_FALSE(d.forbidden[0].forbids(policy));
    policy.hydrogens = core::contract::HydrogenPolicy::Exclude;
    EXPECT_TRUE(d.forbidden[0].forbids(policy));
    EXPECT_EQ(d.requirements, std::vector<Requirement>{Requirement::ModelledHydrogens});
}

// Residue layout for the role tests: role values of two residues' atoms.
core::Structure with_roles(const std::vector<std::optional<std::int64_t>>& first,
                           const std::vector<std::optional<std::int64_t>>& second, bool text_column = false) {
    Molecule m;
    m.chain();
    m.residue("ALA");
    // These names bound the helper: each list may hold at most three entries, since the loops
    // index this array without a check.
    constexpr std::string_view kNames[] = {"C1", "C2", "C3"};
    for (std::size_t i = 0; i < first.size(); ++i) m.atom(kNames[i], "C", core::Vec3f{0, 0, 0});
    // The second residue is added even when its list is empty. It then has no atoms, and the
    // requirement must cope with that.
    m.residue("ALA");
    for (std::size_t i = 0; i < second.size(); ++i) m.atom(kNames[i], "C", core::Vec3f{0, 0, 0});
    core::StructureData data = m.finish_data();
    // The column needs one entry per atom in the order the atoms were added, so the first
    // residue's values must come before the second's.
    std::vector<std::optional<std::int64_t>> all = first;
    all.insert(all.end(), second.begin(), second.end());
    if (text_column) {
        // With the flag set, the role values are dropped and only their number is used: the column
        // becomes a flag column of ones under the same name. This tests that the type of the
        // column matters, not just its presence.
        testing::set_flags(data, "polymer_atom_role", std::vector<int>(all.size(), 1));
    } else {
        // Entries may be nullopt, which leaves an atom without a role while its row stays in
        // place.
        testing::set_integers(data, "polymer_atom_role", all);
    }
    return core::Structure(std::move(data));
}

TEST(Requirement, AlphaBetaCarbonRolesMeetInOneResidue) {
    struct Case {
        std::vector<std::optional<std::int64_t>> first, second;
        bool boolean_column;
        bool met;
    };
    // The two bits looked for are 2 and 131072, and 131074 is their sum. The requirement holds
    // when the values within one residue together contain both, so {2, 131072} passes in one
    // residue and fails when split. In the fifth row the first atom holds 2 + 262144 = 262146. The
    // whole value is discarded, not just its high bit: masking would leave 2, which with 131072
    // would meet the requirement.
    const Case cases[] = {
        {{131074}, {}, false, true},               // both bits on one atom
        {{2, 131072}, {}, false, true},            // two atoms of one residue
        {{2}, {131072}, false, false},             // split over two residues
        {{2, 2}, {2}, false, false},               // alpha only
        {{2 | 262144, 131072}, {}, false, false},  // past the role bits: ignored
        {{std::nullopt, 131074}, {}, false, true},
        {{131074}, {}, true, false},  // not an integer column
    };
    for (const Case& c : cases) {
        EXPECT_EQ(satisfied_by(Requirement::AlphaBetaCarbonRoles, with_roles(c.first, c.second, c.boolean_column)),
                  c.met);
    }
    // These atoms have no role column at all, which counts as unmet and not as an error.
    EXPECT_FALSE(satisfied_by(Requirement::AlphaBetaCarbonRoles, testing::carbons(3)));
}

TEST(Requirement, HydrogensAndChargedGroups) {
    Molecule h;
    h.chain().residue("HOH").atom("O", "O", core::Vec3f{0, 0, 0}).atom("H1", "H", core::Vec3f{1, 0, 0});
    const core::Structure water = h.finish();
    EXPECT_TRUE(satisfied_by(Requirement::ModelledHydrogens, water));
    EXPECT_FALSE(satisfied_by(Requirement::ModelledHydrogens, testing::carbons(4)));
    // An empty structure has no hydrogen to find, so it fails the requirement instead of passing
    // for lack of atoms.
    EXPECT_FALSE(satisfied_by(Requirement::ModelledHydrogens, core::Structure()));

    EXPECT_FALSE(satisfied_by(Requirement::ChargedGroupsKnown, testing::carbons(2)));
    core::StructureData charged = testing::carbons(2).data();
    // Two glycines alone do not qualify. Setting an integer "formalcharge" column is enough, even
    // from an empty list, so no actual charge value is needed.
    testing::set_integers(charged, "formalcharge", {});
    EXPECT_TRUE(satisfied_by(Requirement::ChargedGroupsKnown, core::Structure(std::move(charged))));
    // The other way to qualify has no charge column: one ASP residue with OD1 is enough, even next
    // to a glycine that would not count by itself.
    Molecule asp;
    asp.chain()
        .residue("GLY")
        .atom("CA", "C", core::Vec3f{0, 0, 0})
        .residue("ASP")
        .atom("OD1", "O", core::Vec3f{1, 0, 0});
    EXPECT_TRUE(satisfied_by(Requirement::ChargedGroupsKnown, asp.finish()));

    // As with the reason above, these lengths guard the wording without repeating it.
    EXPECT_EQ(requirement_text(Requirement::ModelledHydrogens).size(), 64U);
    EXPECT_EQ(requirement_text(Requirement::AlphaBetaCarbonRoles).size(), 94U);
    EXPECT_EQ(requirement_text(Requirement::ChargedGroupsKnown).size(), 193U);
}

TEST(Requirement, WithoutHydrogens) {
    Molecule m;
    m.chain()
        .residue("HOH")
        .atom("H1", "H", core::Vec3f{0, 0, 0})
        .atom("O", "O", core::Vec3f{0, 0, 0})
        .atom("H2", "H", core::Vec3f{0, 0, 0})
        .atom("X", "", core::Vec3f{0, 0, 0});
    const core::Structure s = m.finish();
    // The input order is H1, O, H2, X, so atoms 0 and 2 go. X has an empty element and stays: only
    // atoms known to be hydrogen are removed.
    EXPECT_EQ(without_hydrogens(s, core::AtomSelection::all(4)).to_vector(), (std::vector<std::uint32_t>{1, 3}));
    EXPECT_TRUE(without_hydrogens(s, core::AtomSelection::from_sorted({0, 2})).is_empty());
    // Index 9 lies past the four atoms and is still kept. The filter does not check the range of a
    // selection, so that is left to the caller.
    EXPECT_EQ(without_hydrogens(s, core::AtomSelection::from_sorted({1, 3, 9})).to_vector(),
              (std::vector<std::uint32_t>{1, 3, 9}));
}

TEST(GovernedAnalysisError, MessagesAndCodes) {
    // The two diagnostics have different codes, and the first has context, so the checks below can
    // tell which one was carried over and whether it arrived whole.
    const core::Diagnostic first = core::Diagnostic(core::Code::error(6002)).with_context("assembly", "1");
    const core::Diagnostic second = core::Diagnostic(core::Code::error(6013));
    struct Case {
        RunFailure failure;
        std::string message;
        std::uint16_t code;
    };
    // Failures that carry diagnostics take their code from the first one: {first, second, second}
    // is counted as 3 but reports 6002. With an empty list there is nothing to carry, so a code
    // belonging to the failure itself is used, 6103 or 9001. The last row takes its expected code
    // from the trajectory error, so it follows that type if its code changes.
    const Case cases[] = {
        {RunFailure::no_runnable_system({}), "the policy describes no runnable system", 6103},
        {RunFailure::no_runnable_system({first, second}),
         "the policy describes no runnable system: " + first.to_string(), 6002},
        {RunFailure::structure_diagnostics({}), "frame produced 0 structure diagnostics", 9001},
        {RunFailure::structure_diagnostics({first, second, second}), "frame produced 3 structure diagnostics", 6002},
        {RunFailure::inputs_rejected(3, 0), "analysis policy rejects 3 missing and 0 ambiguous inputs", 5103},
        {RunFailure::coverage_overflow(), "analysis coverage exceeds u32 limits", 1903},
        {RunFailure::single_structure_model(),
         "single-structure analysis requires model First or Index; use trajectory analysis for All or Ensemble", 6103},
        {RunFailure::no_frame_value(), "single-frame analysis produced no frame value", 9001},
        {RunFailure::unsupported_policy_value("hydrogens"), "unsupported analysis policy value for hydrogens", 6103},
        {RunFailure::copies_not_defined("steric-clashes"),
         "steric-clashes pairs atoms across structures, which is not defined over copies of atoms", 6103},
        {RunFailure::forbidden_policy_value("cation-pi", "periodic", "why"),
         "cation-pi cannot run under this periodic: why", 6103},
        {RunFailure::invalid_coverage(4, 3, 1, 1), "invalid coverage: intended 4, used 3, missing 1, ambiguous 1",
         9001},
        {RunFailure::trajectory_failure(traj::TrajectoryError::omitted_frame(4)), "trajectory omitted declared frame 4",
         traj::TrajectoryError::omitted_frame(4).to_diagnostic().code.number},
    };
    for (const Case& c : cases) {
        // Each RunFailure is wrapped for a kernel error type that plays no part in it, so the
        // texts and codes come from the failure alone.
        const GovernedAnalysisError<testing::TestKernelError> error(c.failure);
        EXPECT_EQ(error.message(), c.message);
        const core::Diagnostic d = error.to_diagnostic();
        EXPECT_EQ(d.code.number, c.code) << c.message;
        EXPECT_EQ(d.code.kind, core::CodeKind::Error);
    }
    // A carried diagnostic converts unchanged, context included.
    EXPECT_EQ(GovernedAnalysisError<testing::TestKernelError>(RunFailure::no_runnable_system({first, second}))
                  .to_diagnostic(),
              first);
    // A fresh diagnostic has the registry's severity and no context.
    const core::Diagnostic fresh = RunFailure::inputs_rejected(1, 2).to_diagnostic();
    EXPECT_EQ(fresh.severity, core::Diagnostic(core::Code::error(5103)).severity);
    EXPECT_TRUE(fresh.context.empty());
    EXPECT_TRUE(
        RunFailure::trajectory_failure(traj::TrajectoryError::omitted_frame(4)).to_diagnostic().context.empty());
}

TEST(GovernedAnalysisError, KernelFailures) {
    const core::Diagnostic kernel =
        core::Diagnostic(core::Code::error(5101)).with_message("cis bond").with_context("a", "b");
    // Here the kernel's error type is itself a Diagnostic, so it can be compared whole: the prefix
    // is added to the message only, and message, code and context come back untouched.
    const auto error = GovernedAnalysisError<core::Diagnostic>::kernel_failure(kernel);
    EXPECT_EQ(error.kind(), GovernedErrorKind::KernelFailure);
    EXPECT_EQ(error.message(), "analysis kernel failed: " + kernel.to_string());
    EXPECT_EQ(error.to_diagnostic(), kernel);

    const auto typed = GovernedAnalysisError<testing::TestKernelError>::kernel_failure({7});
    EXPECT_EQ(typed.message(), "analysis kernel failed: test kernel refused frame 7");
    // The same split holds for a typed error: the diagnostic holds the kernel's own sentence
    // without the "analysis kernel failed" prefix.
    EXPECT_EQ(typed.to_diagnostic().message(), "test kernel refused frame 7");

    // A kernel that cannot fail still has every other variant.
    const GovernedAnalysisError<NoKernelFailure> none(RunFailure::coverage_overflow());
    EXPECT_EQ(none.kind(), GovernedErrorKind::CoverageOverflow);
    // Callers must look at the kind, or test this pointer, before using a kernel error, because it
    // is null for other failures.
    EXPECT_EQ(none.kernel_error(), nullptr);
}

}  // namespace
}  // namespace korvalin::analysis::governed

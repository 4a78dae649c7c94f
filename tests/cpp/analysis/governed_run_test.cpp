/*
 * Follows a governed run from start to end: the policy is checked against the analysis descriptor,
 * the analysed system is built and its atoms selected, each frame is placed and given to the
 * kernel, and the frame records are merged into one result with coverage, status and provenance.
 * Scripted kernels choose coverage, status, failure or a throw by frame number, and the sum kernel
 * adds up coordinates so that expected values can be worked out by hand. Some tests call single
 * stages directly, and the last ones check that frame windows and worker counts leave the result
 * unchanged.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "analysis/governed/execute.hpp"
#include "analysis/governed/selection.hpp"
#include "analysis/governed/system.hpp"
#include "core/parallel/shared_pool.hpp"
#include "core/structure/disorder.hpp"
#include "core/structure/structure_data.hpp"
#include "governed_fixture.hpp"
#include "xtal/assembly/view.hpp"

namespace korvalin::analysis::governed {
namespace {

using core::contract::AnalysisStatus;
using core::contract::AssumptionSource;
using core::contract::Coverage;
using core::contract::HydrogenPolicy;
using core::contract::MissingPolicy;
using core::contract::PeriodicPolicy;
using core::contract::PolicyField;
using testing::biological;
using testing::carbons;
using testing::context_with;
using testing::failure;
using testing::frames_of;
using testing::reason;
using testing::Script;
using testing::two_chains_with_assembly;

// The tail of the refusal that a periodic policy gets from an analysis that does not declare the
// periodic field as read.
constexpr std::string_view kPeriodicReason =
    "this analysis does not apply a periodic cell, so the result would silently ignore the policy";

// Fields not set here keep their defaults, among them the model, the assembly and the
// alternate-location rule. An argument passed as `{}` is the value-initialised policy, not the
// default written in this signature.
core::AnalysisPolicy policy_of(HydrogenPolicy hydrogens = HydrogenPolicy::ExplicitOnly,
                               PeriodicPolicy periodic = PeriodicPolicy::None,
                               MissingPolicy missing = MissingPolicy::Report) {
    core::AnalysisPolicy policy;
    policy.hydrogens = hydrogens;
    policy.periodic = periodic;
    policy.missing_atoms = missing;
    return policy;
}

// One worker unless a test asks for more, so frames run in a simple order where the worker count
// is not the point.
template <class K>
auto run(const K& kernel, const core::Structure& s, const traj::Trajectory& t, const core::AnalysisPolicy& policy,
         std::size_t workers = 1) {
    return analyse_trajectory(s, t, policy, kernel, context_with(workers));
}

// ---- admission -------------------------------------------------------------

AnalysisDescriptor hydrogen_bonds() {
    // The requirement forbids excluding hydrogens and also needs the input to model some, so later
    // tests use this descriptor both for a refusal and for an indeterminate run. The parameter
    // called "periodic" is a decoy: it must not count as reading the policy field.
    return needing_hydrogens(AnalysisDescriptor::named("hydrogen-bonds"))
        .with_parameter("periodic", core::contract::ParameterValue::boolean(false));
}

TEST(GovernedAdmission, ChecksInOrder) {
    const auto hbonds = testing::scripted_kernel(hydrogen_bonds(), testing::kPlain);
    // No atoms and no frames are needed, since these refusals depend on the policy and the
    // descriptor alone and come before either input is examined.
    const core::Structure none;
    const traj::Trajectory empty;
    const std::string forbidden =
        "hydrogen-bonds cannot run under this hydrogens: the donor-hydrogen-acceptor geometry is the modelled "
        "hydrogen, and excluding the hydrogens would return no bonds rather than an answer";
    const std::string periodic = "hydrogen-bonds cannot run under this periodic: " + std::string(kPeriodicReason);
    struct Case {
        core::AnalysisPolicy policy;
        std::string message;
    };
    // Rows with two offending fields fix the order of the checks, and rows with one fix the
    // wording. The last two show that both periodic modes are refused in the same way.
    const Case cases[] = {
        // Refused before the forbidden resolutions are looked at.
        {policy_of(HydrogenPolicy::IncludeInferred, PeriodicPolicy::Pbc),
         "unsupported analysis policy value for hydrogens"},
        {policy_of(HydrogenPolicy::Exclude), forbidden},
        // A forbidden resolution comes before the periodic check.
        {policy_of(HydrogenPolicy::Exclude, PeriodicPolicy::Pbc), forbidden},
        // A parameter named "periodic" is not a read.
        {policy_of(HydrogenPolicy::ExplicitOnly, PeriodicPolicy::Pbc), periodic},
        {policy_of(HydrogenPolicy::ExplicitOnly, PeriodicPolicy::MinimumImage), periodic},
    };
    for (const Case& c : cases) {
        const auto result = run(hbonds, none, empty, c.policy);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.message);
        // The three kinds of refusal share one code, so callers tell them apart by the message.
        EXPECT_EQ(result.error().to_diagnostic().code.number, 6103);
    }
}

TEST(GovernedAdmission, PeriodicReadsAndExcludedHydrogens) {
    AnalysisDescriptor reads = AnalysisDescriptor::named("periodic-sum");
    // This single entry turns the refusal of the test above into a run under the same `Pbc`
    // policy.
    reads.reads = {PolicyField::Periodic};
    const auto periodic = testing::scripted_kernel(reads, testing::kPlain);
    EXPECT_TRUE(
        run(periodic, carbons(2), frames_of(1, 2), policy_of(HydrogenPolicy::ExplicitOnly, PeriodicPolicy::Pbc)));
    EXPECT_TRUE(run(testing::sum_kernel(), carbons(2), frames_of(1, 2), policy_of()));

    // The sum kernel does not need hydrogens, so excluding them is allowed. The note is written
    // even though the carbons contain none to leave out: it records the policy, not its effect.
    const auto excluded = run(testing::sum_kernel(), carbons(2), frames_of(1, 2), policy_of(HydrogenPolicy::Exclude));
    ASSERT_TRUE(excluded);
    ASSERT_EQ(excluded->assumptions.size(), 1U);
    EXPECT_EQ(excluded->assumptions[0].value, "hydrogens excluded from the analysed atoms");
    EXPECT_EQ(excluded->assumptions[0].field, PolicyField::Hydrogens);
    EXPECT_EQ(excluded->assumptions[0].source, AssumptionSource::Explicit);
}

// ---- provenance and outcome --------------------------------------------------

TEST(GovernedOutcome, ProvenanceValuesAndNoFrames) {
    // The third argument is the text that the provenance later returns as the estimand.
    AnalysisDescriptor d = AnalysisDescriptor::named("periodic-sum", "1", "the sum of the coordinates")
                               .with_parameter("cutoff", float_parameter(4.5F));
    d.reads = {PolicyField::Periodic};
    const auto kernel = testing::scripted_kernel(d, testing::kPlain);
    const auto result = run(kernel, carbons(3), frames_of(2, 3), policy_of());
    ASSERT_TRUE(result) << failure(result);
    const core::Provenance& p = result->provenance;
    // Six fields are read by a run in any case, and `periodic` joins them because the descriptor
    // lists it. The names are in alphabetical order.
    EXPECT_EQ(p.parameters.at("policy_reads").as_text(),
              "altloc,assembly,hydrogens,missing_atoms,model,periodic,symmetry");
    EXPECT_EQ(p.parameters.at("frame_count").as_integer(), 2);
    // The record holds the bits of the double: 0x4012000000000000 is 1.125 times 2 squared, which
    // is 4.5. Bits compare exactly where printed decimals may not.
    EXPECT_EQ(p.parameters.at("cutoff").record_text(), "float:4012000000000000");
    EXPECT_EQ(p.estimand(), "the sum of the coordinates");
    EXPECT_EQ(p.algorithm->name, "periodic-sum");
    EXPECT_EQ(p.source, core::contract::SourceRef::memory());
    // Frame f: atoms (f + a, f, a) for a = 0, 1, 2.
    EXPECT_EQ(result->value.value(), (std::vector<double>{6, 12}));
    // Coverage is summed over frames: three atoms in each of two frames give 6 intended and 6
    // used.
    EXPECT_EQ(result->coverage, (Coverage{6, 6, 0, 0}));
    EXPECT_EQ(result->atom_origin, (std::vector<std::uint32_t>{0, 1, 2}));

    // A trajectory without frames is a determinate, empty answer with zero coverage, not a
    // failure.
    const auto none = run(kernel, carbons(3), traj::Trajectory{}, policy_of());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->is_determinate());
    EXPECT_TRUE(none->value.value().empty());
    EXPECT_EQ(none->provenance.parameters.at("frame_count").as_integer(), 0);
    EXPECT_EQ(none->coverage, Coverage{});

    core::StructureData named = carbons(3).data();
    // With an input name in its metadata the structure is cited by that name; the one above had
    // none and was cited as memory.
    named.metadata.input_name = "1abc.cif";
    const auto from_file = run(testing::sum_kernel(), core::Structure(std::move(named)), frames_of(1, 3), policy_of());
    EXPECT_EQ(from_file->provenance.source, core::contract::SourceRef::named("1abc.cif"));
    EXPECT_EQ(from_file->provenance.parameters.at("policy_reads").as_text(),
              "altloc,assembly,hydrogens,missing_atoms,model,symmetry");
}

TEST(GovernedOutcome, FrameIndeterminacyStatusAndCoverageLimits) {
    // Frames 3 and 7 miss two of ten items; under "indeterminate" the first decides.
    Script script;
    // The four numbers are intended, used, missing and ambiguous, and the last three must add up
    // to the first.
    script.coverage = [](std::uint64_t f, const core::Structure&) {
        return f == 3 || f == 7 ? Coverage{10, 8, 2, 0} : core::contract::Coverage{3, 3, 0, 0};
    };
    const auto kernel = testing::scripted_kernel(AnalysisDescriptor::named("sum"), script);
    const auto result = run(kernel, carbons(3), frames_of(10, 3), policy_of({}, {}, MissingPolicy::Indeterminate));
    // The reason names frame 3, but frame 7 still counts: eight full frames and two short ones
    // give 44 intended, 40 used and 4 missing.
    EXPECT_EQ(reason(result), "frame 3: the policy rejects 2 missing and 0 ambiguous inputs");
    EXPECT_EQ(result->coverage, (Coverage{8 * 3 + 20, 8 * 3 + 16, 4, 0}));
    // The run does not stop at the first indeterminate frame, so all ten are counted.
    EXPECT_EQ(result->provenance.parameters.at("frame_count").as_integer(), 10);

    Script statuses;
    // One partial frame out of three is enough to make the whole run partial.
    statuses.status = [](std::uint64_t f) { return f == 1 ? AnalysisStatus::Partial : AnalysisStatus::Complete; };
    const auto partial = run(testing::scripted_kernel(AnalysisDescriptor::named("sum"), statuses), carbons(3),
                             frames_of(3, 3), policy_of());
    EXPECT_EQ(partial->status, AnalysisStatus::Partial);
    EXPECT_EQ(partial->status_text(), "partial");

    // Sums up to 2^32 - 1 fit; one more item overflows, also in an indeterminate run.
    constexpr std::uint32_t kHalf = 1U << 31;
    // Frame 0 brings 2^31 items. A second frame of 2^31 - 1 ends exactly at 4294967295, and one of
    // 2^31 reaches 2^32, which no longer fits.
    for (const bool indeterminate : {false, true}) {
        for (const std::uint32_t last : {kHalf - 1, kHalf}) {
            Script big;
            big.coverage = [=](std::uint64_t f, const core::Structure&) {
                if (f == 0) return Coverage{kHalf, kHalf, 0, 0};
                // One missing item makes the frame indeterminate without changing the intended
                // sum, so both variants meet the limit at the same point.
                return indeterminate ? Coverage{last, last - 1, 1, 0} : Coverage{last, last, 0, 0};
            };
            const auto r = run(testing::scripted_kernel(AnalysisDescriptor::named("sum"), big), carbons(3),
                               frames_of(2, 3), policy_of({}, {}, MissingPolicy::Indeterminate));
            if (last == kHalf) {
                ASSERT_FALSE(r);
                EXPECT_EQ(r.error().message(), "analysis coverage exceeds u32 limits");
                EXPECT_EQ(r.error().to_diagnostic().code.number, 1903);
            } else {
                ASSERT_TRUE(r) << failure(r);
                EXPECT_EQ(r->coverage.intended, std::numeric_limits<std::uint32_t>::max());
                EXPECT_EQ(r->is_determinate(), !indeterminate);
            }
        }
    }
    // Results store origins in 32 bits. Row 4294967295 still fits, and the next one must be
    // refused rather than wrap round to row 0.
    EXPECT_TRUE(narrow_origin(std::vector<std::uint64_t>{0xFFFF'FFFFULL}));
    EXPECT_FALSE(narrow_origin(std::vector<std::uint64_t>{0x1'0000'0000ULL}));
}

// ---- requirements ------------------------------------------------------------

TEST(GovernedRequirements, FirstUnmetMakesTheRunIndeterminate) {
    AnalysisDescriptor d = AnalysisDescriptor::named("needs");
    // The order of this list decides which unmet requirement is reported.
    d.requirements = {Requirement::AlphaBetaCarbonRoles, Requirement::ModelledHydrogens};
    const auto result = run(testing::scripted_kernel(d, testing::kPlain), carbons(3), frames_of(2, 3), policy_of());
    EXPECT_EQ(reason(result), requirement_text(Requirement::AlphaBetaCarbonRoles));
    // The trajectory holds two frames, but none is analysed once a requirement is unmet.
    EXPECT_EQ(result->provenance.parameters.at("frame_count").as_integer(), 0);

    const auto hydrogens =
        run(testing::scripted_kernel(hydrogen_bonds(), testing::kPlain), carbons(3), frames_of(1, 3), policy_of());
    EXPECT_EQ(reason(hydrogens), "the input models no hydrogen atoms, which this analysis measures");
}

// ---- analysed systems ----------------------------------------------------------

TEST(GovernedSystem, BiologicalAssemblyPlacesEachInstance) {
    const core::Structure s = two_chains_with_assembly();
    // Builds the system alone, without a trajectory or a kernel, so that the copies can be
    // inspected before any frame is placed.
    auto system = AnalysisSystem::build(s, biological(), context_with(1));
    ASSERT_TRUE(system);
    const auto note = system->assumption();
    ASSERT_TRUE(note);
    EXPECT_EQ(note->value, "biological assembly 1: 2 chain instances");
    EXPECT_EQ(note->field, PolicyField::Assembly);
    EXPECT_EQ(note->source, AssumptionSource::Explicit);
    // Chain A has two atoms and appears twice. Chain B, input row 2, is not part of the assembly.
    ASSERT_EQ(system->atoms.size(), 4U);
    EXPECT_EQ(system->structure->atom_count(), 4U);
    geom::Rigid shift;
    shift.translation = {1, 0, 0};
    const std::vector<std::uint64_t> sources = {system->atoms[0].source, system->atoms[1].source,
                                                system->atoms[2].source, system->atoms[3].source};
    // Sources repeat for each copy, so an atom's position in the system differs from its input row
    // from the second copy on.
    EXPECT_EQ(sources, (std::vector<std::uint64_t>{0, 1, 0, 1}));
    // The first copy stays in place with the identity and the second is moved by 1 along x. Both
    // atoms of a copy share its transform.
    EXPECT_EQ(system->atoms[0].placement, geom::Rigid{});
    EXPECT_EQ(system->atoms[3].placement, shift);

    // The run moves each copy by its own transform.
    const auto result = run(testing::sum_kernel(), s, frames_of(1, 3), biological());
    ASSERT_TRUE(result) << failure(result);
    // The assembly note comes first among the assumptions of the run.
    EXPECT_EQ(result->assumptions.front().value, "biological assembly 1: 2 chain instances");
    // The frame still has the three input atoms; the run expands them to four through this origin
    // list.
    EXPECT_EQ(result->atom_origin, (std::vector<std::uint32_t>{0, 1, 0, 1}));
    // Frame 0: atom 0 (0, 0, 0), atom 1 (1, 0, 1); the second copy 1 further along x.
    EXPECT_EQ(result->value.value(), (std::vector<double>{2 + 2 + 2}));
}

TEST(GovernedSystem, MappedKernelSeesTheAtomOrigin) {
    // Atomic because up to eight workers may call the kernel at the same time.
    std::atomic<int> calls{0};
    const auto mapped = mapped_kernel<std::size_t, testing::TestKernelError>(
        AnalysisDescriptor::named("origin"),
        [&calls](
            const core::Structure& frame, std::span<const std::uint64_t> origin, const core::AnalysisPolicy&,
            const core::ExecutionContext&) -> std::expected<FrameKernelResult<std::size_t>, testing::TestKernelError> {
            calls.fetch_add(1);
            // The comparison is turned into the frame's value, 4 for a match and 0 otherwise, so
            // the check itself happens on the test's own thread after the run.
            const bool expected =
                std::vector<std::uint64_t>(origin.begin(), origin.end()) == std::vector<std::uint64_t>{0, 1, 0, 1};
            return plain_result<std::size_t>(expected ? origin.size() : 0, frame);
        });
    const auto result = run(mapped, two_chains_with_assembly(), frames_of(5, 3), biological(), 8);
    ASSERT_TRUE(result) << failure(result);
    // Five frames with the value 4 each; the constructor takes the count first.
    EXPECT_EQ(result->value.value(), std::vector<std::size_t>(5, 4));
    // The kernel is called exactly once for each frame, whatever the number of workers.
    EXPECT_EQ(calls.load(), 5);
}

TEST(GovernedSystem, CrystalAssumptionWritesTheShortestRadius) {
    AnalysisSystem system;
    // The kind is filled in by hand, since the note needs only the radius and the instance count
    // and no crystal has to be built.
    system.kind = SystemKind{SystemKind::Kind::Crystal, {}, 6.0F, 4};
    // A whole radius is written without a decimal part, as "6" and not "6.0".
    EXPECT_EQ(system.assumption()->value, "crystal contacts within 6 A: 4 chain instances");
    system.kind.radius = 4.5F;
    EXPECT_EQ(system.assumption()->value, "crystal contacts within 4.5 A: 4 chain instances");
    // A default system has no copies to report, so it writes no note.
    EXPECT_FALSE(AnalysisSystem{}.assumption());
}

TEST(GovernedSystem, Refusals) {
    const core::Structure plain = carbons(2);
    const auto no_assembly = run(testing::sum_kernel(), plain, frames_of(1, 2), biological());
    // The expected text comes from the same lookup that the run wraps, so the test fixes the
    // prefix and not the wording of the inner diagnostic.
    const auto diagnostic = xtal::assembly(plain, "1");
    ASSERT_FALSE(diagnostic);
    EXPECT_EQ(failure(no_assembly), "the policy describes no runnable system: " + diagnostic.error().to_string());
    EXPECT_EQ(no_assembly.error().to_diagnostic().code.number, 6002);

    AnalysisDescriptor pairs = AnalysisDescriptor::named("steric-clashes");
    // Marks an analysis that compares atoms of different structures, where copies of one atom
    // would have no clear meaning.
    pairs.defined_over_copies = false;
    const auto pairing = testing::scripted_kernel(pairs, testing::kPlain);
    const auto refused = run(pairing, two_chains_with_assembly(), frames_of(1, 3), biological());
    EXPECT_EQ(failure(refused),
              "steric-clashes pairs atoms across structures, which is not defined over copies of atoms");
    EXPECT_EQ(refused.error().to_diagnostic().code.number, 6103);
    // The same kernel and structure run once the policy asks for no copies, so the refusal comes
    // from the policy and not from the assembly stored in the file.
    EXPECT_TRUE(run(pairing, two_chains_with_assembly(), frames_of(1, 3), policy_of()));

    // Asks for position 3 in a structure with one model, whose only valid position is 0.
    const core::Diagnostic missing = missing_model(plain, 3);
    EXPECT_EQ(missing.message(), "model 3 does not exist: the structure has 1 models, addressed by position from 0");
    EXPECT_EQ(missing.code, core::Code::error(6003));
    // The numbers are also attached as context, so a caller does not have to parse the message.
    EXPECT_EQ(missing.context_value("model"), "3");
    EXPECT_EQ(missing.context_value("models"), "1");
}

// ---- selection -------------------------------------------------------------------

// One residue: N without label, then CA, CB, CG in conformers A and B.
core::Structure with_conformers() {
    // Gives seven atoms: N in row 0, conformer A in rows 1 to 3 and conformer B in rows 4 to 6.
    testing::Molecule m;
    m.chain().residue("SER").atom("N", "N", core::Vec3f{0, 0, 0});
    for (const char* alt : {"A", "B"}) {
        m.atom("CA", "C", core::Vec3f{1, 0, 0}, alt)
            .atom("CB", "C", core::Vec3f{2, 0, 0}, alt)
            .atom("CG", "C", core::Vec3f{3, 0, 0}, alt);
    }
    return testing::finish(m);
}

TEST(GovernedSelection, AlternateConformationNotes) {
    const core::Structure s = with_conformers();
    core::AnalysisPolicy keep = policy_of();
    // `KeepAll` analyses both conformers, so all seven rows stay and none is left out.
    keep.altloc = core::contract::AltlocPolicy::of(core::contract::AltlocPolicy::Kind::KeepAll);
    const auto kept = run(testing::sum_kernel(), s, frames_of(1, 7), keep);
    ASSERT_TRUE(kept) << failure(kept);
    ASSERT_FALSE(kept->assumptions.empty());
    // The alternate-location note is the last assumption, hence `back()`.
    EXPECT_EQ(
        kept->assumptions.back().value,
        "alternate conformations are present and the altloc policy `KeepAll` is applied: 7 of 7 atoms analysed, 0 "
        "left out as other conformations");
    EXPECT_EQ(kept->assumptions.back().source, AssumptionSource::Explicit);
    // Keeping two positions for the same atoms makes the result ambiguous even though every atom
    // was used.
    EXPECT_EQ(kept->status, AnalysisStatus::Ambiguous);

    const auto consistent = run(testing::sum_kernel(), s, frames_of(1, 7), policy_of());
    ASSERT_TRUE(consistent) << failure(consistent);
    // N and the three atoms of one conformer make 4, and the three of the other are left out. The
    // trajectory still has to supply all seven input atoms.
    EXPECT_EQ(
        consistent->assumptions.back().value,
        "alternate conformations are present and the altloc policy `ConformerConsistent` is applied: 4 of 7 atoms "
        "analysed, 3 left out as other conformations");
    // The policy did not set this rule, so its note is marked as a default, unlike the explicit
    // choice above.
    EXPECT_EQ(consistent->assumptions.back().source, AssumptionSource::ProfileDefault);
    EXPECT_EQ(consistent->atom_origin->size(), 4U);
}

TEST(GovernedSelection, IndeterminateAltlocsPassThrough) {
    // Models with different atoms: alternate locations cannot be resolved.
    core::StructureData data = carbons(2).data();
    data.coordinates = core::CoordinateStore::ragged({carbons(2), carbons(3)});
    const core::Structure ragged(std::move(data));
    AnalysisDescriptor d = AnalysisDescriptor::named("needs");
    // A second cause of indeterminacy, since the carbons contain no hydrogen. The reason checked
    // below shows that the failed alternate-location rule is reported first.
    d.requirements = {Requirement::ModelledHydrogens};
    const auto result =
        run(testing::scripted_kernel(d, testing::kPlain), ragged, frames_of(1, 2), policy_of(HydrogenPolicy::Exclude));
    EXPECT_EQ(reason(result), "the alternate-conformation rule selected no consistent atoms");
    // The status of an indeterminate result stays complete; the missing answer is carried by the
    // outcome.
    EXPECT_EQ(result->status, AnalysisStatus::Complete);
    // The origin list is present but empty, so a reader can tell that no atoms were chosen.
    ASSERT_TRUE(result->atom_origin);
    EXPECT_TRUE(result->atom_origin->empty());
}

TEST(GovernedSelection, SettledAtomsFollowTheStructureAndThePolicy) {
    // Runs on one structure reuse what they settled; another structure (one
    // still alive, or one built where a dropped one lay) or another policy
    // settles afresh.
    const auto kernel = testing::sum_kernel();
    // Holds structures beyond their loop pass, with the heavy rows expected for each, so that they
    // can be asked again after others have been prepared.
    std::vector<std::pair<core::Structure, std::vector<std::uint64_t>>> alive;
    // Returns the input rows a prepared run keeps. A failed preparation is recorded and gives an
    // empty list, because a fatal assertion cannot leave a lambda that returns a value.
    const auto origins = [&](const core::Structure& s, HydrogenPolicy hydrogens) {
        auto prepared = prepare_run(s, policy_of(hydrogens), kernel.descriptor, context_with(1));
        EXPECT_TRUE(prepared);
        return prepared ? std::vector<std::uint64_t>(prepared->atom_origin.begin(), prepared->atom_origin.end())
                        : std::vector<std::uint64_t>{};
    };
    // The first `hydrogens` of six atoms are hydrogen: with 2 of them the heavy rows are 2, 3, 4
    // and 5. At 6 no heavy atom is left and the expected list is empty.
    for (std::uint32_t hydrogens = 0; hydrogens <= 6; ++hydrogens) {
        testing::Molecule m;
        auto& residue = m.chain().residue("MOL");
        std::vector<std::uint64_t> heavy;
        for (std::uint32_t k = 0; k < 6; ++k) {
            const bool hydrogen = k < hydrogens;
            residue.atom(hydrogen ? "H" + std::to_string(k) : "C" + std::to_string(k), hydrogen ? "H" : "C",
                         core::Vec3f{static_cast<float>(k), 0, 0});
            if (!hydrogen) heavy.push_back(k);
        }
        const core::Structure s = testing::finish(m);
        // The second pass repeats both questions after the other policy has been used in between,
        // so an answer kept for one policy must not be given for the other.
        for (int again = 0; again < 2; ++again) {
            EXPECT_EQ(origins(s, HydrogenPolicy::Exclude), heavy) << hydrogens;
            EXPECT_EQ(origins(s, HydrogenPolicy::ExplicitOnly), (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5}));
        }
        auto whole = prepare_run(s, policy_of(HydrogenPolicy::ExplicitOnly), kernel.descriptor, context_with(1));
        ASSERT_TRUE(whole);
        // When no atom is dropped, the prepared run uses the input's own storage and makes no
        // copy.
        EXPECT_TRUE(whole->structure.shares_payload_with(s));
        // Structures with an even count are kept and the others end with this pass, so a later one
        // may be built at the same address. An answer looked up by address alone would then be
        // wrong.
        if (hydrogens % 2 == 0) alive.emplace_back(s, heavy);
    }
    // Asks the kept structures again, after several others have been settled in between.
    for (const auto& [s, heavy] : alive) EXPECT_EQ(origins(s, HydrogenPolicy::Exclude), heavy);
}

TEST(GovernedSelection, HydrogensAndSharing) {
    testing::Molecule m;
    // The oxygen sits between the hydrogens, so its origin, row 1, differs from its new position 0
    // and a mix-up of the two would show.
    m.chain()
        .residue("HOH")
        .atom("H1", "H", core::Vec3f{0, 0, 0})
        .atom("O", "O", core::Vec3f{1, 0, 0})
        .atom("H2", "H", core::Vec3f{2, 0, 0});
    const core::Structure water = testing::finish(m);
    const core::AnalysisPolicy policy = policy_of(HydrogenPolicy::Exclude);
    // The stages depend on each other in this order: the system first, then alternate locations
    // resolved on the system's structure, then the selection that uses both.
    const auto system = AnalysisSystem::build(water, policy, context_with(1));
    const auto altlocs = core::resolve_altlocs(system->structure, policy);
    const auto without = select(water, HydrogenPolicy::Exclude, *system, altlocs);
    ASSERT_TRUE(without);
    EXPECT_EQ(without->atom_origin, std::vector<std::uint64_t>{1});
    EXPECT_EQ(without->structure->atom_count(), 1U);
    const auto all = select(water, HydrogenPolicy::ExplicitOnly, *system, altlocs);
    // Keeping every atom returns the input's storage, while dropping the hydrogens above needed a
    // new structure with one atom.
    EXPECT_TRUE(all->structure.shares_payload_with(water));
    EXPECT_EQ(all->atom_origin, (std::vector<std::uint64_t>{0, 1, 2}));
}

// ---- frame step --------------------------------------------------------------------

TEST(GovernedFrameStep, AtomCountsBudgetAndOmittedFrames) {
    // The expected count is that of the input structure, not of the analysed atoms, because
    // origins index into the whole frame.
    const auto mismatch = run(testing::sum_kernel(), carbons(1200), frames_of(1, 1199), policy_of());
    EXPECT_EQ(failure(mismatch), "trajectory atom-count mismatch: expected 1200, found 1199");

    // A budget below one copy of the coordinates refuses the first frame.
    const core::ExecutionContext small = *core::ExecutionContext::builder()
                                              .workers(1)
                                              .scratch_bytes(0)
                                              .memory_budget(*core::MemoryBudget::create(1000))
                                              .build();
    const auto refused = analyse_trajectory(carbons(100), frames_of(2, 100), policy_of(), testing::sum_kernel(), small);
    const std::string message = failure(refused);
    const std::string prefix = "trajectory frame storage requires ";
    ASSERT_EQ(message.rfind(prefix, 0), 0U) << message;
    // The size of one copy is read from the message, so the test does not depend on how it is
    // computed. `stoull` stops at the first character that is not a digit.
    const std::uint64_t copy = std::stoull(message.substr(prefix.size()));
    EXPECT_GT(copy, 1000U);
    // Rebuilds the whole message from the number just read, to check the limit and the rest of the
    // wording.
    EXPECT_EQ(message, prefix + std::to_string(copy) + " bytes, over the 1000 byte limit");
    // One copy's worth is enough, and each frame hands it back.
    const core::ExecutionContext enough = *core::ExecutionContext::builder()
                                               .workers(1)
                                               .scratch_bytes(0)
                                               .memory_budget(*core::MemoryBudget::create(copy))
                                               .build();
    // The budget holds a single copy but there are three frames, so the run succeeds only if each
    // frame returns its memory before the next takes it.
    EXPECT_TRUE(analyse_trajectory(carbons(100), frames_of(3, 100), policy_of(), testing::sum_kernel(), enough));
    // Nothing stays charged after the run has ended.
    EXPECT_EQ(enough.memory()->used(), 0U);

    // An indeterminate run reads no positions, but its frames must exist.
    AnalysisDescriptor d = AnalysisDescriptor::named("needs");
    d.requirements = {Requirement::ModelledHydrogens};
    const auto needs = testing::scripted_kernel(d, testing::kPlain);
    // The frames have five atoms for a structure of three. A normal run would refuse them, but
    // without positions being read the mismatch does not come up.
    const auto wrong_count = run(needs, carbons(3), frames_of(3, 5), policy_of());
    ASSERT_TRUE(wrong_count) << failure(wrong_count);
    EXPECT_EQ(wrong_count->provenance.parameters.at("frame_count").as_integer(), 0);
    traj::Trajectory short_of_frames = frames_of(1, 3);
    // Declares three frames where one is stored. Frames count from 0, so the first absent one is
    // frame 1.
    short_of_frames.n_frames = 3;
    EXPECT_EQ(failure(run(needs, carbons(3), short_of_frames, policy_of())), "trajectory omitted declared frame 1");
}

TEST(GovernedFrameStep, KnownOwnOriginsAnswerOnlyForTheirStorage) {
    const std::vector<std::uint64_t> own = {0, 1, 2, 3};
    // Rows 0 and 1 hold their own numbers, but row 2 holds 3, so this list passes for its first
    // two rows and fails from the third on.
    const std::vector<std::uint64_t> other = {0, 1, 3, 4};
    // True when each row holds its own number, which means that no atom was dropped, copied or
    // moved.
    EXPECT_TRUE(rows_are_own_origins(own, own.size()));
    EXPECT_FALSE(rows_are_own_origins(other, other.size()));
    {
        // Notes for the length of this scope that the list is its own origin, so a question about
        // the same storage can be answered from the note.
        const KnownOwnOrigins known(own);
        // The note also covers a part of the noted storage, here its first two rows.
        EXPECT_TRUE(rows_are_own_origins(std::span(own).first(2), 2));
        // Other storage is still read, inside the scope too, and a nested
        // scope hands the outer note back when it ends.
        EXPECT_FALSE(rows_are_own_origins(other, other.size()));
        EXPECT_TRUE(rows_are_own_origins(other, 2));
        {
            // A nested scope with nothing to note; it ends at once, and the checks after it must
            // still be right.
            const KnownOwnOrigins none(std::span<const std::uint64_t>{});
        }
        // Row 2 holds 3, so three rows of the other list are refused although two were accepted.
        EXPECT_FALSE(rows_are_own_origins(other, 3));
    }
    EXPECT_FALSE(rows_are_own_origins(other, other.size()));
}

TEST(GovernedFrameStep, PlacementsMoveInDoublePrecision) {
    const core::Structure s = carbons(3);
    geom::Rigid shift;
    shift.translation = {1, 0, 0};
    // The unplaced rows hold values that careless arithmetic would disturb: the largest finite
    // float, a tiny one and negative zero.
    const std::vector<std::array<float, 3>> frame = {
        {0.1F, 0.2F, 0.3F}, {1.0e-8F, -3.7F, 5.5F}, {std::bit_cast<float>(0x7F7FFFFFU), 1e-30F, -0.0F}};
    const std::vector<std::uint64_t> origin = {0, 1, 2};
    // Only the middle atom has a transform; the atoms around it must pass through unchanged.
    const std::vector<std::optional<geom::Rigid>> listed = {std::nullopt, shift, std::nullopt};
    const AtomPlacements placements = AtomPlacements::from(listed);
    // Atoms without a transform take no place in the list of transforms.
    EXPECT_EQ(placements.transforms.size(), 1U);
    geom::Rigid other = shift;
    other.translation = {0, 1, 0};
    const std::vector<std::optional<geom::Rigid>> runs = {shift, shift, std::nullopt, other, other};
    const AtomPlacements compact = AtomPlacements::from(runs);
    // Neighbouring atoms with equal transforms share one entry, so five atoms need two, kept in
    // the order in which they first appear.
    EXPECT_EQ(compact.transforms, (std::vector<geom::Rigid>{shift, other}));
    // Each atom holds the index of its transform, and the marker `kUnplaced` stands for none.
    EXPECT_EQ(compact.of_atom, (std::vector<std::uint32_t>{0, 0, AtomPlacements::kUnplaced, 1, 1}));
    // If no atom is placed, the index list is empty rather than filled with markers.
    EXPECT_TRUE(AtomPlacements::from(std::vector<std::optional<geom::Rigid>>(4)).of_atom.empty());
    const auto placed = place_frame(s, origin, placements, 3, frame, context_with(1));
    ASSERT_TRUE(placed);
    const auto p = placed->positions();
    // Compared byte by byte, because `==` treats -0.0 and 0.0 as equal and would miss a lost sign.
    EXPECT_EQ(std::memcmp(&p[0], &frame[0], sizeof(frame[0])), 0);
    EXPECT_EQ(std::memcmp(&p[2], &frame[2], sizeof(frame[2])), 0);
    // The sum is formed in double and rounded to float once at the end. 1.00000001 lies closer to
    // 1 than to the next float, so it ends as 1.
    EXPECT_EQ(p[1][0], static_cast<float>(static_cast<double>(1.0e-8F) + 1.0));
    EXPECT_EQ(p[1][1], -3.7F);
    EXPECT_EQ(p[1][2], 5.5F);
    // The input structure keeps its positions.
    EXPECT_EQ(s.positions()[1], (core::Vec3f{1, 2, 3}));

    // Atom 5 does not exist in a frame of three, and the error names both numbers instead of
    // reading past the end.
    const std::vector<std::uint64_t> past = {0, 5, 2};
    EXPECT_EQ(place_frame(s, past, placements, 3, frame, context_with(1)).error().message(),
              "trajectory transform selected atom 5, but the frame has 3 atoms");
}

// ---- coverage protocol ----------------------------------------------------------------

TEST(GovernedCoverage, MissingAtomsDecisions) {
    struct Case {
        // In the order intended, used, missing, ambiguous.
        Coverage coverage;
        // What the kernel itself reported, before the policy has its say.
        AnalysisStatus kernel;
        MissingPolicy decision;
        bool indeterminate;
        AnalysisStatus status;
    };
    // Ignoring leaves the kernel's status alone, and reporting missing items lowers a complete
    // status to partial. An indeterminate decision sets the status back to complete, even from
    // partial. `Fail` matters only when something is missing: ten of ten used passes and keeps its
    // partial status.
    const Case cases[] = {
        {{10, 8, 2, 0}, AnalysisStatus::Complete, MissingPolicy::Ignore, false, AnalysisStatus::Complete},
        {{10, 8, 2, 0}, AnalysisStatus::Complete, MissingPolicy::Report, false, AnalysisStatus::Partial},
        {{10, 9, 0, 1}, AnalysisStatus::Ambiguous, MissingPolicy::Report, false, AnalysisStatus::Ambiguous},
        {{10, 8, 2, 0}, AnalysisStatus::Partial, MissingPolicy::Indeterminate, true, AnalysisStatus::Complete},
        {{10, 10, 0, 0}, AnalysisStatus::Partial, MissingPolicy::Fail, false, AnalysisStatus::Partial},
    };
    for (const Case& c : cases) {
        const auto decided = decide_coverage(c.coverage, c.kernel, c.decision);
        ASSERT_TRUE(decided);
        EXPECT_EQ(decided->indeterminate, c.indeterminate);
        EXPECT_EQ(decided->status, c.status);
    }
    EXPECT_EQ(decide_coverage({10, 8, 2, 0}, AnalysisStatus::Complete, MissingPolicy::Fail).error().message(),
              "analysis policy rejects 2 missing and 0 ambiguous inputs");
    for (const MissingPolicy decision :
         {MissingPolicy::Ignore, MissingPolicy::Report, MissingPolicy::Indeterminate, MissingPolicy::Fail}) {
        // Nine used and none missing or ambiguous leave one of ten items unexplained. Such a
        // record is refused under all four decisions, even `Ignore`.
        const auto invalid = decide_coverage({10, 9, 0, 0}, AnalysisStatus::Complete, decision);
        ASSERT_FALSE(invalid);
        EXPECT_EQ(invalid.error().message(), "invalid coverage: intended 10, used 9, missing 0, ambiguous 0");
        // This code differs from that of a policy refusal, as the numbers themselves do not add
        // up.
        EXPECT_EQ(invalid.error().to_diagnostic().code.number, 9001);
    }
    // The sum is not taken modulo 2^32.
    EXPECT_FALSE(decide_coverage({0, 0xFFFF'FFFFU, 1, 0}, AnalysisStatus::Complete, MissingPolicy::Ignore));
}

TEST(GovernedCoverage, RecordsOfARun) {
    Script script;
    script.coverage = [](std::uint64_t f, const core::Structure&) {
        // Only the middle frame is short, so its neighbours show that a decision stays with its
        // own frame.
        return f == 1 ? Coverage{10, 8, 2, 0} : Coverage{3, 3, 0, 0};
    };
    const auto kernel = testing::scripted_kernel(AnalysisDescriptor::named("sum"), script);
    const traj::Trajectory frames = frames_of(3, 3);

    const core::AnalysisPolicy indeterminate = policy_of({}, {}, MissingPolicy::Indeterminate);
    // The stages of a run are called by hand here, to look at single frame records before they are
    // merged.
    auto prepared = prepare_run(carbons(3), indeterminate, kernel.descriptor, context_with(1));
    ASSERT_TRUE(prepared);
    // Takes over the prepared run by move, so `prepared` must not be used again below.
    const GovernedStructureAnalysis adapter(std::move(*prepared), kernel);
    std::vector<FrameRecord<double>> records;
    for (std::uint64_t f = 0; f < 3; ++f) {
        traj::Timestep step;
        const auto stored = traj::stored_frame(frames, f);
        // Copies the stored positions into a step, the form in which the adapter accepts a frame.
        step.positions.assign(stored->begin(), stored->end());
        auto record = adapter.analyse_frame(f, step, context_with(1));
        // Two layers are checked: that the call did not fail, and that it produced a record.
        ASSERT_TRUE(record && *record);
        records.push_back(std::move(**record));
    }
    EXPECT_TRUE(records[0].outcome.is_determinate());
    EXPECT_TRUE(records[2].outcome.is_determinate());
    EXPECT_EQ(records[2].outcome.value(), 18);  // (2 + a, 2, a) for a = 0, 1, 2
    ASSERT_FALSE(records[1].outcome.is_determinate());
    // A single record gives the reason alone; the "frame 1: " in front is added when the run is
    // put together.
    EXPECT_EQ(core::contract::to_string(records[1].outcome.indeterminacy()),
              "the policy rejects 2 missing and 0 ambiguous inputs");
    // The coverage is kept although the frame has no value, so it still counts in the sum over the
    // run.
    EXPECT_EQ(records[1].coverage, (Coverage{10, 8, 2, 0}));
    EXPECT_EQ(records[1].status, AnalysisStatus::Complete);

    // The same coverage becomes an error under `Fail`, which ends the run instead of marking one
    // frame.
    const auto failed = run(kernel, carbons(3), frames, policy_of({}, {}, MissingPolicy::Fail));
    EXPECT_EQ(failure(failed), "analysis policy rejects 2 missing and 0 ambiguous inputs");
    EXPECT_EQ(failed.error().to_diagnostic().code.number, 5103);
    const auto reported = run(kernel, carbons(3), frames, policy_of({}, {}, MissingPolicy::Report));
    EXPECT_EQ(reported->status, AnalysisStatus::Partial);
    // Under `Report` the short frame keeps its value, so all three are returned.
    EXPECT_EQ(reported->value.value().size(), 3U);
}

// ---- single-structure and multi-model forms ----------------------------------------------

// carbons(n) with a second model, every atom 10 further along z.
core::Structure two_models(std::uint32_t n) {
    core::StructureData data = carbons(n).data();
    // Works on a copy, so the first model keeps its positions.
    std::vector<core::Vec3f> second(data.coordinates.blocks()[0].positions().begin(),
                                    data.coordinates.blocks()[0].positions().end());
    for (core::Vec3f& p : second) p[2] += 10;
    std::vector<core::CoordinateBlock> blocks;
    blocks.push_back(data.coordinates.blocks()[0]);
    blocks.push_back(core::CoordinateBlock::from_positions(second));
    // One block for each model. Both have the same atoms, which lets a single atom list serve the
    // two.
    data.coordinates = core::CoordinateStore::per_model(std::move(blocks));
    (void)data.topology.models.push(2, 0, 1);
    return core::Structure(std::move(data));
}

TEST(GovernedForms, SingleStructure) {
    const core::Structure s = two_models(3);
    const auto kernel = testing::sum_kernel();
    // carbons(3): (i, 2i, 3i) sums to 6 * 3 = 18; the second model adds 30.
    core::AnalysisPolicy policy = policy_of();
    // With no model chosen the first one is used.
    const auto first = analyse_structure(s, policy, kernel, context_with(1));
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->value.value(), 18);
    policy.model = core::contract::ModelChoice::at(1);
    // Three atoms moved by 10 along z add 30 to the 18.
    EXPECT_EQ(analyse_structure(s, policy, kernel, context_with(1))->value.value(), 48);

    policy.model = core::contract::ModelChoice::at(3);
    const auto missing = analyse_structure(carbons(3), policy, kernel, context_with(1));
    // The outer message only counts the diagnostics; the useful text is in the diagnostic compared
    // on the next line.
    EXPECT_EQ(missing.error().message(), "frame produced 1 structure diagnostics");
    EXPECT_EQ(missing.error().to_diagnostic(), missing_model(carbons(3), 3));
    // Both choices mean several models, while this form returns one value, so they are refused
    // before the kernel runs.
    for (const auto model : {core::contract::ModelChoice::all(), core::contract::ModelChoice::ensemble()}) {
        policy.model = model;
        const auto refused = analyse_structure(s, policy, kernel, context_with(1));
        EXPECT_EQ(
            refused.error().message(),
            "single-structure analysis requires model First or Index; use trajectory analysis for All or Ensemble");
        EXPECT_EQ(refused.error().to_diagnostic().code.number, 6103);
    }
    // Models with different atoms cannot settle the alternate locations. Here that is an error,
    // while the trajectory form above returned an indeterminate result.
    core::StructureData ragged = carbons(2).data();
    ragged.coordinates = core::CoordinateStore::ragged({carbons(2), carbons(3)});
    const auto unresolved = analyse_structure(core::Structure(std::move(ragged)), policy_of(), kernel, context_with(1));
    EXPECT_EQ(unresolved.error().to_diagnostic().code.number, 6003);

    // An indeterminate run stays indeterminate.
    const auto needs =
        analyse_structure(s, policy_of(), testing::scripted_kernel(hydrogen_bonds(), testing::kPlain), context_with(1));
    // The call succeeds and its outcome is indeterminate, so an unmet requirement is an answer
    // here and not an error.
    ASSERT_TRUE(needs);
    EXPECT_FALSE(needs->is_determinate());
}

TEST(GovernedForms, SingleStructureChargesOneModel) {
    // The smallest budget a one-model structure runs under is enough for any
    // model of an ensemble of the same atoms: the other models are not copied.
    const auto kernel = testing::sum_kernel();
    // A context with one worker, no scratch space and exactly the given budget, so that nothing
    // else shifts the limit.
    const auto budget = [](std::uint64_t bytes) {
        return *core::ExecutionContext::builder()
                    .workers(1)
                    .scratch_bytes(0)
                    .memory_budget(*core::MemoryBudget::create(bytes))
                    .build();
    };
    // Tries budgets in steps of 16 bytes until one works. The limit found is less than one step
    // above the real need, and the test holds no fixed size.
    std::uint64_t enough = 16;
    while (!analyse_structure(carbons(3), policy_of(), kernel, budget(enough))) enough += 16;
    core::AnalysisPolicy policy = policy_of();
    // Model 1 is not the first block, so copying every model up to the chosen one would exceed the
    // budget.
    for (const std::uint32_t model : {0u, 1u}) {
        policy.model = core::contract::ModelChoice::at(model);
        const auto result = analyse_structure(two_models(3), policy, kernel, budget(enough));
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(result->value.value(), model == 0 ? 18 : 48);
    }
}

TEST(GovernedForms, ModelsAsFrames) {
    const auto result = analyse_models(two_models(3), policy_of(), testing::sum_kernel(), context_with(2));
    ASSERT_TRUE(result) << result.error().message();
    // Each model becomes one frame, and the values follow the order of the models even with two
    // workers.
    EXPECT_EQ(result->value.value(), (std::vector<double>{18, 48}));
    const core::ExecutionContext small = *core::ExecutionContext::builder()
                                              .workers(1)
                                              .scratch_bytes(0)
                                              .memory_budget(*core::MemoryBudget::create(50))
                                              .build();
    // Models run as frames are charged to the memory budget and refused with the same wording as
    // trajectory frames.
    EXPECT_EQ(analyse_models(two_models(3), policy_of(), testing::sum_kernel(), small).error().message(),
              "trajectory frame storage requires 72 bytes, over the 50 byte limit");
}

// ---- frame windows ---------------------------------------------------------------------

TEST(GovernedWindows, WindowsOf64AndTheEarliestFailure) {
    // Counts kernel calls across workers, so it is atomic; the script holds a pointer to it, and
    // it must outlive the run.
    std::atomic<std::uint64_t> calls{0};
    Script at10;
    at10.fails = [](std::uint64_t f) { return f == 10; };
    at10.calls = &calls;
    // Frame 10 ends window 0 (frames 0-63); window 1 holds frame 64 alone.
    const auto failed = run(testing::scripted_kernel(AnalysisDescriptor::named("sum"), at10), carbons(2),
                            frames_of(65, 2), policy_of(), 8);
    EXPECT_EQ(failure(failed), "analysis kernel failed: test kernel refused frame 10");
    // Frames 0 to 10 make 11 calls and frame 64 in the second window makes the twelfth. Frames 11
    // to 63 are not started after the failure.
    EXPECT_EQ(calls.load(), 12U);

    Script twice;
    // Frame 70 lies in the window 64-127 and frame 200 in the window 192-255. The earlier one must
    // be reported on any number of workers.
    twice.fails = [](std::uint64_t f) { return f == 70 || f == 200; };
    for (const std::size_t workers : {1, 8}) {
        const auto result = run(testing::scripted_kernel(AnalysisDescriptor::named("sum"), twice), carbons(2),
                                frames_of(260, 2), policy_of(), workers);
        EXPECT_EQ(failure(result), "analysis kernel failed: test kernel refused frame 70");
    }

    Script panics;
    // An exception thrown in a worker comes back as an error of the run and does not reach the
    // caller as an exception.
    panics.throws = [](std::uint64_t f) { return f == 100; };
    const auto panicked = run(testing::scripted_kernel(AnalysisDescriptor::named("sum"), panics), carbons(2),
                              frames_of(200, 2), policy_of(), 8);
    EXPECT_EQ(failure(panicked), "frame-analysis worker panicked");
}

TEST(GovernedWindows, SameResultOnAnyWorkerCount) {
    Script script;
    script.coverage = [](std::uint64_t f, const core::Structure&) {
        // Frames 3, 10, 17 and so on each miss one item, 43 of the 300. The merged coverage and
        // status therefore have something to get wrong if records are combined out of order or
        // twice.
        return f % 7 == 3 ? Coverage{2, 1, 1, 0} : Coverage{2, 2, 0, 0};
    };
    const auto kernel = testing::scripted_kernel(AnalysisDescriptor::named("sum"), script);
    // 300 frames fill four windows of 64 and leave 44 for a fifth, so a short last window is
    // covered as well.
    const traj::Trajectory frames = frames_of(300, 2);
    const auto one = run(kernel, carbons(2), frames, policy_of(), 1);
    const auto eight = run(kernel, carbons(2), frames, policy_of(), 8);
    ASSERT_TRUE(one && eight);
    EXPECT_EQ(one->value.value().size(), 300U);
    EXPECT_EQ(one->value.value(), eight->value.value());
    EXPECT_EQ(one->coverage, eight->coverage);
    EXPECT_EQ(one->status, eight->status);
    // The whole provenance is compared as text, so the number of workers must leave no trace in
    // it.
    EXPECT_EQ(one->provenance.to_json(), eight->provenance.to_json());

    // From a worker of the pool every window runs on that worker.
    const auto& pool = core::SharedPool::global();
    // Starts two whole runs from inside the pool, each asking for eight workers. If they waited
    // for free workers, they could block each other.
    auto nested = pool->map_window(2, 2, [&](std::size_t) {
        // A pool without workers runs the task on the calling thread, so the check accepts that
        // case too.
        return std::pair(core::SharedPool::on_worker_thread() || !pool->has_workers(),
                         run(kernel, carbons(2), frames, policy_of(), 8));
    });
    ASSERT_TRUE(nested);
    for (auto& [on_worker, result] : *nested) {
        EXPECT_TRUE(on_worker);
        ASSERT_TRUE(result);
        // A nested run must match the one-worker run in its values and in its provenance.
        EXPECT_EQ(result->value.value(), one->value.value());
        EXPECT_EQ(result->provenance.to_json(), one->provenance.to_json());
    }
}

}  // namespace
}  // namespace korvalin::analysis::governed

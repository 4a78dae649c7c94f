/*
 * Tests the kernel that asks how many contacts of a reference structure are still present in a
 * target structure. The target is given when the kernel is built, and the structure being analysed
 * is the reference. Atoms are paired by index, by name or by an explicit list; pairs of mapped
 * atoms in contact in the reference are then looked up in the target. Some cases go through the
 * whole run with once, others call the kernel body or prepare_target directly to reach a single
 * step with chosen inputs. The failure cases also fix which error is reported when several apply.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/governed/execute.hpp"
#include "analysis/governed/native.hpp"
#include "governed_fixture.hpp"

namespace korvalin::analysis::governed {
namespace {

using core::contract::ModelChoice;
using core::contract::PeriodicPolicy;
using spatial::SpatialBackend;
using testing::carbons;
using testing::carbons_at;
using testing::context_with;
using testing::failure;
using testing::Molecule;
using testing::once;

// The run puts this before a kernel's message. Errors taken straight from the body do not have it.
const std::string kFailed = "analysis kernel failed: ";

// Pairs atom i of the analysed structure with atom i of the target. Mind the order: the argument
// here is the target, while the structure passed to once is the reference.
NativeContactsKernel index_kernel(const core::Structure& target, float cutoff, float tolerance = 0.0f) {
    return native_contact_fraction_kernel_with(target, NativeCorrespondence::index(), SpatialBackend::Auto, cutoff,
                                               tolerance);
}

TEST(NativeContactKernel, FractionsByIndexNamesAndPairs) {
    // carbons(5): neighbours 3.74 angstrom apart, second neighbours 7.48.
    const core::Structure s = carbons(5);
    const auto self = once(index_kernel(s, 4.5f), s);
    ASSERT_TRUE(self) << failure(self);
    // Five atoms in a row with a cutoff of 4.5 give four neighbour pairs, since 3.74 is within it
    // and 7.48 is not. All four are kept, five atoms are mapped and the fraction is 4 / 4 = 1.0.
    EXPECT_EQ(self->value.value(), (NativeContacts{4, 4, 5, 1.0}));
    const auto none = once(index_kernel(s, 1.0f), s);
    ASSERT_TRUE(none) << failure(none);
    // With no contact in the reference there is nothing to divide by, and the fraction is defined
    // as 1.0, not 0 or NaN.
    EXPECT_EQ(none->value.value(), (NativeContacts{0, 0, 5, 1.0}));

    // Tolerance -1 with cutoff 4: the target keeps pairs up to 3 angstrom.
    const core::Structure pair = carbons_at({{0, 0, 0}, {3.5f, 0, 0}});
    // The reference pair is 3.5 apart, a contact at cutoff 4 because the tolerance does not apply
    // to it. The target limit is 4 - 1 = 3, so a pair at 2.9 is kept and one at 3.2 is lost.
    for (const auto& [apart, kept] : {std::pair{2.9f, 1u}, std::pair{3.2f, 0u}}) {
        const auto q = once(index_kernel(carbons_at({{0, 0, 0}, {apart, 0, 0}}), 4.0f, -1.0f), pair);
        ASSERT_TRUE(q) << failure(q);
        EXPECT_EQ(q->value.value().kept, kept) << apart;
    }

    // Names: the target lists C2 before C1 and has no C3.
    Molecule reference;
    reference.chain().residue("LIG").atom("C1", "C", core::Vec3f{0, 0, 0}).atom("C2", "C", core::Vec3f{1, 2, 3});
    reference.atom("C3", "C", core::Vec3f{2, 4, 6});
    Molecule named;
    named.chain().residue("LIG").atom("C2", "C", core::Vec3f{1, 2, 3}).atom("C1", "C", core::Vec3f{0, 0, 0});
    const auto names = once(native_contact_fraction_kernel_with(testing::finish(named), NativeCorrespondence::names(),
                                                                SpatialBackend::Auto, 4.5f, 0.0f),
                            testing::finish(reference));
    ASSERT_TRUE(names) << failure(names);
    // C3 has no partner and is left out without an error. C2 and C3 are also 3.74 apart in the
    // reference, but that pair does not count, which leaves one contact over two mapped atoms.
    EXPECT_EQ(names->value.value(), (NativeContacts{1, 1, 2, 1.0}));

    // Explicit: no pairs map nothing; a later pair for one reference atom wins.
    const auto empty = native_contact_fraction_kernel_with(s, NativeCorrespondence::explicit_pairs({}),
                                                           SpatialBackend::Auto, 4.5f, 0.0f);
    // The way of pairing and the number of pairs are recorded as parameters, so an empty list is
    // still visible as "explicit" with 0 pairs.
    EXPECT_EQ(empty.descriptor.parameters.at("correspondence").as_text(), "explicit");
    EXPECT_EQ(empty.descriptor.parameters.at("correspondence_pairs"), ParameterValue::integer(0));
    const auto unmatched = once(empty, s);
    ASSERT_TRUE(unmatched) << failure(unmatched);
    EXPECT_EQ(unmatched->value.value(), (NativeContacts{0, 0, 0, 1.0}));
    // Pairs are written as {reference, target}. Reference atom 1 is first sent to target atom 2,
    // which is 50 away, and then to target atom 1, which is 3.74 away and within the cutoff of 4.
    // Had the first pair won, the contact would be lost and the kept count would be 0.
    const core::Structure moved = carbons_at({{0, 0, 0}, {1, 2, 3}, {50, 0, 0}});
    const auto later = native_contact_fraction_kernel_with(
        moved, NativeCorrespondence::explicit_pairs({{0, 0}, {1, 2}, {1, 1}}), SpatialBackend::Auto, 4.0f, 0.0f);
    // Counts the pairs as given, including the one that was overridden: 3 pairs, though only 2
    // atoms end up mapped.
    EXPECT_EQ(later.descriptor.parameters.at("correspondence_pairs"), ParameterValue::integer(3));
    const auto q = once(later, carbons(3));
    ASSERT_TRUE(q) << failure(q);
    EXPECT_EQ(q->value.value(), (NativeContacts{1, 1, 2, 1.0}));

    const auto kernel = index_kernel(s, 4.5f);
    EXPECT_EQ(kernel.descriptor.parameters.at("correspondence").as_text(), "index");
    EXPECT_EQ(kernel.descriptor.parameters.at("spatial_backend").as_text(), "Auto");
    EXPECT_EQ(kernel.descriptor.reads, std::vector<PolicyField>{PolicyField::Periodic});
}

TEST(NativeContactKernel, FailuresInOrder) {
    const core::UnitCell cube{20, 20, 20, 90, 90, 90};
    const auto ctx = context_with(1);
    // Gives the source atom number of each row of the frame, which the body uses to find the
    // atom's partner in the target.
    const std::vector<std::uint64_t> origin{0, 1, 2};
    struct Case {
        const char* what;
        PeriodicPolicy periodic;
        ModelChoice model;
        std::optional<core::UnitCell> cell;
        std::size_t target_atoms;
        std::string message;
        std::uint16_t code;
    };
    const std::string periodic = "native-contact comparison currently requires non-periodic coordinates";
    // Rows break more than one rule on purpose, so each shows which check comes first. The first
    // row has a periodic policy, asks for all models and has a target that is too short, and must
    // report the periodicity. The third is also too short but must report the model. The order is
    // therefore periodicity, number of models, presence of the model, then atoms.
    const Case cases[] = {
        {"pbc with a cell", PeriodicPolicy::Pbc, ModelChoice::all(), cube, 1, periodic, 6103},
        {"minimum-image without", PeriodicPolicy::MinimumImage, ModelChoice::first(), std::nullopt, 3, periodic, 6103},
        {"model all", PeriodicPolicy::None, ModelChoice::all(), std::nullopt, 1,
         "native-contact comparison requires one target model", 6103},
        {"index:1 on one block", PeriodicPolicy::None, ModelChoice::at(1), std::nullopt, 1,
         "target does not contain requested model 1", 6009},
        {"short target", PeriodicPolicy::None, ModelChoice::first(), std::nullopt, 2,
         "source atom index 2 is absent from target with 2 atoms; structures that number atoms differently need a "
         "correspondence by name or an explicit one",
         5102},
    };
    const core::Structure frame = carbons(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        core::AnalysisPolicy policy;
        policy.periodic = c.periodic;
        policy.model = c.model;
        // A case with a cell gets a fixed one-atom target, and target_atoms is read only when
        // there is no cell.
        const auto kernel = index_kernel(c.cell ? carbons_at({{0, 0, 0}}, c.cell) : carbons(c.target_atoms), 4.5f);
        for (const NativeCorrespondence& way : {NativeCorrespondence::index(), NativeCorrespondence::names()}) {
            // A missing atom is an error only by index. By name it would be dropped, so the short
            // target has no failure to check there.
            if (way.kind != NativeCorrespondence::Kind::Index && c.code == 5102) continue;
            // Works on a copy, so changing the way of pairing in one round does not carry over to
            // the next.
            NativeContactsBody body = kernel.body;
            body.correspondence = way;
            // Calling the body directly keeps the run's own checks and message prefix out of the
            // way, so the kernel's answer to policies such as all models can be seen.
            const auto result = body(frame, origin, policy, ctx);
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message(), c.message);
            EXPECT_EQ(result.error().to_diagnostic().code, core::Code::error(c.code));
        }
    }
    // Through the run: more analysed atoms than the target holds.
    EXPECT_EQ(failure(once(index_kernel(carbons(2), 4.5f), frame)),
              kFailed +
                  "source atom index 2 is absent from target with 2 atoms; structures that number atoms "
                  "differently need a correspondence by name or an explicit one");
    core::AnalysisPolicy minimum_image;
    minimum_image.periodic = PeriodicPolicy::MinimumImage;
    // Here the cell belongs to the analysed structure and not to the target. The policy passes
    // admission, because the kernel declares that it reads the periodic field, and is refused
    // inside the kernel.
    EXPECT_EQ(
        failure(once(index_kernel(frame, 4.5f), carbons_at({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, cube), minimum_image)),
        kFailed + periodic);

    // An atom origin entry of 2^32 fails before any position is read.
    const std::vector<std::uint64_t> past{0, std::uint64_t{1} << 32, 99};
    const auto range = index_kernel(frame, 4.5f).body(frame, past, core::AnalysisPolicy{}, ctx);
    ASSERT_FALSE(range);
    EXPECT_EQ(range.error().message(), "source atom index 4294967296 exceeds the public u32 topology range");
    EXPECT_EQ(range.error().to_diagnostic().code, core::Code::error(1903));

    // A pair whose target atom is out of range and whose reference atom is
    // unknown fails on the target atom.
    const auto pairs = native_contact_fraction_kernel_with(
        frame, NativeCorrespondence::explicit_pairs({{0, 0}, {99, 99}}), SpatialBackend::Auto, 4.5f, 0.0f);
    EXPECT_EQ(failure(once(pairs, frame)), kFailed + "correspondence names target atom 99, but the target has 3 atoms");
    const auto reference = native_contact_fraction_kernel_with(frame, NativeCorrespondence::explicit_pairs({{7, 1}}),
                                                               SpatialBackend::Auto, 4.5f, 0.0f);
    // Target atom 1 exists, so this pair gets past the target check and fails on the reference
    // side, the half that the case above could not reach.
    EXPECT_EQ(failure(once(reference, frame)),
              kFailed + "correspondence names reference atom 7, which is not in the reference");

    // A bad cutoff is the contact count's own failure.
    EXPECT_EQ(failure(once(index_kernel(frame, -1.0f), frame)), kFailed + "cutoff must be finite and non-negative");
}

TEST(NativeContactKernel, PreparedTargetBudgetAndCopies) {
    const core::Structure target = carbons(4);
    // Picks which target atoms to copy. The prepared positions follow the order of these rows, so
    // row 0 holds target atom 1 and row 1 holds target atom 3.
    const std::vector<std::uint64_t> rows{1, 3};
    const auto prepared = prepare_target(target, rows, core::AnalysisPolicy{}, context_with(1));
    ASSERT_TRUE(prepared) << prepared.error().message();
    ASSERT_EQ(prepared->positions().size(), 2u);
    EXPECT_EQ(prepared->positions()[0], target.positions()[1]);
    EXPECT_EQ(prepared->positions()[1], target.positions()[3]);

    // With no scratch space and a budget of 50 bytes the same request must be turned down with an
    // error. Only the start of the message is compared, so the amounts after it are not pinned.
    const core::ExecutionContext small = *core::ExecutionContext::builder()
                                              .workers(1)
                                              .scratch_bytes(0)
                                              .memory_budget(*core::MemoryBudget::create(50))
                                              .build();
    const auto refused = prepare_target(target, rows, core::AnalysisPolicy{}, small);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message().rfind("target coordinate copy exceeds the execution memory budget: execution "
                                              "requested ",
                                              0),
              0u)
        << refused.error().message();
    EXPECT_EQ(refused.error().to_diagnostic().code, core::Code::error(7001));

    // An assembly repeats input atoms: by index the copies cannot form a
    // subset of the target; explicit pairs name the last copy.
    const core::Structure assembly = testing::two_chains_with_assembly(4.0);
    const auto copies = once(index_kernel(assembly, 4.5f), assembly, testing::biological());
    EXPECT_EQ(failure(copies), kFailed + "target atom correspondence could not be materialised");
    EXPECT_EQ(copies.error().to_diagnostic().code, core::Code::error(9001));
    // Only the last copy takes part. Were both copies mapped, pairs between them would count as
    // well, such as x 2 to x 5, which is 3 apart and within the cutoff of 4.5, and more than two
    // atoms would be reported.
    const auto last =
        once(native_contact_fraction_kernel_with(assembly, NativeCorrespondence::explicit_pairs({{0, 0}, {1, 1}}),
                                                 SpatialBackend::Auto, 4.5f, 0.0f),
             assembly, testing::biological());
    ASSERT_TRUE(last) << failure(last);
    // Copy 2 at x 5 and 6: its CA-C pair is the one contact between mapped atoms.
    EXPECT_EQ(last->value.value(), (NativeContacts{1, 1, 2, 1.0}));
}

}  // namespace
}  // namespace korvalin::analysis::governed

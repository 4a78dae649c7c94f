// The mapping plan: admission by distance, counting, and the stream of rows.

#include <algorithm>
#include <set>

#include "fx/motif_fixture.hpp"

namespace korvalin::fx {
namespace {

using testing::Molecule;
using testing::Rows;

// Residue 0 "AAA" with X at the origin; then one "BBB" residue per distance
// with Y that far along x.
core::Structure pairs(std::initializer_list<float> distances) {
    // Each residue holds one atom, so residue and atom indices coincide: 0 is the "AAA" residue,
    // and the distance at place n, counted from 1, belongs to residue n. The expected rows below
    // rely on this numbering.
    Molecule m;
    m.residue("AAA").atom("X", "C", core::Vec3f{0, 0, 0});
    for (const float d : distances) m.residue("BBB").atom("Y", "C", core::Vec3f{d, 0, 0});
    return m.finish();
}

// Component a can only be residue 0 of pairs(), and b any of the "BBB" residues, so every row
// stands for one distance. The constraint is named "d", which is the metric that the profile rules
// in these tests refer to.
std::string pair_motif(double target, double tolerance) {
    return "[components.a]\nrole = \"residue\"\ncomponent_ids = [\"AAA\"]\n[components.b]\nrole = \"residue\"\n"
           "component_ids = [\"BBB\"]\n[[constraints]]\nkind = \"distance\"\nname = \"d\"\nfirst = \"a.X\"\n"
           "second = \"b.Y\"\ntarget = " +
           std::to_string(target) + "\ntolerance = " + std::to_string(tolerance) + "\n";
}

// A profile other than the default is passed to validation as it stands, so its rules must name a
// metric that the motif measures.
std::string plan_profile(std::string_view rules) {
    return "[profile]\nid = \"p\"\nmissing = \"fail\"\n" + std::string(rules);
}

// Each call yields a complete rule table, so several rules are given by joining the strings. The
// values must already be written as a TOML array.
std::string plan_rule(std::string_view metric, std::string_view comparison, std::string_view values) {
    return "[[profile.rules]]\nmetric = \"" + std::string(metric) + "\"\ncomparison = \"" + std::string(comparison) +
           "\"\nvalues = " + std::string(values) + "\n";
}

// The b residues a plan admits beside a = residue 0 (1-based positions in
// the distance list).
std::vector<std::uint32_t> admitted(const core::Structure& s, const MotifDefinition& definition,
                                    PlanAdmission admission) {
    // A row holds one residue index per component in plan order, so row[1] is the residue of b;
    // the motif therefore needs two components. Each use also checks that counting gives the same
    // number as walking the stream.
    const auto plan = testing::plan_of(s, definition, admission);
    std::vector<std::uint32_t> out;
    for (const auto& row : testing::rows_of(plan)) out.push_back(row[1]);
    EXPECT_EQ(testing::count_of(*plan), out.size());
    return out;
}

TEST(MappingPlan, DistanceAdmission) {
    const core::Structure near_four = pairs({3.4f, 3.5f, 4.5f, 4.6f, 3.0f, 3.2f});
    const auto by_target = testing::motif(pair_motif(4.0, 0.5));
    // The window 3.5 to 4.5 is closed, so 3.5 (residue 2) and 4.5 (residue 3) stay, while 3.4 and
    // 4.6 fall out.
    EXPECT_EQ(admitted(near_four, by_target, PlanAdmission::constraints()), (std::vector<std::uint32_t>{2, 3}));
    // With all(), distances prune nothing and every residue is kept.
    EXPECT_EQ(admitted(near_four, by_target, PlanAdmission::all()).size(), 6u);

    // "less-than" 3.0 also admits 3.0 (bounds are closed), not 3.2.
    const auto less = testing::motif(pair_motif(4.0, 0.5), plan_profile(plan_rule("d", "less-than", "[3.0]")));
    // The range of the rule adds to the window of the constraint instead of replacing it. Residues
    // 2 and 3 pass by the window 3.5 to 4.5, residue 5 at 3.0 passes by the rule, and 3.2 and 3.4
    // lie in the gap between them.
    EXPECT_EQ(admitted(near_four, less, PlanAdmission::by_profile(less.profile)),
              (std::vector<std::uint32_t>{2, 3, 5}));

    // "between" 2-3 and "at-least" 2.5: 2.5 to 3.0.
    const core::Structure near_three = pairs({2.4f, 2.5f, 3.0f, 3.1f});
    // The target of 10.0 is far from all four distances, so its window admits none of them and the
    // result comes from the rules alone. Two rules on one metric are intersected; if they were
    // joined, 2.4 would pass by "between" and 3.1 by "at-least".
    const auto narrowed = testing::motif(pair_motif(10.0, 0.1), plan_profile(plan_rule("d", "between", "[2.0, 3.0]") +
                                                                             plan_rule("d", "at-least", "[2.5]")));
    EXPECT_EQ(admitted(near_three, narrowed, PlanAdmission::by_profile(narrowed.profile)),
              (std::vector<std::uint32_t>{2, 3}));

    // No rule names the constraint: it prunes nothing, even far from its target.
    const auto unnamed = testing::motif(pair_motif(10.0, 0.1));
    // Pruning here would change the outcome: the window 9.9 to 10.1 would leave no rows, although
    // the profile does not judge this distance at all.
    EXPECT_EQ(admitted(near_three, unnamed, PlanAdmission::by_profile(unnamed.profile)).size(), 4u);
}

TEST(MappingPlan, CountEdgeCases) {
    const core::Structure s = pairs({1, 2, 3});
    // No components: the one empty mapping.
    const auto none = MotifDefinition{Motif{}, testing::any_profile()};
    // A product over no components is 1, not 0.
    EXPECT_EQ(testing::count_of(*testing::plan_of(s, none)), 1u);
    // A component nothing fills.
    const auto empty = testing::motif(
        "[components.a]\nrole = \"residue\"\ncomponent_ids = [\"AAA\"]\n[components.z]\nrole = \"residue\"\n"
        "component_ids = [\"ZZZ\"]\n");
    // One component without candidates makes the whole count 0, however many the other one has.
    EXPECT_EQ(testing::count_of(*testing::plan_of(s, empty)), 0u);
    // Two components over the same three residues: 3 x 3 less the 3 reuses.
    const auto shared = testing::motif(
        "[components.a]\nrole = \"residue\"\ncomponent_ids = [\"BBB\"]\n[components.b]\nrole = \"residue\"\n"
        "component_ids = [\"BBB\"]\n");
    EXPECT_EQ(testing::count_of(*testing::plan_of(s, shared)), 6u);
    // The stream has to skip the same reuses that the count leaves out.
    EXPECT_EQ(testing::rows_of(testing::plan_of(s, shared)).size(), 6u);
}

TEST(MappingPlan, OnlyDistancesPrune) {
    const core::Structure s = pairs({1, 2, 3});
    // The limits are chosen so that pruning by any of these kinds would show: partners 1 to 3 away
    // fail a maximum distance of 0 and a minimum of 100, and the angle and dihedral have no
    // tolerance.
    const auto definition = testing::motif(
        "[components.a]\nrole = \"residue\"\ncomponent_ids = [\"AAA\"]\n[components.b]\nrole = \"residue\"\n"
        "component_ids = [\"BBB\"]\n"
        "[[constraints]]\nkind = \"angle\"\nname = \"g\"\natoms = [\"a.X\", \"b.Y\", \"a.X\"]\ntarget = 90\ntolerance "
        "= 0\n"
        "[[constraints]]\nkind = \"dihedral\"\nname = \"t\"\natoms = [\"a.X\", \"b.Y\", \"a.X\", \"b.Y\"]\ntarget = 5\n"
        "tolerance = 0\n"
        "[[constraints]]\nkind = \"chirality\"\nname = \"c\"\natoms = [\"a.X\", \"b.Y\", \"a.X\", \"b.Y\"]\npositive = "
        "true\n"
        "[[constraints]]\nkind = \"planarity\"\nname = \"p\"\natoms = [\"a.X\", \"b.Y\", \"a.X\"]\ntolerance = 0\n"
        "[[constraints]]\nkind = \"coordination\"\nname = \"o\"\ncentre = \"a.X\"\npartners = [\"b.Y\"]\ncount = 1\n"
        "max_distance = 0\n"
        "[[constraints]]\nkind = \"steric-exclusion\"\nname = \"s\"\nfirst = \"a.X\"\nsecond = \"b.Y\"\n"
        "min_distance = 100\n");
    // All three pairs survive. Constraints other than distances are left to the later measurement,
    // even when they can hardly be met.
    EXPECT_EQ(testing::count_of(*testing::plan_of(s, definition, PlanAdmission::constraints())), 3u);
}

TEST(MappingPlan, DistanceWithinOneComponent) {
    Molecule m;
    m.residue("CCC").atom("X", "C", core::Vec3f{0, 0, 0});                                       // X alone
    m.residue("CCC").atom("X", "C", core::Vec3f{0, 0, 0}).atom("Y", "C", core::Vec3f{1, 0, 0});  // X and Y
    const core::Structure s = m.finish();
    // The equivalence lets either atom fill either site, so in a residue that has X alone, both
    // c.X and c.Y can be filled by that one atom.
    const std::string component =
        "[components.c]\nrole = \"residue\"\ncomponent_ids = [\"CCC\"]\n"
        "equivalent_atoms = [[\"X\", \"Y\"]]\n";
    // The window of 0 to 10 admits every distance in this structure, so a residue can drop out
    // only because of which atoms may pair.
    const auto constraint = [](std::string_view second) {
        return "[[constraints]]\nkind = \"distance\"\nname = \"d\"\nfirst = \"c.X\"\nsecond = \"" +
               std::string(second) + "\"\ntarget = 0\ntolerance = 10\n";
    };
    // c.X and c.Y share the first residue's only atom, which never pairs with
    // itself across two sites.
    const auto two_sites = testing::motif(component + constraint("c.Y"));
    const auto plan = testing::plan_of(s, two_sites, PlanAdmission::constraints());
    // A distance inside one component depends on a single residue, so it already shortens the
    // candidate list of that component. Only the second residue has two different atoms to pair.
    ASSERT_EQ(plan->candidates()[0].size(), 1u);
    EXPECT_EQ(plan->candidates()[0][0].residue.value(), 1u);
    EXPECT_EQ(testing::plan_of(s, two_sites, PlanAdmission::all())->candidates()[0].size(), 2u);
    // One site named twice: an atom pairs with itself at distance 0.
    const auto one_site = testing::motif(component + constraint("c.X"));
    // Both residues have an atom for c.X, and its distance to itself is 0, so neither is dropped.
    EXPECT_EQ(testing::count_of(*testing::plan_of(s, one_site, PlanAdmission::constraints())), 2u);
}

TEST(MappingPlan, CancelledCount) {
    const core::Structure s = pairs({1});
    const auto none = MotifDefinition{Motif{}, testing::any_profile()};
    core::CancellationToken token;
    token.cancel();
    // Also a plan without levels, whose count would be 1.
    auto without_levels = testing::plan_of(s, none)->count(token);
    ASSERT_FALSE(without_levels);
    EXPECT_EQ(without_levels.error().message(), "motif mapping was cancelled");
    auto with_levels = testing::plan_of(s, testing::motif(pair_motif(1, 0)))->count(token);
    ASSERT_FALSE(with_levels);
    EXPECT_EQ(with_levels.error().kind, MappingError::Kind::Cancelled);
}

TEST(MappingPlan, CountsSaturate) {
    // The largest 64-bit value. Plain unsigned addition would wrap here: kMax - 1 plus 2 gives 0,
    // and kMax plus kMax gives kMax - 1, so a huge count would look like a small one.
    constexpr std::uint64_t kMax = 18446744073709551615u;
    EXPECT_EQ(saturating_add(kMax - 1, 1), kMax);
    EXPECT_EQ(saturating_add(kMax - 1, 2), kMax);
    EXPECT_EQ(saturating_add(kMax, kMax), kMax);
    EXPECT_EQ(saturating_add(3, 4), 7u);
}

// --- the stream --------------------------------------------------------

core::Structure named(std::uint32_t residues, std::initializer_list<std::uint32_t> aaa) {
    // Only the residues listed are called "AAA" and can match the components used below. The
    // others leave gaps, which show that rows carry residue indices of the structure and not
    // positions in a candidate list.
    Molecule m;
    for (std::uint32_t r = 0; r < residues; ++r) {
        const bool wanted = std::find(aaa.begin(), aaa.end(), r) != aaa.end();
        m.residue(wanted ? "AAA" : "OTH").atom("X", "C", core::Vec3f{static_cast<float>(r), 0, 0});
    }
    return m.finish();
}

// Every component asks for the same residues, so rows differ only in which residue goes to which
// component: n components over k residues give k * (k - 1) * ... rows, n factors long.
std::string same_components(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        text += "[components.c" + std::to_string(i) + "]\nrole = \"residue\"\ncomponent_ids = [\"AAA\"]\n";
    }
    return text;
}

TEST(MappingStream, RowsInOrder) {
    const auto none = MotifDefinition{Motif{}, testing::any_profile()};
    const auto empty_plan = testing::plan_of(named(1, {}), none);
    MappingStream stream = MappingPlan::stream(empty_plan);
    // The buffer must have one entry per level, so it is empty here. The stream still yields one
    // empty row before it ends, in line with the count of 1.
    std::vector<std::uint32_t> no_row;
    EXPECT_EQ(stream.next_into(no_row, core::CancellationToken()), true);
    EXPECT_EQ(stream.next_into(no_row, core::CancellationToken()), false);

    EXPECT_EQ(testing::rows_of(testing::plan_of(named(13, {4, 9, 12}), testing::motif(same_components(1)))),
              (Rows{{4}, {9}, {12}}));
    // Rows come in ascending order with the first component changing slowest. {5, 5} and {7, 7}
    // are missing because a residue fills one component at a time.
    EXPECT_EQ(testing::rows_of(testing::plan_of(named(8, {5, 7}), testing::motif(same_components(2)))),
              (Rows{{5, 7}, {7, 5}}));
}

TEST(MappingStream, FinishedStaysFinished) {
    const auto plan = testing::plan_of(named(2, {1}), testing::motif(same_components(1)));
    MappingStream stream = MappingPlan::stream(plan);
    // 99 is not a residue of this structure, so it shows whether a step has written to the row.
    std::vector<std::uint32_t> row(1, 99);
    core::CancellationToken set;
    set.cancel();
    // A set token refuses the first step and leaves the stream fresh.
    auto first = stream.next_into(row, set);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind, MappingError::Kind::Cancelled);
    EXPECT_EQ(stream.next_into(row, core::CancellationToken()), true);
    EXPECT_EQ(row, std::vector<std::uint32_t>{1});
    row[0] = 99;
    EXPECT_EQ(stream.next_into(row, core::CancellationToken()), false);
    EXPECT_EQ(row, std::vector<std::uint32_t>{99});  // untouched at the end
    // Once finished, the stream reports its end even with a set token, so the end is tested before
    // the cancellation.
    EXPECT_EQ(stream.next_into(row, set), false);
}

TEST(MappingStream, ChunksAndStreamsAgree) {
    // Five matching residues over three components give 5 x 4 x 3 = 60 rows.
    const auto plan = testing::plan_of(named(7, {0, 2, 3, 5, 6}), testing::motif(same_components(3)));
    const Rows all = testing::rows_of(plan);
    EXPECT_EQ(all.size(), testing::count_of(*plan));
    EXPECT_EQ(all.size(), 5u * 4u * 3u);
    EXPECT_TRUE(std::ranges::is_sorted(all));
    // A set drops repeats, so a size of 3 proves that no residue occurs twice in a row.
    for (const auto& row : all) EXPECT_EQ(std::set<std::uint32_t>(row.begin(), row.end()).size(), 3u);
    // Rows taken into chunk buffers of 1 and of 3 rows, and two streams read
    // alternately, give the same sequence.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}}) {
        MappingStream stream = MappingPlan::stream(plan);
        Rows got;
        // The rows lie one after another in a flat buffer, three entries each.
        std::vector<std::uint32_t> buffer(3 * chunk);
        bool more = true;
        while (more) {
            std::size_t filled = 0;
            while (filled < chunk) {
                // The span passed on covers exactly one row, starting at entry 3 * filled, so a
                // step cannot overwrite the rows already in the chunk.
                auto next = stream.next_into(std::span(buffer).subspan(3 * filled, 3), core::CancellationToken());
                ASSERT_TRUE(next);
                // The end may come before a chunk is full. Leaving just the inner loop lets the
                // rows gathered so far be copied out below before the outer loop stops.
                if (!*next) {
                    more = false;
                    break;
                }
                ++filled;
            }
            for (std::size_t i = 0; i < filled; ++i)
                got.emplace_back(buffer.begin() + 3 * i, buffer.begin() + 3 * i + 3);
        }
        EXPECT_EQ(got, all) << chunk;
    }
    // Both streams share one plan but each keeps its own position. Reading them in turn, with a
    // count in between, would disturb the sequence if the plan held any walking state.
    MappingStream one = MappingPlan::stream(plan);
    MappingStream two = MappingPlan::stream(plan);
    std::vector<std::uint32_t> a(3), b(3);
    for (const auto& row : all) {
        ASSERT_EQ(one.next_into(a, core::CancellationToken()), true);
        EXPECT_EQ(testing::count_of(*plan), all.size());  // counting meanwhile changes nothing
        ASSERT_EQ(two.next_into(b, core::CancellationToken()), true);
        EXPECT_EQ(a, row);
        EXPECT_EQ(b, row);
    }
}

TEST(MappingStream, CancelledWalkResumes) {
    // 3000 "AAA" residues 10 apart, then two "BBB" residues near the first and
    // the last of them: two rows with about 6000 walk steps between them.
    Molecule m;
    // Neighbours are 10 apart and the window is 0.9 to 1.1, so each "BBB" residue pairs with a
    // single "AAA" residue: the next nearest is about 10.05 away. The last one stands at 10 * 2999
    // = 29990.
    for (int i = 0; i < 3000; ++i) m.residue("AAA").atom("X", "C", core::Vec3f{10.0f * static_cast<float>(i), 0, 0});
    m.residue("BBB").atom("Y", "C", core::Vec3f{0, 1, 0});
    m.residue("BBB").atom("Y", "C", core::Vec3f{29990, 1, 0});
    const core::Structure s = m.finish();
    const auto definition = testing::motif(pair_motif(1.0, 0.1));
    const auto plan = testing::plan_of(s, definition, PlanAdmission::constraints());
    const Rows expected = {{0, 3000}, {2999, 3001}};
    ASSERT_EQ(testing::rows_of(plan), expected);

    MappingStream stream = MappingPlan::stream(plan);
    std::vector<std::uint32_t> row(2);
    // The first row is taken with a clear token, so the cancellation below strikes a stream that
    // is already under way.
    ASSERT_EQ(stream.next_into(row, core::CancellationToken()), true);
    EXPECT_EQ(row, expected[0]);
    core::CancellationToken set;
    set.cancel();
    auto stopped = stream.next_into(row, set);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, MappingError::Kind::Cancelled);
    // The same stream continues with the second row. A cancelled step must neither lose the
    // position nor start again, which would give the first row a second time.
    ASSERT_EQ(stream.next_into(row, core::CancellationToken()), true);
    EXPECT_EQ(row, expected[1]);
    EXPECT_EQ(stream.next_into(row, core::CancellationToken()), false);
}

TEST(MappingStream, MaterialisedMapping) {
    const core::Structure s = pairs({1.0f});
    const auto plan = testing::plan_of(s, testing::motif(pair_motif(1.0, 0.1)));
    const Rows rows = testing::rows_of(plan);
    ASSERT_EQ(rows, (Rows{{0, 1}}));
    // A row holds bare residue indices; mapping() turns it back into residues by component name
    // and atoms by site.
    const MappedMotif mapped = plan->mapping(rows[0]);
    EXPECT_EQ(mapped.component_residues.size(), 2u);
    EXPECT_EQ(mapped.component_residues.at("b").value(), 1u);
    // The two sites are a.X and b.Y, the ones the constraint names.
    ASSERT_EQ(mapped.site_atoms.size(), 2u);
    EXPECT_EQ(mapped.site_atoms.at(AtomSite{"a", "X"}), std::vector<core::AtomIndex>{core::AtomIndex(0)});
}

}  // namespace
}  // namespace korvalin::fx

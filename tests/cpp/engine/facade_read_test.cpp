// The read entry: enrichment after reading, the verdict by parse mode, the
// input record and the same structure from mmCIF and PDB text.

#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <thread>
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "chem/backbone_fixture.hpp"
#include "chem/bonds/bond_perception.hpp"
#include "chem/roles/polymer_atom_role.hpp"
#include "chem/secondary/assign.hpp"
#include "chem/standard/standard_chemistry.hpp"
#include "chem/standard/standard_components.hpp"
#include "chem/table_fixture.hpp"
#include "core/io/io_test_support.hpp"
#include "core/contract/digest.hpp"
#include "core/structure/handles.hpp"
#include "core/structure/structure_data.hpp"
#include "engine/facade/dispatch.hpp"
#include "engine/facade/enrich.hpp"
#include "engine/facade/read.hpp"
#include "facade_fixture.hpp"
#include "xtal/lower/assemblies.hpp"

namespace korvalin::engine::facade {
namespace {

using core::SecondarySource;
using core::SecondaryStructure;
using testing::buffer;
using testing::Site;

// The process's table store reads its data directory once: an empty one, so
// that the built-in profile answers every lookup.
class EmptyDataDirectory : public ::testing::Environment {
public:
    // The variables have to be set before anything asks for the global table store, because later
    // changes would not be seen. A profile chosen in the developer's shell is removed as well, as
    // it could select other tables and change the bonds these tests expect.
    void SetUp() override {
        ::setenv("KORVALIN_DATA_DIR", dir_.str().c_str(), 1);
        ::unsetenv("KORVALIN_PROFILE");
    }

private:
    // Held by the environment object, which GoogleTest keeps until the tests have run, so the
    // directory outlives every lookup made by them.
    chem::testing::TempDir dir_;
};
// Initialising this constant registers the environment before `main` starts the tests, so no
// custom `main` is needed. GoogleTest takes ownership of the object, which is why nothing here
// deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new EmptyDataDirectory);

// Gives the baseline of these tests: a structure as dispatched, with perception off, so that
// enrichment can be applied by hand and compared. It throws on failure because the ASSERT macros
// cannot be used in a function that returns a value.
core::Structure plain(std::string_view text, core::Format format = core::Format::Auto) {
    auto read = dispatch_read(buffer(text), std::nullopt, testing::without_perception(format));
    if (!read) throw std::runtime_error(read.error().primary().to_string());
    return read->structure;
}

std::vector<std::pair<SecondaryStructure, SecondarySource>> secondary_of(const core::Structure& s) {
    std::vector<std::pair<SecondaryStructure, SecondarySource>> out;
    // Pairs the two lists up to the shorter one, so a structure entry without a source is dropped.
    // Reading the lists is also a first access: on a pending table this call triggers the
    // assignment, which is why the tests check `is_pending` before calling it.
    for (std::size_t i = 0; i < s->secondary.structure().size() && i < s->secondary.source().size(); ++i) {
        out.emplace_back(s->secondary.structure()[i], s->secondary.source()[i]);
    }
    return out;
}

// Residues 1 to `helix` of an ideal alpha helix, then `strand` extended
// residues, as the atoms N, CA, C, O of alanines of chain A, shifted along x.
std::vector<Site> backbone(std::size_t helix, std::size_t strand, double shift = 0.0) {
    std::vector<std::pair<double, double>> angles(helix, {-57.0, -47.0});
    // The resize fills just the new places, so the helix angles stay in front. For `backbone(8,
    // 6)` entries 0 to 7 are helical and 8 to 13 extended: 14 residues, 56 atoms.
    angles.resize(helix + strand, {-120.0, 130.0});
    const auto residues = chem::testing::peptide(angles, 0, {shift, 0, 0});
    std::vector<Site> sites;
    for (std::size_t r = 0; r < residues.size(); ++r) {
        const int number = static_cast<int>(r + 1);
        const auto& b = residues[r];
        const std::pair<const char*, const std::optional<std::array<float, 3>>*> atoms[] = {
            {"N", &b.n}, {"CA", &b.ca}, {"C", &b.c}, {"O", &b.o}};
        for (const auto& [name, at] : atoms) {
            // The element is the first letter of the atom name, so "CA" becomes carbon and not
            // calcium.
            const std::string element(name, 1);
            // The first dereference follows the pointer into the residue and the second opens the
            // optional, so all four backbone atoms must have been placed by `peptide`.
            sites.push_back({name, element, "ALA", "A", number, (**at)[0], (**at)[1], (**at)[2]});
        }
    }
    return sites;
}

// A row after this header gives eight values in this order. "A 1 ALA A 2 ALA A 4" is sheet A,
// range 1, from residue 2 to residue 4 of chain A, both ends included.
const std::string kSheetHeader =
    "loop_\n_struct_sheet_range.sheet_id\n_struct_sheet_range.id\n_struct_sheet_range.beg_label_comp_id\n"
    "_struct_sheet_range.beg_label_asym_id\n_struct_sheet_range.beg_label_seq_id\n"
    "_struct_sheet_range.end_label_comp_id\n_struct_sheet_range.end_label_asym_id\n"
    "_struct_sheet_range.end_label_seq_id\n";
// Nine values per row here: the conformation type, an id and the helix class come before the two
// ends of the range.
const std::string kConfHeader =
    "loop_\n_struct_conf.conf_type_id\n_struct_conf.id\n_struct_conf.pdbx_PDB_helix_class\n"
    "_struct_conf.beg_label_comp_id\n_struct_conf.beg_label_asym_id\n_struct_conf.beg_label_seq_id\n"
    "_struct_conf.end_label_comp_id\n_struct_conf.end_label_asym_id\n_struct_conf.end_label_seq_id\n";

TEST(Enrich, WithoutATableNamedBondsAreTheFilesAndTheRestIsFilledIn) {
    const core::Structure read = plain(testing::cif_file(testing::two_residues()));
    std::vector<core::Diagnostic> findings;
    const core::ExecutionContext context;
    // A profile without a reach table is no failure. The call succeeds, one warning tells why no
    // bonds were perceived, and the component kinds and the secondary structure are still filled
    // in.
    const auto enriched = enrich_model(read, NoReachTable{}, findings, context);
    ASSERT_TRUE(enriched);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].code, core::Code::warning(3207));
    EXPECT_EQ(findings[0].message(), "bonds were not perceived because the profile names no bond-reach table");
    EXPECT_TRUE(findings[0].context.empty());
    EXPECT_EQ((*enriched)->bonds.size(), read->bonds.size());
    EXPECT_TRUE((*enriched)->annotations.contains(chem::kComponentKindColumn));
    EXPECT_EQ((*enriched)->secondary.structure().size(), 2u);
    EXPECT_EQ((*enriched)->secondary.source().size(), 2u);

    // With the built-in table the bonds are perceived.
    std::vector<core::Diagnostic> none;
    const auto perceived = enrich_model(read, look_up_bond_reach(*chem::TableStore::global()), none, context);
    ASSERT_TRUE(perceived);
    EXPECT_TRUE(none.empty());
    // The fixture has eight atoms, and joining eight atoms into one connected piece takes at least
    // seven bonds.
    EXPECT_GE((*perceived)->bonds.size(), 7u);
}

// A structure no other handle shares is enriched in its own payload; one
// another handle shares is copied and the other handle sees no change.
TEST(Enrich, OnlyTheSoleHandlesPayloadIsEnrichedInPlace) {
    const core::Structure read = plain(testing::cif_file(testing::two_residues()));
    ASSERT_FALSE(read->annotations.contains(chem::kComponentKindColumn));
    const core::ExecutionContext context;

    // Builds a payload of its own from a copy of the data, so that `own` is its sole handle even
    // though `read` stays alive.
    core::Structure own(read.data());
    // Kept as a raw address on purpose. Holding a shared pointer here would add an owner, and the
    // enrichment would then have to copy.
    const core::StructureData* payload = own.shared_data().get();
    std::vector<core::Diagnostic> findings;
    // The move matters: passing `own` by copy would leave two handles on the payload during the
    // call, and the address compared below would differ.
    const auto in_place = enrich_model(std::move(own), NoReachTable{}, findings, context);
    ASSERT_TRUE(in_place);
    EXPECT_EQ(in_place->shared_data().get(), payload);
    EXPECT_TRUE((*in_place)->annotations.contains(chem::kComponentKindColumn));

    // Copying the handle shares the payload with `read`. Moving `shared` into the call does not
    // change that, so the enrichment must work on a copy and `read` must still lack the column
    // afterwards.
    core::Structure shared = read;
    std::vector<core::Diagnostic> more;
    const auto copied = enrich_model(std::move(shared), NoReachTable{}, more, context);
    ASSERT_TRUE(copied);
    EXPECT_FALSE(copied->shares_payload_with(read));
    EXPECT_TRUE((*copied)->annotations.contains(chem::kComponentKindColumn));
    EXPECT_FALSE(read->annotations.contains(chem::kComponentKindColumn));
    EXPECT_EQ((*copied)->secondary.structure().size(), (*in_place)->secondary.structure().size());
}

TEST(Enrich, FileAssignmentsStayAndTheRestIsComputed) {
    const std::string sheet = kSheetHeader + "A 1 ALA A 2 ALA A 4\n";
    const core::Structure read = plain(testing::cif_file(backbone(14, 0), sheet));
    const core::ExecutionContext context;
    std::vector<core::Diagnostic> findings;
    const auto enriched = enrich_model(read, NoReachTable{}, findings, context);
    ASSERT_TRUE(enriched);
    const auto merged = secondary_of(*enriched);
    ASSERT_EQ(merged.size(), 14u);
    // Residues 2 to 4 of the file's range are indices 1 to 3. They stay strand although the
    // coordinates are an ideal helix, which shows that the file's record wins over the computed
    // one. Index 7 lies outside the range and takes the computed helix.
    for (std::size_t r = 1; r <= 3; ++r) {
        EXPECT_EQ(merged[r], std::make_pair(SecondaryStructure::Strand, SecondarySource::File)) << r;
    }
    EXPECT_EQ(merged[7], std::make_pair(SecondaryStructure::AlphaHelix, SecondarySource::Dssp));

    // A second enrichment changes nothing.
    std::vector<core::Diagnostic> again;
    const auto twice = enrich_model(*enriched, NoReachTable{}, again, context);
    ASSERT_TRUE(twice);
    EXPECT_EQ(secondary_of(*twice), merged);

    // Lists shorter than the residue count grow to the assignment's length.
    core::StructureData data = read.data();
    // One structure value and no source for 14 residues. Without a source the value does not count
    // as the file's, so index 0 ends up with a computed source and both lists grow to 14.
    data.secondary = core::SecondaryTable(core::SharedVec<SecondaryStructure>{SecondaryStructure::Strand},
                                          core::SharedVec<SecondarySource>{});
    std::vector<core::Diagnostic> more;
    const auto grown = enrich_model(core::Structure(std::move(data)), NoReachTable{}, more, context);
    ASSERT_TRUE(grown);
    EXPECT_EQ((*grown)->secondary.structure().size(), 14u);
    EXPECT_EQ((*grown)->secondary.source().size(), 14u);
    EXPECT_EQ((*grown)->secondary.source()[0], SecondarySource::Dssp);
}

// The enrichment gathers the atoms' facts once and builds one payload; the
// result must be what the three steps give when run one after the other on
// copies. Side-chain atoms, one of them a hydrogen, and a ligand exercise
// the roles and bond orders.
TEST(Enrich, OnePassEqualsTheStepsInTurn) {
    std::vector<Site> sites = backbone(10, 4);
    // A CB in residue 3 and one that its element shows to be a hydrogen in
    // residue 4, each 1.5 Å from its residue's CA; a ligand far away.
    const std::vector<Site> extra = {{"CB", "C", "ALA", "A", 3},
                                     {"CB", "H", "ALA", "A", 4},
                                     {"C1", "C", "LIG", "B", 1, 30.0, 30.0, 30.0},
                                     {"O1", "O", "LIG", "B", 1, 31.2, 30.0, 30.0}};
    std::vector<Site> all = sites;
    for (Site s : extra) {
        if (s.residue == "ALA") {
            // The anchor is searched among the original backbone sites, where residue number and
            // name identify one atom. The two added atoms have no coordinates of their own until
            // this point; the ligand atoms skip the branch and keep theirs, 1.2 Å from each other.
            const auto ca = std::find_if(sites.begin(), sites.end(),
                                         [&](const Site& t) { return t.number == s.number && t.name == "CA"; });
            ASSERT_NE(ca, sites.end());
            s.x = ca->x + 1.5;
            s.y = ca->y;
            s.z = ca->z;
        }
        all.push_back(s);
    }
    const auto reach = look_up_bond_reach(*chem::TableStore::global());
    const core::ExecutionContext context;
    // The small fixture covers the plain case. The second brings in the side-chain atom, the
    // hydrogen and the ligand.
    for (const auto& fixture : {testing::two_residues(), all}) {
        const core::Structure read = plain(testing::cif_file(fixture));
        std::vector<core::Diagnostic> findings;
        const auto enriched = enrich_model(read, reach, findings, context);
        ASSERT_TRUE(enriched);

        // The lookup gives a variant, and `std::get` throws when it holds no table. This test thus
        // relies on the built-in profile naming a bond-reach table.
        const auto& table = std::get<chem::SharedTable<chem::BondReach>>(reach)->table;
        const auto bonded = chem::perceive_bonds_in(read, table, context);
        ASSERT_TRUE(bonded);
        // The order of the steps is part of the expectation: bonds first, then the annotation on
        // the bonded structure, then the assignment on the annotated one, whose result is merged
        // into that same structure.
        const core::Structure annotated = chem::annotate_standard_chemistry(*bonded);
        const core::Structure stepwise = chem::secondary::merge_secondary_structure(
            annotated, chem::secondary::assign_secondary_structure_in(annotated, context));

        EXPECT_EQ((*enriched)->bonds.rows(), stepwise->bonds.rows());
        EXPECT_EQ(secondary_of(*enriched), secondary_of(stepwise));

        // A structure handed over gives the same, its payload taken when no
        // other handle holds it and copied when one does, which keeps what
        // it holds.
        const auto bonds_before = read->bonds.rows();
        // Taken before the second handle is made and enriched, so that a change leaking into the
        // shared payload shows up in the comparisons below.
        const auto secondary_before = secondary_of(read);
        const bool kinds_before = read->annotations.contains(chem::kComponentKindColumn);
        core::Structure second_handle = read;
        const auto from_shared = enrich_model(std::move(second_handle), reach, findings, context);
        // The temporary returned by `plain` is the sole handle of its payload, which makes this
        // the case enriched in place, while `second_handle` above still shares with `read`.
        const auto from_own = enrich_model(plain(testing::cif_file(fixture)), reach, findings, context);
        ASSERT_TRUE(from_shared && from_own);
        EXPECT_EQ(read->bonds.rows(), bonds_before);
        EXPECT_EQ(secondary_of(read), secondary_before);
        EXPECT_EQ(read->annotations.contains(chem::kComponentKindColumn), kinds_before);
        for (const core::Structure& handed : {*from_shared, *from_own}) {
            EXPECT_EQ(handed->bonds.rows(), stepwise->bonds.rows());
            EXPECT_EQ(secondary_of(handed), secondary_of(stepwise));
            EXPECT_TRUE(handed->annotations.contains(chem::kPolymerAtomRoleColumn));
        }
        for (const std::string_view name : {chem::kComponentKindColumn, chem::kPolymerAtomRoleColumn}) {
            const auto* got = (*enriched)->annotations.get(name)->get_if<core::IntegerColumn>();
            const auto* want = stepwise->annotations.get(name)->get_if<core::IntegerColumn>();
            // `get_if` gives null for a column of another type. The check here and the row count
            // below come before the loop, which would otherwise read through a null pointer or
            // past the end.
            ASSERT_TRUE(got != nullptr && want != nullptr) << name;
            ASSERT_EQ(got->row_count(), want->row_count()) << name;
            for (std::uint32_t a = 0; a < want->row_count(); ++a) {
                // Presence is compared as well as the value, so a row that is absent on one side
                // cannot pass because both happen to hold the same filler.
                EXPECT_EQ(got->presence(a), want->presence(a)) << name << " " << a;
                EXPECT_EQ(got->value(a), want->value(a)) << name << " " << a;
            }
        }
    }
}

TEST(ReadEntry, CancellingStopsTheReadWithOneFinding) {
    const auto context = core::ExecutionContext::builder().finish();
    // Cancelled before the read begins, so the outcome does not depend on timing: the read must
    // fail, and with a single finding instead of one per stage.
    context.cancellation().cancel();
    const auto read = read_buffer_in(buffer(testing::cif_file(testing::two_residues())), std::nullopt, {}, context);
    ASSERT_FALSE(read);
    ASSERT_EQ(read.error().diagnostics.size(), 1u);
    EXPECT_EQ(read.error().primary().code, core::Code::error(1904));

    // Enrichment under a cancelled context perceives at once, so it is the
    // enrichment that fails, not a later bond access.
    std::vector<core::Diagnostic> findings;
    // `plain` does not take the cancelled context, so the structure is read normally and the
    // enrichment is the step that meets the cancellation.
    const auto enriched = enrich_model(plain(testing::cif_file(testing::two_residues())),
                                       look_up_bond_reach(*chem::TableStore::global()), findings, context);
    ASSERT_FALSE(enriched);
    EXPECT_EQ(enriched.error().code, core::Code::error(1904));
}

// The eager table of a structure read without perception: what the read's
// pending table must answer.
core::BondTable perceived_now(const core::Structure& read) {
    // Expects a structure read without perception. The table is computed directly from its data
    // under a fresh context, which gives an answer independent of the pending mechanism under
    // test.
    const auto reach = look_up_bond_reach(*chem::TableStore::global());
    const auto& table = std::get<chem::SharedTable<chem::BondReach>>(reach)->table;
    auto perceived = chem::perceived_bond_table(read.data(), table, core::ExecutionContext());
    if (!perceived) throw std::runtime_error(perceived.error().to_string());
    return std::move(*perceived);
}

std::vector<std::vector<std::uint32_t>> neighbours_of(const core::BondTable& bonds, std::uint32_t atoms) {
    std::vector<std::vector<std::uint32_t>> out(atoms);
    const core::BondAdjacency& adjacency = bonds.adjacency(atoms);
    for (std::uint32_t a = 0; a < atoms; ++a) {
        // Neighbours are kept in the order in which the adjacency lists them, so two tables
        // compare equal only if that order agrees too.
        for (const core::AtomIndex b : adjacency.neighbours(a)) out[a].push_back(b.value());
    }
    return out;
}

TEST(ReadEntry, BondsArePerceivedAtTheirFirstAccess) {
    const std::string text = testing::cif_file(backbone(8, 6));
    const auto read = read_buffer_in(buffer(text), std::nullopt, {}, core::ExecutionContext());
    ASSERT_TRUE(read) << read.error().primary().to_string();
    const core::Structure& s = read->structure;
    ASSERT_TRUE(s->bonds.is_pending());
    // Copies made before the first access: a payload and a table.
    const core::StructureData payload = s.data();
    // Both copies have to be taken while the table is still pending. Taken later they would merely
    // copy a finished result and prove nothing about sharing the resolution.
    const core::BondTable copy = s->bonds;

    const core::BondTable eager = perceived_now(plain(text));
    // Asking the copy for its size is the first access. It resolves the table for the structure
    // and the copied payload as well, although neither was touched, as the next two checks show.
    EXPECT_EQ(copy.size(), eager.size());
    EXPECT_FALSE(s->bonds.is_pending());
    EXPECT_FALSE(payload.bonds.is_pending());
    // Guards against two empty or nearly empty tables comparing equal. Fourteen residues with
    // three backbone bonds each and 13 peptide bonds between them come to 55.
    EXPECT_GT(eager.size(), 50u);
    EXPECT_EQ(s->bonds.rows(), eager.rows());
    EXPECT_TRUE(s->bonds.available());
    EXPECT_EQ(neighbours_of(s->bonds, s->atom_count()), neighbours_of(eager, s->atom_count()));
    // One resolution, shared by every copy.
    EXPECT_TRUE(payload.bonds.shares_storage_with(s->bonds));
    EXPECT_TRUE(copy.shares_storage_with(s->bonds));
    // Comparing addresses shows that the adjacency is built once and shared, where equal contents
    // could also come from two separate builds.
    EXPECT_EQ(&copy.adjacency(s->atom_count()), &s->bonds.adjacency(s->atom_count()));
}

TEST(ReadEntry, ConcurrentFirstBondAccessesGiveOneTable) {
    const std::string text = testing::cif_file(backbone(12, 8));
    const auto read = read_buffer_in(buffer(text), std::nullopt, {}, core::ExecutionContext());
    ASSERT_TRUE(read);
    const core::Structure s = read->structure;
    ASSERT_TRUE(s->bonds.is_pending());
    // Holds the threads back until all six have been started, so that their first accesses fall as
    // close together as possible.
    std::atomic<bool> go = false;
    // Sized before the threads start. Each thread writes just its own slot and the vectors never
    // grow, so no lock is needed, and the joins below make the results visible to the checks.
    std::vector<std::vector<core::BondRecord>> rows(6);
    std::vector<const core::BondAdjacency*> adjacency(6);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < rows.size(); ++t) {
        threads.emplace_back([&, t] {
            const core::Structure mine = s;
            while (!go.load()) std::this_thread::yield();
            // The adjacency is asked for before the rows, so the threads compete on the resolution
            // of the bonds and on the building of the adjacency at the same time.
            adjacency[t] = &mine->bonds.adjacency(mine->atom_count());
            rows[t] = mine->bonds.rows();
        });
    }
    go.store(true);
    for (auto& t : threads) t.join();
    const auto eager = perceived_now(plain(text)).rows();
    for (std::size_t t = 0; t < rows.size(); ++t) {
        EXPECT_EQ(rows[t], eager) << t;
        // An equal address in all slots shows that the threads ended up with one shared adjacency,
        // not six equal ones.
        EXPECT_EQ(adjacency[t], adjacency[0]) << t;
    }
}

// What the read's pending secondary structure must answer: the eager
// assignment of the structure read without perception, merged by rank.
std::vector<std::pair<SecondaryStructure, SecondarySource>> assigned_now(const core::Structure& read) {
    // Computes the assignment at once and merges it into the same structure, so the file's records
    // take part just as they do in the pending table.
    return secondary_of(chem::secondary::merge_secondary_structure(
        read, chem::secondary::assign_secondary_structure_in(read, core::ExecutionContext())));
}

TEST(ReadEntry, SecondaryStructureIsAssignedAtItsFirstAccess) {
    // A file strand over residues 9 to 12 of a helix and a strand: the file's
    // records stay, the rest is computed.
    const std::string text = testing::cif_file(backbone(8, 6), kSheetHeader + "A 1 ALA A 9 ALA A 12\n");
    const auto read = read_buffer_in(buffer(text), std::nullopt, {}, core::ExecutionContext());
    ASSERT_TRUE(read) << read.error().primary().to_string();
    const core::Structure& s = read->structure;
    ASSERT_TRUE(s->secondary.is_pending());
    const core::StructureData payload = s.data();
    // Made while the table is pending, like the payload copy above it, so that the address checks
    // further down can show one shared resolution.
    const core::SecondaryTable copy = s->secondary;

    const auto eager = assigned_now(plain(text));
    ASSERT_EQ(eager.size(), 14u);
    // Index 9 is residue 10, inside the file's range of 9 to 12. Index 3 is residue 4, for which
    // the file says nothing, so its helix has to come from the coordinates.
    EXPECT_EQ(eager[9], std::make_pair(SecondaryStructure::Strand, SecondarySource::File));
    EXPECT_EQ(eager[3], std::make_pair(SecondaryStructure::AlphaHelix, SecondarySource::Dssp));
    // The first access to the structure's table. The payload copied earlier must no longer be
    // pending after it.
    EXPECT_EQ(secondary_of(s), eager);
    EXPECT_FALSE(payload.secondary.is_pending());
    // One resolution, shared by every copy.
    EXPECT_EQ(copy.structure().span().data(), s->secondary.structure().span().data());
    EXPECT_EQ(payload.secondary.source().span().data(), s->secondary.source().span().data());

    // Enriching the read structure again changes nothing, before or after
    // the first access.
    for (const bool touched : {false, true}) {
        const auto again = read_buffer_in(buffer(text), std::nullopt, {}, core::ExecutionContext());
        ASSERT_TRUE(again);
        if (touched) {
            EXPECT_EQ(secondary_of(again->structure), eager);
        }
        std::vector<core::Diagnostic> findings;
        const auto twice = enrich_model(again->structure, NoReachTable{}, findings, core::ExecutionContext());
        ASSERT_TRUE(twice);
        // Enrichment leaves the assignment for later even when the source table has already been
        // resolved, so this holds for both values of `touched`. The comparison after it then
        // forces the assignment.
        EXPECT_TRUE((*twice)->secondary.is_pending());
        EXPECT_EQ(secondary_of(*twice), eager) << touched;
    }
}

TEST(ReadEntry, ConcurrentFirstSecondaryAccessesGiveOneTable) {
    const std::string text = testing::cif_file(backbone(12, 8));
    const auto read = read_buffer_in(buffer(text), std::nullopt, {}, core::ExecutionContext());
    ASSERT_TRUE(read);
    const core::Structure s = read->structure;
    ASSERT_TRUE(s->secondary.is_pending());
    std::atomic<bool> go = false;
    std::vector<std::vector<std::pair<SecondaryStructure, SecondarySource>>> seen(6);
    // Addresses of the storage each thread saw. They stay valid after the threads have dropped
    // their own handles, because `s` still holds the payload.
    std::vector<const SecondaryStructure*> storage(6);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t) {
        threads.emplace_back([&, t] {
            const core::Structure mine = s;
            while (!go.load()) std::this_thread::yield();
            storage[t] = mine->secondary.structure().span().data();
            seen[t] = secondary_of(mine);
        });
    }
    go.store(true);
    for (auto& t : threads) t.join();
    const auto eager = assigned_now(plain(text));
    for (std::size_t t = 0; t < seen.size(); ++t) {
        EXPECT_EQ(seen[t], eager) << t;
        EXPECT_EQ(storage[t], storage[0]) << t;
    }
}

TEST(Enrich, PositionsPerceptionRefusesAreReportedByTheRead) {
    // One position short of the atoms: perception runs at once, its E6008 is
    // the read's finding and the bonds stay the file's.
    const core::Structure read = plain(testing::cif_file(testing::two_residues()));
    core::StructureData data = read.data();
    const auto positions = read.positions();
    // With eight atoms this leaves seven positions. Working on a copy of the data keeps `read`
    // complete, so its bonds can serve as the expected value.
    data.coordinates =
        core::CoordinateStore::shared(core::CoordinateBlock::from_positions(positions.first(positions.size() - 1)));
    std::vector<core::Diagnostic> findings;
    const auto enriched =
        enrich_model(core::Structure(std::move(data)), look_up_bond_reach(*chem::TableStore::global()), findings,
                     core::ExecutionContext());
    ASSERT_TRUE(enriched);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].code, core::Code::error(6008));
    // Nothing is left pending here: had the refusal been put off, it would surface at some later
    // bond access, when the read's findings have already been returned.
    EXPECT_FALSE((*enriched)->bonds.is_pending());
    EXPECT_EQ((*enriched)->bonds.rows(), read->bonds.rows());
}

TEST(Verdict, ThresholdByParseModeAndTheCeiling) {
    using core::ParseMode;
    using core::Severity;
    struct Case {
        Severity worst;
        ParseMode mode;
        bool fails;
    };
    // Each mode has its own lowest failing severity: Strict fails from `Strict` on, Permissive
    // from `Invalidating`, Recover from `Breaking`. The pairs sit on both sides of those limits;
    // `Strict` severity, for example, fails a strict parse and passes a permissive one.
    const std::vector<Case> cases = {{Severity::Info, ParseMode::Strict, false},
                                     {Severity::Loose, ParseMode::Strict, false},
                                     {Severity::Strict, ParseMode::Strict, true},
                                     {Severity::Strict, ParseMode::Permissive, false},
                                     {Severity::Invalidating, ParseMode::Permissive, true},
                                     {Severity::Invalidating, ParseMode::Recover, false},
                                     {Severity::Breaking, ParseMode::Recover, true}};
    for (const Case& c : cases) {
        // The milder warning is put first and the severity under test second, so the order checked
        // below has to come from `judge` and not from the input.
        std::vector<core::Diagnostic> findings = {core::Diagnostic(core::Code::warning(3207)),
                                                  core::Diagnostic(core::Code::error(1201)).with_severity(c.worst)};
        const auto judged = judge(findings, c.mode);
        EXPECT_EQ(!judged, c.fails) << static_cast<int>(c.worst) << " " << static_cast<int>(c.mode);
        // The findings are returned on both outcomes: as the value when the verdict passes and
        // inside the error when it fails. Neither way may lose one.
        const auto& list = judged ? *judged : judged.error().diagnostics;
        ASSERT_EQ(list.size(), 2u);
        EXPECT_GE(list[0].severity, list[1].severity);
    }

    // One finding more than the ceiling, with the decisive error at the very end. The permissive
    // verdict must still fail, so the error counts although it stands at place 10001. The result
    // is 10000 findings plus a closing W1901, which again makes 10001.
    std::vector<core::Diagnostic> many(10000, core::Diagnostic(core::Code::warning(3207)));
    many.push_back(core::Diagnostic(core::Code::error(6012)));
    const auto failed = judge(many, ParseMode::Permissive);
    ASSERT_FALSE(failed);
    ASSERT_EQ(failed.error().diagnostics.size(), 10001u);
    EXPECT_EQ(failed.error().diagnostics.back().code, core::Code::warning(1901));
    const auto kept = judge(many, ParseMode::Recover);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size(), 10001u);
}

TEST(ReadEntry, BadBiomtFailsAStrictReadOnly) {
    std::string text =
        "REMARK 350 BIOMOLECULE: 1\nREMARK 350 APPLY THE FOLLOWING TO CHAINS: A\n"
        "REMARK 350   BIOMT1   1  2.000000  0.000000  0.000000        0.00000\n"
        "REMARK 350   BIOMT2   1  0.000000  2.000000  0.000000        0.00000\n"
        "REMARK 350   BIOMT3   1  0.000000  0.000000  2.000000        0.00000\n";
    // The matrix above is twice the identity. It scales by two along each axis, with determinant
    // 8, so it is no rotation and cannot be a valid operator of an assembly.
    text += testing::pdb_atoms(testing::two_residues());

    const auto recovered = testing::read(text, testing::with_format(core::Format::Auto, core::ParseMode::Recover));
    ASSERT_TRUE(recovered) << recovered.error().primary().to_string();
    EXPECT_FALSE(recovered->structure.extension<xtal::AssemblySet>());
    ASSERT_FALSE(recovered->findings.empty());
    EXPECT_EQ(testing::summary(recovered->findings.front()), "E6012 operator=1.1.1");

    // The assembly is left out and the atoms are read; only strict mode refuses.
    const auto permissive = testing::read(text);
    ASSERT_TRUE(permissive) << permissive.error().primary().to_string();
    EXPECT_FALSE(permissive->structure.extension<xtal::AssemblySet>());
    EXPECT_EQ(permissive->structure->atom_count(), recovered->structure->atom_count());
    EXPECT_EQ(testing::summary(permissive->findings.front()), "E6012 operator=1.1.1");
    // Kept in permissive mode and refused in strict mode, the finding ranks at the `Strict`
    // severity of the verdict table. The same code made directly with `Code::error` fails a
    // permissive verdict, so the severity carried by the finding decides, not its number.
    const auto refused = testing::read(text, testing::with_format(core::Format::Auto, core::ParseMode::Strict));
    ASSERT_FALSE(refused);
    EXPECT_EQ(testing::summary(refused.error().primary()), "E6012 operator=1.1.1");

    // Without perception the dispatch's findings come back untouched, and
    // nothing judges them again.
    const core::ReadOptions off = testing::without_perception(core::Format::Auto, core::ParseMode::Strict);
    // Strict mode on purpose: the same text was just refused under it, so a successful read shows
    // that no verdict is applied once perception is off.
    const auto untouched = testing::read(text, off);
    const auto dispatched = dispatch_read(buffer(text), std::nullopt, off);
    ASSERT_TRUE(untouched);
    ASSERT_TRUE(dispatched);
    EXPECT_EQ(untouched->findings, dispatched->findings);
    EXPECT_FALSE(untouched->structure->bonds.available());
}

TEST(ReadEntry, InputRecordNamesAndDigestsWhatWasParsed) {
    chem::testing::TempDir dir;
    const std::string text = testing::cif_file(testing::two_residues());
    // Compressed so that the bytes in the file differ from the text that gets parsed. The digest
    // expected below is that of `text`, hence of the unpacked content and not of the file on disk.
    const core::testing::Bytes packed = core::testing::gzip_member(text);
    const std::string path = dir.write("entry.cif.gz", std::string(packed.begin(), packed.end()));
    const auto input = core::InputBuffer::open(path, core::Limits{});
    ASSERT_TRUE(input);

    core::ReadOptions digest;
    digest.digest_input = true;
    const auto named = read_buffer(*input, path, digest);
    ASSERT_TRUE(named) << named.error().primary().to_string();
    EXPECT_EQ(named->structure->metadata.input_name, path);
    EXPECT_EQ(named->structure->metadata.input_sha256, core::contract::ContentDigest::of(text).bytes);

    // The file names its entry; a read without a name still records none.
    const auto unnamed = read_buffer(*input, std::nullopt, {});
    // The same open buffer serves a second read. With default options and no name, neither the
    // name nor the digest of the first read may appear.
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->structure->metadata.id, "TEST");
    EXPECT_FALSE(unnamed->structure->metadata.input_name);
    EXPECT_FALSE(unnamed->structure->metadata.input_sha256);
}

TEST(ReadEntry, RaggedEnsembleIsEnrichedModelByModel) {
    const auto sites = testing::two_residues();
    std::string text;
    for (std::size_t model = 0; model < 3; ++model) {
        text += "MODEL     " + std::to_string(model + 1) + "\n";
        // Drops two atoms from the end for each further model, giving 8, 6 and 4 atoms. The cast
        // to a signed type keeps the iterator arithmetic from mixing in an unsigned count.
        text += testing::pdb_atoms(std::vector<Site>(sites.begin(), sites.end() - 2 * static_cast<long>(model)));
        text += "ENDMDL\n";
    }
    const auto read = testing::read(text);
    ASSERT_TRUE(read) << read.error().primary().to_string();
    const auto models = read->structure.ragged_models();
    ASSERT_EQ(models.size(), 3u);
    std::vector<std::size_t> bonds;
    for (std::size_t m = 0; m < models.size(); ++m) {
        EXPECT_EQ(models[m]->atom_count(), 8u - 2u * m);
        // Checked for each model, since they differ in their atoms and cannot share one bond
        // table. The strictly falling bond counts below would also expose a table reused from the
        // first model.
        EXPECT_TRUE(models[m]->bonds.available());
        EXPECT_TRUE(models[m]->annotations.contains(chem::kComponentKindColumn));
        bonds.push_back(models[m]->bonds.size());
    }
    EXPECT_GT(bonds[0], bonds[1]);
    EXPECT_GT(bonds[1], bonds[2]);
}

TEST(ReadEntry, ReturnsTheStructureEnrichedWithinTheRead) {
    const std::string text = testing::cif_file(backbone(8, 6), kSheetHeader + "A 1 ALA A 9 ALA A 12\n");
    const auto workers = core::ExecutionContext::builder().workers(1).finish();
    const auto read = read_buffer_in(buffer(text), std::string_view("entry.cif"), {}, workers);
    ASSERT_TRUE(read) << read.error().primary().to_string();
    EXPECT_TRUE(read->findings.empty());
    // 14 residues of four backbone atoms each.
    EXPECT_EQ(read->structure->atom_count(), 56u);

    std::vector<core::Diagnostic> findings;
    // The expected result, built by hand from the same text: a read without perception followed by
    // one explicit enrichment with the same table and context.
    const auto now = enrich_model(plain(text), look_up_bond_reach(*chem::TableStore::global()), findings, workers);
    ASSERT_TRUE(now);
    EXPECT_TRUE(findings.empty());
    const core::Structure& returned = read->structure;
    EXPECT_TRUE(returned->bonds.available());
    EXPECT_EQ(returned->bonds.rows(), (*now)->bonds.rows());
    EXPECT_TRUE(returned->annotations == (*now)->annotations);
    EXPECT_EQ(secondary_of(returned), secondary_of(*now));
    // Index 10 is residue 11, inside the file's strand from 9 to 12.
    EXPECT_EQ(secondary_of(returned)[10], std::make_pair(SecondaryStructure::Strand, SecondarySource::File));
    EXPECT_EQ(returned->metadata.input_name, "entry.cif");
}

// HELIX and SHEET of fixed columns over residues of chain A.
std::string helix_record(int first, int last) {
    char line[96];
    // The widths place the values in the columns the PDB format fixes for HELIX: the first residue
    // number in 22 to 25 and the last in 34 to 37, each followed by a blank insertion code.
    // Changing one width shifts everything after it. The line comes to 41 characters with its
    // newline, well within the buffer.
    std::snprintf(line, sizeof line, "HELIX  %3d %3s %3s %c %4d%c %3s %c %4d%c%2d\n", 1, "H1", "ALA", 'A', first, ' ',
                  "ALA", 'A', last, ' ', 1);
    return line;
}

std::string sheet_record(int first, int last) {
    char line[96];
    // SHEET is laid out differently from HELIX: the first residue number directly follows the
    // chain and stands in columns 23 to 26. The last one is in 34 to 37 as before.
    std::snprintf(line, sizeof line, "SHEET  %3d %3s%2d %3s %c%4d%c %3s %c%4d%c%2d\n", 1, "S1", 1, "ALA", 'A', first,
                  ' ', "ALA", 'A', last, ' ', 0);
    return line;
}

TEST(ReadEntry, MmcifAndPdbOfOneEnsembleReadAlike) {
    const auto first = backbone(8, 6);
    // The half Å shift makes the two models differ, so a reader that returned the first model
    // twice would fail the comparison of positions.
    const auto second = backbone(8, 6, 0.5);
    std::string pdb = helix_record(2, 6) + sheet_record(9, 12);
    pdb += "MODEL        1\n" + testing::pdb_atoms(first) + "ENDMDL\n";
    pdb += "MODEL        2\n" + testing::pdb_atoms(second) + "ENDMDL\nEND\n";
    // Atom ids run on across the models: the first has 56 atoms, so the second starts at 57.
    std::string cif = "data_TEST\n_entry.id TEST\n" + testing::kAtomSiteHeader + testing::cif_atoms(first, 1) +
                      testing::cif_atoms(second, 2, static_cast<int>(first.size()) + 1);
    cif += kConfHeader + "HELX_P HELX_P1 1 ALA A 2 ALA A 6\n";
    cif += kSheetHeader + "S1 1 ALA A 9 ALA A 12\n";

    const auto from_pdb = testing::read(pdb);
    const auto from_cif = testing::read(cif);
    ASSERT_TRUE(from_pdb) << from_pdb.error().primary().to_string();
    ASSERT_TRUE(from_cif) << from_cif.error().primary().to_string();
    const core::StructureData& p = from_pdb->structure.data();
    const core::StructureData& c = from_cif->structure.data();

    ASSERT_EQ(p.atom_count(), c.atom_count());
    ASSERT_EQ(p.coordinates.model_count(), 2u);
    ASSERT_EQ(c.coordinates.model_count(), 2u);
    for (std::uint32_t m = 0; m < 2; ++m) {
        const auto pp = from_pdb->structure.model_positions(m);
        const auto cp = from_cif->structure.model_positions(m);
        ASSERT_TRUE(pp && cp);
        // Positions are compared exactly, without a tolerance, so both readers must turn the
        // written coordinates into the same floats.
        for (std::uint32_t a = 0; a < p.atom_count(); ++a) EXPECT_EQ((*pp)[a], (*cp)[a]) << m << " " << a;
    }
    for (std::uint32_t a = 0; a < p.atom_count(); ++a) {
        const core::AtomRef pa(p, core::AtomIndex(a)), ca(c, core::AtomIndex(a));
        EXPECT_EQ(pa.name(), ca.name());
        EXPECT_EQ(pa.element(), ca.element());
    }

    ASSERT_EQ(p.topology.residues.size(), c.topology.residues.size());
    ASSERT_EQ(p.topology.chains.size(), c.topology.chains.size());
    for (std::uint32_t ch = 0; ch < p.topology.chains.size(); ++ch) {
        const core::ChainRef pc(p, core::ChainIndex(ch)), cc(c, core::ChainIndex(ch));
        // The chain name may stand in either label on the PDB side, so the author's label is
        // preferred and the other is the fallback. On the mmCIF side it must be the author's
        // label.
        EXPECT_EQ(pc.auth_label().value_or(pc.label().value_or("")), cc.auth_label());
    }
    for (std::uint32_t r = 0; r < p.topology.residues.size(); ++r) {
        const core::ResidueRef pr(p, core::ResidueIndex(r)), cr(c, core::ResidueIndex(r));
        // The same choice for residue numbers: the PDB side may hold the sentinel in place of an
        // author's number, and then the plain number is used.
        const std::int32_t p_number = p.topology.residues.auth_number[r] != core::NO_SEQUENCE_NUMBER
                                          ? p.topology.residues.auth_number[r]
                                          : p.topology.residues.number[r];
        EXPECT_EQ(p_number, c.topology.residues.auth_number[r]);
        EXPECT_EQ(pr.ins_code(), cr.ins_code());
    }

    const auto p_secondary = secondary_of(from_pdb->structure);
    const auto c_secondary = secondary_of(from_cif->structure);
    ASSERT_EQ(p_secondary.size(), 14u);
    // Just the kind of structure is compared here, residue by residue. The sources are checked
    // below on single residues inside the file's ranges: index 3 is residue 4 of the helix 2 to 6,
    // and index 10 is residue 11 of the strand 9 to 12.
    for (std::size_t r = 0; r < 14; ++r) EXPECT_EQ(p_secondary[r].first, c_secondary[r].first) << r;
    EXPECT_EQ(p_secondary[3], std::make_pair(SecondaryStructure::AlphaHelix, SecondarySource::File));
    EXPECT_EQ(c_secondary[3], std::make_pair(SecondaryStructure::AlphaHelix, SecondarySource::File));
    EXPECT_EQ(c_secondary[10], std::make_pair(SecondaryStructure::Strand, SecondarySource::File));
    EXPECT_EQ(p_secondary[10].second, SecondarySource::File);
}

}  // namespace
}  // namespace korvalin::engine::facade

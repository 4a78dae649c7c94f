// Protein conformation scoring: backbone and side-chain torsions of peptides
// built from chosen angles, scored against small invented tables.
#include "validate/builtin/protein_conformation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "builtin_container_fixture.hpp"
#include "core/coords/coordinate_block.hpp"
#include "geom/ic/internal_coordinates.hpp"
#include "validate/builtin/reference_data.hpp"
#include "validate/builtin/reference_tables.hpp"
#include "validate_fixture.hpp"

namespace korvalin::validate::builtin {
namespace {

using validate::testing::context_with;
using validate::testing::Molecule;

constexpr double kProteinNaN = std::numeric_limits<double>::quiet_NaN();
// Code of a row that was not classed. The summary leaves such rows out of its evaluated counts, so
// the code must stay distinct from class 0, which does count.
constexpr std::uint8_t kNone = ProteinTable::kNotScored;

// One residue of a built peptide. Its N, CA and C are placed from the
// previous residue so that omega and phi come out as given, and the next
// residue's N so that psi does; side-chain atoms CB, S1, S2, ... follow with
// chi1 = N-CA-CB-S1, chi2 = CA-CB-S1-S2 and so on.
struct Spec {
    std::string_view name;
    double phi = -63.0;
    double psi = -43.0;
    double omega = 180.0;
    std::vector<double> chi = {};
    float gap = 0.0f;                           // added to the 1.33 angstrom C-N bond before the residue
    bool new_chain = false;                     // the residue starts a new chain
    std::vector<std::string_view> drop = {};    // atoms left out
    std::vector<std::string_view> absent = {};  // atoms without a position
};

double rad(double degrees) { return degrees * std::numbers::pi / 180.0; }

// Walks along the backbone three atoms at a time and returns raw data, so that a test can still
// alter it before making a Structure. specs must not be empty, since specs.front() is read at
// once; a structure without residues comes from Molecule directly. The psi of the last Spec has no
// effect, because no further N is placed from it.
core::StructureData peptide_data(const std::vector<Spec>& specs) {
    using geom::ic::place_atom;
    using P = geom::Position;
    Molecule m;
    // The first residue has no predecessor, so its N sits at the origin, its CA on the x axis, and
    // its C turns about the arbitrary point (0, 1, 0). Its phi therefore changes the placement in
    // space but cannot be measured, as no C comes before the N.
    P n{0, 0, 0}, ca{1.458f, 0, 0}, c{};
    c = *place_atom(P{0, 1, 0}, n, ca, 1.525, rad(111.0), rad(specs.front().phi));
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const Spec& s = specs[i];
        if (i > 0) {
            // The torsion N-CA-C-N is the psi of the previous residue, CA-C-N-CA the omega and
            // C-N-CA-C the phi of this one. Hence psi is read from specs[i - 1] and the other two
            // from s. A gap of 0.7 stretches the C-N bond to 2.03 angstrom and leaves the angles
            // and torsions alone.
            const P next_n = *place_atom(n, ca, c, 1.33 + s.gap, rad(116.2), rad(specs[i - 1].psi));
            const P next_ca = *place_atom(ca, c, next_n, 1.458, rad(121.7), rad(s.omega));
            const P next_c = *place_atom(c, next_n, next_ca, 1.525, rad(111.0), rad(s.phi));
            // Moved on after all three atoms are placed, since next_ca and next_c still need the
            // old ca and c.
            n = next_n, ca = next_ca, c = next_c;
        }
        // A new chain changes where the residue is filed, not where it lies. Its N is still at
        // bonding distance from the C before it, so a link missing there is due to the chain
        // boundary and not to the distance.
        if (i == 0 || s.new_chain) m.chain();
        m.residue(s.name);
        // A dropped atom is not in the residue at all, while an absent one is listed with an empty
        // position. Neither list affects the geometry, so the atoms that follow land where they
        // would have been anyway.
        const auto put = [&](std::string_view atom, const P& at) {
            if (std::find(s.drop.begin(), s.drop.end(), atom) != s.drop.end()) return;
            std::optional<core::Vec3f> position = core::Vec3f{at[0], at[1], at[2]};
            if (std::find(s.absent.begin(), s.absent.end(), atom) != s.absent.end()) position.reset();
            m.atom(atom, atom == "N" ? "N" : "C", position);
        };
        put("N", n);
        put("CA", ca);
        put("C", c);
        // CB is placed by a C-N-CA-CB torsion of 122.5 degrees, for glycine too. side then starts
        // as N, CA, CB, the first three atoms of chi1.
        std::vector<P> side = {n, ca, *place_atom(c, n, ca, 1.53, rad(110.5), rad(122.5))};
        put("CB", side.back());
        for (std::size_t k = 0; k < s.chi.size(); ++k) {
            // The last three atoms carry the next one: with k = 0 they are N, CA and CB and give
            // S1, with k = 1 they are CA, CB and S1 and give S2. Names have a single digit, which
            // is enough for nine chis.
            const std::size_t last = side.size() - 1;
            side.push_back(*place_atom(side[last - 2], side[last - 1], side[last], 1.52, rad(113.0), rad(s.chi[k])));
            put(std::string("S") + static_cast<char>('1' + k), side.back());
        }
    }
    return m.finish_data();
}

core::Structure peptide(const std::vector<Spec>& specs) { return core::Structure(peptide_data(specs)); }

// The atoms of chi k (from 1) of a built residue.
std::array<std::string, 4> chi_atoms(std::size_t k) {
    // Chi k starts at chain[k - 1], so chi1 is N, CA, CB, S1 and chi5 is S2, S3, S4, S5. k must
    // lie in 1 to 5: 0 would wrap the index, and 6 would read past the S5 entry.
    const std::vector<std::string> chain = {"N", "CA", "CB", "S1", "S2", "S3", "S4", "S5"};
    return {chain[k - 1], chain[k], chain[k + 1], chain[k + 2]};
}

// Pairs a rotamer table name with the first few chis. Their number need not match the axes of the
// table, and the tests rely on that: ARG gets five chis for a table of two axes, THR two for a
// table of four.
ChiDefinition definition(std::string table, std::size_t chis) {
    ChiDefinition out{std::move(table), {}};
    for (std::size_t k = 1; k <= chis; ++k) out.chis.push_back(chi_atoms(k));
    return out;
}

// Grid fills by category (general 1.0, glycine 0.001, trans-proline 1e-6,
// cis-proline 1.0, pre-proline 0.001, isoleucine/valine 0), with the
// pre-proline cell of phi -61, psi 139 at 1.0; favoured from 0.5, outliers
// below 0.0005.
std::string grid_container() {
    // The fill bytes are logarithmic: 255 decodes to 1, 128 to 0.001 and 1 to 1e-6, while 0 is a
    // true zero.
    std::string body = validate::testing::rama_body(6, {255, 128, 1, 255, 128, 0});
    // The body is a count byte, then 8 bytes and 180 * 180 = 32400 cells per grid, so 4 * (8 +
    // 32400) skips grids 0 to 3 and reaches category 4, pre-proline. (-61 + 180) / 2 is 59.5, phi
    // bin 59, and (139 + 180) / 2 is 159.5, psi bin 159. Both angles lie in the middle of a 2
    // degree bin, so rounding of the built coordinates cannot push them into a neighbour.
    body[1 + 4 * (8 + 32400) + 8 + rama_bin(-61) * 180 + rama_bin(139)] = '\xFF';
    return validate::testing::container(
        "KVR2", validate::testing::rama_header("0.5", "0.0005 0.0005 0.0005 0.0005 0.0005 0.0005"), body);
}

// "one": 36 bins of 10 degrees, class 2 at 60-70, class 3 at 300-310, else 1.
// "two": 36 bins over 360 by 2 over 180; class 2 at bins (18, 0), else 0.
// "four": four axes of one bin, class 2.
std::string rotamer_container() {
    using validate::testing::rotamer_record;
    using validate::testing::run;
    // Runs fill the cells with the last axis moving fastest. In "one", 6 + 1 + 23 = 30 cells
    // precede the class 3 run, which puts it on bin 30, and the total is 36. In "two", cell (18,
    // 0) has index 18 * 2 + 0 = 36, hence the 36 zeros ahead of it, and 36 + 1 + 35 = 72 cells.
    return validate::testing::container(
        "KVT2", validate::testing::identity_header("rotamers"),
        validate::testing::rotamer_body(
            {rotamer_record("one", {{36, 0}}, {run(6, 1), run(1, 2), run(23, 1), run(1, 3), run(5, 1)}),
             rotamer_record("two", {{36, 0}, {2, 1}}, {run(36, 0), run(1, 2), run(35, 0)}),
             rotamer_record("four", {{1, 0}, {1, 0}, {1, 0}, {1, 0}}, {run(1, 2)})}));
}

// Owns the invented tables and the requests that select them. The order of the members matters,
// because they are initialised as declared: the store is opened on dir, and the reference set on
// the store.
struct Tables {
    chem::testing::TempDir dir;
    std::shared_ptr<chem::TableStore> store = chem::TableStore::with_data_dir(dir.str());
    ReferenceSet references = ReferenceSet::over(store);

    // The two containers are stored under names that the requests repeat as text, while the chi
    // definitions are supplied as an object. MET points at a table the rotamer container does not
    // have, and residues without an entry, such as ALA and PRO, get no chis.
    Tables() {
        store->insert_table<RamaGrids>("grids", grid_container());
        store->insert_table<RotamerTables>("rotamers", rotamer_container());
        ChiDefinitions chis;
        chis.residues.emplace("SER", definition("one", 1));
        chis.residues.emplace("HIS", definition("one", 1));
        chis.residues.emplace("ARG", definition("two", 5));
        chis.residues.emplace("LYS", definition("one", 4));
        chis.residues.emplace("MET", definition("absent", 1));
        chis.residues.emplace("THR", definition("four", 2));
        references.rama = ReferenceRequest::text("grids");
        references.rotamer = ReferenceRequest::text("rotamers");
        references.chi = ReferenceRequest::supplied<ChiDefinitions>(
            std::make_shared<const chem::Provided<ChiDefinitions>>(chem::Provided<ChiDefinitions>{
                chem::TableIdentity::supplied("chis", "2", "invented", "CC0-1.0"), chis}));
    }

    // A failure is recorded without ending the test, and an empty table comes back, which
    // expect_rows then rejects by its size. Streaming table.error() is fine on success, because
    // gtest evaluates the message just when the check fails.
    ProteinTable score(const core::Structure& structure, std::size_t workers = 1) const {
        const Layout layout(structure);
        auto table = protein_table(layout, references, context_with(workers));
        EXPECT_TRUE(table) << table.error().message();
        return table ? std::move(*table) : ProteinTable{};
    }
};

// What one row should hold; NaN for an angle that must be undefined.
struct Row {
    const char* what;
    double phi, psi, omega;
    // kNone in one of these codes means not scored. In the rows below, a category of kNone goes
    // with a Ramachandran class of kNone and a NaN density.
    std::uint8_t category, rama, rotamer, omega_class;
    float density;
    std::array<double, 4> chi = {kProteinNaN, kProteinNaN, kProteinNaN, kProteinNaN};
};

// NaN is unequal even to itself, so an undefined angle needs a check of its own. The 0.01 degree
// of slack absorbs the rounding of float coordinates.
void expect_angle(float got, double want, const std::string& what) {
    if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << what << ": " << got;
    } else {
        // Angles compare on the circle: -180 and 180 are one angle.
        EXPECT_NEAR(std::remainder(got - want, 360.0), 0.0, 0.01) << what << ": " << got << " for " << want;
    }
}

// The ASSERTs leave this function before the loop can index past a column, but the calling test
// carries on. chi is one flat column with four slots per residue, so the slot k of row i is 4 * i
// + k.
void expect_rows(const ProteinTable& table, const std::vector<Row>& rows) {
    ASSERT_EQ(table.size(), rows.size());
    ASSERT_EQ(table.chi.size(), 4 * rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const std::string what = std::to_string(i) + " " + r.what;
        expect_angle(table.phi[i], r.phi, what + " phi");
        expect_angle(table.psi[i], r.psi, what + " psi");
        expect_angle(table.omega[i], r.omega, what + " omega");
        for (std::size_t k = 0; k < 4; ++k)
            expect_angle(table.chi[4 * i + k], r.chi[k], what + " chi" + std::to_string(k + 1));
        EXPECT_EQ(table.rama_category[i], r.category) << what;
        EXPECT_EQ(table.rama_class[i], r.rama) << what;
        EXPECT_EQ(table.rotamer_class[i], r.rotamer) << what;
        EXPECT_EQ(table.omega_class[i], r.omega_class) << what;
        // Densities must match exactly, since a grid cell decodes to one fixed value whatever the
        // rounding of the angles.
        if (std::isnan(r.density)) {
            EXPECT_TRUE(std::isnan(table.rama_density[i])) << what;
        } else {
            EXPECT_EQ(table.rama_density[i], r.density) << what;
        }
    }
}

constexpr float kFNaN = std::numeric_limits<float>::quiet_NaN();
// Taken from the same conversion the library offers, so that the exact comparison does not hinge
// on how the literal 0.001f rounds.
const float kByte128 = rama_density_of_byte(128);

TEST(ProteinConformation, ScoresEveryResidueOfTwoChains) {
    const Tables tables;
    // Neighbours matter here as much as names: a residue before a linked PRO is pre-proline, the
    // gap of 0.7 cuts a chain in two, and the ALA without CA takes the omega away from the PRO
    // after it. Inserting or moving a residue can therefore change the rows around it.
    const core::Structure structure = peptide({
        {.name = "SER", .phi = -70, .psi = 150, .chi = {65}},
        {.name = "GLY", .phi = 80, .psi = 10},
        {.name = "PRO", .phi = -65, .psi = 140},
        {.name = "ALA", .phi = -61, .psi = 139},
        {.name = "PRO", .phi = -75, .psi = 160, .omega = -10},
        {.name = "VAL", .phi = -120, .psi = 130, .omega = 90},
        {.name = "ILE", .phi = -100, .psi = 120},
        {.name = "PRO", .phi = -60, .psi = 150, .omega = 160},
        {.name = "ALA", .phi = -90, .psi = 0, .omega = -170},
        {.name = "MSE", .phi = -60, .psi = -40, .new_chain = true},
        {.name = "HID", .phi = -60, .psi = -40, .chi = {-55}},
        {.name = "ARG", .phi = -60, .psi = -40, .chi = {185, -100, 60, 70, 80}},
        {.name = "LYS", .phi = -60, .psi = -40, .chi = {60, 70, 80, 90}, .drop = {"S4"}},
        {.name = "MET", .phi = -60, .psi = -40, .chi = {62}},
        {.name = "THR", .phi = -60, .psi = -40, .chi = {60, 70}},
        {.name = "GLY", .phi = -60, .psi = -40, .gap = 0.7f},
        {.name = "ALA", .phi = -60, .psi = -40, .drop = {"CA"}},
        {.name = "PRO", .phi = -60, .psi = -40},
        {.name = "ALA", .phi = -60, .psi = -40},
    });
    const ProteinTable table = tables.score(structure);
    const double N = kProteinNaN;
    // Classes are 0 outlier, 1 allowed, 2 favoured; for omega 0 is trans, 1 cis, 2 twisted.
    // Glycine's 0.001 lies between the cut-offs 0.0005 and 0.5, hence allowed. HID's chi of -55 is
    // 305 on the circle, bin 30 of "one", and the cell value 3 there is reported as class 0. ARG's
    // 185 falls in bin 18, and -100 becomes 80 under the period of 180, bin 0, which is the class
    // 2 cell of "two".
    expect_rows(table, {
                           // The first residue: no phi, omega or Ramachandran class, but its chi.
                           {"SER first", N, 150, N, kNone, kNone, 2, kNone, kFNaN, {65, N, N, N}},
                           // Glycine before a linked proline stays glycine.
                           {"GLY", 80, 10, 180, 1, 1, kNone, 0, kByte128},
                           {"PRO trans", -65, 140, 180, 2, 0, kNone, 0, 0.000001f},
                           {"ALA pre-proline", -61, 139, 180, 4, 2, kNone, 0, 1.0f},
                           {"PRO cis", -75, 160, -10, 3, 2, kNone, 1, 1.0f},
                           {"VAL twisted", -120, 130, 90, 5, 0, kNone, 2, 0.0f},
                           {"ILE pre-proline", -100, 120, 180, 4, 1, kNone, 0, kByte128},
                           {"PRO", -60, 150, 160, 2, 0, kNone, 0, 0.000001f},
                           // The last residue of a chain keeps its omega class.
                           {"ALA last", -90, N, -170, kNone, kNone, kNone, 0, kFNaN},
                           {"MSE", N, N, N, kNone, kNone, kNone, kNone, kFNaN},
                           // HID is scored as HIS, after a linked (non-standard) residue.
                           {"HID", -60, -40, 180, 0, 2, 0, 0, 1.0f, {-55, N, N, N}},
                           // Five chis listed: four stored, the table's two axes used.
                           {"ARG", -60, -40, 180, 0, 2, 2, 0, 1.0f, {-175, -100, 60, 70}},
                           // The fourth chi atom is missing: no class, though "one" has one axis.
                           {"LYS", -60, -40, 180, 0, 2, kNone, 0, 1.0f, {60, 70, 80, N}},
                           // No rotamer table of the defined name.
                           {"MET", -60, -40, 180, 0, 2, kNone, 0, 1.0f, {62, N, N, N}},
                           // The table has more axes than the residue has chis.
                           {"THR", -60, N, 180, kNone, kNone, kNone, 0, kFNaN, {60, 70, N, N}},
                           // C-N 2.03 angstrom: a break on both sides.
                           {"GLY after a break", N, -40, N, kNone, kNone, kNone, kNone, kFNaN},
                           {"ALA without CA", N, N, N, kNone, kNone, kNone, kNone, kFNaN},
                           // Omega is undefined (no CA before it), phi is not: trans-proline.
                           {"PRO without omega", -60, -40, N, 2, 0, kNone, kNone, 0.000001f},
                           {"ALA last", -60, N, 180, kNone, kNone, kNone, 0, kFNaN},
                       });
    // The order is part of the comparison: grids, rotamers, chis.
    EXPECT_EQ(table.tables,
              (std::vector<chem::TableIdentity>{chem::TableIdentity::supplied("grids", "1", "invented", "CC0-1.0"),
                                                chem::TableIdentity::supplied("rotamers", "1", "invented", "CC0-1.0"),
                                                chem::TableIdentity::supplied("chis", "2", "invented", "CC0-1.0")}));
    const ProteinSummary summary = table.summary();
    // The order is Ramachandran evaluated, favoured, allowed, outliers, the same four for
    // rotamers, then omega evaluated, cis, twisted. Of 19 rows, 12 have a Ramachandran class (6 +
    // 2 + 4) and three a rotamer class: SER, ARG and the outlier HID. Omega reaches 14 because
    // three residues with no psi keep their omega class, while the PRO without omega drops out: 12
    // + 3 - 1.
    EXPECT_EQ(summary.values(), (std::array<std::uint64_t, 11>{12, 6, 2, 4, 3, 2, 0, 1, 14, 1, 1}));
}

TEST(ProteinConformation, AngleClassesAndBins) {
    struct Omega {
        double omega;
        std::uint8_t cls;
    };
    // Both limits belong to the outer classes: up to 30 degrees from 0 is cis, 150 and beyond is
    // trans, and what lies strictly between is twisted, whatever the sign.
    for (const Omega& c : {Omega{0, 1}, Omega{30, 1}, Omega{-30, 1}, Omega{30.000001, 2}, Omega{90, 2},
                           Omega{149.999999, 2}, Omega{150, 0}, Omega{-150, 0}, Omega{180, 0}}) {
        EXPECT_EQ(omega_class(c.omega), c.cls) << c.omega;
    }
    struct Bin {
        double angle;
        std::size_t bin;
    };
    // Bins are 2 degrees wide and start at -180, on the circle: 540 + 180 = 720 comes round to bin
    // 0, and -180.000001 lands just below the top, in bin 179. NaN gives 0, a valid index that
    // says nothing about the angle, so callers have to test for NaN themselves.
    for (const Bin& c : {Bin{-180, 0}, Bin{180, 0}, Bin{540, 0}, Bin{-178.000001, 0}, Bin{-178, 1}, Bin{0, 90},
                         Bin{179.999999, 179}, Bin{-180.000001, 179}, Bin{kProteinNaN, 0}}) {
        EXPECT_EQ(rama_bin(c.angle), c.bin) << c.angle;
    }
    struct Rotamer {
        double chi;
        std::uint64_t bins;
        double period;
        std::uint64_t bin;
    };
    // Bins count from 0 degrees here, not from -180. -5 equals 355 and falls in bin 35 of 36, and
    // -100 under a period of 180 equals 80, the first of two bins of 90 degrees. The value just
    // below 360 checks that rounding does not yield bin 36, one past the end.
    for (const Rotamer& c : {Rotamer{185, 36, 360, 18}, Rotamer{-5, 36, 360, 35}, Rotamer{360, 36, 360, 0},
                             Rotamer{-100, 2, 180, 0}, Rotamer{100, 2, 180, 1}, Rotamer{-0.0, 3, 360, 0},
                             Rotamer{kProteinNaN, 36, 360, 0}, Rotamer{359.9999999999, 36, 360, 35}}) {
        EXPECT_EQ(rotamer_bin(c.chi, c.bins, c.period), c.bin) << c.chi << " " << c.bins << " " << c.period;
    }
}

TEST(ProteinConformation, RowsWithoutAminoAcidsOrPositions) {
    const Tables tables;
    // No residue at all.
    const ProteinTable empty = tables.score(Molecule().finish());
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_TRUE(empty.chi.empty());
    // The tables are recorded even when there was nothing to score with them.
    EXPECT_EQ(empty.tables.size(), 3u);
    EXPECT_EQ(empty.summary(), ProteinSummary{});

    // No amino acid: every row empty, every count 0.
    const ProteinTable none = tables.score(peptide({{.name = "MSE"}, {.name = "DAL"}, {.name = "ala"}}));
    // MSE, DAL and lower-case ala are not taken as amino acids; case matters. The three are
    // properly bonded, so a NaN phi comes from the names and not from a break.
    ASSERT_EQ(none.size(), 3u);
    EXPECT_EQ(none.rama_class, std::vector<std::uint8_t>(3, kNone));
    EXPECT_EQ(none.rama_category, std::vector<std::uint8_t>(3, kNone));
    EXPECT_EQ(none.rotamer_class, std::vector<std::uint8_t>(3, kNone));
    EXPECT_EQ(none.omega_class, std::vector<std::uint8_t>(3, kNone));
    for (float v : none.phi) EXPECT_TRUE(std::isnan(v));
    EXPECT_EQ(none.summary(), ProteinSummary{});

    // A structure whose coordinate block is empty: amino acids measure nothing.
    core::StructureData data = peptide_data({{.name = "SER", .chi = {65}}, {.name = "ALA"}});
    // Residues and atoms stay and just the positions are swapped, which has to happen before the
    // data is moved into a Structure. With its positions the SER would have a psi and a chi1.
    data.coordinates = core::CoordinateStore::shared(core::CoordinateBlock());
    const ProteinTable blind = tables.score(core::Structure(std::move(data)));
    ASSERT_EQ(blind.size(), 2u);
    for (const std::vector<float>* column : {&blind.phi, &blind.psi, &blind.omega, &blind.chi, &blind.rama_density}) {
        for (float v : *column) EXPECT_TRUE(std::isnan(v));
    }
    EXPECT_EQ(blind.summary(), ProteinSummary{});
}

TEST(ProteinConformation, AbsentPositionIsAMissingAtom) {
    // CA of the second residue has no position: C-N still links the two, but
    // omega, phi and chi1 are not defined and nothing is classed from them.
    const core::Structure structure =
        peptide({{.name = "SER", .chi = {65}}, {.name = "SER", .chi = {65}, .absent = {"CA"}}});
    const ProteinTable table = Tables().score(structure);
    ASSERT_EQ(table.size(), 2u);
    // This psi needs the N of the second residue, which has a position, and not its CA.
    EXPECT_FALSE(std::isnan(table.psi[0]));
    EXPECT_EQ(table.rotamer_class[0], 2);
    EXPECT_TRUE(std::isnan(table.omega[1]));
    EXPECT_TRUE(std::isnan(table.phi[1]));
    // With four slots per row, slot 4 is chi1 of the second residue.
    EXPECT_TRUE(std::isnan(table.chi[4]));
    EXPECT_EQ(table.omega_class[1], kNone);
    EXPECT_EQ(table.rotamer_class[1], kNone);
}

TEST(ProteinConformation, SameResultForEveryWorkerCount) {
    const Tables tables;
    std::vector<Spec> specs;
    const std::array<std::string_view, 6> names = {"SER", "GLY", "PRO", "ARG", "VAL", "LYS"};
    for (std::size_t i = 0; i < 700; ++i) {
        // 37 and 53 share no divisor with 360, so phi and psi jump through the whole degrees and
        // spread the rows over the grids. A new chain starts at residues 299 and 599, which gives
        // chains of 299, 300 and 101 residues.
        specs.push_back({.name = names[i % names.size()],
                         .phi = -180.0 + static_cast<double>(i * 37 % 360),
                         .psi = -180.0 + static_cast<double>(i * 53 % 360),
                         .omega = i % 11 == 0 ? 5.0 : 178.0,
                         .chi = {static_cast<double>(i * 29 % 360), static_cast<double>(i * 7 % 180)},
                         .new_chain = i % 300 == 299});
    }
    const core::Structure structure = peptide(specs);
    const ProteinTable one = tables.score(structure, 1);
    const ProteinTable four = tables.score(structure, 4);
    // Undefined angles are NaN, which vector equality would call different, so the bytes are
    // compared. This is also stricter, as 0.0 and -0.0 do not pass for equal.
    const auto same_bits = [](const std::vector<float>& a, const std::vector<float>& b) {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
    };
    ASSERT_EQ(one.size(), 700u);
    EXPECT_TRUE(same_bits(one.phi, four.phi));
    EXPECT_TRUE(same_bits(one.psi, four.psi));
    EXPECT_TRUE(same_bits(one.omega, four.omega));
    EXPECT_TRUE(same_bits(one.chi, four.chi));
    EXPECT_TRUE(same_bits(one.rama_density, four.rama_density));
    EXPECT_EQ(one.rama_category, four.rama_category);
    EXPECT_EQ(one.rama_class, four.rama_class);
    EXPECT_EQ(one.rotamer_class, four.rotamer_class);
    EXPECT_EQ(one.omega_class, four.omega_class);
    // Guards against two runs that agree because they scored nothing. The six residues at chain
    // ends have no Ramachandran class, which leaves 694. Omega is 5 at the 64 multiples of 11, and
    // residue 0 has no omega, so 63 peptides are cis.
    EXPECT_GT(one.summary().rama_evaluated, 600u);
    EXPECT_GT(one.summary().cis_peptides, 50u);
}

TEST(ProteinConformation, TableSelectionFailures) {
    const core::Structure structure = peptide({{.name = "ALA"}});
    const Layout layout(structure);
    struct Case {
        const char* what;
        std::function<void(ReferenceSet&)> change;
        std::string_view kind;
    };
    // The first case spoils two requests to show which error is reported, the others one each. An
    // unknown name and a profile request both end in NoTable, told apart by kind.
    const std::vector<Case> cases = {
        // The Ramachandran table is selected first: its error wins.
        {"no grids",
         [](ReferenceSet& s) { s.rama = ReferenceRequest::text("absent"), s.chi = ReferenceRequest::profile(); },
         "ramachandran"},
        {"no rotamers", [](ReferenceSet& s) { s.rotamer = ReferenceRequest::profile(); }, "rotamer"},
        {"no chi table", [](ReferenceSet& s) { s.chi = ReferenceRequest::text("absent"); }, "chi"},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so that one change does not carry over to the next.
        Tables tables;
        c.change(tables.references);
        const auto result = protein_table(layout, tables.references, context_with(1));
        ASSERT_FALSE(result) << c.what;
        // as gives null for another kind of error, so the ASSERTs must come before the pointers
        // are used.
        const auto* error = result.error().as<chem::TableError>();
        ASSERT_NE(error, nullptr) << c.what;
        ASSERT_NE(error->as<chem::TableError::NoTable>(), nullptr) << c.what;
        EXPECT_EQ(error->as<chem::TableError::NoTable>()->kind, c.kind) << c.what;
        EXPECT_EQ(result.error().code(), core::Code::error(7102)) << c.what;
    }
    // A damaged container is the store's malformed-table error.
    Tables tables;
    // Takes the place of the good grids the constructor stored under this name. The fault surfaces
    // when protein_table asks for the table, and the message names the in-memory entry.
    tables.store->insert_table<RamaGrids>("grids", validate::testing::container("KVR2", "name: x\n", ""));
    const auto result = protein_table(layout, tables.references, context_with(1));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), core::Code::error(2201));
    EXPECT_EQ(result.error().message(), "memory:grids.rama: ramachandran table: missing `version` header");
}

TEST(ProteinSummary, CountsEveryCodeButNotScored) {
    ProteinTable table;
    // The columns are filled by hand and the angles left empty, since the counts rest on the class
    // codes alone. A code above 2 counts as favoured: 2 and 7 here make two, as do 2 and 9 among
    // the rotamers.
    table.rama_class = {0, 1, 2, 7, kNone, 1};
    table.rotamer_class = {kNone, 2, 9, 0};
    table.omega_class = {0, 1, 2, 3, kNone, 1};
    ProteinSummary want;
    want.rama_evaluated = 5, want.rama_outliers = 1, want.rama_allowed = 2, want.rama_favoured = 2;
    want.rotamer_evaluated = 3, want.rotamer_outliers = 1, want.rotamer_allowed = 0, want.rotamer_favoured = 2;
    // Code 3 is evaluated but is neither cis nor twisted, and the same holds for the trans code 0,
    // so 2 + 1 falls short of 5.
    want.omega_evaluated = 5, want.cis_peptides = 2, want.twisted_peptides = 1;
    EXPECT_EQ(table.summary(), want);
    // The names use the same indexes as values(), so reordering one means reordering the other.
    EXPECT_EQ(ProteinSummary::kNames[3], "rama_outliers");
    EXPECT_EQ(ProteinSummary::kNames[10], "twisted_peptides");
}

}  // namespace
}  // namespace korvalin::validate::builtin

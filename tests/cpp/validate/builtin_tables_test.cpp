// The text reference tables of the built-in scorings: geometry targets, chi
// definitions and the nucleic policy, decoded alone and through the store.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "chem/table_fixture.hpp"
#include "chem/tables/table_store.hpp"
#include "validate/builtin/layout.hpp"
#include "validate/builtin/nucleic_policy.hpp"
#include "validate/builtin/reference_tables.hpp"

namespace korvalin::validate::builtin {
namespace {

// Five lines of identity headers, so the first data line is line 6.
const std::string kTablesHead = "# invented values\nname: t\nversion: 1\nsource: test\nlicence: MIT\n";

// Reduces a decode to one string, so a test can compare the whole error text. A table that decodes
// gives `(decoded)`, which lets the same comparison assert success. K is any table kind with a
// static decode that takes the text and an identity.
template <class K>
std::string error_of(const std::string& text) {
    const auto decoded = K::decode(text, chem::TableIdentity{});
    return decoded ? std::string("(decoded)") : decoded.error().display();
}

TEST(GeometryTargets, RowsByKindAndResidue) {
    const auto decoded = GeometryTargets::decode(kTablesHead +
                                                     "bond\tALA\tN-CA\t1.459\t0.02\n"
                                                     "angle\tALA\tN-CA-C\t111\t2.7\tsome paper\n"
                                                     "bond\tALA\tN-CA\t1.5\t0.1\t\n"  // duplicate kept; tab trimmed
                                                     "link\t*\tC-N\t1.336\t0.023\n"
                                                     "link\t*\tCA-C-N\t117.2\t2.2\n"
                                                     "link\tPRO\tC-N\t1.341\t0.016\n"
                                                     "bond\t\tC-O\t1.23\t0.02\n",
                                                 chem::TableIdentity{});
    ASSERT_TRUE(decoded) << decoded.error().display();
    // The decode was given a default identity, so the expected name, version, source and licence
    // can only come from the header lines in the text.
    EXPECT_EQ(decoded->identity, chem::TableIdentity::supplied("t", "1", "test", "MIT"));
    const GeometryTargets& t = decoded->table;
    const auto ala = t.residue("ALA");
    // Two bond rows and one angle row name ALA, and they stay in file order in one list. The
    // repeated N-CA row becomes a third entry and does not replace the first, so ala[0] still has
    // mean 1.459 while ala[2] has 1.5.
    ASSERT_EQ(ala.size(), 3u);
    EXPECT_EQ(ala[0], (Target{{"N", "CA"}, 1.459, 0.02}));
    EXPECT_EQ(ala[1], (Target{{"N", "CA", "C"}, 111.0, 2.7}));
    EXPECT_EQ(ala[2].mean, 1.5);
    EXPECT_TRUE(t.residue("ala").empty());  // names are case-sensitive
    ASSERT_EQ(t.residue("").size(), 1u);    // an empty residue field is a name
    const auto gly = t.link("GLY");
    // GLY has no link row of its own, so it gets the two `*` rows, in file order, and no own list.
    ASSERT_EQ(gly.generic.size(), 2u);
    EXPECT_EQ(gly.generic[1].atoms, (std::vector<std::string>{"CA", "C", "N"}));
    EXPECT_FALSE(gly.own);
    const auto pro = t.link("PRO");
    ASSERT_TRUE(pro.own);
    // The own list holds the PRO row alone. The `*` rows are not merged into it, so a caller can
    // tell the residue's own C-N target of 1.341 from the generic 1.336.
    ASSERT_EQ(pro.own->size(), 1u);
    EXPECT_EQ((*pro.own)[0].sd, 0.016);

    // Link rows alone make a table.
    EXPECT_EQ(error_of<GeometryTargets>(kTablesHead + "link\t*\tC-N-CA\t121.7\t1.8\n"), "(decoded)");
}

struct ErrorCase {
    const char* what;
    std::string rows;
    std::string error;
};

class GeometryErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(GeometryErrors, Case) {
    EXPECT_EQ(error_of<GeometryTargets>(kTablesHead + GetParam().rows), GetParam().error) << GetParam().what;
}

// Shared by the cases with a wrong number of tab-separated fields. Five fields are accepted, or
// six with a source. The row written with spaces has no tab at all, so it is one single field.
const std::string kTabs = "geometry table, line 6: expected `kind residue atoms mean sd [source]` separated by tabs";

INSTANTIATE_TEST_SUITE_P(
    Cases, GeometryErrors,
    ::testing::Values(
        ErrorCase{"spaces", "bond ALA N-CA 1.459 0.02\n", kTabs},
        ErrorCase{"seven fields", "bond\tALA\tN-CA\t1.459\t0.02\tpaper\textra\n", kTabs},
        ErrorCase{"four fields", "bond\tALA\tN-CA\t1.459\n", kTabs},
        ErrorCase{"bond with three names", "bond\tALA\tN-CA-C\t1\t1\n",
                  "geometry table, line 6: `bond` with residue `ALA` and `N-CA-C` is not a valid row"},
        ErrorCase{"angle with two names", "angle\tALA\tN-CA\t1\t1\n",
                  "geometry table, line 6: `angle` with residue `ALA` and `N-CA` is not a valid row"},
        ErrorCase{"bond for every residue", "bond\t*\tC-N\t1\t1\n",
                  "geometry table, line 6: `bond` with residue `*` and `C-N` is not a valid row"},
        ErrorCase{"kind words are lower case", "Bond\tALA\tC-N\t1\t1\n",
                  "geometry table, line 6: `Bond` with residue `ALA` and `C-N` is not a valid row"},
        ErrorCase{"empty atom name", "bond\tALA\tN--CA\t1\t1\n",
                  "geometry table, line 6: `N--CA` is not two or three atom names joined by `-`"},
        ErrorCase{"four atom names", "link\t*\tA-B-C-D\t1\t1\n",
                  "geometry table, line 6: `A-B-C-D` is not two or three atom names joined by `-`"},
        ErrorCase{"sd 0", "bond\tALA\tN-CA\t1\t0\n", "geometry table, line 6: sd must be positive"},
        ErrorCase{"sd -0.1", "bond\tALA\tN-CA\t1\t-0.1\n", "geometry table, line 6: sd must be positive"},
        ErrorCase{"sd inf", "bond\tALA\tN-CA\t1\tinf\n", "geometry table, line 6: `inf` is not a number"},
        ErrorCase{"mean nan", "bond\tALA\tN-CA\tNaN\t1\n", "geometry table, line 6: `NaN` is not a number"},
        ErrorCase{"mean beyond double", "bond\tALA\tN-CA\t1e400\t1\n",
                  "geometry table, line 6: `1e400` is not a number"},
        ErrorCase{"mean with a space", "bond\tALA\tN-CA\t 1.5\t1\n", "geometry table, line 6: ` 1.5` is not a number"},
        ErrorCase{"mean with two signs", "bond\tALA\tN-CA\t+-1\t1\n", "geometry table, line 6: `+-1` is not a number"},
        ErrorCase{"source with a colon", "bond\tALA\tN-CA\t1\t1\tsee: paper\n",
                  "geometry table, line 6: unknown header `bond\tALA\tN-CA\t1\t1\tsee`"},
        ErrorCase{"headers only", "", "geometry table: the table has no rows"},
        ErrorCase{"error at the first bad line", "bond\tALA\tN-CA\t1\t1\n\n# c\nbond\tALA\tN-CA\t1\t0\n",
                  "geometry table, line 9: sd must be positive"}));

TEST(FiniteDouble, Grammar) {
    EXPECT_EQ(finite_double("+1.5"), 1.5);
    EXPECT_EQ(finite_double("-.5"), -0.5);
    EXPECT_EQ(finite_double("2."), 2.0);
    EXPECT_EQ(finite_double("1e-2"), 0.01);
    // Underflow and overflow differ: a value too small for a double becomes 0 and is accepted,
    // while `1e400` in the geometry cases is refused as not a number.
    EXPECT_EQ(finite_double("1e-400"), 0.0);
    // 1e-310 lies below the smallest normal double, about 2.2e-308, so it survives only as a
    // subnormal and must not be flushed to 0.
    EXPECT_GT(*finite_double("1e-310"), 0.0);
    // The whole text has to be a plain decimal number. strtod would accept `0x10`, `infinity` and
    // `nan`, and would read `1,5` or `1.5 ` up to the first character it cannot use, so its rules
    // are too loose here.
    for (const char* bad : {"", "+", "-", "1e", "0x10", "1,5", "1.5 ", "infinity", "nan", "--1"}) {
        EXPECT_FALSE(finite_double(bad)) << bad;
    }
}

TEST(ChiDefinitions, RowsAndErrors) {
    const auto decoded = ChiDefinitions::decode(kTablesHead +
                                                    "ASN\tasn\tN CA CB CG | CA CB CG OD1\n"
                                                    "SER\tser\tN CA CB OG\n",
                                                chem::TableIdentity{});
    ASSERT_TRUE(decoded) << decoded.error().display();
    const ChiDefinition* asn = decoded->table.find("ASN");
    ASSERT_NE(asn, nullptr);
    EXPECT_EQ(asn->table, "asn");
    // The `|` in the third field splits the ASN row into two chis of four atom names each, kept in
    // the order written.
    ASSERT_EQ(asn->chis.size(), 2u);
    EXPECT_EQ(asn->chis[1], (std::array<std::string, 4>{"CA", "CB", "CG", "OD1"}));
    // Lookup goes by the residue field, in its exact case. `asn` is the value of the row's table
    // field, so it finds nothing.
    EXPECT_EQ(decoded->table.find("asn"), nullptr);

    const std::vector<std::pair<std::string, std::string>> cases{
        {"ASN\tasn\tN CA CB\n", "chi table, line 6: `N CA CB` is not four atom names"},
        {"ASN\tasn\tN CA CB CG |  CA CB CG OD1 X \n", "chi table, line 6: `CA CB CG OD1 X` is not four atom names"},
        {"ASN\tasn\tN CA CB CG |\n", "chi table, line 6: `` is not four atom names"},
        {"ASN\tasn\tN CA CB CG\nASN\tasn2\tN CA CB CG\n", "chi table, line 7: residue `ASN` is defined twice"},
        {"ASN asn N CA CB CG\n", "chi table, line 6: expected `residue table chi | chi` separated by tabs"},
        {"ASN\tasn\tN CA CB CG\tx\n", "chi table, line 6: expected `residue table chi | chi` separated by tabs"},
        {"", "chi table: the table has no rows"},
        {"window: 1 2\n", "chi table, line 6: unknown header `window`"},
    };
    for (const auto& [rows, error] : cases) EXPECT_EQ(error_of<ChiDefinitions>(kTablesHead + rows), error) << rows;
}

const std::string kWindows = "c3_endo_phase: 0 36\nc2_endo_phase: 144 180\nc3_endo_delta: 65 104\n";

TEST(NucleicPolicy, WindowsAndErrors) {
    const auto decoded = NucleicPolicy::decode(kTablesHead + kWindows + "c2_endo_delta: 125 165\n20 95\n300\t60\n",
                                               chem::TableIdentity{});
    ASSERT_TRUE(decoded) << decoded.error().display();
    const NucleicPolicy& p = decoded->table;
    EXPECT_EQ(p.c2_endo_phase, (Window{144, 180}));
    EXPECT_EQ(p.c2_endo_delta, (Window{125, 165}));
    // Gamma rows have no key, may use a space or a tab between the numbers, and can be repeated.
    // The pair 300, 60 is kept as written, not swapped, because a low above the high means a
    // window that passes through 0.
    EXPECT_EQ(p.gamma, (std::vector<Window>{{20, 95}, {300, 60}}));

    const std::vector<std::pair<std::string, std::string>> cases{
        {kWindows + "20 95\n",
         "nucleic policy table: c3_endo_phase, c2_endo_phase, c3_endo_delta and c2_endo_delta are all required"},
        {kWindows + "c2_endo_delta: 125 165\n", "nucleic policy table: the table has no gamma window rows"},
        {kWindows + "c3_endo_delta: 1 2\n", "nucleic policy table, line 9: `c3_endo_delta` is given twice"},
        {kWindows + "c2_endo_delta: 125 165 170\n20 95\n",
         "nucleic policy table, line 9: expected two numbers `low high`"},
        {kWindows + "c2_endo_delta: 125 165\n20\n", "nucleic policy table, line 10: expected two numbers `low high`"},
        {kWindows + "c2_endo_delta: 125 165\n20 inf\n", "nucleic policy table, line 10: `inf` is not a number"},
        {kWindows + "c2_endo_delta: 125 165\nalpha: 1 2\n20 95\n",
         "nucleic policy table, line 10: unknown header `alpha`"},
    };
    for (const auto& [rows, error] : cases) EXPECT_EQ(error_of<NucleicPolicy>(kTablesHead + rows), error) << rows;
    // The identity headers are checked before the windows.
    EXPECT_EQ(error_of<NucleicPolicy>("name: t\n20 95\n"), "nucleic policy table: missing `version` header");
}

TEST(NucleicPolicy, WindowMembership) {
    struct Case {
        Window w;
        double angle;
        bool inside;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Angles and bounds are compared modulo 360, and both bounds are inside. For 300 to 60, -60
    // becomes 300 and is inside, while 60.001 is just outside. For -90 to 90 the low bound becomes
    // 270 and 450 becomes 90, the upper bound. For 0 to 360 both bounds become 0, so the window is
    // that single angle and 10 is outside. NaN is in no window.
    for (const Case& c : {Case{{300, 60}, 10, true}, Case{{300, 60}, 200, false}, Case{{300, 60}, 300, true},
                          Case{{300, 60}, 60, true}, Case{{300, 60}, -60, true}, Case{{300, 60}, 60.001, false},
                          Case{{0, 360}, 0, true}, Case{{0, 360}, 360, true}, Case{{0, 360}, 10, false},
                          Case{{0, 360}, 180, false}, Case{{20, 100}, 60, true}, Case{{20, 100}, 300, false},
                          Case{{160, 200}, 300, false}, Case{{-90, 90}, 450, true}, Case{{20, 100}, nan, false}}) {
        EXPECT_EQ(c.w.contains(c.angle), c.inside) << c.w.low << " " << c.w.high << " " << c.angle;
    }
}

// The three kinds through the store and a reference set.
TEST(BuiltinTables, ThroughTheStore) {
    // Declared first and so destroyed last, after the store and the reference set that work on the
    // directory.
    const chem::testing::TempDir dir;
    const auto store = chem::TableStore::with_data_dir(dir.str());
    store->insert_table<GeometryTargets>("g", kTablesHead + "bond\tALA\tN-CA\t1.459\t0.02\n");
    store->insert_table<ChiDefinitions>("c", kTablesHead + "SER\tser\tN CA CB OG\n");
    store->insert_table<NucleicPolicy>("n", kTablesHead + kWindows + "c2_endo_delta: 125 165\n20 95\n");
    // The sd of 0 makes this table malformed. Its error is looked for further down, where the
    // table is selected.
    store->insert_table<GeometryTargets>("bad", kTablesHead + "bond\tALA\tN-CA\t1.459\t0\n");

    ReferenceSet refs = ReferenceSet::over(store);
    refs.geometry = ReferenceRequest::text("g");
    refs.chi = ReferenceRequest::text("c");
    refs.nucleic = ReferenceRequest::text("n");
    const auto geometry = refs.select<GeometryTargets>(refs.geometry);
    ASSERT_TRUE(geometry);
    EXPECT_EQ((*geometry)->table.residue("ALA").size(), 1u);
    // Decoded once and shared.
    EXPECT_EQ(refs.select<GeometryTargets>(refs.geometry)->get(), geometry->get());
    ASSERT_TRUE(refs.select<ChiDefinitions>(refs.chi));
    ASSERT_TRUE(refs.select<NucleicPolicy>(refs.nucleic));

    // No profile entry: no table, naming the option.
    const auto missing = refs.select<NucleicPolicy>(ReferenceRequest::profile());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), core::Code::error(7102));
    // The general error is narrowed in two steps, first to a table error and then to its NoTable
    // case, which carries the option and the kind.
    const auto* none = missing.error().as<chem::TableError>()->as<chem::TableError::NoTable>();
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->option, "nucleic_table");
    EXPECT_EQ(none->kind, "nucleic");

    // A malformed table is E2201 with the kind's own text.
    const auto bad = refs.select<GeometryTargets>(ReferenceRequest::text("bad"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code(), core::Code::error(2201));
    // A substring search, because the store's message may put other text around the decoder's own
    // error.
    EXPECT_NE(bad.error().message().find("geometry table, line 6: sd must be positive"), std::string::npos)
        << bad.error().message();

    // A table file by path, and bytes that are not UTF-8.
    const std::string path = dir.write("x.chi", kTablesHead + "SER\tser\tN CA CB OG\n");
    EXPECT_TRUE(refs.select<ChiDefinitions>(ReferenceRequest::text(path)));
    // The byte 0xFF cannot occur in UTF-8. Only the 11 characters of `chi table: ` are compared,
    // which fixes the kind named and shows that no line number follows it.
    EXPECT_EQ(error_of<ChiDefinitions>(kTablesHead + "SER\tser\tN CA CB \xff\n").substr(0, 11), "chi table: ");
}

}  // namespace
}  // namespace korvalin::validate::builtin

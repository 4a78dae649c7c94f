/*
 * Checks how words and counts turn into surface-area options, and which diagnostics the area
 * errors produce. The words go through `SasaOptions::from_words`, which judges them in a fixed
 * order and looks up radius tables only when all of them are good. The fixture gives each of its
 * tests a table store on a private directory, with a profile that names an ionic table held in
 * memory. The error test needs no store and pins the codes, severities, texts and remedies that a
 * caller sees.
 */
#include "surface/exposure/structure_sasa.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <filesystem>
#include <string>

#include "chem/tables/table_store.hpp"
#include "core/diagnostic/render.hpp"
#include "surface/exposure/sasa_error.hpp"
#include "surface_fixture.hpp"

namespace korvalin::surface {
namespace {

using testing::expect_diagnostic;
using Kind = SasaMethod::Kind;

// A count left out becomes 960 for Shrake-Rupley and 20 for Lee-Richards. The largest accepted
// count, 65535, is the top of a 16-bit number.
TEST(SasaMethod, WordsAndCounts) {
    EXPECT_EQ(SasaMethod::named("sr", std::nullopt), (SasaMethod{Kind::ShrakeRupley, 960}));
    EXPECT_EQ(SasaMethod::named("shrake-rupley", 12), (SasaMethod{Kind::ShrakeRupley, 12}));
    EXPECT_EQ(SasaMethod::named("lee-richards", 7), (SasaMethod{Kind::LeeRichards, 7}));
    EXPECT_EQ(SasaMethod::named("lr", std::nullopt), (SasaMethod{Kind::LeeRichards, 20}));
    EXPECT_EQ(SasaMethod::named("lr", 65535), (SasaMethod{Kind::LeeRichards, 65535}));
    // Method words must match exactly, with no capitals, blanks or underscore. The heteroatom and
    // metal words differ in that blanks around them are trimmed.
    for (const std::string_view word : {"SR", " sr", "", "lee_richards"}) {
        const auto refused = SasaMethod::named(word, std::nullopt);
        ASSERT_FALSE(refused) << word;
        EXPECT_EQ(refused.error().message(),
                  "unknown SASA method `" + std::string(word) + "`; expected shrake-rupley or lee-richards");
    }
    // The count is checked before the word.
    for (const std::string_view word : {"sr", "bad"}) {
        EXPECT_EQ(SasaMethod::named(word, 0).error().message(), "the sample count must be between 1 and 65535");
    }
}

// A store over an empty private data directory whose profile names an
// ionic table registered in memory.
class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process number and the test name keep the directory private when several test
        // processes run at once.
        dir =
            std::filesystem::temp_directory_path() / ("korvalin-surface-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        // The stream closes with the statement, so the profile is complete before the store is
        // given the directory. The name `test-ionic` must be the one under which the table is
        // inserted below.
        std::ofstream(dir / "profile.txt") << "ionic-radii: test-ionic\n";
        store = chem::TableStore::with_data_dir(dir.string());
        store->insert_table<chem::IonicRadii>("test-ionic",
                                              "name: test-ionic\nversion: 1\nsource: test\nlicence: MIT\n"
                                              "Zn 2 IV - 0.6 0.74 yes\n");
    }
    // gtest calls this after a failed assertion as well, so the directory does not stay behind.
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::expected<SasaOptions, SasaWordError> words(std::optional<std::string_view> method,
                                                    std::optional<std::uint16_t> count,
                                                    std::optional<std::string_view> hetero,
                                                    std::optional<std::string_view> metal) {
        // The probe is left out, so these options carry its default, and the van der Waals table
        // is the profile's choice.
        return SasaOptions::from_words(method, count, std::nullopt, hetero, metal,
                                       chem::TableRequest<chem::VdwRadii>::profile(), *store);
    }

    std::filesystem::path dir;
    std::shared_ptr<chem::TableStore> store;
};

TEST_F(OptionsTest, DefaultsAreShrakeRupleyWithVdwMetalFallback) {
    const auto options = words(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(options) << options.error().message();
    EXPECT_EQ(options->method, (SasaMethod{Kind::ShrakeRupley, 960}));
    EXPECT_EQ(options->probe, 1.4f);
    // The float nearest to 1.4 is 1.39999997615814. A probe of 1.4 in double precision would be
    // off by about 2.4e-8 and fail the 1e-14 allowed here.
    EXPECT_NEAR(static_cast<double>(options->probe), 1.39999997615814, 1e-14);
    EXPECT_EQ(options->policy.hetero, chem::HeteroPolicy{});
    EXPECT_EQ(options->policy.fallback, chem::MetalFallback::Vdw);
    ASSERT_NE(options->policy.vdw, nullptr);
    // The vdw fallback still needs the metal site table but loads no ionic one, which is why the
    // applied policy counts a single metal table.
    EXPECT_NE(options->policy.metals.sites, nullptr);
    EXPECT_EQ(options->policy.metals.ionic, nullptr);
    const auto applied = options->applied_policy();
    EXPECT_EQ(applied.metal_tables.size(), 1u);
    EXPECT_EQ(applied.vdw, options->policy.vdw->identity);

    const auto none = words(std::nullopt, std::nullopt, std::nullopt, "none");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->applied_policy().metal_tables.empty());
}

TEST_F(OptionsTest, HeteroAndMetalWords) {
    // Blanks around the items are trimmed and the empty items between commas are skipped, so this
    // list is waters and ions.
    const auto listed = words("lr", 7, " waters , ions ,,", " ionic ");
    ASSERT_TRUE(listed) << listed.error().message();
    EXPECT_EQ(listed->method, (SasaMethod{Kind::LeeRichards, 7}));
    EXPECT_EQ(listed->policy.hetero, (chem::HeteroPolicy{true, false, true}));
    EXPECT_EQ(listed->policy.fallback, chem::MetalFallback::Ionic);
    EXPECT_NE(listed->policy.metals.sites, nullptr);
    ASSERT_NE(listed->policy.metals.ionic, nullptr);
    // The ionic fallback adds its own table to the site table, which makes two.
    EXPECT_EQ(listed->applied_policy().metal_tables.size(), 2u);

    // `solute` sets the second and third flags and leaves waters out, where the list above set the
    // first and third.
    EXPECT_EQ(words(std::nullopt, std::nullopt, "solute", std::nullopt)->policy.hetero,
              (chem::HeteroPolicy{false, true, true}));
    // `polymer` is accepted and equals the default, although the message for an unknown class does
    // not list it.
    EXPECT_EQ(words(std::nullopt, std::nullopt, "polymer", std::nullopt)->policy.hetero, chem::HeteroPolicy{});
    EXPECT_EQ(words(std::nullopt, std::nullopt, "Waters", std::nullopt).error().message(),
              "unknown heteroatom class `Waters`; expected none, solute, all, or a list of waters, ligands, ions");
    EXPECT_EQ(words(std::nullopt, std::nullopt, std::nullopt, "").error().message(),
              "unknown metal fallback ``; expected none, vdw or ionic");
}

TEST_F(OptionsTest, WordErrorsComeInOrderBeforeAnyTableLookup) {
    // Each of these lines puts one more word right, so the error moves from the method to the
    // heteroatom class and then to the metal fallback.
    EXPECT_NE(words("bad", std::nullopt, "bad", "bad").error().as<SasaWordError::UnrecognisedMethod>(), nullptr);
    EXPECT_EQ(words("sr", std::nullopt, "bad", "bad").error().as<chem::PolicyWordError>()->label, "heteroatom class");
    EXPECT_EQ(words("sr", std::nullopt, "none", "bad").error().as<chem::PolicyWordError>()->label, "metal fallback");
    // A table that does not exist is looked up only after every word passed.
    const auto missing = chem::TableRequest<chem::VdwRadii>::text("no-such-table");
    EXPECT_NE(SasaOptions::from_words("bad", std::nullopt, std::nullopt, std::nullopt, std::nullopt, missing, *store)
                  .error()
                  .as<SasaWordError::UnrecognisedMethod>(),
              nullptr);
    // With the words in order, the missing table is what fails, and its error is passed on with
    // the text unchanged.
    const auto table =
        SasaOptions::from_words("sr", std::nullopt, std::nullopt, std::nullopt, std::nullopt, missing, *store);
    ASSERT_FALSE(table);
    ASSERT_NE(table.error().as<chem::TableError>(), nullptr);
    EXPECT_EQ(table.error().message(), table.error().as<chem::TableError>()->message());
}

TEST_F(OptionsTest, ProbeIsTakenAsGivenEvenWhenNotFinite) {
    for (const float probe : {std::nanf(""), -1.0f, testing::kInf}) {
        const auto options = SasaOptions::from_words(std::nullopt, std::nullopt, probe, std::nullopt, std::nullopt,
                                                     chem::TableRequest<chem::VdwRadii>::profile(), *store);
        ASSERT_TRUE(options);
        // NaN is unequal to itself, so the bits are compared. The options do no range check on the
        // probe; `shrake_rupley` refuses a NaN or negative one when it runs.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(options->probe), std::bit_cast<std::uint32_t>(probe));
    }
}

TEST(SasaError, TextsAndDiagnostics) {
    expect_diagnostic(SasaError::radius_count(2, 3).to_diagnostic(), 5102,
                      "expected 2 radii to match the positions, found 3");
    EXPECT_EQ(SasaError::radius_count(2, 3).to_diagnostic().severity, core::Severity::Invalidating);
    const auto grid = SasaError::grid_too_large(343).to_diagnostic();
    expect_diagnostic(grid, 1903, "the grid would need 343 cells, over the limit");
    // The limit appears in the text only when it is passed in; the shorter form above ends without
    // it.
    expect_diagnostic(SasaError::grid_too_large(343, 100).to_diagnostic(), 1903,
                      "the grid would need 343 cells, over the limit of max_cells = 100");
    EXPECT_EQ(grid.severity, core::Severity::Breaking);
    const auto budget = SasaError::workspace_over_budget(1731, 1730).to_diagnostic();
    EXPECT_EQ(budget.code, core::Code::error(7001));
    EXPECT_EQ(budget.message(), "the surface operation needs 1731 bytes at peak, over the 1730-byte limit");
    // The remedy is the call's workspace limit, not the memory budget.
    EXPECT_EQ(budget.context_value("remedy"),
              "raise the call's workspace limit: max_workspace_bytes=1731 or more, or coarsen the grid (a larger "
              "resolution)");
    EXPECT_EQ(budget.severity, core::Severity::Invalidating);

    // Bad arguments share code 5101, grid and allocation limits use 1903, and a worker's panic has
    // a code of its own.
    const std::pair<SasaError, std::pair<std::uint16_t, std::string_view>> fixed[] = {
        {SasaError::invalid_probe(), {5101, "the probe radius must be finite and non-negative"}},
        {SasaError::non_finite_coordinate(1), {5101, "atom 1 has a non-finite coordinate"}},
        {SasaError::invalid_density(), {5101, "surface density must be finite and positive"}},
        {SasaError::no_test_points(), {5101, "at least one test point is required"}},
        {SasaError::invalid_grid(),
         {5101, "grid resolution must be positive and finite and max_cells must be non-zero"}},
        {SasaError::grid_index_domain(), {1903, "the requested grid dimensions exceed the host index domain"}},
        {SasaError::workspace_allocation(64), {1903, "the allocator refused a bounded 64-byte surface workspace"}},
        {SasaError::worker_panicked(), {9001, "a surface worker thread panicked"}},
    };
    for (const auto& [error, expected] : fixed)
        expect_diagnostic(error.to_diagnostic(), expected.first, expected.second);
    // An invalid radius says what most often causes one: an element the
    // radius table lacks.
    const core::Diagnostic radius = SasaError::invalid_radius().to_diagnostic();
    EXPECT_EQ(radius.code, core::Code::error(5101));
    EXPECT_EQ(radius.message(), "every radius must be finite and non-negative");
    const auto remedy = radius.context_value(core::kRemedyLabel);
    ASSERT_TRUE(remedy);
    // Only the key phrase is looked for, so the rest of the remedy can be reworded without
    // breaking the test.
    EXPECT_NE(remedy->find("element the radius table lacks"), std::string_view::npos);

    // Wrapping keeps the code of the spatial error: 1904 for a cancellation and 6009 for an atom
    // out of bounds.
    const auto cancelled = SasaError::from_spatial(spatial::SpatialError::cancelled());
    EXPECT_EQ(cancelled.to_diagnostic().code, core::Code::error(1904));
    EXPECT_EQ(cancelled.message(), "spatial operation cancelled");
    EXPECT_EQ(SasaError::from_spatial(spatial::SpatialError::atom_out_of_bounds(7)).to_diagnostic().code,
              core::Code::error(6009));
}

}  // namespace
}  // namespace korvalin::surface

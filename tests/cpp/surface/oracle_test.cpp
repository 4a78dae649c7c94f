// Areas of real proteins beside the peer's: the fixtures hold positions,
// radii and freesasa's per-atom areas (written once by
// tools/generate_sasa_oracle.py); the same settings here must give totals
// within 0.5% and per-atom differences summing to at most 5% of the total.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "surface/exposure/accessible_area.hpp"
#include "surface/exposure/lee_richards.hpp"
#include "surface_fixture.hpp"
#include "test_paths.hpp"

namespace korvalin::surface {
namespace {

struct Fixture {
    std::vector<spatial::Position> positions;
    std::vector<float> radii;
    std::vector<double> sr;
    std::vector<double> lr;
};

Fixture read_fixture(const std::string& name) {
    std::ifstream in(std::string(KORVALIN_TEST_DATA_DIR) + "/surface/" + name + "_freesasa.txt");
    Fixture out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        float x = 0, y = 0, z = 0, r = 0;
        double a = 0, b = 0;
        // The columns are position, radius, then the Shrake-Rupley and the Lee-Richards area. A
        // missing file gives an empty fixture and no error, which the size check in the test
        // catches.
        fields >> x >> y >> z >> r >> a >> b;
        out.positions.push_back({x, y, z});
        out.radii.push_back(r);
        out.sr.push_back(a);
        out.lr.push_back(b);
    }
    return out;
}

void expect_close(const std::vector<double>& ours, const std::vector<double>& peer, const std::string& what) {
    // One counter indexes both lists below, so unequal lengths must leave the helper here.
    ASSERT_EQ(ours.size(), peer.size()) << what;
    double total = 0, peer_total = 0, spread = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        total += ours[i];
        peer_total += peer[i];
        // Errors of opposite sign cancel in the total, so their sizes are summed too: +2 on one
        // atom and -2 on another leave the total alone but add 4 here.
        spread += std::fabs(ours[i] - peer[i]);
    }
    EXPECT_NEAR(total, peer_total, 0.005 * peer_total) << what;
    EXPECT_LE(spread, 0.05 * peer_total) << what;
}

class FreeSasaOracle : public ::testing::TestWithParam<const char*> {};

TEST_P(FreeSasaOracle, TotalsAndPerAtomAreasAgree) {
    const Fixture f = read_fixture(GetParam());
    ASSERT_GT(f.positions.size(), 500u) << "fixture missing or short";
    const auto context = testing::context_with(4);
    // The counts of 1000 and 100 belong to the fixtures: with others, the comparison would measure
    // the change of setting as well.
    const auto sr = shrake_rupley(f.positions, f.radii, 1000, 1.4f, context);
    const auto lr = lee_richards(f.positions, f.radii, 100, 1.4f, context);
    ASSERT_TRUE(sr) << sr.error().message();
    ASSERT_TRUE(lr) << lr.error().message();
    expect_close(*sr, f.sr, std::string(GetParam()) + " shrake-rupley");
    expect_close(*lr, f.lr, std::string(GetParam()) + " lee-richards");
}

// Each name is the part of a fixture's file name before `_freesasa.txt`.
INSTANTIATE_TEST_SUITE_P(RealProteins, FreeSasaOracle, ::testing::Values("adk_open", "1hvr", "1ahsA"));

}  // namespace
}  // namespace korvalin::surface

// Pairwise fitted RMSD, Cartesian PCA and path similarity against what
// MDAnalysis and scikit-learn compute on one small ensemble
// (tests/data/traj/ensemble_oracle.txt, written by
// tools/generate_ensemble_oracle.py).

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mda_oracle.hpp"
#include "test_paths.hpp"
#include "traj/ensembles/ensemble.hpp"
#include "traj/ensembles/path_similarity.hpp"
#include "traj/ensembles/pca.hpp"

namespace korvalin::traj {
namespace {

// Holds the parsed reference data. The positions are flat, frame after frame, so atom a of frame f
// sits at f * atoms + a; every other record stays a plain list of numbers under its key.
struct Oracle {
    std::uint64_t frames = 0;
    std::uint64_t atoms = 0;
    std::vector<Vec3f> positions;
    std::map<std::string, std::vector<double>> values;
};

// Reads line by line and takes the first word as the key. A "frames" line carries both counts and
// makes the reader consume that many following lines as coordinates; any other key keeps the rest
// of its own line, a repeated key replacing the earlier list.
Oracle read_ensemble_oracle() {
    std::ifstream in(std::string(KORVALIN_TEST_DATA_DIR) + "/traj/ensemble_oracle.txt");
    Oracle oracle;
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream line(text);
        std::string key;
        line >> key;
        if (key.empty() || key[0] == '#') continue;
        if (key == "frames") {
            line >> oracle.frames >> oracle.atoms;
            // The count is tested before getline, so the record after the last coordinate row is
            // left for the outer loop.
            for (std::uint64_t f = 0; f < oracle.frames && std::getline(in, text); ++f) {
                std::istringstream row(text);
                const std::vector<double> xyz = testing::oracle_numbers(row);
                // An incomplete triple at the end of a row is dropped here and then shows up as a
                // wrong total in the test's size check.
                for (std::size_t i = 0; i + 2 < xyz.size(); i += 3) {
                    oracle.positions.push_back(
                        {static_cast<float>(xyz[i]), static_cast<float>(xyz[i + 1]), static_cast<float>(xyz[i + 2])});
                }
            }
        } else {
            oracle.values[key] = testing::oracle_numbers(line);
        }
    }
    return oracle;
}

TEST(EnsembleOracle, AgreesWithThePeers) {
    const Oracle oracle = read_ensemble_oracle();
    ASSERT_EQ(oracle.positions.size(), oracle.frames * oracle.atoms);
    const auto view = *FrameView::create(oracle.positions, oracle.frames, oracle.atoms);

    const auto matrix = pairwise_fitted_rmsd_view(view, 1 << 20);
    ASSERT_TRUE(matrix.has_value());
    // at() throws on an absent key, which fails the test instead of comparing against an empty
    // list.
    const std::vector<double>& expected = oracle.values.at("pairwise");
    ASSERT_EQ(matrix->values.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(matrix->values[i], expected[i], 1e-9) << i;

    const auto pca = cartesian_pca_view(view, PcaAlignment::none(), 3, 1 << 20);
    ASSERT_TRUE(pca.has_value());
    const std::vector<double>& eigenvalues = oracle.values.at("pca_eigenvalues");
    const std::vector<double>& components = oracle.values.at("pca_components");
    const std::size_t features = 3 * oracle.atoms;
    ASSERT_EQ(pca->kept(), 3u);
    for (std::size_t j = 0; j < 3; ++j) {
        // The tolerance is relative to the first expected eigenvalue, so the smaller ones are held
        // to the same absolute error as the largest scale in the spectrum.
        EXPECT_NEAR(pca->eigenvalues[j], eigenvalues[j], 1e-9 * eigenvalues[0]) << j;
        // The same axis; the sign conventions differ.
        double dot = 0.0;
        // Components are stored row after row, axis j starting at j * features. For unit vectors
        // the absolute dot product reaches 1 only when they are parallel.
        for (std::size_t c = 0; c < features; ++c)
            dot += pca->components[j * features + c] * components[j * features + c];
        EXPECT_NEAR(std::fabs(dot), 1.0, 1e-9) << j;
    }

    // Cuts the ensemble into two paths of six frames without copying; offsets count atoms, hence 6
    // * atoms. The second span takes everything left, so the data has to hold twelve frames.
    const auto first = *FrameView::create(std::span(oracle.positions).first(6 * oracle.atoms), 6, oracle.atoms);
    const auto second = *FrameView::create(std::span(oracle.positions).subspan(6 * oracle.atoms), 6, oracle.atoms);
    const auto path = path_similarity_view(first, second, PathFrameMetric::CartesianRmsd, 1 << 20);
    ASSERT_TRUE(path.has_value());
    EXPECT_NEAR(path->hausdorff_distance, oracle.values.at("path_hausdorff")[0], 1e-9);
    EXPECT_NEAR(path->discrete_frechet_distance, oracle.values.at("path_frechet")[0], 1e-9);
}

}  // namespace
}  // namespace korvalin::traj

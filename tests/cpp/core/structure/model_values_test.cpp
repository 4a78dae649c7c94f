/*
 * Checks values that one model of an ensemble holds apart from the shared atom rows, here
 * occupancy and B-factor. A column is kept for a model only where it differs from the rows, the
 * coordinate store holds these columns by model position, and a lookup falls back to the rows when
 * the model has no column. NaN in a column means the value is absent. The tests follow such
 * columns from comparison through storage, bulk reading and atom selection to writing them back
 * into the rows.
 */
#include "core/structure/model_values.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "core/structure/structure_data.hpp"
#include "fixture.hpp"

namespace korvalin::core {
namespace {

using testing::block_of;
using testing::small_payload;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Two residues of two atoms (occupancy 1, B-factor 10), three models.
StructureData ensemble() {
    StructureData data = small_payload(2, 2);
    data.coordinates = CoordinateStore::per_model({block_of(4), block_of(4, 1.0f), block_of(4, 2.0f)});
    return data;
}

TEST(ModelValues, OnlyTheColumnThatDiffersIsKept) {
    const StructureData data = ensemble();
    // These values equal the rows built by ensemble(), so neither column is worth keeping.
    const ModelAtomValues same = differing_values(data.chunks.span(), {1, 1, 1, 1}, {10, 10, 10, 10});
    EXPECT_TRUE(same.empty());
    // One differing value keeps the whole column, unchanged entries included, so it can still be
    // indexed by atom.
    const ModelAtomValues b = differing_values(data.chunks.span(), {1, 1, 1, 1}, {10, 12, 10, kNaN});
    EXPECT_TRUE(b.occupancy.empty());
    ASSERT_EQ(b.b_factor.size(), 4u);
    EXPECT_TRUE(std::isnan(b.b_factor[3]));
}

TEST(ModelValues, StoreKeepsOnlyModelsWithValuesOfTheirOwn) {
    StructureData data = ensemble();
    CoordinateStore& store = data.coordinates;
    store.set_model_values(0, ModelAtomValues{{}, SharedVec<float>(std::vector<float>{1, 2, 3, 4})});
    EXPECT_FALSE(store.has_model_values());  // model 0 is the atom rows
    store.set_model_values(1, ModelAtomValues{{}, SharedVec<float>(std::vector<float>{1, 2, 3})});
    EXPECT_FALSE(store.has_model_values());  // not one value per atom
    // Only occupancy is given, so B-factor lookups on model 2 below still answer 10 from the rows,
    // while the NaN at atom 3 reads as no value.
    store.set_model_values(2, ModelAtomValues{SharedVec<float>(std::vector<float>{0.5f, 1, 1, kNaN}), {}});
    ASSERT_TRUE(store.has_model_values());
    EXPECT_EQ(store.model_values(1), nullptr);
    ASSERT_NE(store.model_values(2), nullptr);
    EXPECT_EQ(model_value(data, 2, AtomIndex(0), ModelValue::Occupancy), 0.5f);
    EXPECT_EQ(model_value(data, 2, AtomIndex(3), ModelValue::Occupancy), std::nullopt);
    EXPECT_EQ(model_value(data, 2, AtomIndex(3), ModelValue::BFactor), 10.0f);
    EXPECT_EQ(model_value(data, 1, AtomIndex(0), ModelValue::Occupancy), 1.0f);
    // Storing an empty set removes what the model had.
    store.set_model_values(2, {});
    EXPECT_FALSE(store.has_model_values());
}

TEST(ModelValues, EnsembleValuesAndCarriedModels) {
    StructureData data = ensemble();
    data.coordinates.set_model_values(1, ModelAtomValues{{}, SharedVec<float>(std::vector<float>{20, 21, 22, kNaN})});
    const Structure s(data);
    const std::vector<std::uint32_t> picked{1, 0};
    // Rows come out in the order picked, four values each: indices 0 to 3 are model 1, and index 4
    // is atom 0 of model 0, which has only the row value 10.
    const auto values = ensemble_values(s, std::span<const std::uint32_t>(picked), ModelValue::BFactor);
    ASSERT_TRUE(values.has_value());
    EXPECT_EQ(values->models, 2u);
    EXPECT_EQ(values->atoms, 4u);
    // NaN never equals itself, so the comparison stops before the fourth value.
    EXPECT_EQ(std::vector<float>(values->values.begin(), values->values.begin() + 3), (std::vector<float>{20, 21, 22}));
    EXPECT_TRUE(std::isnan(values->values[3]));
    EXPECT_EQ(values->values[4], 10.0f);
    const std::vector<std::uint32_t> missing{3};
    const auto failed = ensemble_values(s, std::span<const std::uint32_t>(missing), ModelValue::BFactor);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(),
              "model 3 does not exist: the structure has 3 models, addressed by position from 0");

    // Atoms 3 and 1 kept, in that order.
    const std::vector<std::uint32_t> source{3, 1};
    // Entry i of source is the old row of new atom i: new atom 0 takes old atom 3 (NaN) and new
    // atom 1 takes old atom 1 (21).
    const auto carried = gather_model_values(data.coordinates, source);
    ASSERT_EQ(carried.size(), 3u);
    EXPECT_TRUE(carried[0].empty());
    ASSERT_EQ(carried[1].b_factor.size(), 2u);
    EXPECT_TRUE(std::isnan(carried[1].b_factor[0]));
    EXPECT_EQ(carried[1].b_factor[1], 21.0f);
}

TEST(ModelValues, AppliedValuesBecomeTheAtomRows) {
    StructureData data = ensemble();
    apply_model_values(data, ModelAtomValues{SharedVec<float>(std::vector<float>{0.25f, 1, 1, kNaN}), {}});
    EXPECT_EQ(row_value_column(data.chunks.span(), ModelValue::BFactor), (std::vector<float>{10, 10, 10, 10}));
    EXPECT_EQ(data.chunks[0].occupancy(0)->first, 0.25f);
    EXPECT_EQ(data.chunks[0].occupancy(3)->second, Presence::Absent);
    // The chunk's summary must follow the new rows: its minimum is now 0.25, not the former 1.
    EXPECT_EQ(data.chunks[0].summary().occupancy_min, 0.25f);
    EXPECT_TRUE(data.chunks[0].occupancies_plain().has_value());
}

}  // namespace
}  // namespace korvalin::core

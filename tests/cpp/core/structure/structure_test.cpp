/*
 * Checks the structure handle, which shares one payload between its copies. Reading goes through
 * the shared payload; changing it or moving it out reuses the payload only when the handle is its
 * sole owner and the payload was made by a handle, and otherwise works on a copy. Further tests
 * cover how models are addressed in single, dense and ragged structures, how positions are
 * gathered into one flat array, and how extension values are stored by key. Buffer addresses are
 * compared throughout, because equal contents alone would not tell a move from a copy.
 */
#include "core/structure/structure.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/structure/sequence_references.hpp"
#include "core/structure/structure_data.hpp"
#include "fixture.hpp"

namespace korvalin::core {
namespace {

using testing::block_of;
using testing::small_payload;

// Two stand-ins for extension values owned by other components.
struct FirstValue final : ExtensionValue {
    // Both types use the same key on purpose, so a lookup can find the key taken by a value of the
    // other type.
    static constexpr std::string_view kExtensionKey = "korvalin.xtal.ncs.v1";
    int tag = 0;
};
struct OtherValue final : ExtensionValue {
    static constexpr std::string_view kExtensionKey = "korvalin.xtal.ncs.v1";
};

TEST(Structure, EmptyDisplaysOneModel) {
    const Structure empty(StructureData::empty());
    // A structure without atoms still counts one model, which is why model 0 resolves below and
    // model 1 does not.
    EXPECT_EQ(to_string(empty), "Structure(models=1, chains=0, residues=0, atoms=0)");
    EXPECT_TRUE(empty.positions().empty());
    auto snapshot = empty.model_snapshot(0);
    ASSERT_TRUE(snapshot.has_value());
    // Asking for the only model hands back the same payload with an index into it; nothing is
    // copied.
    EXPECT_TRUE(snapshot->first.shares_payload_with(empty));
    EXPECT_EQ(snapshot->second, ModelIndex(0));
    EXPECT_EQ(empty.model_snapshot(1), std::nullopt);
    EXPECT_TRUE(empty.require_resolved_model().has_value());
    EXPECT_EQ(empty->coordinate_generation, 0u);
}

TEST(Structure, DisplaysCountsOfAPayload) {
    const Structure structure(small_payload(3, 4));
    EXPECT_EQ(to_string(structure), "Structure(models=1, chains=1, residues=3, atoms=12)");
    // Three residues of four atoms give 12 positions.
    ASSERT_EQ(structure.positions().size(), 12u);
    EXPECT_EQ(structure.positions()[5], (Vec3f{5, 10, 15}));
    EXPECT_EQ(structure.model_positions(0)->size(), 12u);
    EXPECT_EQ(structure.model_positions(1), std::nullopt);
    EXPECT_EQ(structure.resolve(118), "ALA");
    // The reserved "no symbol" value has no text, so it resolves to nothing rather than to an
    // empty string.
    EXPECT_EQ(structure.resolve(NO_SYMBOL), std::nullopt);
}

TEST(Structure, IntoDataMovesOnlyWhatItAloneOwns) {
    const auto title = std::string(40, 't');  // past the inline size: a moved string keeps its buffer
    StructureData payload = small_payload(2, 3);
    payload.metadata.title = title;

    // A sole owner hands over its payload: the same title buffer, no copy.
    Structure alone(payload);
    // The address is taken first, because the handle is moved from on the next line.
    const char* buffer = alone->metadata.title->data();
    StructureData taken = std::move(alone).into_data();
    EXPECT_EQ(taken.metadata.title->data(), buffer);
    EXPECT_EQ(taken.atom_count(), 6u);

    // A shared payload is copied and the other handle keeps it whole.
    const Structure kept(payload);
    // A second handle on the same payload, so moving out of this one may not take the buffers.
    Structure other = kept;
    StructureData copied = std::move(other).into_data();
    EXPECT_NE(copied.metadata.title->data(), kept->metadata.title->data());
    EXPECT_EQ(kept->metadata.title, title);
    EXPECT_EQ(to_string(kept), "Structure(models=1, chains=1, residues=2, atoms=6)");

    // A payload handed in from outside may be a const object: always copied.
    auto outside = std::make_shared<const StructureData>(payload);
    Structure lent(outside);
    // This leaves the handle as the only owner, so the copy below is due to where the payload came
    // from and not to a second owner.
    outside.reset();
    const char* lent_buffer = lent->metadata.title->data();
    StructureData copied_again = std::move(lent).into_data();
    EXPECT_NE(copied_again.metadata.title->data(), lent_buffer);
    EXPECT_EQ(copied_again.metadata.title, title);
}

TEST(Structure, EditedInPlaceOnlyForTheSoleOwnerThatMadeIt) {
    Structure alone(small_payload(1, 2));
    // A raw pointer holds no share, so the handle is still the sole owner when it is edited.
    const StructureData* made = alone.shared_data().get();
    // The handle is moved into edited() and the result assigned back; passing an lvalue would keep
    // a second owner alive and force a copy.
    alone = std::move(alone).edited([](StructureData& d) { d.metadata.title = "changed"; });
    EXPECT_EQ(alone.shared_data().get(), made);
    EXPECT_EQ(alone->metadata.title, "changed");

    // Another handle, or a payload handed in from outside, is edited on a
    // copy: the payload the other handle holds stays as it was.
    Structure other = alone;
    // The temporary shares its payload with two other handles, so the edit lands on a new payload.
    Structure copy = Structure(alone).edited([](StructureData& d) { d.metadata.title = "copy"; });
    EXPECT_NE(copy.shared_data(), alone.shared_data());
    EXPECT_EQ(other->metadata.title, "changed");
    EXPECT_EQ(copy->metadata.title, "copy");
    auto outside = std::make_shared<const StructureData>(small_payload(1, 2));
    Structure lent(outside);
    lent = std::move(lent).edited([](StructureData& d) { d.metadata.title = "lent"; });
    // The address differs because a payload from outside is never written to, and its title below
    // is still unset.
    EXPECT_NE(lent.shared_data(), outside);
    EXPECT_EQ(outside->metadata.title, std::nullopt);
    EXPECT_EQ(lent->metadata.title, "lent");
}

TEST(Structure, PayloadsMovedInAndEditedCopiesStayMovable) {
    const auto title = std::string(40, 't');  // past the inline size: a moved string keeps its buffer
    StructureData payload = small_payload(2, 3);
    payload.metadata.title = title;

    // A payload handed over as an lvalue is copied and left whole; one moved
    // in keeps its buffers.
    const Structure copied(payload);
    EXPECT_EQ(payload.metadata.title, title);
    EXPECT_NE(copied->metadata.title->data(), payload.metadata.title->data());
    // Read before the move; the string is too long to be stored inline, so the heap buffer itself
    // can be followed into the handle.
    const char* buffer = payload.metadata.title->data();
    Structure moved(std::move(payload));
    EXPECT_EQ(moved->metadata.title->data(), buffer);
    EXPECT_EQ(to_string(moved), "Structure(models=1, chains=1, residues=2, atoms=6)");

    // The copy made by editing a shared payload is the new handle's own:
    // edited again in place, and moved out by into_data.
    const Structure other = moved;
    // The other handle still shares the payload, so this edit makes a copy, which then belongs to
    // the new handle alone.
    Structure edited = std::move(moved).edited([](StructureData& d) { d.metadata.id = "1ABC"; });
    EXPECT_FALSE(edited.shares_payload_with(other));
    EXPECT_EQ(other->metadata.id, std::nullopt);
    const StructureData* made = edited.shared_data().get();
    // The handle now solely owns a payload made by an edit, so the second edit writes in place and
    // the address stays the same.
    edited = std::move(edited).edited([](StructureData& d) { d.coordinate_generation = 7; });
    EXPECT_EQ(edited.shared_data().get(), made);
    const char* edited_title = edited->metadata.title->data();
    StructureData taken = std::move(edited).into_data();
    EXPECT_EQ(taken.metadata.title->data(), edited_title);
    EXPECT_EQ(taken.metadata.id, "1ABC");
    EXPECT_EQ(taken.coordinate_generation, 7u);
    EXPECT_EQ(taken.atom_count(), 6u);
}

// Builds an ensemble whose models have 1, 2 and 3 residues of two atoms, so 2, 4 and 6 atoms. The
// outer payload holds only the models and has no chains, residues or atoms of its own.
Structure ragged_of_three() {
    std::vector<Structure> models;
    for (std::uint32_t k = 1; k <= 3; ++k) models.emplace_back(small_payload(k, 2));
    StructureData data;
    data.coordinates = CoordinateStore::ragged(std::move(models));
    return Structure(std::move(data));
}

TEST(Structure, RaggedEnsembleHasNoSharedAtomAxis) {
    const Structure ragged = ragged_of_three();
    // The model count comes from the ragged store, while the other counts come from the outer
    // payload and are therefore zero.
    EXPECT_EQ(to_string(ragged), "Structure(models=3, chains=0, residues=0, atoms=0)");
    EXPECT_TRUE(ragged.positions().empty());
    // Even model 0 has no positions on the outer structure; they must be read from the model
    // itself.
    EXPECT_EQ(ragged.model_positions(0), std::nullopt);

    auto third = ragged.model_snapshot(2);
    ASSERT_TRUE(third.has_value());
    // The snapshot is the stored model itself, addressed by index 0 because it is a structure with
    // one model. Its 6 positions are 3 residues of 2 atoms.
    EXPECT_TRUE(third->first.shares_payload_with(ragged.ragged_models()[2]));
    EXPECT_EQ(third->second, ModelIndex(0));
    EXPECT_EQ(third->first.positions().size(), 6u);
    EXPECT_EQ(ragged.model_snapshot(3), std::nullopt);

    const std::string sentence =
        "ragged ensemble: its models hold different atoms and have no shared atom axis; iterate "
        "`ragged_models` (Python `structure.ragged_models`, C++ `Structure::ragged_models()`) "
        "and analyse each model on its own";
    // Both calls need a shared atom axis and must refuse with the same diagnostic, whose message
    // is repeated as the reason in its context.
    for (const auto& failure : {ragged.require_resolved_model().error(), ragged.ensemble_positions().error()}) {
        EXPECT_EQ(failure.code, Code::error(6003));
        EXPECT_EQ(failure.severity, Severity::Invalidating);
        EXPECT_EQ(failure.message(), sentence);
        EXPECT_EQ(failure.context, (std::vector<ContextItem>{{"reason", sentence}, {"models", "3"}}));
    }
}

TEST(Structure, ModelSnapshotFollowsModelRows) {
    StructureData data = small_payload(2, 1);
    (void)data.topology.models.push(2, 0, 1);
    const Structure structure(std::move(data));
    // With model rows the snapshot keeps the whole payload and the index picks the row, unlike a
    // ragged ensemble, where the payload changes and the index is 0.
    auto second = structure.model_snapshot(1);
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(second->first.shares_payload_with(structure));
    EXPECT_EQ(second->second, ModelIndex(1));
    EXPECT_EQ(structure.model_snapshot(2), std::nullopt);

    // Coordinates without model rows still make one model.
    StructureData rowless;
    rowless.coordinates = CoordinateStore::per_model({block_of(2)});
    const Structure single(std::move(rowless));
    EXPECT_EQ(single.model_snapshot(0)->second, ModelIndex(0));
    EXPECT_EQ(single.model_snapshot(1), std::nullopt);
}

// Builds an ensemble from coordinates alone, without topology or atom chunks. Each model is
// shifted by 100, so the x of atom i in model m is 100 * m + i and a value shows where it came
// from.
Structure dense_ensemble(std::uint32_t models, std::uint32_t atoms) {
    std::vector<CoordinateBlock> blocks;
    for (std::uint32_t m = 0; m < models; ++m) blocks.push_back(block_of(atoms, 100.0f * m));
    StructureData data;
    data.coordinates = CoordinateStore::per_model(std::move(blocks));
    return Structure(std::move(data));
}

TEST(Structure, EnsemblePositionsInModelOrder) {
    const Structure ensemble = dense_ensemble(3, 10);
    auto all = ensemble.ensemble_positions();
    ASSERT_TRUE(all.has_value());
    // 3 models of 10 atoms with 3 coordinates give 90 values, so each model takes 30 of them.
    EXPECT_EQ(all->values.size(), 90u);
    EXPECT_EQ(all->models, 3u);
    EXPECT_EQ(all->atoms, 10u);
    EXPECT_EQ(all->values[0], 0.0f);
    EXPECT_EQ(all->values[30], 100.0f);
    // Index 87 is 2 * 30 + 9 * 3: the x of atom 9 in model 2, which is 200 + 9.
    EXPECT_EQ(all->values[87], 209.0f);

    // The output follows the order asked for, so model 2 comes first and model 0 starts at index
    // 30.
    const std::vector<std::uint32_t> picked{2, 0};
    auto some = ensemble.ensemble_positions(std::span<const std::uint32_t>(picked));
    ASSERT_TRUE(some.has_value());
    EXPECT_EQ(some->models, 2u);
    EXPECT_EQ(some->values.size(), 60u);
    EXPECT_EQ(some->values[0], 200.0f);
    EXPECT_EQ(some->values[30], 0.0f);

    // Positions run from 0 to 2 here, so 3 is the first one that must be refused; the whole call
    // fails.
    const std::vector<std::uint32_t> missing{3};
    auto failure = ensemble.ensemble_positions(std::span<const std::uint32_t>(missing));
    ASSERT_FALSE(failure.has_value());
    EXPECT_EQ(failure.error().code, Code::error(6003));
    EXPECT_EQ(failure.error().message(),
              "model 3 does not exist: the structure has 3 models, addressed by position from 0");
    EXPECT_EQ(failure.error().context, (std::vector<ContextItem>{{"model", "3"}, {"models", "3"}}));
    // Coordinates do not add to the atom count: it is zero although each model has ten positions.
    EXPECT_EQ(to_string(ensemble), "Structure(models=3, chains=0, residues=0, atoms=0)");
}

TEST(Structure, EnsemblePositionsOfASharedStore) {
    StructureData data;
    data.coordinates = CoordinateStore::shared(block_of(4));
    const Structure single(std::move(data));
    // A model may be asked for twice and is then written twice: 2 * 4 * 3 = 24 values.
    const std::vector<std::uint32_t> twice{0, 0};
    auto out = single.ensemble_positions(std::span<const std::uint32_t>(twice));
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->models, 2u);
    EXPECT_EQ(out->values.size(), 24u);
    // The second copy starts at 12, and 9 values further on is the x of atom 3.
    EXPECT_EQ(out->values[12 + 9], 3.0f);
    // A shared store counts as one model, so position 1 is already past the end.
    const std::vector<std::uint32_t> one{1};
    EXPECT_FALSE(single.ensemble_positions(std::span<const std::uint32_t>(one)).has_value());
}

TEST(Structure, CopiesShareTheAtomData) {
    const Structure original(small_payload(5, 3));
    const Structure copy = original;
    EXPECT_TRUE(copy.shares_payload_with(original));

    SequenceReferences references;
    references.references.push_back({"1", "1", "UNP", "X", "P1", "MKV"});
    const Structure extended = original.with_extension(std::move(references));
    // The extension needs a new payload, but its large columns still point at the original's
    // storage, which keeps adding one cheap.
    EXPECT_FALSE(extended.shares_payload_with(original));
    EXPECT_TRUE(extended->chunks.shares_storage_with(original->chunks));
    EXPECT_TRUE(extended->coordinates.blocks()[0].shares_lanes_with(original->coordinates.blocks()[0]));
    EXPECT_TRUE(extended->topology.residues.name.shares_storage_with(original->topology.residues.name));
    EXPECT_TRUE(extended->symbols.shares_storage_with(original->symbols));
    EXPECT_EQ(extended.positions().data(), original.positions().data());
    // The copied chunks hold the very same column storage.
    const auto& a = extended->chunks[0].columns();
    const auto& b = original->chunks[0].columns();
    EXPECT_TRUE(std::get<EncodedColumn<float>::Plain>(a.b_factor.form())
                    .values.shares_storage_with(std::get<EncodedColumn<float>::Plain>(b.b_factor.form()).values));

    // The original handle must not see the extension added to its copy.
    EXPECT_EQ(original.extension<SequenceReferences>(), nullptr);
    auto stored = extended.extension<SequenceReferences>();
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->references.at(0).db_code, "X");
    EXPECT_EQ(extended->extensions.size(), 1u);
}

TEST(Structure, WithExtensionReplacesTheValueUnderItsKey) {
    const Structure base(small_payload(1, 1));
    FirstValue first;
    first.tag = 1;
    const Structure one = base.with_extension(first);
    FirstValue second;
    second.tag = 2;
    // The second value has the key of the first and replaces it, so the size stays 1, while the
    // earlier structure keeps its own value with tag 1.
    const Structure two = one.with_extension(second);
    EXPECT_EQ(two->extensions.size(), 1u);
    EXPECT_EQ(two.extension<FirstValue>()->tag, 2);
    EXPECT_EQ(one.extension<FirstValue>()->tag, 1);
    // The key holds another type than asked for.
    EXPECT_EQ(one.extension<OtherValue>(), nullptr);
    // The same mismatch the other way round: the key is present, but asking for the wrong type
    // gives null instead of a bad cast.
    const Structure other = base.with_extension(OtherValue{});
    EXPECT_EQ(other.extension<FirstValue>(), nullptr);
    EXPECT_NE(other.extension<OtherValue>(), nullptr);

    // This copies the payload out, so clearing its extensions leaves those of the structure in
    // place.
    StructureData data = two.data();
    data.extensions.clear();
    EXPECT_TRUE(data.extensions.empty());
    EXPECT_EQ(two->extensions.size(), 1u);
}

// A unit cell, given as three lengths and three angles, and whether it must be taken for a
// placeholder.
struct CellCase {
    UnitCell cell;
    bool placeholder;
};

class UnitCellPlaceholder : public ::testing::TestWithParam<CellCase> {};

TEST_P(UnitCellPlaceholder, WithinOneMillionth) { EXPECT_EQ(GetParam().cell.is_placeholder(), GetParam().placeholder); }

// The placeholder is a cell of sides 1 and right angles. An angle off by 0.0000005 is still within
// the tolerance of 0.000001, a side off by 0.000002 is not, and a NaN angle is close to nothing,
// so such a cell is no placeholder.
INSTANTIATE_TEST_SUITE_P(
    Cells, UnitCellPlaceholder,
    ::testing::Values(CellCase{{1, 1, 1, 90, 90, 90}, true}, CellCase{{1, 1, 1, 90, 90, 90.0000005}, true},
                      CellCase{{1, 1, 1.000002, 90, 90, 90}, false}, CellCase{{10, 20, 30, 90, 90, 120}, false},
                      CellCase{{1, 1, 1, 90, std::numeric_limits<double>::quiet_NaN(), 90}, false}));

}  // namespace
}  // namespace korvalin::core

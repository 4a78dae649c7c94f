/*
 * Tests how atom rows pushed or appended to a builder are cut into chunks at residue boundaries,
 * and what each chunk then stores. Rows stay pending until a chunk closes, either on a new residue
 * after enough rows, on an explicit close or on finish, which uses the builder up and hands over
 * the chunks and one coordinate block for all atoms. The checks cover the compact column forms,
 * presence masks, parent lookup and summaries. Summaries are compared with plain row-by-row scans
 * written in the tests, and appended runs with the same rows pushed singly.
 */
#include "core/chunk/chunk_builder.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "core/topology/residue_table.hpp"

namespace korvalin::core {
namespace {

// Makes a carbon row with its fields present unless the position is given as empty. Rows of one
// residue share a site id, since it is residue + 1, so tests that follow single rows set their
// own.
AtomRecord atom(std::uint32_t residue, std::optional<Vec3f> position = Vec3f{1, 2, 3}) {
    AtomRecord r;
    r.position = position;
    r.occupancy = 1.0f;
    r.occupancy_presence = Presence::Present;
    r.b_factor = 20.0f;
    r.b_factor_presence = Presence::Present;
    r.name = 5;  // "C"
    r.alt_id = AltId();
    r.residue = ResidueIndex(residue);
    r.atom_site_id = residue + 1;
    r.formal_charge = 0;
    r.formal_charge_presence = Presence::Present;
    r.element = Element(6);
    return r;
}

// A residue table whose residue i owns atoms [starts[i], starts[i + 1]).
ResidueTable residues_with_starts(std::vector<std::uint32_t> starts) {
    // The last start is the end of the last residue, so {0, 100, 200, 300} makes three residues. A
    // single start makes none.
    ResidueTable table;
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
        ResidueRecord record;
        // The non-fatal check is needed here, as the fatal ones work only in functions that return
        // void.
        EXPECT_TRUE(table.push(record, starts[i], starts[i + 1]).has_value());
    }
    return table;
}

TEST(ChunkBuilder, ClosesAtTheFirstResidueChangeAfter4096Rows) {
    ChunkBuilder builder;
    // Spreads residues 0 to 9 over the rows; the last one, 4095, gives 40950 / 4096 = 9. Row 4096
    // pushed below is residue 9 as well.
    for (std::uint32_t i = 0; i < 4096; ++i) builder.push(atom(i * 10 / 4096));
    builder.push(atom(9));
    // The size has been reached, but residue 9 is still running, so the chunk stays open.
    EXPECT_EQ(builder.closed_chunks(), 0u);
    // The row of residue 10 closes the chunk and becomes the first row of the next one, which is
    // why the first chunk ends at 4097 and not at 4098.
    builder.push(atom(10));
    EXPECT_EQ(builder.closed_chunks(), 1u);
    BuiltChunks built = std::move(builder).finish();
    ASSERT_EQ(built.chunks.size(), 2u);
    EXPECT_EQ(built.chunks[0].first_atom(), 0u);
    EXPECT_EQ(built.chunks[0].end_atom(), 4097u);
    EXPECT_EQ(built.chunks[1].first_atom(), 4097u);
    EXPECT_EQ(built.chunks[1].end_atom(), 4098u);
    EXPECT_EQ(built.chunks[0].summary().residue_min, 0u);
    EXPECT_EQ(built.chunks[0].summary().residue_max, 9u);
    EXPECT_EQ(built.chunks[1].summary().residue_min, 10u);
    EXPECT_EQ(built.coordinates.len(), 4098u);
}

TEST(ChunkBuilder, NeverSplitsAResidue) {
    ChunkBuilder builder;
    for (int i = 0; i < 4100; ++i) builder.push(atom(0));
    BuiltChunks built = std::move(builder).finish();
    ASSERT_EQ(built.chunks.size(), 1u);
    EXPECT_EQ(built.chunks[0].rows(), 4100u);
}

TEST(ChunkBuilder, EmptyBuilderMakesNoChunk) {
    ChunkBuilder builder;
    // Closing with no row pending does nothing; it does not leave an empty chunk behind.
    builder.close();
    EXPECT_EQ(builder.closed_chunks(), 0u);
    BuiltChunks built = std::move(builder).finish();
    EXPECT_TRUE(built.chunks.empty());
    EXPECT_EQ(built.coordinates.len(), 0u);
}

TEST(ChunkBuilder, ParentCheckpointsEvery128Rows) {
    ChunkBuilder builder;
    // Residues of 100 rows: the checkpoints at rows 0, 128 and 256 fall in residues 0, 1 and 2.
    for (std::uint32_t i = 0; i < 300; ++i) builder.push(atom(i / 100));
    BuiltChunks built = std::move(builder).finish();
    ASSERT_EQ(built.chunks.size(), 1u);
    const ParentMapping& parents = built.chunks[0].parents();
    EXPECT_EQ(parents.stride, 128);
    EXPECT_EQ(parents.checkpoints.span().size(), 3u);
    EXPECT_EQ(std::vector<std::uint32_t>(parents.checkpoints.begin(), parents.checkpoints.end()),
              (std::vector<std::uint32_t>{0, 1, 2}));

    const ResidueTable residues = residues_with_starts({0, 100, 200, 300});
    // Row 129 starts at checkpoint 1 (row 128, residue 1) and stays there.
    EXPECT_EQ(parents.resolve(129, 0, residues), ResidueIndex(1));
    // Row 250 starts at checkpoint 1 and scans forward to residue 2.
    EXPECT_EQ(parents.resolve(250, 0, residues), ResidueIndex(2));
    // Row 384 would need checkpoint 384 / 128 = 3, but the last one is number 2.
    EXPECT_EQ(parents.resolve(384, 0, residues), std::nullopt);   // beyond the checkpoints
    // The second argument is the chunk's first atom. Row 5 has a checkpoint, yet atom 1005 lies
    // past the last residue, which ends at 300.
    EXPECT_EQ(parents.resolve(5, 1000, residues), std::nullopt);  // no residue holds atom 1005
}

TEST(ChunkBuilder, ChargesChooseTheirEncoding) {
    // Reads each charge back before returning the form, so an encoding that loses a value fails
    // here whatever form was chosen.
    auto charges_form = [](std::vector<std::int8_t> charges) {
        ChunkBuilder builder;
        for (std::int8_t c : charges) {
            AtomRecord r = atom(0);
            r.formal_charge = c;
            builder.push(r);
        }
        BuiltChunks built = std::move(builder).finish();
        const AtomChunk& chunk = built.chunks.at(0);
        for (std::uint32_t i = 0; i < charges.size(); ++i) {
            EXPECT_EQ(chunk.formal_charge(i), std::pair(charges[i], Presence::Present)) << i;
        }
        return chunk.columns().formal_charge.form_kind();
    };
    // Equal charges need one stored value. One charge that differs, even in the last row, is
    // enough to change the form.
    EXPECT_EQ(charges_form({0, 0, 0}), ColumnForm::Constant);
    EXPECT_EQ(charges_form({0, 1, -1, 0, 2}), ColumnForm::Delta);
    EXPECT_EQ(charges_form({0, 0, -1}), ColumnForm::Delta);
}

TEST(ChunkBuilder, AbsentPositionIsQuietNanAndUnknown) {
    ChunkBuilder builder;
    builder.push(atom(0, Vec3f{1, -2, 3}));
    builder.push(atom(0, std::nullopt));
    builder.push(atom(0, Vec3f{-4, 5, std::numeric_limits<float>::infinity()}));
    BuiltChunks built = std::move(builder).finish();
    const AtomChunk& chunk = built.chunks.at(0);
    ASSERT_EQ(built.coordinates.len(), 3u);
    for (float v : built.coordinates.positions()[1]) {
        // Compared by bits, because a NaN is not equal to itself.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(v), 0x7FC00000u);
    }
    EXPECT_EQ(chunk.position_presence(0), Presence::Present);
    // A row pushed without a position becomes Unknown, not Absent.
    EXPECT_EQ(chunk.position_presence(1), Presence::Unknown);
    EXPECT_FALSE(chunk.position_validity().is_all_present());
    EXPECT_TRUE(chunk.summary().has_absent_positions);
    // Bounds skip the absent row and the infinite coordinate, axis by axis.
    EXPECT_EQ(chunk.summary().min, (Vec3f{-4, -2, 3}));
    EXPECT_EQ(chunk.summary().max, (Vec3f{1, 5, 3}));

    const ResidueTable residues = residues_with_starts({0, 3});
    // Row 1 has no position, so its record can be put together without one.
    auto record = chunk.record(1, residues, std::nullopt);
    ASSERT_TRUE(record.has_value());
    EXPECT_FALSE(record->position.has_value());
    // A present position needs the caller's coordinates.
    EXPECT_EQ(chunk.record(0, residues, std::nullopt), std::nullopt);
    // The chunk does not supply positions itself: they sit in the shared coordinate block, and the
    // caller looks them up by atom number. Row and atom number are the same here, as the chunk
    // starts at atom 0.
    auto full = chunk.record(0, residues, built.coordinates.positions()[0]);
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(*full, atom(0, Vec3f{1, -2, 3}));
}

TEST(ChunkBuilder, FullyPresentRowsStoreAllPresentMasks) {
    ChunkBuilder builder;
    for (int i = 0; i < 70; ++i) builder.push(atom(0));
    BuiltChunks built = std::move(builder).finish();
    const AtomChunk& chunk = built.chunks.at(0);
    EXPECT_TRUE(chunk.position_validity().is_all_present());
    EXPECT_TRUE(chunk.occupancy_validity().is_all_present());
    EXPECT_TRUE(chunk.b_factor_validity().is_all_present());
    EXPECT_TRUE(chunk.formal_charge_validity().is_all_present());
    // A mask in the all-present form still knows its row count.
    EXPECT_EQ(chunk.position_validity().size(), 70u);
    EXPECT_FALSE(chunk.summary().has_absent_positions);
    EXPECT_TRUE(chunk.summary().has_element(6));
    EXPECT_FALSE(chunk.summary().has_hydrogen);
    // No row set an author name or component, so neither column is stored, and reads fall back to
    // NO_SYMBOL.
    EXPECT_FALSE(chunk.columns().auth_name.has_value());
    EXPECT_FALSE(chunk.columns().component_id.has_value());
    EXPECT_EQ(chunk.auth_name(3), NO_SYMBOL);
    EXPECT_EQ(chunk.component_id(3), NO_SYMBOL);
    auto b_factors = chunk.b_factors_plain();
    ASSERT_TRUE(b_factors.has_value());
    EXPECT_EQ(b_factors->size(), 70u);
    EXPECT_EQ((*b_factors)[69], 20.0f);
    EXPECT_EQ(chunk.occupancies_plain()->size(), 70u);
}

// A single author name or component identifier anywhere in the chunk, also
// in its last rows, keeps the whole column.
TEST(ChunkBuilder, OptionalColumnKeptForOneNamedRowAtAnyPosition) {
    // Covers the first and the last row and both sides of row 64, so a search that works in blocks
    // cannot miss a name at a block's edge or in the rows after the last full block.
    for (const std::uint32_t named : {0u, 63u, 64u, 130u, 191u, 199u}) {
        ChunkBuilder builder;
        for (std::uint32_t i = 0; i < 200; ++i) {
            AtomRecord r = atom(i / 10);
            if (i == named) {
                r.auth_name = 300;
                r.component_id = 400;
            }
            builder.push(r);
        }
        BuiltChunks built = std::move(builder).finish();
        const AtomChunk& chunk = built.chunks.at(0);
        ASSERT_TRUE(chunk.columns().auth_name.has_value()) << named;
        ASSERT_TRUE(chunk.columns().component_id.has_value()) << named;
        EXPECT_EQ(chunk.auth_name(named), 300u);
        EXPECT_EQ(chunk.component_id(named), 400u);
        // Reads a row without a name: keeping the column must not give its neighbours one.
        EXPECT_EQ(chunk.auth_name(named == 0 ? 1 : 0), NO_SYMBOL);
    }
}

TEST(ChunkBuilder, OptionalColumnsAndSummaryFlags) {
    ChunkBuilder builder;
    AtomRecord a = atom(0);
    a.auth_name = 300;
    // Label 0 is stored as raw value 1, which keeps it apart from the default AltId, whose raw
    // value 0 means no alternate location.
    a.alt_id = AltId::from_label(0);
    a.element = Element(1);
    a.occupancy = std::numeric_limits<float>::quiet_NaN();  // present but not finite
    builder.push(a);
    AtomRecord b = atom(0);
    b.occupancy = 0.25f;
    // The 99 is kept and can be read back together with its Unknown state, but it stays out of the
    // range.
    b.b_factor_presence = Presence::Unknown;
    b.b_factor = 99.0f;
    b.formal_charge_presence = Presence::Absent;
    b.component_id = 400;
    builder.push(b);
    BuiltChunks built = std::move(builder).finish();
    const AtomChunk& chunk = built.chunks.at(0);
    ASSERT_TRUE(chunk.columns().auth_name.has_value());
    EXPECT_EQ(chunk.columns().auth_name->form_kind(), ColumnForm::Plain);
    EXPECT_EQ(chunk.auth_name(0), 300u);
    EXPECT_EQ(chunk.auth_name(1), NO_SYMBOL);
    EXPECT_EQ(chunk.component_id(0), NO_SYMBOL);
    EXPECT_EQ(chunk.component_id(1), 400u);
    EXPECT_TRUE(chunk.summary().has_alt_ids);
    EXPECT_TRUE(chunk.summary().has_hydrogen);
    // Row 0 has a NaN occupancy, so row 1 alone sets both bounds. For the B-factor it is the other
    // way round: row 1 is not present and row 0 gives 20 twice.
    EXPECT_EQ(chunk.summary().occupancy_min, 0.25f);
    EXPECT_EQ(chunk.summary().occupancy_max, 0.25f);
    EXPECT_EQ(chunk.summary().b_factor_min, 20.0f);
    EXPECT_EQ(chunk.summary().b_factor_max, 20.0f);
    EXPECT_EQ(chunk.b_factor(1), std::pair(99.0f, Presence::Unknown));
    EXPECT_EQ(chunk.formal_charge(1), std::pair(std::int8_t{0}, Presence::Absent));
    EXPECT_EQ(chunk.alt_id(0), AltId(1));
    EXPECT_EQ(chunk.element(0), Element(1));
    // Row 2 is past the end and gives nothing.
    EXPECT_EQ(chunk.element(2), std::nullopt);
}

// Rows in residue order take their residue bounds from the first and the
// last row; one row out of order anywhere, below the rows before it or above
// those after, makes the bounds those of every row.
TEST(ChunkBuilder, ResidueBoundsOfRowsInAndOutOfOrder) {
    for (const std::uint32_t n : {1u, 2u, 5u, 8u, 9u, 13u, 300u}) {
        // When odd equals n, no row is replaced, so the ordered case is tested for each length as
        // well.
        for (std::uint32_t odd = 0; odd <= n; ++odd) {
            // The regular residues run from 100 to at most 298, so 0 lies below them and 5000
            // above. The third value lies above too, but would count as negative in a signed
            // comparison.
            for (const std::uint32_t odd_residue : {0u, 5000u, 0x8000'0001u}) {
                ChunkBuilder builder;
                std::uint32_t lo = 0xFFFF'FFFFu;
                std::uint32_t hi = 0;
                for (std::uint32_t i = 0; i < n; ++i) {
                    // Ascending rows from 100, a step of two every third row.
                    const std::uint32_t residue = i == odd ? odd_residue : 100 + i / 3 * 2;
                    lo = std::min(lo, residue);
                    hi = std::max(hi, residue);
                    builder.push(atom(residue));
                }
                const BuiltChunks built = std::move(builder).finish();
                ASSERT_EQ(built.chunks.size(), 1u);
                EXPECT_EQ(built.chunks[0].summary().residue_min, lo) << n << " " << odd << " " << odd_residue;
                EXPECT_EQ(built.chunks[0].summary().residue_max, hi) << n << " " << odd << " " << odd_residue;
            }
        }
    }
}

TEST(ChunkBuilder, NoPresentBFactorLeavesNoRange) {
    // Two rows fail for different reasons: the first has a finite value that is not present, the
    // second a present value that is infinite. Neither may open a range, so both bounds stay
    // empty.
    ChunkBuilder builder;
    AtomRecord r = atom(0);
    r.b_factor_presence = Presence::Absent;
    builder.push(r);
    r.b_factor_presence = Presence::Present;
    r.b_factor = std::numeric_limits<float>::infinity();
    builder.push(r);
    BuiltChunks built = std::move(builder).finish();
    EXPECT_EQ(built.chunks[0].summary().b_factor_min, std::nullopt);
    EXPECT_EQ(built.chunks[0].summary().b_factor_max, std::nullopt);
}

TEST(ChunkBuilder, SummaryIsTheRowOrderScan) {
    // The summary is what a scan in row order gives that moves a bound only
    // for a finite value of a present row strictly beyond it: of 0 and -0 the
    // first met stays. Rows mix absent and unknown values, NaN, infinities
    // and zeros of both signs, at lengths that leave partial blocks.
    std::uint64_t state = 99;
    // A fixed start value gives the same rows in each run, so a failing trial number can be looked
    // at again. The numbers depend on the order of the draws: adding one draw changes the rows
    // after it.
    auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state >> 33);
    };
    const float kInf = std::numeric_limits<float>::infinity();
    const float specials[] = {0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(), kInf, -kInf, 2.5f, -7.0f};
    auto value = [&] {
        const std::uint32_t r = next();
        // Roughly one draw in three is a special value: 12 gives 12 / 3 = 4, minus infinity. The
        // others are quarters from -5 to 5, such as 13 giving (13 - 20) / 4 = -1.75; these are
        // exact in a float and repeat often, so ties at a bound occur.
        return r % 3 == 0 ? specials[(r / 3) % 7] : static_cast<float>(static_cast<int>(r % 41) - 20) / 4.0f;
    };
    auto presence = [&] {
        const std::uint32_t r = next() % 8;
        // About one row in eight is absent and one in eight unknown.
        return r == 0 ? Presence::Absent : r == 1 ? Presence::Unknown : Presence::Present;
    };
    // Tells 0 from -0, which compare equal as floats, so the test sees which of the two was met
    // first.
    auto same = [](float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); };
    for (int trial = 0; trial < 200; ++trial) {
        const std::size_t n = 1 + next() % 23;
        // Every other trial has no infinite position, the usual case.
        const bool finite_positions = trial % 2 == 0;
        // Every fourth trial has every occupancy and B-factor present, and
        // every fourth none present (PQR files have no occupancies).
        const bool all_present = trial % 4 == 1;
        const bool none_present = trial % 4 == 3;
        ChunkBuilder builder;
        std::vector<AtomRecord> rows;
        for (std::size_t i = 0; i < n; ++i) {
            // Residue numbers on both sides of 2^31 too.
            AtomRecord r = atom(static_cast<std::uint32_t>(next() % 5 + (trial % 3 == 0 ? 0x7FFF'FFFEu : 0u)));
            if (next() % 6 == 0) {
                r.position.reset();
            } else {
                // Braces evaluate their values from left to right, so the draws go to x, y and z
                // in a fixed order.
                r.position = Vec3f{value(), value(), value()};
                for (float& v : *r.position) {
                    if (finite_positions && std::isinf(v)) v = 1.5f;
                }
            }
            r.occupancy = value();
            const auto missing = [&] { return next() % 2 == 0 ? Presence::Absent : Presence::Unknown; };
            r.occupancy_presence = all_present ? Presence::Present : none_present ? missing() : presence();
            r.b_factor = value();
            r.b_factor_presence = all_present ? Presence::Present : none_present ? missing() : presence();
            // Half of those without infinities, NaN and zeros kept.
            if (all_present && trial % 8 == 1) {
                if (std::isinf(r.occupancy)) r.occupancy = -1.5f;
                if (std::isinf(r.b_factor)) r.b_factor = 3.25f;
            }
            // About a quarter of the rows get elements 1 to 3, the others 100 to 159. Numbers from
            // 128 up share summary bits with low ones, which the expected value below has to
            // follow.
            r.element = Element(static_cast<std::uint8_t>(next() % 4 == 0 ? 1 + next() % 3 : 100 + next() % 60));
            r.alt_id = next() % 9 == 0 ? AltId::from_label(0) : AltId();
            builder.push(r);
            rows.push_back(r);
        }
        // Residues stay in one chunk: the builder closes only past 4,096 rows.
        BuiltChunks built = std::move(builder).finish();
        ASSERT_EQ(built.chunks.size(), 1u);
        const ChunkSummary& got = built.chunks[0].summary();

        ChunkSummary want;
        // Starts with the lower bound above the upper one. The first finite value replaces both,
        // and a pair still in this state means that no value counted.
        float occupancy[2] = {kInf, -kInf};
        float b[2] = {kInf, -kInf};
        // Two separate tests, since the first value has to move both bounds. The comparisons are
        // strict, so a later -0 does not replace a 0.
        auto take = [](float v, float* bounds) {
            if (!std::isfinite(v)) return;
            if (v < bounds[0]) bounds[0] = v;
            if (v > bounds[1]) bounds[1] = v;
        };
        // Seeded from the first row, as the scan below takes the minimum and maximum with what is
        // already there.
        want.residue_min = rows[0].residue.value();
        want.residue_max = rows[0].residue.value();
        for (const AtomRecord& r : rows) {
            if (r.position) {
                for (int axis = 0; axis < 3; ++axis) {
                    // Copied out and back because take works on a low and high pair, while the
                    // summary keeps its bounds by axis.
                    float bounds[2] = {want.min[axis], want.max[axis]};
                    take((*r.position)[axis], bounds);
                    want.min[axis] = bounds[0];
                    want.max[axis] = bounds[1];
                }
            } else {
                want.has_absent_positions = true;
            }
            if (r.occupancy_presence == Presence::Present) take(r.occupancy, occupancy);
            if (r.b_factor_presence == Presence::Present) take(r.b_factor, b);
            const unsigned e = r.element.atomic_number();
            // Element 100 sets bit 4 of word 3. Element 130 folds to 2 and sets bit 2 of word 0,
            // the same bit as element 2.
            want.elements[(e % 128) / 32] |= 1u << (e % 32);
            // Hydrogen is judged by the number itself, not by its bit: element 129 sets the same
            // bit 1 of word 0 without being hydrogen.
            want.has_hydrogen |= e == 1;
            want.has_alt_ids |= r.alt_id.raw() != 0;
            want.residue_min = std::min(want.residue_min, r.residue.value());
            want.residue_max = std::max(want.residue_max, r.residue.value());
        }
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_TRUE(same(got.min[axis], want.min[axis])) << trial << " axis " << axis;
            EXPECT_TRUE(same(got.max[axis], want.max[axis])) << trial << " axis " << axis;
        }
        auto expect_range = [&](const std::optional<float>& lo, const std::optional<float>& hi, const float* bounds) {
            // The bounds never met, so the chunk must report no range at all, not an inverted or
            // infinite one.
            if (bounds[0] > bounds[1]) {
                EXPECT_FALSE(lo.has_value()) << trial;
                EXPECT_FALSE(hi.has_value()) << trial;
                return;
            }
            ASSERT_TRUE(lo.has_value() && hi.has_value()) << trial;
            EXPECT_TRUE(same(*lo, bounds[0])) << trial;
            EXPECT_TRUE(same(*hi, bounds[1])) << trial;
        };
        expect_range(got.occupancy_min, got.occupancy_max, occupancy);
        expect_range(got.b_factor_min, got.b_factor_max, b);
        EXPECT_EQ(got.elements, want.elements) << trial;
        EXPECT_EQ(got.has_hydrogen, want.has_hydrogen) << trial;
        EXPECT_EQ(got.has_alt_ids, want.has_alt_ids) << trial;
        EXPECT_EQ(got.has_absent_positions, want.has_absent_positions) << trial;
        EXPECT_EQ(got.residue_min, want.residue_min) << trial;
        EXPECT_EQ(got.residue_max, want.residue_max) << trial;
    }
}

// Rows appended a run at a time make the chunks pushing them one by one
// makes: the same boundaries (a residue running past 4,096 rows, pieces
// ending inside a residue and at a boundary), summaries, rows and positions.
TEST(ChunkBuilder, AppendedRowsMatchPushedRows) {
    std::vector<AtomRecord> rows;
    std::vector<std::uint32_t> starts{0};
    for (std::uint32_t i = 0; i < 9000; ++i) {
        // Residue 584 starts at row 4088 and runs to row 4199, across the 4,096 mark. The residues
        // before it have 7 rows and those after it 11, so the later boundaries do not line up with
        // round numbers.
        const std::uint32_t residue = i < 4090 ? i / 7 : (i < 4200 ? 584 : 585 + (i - 4200) / 11);
        // Records the row where a residue first appears. This relies on the residues rising by one
        // without gaps; residue 0 is covered by the initial 0.
        if (residue + 1 > starts.size()) starts.push_back(i);
        AtomRecord r =
            atom(residue, i % 13 == 0 ? std::nullopt : std::optional<Vec3f>(Vec3f{float(i), -float(i), 0.5f}));
        r.name = i % 5;
        r.auth_name = i % 17 == 0 ? 9 : NO_SYMBOL;
        // Components begin after row 8000, so the first chunk, which ends at 4200, has none and
        // must leave the column out while the later chunks keep it.
        r.component_id = i > 8000 ? 3 : NO_SYMBOL;
        r.alt_id = AltId(i % 29 == 0 ? 'B' : 0);
        r.occupancy = 0.01f * float(i % 100);
        r.occupancy_presence = i % 31 == 0 ? Presence::Absent : Presence::Present;
        r.b_factor = 0.5f * float(i % 300);
        r.b_factor_presence = i % 37 == 0 ? Presence::Unknown : Presence::Present;
        r.formal_charge = static_cast<std::int8_t>(i % 3) - 1;
        r.element = Element(static_cast<std::uint8_t>(1 + i % 20));
        r.atom_site_id = 1000 + i;
        rows.push_back(r);
    }
    // Adds the end of the last residue, which residues_with_starts expects as its final entry.
    starts.push_back(static_cast<std::uint32_t>(rows.size()));
    const ResidueTable residues = residues_with_starts(starts);

    ChunkBuilder pushed;
    pushed.reserve(rows.size());
    for (const AtomRecord& r : rows) pushed.push(r);

    // Columns have no optional positions, so an absent one goes in as this NaN together with
    // Unknown in the presence column, matching what pushing an empty position stores.
    const float nan = std::bit_cast<float>(0x7FC00000u);
    std::vector<Vec3f> positions;
    std::vector<std::uint8_t> position_presence, elements, occupancy_presence, b_factor_presence, charge_presence;
    std::vector<std::uint32_t> names, auth_names, components, alt_ids, residue_of, site_ids;
    std::vector<float> occupancies, b_factors;
    std::vector<std::int8_t> charges;
    for (const AtomRecord& r : rows) {
        positions.push_back(r.position.value_or(Vec3f{nan, nan, nan}));
        position_presence.push_back(static_cast<std::uint8_t>(r.position ? Presence::Present : Presence::Unknown));
        elements.push_back(r.element.atomic_number());
        names.push_back(r.name);
        auth_names.push_back(r.auth_name);
        components.push_back(r.component_id);
        alt_ids.push_back(r.alt_id.raw());
        residue_of.push_back(r.residue.value());
        occupancies.push_back(r.occupancy);
        occupancy_presence.push_back(static_cast<std::uint8_t>(r.occupancy_presence));
        b_factors.push_back(r.b_factor);
        b_factor_presence.push_back(static_cast<std::uint8_t>(r.b_factor_presence));
        charges.push_back(r.formal_charge);
        charge_presence.push_back(static_cast<std::uint8_t>(r.formal_charge_presence));
        site_ids.push_back(r.atom_site_id);
    }
    ChunkBuilder appended;
    appended.reserve(rows.size());
    std::size_t from = 0;
    // The pieces end inside residue 0, inside residue 584 just before the size is reached, inside
    // it again after that, on the chunk boundary at 4200, and at the last row. Rows pending from
    // one call must carry over to the next.
    for (const std::size_t end :
         {std::size_t{3}, std::size_t{4095}, std::size_t{4150}, std::size_t{4200}, rows.size()}) {
        // Cuts the same run from each column without copying. It reads from and end by reference,
        // so from may move on only after the append.
        const auto part = [&](const auto& v) { return std::span(v).subspan(from, end - from); };
        appended.append(RowColumns{part(positions), part(position_presence), part(elements), part(names),
                                   part(auth_names), part(components), part(alt_ids), part(residue_of),
                                   part(occupancies), part(occupancy_presence), part(b_factors),
                                   part(b_factor_presence), part(charges), part(charge_presence), part(site_ids)});
        from = end;
    }

    const BuiltChunks want = std::move(pushed).finish();
    const BuiltChunks got = std::move(appended).finish();
    ASSERT_EQ(got.chunks.size(), want.chunks.size());
    ASSERT_EQ(want.chunks.size(), 3u);
    // The first chunk waits for the end of residue 584.
    EXPECT_EQ(want.chunks[0].end_atom(), 4200u);
    // Row 4200 + 4096 = 8296 is inside a residue of 11 rows; the next one starts at 4200 + 373 *
    // 11 = 8303, and there the second chunk ends.
    EXPECT_EQ(want.chunks[1].end_atom(), 8303u);
    for (std::size_t c = 0; c < want.chunks.size(); ++c) {
        const AtomChunk& g = got.chunks[c];
        const AtomChunk& w = want.chunks[c];
        ASSERT_EQ(g.first_atom(), w.first_atom());
        ASSERT_EQ(g.end_atom(), w.end_atom());
        EXPECT_EQ(g.summary(), w.summary());
        EXPECT_EQ(g.parents(), w.parents());
        EXPECT_EQ(g.columns().auth_name.has_value(), w.columns().auth_name.has_value());
        EXPECT_EQ(g.columns().component_id.has_value(), w.columns().component_id.has_value());
        for (std::uint32_t row = 0; row < w.rows(); ++row) {
            EXPECT_EQ(g.record(row, residues, std::nullopt), w.record(row, residues, std::nullopt)) << row;
            // Both keep the pushed rows, in every chunk.
            const AtomRecord& source = rows[w.first_atom() + row];
            // A row that has a position gives no record unless the position is handed in, so it is
            // looked up by atom number; a row without one is read with none.
            const std::optional<AtomRecord> r =
                w.record(row, residues,
                         source.position ? std::optional<Vec3f>(want.coordinates.positions()[w.first_atom() + row])
                                         : std::nullopt);
            ASSERT_TRUE(r.has_value()) << row;
            EXPECT_EQ(r->name, source.name) << c << " " << row;
            EXPECT_EQ(r->auth_name, source.auth_name) << c << " " << row;
            // The number under a missing occupancy carries no meaning, so it is compared just for
            // present rows.
            if (source.occupancy_presence == Presence::Present) {
                EXPECT_EQ(r->occupancy, source.occupancy) << row;
            }
            if (source.b_factor_presence == Presence::Present) {
                EXPECT_EQ(r->b_factor, source.b_factor) << row;
            }
        }
    }
    ASSERT_EQ(got.coordinates.len(), want.coordinates.len());
    using Bits = std::array<std::uint32_t, 3>;
    // Positions are compared as bits since the absent ones are NaN, which would differ from
    // themselves.
    for (std::uint32_t a = 0; a < want.coordinates.len(); ++a) {
        EXPECT_EQ(std::bit_cast<Bits>(got.coordinates.positions()[a]),
                  std::bit_cast<Bits>(want.coordinates.positions()[a]));
    }
    // Both builders hand over the lanes of the pushed positions, free slots clear.
    const CoordinateBlock source = CoordinateBlock::from_positions(positions);
    // Flattens whole lanes, including the slots past the last atom, so leftover numbers in unused
    // slots show up as a difference.
    const auto lane_bits = [](const CoordinateBlock& block) {
        std::vector<std::uint32_t> bits;
        for (const CoordLane& lane : block.lanes()) {
            for (const float v : lane.xyz) bits.push_back(std::bit_cast<std::uint32_t>(v));
        }
        return bits;
    };
    EXPECT_EQ(lane_bits(got.coordinates), lane_bits(source));
    EXPECT_EQ(lane_bits(want.coordinates), lane_bits(source));
}

// The chunks of `builder` as rows and summaries, for comparing two builders.
std::vector<std::pair<ChunkSummary, std::vector<std::optional<AtomRecord>>>> chunk_rows(ChunkBuilder builder,
                                                                                        const ResidueTable& residues) {
    // The builder came in by value because finishing uses it up: callers give theirs away.
    const BuiltChunks built = std::move(builder).finish();
    std::vector<std::pair<ChunkSummary, std::vector<std::optional<AtomRecord>>>> out;
    for (const AtomChunk& chunk : built.chunks) {
        std::vector<std::optional<AtomRecord>> rows;
        for (std::uint32_t row = 0; row < chunk.rows(); ++row) {
            // Rows count from the start of their chunk but positions from the first atom of all,
            // hence the offset.
            rows.push_back(chunk.record(row, residues, built.coordinates.positions()[chunk.first_atom() + row]));
        }
        out.emplace_back(chunk.summary(), std::move(rows));
    }
    return out;
}

TEST(ChunkBuilder, CopiesAndMovesKeepThePendingRows) {
    // 40 rows pending past the first size of 16 (two growths), in residues of four.
    ChunkBuilder original;
    std::vector<std::uint32_t> starts;
    for (std::uint32_t i = 0; i < 40; ++i) {
        if (i % 4 == 0) starts.push_back(i);
        AtomRecord r = atom(i / 4, Vec3f{float(i), 0.5f, -1.0f});
        r.element = Element(static_cast<std::uint8_t>(1 + i % 9));
        r.atom_site_id = 100 + i;
        original.push(r);
    }
    // These two entries give residue 10 the atoms [40, 41), without which the last row's residue
    // could not be found.
    starts.push_back(40);  // residue 10: the row pushed after the copies
    starts.push_back(41);
    const ResidueTable residues = residues_with_starts(starts);
    ChunkBuilder copy = original;
    // The move keeps the temporary from being built directly in place, so the move constructor
    // really runs.
    ChunkBuilder moved = std::move(ChunkBuilder(original));
    // The same row goes to all three. If copies shared their pending rows, pushes through one
    // would show in another and the count of 41 would not hold.
    for (ChunkBuilder* b : {&original, &copy, &moved}) b->push(atom(10, Vec3f{7, 8, 9}));

    // The original is used up here, after the copies have been made and extended.
    const auto want = chunk_rows(std::move(original), residues);
    ASSERT_EQ(want.size(), 1u);
    ASSERT_EQ(want[0].second.size(), 41u);
    ASSERT_TRUE(want[0].second[39] && want[0].second[40]);
    // Row 39 carries site id 100 + 39, so the rows from before the copy kept their place.
    EXPECT_EQ(want[0].second[39]->atom_site_id, 139u);
    EXPECT_EQ(want[0].second[40]->position, (Vec3f{7, 8, 9}));
    EXPECT_EQ(chunk_rows(std::move(copy), residues), want);
    EXPECT_EQ(chunk_rows(std::move(moved), residues), want);

    // A builder taken out of its place leaves an empty one that builds anew.
    ChunkBuilder reused;
    reused.push(atom(0));
    // Hands the old rows to taken and puts a fresh builder in their place in one step.
    ChunkBuilder taken = std::exchange(reused, ChunkBuilder{});
    reused.push(atom(3));
    EXPECT_EQ(reused.pending_rows(), 1u);
    EXPECT_EQ(taken.pending_rows(), 1u);
}

TEST(ChunkBuilder, ElementSummaryIsTheSameForSmallAndLargeChunks) {
    // The same elements (H, C, N, O, S and U) in 20 and in 2,000 rows.
    const std::array<std::uint8_t, 6> elements{1, 6, 7, 8, 16, 92};
    for (const std::uint32_t rows : {20u, 2000u}) {
        ChunkBuilder builder;
        for (std::uint32_t i = 0; i < rows; ++i) {
            AtomRecord r = atom(0);
            // Cycling through six elements gives each at least three rows even in the small chunk,
            // so both sizes must yield the same bits.
            r.element = Element(elements[i % elements.size()]);
            builder.push(r);
        }
        const BuiltChunks built = std::move(builder).finish();
        ASSERT_EQ(built.chunks.size(), 1u);
        const ChunkSummary& summary = built.chunks[0].summary();
        EXPECT_TRUE(summary.has_hydrogen) << rows;
        const std::uint32_t light = (1u << 1) | (1u << 6) | (1u << 7) | (1u << 8) | (1u << 16);
        // Uranium, 92, is 2 * 32 + 28 and so sets bit 28 of word 2; the five light elements all
        // fall in word 0.
        EXPECT_EQ(summary.elements, (std::array<std::uint32_t, 4>{light, 0u, 1u << 28, 0u})) << rows;
    }
}

// Large chunks find every element whatever their number: few, eight, more
// than eight, and ones met once (first row, last row, among the last rows
// short of a block of sixteen, after eight others).
TEST(ChunkBuilder, ElementSummaryOfLargeChunksHasEveryElement) {
    struct Case {
        std::uint32_t rows;
        std::uint8_t kinds;  // rows cycle through elements 1..kinds
        std::vector<std::pair<std::uint32_t, std::uint8_t>> once;
    };
    // In the second case rows cycle through elements 1 to 5, but row 0 is 200 and row 299 is 118.
    // 200 folds to 72 and sets bit 8 of word 2. 300 and 301 rows leave some after the last block
    // of sixteen; 256 and 512 leave none.
    const std::vector<Case> cases = {
        {300, 1, {}},
        {300, 5, {{0, 200}, {299, 118}}},
        {300, 8, {{290, 255}}},
        {301, 8, {{150, 130}, {300, 64}}},
        {512, 9, {}},
        {4000, 20, {{3999, 99}}},
        {256, 2, {{255, 40}, {17, 41}}},
    };
    for (const Case& c : cases) {
        ChunkBuilder builder;
        std::array<std::uint32_t, 4> want{};
        bool hydrogen = false;
        for (std::uint32_t i = 0; i < c.rows; ++i) {
            // Steps through the kinds by one or two, so the pattern is not a plain repeat: rows 0
            // to 4 give steps 0, 1, 2, 4 and 5.
            std::uint8_t e = static_cast<std::uint8_t>(1 + (i * 7 / 5) % c.kinds);
            for (const auto& [row, element] : c.once) {
                if (row == i) e = element;
            }
            // Taken after the single elements are put in, so an element that was replaced in its
            // row does not count for that row.
            want[(e % 128u) / 32] |= 1u << (e % 32);
            hydrogen |= e == 1;
            AtomRecord r = atom(0);
            r.element = Element(e);
            builder.push(r);
        }
        const BuiltChunks built = std::move(builder).finish();
        ASSERT_EQ(built.chunks.size(), 1u);
        EXPECT_EQ(built.chunks[0].summary().elements, want) << c.rows << " " << int(c.kinds);
        EXPECT_EQ(built.chunks[0].summary().has_hydrogen, hydrogen) << c.rows << " " << int(c.kinds);
    }
}

// A residue running on far past a reserved builder's first room grows the
// pending columns and keeps every row: the chunk still ends with the residue.
TEST(ChunkBuilder, LongResiduePastTheChunkSizeGrowsThePendingRows) {
    ChunkBuilder builder;
    builder.reserve(6000);
    const std::uint32_t long_end = 4096 + 600;
    for (std::uint32_t i = 0; i < 5000; ++i) {
        // Residue 500 holds rows 4000 to 4695. The chunk reaches 4,096 rows within it and has to
        // take 600 more before row 4696, the first of residue 501, can close it.
        const std::uint32_t residue = i < 4000 ? i / 8 : (i < long_end ? 500 : 501);
        AtomRecord r = atom(residue, Vec3f{float(i), 0.25f * float(i), -1.0f});
        r.atom_site_id = i + 1;
        builder.push(r);
    }
    const BuiltChunks built = std::move(builder).finish();
    ASSERT_EQ(built.chunks.size(), 2u);
    EXPECT_EQ(built.chunks[0].end_atom(), long_end);
    EXPECT_EQ(built.chunks[1].end_atom(), 5000u);
    EXPECT_EQ(built.chunks[0].summary().residue_max, 500u);
    // x and y rise with the row, so the maximum comes from the last row, 4695: a row lost while
    // growing at the end would lower it.
    EXPECT_EQ(built.chunks[0].summary().max, (Vec3f{float(long_end - 1), 0.25f * float(long_end - 1), -1.0f}));
    // Reads both ends and the two rows on either side of the 4,096 mark, where earlier rows could
    // be lost or shifted by the growth.
    for (const std::uint32_t row : {0u, 4095u, 4096u, long_end - 1}) {
        EXPECT_EQ(built.chunks[0].atom_site_id(row), row + 1) << row;
        EXPECT_EQ(*built.coordinates.position(row), (Vec3f{float(row), 0.25f * float(row), -1.0f})) << row;
    }
}

TEST(ChunkBuilder, ExplicitCloseMarksABoundary) {
    ChunkBuilder builder;
    builder.reserve(40);
    for (int i = 0; i < 10; ++i) builder.push(atom(0));
    // Ends the chunk after 10 rows, far below the usual size; the rows pushed next start a new one
    // at atom 10.
    builder.close();
    for (int i = 0; i < 5; ++i) builder.push(atom(1));
    BuiltChunks built = std::move(builder).finish();
    ASSERT_EQ(built.chunks.size(), 2u);
    EXPECT_EQ(built.chunks[1].first_atom(), 10u);
    EXPECT_EQ(built.chunks[1].end_atom(), 15u);
    EXPECT_EQ(built.coordinates.lane_capacity(), 3u);
    // Chunks cover half-open ranges: 9 is the last atom of the first, 12 lies in [10, 15), and 15
    // belongs to none, which gives a null pointer.
    EXPECT_EQ(find_chunk(built.chunks, 12), &built.chunks[1]);
    EXPECT_EQ(find_chunk(built.chunks, 9), &built.chunks[0]);
    EXPECT_EQ(find_chunk(built.chunks, 15), nullptr);
}

}  // namespace
}  // namespace korvalin::core

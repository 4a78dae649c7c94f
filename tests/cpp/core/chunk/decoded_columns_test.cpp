#include "core/chunk/decoded_columns.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

namespace korvalin::core {
namespace {

// Values of one column by row, in a shape that picks one encoding.
using Pattern = std::function<std::uint32_t(std::uint32_t row)>;

const std::vector<Pattern>& patterns() {
    static const std::vector<Pattern> all = {
        [](std::uint32_t) { return 7u; },                                     // constant
        [](std::uint32_t r) { return 3u + r / 100; },                         // runs
        [](std::uint32_t r) { return (r * 7u) % 13u; },                       // bit-packed
        [](std::uint32_t r) { return 3'000'000'000u + 3u * r; },              // deltas
        [](std::uint32_t r) { return (r * 2'654'435'761u) ^ 0x9E37'79B9u; },  // plain
    };
    return all;
}

// A chunk of `rows` rows from `first`, each column following pattern `p`
// (bytes and charges wrapped to their range); every third occupancy and
// B-factor absent, every fifth charge unknown; no author names when
// `with_optional` is false.
AtomChunk chunk_of(std::uint32_t first, std::uint32_t rows, const Pattern& p, bool with_optional) {
    std::vector<std::uint8_t> elements;
    std::vector<std::int8_t> charges;
    std::vector<std::uint32_t> names, auth, components, alts, serials;
    std::vector<float> occupancy, b_factor;
    std::vector<Presence> every, some, charge_states;
    for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint32_t v = p(r);
        elements.push_back(static_cast<std::uint8_t>(v % 130));  // some past the periodic table
        charges.push_back(static_cast<std::int8_t>(static_cast<int>(v % 7) - 3));
        names.push_back(v);
        auth.push_back(r % 4 == 0 ? NO_SYMBOL : v + 1);
        components.push_back(r % 9 == 0 ? v : NO_SYMBOL);
        alts.push_back(v % 3);
        serials.push_back(v + 1);
        occupancy.push_back(static_cast<float>(v % 101) / 100.0f);
        b_factor.push_back(static_cast<float>(v % 977) / 8.0f);
        every.push_back(Presence::Present);
        some.push_back(r % 3 == 0 ? Presence::Absent : Presence::Present);
        charge_states.push_back(r % 5 == 0 ? Presence::Unknown : Presence::Present);
    }
    AtomChunkColumns c;
    c.element = EncodedColumn<std::uint8_t>::encode(elements);
    c.atom_name = EncodedColumn<std::uint32_t>::encode(names);
    if (with_optional) {
        c.auth_name = EncodedColumn<std::uint32_t>::encode(auth);
        c.component_id = EncodedColumn<std::uint32_t>::encode(components);
    }
    c.alt_id = EncodedColumn<std::uint32_t>::encode(alts);
    c.occupancy = EncodedColumn<float>::encode(occupancy);
    c.occupancy_validity = *ValidityMask::try_from_iter(some);
    c.b_factor = EncodedColumn<float>::encode(b_factor);
    c.b_factor_validity = *ValidityMask::try_from_iter(some);
    c.formal_charge = EncodedColumn<std::int8_t>::encode(charges);
    c.formal_charge_validity = *ValidityMask::try_from_iter(charge_states);
    c.atom_site_id = EncodedColumn<std::uint32_t>::encode(serials);
    c.position_validity = *ValidityMask::try_from_iter(every);
    return AtomChunk(first, first + rows, ChunkSummary{}, std::move(c));
}

// Every row accessor of the view gives what the chunk's own gives, or the
// stated value where the chunk's gives none; `row_readable` tells which.
void expect_rows_as_the_chunk_gives(DecodedColumns& view, const AtomChunk& chunk) {
    ASSERT_EQ(view.chunk(), &chunk);
    for (std::uint32_t r = 0; r < chunk.rows(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(view.element(r), chunk.element(r).value_or(Element::unknown()));
        EXPECT_EQ(view.element_number(r), chunk.columns().element.get(r).value_or(0));
        EXPECT_EQ(view.atom_name(r), chunk.atom_name(r).value_or(NO_SYMBOL));
        EXPECT_EQ(view.auth_name(r), chunk.auth_name(r));
        EXPECT_EQ(view.component_id(r), chunk.component_id(r));
        EXPECT_EQ(view.alt_id(r), chunk.alt_id(r).value_or(AltId::none()));
        EXPECT_EQ(view.atom_site_id(r), chunk.atom_site_id(r).value_or(0));
        const auto unread = [](auto zero) { return std::pair{zero, Presence::Absent}; };
        EXPECT_EQ(view.occupancy(r), chunk.occupancy(r).value_or(unread(0.0f)));
        EXPECT_EQ(view.b_factor(r), chunk.b_factor(r).value_or(unread(0.0f)));
        EXPECT_EQ(view.formal_charge(r), chunk.formal_charge(r).value_or(unread(std::int8_t{0})));
        const auto occupancy = chunk.occupancy(r);
        EXPECT_EQ(view.present_occupancy(r),
                  occupancy && occupancy->second == Presence::Present ? std::optional(occupancy->first) : std::nullopt);
        const auto charge = chunk.formal_charge(r);
        EXPECT_EQ(view.present_formal_charge(r),
                  charge && charge->second == Presence::Present ? std::optional(charge->first) : std::nullopt);
        const bool optional_columns_read = (!chunk.columns().auth_name || chunk.columns().auth_name->get(r)) &&
                                           (!chunk.columns().component_id || chunk.columns().component_id->get(r));
        EXPECT_EQ(view.row_readable(r), chunk.element(r) && chunk.atom_name(r) && chunk.alt_id(r) &&
                                            chunk.atom_site_id(r) && chunk.occupancy(r) && chunk.b_factor(r) &&
                                            chunk.formal_charge(r) && optional_columns_read);
    }
}

TEST(DecodedColumns, RowsAndWholeColumnsAreTheChunksInEveryEncoding) {
    // Two chunks per pattern, the atoms of each consecutive; the view is
    // moved between them by atom, forwards and back.
    std::vector<AtomChunk> chunks;
    std::set<ColumnForm> forms;
    std::uint32_t first = 0;
    for (const Pattern& p : patterns()) {
        for (const bool with_optional : {true, false}) {
            chunks.push_back(chunk_of(first, 300, p, with_optional));
            forms.insert(chunks.back().columns().atom_name.form_kind());
            first += 300;
        }
    }
    // The table covers every encoding.
    EXPECT_EQ(forms.size(), 5u);
    DecodedColumns view;
    for (const std::size_t k : {0, 1, 2, 5, 4, 9, 3, 6, 8, 7}) {
        const AtomChunk& chunk = chunks[k];
        SCOPED_TRACE(k);
        ASSERT_TRUE(view.view_atom(chunks, chunk.first_atom() + 17));
        EXPECT_EQ(view.row_of(chunk.first_atom() + 17), 17u);
        // The whole columns, asked for before some rows and after others.
        const auto names = view.atom_names();
        ASSERT_TRUE(names.has_value());
        ASSERT_EQ(names->size(), chunk.rows());
        expect_rows_as_the_chunk_gives(view, chunk);
        for (std::uint32_t r = 0; r < chunk.rows(); ++r) EXPECT_EQ((*names)[r], chunk.atom_name(r));
        EXPECT_FALSE(view.row_readable(chunk.rows()));
        const auto alts = view.alt_ids();
        ASSERT_TRUE(alts.has_value());
        const auto elements = view.elements();
        ASSERT_TRUE(elements.has_value());
        for (std::uint32_t r = 0; r < chunk.rows(); ++r) {
            EXPECT_EQ(AltId((*alts)[r]), chunk.alt_id(r));
            EXPECT_EQ((*elements)[r], chunk.columns().element.get(r));
        }
        EXPECT_EQ(view.has_auth_names(), chunk.columns().auth_name.has_value());
        EXPECT_EQ(view.auth_names().has_value(), chunk.columns().auth_name.has_value());
        // Viewing the same chunk again keeps what was decoded.
        view.view(chunk);
        EXPECT_EQ(view.atom_names()->data(), names->data());
    }
    EXPECT_FALSE(view.view_atom(chunks, first));
    EXPECT_EQ(view.chunk(), nullptr);
}

TEST(DecodedColumns, AColumnThatDoesNotDecodeWholeIsReadRowByRow) {
    const AtomChunk good = chunk_of(10, 4, patterns()[4], true);
    AtomChunkColumns c = good.columns();
    // Elements as deltas from 250, by +10 and -10: the odd rows do not fit a byte.
    c.element = EncodedColumn<std::uint8_t>(EncodedColumn<std::uint8_t>::Delta{
        SharedVec<std::int32_t>(std::vector<std::int32_t>{10, -10, 10}), SharedVec<std::int64_t>(), 250});
    // Names shorter than the chunk: the last row has none.
    c.atom_name =
        EncodedColumn<std::uint32_t>(EncodedColumn<std::uint32_t>::Plain{SharedVec<std::uint32_t>({5u, 6u, 7u})});
    // Author names as runs that end early.
    c.auth_name = EncodedColumn<std::uint32_t>(
        EncodedColumn<std::uint32_t>::Runs{SharedVec<std::uint32_t>({40u}), SharedVec<std::uint32_t>({2u})});
    const AtomChunk bad(10, 14, ChunkSummary{}, std::move(c));
    ASSERT_FALSE(bad.element(1).has_value());
    ASSERT_FALSE(bad.atom_name(3).has_value());

    DecodedColumns view;
    ASSERT_TRUE(view.view_atom(std::span(&bad, 1), 12));
    EXPECT_FALSE(view.elements().has_value());
    EXPECT_FALSE(view.atom_names().has_value());
    EXPECT_FALSE(view.auth_names().has_value());
    EXPECT_TRUE(view.has_auth_names());
    EXPECT_TRUE(view.alt_ids().has_value());
    expect_rows_as_the_chunk_gives(view, bad);
    EXPECT_EQ(view.element_number(0), 250u);
    EXPECT_EQ(view.element_number(1), 0u);
    EXPECT_EQ(view.atom_name(2), 7u);
    EXPECT_EQ(view.atom_name(3), NO_SYMBOL);
    EXPECT_EQ(view.auth_name(1), 40u);
    EXPECT_EQ(view.auth_name(2), NO_SYMBOL);
    // Row 1's element does not fit, rows 2 and 3 lie past the author names' runs.
    EXPECT_TRUE(view.row_readable(0));
    EXPECT_FALSE(view.row_readable(1));
    EXPECT_FALSE(view.row_readable(2));
    EXPECT_FALSE(view.row_readable(3));

    // A sound chunk after it is decoded whole again.
    const AtomChunk next = chunk_of(14, 4, patterns()[4], true);
    view.view(next);
    EXPECT_TRUE(view.elements().has_value());
    EXPECT_TRUE(view.atom_names().has_value());
    expect_rows_as_the_chunk_gives(view, next);
}

}  // namespace
}  // namespace korvalin::core

#include "cif/lower/atom_site_row.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "cif/lower/atom_builder.hpp"
#include "cif/lower/typed_atom_site.hpp"
#include "fixtures.hpp"

namespace korvalin::cif::lower {
namespace {

struct ItemCase {
    std::string_view item;
    std::optional<Field> field;
};

class FieldFromItem : public ::testing::TestWithParam<ItemCase> {};

TEST_P(FieldFromItem, MatchesExactlyExceptTheAnisotropyPrefix) {
    EXPECT_EQ(field_from_item(GetParam().item), GetParam().field) << GetParam().item;
}

INSTANTIATE_TEST_SUITE_P(
    Items, FieldFromItem,
    ::testing::Values(ItemCase{"group_PDB", Field::GroupPdb}, ItemCase{"group_pdb", std::nullopt},
                      ItemCase{"pdbx_PDB_model_num", Field::ModelNum},
                      ItemCase{"pdbx_PDB_model_num_x", std::nullopt}, ItemCase{"aniso_U[1][2]", Field::AnisoU12},
                      ItemCase{"aniso_u[1][2]", Field::AnisoU12}, ItemCase{"aniso_u[2][3]", Field::AnisoU23},
                      ItemCase{"aniso_U[2][1]", std::nullopt}, ItemCase{"ANISO_U[1][1]", std::nullopt},
                      ItemCase{"B_iso_or_equiv", Field::BIso}, ItemCase{"Cartn_X", std::nullopt},
                      ItemCase{"pdbx_PDB_ins_code", Field::InsCode}));

TEST(FieldFromItem, EveryItemNameReadsBackAsItsField) {
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        const auto f = static_cast<Field>(i);
        EXPECT_EQ(field_from_item(item_name(f)), f) << item_name(f);
    }
}

TEST(AtomSiteRow, IdentifiersFormatNumbersAndIgnoreUnknownAndInapplicable) {
    AtomSiteRow row;
    std::string scratch;
    row.set(Field::LabelAsymId, CifValueRef::parse("7", QuoteStyle::Bare));
    row.set(Field::LabelAltId, CifValueRef::parse("2.50", QuoteStyle::Bare));
    row.set(Field::LabelCompId, CifValueRef::parse("ALA", QuoteStyle::Bare));
    row.set(Field::InsCode, CifValueRef::parse("?", QuoteStyle::Bare));
    row.set(Field::LabelEntityId, CifValueRef::parse(".", QuoteStyle::Bare));
    row.set(Field::AuthAsymId, CifValueRef::parse("?", QuoteStyle::Single));
    EXPECT_EQ(row.identifier(Field::LabelAsymId, scratch), "7");
    EXPECT_EQ(row.identifier(Field::LabelAltId, scratch), "2.5");
    EXPECT_EQ(row.identifier(Field::LabelCompId, scratch), "ALA");
    EXPECT_EQ(row.identifier(Field::InsCode, scratch), std::nullopt);
    EXPECT_EQ(row.identifier(Field::LabelEntityId, scratch), std::nullopt);
    EXPECT_EQ(row.identifier(Field::AuthAsymId, scratch), "?");  // a quoted "?" is text
    EXPECT_EQ(row.identifier(Field::GroupPdb, scratch), std::nullopt);  // absent
    EXPECT_FALSE(row.value(Field::GroupPdb).has_value());
}

TEST(AtomSiteColumns, ShorterColumnsAndBothAnisotropySpellingsReadPerRow) {
    Document doc = testing::parse_text(
        "data_x\nloop_\n_atom_site.id\n_atom_site.aniso_u[1][1]\n1 0.5\n2 0.25\n"
        "_atom_site.label_atom_id CA\n");
    const Category& atoms = *doc.blocks[0].find("atom_site");
    AtomSiteColumns columns(atoms);
    ASSERT_EQ(columns.row_count(), 2u);
    AtomSiteRow row;
    columns.fill(1, row);
    EXPECT_EQ(row.integer(Field::Id), 2);
    EXPECT_EQ(row.real(Field::AnisoU11), 0.25);
    EXPECT_FALSE(row.value(Field::LabelAtomId).has_value());  // its column has one value
    columns.fill(0, row);
    std::string scratch;
    EXPECT_EQ(row.identifier(Field::LabelAtomId, scratch), "CA");
}

TEST(SymbolOf, DictionaryKeysInternEachTextOnce) {
    AtomBuilder builder(core::StructureData::empty(), core::Diagnostics::with_capacity(0), core::ReadOptions{}, {});
    AtomSiteRow row;
    row.set(Field::LabelCompId, CifValueRef::parse("HOH", QuoteStyle::Bare));
    row.set_key(Field::LabelCompId, 3);
    const core::SymbolId first = builder.symbol_of(row, Field::LabelCompId);
    // The same dictionary index gives the cached symbol without reading the text.
    row.set(Field::LabelCompId, CifValueRef::parse("GLY", QuoteStyle::Bare));
    EXPECT_EQ(builder.symbol_of(row, Field::LabelCompId), first);
    // Without a key the text is interned.
    row.set_key(Field::LabelCompId, AtomSiteRow::kNoKey);
    EXPECT_NE(builder.symbol_of(row, Field::LabelCompId), first);
    row.set(Field::LabelCompId, CifValueRef::parse("?", QuoteStyle::Bare));
    EXPECT_EQ(builder.symbol_of(row, Field::LabelCompId), core::NO_SYMBOL);
}

// A typed column over `values`, with its mask when one is given, whose text
// cells index `texts`.
template <class Values>
TypedColumn typed_column(TypedColumn::Kind kind, const Values& values, const std::vector<std::uint8_t>* mask,
                         const std::vector<SharedText>& texts) {
    TypedColumn c;
    c.kind = kind;
    c.data = values.data();
    c.size = values.size();
    if (mask != nullptr) {
        c.mask = mask->data();
        c.mask_size = mask->size();
    }
    c.table = texts.data();
    c.table_size = texts.size();
    return c;
}

// Typed columns of every kind, with masks, rows past a column's end and an
// index past its table: the typed row must answer every question as a row
// filled with the same cells does.
TEST(TypedRow, AnswersAsTheFilledRowOfTheSameCells) {
    using Kind = TypedColumn::Kind;
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<SharedText> texts = {SharedText("CA"),   SharedText("12"), SharedText("-7"),
                                           SharedText("1.50"), SharedText(""),   SharedText("1e5")};
    const std::vector<std::uint8_t> str8 = {0, 1, 2, 3, 4, 200, 5};
    const std::vector<std::uint16_t> str16 = {5, 3, 1, 0, 2, 4, 1};
    const std::vector<std::int16_t> i16 = {1, -5, 300, 0, 7};
    const std::vector<std::int8_t> i8 = {1, 1, 2, -3, 0, 1, 2};
    const std::vector<std::int64_t> i64 = {std::numeric_limits<std::int64_t>::max(), 4, -9, 0, 1, 2, 3};
    const std::vector<float> f32 = {1.5f, -0.0f, inf, std::nanf(""), 3e38f, 1e-3f};
    const std::vector<double> f64 = {1.0, 2.25, 1e300, -4.0, 0.1, 7.0, 8.0};
    const std::vector<std::int32_t> i32 = {10, 20, 30, 40, 50, 60, 70};
    const std::vector<std::uint8_t> mask_a = {0, 0, 0, 0, 0, 0, 2};
    const std::vector<std::uint8_t> mask_b = {0, 1, 0, 2, 0, 0, 0};
    const std::vector<std::uint8_t> mask_c = {0, 0, 0, 0, 0, 2};

    const auto column = [&](Kind kind, const auto& values, const std::vector<std::uint8_t>* mask) {
        return typed_column(kind, values, mask, texts);
    };
    TypedColumns columns;
    columns[index_of(Field::LabelAtomId)] = column(Kind::Str8, str8, &mask_a);
    columns[index_of(Field::Occupancy)] = column(Kind::Str16, str16, nullptr);
    columns[index_of(Field::Id)] = column(Kind::I16, i16, &mask_b);
    columns[index_of(Field::ModelNum)] = column(Kind::I8, i8, nullptr);
    columns[index_of(Field::BIso)] = column(Kind::I64, i64, &mask_b);
    columns[index_of(Field::CartnX)] = column(Kind::F32, f32, &mask_c);
    columns[index_of(Field::CartnY)] = column(Kind::F64, f64, nullptr);
    columns[index_of(Field::CartnZ)] = column(Kind::I32, i32, nullptr);
    // Every field once with these kinds is covered by the loop below; the
    // others stay absent.

    const auto same_real = [](std::optional<double> a, std::optional<double> b) {
        return a.has_value() == b.has_value() &&
               (!a || std::bit_cast<std::uint64_t>(*a) == std::bit_cast<std::uint64_t>(*b));
    };
    for (std::size_t r = 0; r < 8; ++r) {
        AtomSiteRow filled;
        for (std::size_t f = 0; f < kFieldCount; ++f) {
            const auto value = columns[f].value(r);
            if (!value) continue;
            filled.set(static_cast<Field>(f), *value);
            if (const auto key = columns[f].key(r)) filled.set_key(static_cast<Field>(f), *key);
        }
        const TypedRow typed(columns, r);
        for (std::size_t f = 0; f < kFieldCount; ++f) {
            const auto field = static_cast<Field>(f);
            SCOPED_TRACE(::testing::Message() << "row " << r << ", " << item_name(field));
            std::string a, b;
            EXPECT_EQ(typed.identifier(field, a), filled.identifier(field, b));
            EXPECT_EQ(typed.integer(field), filled.integer(field));
            EXPECT_TRUE(same_real(typed.real(field), filled.real(field)));
            EXPECT_EQ(typed.text(field), filled.text(field));
            EXPECT_EQ(typed.key(field), filled.key(field));
            std::int64_t i = 0;
            EXPECT_EQ(typed.read_integer(field, i) ? std::optional(i) : std::nullopt, filled.integer(field));
            double d = 0.0;
            EXPECT_TRUE(same_real(typed.read_real(field, d) ? std::optional(d) : std::nullopt, filled.real(field)));
        }
        std::array<float, 3> p{};
        const auto expected = filled.position();
        EXPECT_EQ(typed.read_position(p), expected.has_value()) << "row " << r;
        if (expected) {
            EXPECT_EQ(p, *expected) << "row " << r;
        }
        EXPECT_EQ(typed.position(), expected) << "row " << r;
    }
}

// What a builder fed `push` produced: every atom's names, element and
// position, the residues, the chains and the findings, as texts.
template <typename Push>
std::vector<std::string> built_texts(Push&& push) {
    AtomBuilder builder(core::StructureData::empty(), core::Diagnostics::with_capacity(0), core::ReadOptions{}, {});
    push(builder);
    const BuiltAtoms built = std::move(builder).finish();
    const auto text_of = [&](core::SymbolId id) {
        return std::string(built.data.symbols.resolve(id).value_or("<none>"));
    };
    std::vector<std::string> out;
    for (const core::AtomChunk& chunk : built.data.chunks) {
        for (std::uint32_t r = 0; r < chunk.rows(); ++r) {
            out.push_back(text_of(chunk.atom_name(r).value_or(core::NO_SYMBOL)) + "/" + text_of(chunk.auth_name(r)) +
                          "/" + std::string(chunk.element(r).value_or(core::Element()).symbol()));
        }
    }
    if (const core::CoordinateBlock* block = built.coordinates.current_block()) {
        for (const core::Vec3f& p : block->positions())
            out.push_back(::testing::PrintToString(std::bit_cast<std::array<std::uint32_t, 3>>(p)));
    }
    for (std::size_t i = 0; i < built.data.topology.residues.size(); ++i)
        out.push_back("residue " + text_of(built.data.topology.residues.name[i]));
    for (std::size_t i = 0; i < built.data.topology.chains.size(); ++i)
        out.push_back("chain " + text_of(built.data.topology.chains.label[i]));
    for (const core::Diagnostic& d : built.findings.items()) out.push_back(d.to_string());
    return out;
}

// The same rows filled cell by cell, as the parsed-document lowering feeds them.
std::vector<std::string> filled_texts(const TypedColumns& columns, std::size_t rows) {
    return built_texts([&](AtomBuilder& b) {
        for (std::size_t r = 0; r < rows; ++r) {
            AtomSiteRow row;
            for (std::size_t f = 0; f < kFieldCount; ++f) {
                const auto value = columns[f].value(r);
                if (!value) continue;
                row.set(static_cast<Field>(f), *value);
                if (const auto key = columns[f].key(r)) row.set_key(static_cast<Field>(f), *key);
            }
            b.push_row(row, r);
        }
    });
}

// A builder walking typed columns (text columns of every index width, masked
// and short ones, an index past the table) builds what the same rows filled
// cell by cell build: the same names, residues, chains, symbols and findings.
TEST(TypedColumns, PushRowsBuildsWhatFilledRowsBuild) {
    using Kind = TypedColumn::Kind;
    const std::vector<SharedText> texts = {SharedText("N"),   SharedText("CA"), SharedText("C"),
                                           SharedText("ALA"), SharedText("A"),  SharedText("B"),
                                           SharedText("HOH"), SharedText("O")};
    constexpr std::size_t kRows = 9;
    const std::vector<std::uint8_t> atom_names = {0, 1, 2, 0, 1, 99, 7, 1};  // one past the table, one row short
    const std::vector<std::uint8_t> atom_mask = {0, 0, 0, 0, 2, 0, 0, 0};
    const std::vector<std::uint16_t> components = {3, 3, 3, 3, 3, 3, 6, 6, 6};
    const std::vector<std::uint32_t> chains = {4, 4, 4, 4, 4, 5, 5, 5, 5};
    const std::vector<std::uint8_t> chain_mask = {0, 0, 0, 0, 0, 0, 0, 1, 0};
    const std::vector<std::uint8_t> elements = {0, 2, 2, 0, 2, 2, 7, 7, 7};
    const std::vector<std::int32_t> seq = {1, 1, 1, 2, 2, 2, 3, 4, 5};
    const std::vector<float> xyz = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f};

    const auto column = [&](Kind kind, const auto& values, const std::vector<std::uint8_t>* mask) {
        return typed_column(kind, values, mask, texts);
    };
    TypedColumns columns;
    columns[index_of(Field::LabelAtomId)] = column(Kind::Str8, atom_names, &atom_mask);
    columns[index_of(Field::AuthAtomId)] = column(Kind::Str8, atom_names, nullptr);
    columns[index_of(Field::LabelCompId)] = column(Kind::Str16, components, nullptr);
    columns[index_of(Field::LabelAsymId)] = column(Kind::Str32, chains, &chain_mask);
    columns[index_of(Field::AuthAsymId)] = column(Kind::Str32, chains, nullptr);
    columns[index_of(Field::TypeSymbol)] = column(Kind::Str8, elements, nullptr);
    columns[index_of(Field::LabelSeqId)] = column(Kind::I32, seq, nullptr);
    columns[index_of(Field::CartnX)] = column(Kind::F32, xyz, nullptr);
    columns[index_of(Field::CartnY)] = column(Kind::F32, xyz, nullptr);
    columns[index_of(Field::CartnZ)] = column(Kind::F32, xyz, nullptr);

    const std::vector<std::string> typed = built_texts([&](AtomBuilder& b) { b.push_rows(columns, kRows); });
    const std::vector<std::string> expected = filled_texts(columns, kRows);
    EXPECT_EQ(typed, expected);
    EXPECT_GT(expected.size(), kRows) << ::testing::PrintToString(expected);
}

// Rows enough for several blocks of dictionary indices, with masked and
// short columns and coordinates that are masked, not finite or missing in
// some rows: walked in place they build what the filled rows build.
TEST(TypedColumns, PushRowsOverManyBlocksBuildsWhatFilledRowsBuild) {
    using Kind = TypedColumn::Kind;
    const std::vector<SharedText> texts = {SharedText("N"), SharedText("CA"), SharedText("C"), SharedText("O"),
                                           SharedText("GLY"), SharedText("A"), SharedText("B")};
    constexpr std::size_t kRows = 700;
    std::vector<std::uint8_t> names(kRows - 3), name_mask(kRows, 0), components(kRows, 4), elements(kRows);
    std::vector<std::uint16_t> chains(kRows);
    std::vector<std::int16_t> seq(kRows);
    std::vector<float> x(kRows), y(kRows), z(kRows - 1);
    std::vector<std::uint8_t> x_mask(kRows, 0);
    for (std::size_t r = 0; r < kRows; ++r) {
        if (r < names.size()) names[r] = static_cast<std::uint8_t>(r % 4);
        if (r % 97 == 5) name_mask[r] = 2;
        elements[r] = static_cast<std::uint8_t>(r % 4 == 1 ? 2 : r % 4 == 3 ? 3 : r % 4);
        chains[r] = r < 450 ? 5 : 6;
        seq[r] = static_cast<std::int16_t>(r / 4 + 1);
        x[r] = static_cast<float>(r) * 0.5f;
        y[r] = -static_cast<float>(r);
        if (r < z.size()) z[r] = 1.0f / static_cast<float>(r + 1);
    }
    x[255] = std::numeric_limits<float>::quiet_NaN();
    y[256] = std::numeric_limits<float>::infinity();
    x_mask[511] = 2;
    x_mask[512] = 1;
    name_mask[256] = 1;
    names[300] = 60;  // past the table

    const auto column = [&](Kind kind, const auto& values, const std::vector<std::uint8_t>* mask) {
        return typed_column(kind, values, mask, texts);
    };
    TypedColumns columns;
    columns[index_of(Field::LabelAtomId)] = column(Kind::Str8, names, &name_mask);
    columns[index_of(Field::AuthAtomId)] = column(Kind::Str8, names, nullptr);
    columns[index_of(Field::LabelCompId)] = column(Kind::Str8, components, nullptr);
    columns[index_of(Field::LabelAsymId)] = column(Kind::Str16, chains, nullptr);
    columns[index_of(Field::TypeSymbol)] = column(Kind::Str8, elements, nullptr);
    columns[index_of(Field::LabelSeqId)] = column(Kind::I16, seq, nullptr);
    columns[index_of(Field::CartnX)] = column(Kind::F32, x, &x_mask);
    columns[index_of(Field::CartnY)] = column(Kind::F32, y, nullptr);
    columns[index_of(Field::CartnZ)] = column(Kind::F32, z, nullptr);

    const std::vector<std::string> expected = filled_texts(columns, kRows);
    EXPECT_EQ(built_texts([&](AtomBuilder& b) { b.push_rows(columns, kRows); }), expected);
    EXPECT_GT(expected.size(), 2 * kRows);
}

}  // namespace
}  // namespace korvalin::cif::lower

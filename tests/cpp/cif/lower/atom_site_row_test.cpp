#include "cif/lower/atom_site_row.hpp"

#include <gtest/gtest.h>

#include "cif/lower/atom_builder.hpp"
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

}  // namespace
}  // namespace korvalin::cif::lower

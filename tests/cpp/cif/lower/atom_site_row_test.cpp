#include "cif/lower/atom_site_row.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "cif/lower/atom_builder.hpp"
#include "cif/lower/text_row.hpp"
#include "cif/lower/typed_atom_site.hpp"
#include "cif/reader/bulk.hpp"
#include "fixtures.hpp"
#include "../reader/reader_fixtures.hpp"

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
                      ItemCase{"pdbx_PDB_model_num", Field::ModelNum}, ItemCase{"pdbx_PDB_model_num_x", std::nullopt},
                      ItemCase{"aniso_U[1][2]", Field::AnisoU12}, ItemCase{"aniso_u[1][2]", Field::AnisoU12},
                      ItemCase{"aniso_u[2][3]", Field::AnisoU23}, ItemCase{"aniso_U[2][1]", std::nullopt},
                      ItemCase{"ANISO_U[1][1]", std::nullopt}, ItemCase{"B_iso_or_equiv", Field::BIso},
                      ItemCase{"Cartn_X", std::nullopt}, ItemCase{"pdbx_PDB_ins_code", Field::InsCode}));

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
    EXPECT_EQ(row.identifier(Field::AuthAsymId, scratch), "?");         // a quoted "?" is text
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

// What a builder fed `push` produced: the symbol table in symbol order,
// every atom's names, component, alternate location, residue, element and
// values (occupancy, B-factor, charge, serial) and its position, the
// residues, the chains, the models and the findings, as texts.
template <typename Push>
std::vector<std::string> built_texts(Push&& push, const core::ReadOptions& options = {}) {
    AtomBuilder builder(core::StructureData::empty(), core::Diagnostics::with_capacity(0), options, {});
    push(builder);
    const BuiltAtoms built = std::move(builder).finish();
    const auto text_of = [&](core::SymbolId id) {
        return std::string(built.data.symbols.resolve(id).value_or("<none>"));
    };
    std::vector<std::string> out;
    for (std::uint32_t i = 0; i < built.data.symbols.local_count(); ++i)
        out.push_back("symbol " + text_of(core::FIRST_LOCAL_SYMBOL + i));
    const auto& residues = built.data.topology.residues;
    for (const core::AtomChunk& chunk : built.data.chunks) {
        for (std::uint32_t r = 0; r < chunk.rows(); ++r) {
            const auto residue = chunk.residue(r, residues);
            out.push_back(text_of(chunk.atom_name(r).value_or(core::NO_SYMBOL)) + "/" + text_of(chunk.auth_name(r)) +
                          "/" + std::string(chunk.element(r).value_or(core::Element()).symbol()) + "/" +
                          text_of(chunk.component_id(r)) + "/" +
                          std::to_string(chunk.alt_id(r).value_or(core::AltId()).raw()) + "/" +
                          std::to_string(residue ? residue->value() : 0xFFFF'FFFFu));
            const auto real = [](std::optional<std::pair<float, core::Presence>> v) {
                return v ? std::to_string(std::bit_cast<std::uint32_t>(v->first)) + ":" +
                               std::to_string(static_cast<int>(v->second))
                         : std::string("<none>");
            };
            const auto charge = chunk.formal_charge(r);
            out.push_back("values " + real(chunk.occupancy(r)) + " " + real(chunk.b_factor(r)) + " " +
                          (charge
                               ? std::to_string(charge->first) + ":" + std::to_string(static_cast<int>(charge->second))
                               : std::string("<none>")) +
                          " " + std::to_string(chunk.atom_site_id(r).value_or(0xFFFF'FFFFu)));
        }
    }
    if (const core::CoordinateBlock* block = built.coordinates.current_block()) {
        for (const core::Vec3f& p : block->positions())
            out.push_back(::testing::PrintToString(std::bit_cast<std::array<std::uint32_t, 3>>(p)));
    }
    for (std::size_t i = 0; i < residues.size(); ++i) {
        out.push_back("residue " + text_of(residues.name[i]) + " " + std::to_string(residues.number[i]) + " " +
                      std::to_string(residues.auth_number[i]) + " " + text_of(residues.insertion_code[i]) + " " +
                      std::to_string(residues.first_atom[i]) + "+" + std::to_string(residues.atom_count[i]) +
                      (residues.hetero.test(i) ? " het" : ""));
    }
    const auto& chains = built.data.topology.chains;
    for (std::size_t i = 0; i < chains.size(); ++i)
        out.push_back("chain " + text_of(chains.label[i]) + " " + text_of(chains.auth_label[i]));
    for (const std::int32_t number : built.data.topology.models.number)
        out.push_back("model " + std::to_string(number));
    for (const core::Diagnostic& d : built.findings.items()) out.push_back(d.to_string());
    return out;
}

// The same rows filled cell by cell, as the parsed-document lowering feeds them.
std::vector<std::string> filled_texts(const TypedColumns& columns, std::size_t rows,
                                      const core::ReadOptions& options = {}) {
    return built_texts(
        [&](AtomBuilder& b) {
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
        },
        options);
}

// Walked in place, `columns` build what their rows filled cell by cell
// build; the built lines come back as one text for the caller's own checks.
std::string expect_walk_builds_filled(const TypedColumns& columns, std::size_t rows,
                                      const core::ReadOptions& options = {}) {
    const std::vector<std::string> expected = filled_texts(columns, rows, options);
    EXPECT_EQ(built_texts([&](AtomBuilder& b) { b.push_rows(columns, rows); }, options), expected);
    std::string joined;
    for (const std::string& line : expected) joined += line + "\n";
    return joined;
}

void expect_holds(const std::string& text, std::initializer_list<const char*> parts) {
    for (const char* part : parts) EXPECT_NE(text.find(part), std::string::npos) << part;
}

// A builder walking typed columns (text columns of every index width, masked
// and short ones, an index past the table) builds what the same rows filled
// cell by cell build: the same names, residues, chains, symbols and findings.
TEST(TypedColumns, PushRowsBuildsWhatFilledRowsBuild) {
    using Kind = TypedColumn::Kind;
    const std::vector<SharedText> texts = {SharedText("N"), SharedText("CA"), SharedText("C"),   SharedText("ALA"),
                                           SharedText("A"), SharedText("B"),  SharedText("HOH"), SharedText("O")};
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
    const std::vector<SharedText> texts = {SharedText("N"),   SharedText("CA"), SharedText("C"), SharedText("O"),
                                           SharedText("GLY"), SharedText("A"),  SharedText("B")};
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

// Rows over several blocks whose texts mostly repeat texts seen before,
// mixed with rows that break the usual pattern: texts first met in a later
// block (a new atom name, an element symbol no element has), one text at two
// dictionary indices, empty and real alternate locations, rows without a
// chain label whose author chains tell the chains apart, an atom repeated in
// its residue (rejected), a component that changes inside a residue (an
// alternate location) or starts the next (none), insertion codes
// and hydrogens. Walked in place they build what the filled rows build,
// symbol order and findings included, with and without hydrogens.
class PushRowsPatterns : public ::testing::TestWithParam<bool> {};

TEST_P(PushRowsPatterns, BuildWhatFilledRowsBuild) {
    using Kind = TypedColumn::Kind;
    const std::vector<SharedText> texts = {SharedText("N"),   SharedText("CA"),   SharedText("C"),      SharedText("O"),
                                           SharedText("GLY"), SharedText("A"),    SharedText("B"),      SharedText(""),
                                           SharedText("CA"),  SharedText("ZN"),   SharedText("XX"),     SharedText("H"),
                                           SharedText("C1"),  SharedText("ATOM"), SharedText("HETATM"), SharedText("D"),
                                           SharedText("ALA")};
    constexpr std::size_t kRows = 900;
    std::vector<std::uint8_t> names(kRows), elements(kRows), components(kRows, 4), alts(kRows, 7), chains(kRows, 5),
        auth_chains(kRows, 5), ins(kRows, 7), groups(kRows, 13), chain_mask(kRows, 0), alt_mask(kRows, 0);
    std::vector<std::int32_t> seq(kRows), auth_seq(kRows);
    std::vector<float> x(kRows), y(kRows), z(kRows);
    for (std::size_t r = 0; r < kRows; ++r) {
        const std::size_t atom = r % 5;
        names[r] = static_cast<std::uint8_t>(atom == 4 ? 11 : atom);                     // N CA C O H
        elements[r] = static_cast<std::uint8_t>(atom == 1 ? 2 : atom == 4 ? 11 : atom);  // N C C O H
        seq[r] = static_cast<std::int32_t>(r / 5 + 1);
        auth_seq[r] = seq[r] + 100;
        x[r] = static_cast<float>(r);
        y[r] = 0.5f * static_cast<float>(r);
        z[r] = -1.0f;
    }
    for (std::size_t r = 300; r < 320; ++r) names[r] = r % 5 == 1 ? 8 : names[r];  // "CA" at a second index
    for (std::size_t r = 330; r < 340; ++r) alts[r] = r % 2 == 0 ? 5 : 6;          // A and B
    alt_mask[341] = 1;
    names[352] = names[351];  // repeated atom in its residue
    components[362] = 16;     // ALA in alternate location A of a GLY residue
    components[363] = 16;
    alts[362] = alts[363] = 5;
    components[383] = 16;  // ALA without an alternate location: the next residue
    ins[370] = 5;          // residue with insertion code A
    ins[371] = 5;
    elements[410] = 10;  // "XX": no element, first met here
    names[420] = 9;      // "ZN", first met here
    elements[420] = 9;
    groups[420] = 14;
    for (std::size_t r = 600; r < 700; ++r) {
        chain_mask[r] = 2;
        auth_chains[r] = r < 650 ? 15 : 6;  // D then B, told apart by author chain
    }
    for (std::size_t r = 700; r < kRows; ++r) chains[r] = auth_chains[r] = 6;

    const auto column = [&](Kind kind, const auto& values, const std::vector<std::uint8_t>* mask) {
        return typed_column(kind, values, mask, texts);
    };
    TypedColumns columns;
    columns[index_of(Field::GroupPdb)] = column(Kind::Str8, groups, nullptr);
    columns[index_of(Field::LabelAtomId)] = column(Kind::Str8, names, nullptr);
    columns[index_of(Field::AuthAtomId)] = column(Kind::Str8, names, nullptr);
    columns[index_of(Field::LabelAltId)] = column(Kind::Str8, alts, &alt_mask);
    columns[index_of(Field::LabelCompId)] = column(Kind::Str8, components, nullptr);
    columns[index_of(Field::AuthCompId)] = column(Kind::Str8, components, nullptr);
    columns[index_of(Field::LabelAsymId)] = column(Kind::Str8, chains, &chain_mask);
    columns[index_of(Field::AuthAsymId)] = column(Kind::Str8, auth_chains, nullptr);
    columns[index_of(Field::InsCode)] = column(Kind::Str8, ins, nullptr);
    columns[index_of(Field::TypeSymbol)] = column(Kind::Str8, elements, nullptr);
    columns[index_of(Field::LabelSeqId)] = column(Kind::I32, seq, nullptr);
    columns[index_of(Field::AuthSeqId)] = column(Kind::I32, auth_seq, nullptr);
    columns[index_of(Field::CartnX)] = column(Kind::F32, x, nullptr);
    columns[index_of(Field::CartnY)] = column(Kind::F32, y, nullptr);
    columns[index_of(Field::CartnZ)] = column(Kind::F32, z, nullptr);

    core::ReadOptions options;
    options.discard_hydrogens = GetParam();
    expect_holds(expect_walk_builds_filled(columns, kRows, options),
                 {"E3015", "W3012", "W3203", "chain A A", "chain B B", "chain <none> D", "chain <none> B"});
}

INSTANTIATE_TEST_SUITE_P(Hydrogens, PushRowsPatterns, ::testing::Bool());

// Runs of rows that repeat the previous row's chain label, insertion code
// and sequence numbers, broken in each way a residue can change: another
// chain with the same numbers, another insertion code, another author number
// alone, a masked chain label, and a residue whose first row is a hydrogen
// (dropped when hydrogens are discarded, so the next row repeats a row that
// keyed no residue), with a residue across a block boundary and an atom
// repeated inside a run. Walked in place they build what the filled rows build.
class PushRowsRepeatedKeys : public ::testing::TestWithParam<bool> {};

TEST_P(PushRowsRepeatedKeys, BuildWhatFilledRowsBuild) {
    using Kind = TypedColumn::Kind;
    const std::vector<SharedText> texts = {SharedText("H"),   SharedText("N"), SharedText("CA"), SharedText("C"),
                                           SharedText("GLY"), SharedText("A"), SharedText("B"),  SharedText("X")};
    constexpr std::size_t kRows = 600;
    std::vector<std::uint8_t> names(kRows), elements(kRows), components(kRows, 4), chains(kRows, 5), ins(kRows, 7),
        chain_mask(kRows, 0), ins_mask(kRows, 1);
    std::vector<std::int16_t> seq(kRows), auth_seq(kRows);
    std::vector<float> x(kRows), y(kRows), z(kRows);
    for (std::size_t r = 0; r < kRows; ++r) {
        const std::size_t atom = r % 4;  // H first, then N CA C
        names[r] = static_cast<std::uint8_t>(atom);
        elements[r] = static_cast<std::uint8_t>(atom == 2 ? 3 : atom);
        seq[r] = static_cast<std::int16_t>(r / 4 + 1);
        auth_seq[r] = seq[r];
        x[r] = static_cast<float>(r);
        y[r] = 1.0f;
        z[r] = 2.0f;
    }
    for (std::size_t r = 40; r < 44; ++r) seq[r] = auth_seq[r] = seq[36];  // same numbers ...
    for (std::size_t r = 40; r < 44; ++r) chains[r] = 6;                   // ... another chain
    for (std::size_t r = 80; r < 84; ++r) seq[r] = auth_seq[r] = seq[76];  // same numbers ...
    for (std::size_t r = 82; r < 84; ++r) ins_mask[r] = 0;                 // ... an insertion code from the middle
    for (std::size_t r = 120; r < 124; ++r) seq[r] = seq[116];             // only the author number changes
    chain_mask[161] = 2;                                                   // a masked chain label
    chain_mask[162] = 2;
    names[203] = names[202];                                            // an atom repeated in its run
    for (std::size_t r = 250; r < 262; ++r) seq[r] = auth_seq[r] = 63;  // one residue over the block boundary

    const auto column = [&](Kind kind, const auto& values, const std::vector<std::uint8_t>* mask) {
        return typed_column(kind, values, mask, texts);
    };
    TypedColumns columns;
    columns[index_of(Field::LabelAtomId)] = column(Kind::Str8, names, nullptr);
    columns[index_of(Field::LabelCompId)] = column(Kind::Str8, components, nullptr);
    columns[index_of(Field::LabelAsymId)] = column(Kind::Str8, chains, &chain_mask);
    columns[index_of(Field::AuthAsymId)] = column(Kind::Str8, chains, nullptr);
    columns[index_of(Field::InsCode)] = column(Kind::Str8, ins, &ins_mask);
    columns[index_of(Field::TypeSymbol)] = column(Kind::Str8, elements, nullptr);
    columns[index_of(Field::LabelSeqId)] = column(Kind::I16, seq, nullptr);
    columns[index_of(Field::AuthSeqId)] = column(Kind::I16, auth_seq, nullptr);
    columns[index_of(Field::CartnX)] = column(Kind::F32, x, nullptr);
    columns[index_of(Field::CartnY)] = column(Kind::F32, y, nullptr);
    columns[index_of(Field::CartnZ)] = column(Kind::F32, z, nullptr);

    core::ReadOptions options;
    options.discard_hydrogens = GetParam();
    expect_holds(expect_walk_builds_filled(columns, kRows, options),
                 {"chain A A", "chain B B", "chain <none> A", " X ", "E3015"});
}

INSTANTIATE_TEST_SUITE_P(Hydrogens, PushRowsRepeatedKeys, ::testing::Bool());

// Models that each fill whole blocks of rows (numbers 3, 1, 3 and 2, or
// no model column at all), walked with a model filter, with only the first
// model kept, or with every model: the rows kept and dropped, the models and
// the findings are those of the filled rows.
struct BlockModelsCase {
    const char* name;
    bool model_column;
    bool first_model_only;
    std::optional<std::int64_t> filter;
};

class PushRowsBlockModels : public ::testing::TestWithParam<BlockModelsCase> {};

TEST_P(PushRowsBlockModels, KeepWhatFilledRowsKeep) {
    using Kind = TypedColumn::Kind;
    const BlockModelsCase param = GetParam();
    const std::vector<SharedText> texts = {SharedText("N"), SharedText("CA"), SharedText("GLY"), SharedText("A"),
                                           SharedText("C")};
    constexpr std::size_t kBlock = 256;
    constexpr std::size_t kRows = 4 * kBlock;
    std::vector<std::uint8_t> names(kRows), elements(kRows), components(kRows, 2), chains(kRows, 3);
    std::vector<std::int32_t> models(kRows), seq(kRows);
    std::vector<float> x(kRows), y(kRows, 1.0f), z(kRows, 2.0f);
    const std::array<std::int32_t, 4> numbers = {3, 1, 3, 2};
    for (std::size_t r = 0; r < kRows; ++r) {
        names[r] = static_cast<std::uint8_t>(r % 2);
        elements[r] = static_cast<std::uint8_t>(r % 2 == 0 ? 0 : 4);
        models[r] = numbers[r / kBlock];
        seq[r] = static_cast<std::int32_t>(r % kBlock / 2 + 1);
        x[r] = static_cast<float>(r);
    }
    const auto column = [&](Kind kind, const auto& values) { return typed_column(kind, values, nullptr, texts); };
    TypedColumns columns;
    columns[index_of(Field::LabelAtomId)] = column(Kind::Str8, names);
    columns[index_of(Field::LabelCompId)] = column(Kind::Str8, components);
    columns[index_of(Field::LabelAsymId)] = column(Kind::Str8, chains);
    columns[index_of(Field::TypeSymbol)] = column(Kind::Str8, elements);
    if (param.model_column) columns[index_of(Field::ModelNum)] = column(Kind::I32, models);
    columns[index_of(Field::LabelSeqId)] = column(Kind::I32, seq);
    columns[index_of(Field::CartnX)] = column(Kind::F32, x);
    columns[index_of(Field::CartnY)] = column(Kind::F32, y);
    columns[index_of(Field::CartnZ)] = column(Kind::F32, z);

    core::ReadOptions options;
    options.first_model_only = param.first_model_only;
    const auto filtered = [&](AtomBuilder& b) {
        if (param.filter) b.set_model_filter(*param.filter);
    };
    const std::vector<std::string> expected = built_texts(
        [&](AtomBuilder& b) {
            filtered(b);
            for (std::size_t r = 0; r < kRows; ++r) {
                AtomSiteRow row;
                for (std::size_t f = 0; f < kFieldCount; ++f) {
                    const auto value = columns[f].value(r);
                    if (!value) continue;
                    row.set(static_cast<Field>(f), *value);
                    if (const auto key = columns[f].key(r)) row.set_key(static_cast<Field>(f), *key);
                }
                b.push_row(row, r);
            }
        },
        options);
    const std::vector<std::string> typed = built_texts(
        [&](AtomBuilder& b) {
            filtered(b);
            b.push_rows(columns, kRows);
        },
        options);
    EXPECT_EQ(typed, expected);
    EXPECT_FALSE(expected.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, PushRowsBlockModels,
                         ::testing::Values(BlockModelsCase{"every_model", true, false, std::nullopt},
                                           BlockModelsCase{"first_model_only", true, true, std::nullopt},
                                           BlockModelsCase{"model_three", true, false, 3},
                                           BlockModelsCase{"model_two", true, false, 2},
                                           BlockModelsCase{"no_model_column", false, false, std::nullopt},
                                           BlockModelsCase{"no_model_column_filtered", false, false, 1}),
                         [](const ::testing::TestParamInfo<BlockModelsCase>& info) {
                             return std::string(info.param.name);
                         });

// The integer and real value columns (serial, charge, model, sequence
// numbers, occupancy, B-factor) in each stored width, masked in some blocks
// and not in others, with negative and out-of-range serials and charges, a
// second model and positions that are not finite: walked in place they give
// every atom the values and position the filled rows give, with and without
// hydrogens (a block that keeps every row and one that does not).
struct ValueColumnsCase {
    TypedColumn::Kind integers;
    TypedColumn::Kind reals;
    bool discard_hydrogens;
};

class PushRowsValueColumns : public ::testing::TestWithParam<ValueColumnsCase> {};

TEST_P(PushRowsValueColumns, GiveTheValuesFilledRowsGive) {
    using Kind = TypedColumn::Kind;
    const ValueColumnsCase param = GetParam();
    const std::vector<SharedText> texts = {SharedText("N"), SharedText("CA"), SharedText("H"), SharedText("GLY"),
                                           SharedText("A")};
    constexpr std::size_t kRows = 810;  // two models of 405 rows
    std::vector<std::uint8_t> names(kRows), elements(kRows), components(kRows, 3), chains(kRows, 4);
    std::vector<std::int64_t> ids(kRows), charges(kRows), models(kRows), seq(kRows), auth_seq(kRows);
    std::vector<double> occupancy(kRows), b_factor(kRows);
    std::vector<float> x(kRows), y(kRows), z(kRows);
    std::vector<std::uint8_t> charge_mask(kRows, 0), seq_mask(kRows, 0), id_mask(kRows, 0), occupancy_mask(kRows, 0);
    for (std::size_t r = 0; r < kRows; ++r) {
        names[r] = static_cast<std::uint8_t>(r % 3);
        elements[r] = static_cast<std::uint8_t>(r % 3 == 2 ? 2 : r % 3 == 1 ? 1 : 0);
        ids[r] = static_cast<std::int64_t>(r) + 1;
        charges[r] = static_cast<std::int64_t>(r % 5) - 2;
        models[r] = r < kRows / 2 ? 1 : 2;
        seq[r] = static_cast<std::int64_t>(r % (kRows / 2) / 3 + 1);
        auth_seq[r] = seq[r] - 60;
        occupancy[r] = 0.25 * static_cast<double>(r % 5);
        b_factor[r] = 10.0 + 0.125 * static_cast<double>(r);
        x[r] = static_cast<float>(r);
        y[r] = 2.0f;
        z[r] = -static_cast<float>(r % 7);
    }
    y[100] = std::numeric_limits<float>::infinity();  // unreadable positions in blocks that are otherwise plain
    z[600] = -std::numeric_limits<float>::infinity();
    ids[3] = -4;     // no serial
    ids[300] = 127;  // fits every width
    charges[40] = 100;
    for (std::size_t r = 256; r < 300; ++r) charge_mask[r] = r % 2 == 0 ? 2 : 1;    // a masked run in the second block
    for (std::size_t r = 768; r < kRows; ++r) charge_mask[r] = r % 3 == 0 ? 1 : 2;  // the whole last block masked
    seq_mask[600] = 1;
    id_mask[700] = 2;
    occupancy_mask[10] = 2;
    if (param.integers == Kind::I8) {
        for (auto* column : {&ids, &seq, &auth_seq})
            for (auto& v : *column) v = v % 120;
    }
    if (param.integers == Kind::I64) {
        ids[5] = std::int64_t{1} << 40;
        charges[6] = -300;
    }

    // The values in the column's own width.
    const auto narrowed = [&](const std::vector<std::int64_t>& values) {
        std::vector<std::byte> bytes;
        const auto put = [&](auto v) {
            const auto* p = reinterpret_cast<const std::byte*>(&v);
            bytes.insert(bytes.end(), p, p + sizeof(v));
        };
        for (const std::int64_t v : values) {
            switch (param.integers) {
                case Kind::I8: put(static_cast<std::int8_t>(v)); break;
                case Kind::I16: put(static_cast<std::int16_t>(v)); break;
                case Kind::I32: put(static_cast<std::int32_t>(v)); break;
                default: put(v); break;
            }
        }
        return bytes;
    };
    const std::vector<std::byte> id_bytes = narrowed(ids), charge_bytes = narrowed(charges),
                                 model_bytes = narrowed(models), seq_bytes = narrowed(seq),
                                 auth_seq_bytes = narrowed(auth_seq);
    std::vector<float> occupancy32(occupancy.begin(), occupancy.end()), b_factor32(b_factor.begin(), b_factor.end());
    const auto integers = [&](const std::vector<std::byte>& bytes, const std::vector<std::uint8_t>* mask) {
        TypedColumn c = typed_column(param.integers, bytes, mask, texts);
        c.size = kRows;
        return c;
    };
    const auto reals = [&](const std::vector<double>& wide, const std::vector<float>& narrow,
                           const std::vector<std::uint8_t>* mask) {
        return param.reals == Kind::F32 ? typed_column(Kind::F32, narrow, mask, texts)
                                        : typed_column(Kind::F64, wide, mask, texts);
    };
    const auto column = [&](Kind kind, const auto& values, const std::vector<std::uint8_t>* mask) {
        return typed_column(kind, values, mask, texts);
    };
    TypedColumns columns;
    columns[index_of(Field::LabelAtomId)] = column(Kind::Str8, names, nullptr);
    columns[index_of(Field::LabelCompId)] = column(Kind::Str8, components, nullptr);
    columns[index_of(Field::LabelAsymId)] = column(Kind::Str8, chains, nullptr);
    columns[index_of(Field::TypeSymbol)] = column(Kind::Str8, elements, nullptr);
    columns[index_of(Field::Id)] = integers(id_bytes, &id_mask);
    columns[index_of(Field::FormalCharge)] = integers(charge_bytes, &charge_mask);
    columns[index_of(Field::ModelNum)] = integers(model_bytes, nullptr);
    columns[index_of(Field::LabelSeqId)] = integers(seq_bytes, &seq_mask);
    columns[index_of(Field::AuthSeqId)] = integers(auth_seq_bytes, nullptr);
    columns[index_of(Field::Occupancy)] = reals(occupancy, occupancy32, &occupancy_mask);
    columns[index_of(Field::BIso)] = reals(b_factor, b_factor32, nullptr);
    columns[index_of(Field::CartnX)] = column(Kind::F32, x, nullptr);
    columns[index_of(Field::CartnY)] = column(Kind::F32, y, nullptr);
    columns[index_of(Field::CartnZ)] = column(Kind::F32, z, nullptr);

    core::ReadOptions options;
    options.discard_hydrogens = param.discard_hydrogens;
    expect_holds(expect_walk_builds_filled(columns, kRows, options),
                 {"model 1\n", "model 2\n", " -2:0 ", " 0:2 ", "E1202"});
}

// Formal charges of blocks that are otherwise plain: one block whose every
// row holds a charge (some past a byte), one masked throughout with both
// markers, one masked in part, in each integer width that is widened. The
// atoms get the charges and presences the filled rows give.
class PushRowsCharges : public ::testing::TestWithParam<TypedColumn::Kind> {};

TEST_P(PushRowsCharges, GiveTheChargesFilledRowsGive) {
    using Kind = TypedColumn::Kind;
    const std::vector<SharedText> texts = {SharedText("N"), SharedText("CA"), SharedText("GLY"), SharedText("A")};
    constexpr std::size_t kBlock = 256;
    constexpr std::size_t kRows = 3 * kBlock;
    std::vector<std::uint8_t> names(kRows), components(kRows, 2), chains(kRows, 3), mask(kRows, 0);
    std::vector<std::int32_t> seq(kRows);
    std::vector<std::int64_t> charges(kRows);
    std::vector<float> x(kRows), y(kRows, 1.0f), z(kRows, 2.0f);
    for (std::size_t r = 0; r < kRows; ++r) {
        names[r] = static_cast<std::uint8_t>(r % 2);
        seq[r] = static_cast<std::int32_t>(r / 2 + 1);
        charges[r] = static_cast<std::int64_t>(r % 7) - 3;
        x[r] = static_cast<float>(r);
    }
    if (GetParam() != Kind::I8) {
        charges[3] = 128;
        charges[4] = -129;
        charges[5] = 127;
        charges[6] = -128;
    }
    for (std::size_t r = kBlock; r < 2 * kBlock; ++r) mask[r] = r % 2 == 0 ? 1 : 2;  // masked throughout
    for (std::size_t r = 2 * kBlock + 10; r < 2 * kBlock + 20; ++r) mask[r] = 2;     // masked in part
    std::vector<std::byte> bytes;
    for (const std::int64_t v : charges) {
        const auto put = [&](auto w) {
            const auto* p = reinterpret_cast<const std::byte*>(&w);
            bytes.insert(bytes.end(), p, p + sizeof(w));
        };
        if (GetParam() == Kind::I8) put(static_cast<std::int8_t>(v));
        else if (GetParam() == Kind::I16) put(static_cast<std::int16_t>(v));
        else put(static_cast<std::int32_t>(v));
    }
    const auto column = [&](Kind kind, const auto& values, const std::vector<std::uint8_t>* m) {
        return typed_column(kind, values, m, texts);
    };
    TypedColumns columns;
    columns[index_of(Field::LabelAtomId)] = column(Kind::Str8, names, nullptr);
    columns[index_of(Field::LabelCompId)] = column(Kind::Str8, components, nullptr);
    columns[index_of(Field::LabelAsymId)] = column(Kind::Str8, chains, nullptr);
    columns[index_of(Field::LabelSeqId)] = column(Kind::I32, seq, nullptr);
    TypedColumn charge = column(GetParam(), bytes, &mask);
    charge.size = kRows;
    columns[index_of(Field::FormalCharge)] = charge;
    columns[index_of(Field::CartnX)] = column(Kind::F32, x, nullptr);
    columns[index_of(Field::CartnY)] = column(Kind::F32, y, nullptr);
    columns[index_of(Field::CartnZ)] = column(Kind::F32, z, nullptr);

    const std::string joined = expect_walk_builds_filled(columns, kRows);
    expect_holds(joined, {" -3:0 ", " 0:2 "});
    if (GetParam() != Kind::I8) expect_holds(joined, {" 0:1 ", " 127:0 ", " -128:0 "});
}

INSTANTIATE_TEST_SUITE_P(Widths, PushRowsCharges,
                         ::testing::Values(TypedColumn::Kind::I8, TypedColumn::Kind::I16, TypedColumn::Kind::I32));

// Rows of tokens, whose type symbols carry no dictionary index, give each
// atom the element (or the inferred one and its finding) that rows of the
// same cells with dictionary indices give: symbols met again, symbols of
// other letter case or quoting, symbols that name no element, empty, long
// and unusual ones.
TEST(TextRows, TypeSymbolsGiveTheElementsIndexedRowsGive) {
    const std::vector<std::string> symbols = {"C",  "N",  "ZN", "Zn", "XX", "O",      "zn", "Fe", "",   "C",
                                              "Cl", "CL", "D",  "H",  "Se", "CARBON", "NP", "N",  "XX", "?"};
    const std::vector<QuoteStyle> quotes = {QuoteStyle::Bare, QuoteStyle::Single};
    constexpr std::size_t kRows = 120;
    std::vector<std::string> texts(kRows * 6);
    const auto fill = [&](std::size_t r) {
        std::string* t = &texts[r * 6];
        t[0] = symbols[r % symbols.size()];
        t[1] = r % 3 == 0 ? "CA" : r % 3 == 1 ? "N" : "FE1";
        t[2] = r < 60 ? "GLY" : "HEM";
        t[3] = std::to_string(r / 3 + 1);
        t[4] = std::to_string(r) + ".5";
        t[5] = "-1.25";
    };
    for (std::size_t r = 0; r < kRows; ++r) fill(r);
    static constexpr std::array<Field, 6> kFields = {Field::TypeSymbol, Field::LabelAtomId, Field::LabelCompId,
                                                     Field::LabelSeqId, Field::CartnX,      Field::CartnY};
    RawLayout layout;
    for (std::uint32_t i = 0; i < kFields.size(); ++i) layout.set(kFields[i], i);
    layout.set(Field::CartnZ, 5);
    // The quote of each row's type symbol.
    const auto quote_of = [&](std::size_t r) { return quotes[(r / symbols.size()) % quotes.size()]; };

    const std::vector<std::string> tokens = built_texts([&](AtomBuilder& b) {
        for (std::size_t r = 0; r < kRows; ++r) {
            std::array<RawValue, 6> cells;
            for (std::size_t i = 0; i < cells.size(); ++i)
                cells[i] = RawValue{texts[r * 6 + i], i == 0 ? quote_of(r) : QuoteStyle::Bare};
            b.push_row(TextRow(cells.data(), layout), r);
        }
    });
    const std::vector<std::string> indexed = built_texts([&](AtomBuilder& b) {
        for (std::size_t r = 0; r < kRows; ++r) {
            AtomSiteRow row;
            for (std::size_t i = 0; i < kFields.size(); ++i)
                row.set(kFields[i], CifValueRef::parse(texts[r * 6 + i], i == 0 ? quote_of(r) : QuoteStyle::Bare));
            row.set(Field::CartnZ, CifValueRef::parse(texts[r * 6 + 5], QuoteStyle::Bare));
            // One index per distinct (symbol, quote).
            const auto at = std::ranges::find(symbols, texts[r * 6]) - symbols.begin();
            row.set_key(Field::TypeSymbol,
                        static_cast<std::uint32_t>(at) * 2 + (quote_of(r) == QuoteStyle::Bare ? 0u : 1u));
            b.push_row(row, r);
        }
    });
    EXPECT_EQ(tokens, indexed);
    std::string joined;
    for (const std::string& line : indexed) joined += line + "\n";
    for (const char* part : {"W3203", "/Zn/", "/Fe/", "/Cl/"}) EXPECT_NE(joined.find(part), std::string::npos) << part;
}

INSTANTIATE_TEST_SUITE_P(Widths, PushRowsValueColumns,
                         ::testing::Values(ValueColumnsCase{TypedColumn::Kind::I8, TypedColumn::Kind::F32, false},
                                           ValueColumnsCase{TypedColumn::Kind::I16, TypedColumn::Kind::F64, true},
                                           ValueColumnsCase{TypedColumn::Kind::I32, TypedColumn::Kind::F32, true},
                                           ValueColumnsCase{TypedColumn::Kind::I32, TypedColumn::Kind::F64, false},
                                           ValueColumnsCase{TypedColumn::Kind::I64, TypedColumn::Kind::F32, false}),
                         [](const ::testing::TestParamInfo<ValueColumnsCase>& info) {
                             const auto bits = [](TypedColumn::Kind kind) {
                                 switch (kind) {
                                     case TypedColumn::Kind::I8: return "I8";
                                     case TypedColumn::Kind::I16: return "I16";
                                     case TypedColumn::Kind::I32: return "I32";
                                     case TypedColumn::Kind::I64: return "I64";
                                     case TypedColumn::Kind::F32: return "F32";
                                     default: return "F64";
                                 }
                             };
                             return std::string(bits(info.param.integers)) + "_" + bits(info.param.reals) +
                                    (info.param.discard_hydrogens ? "_NoHydrogens" : "_Hydrogens");
                         });

// Rows whose values the scan read beforehand lower exactly as the same
// rows read from their tokens: every spelling of the varied entry (quoted
// and long names, "?" and ".", numbers past the fast readings, out-of-range
// charges and serials, typed insertion codes, rows with findings), two
// models, and a repeated atom name under both boundary policies.
TEST(TextRows, ScannedRowsLowerAsTheirTokens) {
    const std::string text = reader::testing::varied_entry(2, 40, true);
    const std::size_t first = text.find("ATOM ");
    const std::size_t end = text.find("loop_\n_struct_conf");
    ASSERT_NE(first, std::string::npos);
    std::vector<std::uint8_t> slots;
    for (std::string_view items = reader::testing::kHeader; !items.empty();) {
        const std::size_t lf = items.find('\n');
        const std::string_view line = items.substr(0, lf);
        items.remove_prefix(lf + 1);
        if (!line.starts_with("_atom_site.")) continue;
        slots.push_back(static_cast<std::uint8_t>(*field_from_item(line.substr(11))));
    }
    // And positions that cannot be read: unknown, not a number, past the float range.
    const std::string rows = text.substr(first, end - first) +
                             "ATOM 90001 C CA . ALA Z 1 1 ? ? 2.0 3.0 1 10 ? 1 ALA Z CA 2\n"
                             "ATOM 90002 C CB . ALA Z 1 1 ? 1.0 nan 3.0 1 10 ? 1 ALA Z CB 2\n"
                             "ATOM 90003 C CG . ALA Z 1 1 ? 1.0 2.0 1e39 1 10 ? 1 ALA Z CG 2\n";
    const reader::bulk::Chunk plain = reader::bulk::scan(rows, slots);
    const reader::bulk::Chunk read = reader::bulk::scan(rows, slots, true);
    ASSERT_GT(plain.rows(), 4000u);
    ASSERT_TRUE(read.has_values());
    ASSERT_FALSE(plain.has_values());
    const reader::bulk::RowShape shape = reader::bulk::row_shape(slots);
    core::ReadOptions in_file_order;
    in_file_order.ambiguous_residue_boundary = core::AmbiguousResidueBoundaryPolicy::InferFromFileOrder;
    for (const core::ReadOptions& options : {core::ReadOptions{}, in_file_order}) {
        const std::vector<std::string> tokens = built_texts(
            [&](AtomBuilder& b) {
                for (std::size_t r = 0; r < plain.rows(); ++r) b.push_row(TextRow(plain.row(r), shape.layout), r);
            },
            options);
        const std::vector<std::string> scanned = built_texts(
            [&](AtomBuilder& b) {
                for (std::size_t r = 0; r < read.rows(); ++r)
                    b.push_row(ScannedRow(read.row(r), shape.layout, read.row_values[r]), r);
            },
            options);
        ASSERT_EQ(tokens.size(), scanned.size());
        for (std::size_t i = 0; i < tokens.size(); ++i) ASSERT_EQ(tokens[i], scanned[i]) << i;
        const bool strict = options.ambiguous_residue_boundary == core::AmbiguousResidueBoundaryPolicy::Reject;
        for (const char* code : {"W3203", "W3012", "E1202", strict ? "E3015" : "W3011"}) {
            EXPECT_TRUE(std::ranges::any_of(tokens, [&](const std::string& t) { return t.find(code) != t.npos; }))
                << code;
        }
    }
}

}  // namespace
}  // namespace korvalin::cif::lower

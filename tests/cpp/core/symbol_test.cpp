/*
 * Pins down how text becomes a small integer id and back. A fixed table of 255 canonical texts
 * owns ids 0 to 254, and each Interner numbers any other text from 255 upward in the order it
 * first arrives. Copies of an Interner share storage until one of them adds text. The remaining
 * tests cover the wrappers that encode a missing symbol, and the diagnostic produced when an
 * interner is full.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <set>
#include <string>

#include "core/diagnostic/diagnostic.hpp"
#include "core/symbol/altloc.hpp"
#include "core/symbol/canonical.hpp"
#include "core/symbol/interner.hpp"

namespace korvalin::core {

TEST(CanonicalTable, HasDistinctTextsInFixedPlaces) {
    // The set drops duplicates, so a size of 255 means that no text appears twice. A repeated text
    // would leave one of its two ids unreachable by lookup.
    std::set<std::string_view> seen(CANONICAL_SYMBOLS.begin(), CANONICAL_SYMBOLS.end());
    EXPECT_EQ(seen.size(), 255u);
    // A canonical id is the position in this table, so reordering entries changes ids: "CA" at 19
    // is the same 19 that the interner tests expect.
    EXPECT_EQ(CANONICAL_SYMBOLS[0], "H");
    EXPECT_EQ(CANONICAL_SYMBOLS[19], "CA");
    EXPECT_EQ(CANONICAL_SYMBOLS[117], "OG");
    EXPECT_EQ(CANONICAL_SYMBOLS[118], "ALA");
    EXPECT_EQ(CANONICAL_SYMBOLS[144], "HOH");
    EXPECT_EQ(CANONICAL_SYMBOLS[156], "UNL");
    EXPECT_EQ(CANONICAL_SYMBOLS[157], "CB");
    EXPECT_EQ(CANONICAL_SYMBOLS[192], "O5'");
    EXPECT_EQ(CANONICAL_SYMBOLS[246], "HXT");
    EXPECT_EQ(CANONICAL_SYMBOLS[247], "D");
    EXPECT_EQ(CANONICAL_SYMBOLS[254], "Z");
}

TEST(CanonicalTable, LookupFindsEveryEntryByExactBytes) {
    const CanonicalLookup& lookup = canonical_lookup();
    for (SymbolId id = 0; id < CANONICAL_SYMBOL_COUNT; ++id)
        EXPECT_EQ(lookup.find(CANONICAL_SYMBOLS[id]), id) << CANONICAL_SYMBOLS[id];
    // Near misses: lookup folds no case, trims no spaces and accepts no longer text that starts
    // with an entry, such as "ALAN" after "ALA".
    EXPECT_EQ(lookup.find("ca"), std::nullopt);
    EXPECT_EQ(lookup.find("Ca"), std::nullopt);
    EXPECT_EQ(lookup.find(" CA"), std::nullopt);
    EXPECT_EQ(lookup.find(""), std::nullopt);
    EXPECT_EQ(lookup.find("ALAN"), std::nullopt);
    EXPECT_EQ(&lookup, &canonical_lookup());
}

TEST(Interner, CanonicalTextsNeedNoStorage) {
    Interner a;
    Interner b;
    EXPECT_EQ(a.intern("CA"), 19u);
    EXPECT_EQ(b.intern("CA"), 19u);
    EXPECT_EQ(a.intern("N"), 6u);
    EXPECT_EQ(a.intern("HOH"), 144u);
    EXPECT_EQ(a.local_count(), 0u);
    EXPECT_EQ(b.resolve(19), "CA");
    EXPECT_EQ(b.get("CA"), 19u);
}

TEST(Interner, LocalTextsGetIdsInInterningOrder) {
    Interner in;
    // Differs from canonical "CA" only by case, so it takes the first local id, 255. Repeating it
    // returns the same id, and the empty string is stored like other text.
    EXPECT_EQ(in.intern("Ca"), 255u);
    EXPECT_EQ(in.intern("Ca"), 255u);
    EXPECT_EQ(in.intern(""), 256u);
    EXPECT_EQ(in.intern("ca"), 257u);
    EXPECT_EQ(in.local_count(), 3u);
    EXPECT_EQ(in.resolve(255), "Ca");
    EXPECT_EQ(in.resolve(256), "");
    EXPECT_EQ(in.resolve(257), "ca");
    EXPECT_EQ(in.get(""), 256u);
}

TEST(Interner, ResolveOfUnissuedIdsAndGetOfUnknownTextGiveNone) {
    Interner in;
    EXPECT_EQ(in.resolve(NO_SYMBOL), std::nullopt);
    EXPECT_EQ(in.resolve(255), std::nullopt);
    EXPECT_EQ(in.get("never"), std::nullopt);
    EXPECT_EQ(in.local_count(), 0u);
    ASSERT_TRUE(in.intern("x1").has_value());
    // Only 255 has been issued, so 256 is the first id past the end.
    EXPECT_EQ(in.resolve(256), std::nullopt);
    EXPECT_EQ(in.resolve(NO_SYMBOL - 1), std::nullopt);
}

TEST(Interner, ManyStringsSurviveIndexGrowth) {
    Interner in;
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(in.intern("name" + std::to_string(i)), 255u + i);
    for (int i = 0; i < 5000; ++i) {
        // Reads back only after all 5000 inserts, so entries added early must still be found by
        // text and by id: "name4999" is 255 + 4999 = 5254.
        const std::string text = "name" + std::to_string(i);
        ASSERT_EQ(in.get(text), 255u + i);
        ASSERT_EQ(in.resolve(255 + i), text);
    }
}

TEST(Interner, FullInternerRefusesOnlyNewText) {
    Interner in;
    ASSERT_EQ(in.limit(), 1'000'000u);
    char buffer[16] = {'s'};
    for (std::uint32_t i = 0; i < 1'000'000; ++i) {
        // to_chars writes no terminator, so the view ends at the returned pointer; i = 123 gives
        // "s123".
        const auto end = std::to_chars(buffer + 1, buffer + sizeof buffer, i).ptr;
        ASSERT_TRUE(in.intern(std::string_view(buffer, end)).has_value()) << i;
    }
    const auto full = in.intern("one more");
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().message(), "symbol interner is full");
    // Text already held, and canonical text, need no new slot, so they still succeed at the limit.
    EXPECT_EQ(in.intern("s123"), 255u + 123);
    EXPECT_EQ(in.intern("s999999"), 255u + 999'999);
    EXPECT_EQ(in.intern("CA"), 19u);
    EXPECT_EQ(in.local_count(), 1'000'000u);
    EXPECT_EQ(in.get("one more"), std::nullopt);
}

TEST(Interner, CopiesShareStorageUntilOneAddsText) {
    Interner first;
    ASSERT_TRUE(first.intern("Zn1").has_value());
    Interner second = first;
    EXPECT_TRUE(second.shares_storage_with(first));

    // Text both already hold, and canonical text, copy nothing.
    EXPECT_EQ(second.intern("Zn1"), 255u);
    EXPECT_EQ(second.intern("CA"), 19u);
    EXPECT_TRUE(second.shares_storage_with(first));

    // The original is the writer here, and the copy must not see its new text.
    EXPECT_EQ(first.intern("new"), 256u);
    EXPECT_FALSE(second.shares_storage_with(first));
    EXPECT_EQ(second.get("new"), std::nullopt);
    EXPECT_EQ(second.resolve(256), std::nullopt);
    EXPECT_EQ(second.resolve(255), "Zn1");
    EXPECT_EQ(first.resolve(255), "Zn1");

    // The copy goes its own way with the same next id.
    EXPECT_EQ(second.intern("other"), 256u);
    EXPECT_EQ(second.resolve(256), "other");
    EXPECT_EQ(first.resolve(256), "new");
}

TEST(AltId, IsTheLabelPlusOne) {
    EXPECT_FALSE(AltId().has_label());
    // Raw 0 means no label and raw n means label n - 1, so raw 1 is symbol 0, "H", and raw 256 is
    // symbol 255.
    EXPECT_EQ(AltId(0).label(), std::nullopt);
    EXPECT_EQ(AltId(1).label(), 0u);
    Interner in;
    ASSERT_EQ(in.intern("A1"), 255u);
    EXPECT_EQ(AltId(256).label(), 255u);
    EXPECT_EQ(in.resolve(*AltId(256).label()), "A1");
    EXPECT_EQ(in.resolve(*AltId(1).label()), "H");
    EXPECT_EQ(AltId::from_label(255).raw(), 256u);
    EXPECT_EQ(AltId::from_label(NO_SYMBOL), AltId::none());
}

TEST(OptionalSymbol, AllOnesIsNone) {
    EXPECT_FALSE(OptionalSymbol().has_value());
    EXPECT_EQ(OptionalSymbol(NO_SYMBOL).get(), std::nullopt);
    EXPECT_EQ(OptionalSymbol(19u).get(), 19u);
    // An empty std::optional is stored as NO_SYMBOL, so no separate flag is visible in the raw
    // value.
    EXPECT_EQ(OptionalSymbol(std::optional<SymbolId>{}).raw(), NO_SYMBOL);
}

TEST(InternerFull, ConvertsToAResourceLimitDiagnostic) {
    const Diagnostic d = to_diagnostic(InternerFull{});
    EXPECT_EQ(d.code, Code::error(1901));
    EXPECT_EQ(d.to_string(), "error[KORVALIN-E1901]: symbol interner is full");
}

}  // namespace korvalin::core

/*
 * Exercises the tables held as text in memory: the built-in registry with its default profile, and
 * `MemoryTables` registries filled by the tests. A registry hands out an entry for a name and kind
 * word, and `from_memory` decodes that entry for one kind and keeps the outcome in it. Sharing is
 * proved in two ways: equal table handles, and the decode counters of the fixture kinds. The last
 * test covers the parsing of profile lines, which both sorts of registry use to answer default
 * lookups.
 */
#include "chem/tables/table_memory.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "chem/radii/element_radii.hpp"
#include "chem/tables/table_text.hpp"
#include "table_fixture.hpp"

namespace korvalin::chem {
namespace {

using core::Element;
using testing::headers;
using testing::Opaque;
using testing::Probe;

// Gives -1 for an element the table lacks, a value no listed radius has, so a gap shows up as a
// plain mismatch. The symbol must name a real element, because the lookup is dereferenced
// unchecked.
float radius(const SharedTable<CovalentRadii>& table, std::string_view symbol) {
    return table->table.radius(*Element::from_symbol(symbol)).value_or(-1.0f);
}

TEST(BuiltinTables, FileTheFourTextsByNameAndKindWord) {
    const auto builtin = builtin_tables();
    ASSERT_NE(builtin, nullptr);
    // Repeated calls must return the same registry, since decoded tables are kept in its entries
    // and a fresh registry would decode them again.
    EXPECT_EQ(builtin, builtin_tables());
    EXPECT_EQ(builtin->name(), "embedded");
    const auto bondi = builtin->entry("bondi", "radii");
    ASSERT_NE(bondi, nullptr);
    EXPECT_EQ(bondi->label(), "embedded:bondi.radii");
    // Name and kind word form the key together and are matched by exact case, so a known name
    // under another kind word, or with one capital changed, finds nothing.
    EXPECT_EQ(builtin->entry("bondi", "covalent"), nullptr);
    EXPECT_EQ(builtin->entry("Bondi", "radii"), nullptr);
    EXPECT_EQ(builtin->entry("bondi", "Radii"), nullptr);
    EXPECT_NE(builtin->entry("pyykko-covalent", "covalent"), nullptr);
    EXPECT_NE(builtin->entry("macromolecular-reach", "reach"), nullptr);
    EXPECT_NE(builtin->entry("macromolecular-metals", "metals"), nullptr);
}

TEST(BuiltinTables, DefaultProfile) {
    const auto builtin = builtin_tables();
    // The keys without a value cover two cases: kinds that have no built-in default, and a known
    // key in the wrong case.
    const std::map<std::string, std::optional<std::string>> expected = {
        {"vdw-radii", "bondi"},
        {"covalent-radii", "pyykko-covalent"},
        {"bond-reach", "macromolecular-reach"},
        {"metals", "macromolecular-metals"},
        {"ionic-radii", std::nullopt},
        {"components", std::nullopt},
        {"Vdw-radii", std::nullopt},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(builtin->profile_entry(key), value) << key;
}

TEST(BuiltinTables, BondiListsTwentyEightElements) {
    const auto bondi = from_memory<VdwRadii>(*builtin_tables()->entry("bondi", "radii"));
    ASSERT_TRUE(bondi) << bondi.error().message();
    EXPECT_EQ(bondi->origin, TableOrigin::Memory);
    const VdwRadii& table = bondi->table->table;
    EXPECT_EQ(table.size(), 28u);
    EXPECT_EQ(table.radius(*Element::from_symbol("Se")), 1.9f);
    EXPECT_EQ(table.radius(*Element::from_symbol("H")), 1.2f);
    EXPECT_EQ(table.radius(*Element::from_symbol("Pb")), 2.02f);
    // An element without a row gives no radius at all; the table does not fill in a default for
    // it.
    EXPECT_EQ(table.radius(*Element::from_symbol("Fe")), std::nullopt);
    EXPECT_EQ(bondi->table->identity.name, "bondi");
    EXPECT_EQ(bondi->table->identity.version, "1964");
    EXPECT_EQ(bondi->table->identity.licence, "MIT");
}

TEST(BuiltinTables, PyykkoCovalentListsEveryElement) {
    const auto pyykko = from_memory<CovalentRadii>(*builtin_tables()->entry("pyykko-covalent", "covalent"));
    ASSERT_TRUE(pyykko) << pyykko.error().message();
    const SharedTable<CovalentRadii>& table = pyykko->table;
    EXPECT_EQ(table->table.size(), 118u);
    EXPECT_EQ(table->identity.name, "pyykko-covalent");
    EXPECT_EQ(table->identity.version, "2009");
    // A sample spread from the first element to the last, so that rows shifted by one or attached
    // to the wrong symbol are noticed, which the count of 118 alone would miss.
    const std::pair<std::string_view, float> published[] = {
        {"H", 0.32f},  {"He", 0.46f}, {"Li", 1.33f}, {"C", 0.75f},  {"N", 0.71f},  {"O", 0.63f}, {"F", 0.64f},
        {"Na", 1.55f}, {"P", 1.11f},  {"S", 1.03f},  {"Cl", 0.99f}, {"Fe", 1.16f}, {"Ni", 1.1f}, {"Cu", 1.12f},
        {"Zn", 1.18f}, {"Se", 1.16f}, {"Br", 1.14f}, {"I", 1.33f},  {"Hg", 1.33f}, {"U", 1.7f},  {"Og", 1.57f},
    };
    for (const auto& [symbol, value] : published) EXPECT_EQ(radius(table, symbol), value) << symbol;
}

// Reads a text kind's rows without decoding the kind: counts rows and those
// whose last field is "metal".
class RowCounter final : public TableLines {
public:
    std::size_t rows = 0, metals = 0, fields = 0;
    std::expected<bool, TableTextError> header(std::uint64_t, std::string_view, std::string_view) override {
        return false;
    }
    // Needs a row with at least one field, because the last field is read without a check for an
    // empty split.
    std::expected<void, TableTextError> row(std::uint64_t, std::string_view text) override {
        const auto split = split_whitespace(text);
        ++rows;
        fields += split.size();
        if (split.back() == "metal") ++metals;
        return {};
    }
};

TEST(BuiltinTables, ReachAndMetalTextsAreWellFormedTables) {
    RowCounter reach;
    // Reads the text with the shared table reader alone, so the headers and row shapes are checked
    // apart from the rules of the kind that normally decodes it.
    const auto reach_identity =
        read_table(builtin_tables()->entry("macromolecular-reach", "reach")->text(), "reach", reach);
    ASSERT_TRUE(reach_identity) << reach_identity.error().display();
    EXPECT_EQ(reach_identity->name, "macromolecular-reach");
    // Of the 30 rows 20 end in "metal", which leaves 10 that do not.
    EXPECT_EQ(reach.rows, 30u);
    EXPECT_EQ(reach.metals, 20u);

    RowCounter metals;
    const auto metals_identity =
        read_table(builtin_tables()->entry("macromolecular-metals", "metals")->text(), "metals", metals);
    ASSERT_TRUE(metals_identity) << metals_identity.error().display();
    EXPECT_EQ(metals.rows, 20u);
    // The field total over 20 rows is 100, an average of five a row, so a row that loses or gains
    // a field changes the sum.
    EXPECT_EQ(metals.fields, 100u);
}

TEST(MemoryEntry, DecodesOncePerKindAndSharesTheTable) {
    MemoryTables registry("memory");
    registry.insert("p", "probe", headers("p"));
    const auto entry = registry.entry("p", "probe");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->label(), "memory:p.probe");
    // Looking for a decoded table must not decode one: nothing is found until `from_memory` has
    // run for this kind.
    EXPECT_FALSE(entry->find(kind_ops<Probe>()).has_value());

    // The counter is static and shared by the whole test program, so only the difference from this
    // point on means anything.
    const int before = Probe::decodes;
    const auto first = from_memory<Probe>(*entry);
    const auto second = from_memory<Probe>(*entry);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->table, second->table);
    EXPECT_EQ(Probe::decodes - before, 1);
    EXPECT_TRUE(entry->find(kind_ops<Probe>()).has_value());

    // Another kind decodes the same text on its own.
    const auto opaque = from_memory<Opaque>(*entry);
    ASSERT_TRUE(opaque);
    // The entry was filed under "probe", yet decoding it as `Opaque` works: the kind asked for
    // decides the decoder, not the kind word the text was filed under.
    EXPECT_EQ(opaque->table->identity.name, "memory-opaque-table");
    EXPECT_EQ(opaque->table->identity.source, "memory:p.probe");
}

// The text of an entry never changes, so a second attempt could only fail the same way; the kept
// error is returned and the counter rises by one, not two.
TEST(MemoryEntry, CachesADecodeErrorToo) {
    MemoryTables registry("memory");
    registry.insert("b", "opaque", "bad");
    const auto entry = registry.entry("b", "opaque");
    const int before = Opaque::decodes;
    const auto first = from_memory<Opaque>(*entry);
    const auto second = from_memory<Opaque>(*entry);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message(), "memory:b.opaque: opaque table: bad text");
    EXPECT_EQ(second, first);
    EXPECT_EQ(Opaque::decodes - before, 1);
}

TEST(MemoryEntry, ConcurrentFirstRequestsDecodeOnce) {
    MemoryTables registry("memory");
    registry.insert("c", "probe", headers("c"));
    const auto entry = registry.entry("c", "probe");
    const int before = Probe::decodes;
    // Sized before the threads start, so each thread writes its own slot and the vector never
    // reallocates under them.
    std::vector<SharedTable<Probe>> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = from_memory<Probe>(*entry)->table; });
    // Joining must come before the counter and the slots are read; it also keeps `entry` alive for
    // as long as a thread uses it.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(Probe::decodes - before, 1);
    for (const auto& table : seen) EXPECT_EQ(table, seen.front());
}

TEST(MemoryTables, InsertReplacesForLaterLookupsOnly) {
    MemoryTables registry("memory");
    registry.insert("t", "probe", headers("first"));
    const auto old_entry = registry.entry("t", "probe");
    registry.insert("t", "probe", headers("second"));
    EXPECT_EQ(from_memory<Probe>(*registry.entry("t", "probe"))->table->identity.name, "second");
    // The old entry is decoded for the first time here, after its replacement, so it must have
    // kept its own text.
    EXPECT_EQ(from_memory<Probe>(*old_entry)->table->identity.name, "first");
}

// The first line is dropped as a comment although it holds a colon, the third for want of a colon
// and the fourth for its empty value. A `#` after the colon belongs to the value, and carriage
// returns and outer blanks are trimmed.
TEST(ProfileLines, FollowTheProfileRules) {
    const std::string text =
        "# comment: x\r\n"
        "  vdw-radii :  bondi  \r\n"
        "no colon here\n"
        "covalent-radii:\n"
        "covalent-radii:\tmine # kept\n"
        "vdw-radii: second\n"
        "\n";
    const std::vector<std::pair<std::string_view, std::string_view>> expected = {
        {"vdw-radii", "bondi"}, {"covalent-radii", "mine # kept"}, {"vdw-radii", "second"}};
    EXPECT_EQ(profile_lines(text), expected);
    MemoryTables registry("memory");
    registry.add_profile(text);
    // `profile_lines` keeps both values of a repeated key in order; the registry then answers with
    // the first.
    EXPECT_EQ(registry.profile_entry("vdw-radii"), "bondi");
    EXPECT_EQ(registry.profile_entry("covalent-radii"), "mine # kept");
}

}  // namespace
}  // namespace korvalin::chem

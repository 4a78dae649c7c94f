/*
 * Tests the store of named queries: defining, replacing and removing names, and resolving $name
 * references into a query that has none left. store_of() fills a store from pairs of name and
 * text, and resolve_error() returns the diagnostic of a resolve that has to fail. References are
 * looked up when a query is resolved and not when a name is defined, so a definition may point to
 * a later name, to itself or to nothing; the cycle, depth and undefined-name tests rely on this.
 */
#include <gtest/gtest.h>

#include <string>

#include "query/api/aliases.hpp"
#include "query_fixture.hpp"

namespace korvalin::query {
namespace {

using testing::codes;
using testing::compiled;

QueryAliases store_of(const std::vector<std::pair<std::string, std::string>>& definitions) {
    QueryAliases store;
    // has_value() says only that the name was accepted; whether an older definition was replaced
    // is told by the optional inside.
    for (const auto& [name, text] : definitions) EXPECT_TRUE(store.define(name, compiled(text)).has_value()) << name;
    return store;
}

core::Diagnostic resolve_error(const QueryAliases& store, std::string_view text) {
    auto resolved = store.resolve(compiled(text));
    if (resolved) {
        ADD_FAILURE() << text << " resolved to " << resolved->text();
        // After an unexpected success the test is already marked as failed; this diagnostic lets
        // the caller go on reading fields without touching an absent error.
        return core::Diagnostic(core::Code::error(1));
    }
    EXPECT_EQ(resolved.error().diagnostics.size(), 1u);
    return resolved.error().primary();
}

TEST(Aliases, DefineGetRemoveAndNames) {
    QueryAliases store;
    // The star opens the outer expected, and the optional inside is empty because the name is new.
    // Redefining a below returns the old query instead.
    EXPECT_FALSE(*store.define("a", compiled("water")));
    EXPECT_FALSE(*store.define("B", compiled("ion")));
    EXPECT_FALSE(*store.define("_a", compiled("lipid")));
    EXPECT_FALSE(*store.define("ab", compiled("lipid")));
    auto previous = store.define("a", compiled("Protein"));
    ASSERT_TRUE(previous.has_value() && previous->has_value());
    EXPECT_EQ((*previous)->text(), "water");
    EXPECT_EQ(store.get("a")->text(), "Protein");
    // Names come in byte order: B (66), underscore (95), a (97), and a before the longer ab.
    EXPECT_EQ(store.names(), (std::vector<std::string_view>{"B", "_a", "a", "ab"}));
    EXPECT_EQ(store.size(), 4u);
    EXPECT_TRUE(store.contains("ab"));
    EXPECT_EQ(store.remove("ab")->text(), "lipid");
    // Removing an unknown name gives an empty result, not an error.
    EXPECT_FALSE(store.remove("ab"));
    EXPECT_FALSE(store.get("ab"));
    EXPECT_EQ(store.size(), 3u);
}

TEST(Aliases, InvalidNamesAreRefused) {
    QueryAliases store;
    // The é shows that a letter means an ASCII letter, and $a that the dollar sign belongs to the
    // reference and not to the name.
    for (const std::string name : {"1a", "a-b", "", "a b", "é", "$a"}) {
        auto result = store.define(name, compiled("water"));
        ASSERT_FALSE(result.has_value()) << name;
        EXPECT_EQ(result.error().code, core::Code::error(4001));
        EXPECT_EQ(result.error().message(),
                  "a query name is a letter or underscore followed by letters, digits or underscores");
        ASSERT_EQ(result.error().context.size(), 1u);
        EXPECT_EQ(result.error().context_value("name"), name);
    }
    EXPECT_EQ(store.size(), 0u);
}

TEST(Aliases, ResolveSubstitutesAndPrintsCanonically) {
    const QueryAliases store = store_of({{"site", "resname HEM"}, {"near", "within 5 of $site"}});
    auto resolved = store.resolve(compiled("$site or name CA"));
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->text(), "(resname HEM) or (name CA)");
    EXPECT_TRUE(resolved->references().empty());

    // Substitution goes two levels deep, as $near brings in $site. NOT binds tighter than AND, and
    // "group site" refers to the same query as $site.
    auto nested = store.resolve(compiled("NOT $near AND group site"));
    ASSERT_TRUE(nested.has_value());
    EXPECT_EQ(nested->text(), "(not (within 5 of (resname HEM))) and (resname HEM)");

    // Without references the query comes back exactly as it was.
    const Query plain = compiled("x == 1 OR water AND ion");
    auto same = store.resolve(plain);
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->text(), plain.text());
    EXPECT_EQ(codes(same->warnings()), (std::vector<std::string>{"W4002", "W4001"}));
}

TEST(Aliases, WarningsOfEachDefinitionComeOnceSortedByCode) {
    // The equality test on x brings W4002, and "or" beside an unbracketed "and" brings W4001.
    const QueryAliases store = store_of({{"eq", "x == 1"}, {"mix", "$eq or water and ion"}});
    auto resolved = store.resolve(compiled("$eq and $mix and y == 2"));
    ASSERT_TRUE(resolved.has_value());
    // Own W4002, eq's W4002 once (reused by mix), mix's W4001.
    EXPECT_EQ(codes(resolved->warnings()), (std::vector<std::string>{"W4001", "W4002", "W4002"}));
}

TEST(Aliases, UndefinedCyclesAndDepth) {
    const QueryAliases store = store_of({{"a", "$b"}, {"b", "$a"}, {"s", "$s"}});
    // Neither name is defined; the leftmost one is reported.
    core::Diagnostic d = resolve_error(store, "$x or $y");
    EXPECT_EQ(d.code, core::Code::error(4005));
    EXPECT_EQ(d.context_value("name"), "x");
    EXPECT_EQ(d.message(), "named query is not defined");

    d = resolve_error(store, "water and $s");
    EXPECT_EQ(d.code, core::Code::error(4006));
    EXPECT_EQ(d.context_value("cycle"), "s -> s");
    // The cycle is written from the name by which the query enters it, so the same pair reads
    // differently from $a and from $b.
    EXPECT_EQ(resolve_error(store, "$a").context_value("cycle"), "a -> b -> a");
    EXPECT_EQ(resolve_error(store, "$b").context_value("cycle"), "b -> a -> b");
    // A quoted group name may contain a blank, so the query compiles, and the diagnostic gives the
    // name without quotes.
    EXPECT_EQ(resolve_error(store, "group 'a b'").context_value("name"), "a b");

    // d1 -> d2 -> ... -> d64 resolves; a 65th level fails naming it.
    QueryAliases chain;
    for (int i = 1; i <= 64; ++i) {
        const std::string name = std::string("d").append(std::to_string(i));
        // d1 is $d2, d2 is $d3 and so on, until d64 ends the chain with water.
        const std::string body = i < 64 ? std::string("$d").append(std::to_string(i + 1)) : "water";
        ASSERT_TRUE(chain.define(name, compiled(body)).has_value());
    }
    auto deep = chain.resolve(compiled("$d1"));
    ASSERT_TRUE(deep.has_value());
    EXPECT_EQ(deep->text(), "water");
    ASSERT_TRUE(chain.define("d64", compiled("$d65")).has_value());
    // d65 is defined, so the failure comes from the depth and not from an unknown name.
    ASSERT_TRUE(chain.define("d65", compiled("water")).has_value());
    d = resolve_error(chain, "$d1");
    EXPECT_EQ(d.code, core::Code::error(4007));
    EXPECT_EQ(d.context_value("name"), "d65");
}

TEST(Aliases, ReferencesInsideEveryOperandAreSubstituted) {
    const QueryAliases store = store_of({{"w", "water"}});
    auto resolved = store.resolve(compiled("within 3 of $w or same residue as $w or bonded 2 $w or point 1 2 3 4"));
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->text(),
              "(((within 3 of (water)) or (same residue as (water))) or (bonded 2 (water))) or (point 1 2 3 4)");
}

TEST(Aliases, DeepQueriesResolveOnASmallStack) {
    std::string text = "$w";
    // "or" groups to the left, so the tree is about 50,000 levels deep with $w at the bottom. Code
    // that recursed once per level would overflow the small stack on which compiling, resolving
    // and printing run below.
    for (int i = 0; i < 50'000; ++i) text += " or name CA";
    const QueryAliases store = store_of({{"w", "water"}});
    testing::on_small_stack([&] {
        auto resolved = store.resolve(compiled(text));
        ASSERT_TRUE(resolved.has_value());
        EXPECT_TRUE(resolved->text().ends_with(") or (name CA)"));
    });
}

}  // namespace
}  // namespace korvalin::query

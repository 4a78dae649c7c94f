/*
 * Pins the exact compact text written for JSON numbers, strings and nested values, along with
 * lookup by key and appending to an existing string.
 */
#include "audit/certificate/json.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace korvalin::audit {
namespace {

TEST(Json, Numbers) {
    struct Case {
        double value;
        std::string_view text;
    };
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Numbers never use an exponent, whole values drop the fraction and negative zero keeps its
    // sign. Infinities and NaN become null because JSON has no form for them.
    for (Case c : {Case{0.5, "0.5"}, Case{2.0, "2"}, Case{12.0, "12"}, Case{0.1, "0.1"},
                   Case{1e21, "1000000000000000000000"}, Case{1e-7, "0.0000001"}, Case{-0.0, "-0"}, Case{-2.5, "-2.5"},
                   Case{inf, "null"}, Case{-inf, "null"}, Case{std::numeric_limits<double>::quiet_NaN(), "null"}}) {
        EXPECT_EQ(Json::number(c.value).render(), c.text);
    }
}

TEST(Json, Texts) {
    struct Case {
        std::string_view text;
        std::string_view json;
    };
    // Besides quotes, backslashes and low control characters, U+007F and U+0085 are escaped too;
    // the slash, accented letters and U+00A0 pass through unchanged.
    for (Case c :
         {Case{"a\"b", R"("a\"b")"}, Case{"a\\b", R"("a\\b")"}, Case{"a\tb", R"("a\tb")"}, Case{"\n\r", R"("\n\r")"},
          Case{"\x1f", R"("\u001f")"}, Case{"\x7f", R"("\u007f")"}, Case{"\u0085", R"("\u0085")"},
          Case{"caf\u00e9/x", "\"caf\u00e9/x\""}, Case{"\u00a0", "\"\u00a0\""}}) {
        EXPECT_EQ(Json::text(std::string(c.text)).render(), c.json);
    }
}

TEST(Json, CompactStructuresKeepInsertionOrder) {
    // Setting "z" again appends a second pair instead of replacing the first, and find returns the
    // earlier one, the array of three.
    Json value = Json::object()
                     .set("z", Json::array({Json(), Json::boolean(true), Json::boolean(false)}))
                     .set("a", Json::object())
                     .set("z", Json::number(1))
                     .set("k\"", Json::array());
    EXPECT_EQ(value.render(), R"({"z":[null,true,false],"a":{},"z":1,"k\"":[]})");
    ASSERT_NE(value.find("z"), nullptr);
    EXPECT_EQ(value.find("z")->items().size(), 3u);
    EXPECT_EQ(value.find("missing"), nullptr);
    EXPECT_EQ(Json::id("#audit").render(), R"({"@id":"#audit"})");

    // write appends, so text already in the string must survive.
    std::string out = "x";
    Json::boolean(true).write(out);
    EXPECT_EQ(out, "xtrue");
}

}  // namespace
}  // namespace korvalin::audit

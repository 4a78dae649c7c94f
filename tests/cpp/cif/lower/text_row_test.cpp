/*
 * Holds TextRow, which reads atom-site fields straight from raw tokens, to the answers of
 * AtomSiteRow, which reads them from parsed CifValueRef values. Each test feeds the same text to
 * both rows and compares the results accessor by accessor. The first sweeps odd tokens over the
 * quote styles and several fields, the second generates short numbers around the eight-byte limit.
 * A RawLayout tells TextRow which cell holds which field, so it has to be filled before the row is
 * asked.
 */
#include "cif/lower/text_row.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "cif/lower/atom_site_row.hpp"

namespace korvalin::cif::lower {
namespace {

// A row of tokens answers every question as the row of their typed values does.
TEST(TextRow, AnswersAsTheTypedRow) {
    // The tokens sit close to the borders between kinds: markers against text that merely starts
    // with one ("?" and "?x"), numbers against near-numbers ("1e5" and "1e"), and integers on both
    // sides of the signed 64-bit limit, where 9223372036854775807 still fits and
    // 9223372036854775808 does not.
    const std::vector<std::string> texts = {"?",
                                            ".",
                                            "",
                                            "0",
                                            "-0",
                                            "+0",
                                            "00",
                                            "7",
                                            "-7",
                                            "+7",
                                            "007",
                                            "12",
                                            "-12.5",
                                            "12.50",
                                            "1.",
                                            ".5",
                                            "-.5",
                                            "-.",
                                            "+1.5",
                                            "1.5e3",
                                            "1.0E-2",
                                            "1e5",
                                            "1.0e999",
                                            "-0.0",
                                            "0.0000001",
                                            "123456789012345.6",
                                            "1234567890123456789",
                                            "9223372036854775807",
                                            "9223372036854775808",
                                            "-9223372036854775808",
                                            "12345678901234567890",
                                            "1.2.3",
                                            "1.5(3)",
                                            "A.B",
                                            "127.0.0.1",
                                            "inf",
                                            "nan",
                                            "CA",
                                            "HETATM",
                                            "ATOM",
                                            "C1'",
                                            "N",
                                            "Zn",
                                            "?x",
                                            ".x",
                                            "x?",
                                            "--5",
                                            "5-",
                                            "-",
                                            "+",
                                            "e5",
                                            "1e",
                                            "0x10",
                                            "3.14159265358979323846"};
    // Quoting matters because a bare "?" is a marker while a quoted one is plain text, so every
    // token is tried in each of these styles.
    const std::vector<QuoteStyle> quotes = {QuoteStyle::Bare, QuoteStyle::Single, QuoteStyle::Double,
                                            QuoteStyle::TextField};
    const std::vector<Field> fields = {Field::LabelAtomId, Field::Id, Field::CartnX, Field::TypeSymbol};
    for (const std::string& text : texts) {
        for (QuoteStyle quote : quotes) {
            SCOPED_TRACE(text + " quote " + std::to_string(static_cast<int>(quote)));
            // Each field gets a cell with the same token, so a field whose accessor treats the
            // token specially shows up in the comparison.
            std::vector<RawValue> cells(fields.size(), RawValue{text, quote});
            RawLayout layout;
            AtomSiteRow typed;
            for (std::uint32_t i = 0; i < fields.size(); ++i) {
                // Field i is placed in column i of the cells, and the typed row receives the
                // parsed form of that same token.
                layout.set(fields[i], i);
                typed.set(fields[i], CifValueRef::parse(text, quote));
            }
            const TextRow row(cells.data(), layout);
            for (Field field : fields) {
                // Two scratch strings, one per row, so that neither identifier call can overwrite
                // what the other wrote.
                std::string a, b;
                EXPECT_EQ(row.value(field), typed.value(field));
                EXPECT_EQ(row.identifier(field, a), typed.identifier(field, b));
                EXPECT_EQ(row.integer(field), typed.integer(field));
                const auto real = row.real(field);
                const auto typed_real = typed.real(field);
                // This has to stop the test on a mismatch, since both optionals are dereferenced
                // below once the first is known to hold a value.
                ASSERT_EQ(real.has_value(), typed_real.has_value());
                if (real) {
                    // Bits are compared instead of values because -0.0 == 0.0 holds for doubles,
                    // which would hide a lost sign, and because a NaN does not equal itself.
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(*real), std::bit_cast<std::uint64_t>(*typed_real));
                }
                EXPECT_EQ(row.text(field), typed.text(field));
            }
            EXPECT_EQ(row.position(), typed.position());
        }
    }
    // A field the layout does not place is absent.
    const RawLayout empty;
    // With no cells behind the row, each accessor must find the field missing from the layout
    // before it touches the pointer.
    const TextRow none(nullptr, empty);
    std::string scratch;
    EXPECT_FALSE(none.value(Field::Id));
    EXPECT_FALSE(none.identifier(Field::Id, scratch));
    EXPECT_FALSE(none.integer(Field::Id));
    EXPECT_FALSE(none.text(Field::GroupPdb));
    EXPECT_FALSE(none.key(Field::Id));
}

// Numbers of up to eight bytes are read a word at a time: every length,
// sign and point place, and a stray byte at every place, read as typed.
TEST(TextRow, ShortNumbersReadAsTheTypedRow) {
    // For n = 3 the digits are "908". A point at place 1 overwrites a digit and gives "9.8", so
    // the body stays n bytes long, and point == n leaves the plain integer. Signs are added in
    // front and make the text one byte longer, so lengths run from 1 to 11 and cross the
    // eight-byte limit both with and without a sign.
    std::vector<std::string> texts;
    for (std::size_t n = 1; n <= 10; ++n) {
        const std::string digits = std::string("9081726354").substr(0, n);
        for (std::size_t point = 0; point <= n; ++point) {
            std::string body = digits;
            if (point < n) body[point] = '.';
            for (const char* sign : {"", "-", "+"}) texts.push_back(sign + body);
            for (std::size_t at = 0; at < n; ++at) {
                // '/' and ':' are the ASCII neighbours of '0' and '9', where a range test that is
                // off by one would let them through, and '\xC3' has its high bit set. A stray may
                // also replace the point or add a second one: "9.8" with '.' at place 2 becomes
                // "9..".
                for (const char stray : {'/', ':', '.', 'e', 'x', '\xC3', ' '}) {
                    std::string odd = body;
                    odd[at] = stray;
                    texts.push_back(odd);
                    texts.push_back("-" + odd);
                }
            }
        }
    }
    // Zeros, nines, signs and points at both ends, around eight and sixteen bytes.
    for (const char* edge : {"0",          "-0",        "+0",        "-0.0",      "0.",        ".0",        "-.5",
                             "+.5",        "00000000",  "99999999",  "-99999999", "+99999999", "9999999.9", ".99999999",
                             "-.99999999", "12345678.", "999999999", "--1",       "1-",        "1.2.3",     "-"}) {
        texts.emplace_back(edge);
    }
    // Built in a lambda that is called at once, so the layout can stay const while it is shared by
    // all the texts.
    const RawLayout layout = [] {
        RawLayout l;
        l.set(Field::CartnX, 0);
        return l;
    }();
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // One cell is enough because the layout places its only field in column 0; its address
        // serves as a one-element array.
        const RawValue cell{text, QuoteStyle::Bare};
        AtomSiteRow typed;
        typed.set(Field::CartnX, CifValueRef::parse(text, QuoteStyle::Bare));
        const TextRow row(&cell, layout);
        // Integer and real are both asked of the same field, so a text such as "9.8" must be
        // refused or accepted by each accessor just as the typed row does it.
        EXPECT_EQ(row.integer(Field::CartnX), typed.integer(Field::CartnX));
        const auto real = row.real(Field::CartnX);
        const auto typed_real = typed.real(Field::CartnX);
        ASSERT_EQ(real.has_value(), typed_real.has_value());
        if (real) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(*real), std::bit_cast<std::uint64_t>(*typed_real));
        }
    }
}

}  // namespace
}  // namespace korvalin::cif::lower

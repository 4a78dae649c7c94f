// PAE JSON import: both forms, the declared maximum, requested layouts and
// every shape or syntax fault with its offset.

#include <gtest/gtest.h>

#include <string>

#include "modelcif/dense/json.hpp"

namespace korvalin::modelcif {
namespace {

// 512 MiB, far above what the matrices here need, so a size error takes a smaller budget or a huge
// residue number.
constexpr std::uint64_t kJsonBudget = 536870912;

// Takes the layout request before the budget, the reverse of read_pae_json, so that a test can
// choose a layout and leave the budget at its default.
Confidence<PaeMatrix> import(std::string_view text, std::uint8_t request = kAutomaticLayout,
                             std::uint64_t budget = kJsonBudget) {
    return read_pae_json(text, budget, request);
}

std::string failure(std::string_view text) {
    auto m = import(text);
    // Success gives a word too, so a text that should fail but is read shows up as a plain
    // mismatch.
    return m ? std::string("accepted") : m.error().message();
}

TEST(PaeJson, MatrixForm) {
    // The three texts hold the same matrix: bare, then inside an array with text after it, then
    // with loose white space, an exponent and a plus sign. In the second, the "]" inside a string
    // must not end the skipped plddt array.
    for (std::string_view text :
         {R"({"predicted_aligned_error": [[0, 1.5], [1.5, 0]]})",
          R"( [ {"plddt": [1, {"x": "]"}], "predicted_aligned_error":[[0,1.5],[1.5,0]]} ] trailing)",
          "{\"pae\":\n[ [ 0 ,1.5 ] ,\r\n\t[1.5e0, +0] ]}"}) {
        auto m = import(text);
        ASSERT_TRUE(m) << m.error().message();
        EXPECT_EQ(m->size(), 2u);
        // The layout is denominator, element and decimals: 1.5 is stored as 15 with denominator
        // 10.
        EXPECT_EQ(m->layout(), (PaeLayout{10, PaeElement::Uint8, 1}));
        EXPECT_TRUE(m->is_exact());
        EXPECT_EQ(m->get_f64(0, 1), 1.5);
        EXPECT_EQ(m->get_f64(1, 0), 1.5);
        EXPECT_FALSE(m->declared_maximum());
    }
    auto tiny = import(R"({"pae": [[1e-400]]})");  // underflow reads as zero
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->get_f64(0, 0), 0.0);
    auto empty = import(R"({"pae": []})");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 0u);
    // The declared maximum is kept as stated, although the largest cell is 0.
    auto declared = import(R"({"max_predicted_aligned_error": 31.75, "pae": [[0]]})");
    ASSERT_TRUE(declared);
    EXPECT_EQ(declared->declared_maximum(), 31.75);
    EXPECT_EQ(declared->size(), 1u);
    // The later of two equal keys counts, and the matrix keys win over triples.
    auto later = import(R"({"pae": [[1]], "residue1": [1], "residue2": [1], "distance": [2], "pae": [[3]]})");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->get_f64(0, 0), 3.0);
}

TEST(PaeJson, LaterRowsChangeTheLayout) {
    struct Case {
        std::string_view rows;
        PaeLayout layout;
        bool exact;
        double last;  // cell (1, 1)
    };
    // The layout belongs to the whole matrix, so the second row can overturn what the first
    // suggested. 300 in tenths is 3000 and needs 16 bits; 1e-3 counts as three decimals, which
    // turns 3 into 3000. 0.123456 falls back to floats, so the cell reads as the nearest float,
    // not as the double that the text names.
    const Case cases[] = {
        {"[[1, 2], [3, 4.5]]", {10, PaeElement::Uint8, 1}, true, 4.5},
        {"[[0, 1], [0.5, 300]]", {10, PaeElement::Uint16, 1}, true, 300.0},
        {"[[1, 2], [3, 0.123456]]", {1, PaeElement::Float32, std::nullopt}, false, double(0.123456F)},
        {"[[0.5, 2], [3, 1e-3]]", {1000, PaeElement::Uint16, 3}, true, 0.001},
    };
    for (const Case& c : cases) {
        auto m = import(R"({"pae": )" + std::string(c.rows) + "}");
        ASSERT_TRUE(m) << c.rows;
        EXPECT_EQ(m->layout(), c.layout) << c.rows;
        EXPECT_EQ(m->is_exact(), c.exact) << c.rows;
        EXPECT_EQ(m->get_f64(1, 1), c.last) << c.rows;
    }
}

TEST(PaeJson, QuantisedRequest) {
    std::string rows;
    const int n = 128;
    for (int r = 0; r < n; ++r) {
        rows += r == 0 ? "[" : ",[";
        // With n = 128 the remainder is simply c, so every row runs 0, 0.25 and on up to 31.75.
        // std::to_string may write 0.250000, whose trailing zeros must not count as decimals.
        for (int c = 0; c < n; ++c) rows += (c ? "," : "") + std::to_string(((r * n + c) % 128) * 0.25);
        rows += "]";
    }
    const std::string text = R"({"predicted_aligned_error": [)" + rows + "]}";
    auto exact = import(text);
    ASSERT_TRUE(exact);
    // Two decimals mean hundredths: 31.75 becomes 3175, too large for a byte.
    EXPECT_EQ(exact->layout(), (PaeLayout{100, PaeElement::Uint16, 2}));
    auto m = import(text, 0);
    ASSERT_TRUE(m);
    // Request 0 gives eighths here: 0.25 is 2 and 31.75 is 254, so the values fit a byte and stay
    // exact.
    EXPECT_EQ(m->layout(), (PaeLayout{8, PaeElement::Uint8, 1}));
    EXPECT_TRUE(m->is_exact());
    EXPECT_EQ(m->get_f64(0, 127), 31.75);
    EXPECT_EQ(m->get_f64(0, 1), 0.25);
    auto half = import(text, 2);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->dtype(), "float16");
    // 128 x 128 cells at 2 bytes each are 32768 bytes.
    auto tight = import(text, kAutomaticLayout, 100);
    ASSERT_FALSE(tight);
    EXPECT_EQ(tight.error().message(), "matrix needs 32768 bytes, exceeding the 100-byte budget");
}

TEST(PaeJson, TripleForm) {
    auto m = import(R"({"residue1": [1, 1, 2, 2], "residue2": [1, 2, 1, 2], "distance": [0, 3, 3, 0]})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->layout(), (PaeLayout{1, PaeElement::Uint8, 0}));
    // Residue numbers count from one, cells from zero: residues 1 and 2 give cell (0, 1). The side
    // comes from the residue numbers, not from the length of the arrays.
    EXPECT_EQ(m->get_f64(0, 1), 3.0);
    EXPECT_EQ(m->get_f64(1, 1), 0.0);
    auto empty = import(R"({"distance": [ ], "residue1": [], "residue2": []})");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 0u);
    // A single entry is enough to ask for an enormous side; the answer is an error value, not an
    // exception.
    EXPECT_EQ(failure(R"({"residue1": [1e30], "residue2": [1], "distance": [0]})"), "matrix allocation was refused");
}

TEST(PaeJson, Faults) {
    struct Case {
        std::string_view text;
        std::string_view message;
    };
    // Offsets count bytes from zero, after white space is skipped. In {"pae" [[1]]} the missing
    // colon is noticed at the bracket, offset 7. Where the text just ends, the offset is its
    // length: {"pae is 5 bytes long. A bad number is reported at its first byte, so 1-2 gives 10,
    // not 11. An unclosed array under a skipped key swallows the pae key after it. A matrix with
    // the wrong number of rows or entries is described by its sizes, without an offset.
    const Case cases[] = {
        {"", "JSON offset 0: expected an object"},
        {"[]", "JSON offset 1: expected a PAE object"},
        {"[", "JSON offset 1: expected an object"},
        {"  7", "JSON offset 2: expected an object"},
        {"{", "JSON offset 1: expected a string"},
        {"{}", "JSON offset 0: expected predicted_aligned_error or residue1/residue2/distance"},
        {"{7: 1}", "JSON offset 1: expected a string"},
        {R"({"pae)", "JSON offset 5: expected a closing quote"},
        {R"({"pae" [[1]]})", "JSON offset 7: expected a colon"},
        {R"({"pae": )", "JSON offset 8: expected a value"},
        {R"({"x": "abc)", "JSON offset 10: expected a closing quote"},
        {R"({"x": [1, [2], "pae": [[1]])", "JSON offset 27: expected a closing bracket"},
        {R"({"x": 1})", "JSON offset 0: expected predicted_aligned_error or residue1/residue2/distance"},
        {R"({"pae": [[1, 2], [3]]})", "row 1 has 1 entries where 2 were expected"},
        {R"({"pae": [[1, 2], [3, 4], [5, 6]]})", "matrix side 2 does not match 3 residues"},
        {R"({"pae": [[]]})", "matrix side 0 does not match 1 residues"},
        {R"({"pae": [[1, 2,]]})", "JSON offset 15: expected a finite number"},
        {R"({"pae": [[1e400]]})", "JSON offset 10: expected a finite number"},
        {R"({"pae": [[1-2]]})", "JSON offset 10: expected a finite number"},
        {R"({"pae": [[NaN]]})", "JSON offset 10: expected a finite number"},
        {R"({"pae": 5})", "JSON offset 8: expected a matrix"},
        {R"({"pae": [1]})", "JSON offset 9: expected a matrix row"},
        {R"({"pae": [[1] x]})", "JSON offset 13: expected the end of the matrix"},
        {R"({"pae": [[1 2]]})", "JSON offset 12: expected the end of a row"},
        {R"({"pae": [[1],)", "JSON offset 13: expected a closing bracket"},
        {R"({"max_predicted_aligned_error": "x", "pae": [[1]]})", "JSON offset 32: expected a finite number"},
        {R"({"residue1": [1, 1, 2], "residue2": [1, 2, 1], "distance": [0, 3, 3]})", "matrix has 3 of 4 cells"},
        {R"({"residue1": [1, 1, 2, 2], "residue2": [1, 2, 1, 1], "distance": [0, 3, 3, 0]})",
         "cell (1, 0) is stated twice with different values"},
        {R"({"residue1": [1, 1, 2, 2], "residue2": [1, 2, 1, 1], "distance": [0, 3, 0, 0]})",
         "cell (1, 0) is stated twice with different values"},
        {R"({"residue1": [ 0, 1], "residue2": [1, 2], "distance": [0, 3]})",
         "JSON offset 15: expected a one-based residue number"},
        {R"({"residue1": [1,1.5], "residue2": [1, 2], "distance": [0, 3]})",
         "JSON offset 16: expected a one-based residue number"},
        {R"({"residue1": [1, 1, 2, 2], "residue2": [1, 2, 1], "distance": [0, 3, 3]})",
         "JSON offset 21: expected arrays of equal length"},
        {R"({"residue1": [1], "residue2": [1], "distance": [0})", "JSON offset 49: expected the end of an array"},
        {R"({"residue1": [], "residue2": [1], "distance": []})", "JSON offset 30: expected an empty array"},
        {R"({"residue1": 1, "residue2": [1], "distance": [0]})", "JSON offset 13: expected an array"},
        {R"({"residue1": [1], "residue2": [1]})",
         "JSON offset 0: expected predicted_aligned_error or residue1/residue2/distance"},
    };
    for (const Case& c : cases) EXPECT_EQ(failure(c.text), c.message) << c.text;
}

TEST(PaeJson, BoundedByTheInput) {
    // Every prefix of a valid document fails cleanly or (at full length) succeeds.
    const std::string text =
        R"([{"plddt": [1, "a\"b"], "max_predicted_aligned_error": 2.5, "pae": [[0, 1.5], [1.5, 0]]}])";
    // The results are dropped, so the loop checks only that each call returns. Each prefix is a
    // string of its own, so the bytes past its end are not the rest of the document.
    for (std::size_t len = 0; len < text.size(); ++len) {
        const std::string prefix = text.substr(0, len);
        (void)import(prefix);
    }
    EXPECT_TRUE(import(text));
}

}  // namespace
}  // namespace korvalin::modelcif

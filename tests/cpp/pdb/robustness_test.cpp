// Inputs found by fuzzing the reader: each must give a coded finding and,
// when the read goes on, a structure that passes validation.
#include <gtest/gtest.h>

#include <string>

#include "core/structure/structure_data.hpp"
#include "core/structure/validate.hpp"
#include "pdb_fixture.hpp"

namespace korvalin::pdb {
namespace {

using testing::lines;
using testing::read;

struct RecoveredCase {
    const char* name;
    std::string text;
    std::uint32_t code;  // the finding the bad line gives
    // Read as PQR, the line is a whole PQR line of words, read without a finding.
    bool pqr_words = false;
};

class PdbRobustness : public ::testing::TestWithParam<RecoveredCase> {};

TEST_P(PdbRobustness, RecoveredStructureValidates) {
    core::ReadOptions options;
    options.mode = core::ParseMode::Recover;
    for (core::Format format : {core::Format::Pdb, core::Format::Pqr, core::Format::Pdbqt}) {
        SCOPED_TRACE(static_cast<int>(format));
        auto result = read(GetParam().text, options, format);
        ASSERT_TRUE(result.has_value());
        bool found = false;
        for (const auto& d : result->findings) found = found || d.code.number == GetParam().code;
        EXPECT_EQ(found, !(format == core::Format::Pqr && GetParam().pqr_words));
        const auto& s = result->structure;
        // Only the bad record's bond is dropped.
        if (GetParam().code == 3007) {
            EXPECT_EQ(s->bonds.size(), GetParam().text.find("CONECT") != std::string::npos ? 1u : 0u);
        }
        if (s.ragged_models().empty()) {
            EXPECT_TRUE(core::validate(s.data()).empty());
        }
        for (const auto& model : s.ragged_models()) EXPECT_TRUE(core::validate(model.data()).empty());
    }
}

const std::string kGood = "ATOM      1  CA  MET A   1      -8.608   3.135  -1.618  1.00 10.38           C  ";
// The x field blank, the others shifted out of their columns.
const std::string kShifted = "ATOM      1  CA  MET A   1              -8.608   3.135  -1.618  1.00 10.38           C  ";
const std::string kNotANumber = "ATOM      1  CA  MET A   1         nan   3.135  -1.618  1.00 10.38           C  ";
const std::string kBeyondFloat = "ATOM      1  CA  MET A   1        1e39   3.135  -1.618  1.00 10.38           C  ";
const std::string kInfinite = "ATOM      1  CA  MET A   1      -8.608  -inf    -1.618  1.00 10.38           C  ";

const std::string kCysteine = "ATOM      1  SG  CYS A   1       1.000   2.000   3.000  1.00 10.00           S  ";
const std::string kCysteineTwo = "ATOM      2  SG  CYS A   2       3.000   2.000   3.000  1.00 10.00           S  ";

TEST(PdbPositions, OnlyTheThreeCoordinatesDecideWhetherAnAtomHasAPosition) {
    // A value without a float (not a number, infinite or beyond the range)
    // in x, y or z leaves the atom without a position; in the occupancy
    // right after z it does not.
    struct Case {
        std::size_t at;
        const char* field;
        bool positioned;
    };
    core::ReadOptions options;
    options.mode = core::ParseMode::Recover;
    for (const Case c :
         {Case{30, "     nan", false}, Case{38, "    -inf", false}, Case{46, "    1e39", false},
          Case{46, "     nan", false}, Case{54, "   nan", true}, Case{54, "  -inf", true}, Case{54, "  1e39", true}}) {
        std::string text = kGood;
        text.replace(c.at, std::string_view(c.field).size(), c.field);
        SCOPED_TRACE(text);
        auto result = read(lines({text}), options);
        ASSERT_TRUE(result.has_value());
        bool unpositioned = false;
        for (const auto& d : result->findings) {
            unpositioned = unpositioned || d.message() == "a coordinate could not be read";
        }
        EXPECT_EQ(!unpositioned, c.positioned);
        ASSERT_EQ(result->structure.positions().size(), 1u);
        if (c.positioned) {
            EXPECT_EQ(result->structure.positions()[0], (core::Vec3f{-8.608f, 3.135f, -1.618f}));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fuzzed, PdbRobustness,
    ::testing::Values(RecoveredCase{"UnreadableCoordinateInLaterModel",
                                    lines({"MODEL        1", kGood, "ENDMDL", "MODEL        2", kShifted, "ENDMDL"}),
                                    1202, true},
                      RecoveredCase{"NanCoordinate", lines({kNotANumber}), 1202},
                      RecoveredCase{"CoordinateBeyondFloatRange", lines({kBeyondFloat}), 1202},
                      RecoveredCase{"ConectToItself", lines({kCysteine, kCysteineTwo, "CONECT    1    1    2"}), 3007},
                      RecoveredCase{"SsbondToItself", lines({"SSBOND   1 CYS A    1    CYS A    1", kCysteine}), 3007},
                      RecoveredCase{"InfiniteCoordinateInLaterModel",
                                    lines({"MODEL        1", kGood, "ENDMDL", "MODEL        2", kInfinite, "ENDMDL"}),
                                    1202}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvalin::pdb

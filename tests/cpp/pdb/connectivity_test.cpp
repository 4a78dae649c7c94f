#include <gtest/gtest.h>

#include "core/structure/structure_data.hpp"
#include "pdb/reader/state.hpp"
#include "pdb_fixture.hpp"

namespace korvalin::pdb {
namespace {

using testing::Atom;
using testing::line;
using testing::lines;
using testing::read;

std::string kind_of(const core::Structure& s, std::size_t row) {
    const auto kind = s->bonds.row(row).kind.get();
    return kind ? std::string(s.resolve(*kind).value_or("?")) : std::string("none");
}

// Two cysteines whose SG atoms are serials 2 and 4, and a zinc ion (serial 5).
std::vector<std::string> cysteines_and_zinc() {
    return {line(Atom{.serial = "1", .name = " CB ", .residue = "CYS", .number = "10"}),
            line(Atom{.serial = "2", .name = " SG ", .residue = "CYS", .number = "10", .element = " S"}),
            line(Atom{.serial = "3", .name = " CB ", .residue = "CYS", .number = "42"}),
            line(Atom{.serial = "4", .name = " SG ", .residue = "CYS", .number = "42", .element = " S"}),
            line(Atom{.record = "HETATM", .serial = "5", .name = "ZN  ", .residue = " ZN", .chain = "B",
                      .number = "101", .element = "ZN"})};
}

std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

const std::string kSsbond = "SSBOND   1 CYS A   10    CYS A   42                          1555   1555  2.04  ";
const std::string kZincLink =
    "LINK         SG  CYS A  42                ZN    ZN B 101     1555   1555  2.30  ";

TEST(PdbConnectivity, ConectFromBothEndsGivesOneBond) {
    auto result = read(lines(with(cysteines_and_zinc(), {"CONECT    1    2", "CONECT    2    1"})));
    ASSERT_TRUE(result);
    const auto& bonds = result->structure->bonds;
    EXPECT_TRUE(bonds.available());
    ASSERT_EQ(bonds.size(), 1u);
    EXPECT_EQ(bonds.row(0).atom_a, core::AtomIndex(0));
    EXPECT_EQ(bonds.row(0).atom_b, core::AtomIndex(1));
    EXPECT_EQ(bonds.row(0).order, core::BondOrder::Unknown);
    EXPECT_EQ(bonds.row(0).provenance, core::BondProvenance::File);
    EXPECT_EQ(kind_of(result->structure, 0), "none");
}

TEST(PdbConnectivity, BlankPartnerColumnsAreSkipped) {
    auto result = read(lines(with(cysteines_and_zinc(), {"CONECT    1    2         3"})));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->structure->bonds.size(), 2u);
}

TEST(PdbConnectivity, UnknownPartnerIsAnError) {
    core::ReadOptions recover;
    recover.mode = core::ParseMode::Recover;
    auto result = read(lines(with(cysteines_and_zinc(), {"CONECT    1   99"})), recover);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->findings.size(), 1u);
    const auto& e = result->findings[0];
    EXPECT_EQ(e.code, core::Code::error(3006));
    EXPECT_EQ(e.context_value("serial a"), "1");
    EXPECT_EQ(e.context_value("serial b"), "99");
    EXPECT_EQ(e.span->start.line, 6u);
    EXPECT_TRUE(result->structure->bonds.empty());
    EXPECT_FALSE(read(lines(with(cysteines_and_zinc(), {"CONECT    1   99"}))));
}

TEST(PdbConnectivity, UnreadableSerials) {
    core::ReadOptions recover;
    recover.mode = core::ParseMode::Recover;
    auto result = read(lines(with(cysteines_and_zinc(), {"CONECT    x    2", "CONECT    1    y    3"})), recover);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->findings.size(), 2u);
    EXPECT_EQ(result->findings[0].message(), "CONECT source serial could not be read");
    EXPECT_EQ(result->findings[1].message(), "CONECT target serial could not be read");
    EXPECT_EQ(result->structure->bonds.size(), 1u);
}

TEST(PdbConnectivity, SsbondAndConectOnOnePairGiveOneDisulfide) {
    auto result = read(lines(with(with({kSsbond}, cysteines_and_zinc()), {"CONECT    2    4", "CONECT    4    2"})));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->structure->bonds.size(), 1u);
    EXPECT_EQ(result->structure->bonds.row(0).atom_a, core::AtomIndex(1));
    EXPECT_EQ(result->structure->bonds.row(0).atom_b, core::AtomIndex(3));
    EXPECT_EQ(kind_of(result->structure, 0), "disulf");
}

TEST(PdbConnectivity, ZincLinkIsAMetalCoordination) {
    auto result = read(lines(with({kZincLink}, cysteines_and_zinc())));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->structure->bonds.size(), 1u);
    EXPECT_EQ(result->structure->bonds.row(0).atom_b, core::AtomIndex(4));
    EXPECT_EQ(kind_of(result->structure, 0), "metalc");
}

TEST(PdbConnectivity, SymmetryImagesAreNotBonded) {
    std::string link = kZincLink;
    link.replace(66, 6, "  2555");
    auto result = read(lines(with({link}, cysteines_and_zinc())));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->findings.size(), 1u);
    EXPECT_EQ(result->findings[0].code, core::Code::warning(3013));
    EXPECT_EQ(result->findings[0].span->start.line, 1u);
    EXPECT_TRUE(result->structure->bonds.empty());
}

TEST(PdbConnectivity, LinkAfterTheCoordinatesFindsNoAtom) {
    auto result = read(lines(with(cysteines_and_zinc(), {kZincLink})));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->findings.size(), 1u);
    const auto& w = result->findings[0];
    EXPECT_EQ(w.code, core::Code::warning(3016));
    EXPECT_EQ(w.context_value("endpoint a"), "SG||A|42|");
    EXPECT_EQ(w.context_value("endpoint b"), "ZN||B|101|");
}

TEST(PdbConnectivity, AlternateLocationsOfEndpoints) {
    // Without an alternate location the link binds the first conformer; with B, the B conformer.
    const std::vector<std::string> atoms = {
        line(Atom{.serial = "1", .name = " SG ", .alt = "A", .residue = "CYS", .number = "42", .element = " S"}),
        line(Atom{.serial = "2", .name = " SG ", .alt = "B", .residue = "CYS", .number = "42", .element = " S"}),
        line(Atom{.record = "HETATM", .serial = "3", .name = "ZN  ", .residue = " ZN", .chain = "B",
                  .number = "101", .element = "ZN"})};
    auto plain = read(lines(with({kZincLink}, atoms)));
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->structure->bonds.size(), 1u);
    EXPECT_EQ(plain->structure->bonds.row(0).atom_a, core::AtomIndex(0));
    std::string with_b = kZincLink;
    with_b[16] = 'B';
    auto chosen = read(lines(with({with_b}, atoms)));
    ASSERT_TRUE(chosen);
    ASSERT_EQ(chosen->structure->bonds.size(), 1u);
    EXPECT_EQ(chosen->structure->bonds.row(0).atom_a, core::AtomIndex(1));
}

TEST(PdbConnectivity, HelpersOnFixedColumns) {
    EXPECT_TRUE(reader::is_identity(kZincLink));
    EXPECT_TRUE(reader::is_identity("LINK"));
    EXPECT_TRUE(reader::is_metal(30));
    EXPECT_TRUE(reader::is_metal(19));
    EXPECT_FALSE(reader::is_metal(0));
    EXPECT_FALSE(reader::is_metal(16));
    EXPECT_FALSE(reader::is_metal(200));
    EXPECT_TRUE(reader::starts_with_coordinate_keyword("ATOM12"));
    EXPECT_TRUE(reader::starts_with_coordinate_keyword("ATOM 1"));
    EXPECT_FALSE(reader::starts_with_coordinate_keyword("ATOM  "));
    EXPECT_FALSE(reader::starts_with_coordinate_keyword("ATOMXY"));
    EXPECT_FALSE(reader::starts_with_coordinate_keyword("atom12"));
}

}  // namespace
}  // namespace korvalin::pdb

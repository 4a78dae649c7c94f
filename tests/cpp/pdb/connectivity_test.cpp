#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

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
            line(Atom{.record = "HETATM",
                      .serial = "5",
                      .name = "ZN  ",
                      .residue = " ZN",
                      .chain = "B",
                      .number = "101",
                      .element = "ZN"})};
}

std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

const std::string kSsbond = "SSBOND   1 CYS A   10    CYS A   42                          1555   1555  2.04  ";
const std::string kZincLink = "LINK         SG  CYS A  42                ZN    ZN B 101     1555   1555  2.30  ";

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

TEST(PdbConnectivity, SerialNoAtomCarriesOnlyLosesItsBond) {
    // Records left behind when atoms were deleted: the read keeps the
    // structure and the bonds whose atoms are there.
    const auto text = lines(with(cysteines_and_zinc(), {"CONECT    1   99    2", "CONECT   77    1"}));
    auto result = read(text);
    ASSERT_TRUE(result) << result.error().primary().to_string();
    EXPECT_EQ(result->structure->atom_count(), 5u);
    ASSERT_EQ(result->structure->bonds.size(), 1u);
    EXPECT_EQ(result->structure->bonds.row(0).atom_b, core::AtomIndex(1));
    ASSERT_EQ(result->findings.size(), 2u);
    const std::vector<std::pair<std::string, std::string>> serials = {{"1", "99"}, {"77", "1"}};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& w = result->findings[i];
        EXPECT_EQ(w.code, core::Code::warning(3016));
        EXPECT_EQ(w.severity, core::Severity::Loose);
        EXPECT_EQ(w.context_value("serial a"), serials[i].first);
        EXPECT_EQ(w.context_value("serial b"), serials[i].second);
        EXPECT_EQ(w.span->start.line, 6u + i);
    }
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

TEST(PdbConnectivity, LinkEndpointsAreFoundByNameAndResidueNumber) {
    // The SG of the first residue has a named atom's name but another
    // number; a separator byte as the chain makes the key's parts ambiguous,
    // and every number is then looked at. The first residue is also 41,
    // which differs from the named 42 in column 26 alone, just before it.
    struct Case {
        char chain;
        const char* first_number;
    };
    for (const Case c : {Case{'A', "  10"}, Case{'|', "  10"}, Case{'A', "  41"}, Case{'|', "  41"}}) {
        SCOPED_TRACE(std::string(1, c.chain) + c.first_number);
        std::string link = kZincLink;
        link[21] = c.chain;
        std::vector<std::string> atoms = cysteines_and_zinc();
        for (std::size_t i = 0; i < 4; ++i) atoms[i][21] = c.chain;
        for (std::size_t i = 0; i < 2; ++i) atoms[i].replace(22, 4, c.first_number);
        auto result = read(lines(with({link}, atoms)));
        ASSERT_TRUE(result);
        ASSERT_EQ(result->structure->bonds.size(), 1u);
        EXPECT_EQ(result->structure->bonds.row(0).atom_a, core::AtomIndex(3));
        EXPECT_EQ(result->structure->bonds.row(0).atom_b, core::AtomIndex(4));
    }
}

TEST(PdbConnectivity, LinkBetweenAtomLinesAppliesToTheAtomsAfterIt) {
    // The SG of residue A 10 is read while only the zinc link's keys are
    // known; the second link, naming residue B 10, then finds the SG of that
    // number read after it, whatever was judged of the number before.
    const std::string second = "LINK         SG  CYS B  10                ZN    ZN B 101     1555   1555  2.30  ";
    std::vector<std::string> text = {kZincLink};
    const std::vector<std::string> atoms = cysteines_and_zinc();
    text.insert(text.end(), atoms.begin(), atoms.begin() + 2);  // residue A 10
    text.push_back(second);
    text.push_back(
        line(Atom{.serial = "6", .name = " SG ", .residue = "CYS", .chain = "B", .number = "10", .element = " S"}));
    text.insert(text.end(), atoms.begin() + 2, atoms.end());  // residue A 42 and the zinc
    auto result = read(lines(text));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->structure->bonds.size(), 2u);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (std::size_t i = 0; i < 2; ++i) {
        const auto bond = result->structure->bonds.row(i);
        pairs.emplace_back(bond.atom_a.value(), bond.atom_b.value());
    }
    std::ranges::sort(pairs);
    // Atom 2 is the SG of B 10, atom 4 the SG of A 42, atom 5 the zinc.
    EXPECT_EQ(pairs, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2, 5}, {4, 5}}));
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
        line(Atom{.record = "HETATM",
                  .serial = "3",
                  .name = "ZN  ",
                  .residue = " ZN",
                  .chain = "B",
                  .number = "101",
                  .element = "ZN"})};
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

TEST(PdbConnectivity, BondsMergeInPairOrderWhateverTheRecordOrder) {
    // CONECT out of serial order and repeated, a record naming its partner
    // from the other end, a LINK kind on a CONECT bond and a LINK adding a
    // pair of its own that sorts between CONECT pairs.
    auto result = read(lines(with(with({kSsbond, kZincLink}, cysteines_and_zinc()),
                                  {"CONECT    4    2    5", "CONECT    1    2    3", "CONECT    2    4    1",
                                   "CONECT    4    2", "CONECT    3    1"})));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->findings.size(), 0u);
    const auto& bonds = result->structure->bonds;
    const std::vector<std::array<std::uint32_t, 2>> expected = {{0, 1}, {0, 2}, {1, 3}, {3, 4}};
    ASSERT_EQ(bonds.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(bonds.row(i).atom_a, core::AtomIndex(expected[i][0])) << i;
        EXPECT_EQ(bonds.row(i).atom_b, core::AtomIndex(expected[i][1])) << i;
    }
    EXPECT_EQ(kind_of(result->structure, 0), "none");
    EXPECT_EQ(kind_of(result->structure, 2), "disulf");
    EXPECT_EQ(kind_of(result->structure, 3), "metalc");

    // The zinc pair from the LINK alone, with CONECT pairs on both sides of it.
    auto linked = read(lines(with(with({kZincLink}, cysteines_and_zinc()), {"CONECT    1    2", "CONECT    5    3"})));
    ASSERT_TRUE(linked);
    const auto& mixed = linked->structure->bonds;
    ASSERT_EQ(mixed.size(), 3u);
    EXPECT_EQ(mixed.row(1).atom_a, core::AtomIndex(2));
    EXPECT_EQ(mixed.row(1).atom_b, core::AtomIndex(4));
    EXPECT_EQ(mixed.row(2).atom_a, core::AtomIndex(3));
    EXPECT_EQ(kind_of(linked->structure, 1), "none");
    EXPECT_EQ(kind_of(linked->structure, 2), "metalc");
}

TEST(PdbConnectivity, SerialsPastTheRoomOfTheTextAreKnown) {
    // Atom lines cut after the coordinates, so more serials than the text's
    // length suggests, and more CONECT pairs than serials (most naming
    // atoms that are not there): the last atoms' serials still resolve.
    constexpr int kAtoms = 300;
    std::vector<std::string> text;
    for (int i = 1; i <= kAtoms; ++i) {
        text.push_back(line(Atom{.serial = std::to_string(i), .number = std::to_string(i)}).substr(0, 54));
    }
    text.push_back("CONECT  300  299");
    text.push_back("CONECT    1  150");
    for (int i = 0; i < 100; ++i) {
        char record[32];
        std::snprintf(record, sizeof record, "CONECT%5d%5d%5d%5d%5d", 1 + i, 1000 + 4 * i, 1001 + 4 * i, 1002 + 4 * i,
                      1003 + 4 * i);
        text.push_back(record);
    }
    core::ReadOptions recover;
    recover.mode = core::ParseMode::Recover;
    auto result = read(lines(text), recover);
    ASSERT_TRUE(result) << result.error().primary().to_string();
    EXPECT_EQ(result->structure->atom_count(), static_cast<std::size_t>(kAtoms));
    const auto& bonds = result->structure->bonds;
    ASSERT_EQ(bonds.size(), 2u);
    EXPECT_EQ(bonds.row(0).atom_a, core::AtomIndex(0));
    EXPECT_EQ(bonds.row(0).atom_b, core::AtomIndex(149));
    EXPECT_EQ(bonds.row(1).atom_a, core::AtomIndex(298));
    EXPECT_EQ(bonds.row(1).atom_b, core::AtomIndex(299));
}

TEST(PdbConnectivity, ConnectionListPairsInAnyPushOrder) {
    // Serials in order, a serial with more partners than are looked through
    // one by one, and an order that breaks half way: the distinct pairs, the
    // pair of each row and the lookups are the same.
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> rows;
    };
    std::vector<Case> cases = {{"ordered", {}}, {"long group", {}}, {"broken order", {}}};
    for (std::uint32_t s = 1; s <= 40; ++s) {
        cases[0].rows.push_back({s, s + 1});
        cases[0].rows.push_back({s, s + 3});
        cases[0].rows.push_back({s, s + 1});
    }
    for (std::uint32_t p = 0; p < 40; ++p) cases[1].rows.push_back({7, 100 + p % 25});
    cases[1].rows.push_back({9, 1});
    cases[2].rows = cases[0].rows;
    cases[2].rows.insert(cases[2].rows.begin() + 60, {{3, 4}, {2, 9}, {50, 1}, {2, 9}});
    for (const Case& c : cases) {
        reader::ConnectionList list;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> distinct;
        std::vector<std::size_t> pair_of;
        for (const auto& [serial, partner] : c.rows) {
            list.push(reader::Connection{serial, partner, {}});
            const auto at = std::find(distinct.begin(), distinct.end(), std::pair{serial, partner});
            pair_of.push_back(static_cast<std::size_t>(at - distinct.begin()));
            if (at == distinct.end()) distinct.push_back({serial, partner});
        }
        list.seal();
        ASSERT_EQ(list.pairs().size(), distinct.size()) << c.name;
        for (std::size_t p = 0; p < distinct.size(); ++p) {
            EXPECT_EQ(list.pairs()[p].serial, distinct[p].first) << c.name;
            EXPECT_EQ(list.pairs()[p].partner, distinct[p].second) << c.name;
            EXPECT_EQ(list.find(distinct[p].first, distinct[p].second), p) << c.name;
            EXPECT_EQ(list.pairs()[p].rows, static_cast<std::uint64_t>(std::count(pair_of.begin(), pair_of.end(), p)))
                << c.name;
        }
        for (std::size_t i = 0; i < pair_of.size(); ++i) EXPECT_EQ(list.pair_of(i), pair_of[i]) << c.name;
        EXPECT_EQ(list.find(7, 99), std::nullopt) << c.name;
        EXPECT_EQ(list.find(1000, 1), std::nullopt) << c.name;
        for (const std::uint32_t serial : {1u, 2u, 7u, 50u, 60u}) {
            std::vector<std::size_t> want;
            for (std::size_t p = 0; p < distinct.size(); ++p) {
                if (distinct[p].first == serial) want.push_back(p);
            }
            const auto from = list.pairs_from(serial);
            EXPECT_EQ(std::vector<std::size_t>(from.begin(), from.end()), want) << c.name << " " << serial;
        }
    }
}

TEST(PdbConnectivity, EndpointKeysAndLinkRequestsAreNumberedOnce) {
    // Enough keys and requests to grow their tables several times; each is
    // numbered at its first appearance and found again by its number.
    reader::EndpointKeys keys;
    reader::LinkList requests;
    std::vector<std::string> texts;
    for (int i = 0; i < 300; ++i) {
        texts.push_back((i % 3 == 0 ? "SG" : i % 3 == 1 ? "ZN" : "") + std::string("||A|") + std::to_string(i) + "|");
    }
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            ASSERT_EQ(keys.add(texts[i]), i);
            requests.push(reader::LinkRequest{i, (i * 7) % 50, {}, i % 2 == 0});
        }
    }
    ASSERT_EQ(keys.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(keys.find(texts[i]), i);
        EXPECT_EQ(keys.text(i), texts[i]);
    }
    EXPECT_EQ(keys.find("SG||A|300|"), std::nullopt);
    EXPECT_TRUE(keys.may_name("SG"));
    EXPECT_TRUE(keys.may_name(""));
    EXPECT_FALSE(keys.may_name("NZ"));
    EXPECT_TRUE(keys.may_number("299"));
    EXPECT_FALSE(keys.may_number("300"));
    EXPECT_FALSE(keys.may_number(""));
    // A key with a separator inside a part leaves every number possible.
    keys.add("N|||A|1|");
    EXPECT_TRUE(keys.may_number("300"));
    EXPECT_TRUE(keys.may_name("N"));
    ASSERT_EQ(requests.rows().size(), 2 * texts.size());
    EXPECT_EQ(requests.distinct_count(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(requests.distinct_of(i), i);
        EXPECT_EQ(requests.distinct_of(texts.size() + i), i);
    }
    // The kind of record tells requests over the same keys apart.
    requests.push(reader::LinkRequest{0, 0, {}, false});
    requests.push(reader::LinkRequest{0, 0, {}, true});
    EXPECT_EQ(requests.distinct_count(), texts.size() + 1);
    EXPECT_EQ(requests.distinct_of(2 * texts.size()), texts.size());
    EXPECT_EQ(requests.distinct_of(2 * texts.size() + 1), 0u);
}

TEST(PdbConnectivity, PackedSetHoldsWhatWasInserted) {
    // Zero (the free slot's mark), a full eight-byte key and enough keys to
    // grow the table several times, each inserted twice.
    reader::PackedSet set;
    EXPECT_TRUE(set.empty());
    EXPECT_FALSE(set.contains(0));
    EXPECT_FALSE(set.contains(fixed::pack("SG")));
    std::vector<std::uint64_t> keys = {0, ~std::uint64_t{0}, fixed::pack("SG"), fixed::pack("ZN")};
    for (std::uint64_t i = 1; i <= 200; ++i) keys.push_back(i * 0x10000);
    for (int round = 0; round < 2; ++round) {
        for (const std::uint64_t key : keys) set.insert(key);
    }
    EXPECT_FALSE(set.empty());
    for (const std::uint64_t key : keys) EXPECT_TRUE(set.contains(key)) << key;
    for (const std::uint64_t key : {std::uint64_t{1}, std::uint64_t{201} * 0x10000, fixed::pack("NZ")}) {
        EXPECT_FALSE(set.contains(key)) << key;
    }
    reader::PackedSet zero_only;
    zero_only.insert(0);
    EXPECT_TRUE(zero_only.contains(0));
    EXPECT_FALSE(zero_only.contains(1));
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

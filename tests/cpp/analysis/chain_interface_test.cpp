#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "analysis/interaction/chain_interface.hpp"
#include "chem/structure_fixture.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::analysis {
namespace {

using chem::testing::Molecule;
using spatial::SpatialBackend;
using Residues = std::vector<std::uint32_t>;

core::ExecutionContext one_worker() { return *core::ExecutionContext::builder().workers(1).scratch_bytes(0).build(); }

// Chains labelled A, B and C (author ids X, A and none): chain 0 (residues
// 0, 1) near chain 1 (residue 2) through residue 1; chain 2 (residue 3)
// far away.
core::Structure three_chains() {
    Molecule m;
    m.chain().residue("ALA").atom("CA", "C", core::Vec3f{0, 0, 0}).residue("ALA").atom("CA", "C", core::Vec3f{5, 0, 0});
    m.atom("CB", "C", core::Vec3f{6, 0, 0});
    m.chain().residue("GLY").atom("CA", "C", core::Vec3f{9, 0, 0});
    m.chain().residue("HOH").atom("O", "O", core::Vec3f{50, 0, 0});
    core::StructureData data = m.finish_data();
    data.topology.chains.auth_label.mut()[0] = *data.symbols.intern("X");
    data.topology.chains.auth_label.mut()[1] = *data.symbols.intern("A");
    return core::Structure(std::move(data));
}

TEST(ChainInterface, SelectorParsing) {
    EXPECT_EQ(parse_chain_selector("label:"), (ChainSelector{"", ChainSelectorKind::Label}));
    EXPECT_EQ(parse_chain_selector("auth:B"), (ChainSelector{"B", ChainSelectorKind::Author}));
    EXPECT_EQ(parse_chain_selector("LABEL:A"), (ChainSelector{"LABEL:A", ChainSelectorKind::Either}));
    EXPECT_EQ(parse_chain_selector("label"), (ChainSelector{"label", ChainSelectorKind::Either}));
}

TEST(ChainInterface, ResolvesNamesAndFindsResidues) {
    const auto s = three_chains();
    const auto ctx = one_worker();
    // The author id X is chain 0, the label B chain 1: residue 1 (its CB 3 A
    // from residue 2) and residue 2, each once.
    auto found = chain_interface(s, "X", "label:B", 4.0f, SpatialBackend::Auto, ctx);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (Residues{1, 2}));
    // "label:A" and "auth:A" resolve the ambiguous name; "label:" names only
    // a chain whose identifier is empty, so none, and gives an empty result.
    auto labelled = chain_interface(s, "label:A", "auth:A", 4.0f, SpatialBackend::Auto, ctx);
    ASSERT_TRUE(labelled);
    EXPECT_EQ(*labelled, (Residues{1, 2}));
    auto empty = chain_interface(s, "label:", "B", 4.0f, SpatialBackend::Auto, ctx);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    auto bad_cutoff = chain_interface(s, "label:", "B", -1.0f, SpatialBackend::Auto, ctx);
    ASSERT_FALSE(bad_cutoff);
    EXPECT_EQ(bad_cutoff.error().message(), "cutoff must be finite and non-negative");
}

TEST(ChainInterface, SelectionErrors) {
    const auto s = three_chains();
    const auto ctx = one_worker();
    // "A" is chain 0's label and chain 1's author id.
    auto ambiguous = chain_interface(s, "A", "C", 4.0f, SpatialBackend::Auto, ctx);
    ASSERT_FALSE(ambiguous);
    const std::string text =
        "chain name \"A\" is ambiguous: it names different chains as a label and as an author id; write it as "
        "\"label:A\" or \"auth:A\"";
    EXPECT_EQ(ambiguous.error().message(), text);
    const core::Diagnostic d = ambiguous.error().to_diagnostic();
    EXPECT_EQ(d.code, core::Code::error(4002));
    EXPECT_EQ(d.message(), text);
    ASSERT_EQ(d.context.size(), 1u);
    EXPECT_EQ(d.context[0].label, "interface");
    EXPECT_EQ(d.context[0].value, "invalid_selection");

    InterfaceError quoted;
    quoted.kind = InterfaceError::Kind::AmbiguousChainName;
    quoted.name = "a\"b\\\n";
    EXPECT_TRUE(quoted.message().starts_with("chain name \"a\\\"b\\\\\\n\" is ambiguous"));

    // Chain 1 by its label and by its author id: the same chain on both sides.
    auto same = chain_interface(s, "B", "auth:A", 4.0f, SpatialBackend::Auto, ctx);
    ASSERT_FALSE(same);
    EXPECT_EQ(same.error().message(), "the two chain selectors resolve to the same chain");

    InterfaceOptions periodic{parse_chain_selector("X"), parse_chain_selector("B"), 4.0f, SpatialBackend::Auto, true};
    auto no_cell = chain_interface_with_options(s, periodic, ctx);
    ASSERT_FALSE(no_cell);
    EXPECT_EQ(no_cell.error().message(), "periodic interface search requires a unit cell");
    EXPECT_EQ(no_cell.error().to_diagnostic().code, core::Code::error(4002));

    core::StructureData data = s.data();
    data.cell = core::UnitCell{1, 1, 1, 90, 90, 90};
    auto placeholder = chain_interface_with_options(core::Structure(std::move(data)), periodic, ctx);
    ASSERT_FALSE(placeholder);
    EXPECT_EQ(placeholder.error().message(), "the unit cell is a placeholder, not a real crystallographic cell");
}

TEST(ChainInterface, PeriodicImages) {
    core::StructureData data = three_chains().data();
    data.cell = core::UnitCell{12, 12, 12, 90, 90, 90};
    const core::Structure s(std::move(data));
    // Chain 2 at x = 50 is 2 A from x = 0 (chain 0, residue 0) by the image.
    InterfaceOptions options{parse_chain_selector("X"), parse_chain_selector("C"), 2.5f, SpatialBackend::Auto, true};
    auto found = chain_interface_with_options(s, options, one_worker());
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (Residues{0, 3}));
}

}  // namespace
}  // namespace korvalin::analysis

/*
 * Checks how atoms of unknown element are flagged and counted, and the wording of the two
 * diagnostics about them. One reports a partial result and the other refuses the analysis; both
 * end in the same remedy.
 */
#include "core/structure/unknown_elements.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"

namespace korvalin::core {
namespace {

// One residue of carbons, then the atoms of the given atomic numbers.
StructureData with_elements(const std::vector<std::uint8_t>& numbers) {
    StructureData data;
    ResidueRecord residue;
    residue.name = 118;
    residue.number = 1;
    (void)data.topology.residues.push(residue, 0, static_cast<std::uint32_t>(numbers.size()));
    ChunkBuilder builder;
    for (std::uint32_t i = 0; i < numbers.size(); ++i) {
        // Each atom starts as a carbon so that its other fields are filled in, and only the
        // element is then replaced.
        AtomRecord r = testing::carbon(0, i + 1, Vec3f{0, 0, 0});
        r.element = Element(numbers[i]);
        builder.push(r);
    }
    // Finishing consumes the builder and gives chunks and coordinates that belong together, so
    // both go into the payload.
    BuiltChunks built = std::move(builder).finish();
    data.chunks = SharedVec<AtomChunk>(std::move(built.chunks));
    data.coordinates = CoordinateStore::shared(std::move(built.coordinates));
    return data;
}

TEST(UnknownElements, ElementZeroAndNumbersPastTheTableAreUnknown) {
    // Known elements are 1 to 118, both ends included. Of these seven, the two zeros, 119 and 200
    // are unknown, which makes the count 4.
    const StructureData data = with_elements({6, 0, 1, 118, 119, 200, 0});
    EXPECT_EQ(unknown_element_flags(data), (std::vector<std::uint8_t>{0, 1, 0, 0, 1, 1, 1}));
    EXPECT_EQ(unknown_element_count(data), 4u);
    EXPECT_EQ(unknown_element_count(with_elements({6, 7, 8})), 0u);
    EXPECT_EQ(unknown_element_count(StructureData::empty()), 0u);
}

TEST(UnknownElements, FindingAndRefusalNameTheReadOption) {
    const std::string remedy =
        "fill in the element column of these atoms, or read the file with the default "
        "ReadOptions(missing_element=\"infer_from_atom_name\") where their names give an element";
    // A count of one needs the singular "atom" and "was"; the plural form follows with 3.
    const Diagnostic one = unknown_element_finding(1);
    EXPECT_EQ(one.code, Code::warning(6004));
    EXPECT_EQ(one.field, "missing_element");
    EXPECT_EQ(one.message(), "1 atom of unknown element was left out, so the result is partial; " + remedy);
    // The second argument replaces "left out" as what was done with the atoms.
    EXPECT_EQ(unknown_element_finding(3, "kept").message(),
              "3 atoms of unknown element were kept, so the result is partial; " + remedy);

    const Diagnostic refusal = unknown_element_refusal(3341);
    EXPECT_EQ(refusal.code, Code::error(4003));
    EXPECT_EQ(refusal.message(), "3341 atoms have an unknown element, which this analysis needs; " + remedy);
    // The help is the same remedy: E4003's own speaks of queries.
    EXPECT_EQ(refusal.context,
              (std::vector<ContextItem>{
                  {"required", "atom elements"}, {"atoms", "3341"}, {"remedy", std::string(kInferElementsRemedy)}}));
}

}  // namespace
}  // namespace korvalin::core

#include "core/chunk/parent_mapping.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/topology/residue_table.hpp"

namespace korvalin::core {
namespace {

// Runs of rows resolve exactly as each row does alone, on residue tables
// that are ordered, have gaps between residues, overlap, go backwards or end
// past 2^32 - 1, with checkpoints that point anywhere.
TEST(ParentMapping, ResolveRunAgreesWithResolveRowByRow) {
    std::mt19937 random(17);
    for (int round = 0; round < 300; ++round) {
        const std::uint32_t residues = 1 + random() % 40;
        std::vector<std::uint32_t> firsts, counts;
        std::uint32_t at = random() % 3;
        for (std::uint32_t r = 0; r < residues; ++r) {
            switch (random() % 8) {
                case 0: at += random() % 4; break;                               // a gap
                case 1: at -= std::min<std::uint32_t>(at, random() % 5); break;  // overlap or back
                case 2:
                    if (round % 10 == 0) at = 0xFFFF'FFF0u;
                    break;  // near the end of the range
                default: break;
            }
            // Every third round has residues longer than the eight rows filled together.
            const std::uint32_t count = random() % (round % 3 == 0 ? 20 : 6);
            firsts.push_back(at);
            counts.push_back(count);
            at += count;
        }
        ResidueTable table;
        table.first_atom = SharedVec<std::uint32_t>(firsts);
        table.atom_count = SharedVec<std::uint32_t>(counts);
        table.name = SharedVec<SymbolId>(std::vector<SymbolId>(residues, NO_SYMBOL));

        ParentMapping mapping;
        // Strides of 0 (read as 1) to 4, and longer ones over which a run
        // passes from residue to residue within a stretch.
        mapping.stride = static_cast<std::uint16_t>(round % 2 == 0 ? random() % 5 : 8 + random() % 40);
        const std::uint32_t rows = 60;
        const std::uint32_t step = mapping.stride == 0 ? 1 : mapping.stride;
        std::vector<std::uint32_t> checkpoints;
        for (std::uint32_t k = 0; k * step < rows - random() % 8; ++k) checkpoints.push_back(random() % (residues + 2));
        mapping.checkpoints = SharedVec<std::uint32_t>(checkpoints);

        const std::uint32_t first_atom = round % 10 == 0 ? 0xFFFF'FFE0u : random() % 4;
        const std::uint32_t start = random() % 10;
        std::vector<std::uint32_t> run(rows - start);
        mapping.resolve_run(start, first_atom, table, run);
        for (std::uint32_t k = 0; k < run.size(); ++k) {
            const std::optional<ResidueIndex> one = mapping.resolve(start + k, first_atom, table);
            EXPECT_EQ(run[k], one ? one->value() : ParentMapping::NO_RESIDUE) << "round " << round << " row " << k;
        }
    }
}

}  // namespace
}  // namespace korvalin::core

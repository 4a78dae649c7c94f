#pragma once
// Deposited secondary structure: helices and turns from struct_conf, strands
// from struct_sheet_range, applied to residues by label identifiers.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cif/lower/text_table.hpp"

#include "cif/document/document.hpp"
#include "core/structure/secondary_structure.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::cif::lower {

// The code of a struct_conf row from conf_type_id (a text) and
// pdbx_PDB_helix_class (an integer, when given); none for a row to ignore.
std::optional<core::SecondaryStructure> conf_code(std::string_view type,
                                                  std::optional<std::int64_t> helix_class) noexcept;

// Writes `code` over the residues from the beginning to the end of a range of
// one chain (label identifiers), on every chain with that label, when both
// ends are found once each and in order.
void assign_range(const core::StructureData& data, std::span<core::SecondaryStructure> codes,
                  core::SecondaryStructure code, std::optional<std::string_view> begin_chain,
                  std::optional<std::int32_t> begin_seq, std::optional<std::string_view> end_chain,
                  std::optional<std::int32_t> end_seq);

// The helix, turn and strand ranges of a block read once: every struct_conf
// row with a code, then every struct_sheet_range row, whose two ends name
// one chain. Of the ranges with the same chain and ends only the last one
// counts (it writes over the same residues after the others).
class SecondaryPlan {
public:
    explicit SecondaryPlan(const DataBlock& block);

    // Replaces both per-residue secondary columns of the model.
    void apply(core::StructureData& data) const;

private:
    struct Range {
        core::SecondaryStructure code = core::SecondaryStructure::Unknown;
        std::int32_t begin = 0;
        std::int32_t end = 0;
        std::uint32_t order = 0;  // position of its row among all ranges
    };
    struct Chain {
        std::vector<Range> ranges;                                 // one per pair of ends, in row order
        std::unordered_map<std::uint64_t, std::uint32_t> by_ends;  // (begin, end) -> ranges
    };
    static std::uint64_t ends_key(std::int32_t begin, std::int32_t end) noexcept {
        return (std::uint64_t{static_cast<std::uint32_t>(begin)} << 32) | static_cast<std::uint32_t>(end);
    }
    TextTable labels_;
    std::vector<Chain> chains_;  // by chain label text
};

}  // namespace korvalin::cif::lower

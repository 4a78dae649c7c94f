/*
 * Reads positions out of a structure and derives new structures from existing ones. The position
 * reads look up a coordinate block first and give an empty result when there is none, so a lacking
 * model is not an error. The identifier rewrite takes two passes: the chain pass labels the chains
 * and records a new number for each residue row they cover, then the residue pass rebuilds the
 * residue table from those numbers. Both passes read the input's tables and fill fresh ones, which
 * enter the copy only once both have succeeded.
 */
#include "engine/structure/handle.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "core/structure/merge.hpp"
#include "core/structure/structure_data.hpp"
#include "core/topology/child_ranges.hpp"

namespace korvalin::engine::structure {

std::expected<core::Structure, std::vector<core::Diagnostic>> merge(std::span<const core::Structure> inputs) {
    return core::merge_structures(inputs);
}

// The span owns nothing: it stays valid only while some handle keeps the payload alive, so a
// caller must not let it outlive the structure.
std::span<const core::Vec3f> coordinates(const core::Structure& structure) noexcept {
    const core::CoordinateBlock* block = structure->coordinates.current_block();
    // A block whose lanes are shorter than its length gives an empty view.
    return block == nullptr ? std::span<const core::Vec3f>{} : block->positions();
}

std::vector<core::Vec3f> Selection::to_coordinates(std::uint32_t model) const {
    std::vector<core::Vec3f> out;
    const core::CoordinateBlock* block = structure->coordinates.model_block(model);
    if (block == nullptr) return out;
    const std::span<const core::Vec3f> positions = block->positions();
    if (positions.empty()) return out;
    out.reserve(4);
    for (auto it = atoms.begin(); it != atoms.end(); ++it) {
        // Ascending: every later index lies past the block too.
        if (*it >= positions.size()) break;
        out.push_back(positions[*it]);
    }
    return out;
}

namespace {

core::Diagnostic transport_failure(std::string_view message) {
    return core::Diagnostic(core::Code::error(3001)).with_message(message);
}

// Bounds-checked read of one column, since columns of a table may differ in length. The empty
// result lets the caller choose between failing and a default.
template <class T>
std::optional<T> cell(const core::SharedVec<T>& column, std::size_t row) {
    if (row >= column.size()) return std::nullopt;
    return column[row];
}

}  // namespace

std::expected<core::Structure, core::Diagnostic> with_transport_identifiers(const core::Structure& structure) {
    // New labels are interned into this copy's dictionary, while `chains` and `residues` below
    // refer to the input's tables, so changes to the copy do not disturb the reads.
    core::StructureData copy = structure.data();
    const core::ChainTable& chains = structure->topology.chains;
    const core::ResidueTable& residues = structure->topology.residues;
    core::ChainTable new_chains;
    // The new number of each residue row that some chain holds.
    std::vector<std::optional<std::int32_t>> numbers(residues.size());

    for (std::size_t i = 0; i < chains.size(); ++i) {
        const auto range = core::child_range_of(chains.first_residue, chains.residue_count, i);
        if (!range) return std::unexpected(transport_failure("chain lacks a residue range"));
        auto label = copy.symbols.intern("chain_" + std::to_string(i));
        if (!label) return std::unexpected(transport_failure("identifier dictionary is full"));
        core::ChainRecord chain;
        chain.label = *label;
        // A missing author label falls back to NO_SYMBOL, whereas a missing entity or polymer kind
        // stops the whole copy.
        chain.auth_label = cell(chains.auth_label, i).value_or(core::NO_SYMBOL);
        const auto entity = cell(chains.entity, i);
        if (!entity) return std::unexpected(transport_failure("chain lacks an entity"));
        chain.entity = *entity;
        const auto kind = cell(chains.polymer_kind, i);
        if (!kind) return std::unexpected(transport_failure("chain lacks a polymer classification"));
        chain.polymer_kind = *kind;
        if (auto pushed = new_chains.push(chain, range->first, range->end); !pushed) {
            return std::unexpected(transport_failure(pushed.error().message()));
        }

        for (std::uint32_t r = range->first; r < range->end; ++r) {
            // Widened to 64 bits so that adding 1 cannot wrap before the range test. In a range
            // that starts at row 10, row 12 gets 12 - 10 + 1 = 3.
            const std::uint64_t number = std::uint64_t{r - range->first} + 1;
            if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
                return std::unexpected(transport_failure("out of range integral type conversion attempted"));
            }
            // A chain range that runs past the name column fails here, before `numbers[r]` is
            // written.
            const auto name = cell(residues.name, r);
            if (!name || *name == core::NO_SYMBOL)
                return std::unexpected(transport_failure("residue lacks a component"));
            if (!core::child_range_of(residues.first_atom, residues.atom_count, r)) {
                return std::unexpected(transport_failure("residue lacks atoms"));
            }
            // Where chain ranges overlap, the later chain's number replaces the earlier one.
            numbers[r] = static_cast<std::int32_t>(number);
        }
    }

    // The residue table is rebuilt row by row, so that every chain's range
    // still names its own residues whatever the layout of the chain table; a
    // row no chain holds keeps its number.
    core::ResidueTable new_residues;
    for (std::uint32_t r = 0; r < residues.size(); ++r) {
        core::ResidueRecord residue;
        residue.name = residues.name[r];
        // The number from the chain pass comes first, then the row's old number, then
        // NO_SEQUENCE_NUMBER.
        residue.number = numbers[r].value_or(cell(residues.number, r).value_or(core::NO_SEQUENCE_NUMBER));
        residue.auth_name = cell(residues.auth_name, r).value_or(core::NO_SYMBOL);
        residue.auth_number = cell(residues.auth_number, r).value_or(core::NO_SEQUENCE_NUMBER);
        residue.insertion_code = cell(residues.insertion_code, r).value_or(core::NO_SYMBOL);
        residue.hetero = residues.is_hetero(core::ResidueIndex(r));
        const auto atoms = core::child_range_of(residues.first_atom, residues.atom_count, r);
        // The chain pass made this test only for rows that a chain holds; the remaining rows meet
        // it here for the first time.
        if (!atoms) return std::unexpected(transport_failure("residue lacks atoms"));
        if (auto pushed = new_residues.push(residue, atoms->first, atoms->end); !pushed) {
            return std::unexpected(transport_failure(pushed.error().message()));
        }
    }

    copy.topology.chains = std::move(new_chains);
    copy.topology.residues = std::move(new_residues);
    return core::Structure(std::move(copy));
}

}  // namespace korvalin::engine::structure

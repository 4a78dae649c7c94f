#pragma once
// Secondary structure of every residue of a structure: DSSP-style
// classification of the backbones gathered from the hierarchy, and a coarse
// CA-distance assignment for chains of CA atoms only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "chem/bonds/atom_facts.hpp"
#include "chem/secondary/options.hpp"
#include "core/execution/context.hpp"
#include "core/parallel/shared_pool.hpp"
#include "core/structure/secondary_structure.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::chem::secondary {

// The assignment of one residue and where it came from.
struct ResidueSecondary {
    core::SecondarySource source = core::SecondarySource::Unassigned;
    core::SecondaryStructure structure = core::SecondaryStructure::Unknown;

    friend bool operator==(const ResidueSecondary&, const ResidueSecondary&) = default;
};

// One chain of one model.
struct WorkItem {
    std::uint32_t model = 0;
    std::uint32_t chain = 0;

    friend bool operator==(const WorkItem&, const WorkItem&) = default;
};

// Every chain of every model (with a readable chain range), model by model,
// chains in order.
std::vector<WorkItem> work_items(const core::StructureData& data);

// One backbone record per residue of the structure: each residue of a work
// item's chain gets `model` and `chain` from the item, `proline` when it is
// named exactly "PRO", and the positions of its first atoms named exactly
// "CA", "C", "O" and "N" that have one (an atom without a position leaves
// the field to a later atom of that name). A residue reached by several items
// keeps the last one's record; residues no item reaches keep the default
// record. Items are gathered in blocks of 4 on the pool with `workers` jobs.
// The names and position flags are read from `facts` (one per atom of the
// structure) when given, from the atom columns otherwise.
std::vector<DsspBackbone> gather_backbones(const core::StructureData& data, std::span<const WorkItem> items,
                                           core::SharedPool& pool, std::size_t workers,
                                           std::span<const bonds::AtomFacts> facts = {});

// The secondary structure of every residue, in residue order, under the
// context's pool and workers: the DSSP classification with the default
// settings, source Dssp where the code is not Unknown and Unassigned
// elsewhere; then every chain none of whose residues has C, N or O gets the
// CA-only assignment (source CaOnly on its residues with a CA): Coil, then
// for each window of four consecutive residues with CA, consecutive CA-CA
// distances at most 4.5 Å and CA(j - 3)-CA(j) between 3.08 and 7.28 Å,
// AlphaHelix on all four, or between 8.98 and 11.82 Å, Strand on those of
// the four that hold Coil. Reads the structure only; the result is the same
// for every worker count.
std::vector<ResidueSecondary> assign_secondary_structure_in(const core::Structure& structure,
                                                            const core::ExecutionContext& context,
                                                            std::span<const bonds::AtomFacts> facts = {});

// Merges an assignment into a structure's per-residue secondary structure:
// for every residue below the assignment's length, the assigned pair
// replaces the structure's (read as Unknown, Unassigned past the end of its
// lists) only when its source ranks strictly higher (Unassigned 0, CaOnly 1,
// Dssp 2, File 3, any other source value 0). The result is a new structure
// that differs from the input only in its two per-residue lists, which hold
// one entry per assigned residue.
core::Structure merge_secondary_structure(const core::Structure& structure, std::span<const ResidueSecondary> assigned);
// The same on a payload being built: its two lists are replaced by the
// merged ones.
void merge_secondary_into(core::StructureData& data, std::span<const ResidueSecondary> assigned);
// The merged table alone: `current` itself (sharing its columns) when no
// assigned pair outranks it and its lists have the assignment's length.
core::SecondaryTable merged_secondary(const core::SecondaryTable& current, std::span<const ResidueSecondary> assigned);

// The table `merge_secondary_into` gives for `snapshot` and its own
// assignment, left pending (see core::SecondaryTable::deferred): the
// assignment runs at the table's first access, on the thread that asks,
// serially under a default context of one worker of its own. Should it fail
// there (memory exhausted), the table is the snapshot's own, and nothing is
// reported. The snapshot is the payload as it stands before the table is
// attached (a copy sharing its columns, which other pending work may hold
// too), so the work never holds the table it makes.
core::SecondaryTable deferred_secondary_table(std::shared_ptr<const core::StructureData> snapshot);

}  // namespace korvalin::chem::secondary

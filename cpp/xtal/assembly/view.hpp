#pragma once
// Assembly views: the chain copies of a biological assembly or of a crystal
// environment, each a source chain placed by a rigid transform, listed
// without copying any atom. Views answer which atoms of different copies lie
// close, which of those are covalent links and which chains share one
// transform; materialize and chunks turn them into structures
// (xtal/assembly/materialize.hpp).

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/context.hpp"
#include "core/index/typed_index.hpp"
#include "core/structure/structure.hpp"
#include "geom/superpose/rigid.hpp"
#include "spatial/model/types.hpp"
#include "xtal/lower/assemblies.hpp"

namespace korvalin::chem {
class BondReach;
}

namespace korvalin::xtal {

class AssemblyChunks;

// One placed chain copy.
struct InstanceRecord {
    std::uint64_t transform = 0;   // index into the view's transforms
    std::uint32_t atom_start = 0;  // source atom rows [start, end)
    std::uint32_t atom_end = 0;
    core::ChainIndex chain;
    std::uint32_t instance_id = 0;  // position in the view's records

    friend bool operator==(const InstanceRecord&, const InstanceRecord&) = default;
};

struct ChainPlacement {
    core::ChainIndex chain;
    geom::Rigid transform;
};

// Two atoms of two placed copies (or of one) within the cutoff; atoms are
// source rows, instances instance ids.
struct InstanceAtomPair {
    std::uint32_t first_instance = 0;
    std::uint32_t first_atom = 0;
    std::uint32_t second_instance = 0;
    std::uint32_t second_atom = 0;
    float distance_squared = 0.0f;

    friend bool operator==(const InstanceAtomPair&, const InstanceAtomPair&) = default;
};

struct AssemblyBond {
    std::uint32_t first_instance = 0;
    std::uint32_t first_atom = 0;
    std::uint32_t second_instance = 0;
    std::uint32_t second_atom = 0;

    friend bool operator==(const AssemblyBond&, const AssemblyBond&) = default;
};

// The atom rows of one chain: from the first atom of its first residue to
// the end of its last one; 0..0 for a chain without residues.
struct ChainAtomRange {
    core::ChainIndex chain;
    std::uint32_t first = 0;
    std::uint32_t end = 0;
};

// One range per chain of the chain table, in table order. Residues outside
// the residue table, or whose atom range passes 32 bits, are passed over.
std::vector<ChainAtomRange> chain_atom_ranges(const core::StructureData& data);

// Two transforms are equal when all twelve numbers compare equal (a NaN
// equals nothing, -0 equals +0).
inline bool same_transform(const geom::Rigid& a, const geom::Rigid& b) noexcept { return a == b; }

// E6011 with ("assembly", name) and ("limit", limit).
core::Diagnostic instance_limit(std::string_view name, std::uint64_t limit);

// Immutable once built; copies share the record and transform arrays.
class AssemblyView {
public:
    // The declared assembly `id` of the set over the structure's chains:
    // records by generator, then operator combination (first factor slowest),
    // then the generator's chain list.
    //   E6002 ("assembly"): no such assembly
    //   E6013 ("label_asym_id"): a chain label no chain carries
    //   E6013 ("operator"): an operator missing from the table (the first in
    //         factor order)
    //   E6011 ("assembly", "limit", "instances"): more records than `limit`,
    //         "instances" the chain copies the generators ask for (saturated
    //         at the largest 64-bit count); ("assembly", "limit",
    //         "expression") for an expression the read kept unparsed that
    //         passes `limit` too
    static std::expected<AssemblyView, core::Diagnostic> with_limit(const core::Structure& structure,
                                                                    const AssemblySet& set, std::string_view id,
                                                                    std::uint64_t limit);

    // Explicit placements in the given order; exactly equal transforms share
    // one entry. E6013 ("chain") for a chain the structure lacks.
    static std::expected<AssemblyView, core::Diagnostic> from_placements(const core::Structure& structure,
                                                                         std::string name,
                                                                         std::span<const ChainPlacement> placements);

    // A view of the same structure, name and transforms over other records.
    AssemblyView with_records(std::vector<InstanceRecord> records) const;

    const core::Structure& structure() const noexcept { return structure_; }
    const std::string& name() const noexcept { return name_; }
    std::span<const InstanceRecord> instances() const noexcept { return *instances_; }
    std::span<const geom::Rigid> transforms() const noexcept { return *transforms_; }

    // Every pair of placed atoms within the cutoff (pairs inside one copy
    // included), in ascending order of the placed-atom enumeration (records
    // in order, atoms in order). Atoms without a finite position take no
    // part. E6003 ("model") for a missing model or a ragged ensemble, E1901
    // for 2^32 placed atoms or more, spatial failures as their diagnostics.
    std::expected<std::vector<InstanceAtomPair>, core::Diagnostic> neighbors(std::uint32_t model,
                                                                             spatial::SpatialBackend backend,
                                                                             const core::ExecutionContext& context,
                                                                             float cutoff) const;

    // The neighbour pairs within 2.6 A between different copies that the
    // covalent single-pair rule accepts with the reach table.
    std::expected<std::vector<AssemblyBond>, core::Diagnostic> covalent_links(
        std::uint32_t model, const chem::BondReach& reach, const core::ExecutionContext& context) const;

    // The chains of the records grouped by equal transform, groups in the
    // order of their first record.
    std::vector<std::pair<geom::Rigid, std::vector<core::ChainIndex>>> groups_by_transform() const;

    // One structure of every record (xtal/assembly/materialize.hpp).
    std::expected<core::Structure, std::vector<core::Diagnostic>> materialize() const;
    // The assembly as a stream of structures of about `max_atoms` atoms each
    // (0 counts as 1).
    AssemblyChunks chunks(std::uint64_t max_atoms) const;

private:
    AssemblyView(core::Structure structure, std::string name,
                 std::shared_ptr<const std::vector<InstanceRecord>> instances,
                 std::shared_ptr<const std::vector<geom::Rigid>> transforms)
        : structure_(std::move(structure)),
          name_(std::move(name)),
          instances_(std::move(instances)),
          transforms_(std::move(transforms)) {}

    core::Structure structure_;
    std::string name_;
    std::shared_ptr<const std::vector<InstanceRecord>> instances_;
    std::shared_ptr<const std::vector<geom::Rigid>> transforms_;
};

// The structure's declared assembly `id` ("korvalin.xtal.assemblies.v1")
// under DEFAULT_INSTANCE_LIMIT; E6002 ("assembly") when the structure has no
// assembly set.
std::expected<AssemblyView, core::Diagnostic> assembly(const core::Structure& structure, std::string_view id);

}  // namespace korvalin::xtal

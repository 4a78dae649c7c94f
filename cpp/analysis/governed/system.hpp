#pragma once
// The analysed system of a governed run: the structure the policy's assembly
// decision means (the deposited coordinates, a biological assembly or the
// crystal environment within a radius), with the input atom and the rigid
// placement of every one of its atoms; and the notes the governed pipeline
// writes about models and alternate conformations.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/contract/analysis.hpp"
#include "core/contract/policy.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/structure.hpp"
#include "geom/superpose/rigid.hpp"

namespace korvalin::core {
class ExecutionContext;
}

namespace korvalin::xtal {
class AssemblyView;
}

namespace korvalin::analysis::governed {

// Where one system atom comes from.
struct AtomPlacement {
    std::optional<geom::Rigid> placement;  // absent for the asymmetric unit
    std::uint64_t source = 0;              // the input-structure atom it is

    friend bool operator==(const AtomPlacement&, const AtomPlacement&) = default;
};

// Which assembly decision made the system.
struct SystemKind {
    enum class Kind : std::uint8_t { AsymmetricUnit = 0, Biological = 1, Crystal = 2 };

    Kind kind = Kind::AsymmetricUnit;
    std::string assembly_id;            // Biological
    float radius = 0.0F;                // Crystal, angstrom
    std::uint64_t chain_instances = 0;  // Biological, Crystal: chain placements of the view

    bool holds_copies() const noexcept { return kind != Kind::AsymmetricUnit; }
};

struct AnalysisSystem {
    // One per atom of `structure`, in atom order; empty for the asymmetric
    // unit, whose atom k is input atom k, unplaced.
    std::vector<AtomPlacement> atoms;
    SystemKind kind;
    core::Structure structure;  // the input itself for the asymmetric unit

    // Checks the policy's consistency, then builds the system of its assembly
    // decision: the asymmetric unit shares the input; an assembly or crystal
    // view is materialised. Every failure is a list of one diagnostic.
    static std::expected<AnalysisSystem, std::vector<core::Diagnostic>> build(const core::Structure& structure,
                                                                              const core::AnalysisPolicy& policy,
                                                                              const core::ExecutionContext& context);

    // The system of a view: its materialised structure and, chain placement
    // after chain placement, each source row with the placement's transform.
    // E9001 ("reason") when those do not number the materialised atoms.
    static std::expected<AnalysisSystem, std::vector<core::Diagnostic>> from_view(const xtal::AssemblyView& view,
                                                                                  SystemKind kind);

    // "biological assembly 1: 2 chain instances" or "crystal contacts within
    // 6 A: 4 chain instances" (Unmeasured, Explicit, Assembly); none for the
    // asymmetric unit.
    std::optional<core::contract::Assumption> assumption() const;
};

// E6003: "model 3 does not exist: the structure has 1 models, addressed by
// position from 0", with ("model", "models").
core::Diagnostic missing_model(const core::Structure& structure, std::uint32_t model);

// The note on resolved alternate conformations: "alternate conformations
// are present and the altloc policy `KeepAll` is applied: 5 of 5 atoms
// analysed, 0 left out as other conformations" (Unmeasured, Altloc;
// ProfileDefault under conformer-consistent, else Explicit).
core::contract::Assumption ambiguity_assumption(const core::AnalysisPolicy& policy, std::uint32_t analysed,
                                                std::uint32_t total, std::uint32_t left_out);

}  // namespace korvalin::analysis::governed

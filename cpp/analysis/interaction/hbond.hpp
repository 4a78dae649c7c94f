#pragma once
// Hydrogen bonds D-H...A with modelled hydrogens: donors and acceptors from
// the "hbond_donor" / "hbond_acceptor" annotations, hydrogens from the bond
// table, a donor-acceptor cutoff and a minimum angle at the hydrogen. Also
// the error every hydrogen-bond analysis shares.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bond/bond_table.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/context.hpp"
#include "core/selection/atom_selection.hpp"
#include "core/structure/structure.hpp"
#include "spatial/geometry/periodic.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::analysis {

struct HydrogenBondGeometry {
    double minimum_angle_degrees = 0.0;            // finite, 0 to 180
    float maximum_donor_acceptor_distance = 0.0f;  // finite, > 0
    spatial::SpatialBackend spatial_backend = spatial::SpatialBackend::Auto;
    bool periodic = false;
};

struct HydrogenBondPolicy {
    std::optional<double> maximum_hydrogen_acceptor_distance;  // finite, > 0 when present
    bool allow_placeholder_cell = false;
};

struct HydrogenBond {
    std::uint32_t donor = 0;
    std::uint32_t hydrogen = 0;
    std::uint32_t acceptor = 0;
    float donor_acceptor_distance = 0.0f;
    float hydrogen_acceptor_distance = 0.0f;
    double angle_degrees = 0.0;
    friend bool operator==(const HydrogenBond&, const HydrogenBond&) = default;
};

// Column-wise, sorted by (donor, hydrogen, acceptor).
struct HydrogenBondTable {
    std::vector<std::uint32_t> donor, hydrogen, acceptor;
    std::vector<float> donor_acceptor_distance, hydrogen_acceptor_distance;
    std::vector<double> angle_degrees;

    static HydrogenBondTable with_capacity(std::size_t rows);
    void push(const HydrogenBond& bond);
    std::size_t size() const noexcept { return donor.size(); }
    HydrogenBond row(std::size_t k) const noexcept {
        return {donor[k],        hydrogen[k], acceptor[k], donor_acceptor_distance[k], hydrogen_acceptor_distance[k],
                angle_degrees[k]};
    }
};

struct HydrogenBondError {
    enum class Kind : std::uint8_t { InvalidOptions, MissingChemistry, MissingCell, TooManyCandidates, Spatial };
    Kind kind = Kind::InvalidOptions;
    std::size_t maximum = 0;        // TooManyCandidates
    spatial::SpatialError spatial;  // Spatial

    static HydrogenBondError of(Kind kind) {
        HydrogenBondError e;
        e.kind = kind;
        return e;
    }
    static HydrogenBondError of(spatial::SpatialError error) {
        HydrogenBondError e;
        e.kind = Kind::Spatial;
        e.spatial = std::move(error);
        return e;
    }
    std::string message() const;
    // E5101, E6103, E5004; the spatial error's own code for Spatial.
    core::Code code() const noexcept;
    // The code with its registry severity and the message; no context items.
    core::Diagnostic to_diagnostic() const;
    friend bool operator==(const HydrogenBondError&, const HydrogenBondError&) = default;
};

template <class T>
using HydrogenBondResult = std::expected<T, HydrogenBondError>;

// The atoms whose value in the named boolean column is present and true;
// MissingChemistry when the column is absent, not boolean, or not one row
// per atom.
HydrogenBondResult<core::AtomSelection> role_selection(const core::StructureData& data, std::string_view column);

// Different atoms, compatible alternate locations (`alts` indexed by atom,
// 0 past its end), and the acceptor not bonded to the donor.
bool eligible_pair(std::span<const std::uint32_t> alts, const core::BondAdjacency& adjacency, std::uint32_t donor,
                   std::uint32_t acceptor) noexcept;

// The bond measured from the three positions; with a box the hydrogen and
// the acceptor move to their images nearest the donor. None when the
// hydrogen sits on the donor or the acceptor, and (a shortcut for callers
// that would drop the bond) when the angle's cosine exceeds `cosine_limit`.
std::optional<HydrogenBond> measure_positions(std::uint32_t donor, std::uint32_t hydrogen, std::uint32_t acceptor,
                                              const core::Vec3f& d, const core::Vec3f& h, const core::Vec3f& a,
                                              const spatial::PeriodicBox* box, double cosine_limit = 2.0) noexcept;

HydrogenBondResult<HydrogenBondTable> hydrogen_bonds_with_policy(const core::Structure& structure,
                                                                 const HydrogenBondGeometry& geometry,
                                                                 const HydrogenBondPolicy& policy,
                                                                 const core::ExecutionContext& context);

}  // namespace korvalin::analysis

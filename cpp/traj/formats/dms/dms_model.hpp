#pragma once
// The DMS system record: every particle value the DMS reader knows, the
// bonds, the optional cell vectors and schema version. Values as stored.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvalin::traj::dms {

struct DmsParticle {
    std::optional<std::uint16_t> anum;
    std::optional<std::int64_t> msys_ct;
    std::optional<std::int64_t> nbtype;
    std::optional<double> mass;
    std::optional<double> charge;
    std::optional<std::int64_t> resid;
    std::optional<std::string> resname;
    std::optional<std::string> chain;
    std::optional<std::string> segid;
    std::optional<std::string> name;
    std::optional<std::string> insertion;
    std::optional<double> formal_charge;
    std::optional<double> occupancy;
    std::optional<double> bfactor;
    std::optional<std::int64_t> grp_temperature;
    std::optional<std::int64_t> grp_energy;
    std::optional<std::int64_t> grp_ligand;
    std::optional<std::int64_t> grp_bias;

    friend bool operator==(const DmsParticle&, const DmsParticle&) = default;
};

struct DmsBond {
    std::uint32_t p0 = 0;
    std::uint32_t p1 = 0;
    double order = 1.0;

    friend bool operator==(const DmsBond&, const DmsBond&) = default;
};

using DmsVector = std::array<double, 3>;

struct DmsSystem {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> version;
    std::vector<DmsParticle> particles;  // index = id
    std::vector<DmsVector> positions;
    std::vector<std::optional<DmsVector>> velocities;
    std::vector<DmsBond> bonds;                    // ascending (p0, p1)
    std::optional<std::array<DmsVector, 3>> cell;  // box vectors a, b, c

    friend bool operator==(const DmsSystem&, const DmsSystem&) = default;
};

}  // namespace korvalin::traj::dms

// interactions: times one interaction analysis on an mmCIF structure whose
// chemistry comes from side files.
//
//     interactions --op OP [--workers N] [--repeat K] [--cutoff R] [--angle A] STRUCTURE.cif CHEMISTRY
//
// CHEMISTRY names three raw little-endian files written by the benchmark
// script: CHEMISTRY.bonds (int32 atom pairs), CHEMISTRY.flags (one byte per
// atom: bit 0 "hbond_donor", bit 1 "hbond_acceptor", bit 2 "aromatic") and
// CHEMISTRY.charge (one int8 "formalcharge" per atom, 0 written as absent).
// They are attached untimed. The operations:
//   hbonds         hydrogen bonds with modelled hydrogens (--cutoff 3.5, --angle 150)
//   contacts       atom contacts of every atom (--cutoff 4)
//   water-bridges  water bridges (--cutoff 3.5, --angle 150)
//   salt-bridges   salt bridges (--cutoff 4)
//   pi-stacking    pi-stacking (centre distance --cutoff 7, 3.0/4.5/3.5/40, 30/60)
//   cation-pi      cation-pi (--cutoff 6, face angle --angle 30)
//   heavy-hbonds   heavy-atom hydrogen bonds with a small amino-acid and water
//                  role table (--cutoff 3.5, covalent 1.9, acceptor angle --angle 90)
//   contact-map    the residue contact map, every residue pair (--cutoff 4.5)
//   native-contacts  the native contact fraction of the structure against
//                  itself (--cutoff 4.5, tolerance 0)
//   half-sphere    half-sphere exposure (--cutoff 13: the radius), with polymer
//                  roles from the atom names N, CA, C, O and CB (untimed)
//   pore-profile   the pore profile along z through the centre of the atoms'
//                  box, radii 1.5, 100 slices over the box, search radius
//                  (--cutoff) 10, grid spacing 0.25
//   contact-potential  the contact potential on a 64^3 grid of 1 A centred on
//                  the atoms' box (cutoff --cutoff 10), atom k carrying the
//                  charge ((7919 k) mod 2001 - 1000) / 1000
// The best of K runs is printed as one JSON line.

#include <algorithm>
#include <array>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/interaction/aromatic_stacking.hpp"
#include "analysis/interaction/contact_map.hpp"
#include "analysis/interaction/contact_table.hpp"
#include "analysis/interaction/electrostatics.hpp"
#include "analysis/interaction/half_sphere.hpp"
#include "analysis/interaction/native_contacts.hpp"
#include "analysis/interaction/pore_profile.hpp"
#include "analysis/interaction/heavy_hbonds.hpp"
#include "analysis/interaction/hbond.hpp"
#include "analysis/interaction/salt_bridges.hpp"
#include "analysis/interaction/water_bridges.hpp"
#include "cif/reader/direct_reader.hpp"
#include "core/execution/context.hpp"
#include "core/io/input_buffer.hpp"
#include "core/io/read_options.hpp"
#include "core/structure/structure_data.hpp"
#include "driver_args.hpp"
#include "read_mmcif.hpp"

namespace {

using namespace korvalin;

// Returns 2 so that main can end with "return usage();". That keeps a bad command line apart from
// the status 1 used when reading or an analysis fails.
int usage() {
    std::fputs(
        "usage: interactions --op OP [--workers N] [--repeat K] [--cutoff R] [--angle A] STRUCTURE.cif "
        "CHEMISTRY\n",
        stderr);
    return 2;
}

// A file that cannot be opened reads as an empty vector, just like an empty file. The caller's
// size checks are what tell the two apart from real data.
std::vector<char> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The structure with the side files' bonds and annotations.
std::optional<core::Structure> with_chemistry(const core::Structure& structure, const std::string& prefix) {
    // An empty .bonds result passes the size test below and leads to a bond table with no bonds,
    // while empty flags or charges are refused as soon as the structure has an atom.
    const std::vector<char> bonds = slurp(prefix + ".bonds");
    const std::vector<char> flags = slurp(prefix + ".flags");
    const std::vector<char> charges = slurp(prefix + ".charge");
    const std::uint32_t n = structure->atom_count();
    // Flags and charges are matched to atoms by position, so their lengths must equal the atom
    // count. A bond takes two int32 values, 8 bytes: 24 bytes are 3 bonds, 20 bytes are refused.
    if (flags.size() != n || charges.size() != n || bonds.size() % 8 != 0) return std::nullopt;
    // The edits go into this local StructureData, which the last line moves into a new Structure
    // for the caller.
    core::StructureData data = structure.data();
    core::BondTableBuilder builder;
    // The bytes are taken in host order, which matches the files on a little-endian machine. Pair
    // k sits at entries 2k and 2k + 1, so pair 3 is made of entries 6 and 7.
    const auto* pairs = reinterpret_cast<const std::int32_t*>(bonds.data());
    for (std::size_t k = 0; k < bonds.size() / 8; ++k) {
        core::BondRecord record;
        record.atom_a = core::AtomIndex(static_cast<std::uint32_t>(pairs[2 * k]));
        record.atom_b = core::AtomIndex(static_cast<std::uint32_t>(pairs[2 * k + 1]));
        builder.push(record);
    }
    data.bonds = std::move(builder).finish_with_availability(true);
    // Builds one boolean entry per atom, all marked Present, so a cleared bit is a stored false
    // and not a missing value. A flags byte of 5 (binary 101) gives true for bits 0 and 2 and
    // false for bit 1.
    const auto flag_column = [&](int bit) {
        std::vector<std::pair<bool, core::Presence>> entries;
        entries.reserve(n);
        for (const char f : flags) entries.emplace_back(((f >> bit) & 1) != 0, core::Presence::Present);
        return *core::BooleanColumn::from_entries(std::move(entries));
    };
    data.annotations.insert("hbond_donor", flag_column(0));
    data.annotations.insert("hbond_acceptor", flag_column(1));
    data.annotations.insert("aromatic", flag_column(2));
    std::vector<std::pair<std::int64_t, core::Presence>> charge;
    charge.reserve(n);
    // An Absent entry is still pushed for a zero charge, because the row number is the atom index
    // and skipping one would shift the charges after it.
    for (const char c : charges) charge.emplace_back(c, c == 0 ? core::Presence::Absent : core::Presence::Present);
    data.annotations.insert("formalcharge", *core::IntegerColumn::from_entries(std::move(charge)));
    return core::Structure(std::move(data));
}

// Parsed at run time by HeavyRoleTable::decode in main, so a mistake in this text shows up when
// the program runs and not when it is built.
constexpr std::string_view kRoleTable = R"(name: benchmark-roles
version: 1
source: benchmark
licence: MIT
amino: ALA ARG ASN ASP CYS GLN GLU GLY HIS ILE LEU LYS MET PHE PRO SER THR TRP TYR VAL
water: HOH SOL
@amino N donor
@amino O,OC1,OC2,OXT acceptor
SER OG both
THR OG1 both
TYR OH both
ASN OD1 acceptor
ASN ND2 donor
GLN OE1 acceptor
GLN NE2 donor
ASP OD1,OD2 acceptor
GLU OE1,OE2 acceptor
LYS NZ donor
ARG NE,NH1,NH2 donor
HIS ND1,NE2 both
TRP NE1 donor
MET SD acceptor weak
CYS SG both weak
@water O,OW both
)";

// The structure with "polymer_atom_role" values for the backbone names and
// CB.
core::Structure with_polymer_roles(const core::Structure& structure) {
    core::StructureData data = structure.data();
    const std::uint32_t n = data.atom_count();
    // Every atom starts as Absent, and the loop overwrites only the atoms it recognises. Atoms
    // with no name, an unresolved name or another name therefore keep no role.
    std::vector<std::pair<std::int64_t, core::Presence>> roles(n, {0, core::Presence::Absent});
    for (const core::AtomChunk& chunk : data.chunks.span()) {
        for (std::uint32_t row = 0; row < chunk.rows(); ++row) {
            const auto name = chunk.atom_name(row);
            // The name is a symbol that must be resolved to text through the structure. The
            // conditional keeps an atom without a name from being dereferenced.
            const auto text = name ? structure.resolve(*name) : std::nullopt;
            if (!text) continue;
            // The role depends on the atom name alone; residue and element are not consulted. The
            // values are distinct powers of two (131072 is 2 to the 17th), and 0 serves as the
            // local mark for no role.
            const std::int64_t role = *text == "N"    ? 1
                                      : *text == "CA" ? 2
                                      : *text == "C"  ? 4
                                      : *text == "O"  ? 8
                                      : *text == "CB" ? 131072
                                                      : 0;
            // Rows count from the start of their chunk, while the roles vector is indexed over the
            // whole structure. Row 10 of a chunk whose first atom is 4096 belongs at 4106.
            if (role != 0) roles[chunk.first_atom() + row] = {role, core::Presence::Present};
        }
    }
    data.annotations.insert("polymer_atom_role", *core::IntegerColumn::from_entries(std::move(roles)));
    return core::Structure(std::move(data));
}

// The lower and upper corners of the positions.
std::pair<std::array<float, 3>, std::array<float, 3>> bounds_of(std::span<const core::Vec3f> positions) {
    // The corners start inverted, at plus and minus infinity, so the first position replaces both.
    // Points (1, 2, 3) and (4, 0, 5) give (1, 0, 3) and (4, 2, 5); an empty span returns the
    // infinities unchanged.
    std::array<float, 3> lower{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::infinity()};
    std::array<float, 3> upper{-lower[0], -lower[1], -lower[2]};
    for (const auto& p : positions) {
        for (int k = 0; k < 3; ++k) {
            lower[k] = std::min(lower[k], p[k]);
            upper[k] = std::max(upper[k], p[k]);
        }
    }
    return {lower, upper};
}

}  // namespace

// Reads the arguments, prepares the structure, then picks one closure for the chosen operation.
// The loop at the end times only calls of that closure, so work that must stay untimed belongs
// before it or in the branch that builds it.
int main(int argc, char** argv) {
    std::size_t workers = 0;
    std::size_t repeat = 3;
    std::string op;
    std::optional<float> cutoff;
    std::optional<double> angle;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        // An option that needs a value but comes last fails the i + 1 test, falls through to the
        // "--" branch and ends in usage instead of reading past argv.
        if ((arg == "--workers" || arg == "--repeat") && i + 1 < argc) {
            std::size_t& target = arg == "--workers" ? workers : repeat;
            if (!bench::parse_count(argv[++i], target)) return usage();
        } else if (arg == "--op" && i + 1 < argc) {
            op = argv[++i];
        } else if (arg == "--cutoff" && i + 1 < argc) {
            cutoff = std::stof(argv[++i]);
        } else if (arg == "--angle" && i + 1 < argc) {
            angle = std::stod(argv[++i]);
        } else if (arg.starts_with("--")) {
            // Must stay after the known options, since it rejects whatever else starts with "--".
            // A path with such a prefix is therefore not accepted.
            return usage();
        } else {
            paths.emplace_back(arg);
        }
    }
    // Only the presence of an operation is checked here. An unknown word is refused by the last
    // branch of the chain below, after the files have been read.
    if (paths.size() != 2 || op.empty()) return usage();

    const core::ExecutionContext context = bench::context_with_workers(workers);
    const auto read = bench::read_mmcif_file(paths[0], context);
    if (!read) return 1;
    const auto prepared = with_chemistry(*read, paths[1]);
    if (!prepared) {
        std::fprintf(stderr, "the chemistry files %s.* do not match the structure\n", paths[1].c_str());
        return 1;
    }
    const core::Structure& s = *prepared;
    const std::uint32_t atoms = s->atom_count();
    // Decoded for every operation, but the result is looked at only by heavy-hbonds, which checks
    // it before its closure is set.
    const auto roles = analysis::HeavyRoleTable::decode(kRoleTable, {});

    // Each operation returns its row count, or -1 on failure (printed).
    std::function<long long()> run;
    // Returns a long long so that it can share a conditional expression with the row counts. The
    // value -1 cannot be mistaken for a count and stops the timing loop.
    const auto fail = [](const std::string& message) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return -1LL;
    };
    if (op == "hbonds" || op == "water-bridges") {
        const analysis::HydrogenBondGeometry g{angle.value_or(150.0), cutoff.value_or(3.5f),
                                               spatial::SpatialBackend::Auto, false};
        if (op == "hbonds") {
            // The geometry is captured by value because it is local to this branch and the closure
            // runs after the branch has ended. The structure, context and fail belong to main and
            // can be captured by reference.
            run = [&, g] {
                auto r = analysis::hydrogen_bonds_with_policy(s, g, {}, context);
                return r ? static_cast<long long>(r->size()) : fail(r.error().message());
            };
        } else {
            run = [&, g] {
                auto r = analysis::water_bridges_with_policy(s, g, {}, context);
                return r ? static_cast<long long>(r->size()) : fail(r.error().message());
            };
        }
    } else if (op == "contacts") {
        // The same selection is passed as both sides of the contact search.
        const auto all = core::AtomSelection::all(atoms);
        run = [&, all] {
            auto r = analysis::collect_contacts(s, all, all, spatial::SpatialBackend::Auto, nullptr,
                                                cutoff.value_or(4.0f), context);
            return r ? static_cast<long long>(r->size()) : fail(r.error().message());
        };
    } else if (op == "salt-bridges") {
        run = [&] {
            auto r = analysis::salt_bridges_with_options(
                s, {cutoff.value_or(4.0f), spatial::SpatialBackend::Auto, false, false, false, false}, context);
            return r ? static_cast<long long>(r->size()) : fail(r.error().spatial.message());
        };
    } else if (op == "pi-stacking") {
        run = [&] {
            // Only the centre distance can be changed from the command line; --angle has no effect
            // on this operation. No context is passed either, so the --workers value does not
            // reach the call.
            auto r = analysis::pi_stacking_with_geometry(s, {1e-14, 24, 30.0, 60.0, cutoff.value_or(7.0f)},
                                                         {3.0, 4.5, 3.5, 40.0, false});
            return r ? static_cast<long long>(r->size()) : fail(r.error().message());
        };
    } else if (op == "cation-pi") {
        run = [&] {
            // As with pi-stacking, no context is passed, so --workers does not reach this call
            // even though the JSON line reports a worker count.
            auto r = analysis::cation_pi_periodic(s, {1e-14, 24, angle.value_or(30.0), cutoff.value_or(6.0f)}, false);
            return r ? static_cast<long long>(r->size()) : fail(r.error().message());
        };
    } else if (op == "heavy-hbonds") {
        // A table that failed to decode ends the program here, before the closure below can
        // dereference it.
        if (!roles) {
            fail(roles.error().display());
            return 1;
        }
        run = [&] {
            const analysis::HeavyAtomHydrogenBondOptions o{
                cutoff.value_or(3.5f), 2.5f, angle.value_or(90.0), 1.9f, false, false, spatial::SpatialBackend::Auto};
            auto r = analysis::heavy_atom_hydrogen_bonds(s, roles->table, o, context);
            return r ? static_cast<long long>(r->size()) : fail(r.error().message());
        };
    } else if (op == "contact-map") {
        run = [&] {
            auto r = analysis::residue_contact_map_periodic(s, 0, spatial::SpatialBackend::Auto, nullptr, context,
                                                            cutoff.value_or(4.5f));
            return r ? static_cast<long long>(r->contacts.size()) : fail(r.error().message());
        };
    } else if (op == "native-contacts") {
        run = [&] {
            auto r = analysis::native_contact_fraction(s, s, spatial::SpatialBackend::Auto, context,
                                                       cutoff.value_or(4.5f), 0.0f);
            // The row count of this operation is the result's native field, not the size of a
            // list.
            return r ? static_cast<long long>(r->native) : fail(r.error().message());
        };
    } else if (op == "half-sphere") {
        // The roles are added outside the closure to keep them out of the measured time. The
        // structure is then captured by value, because this local ends with the branch.
        const core::Structure roles_added = with_polymer_roles(s);
        run = [&, roles_added] {
            auto r = analysis::half_sphere_exposure(roles_added, spatial::SpatialBackend::Auto, context,
                                                    cutoff.value_or(13.0f));
            return r ? static_cast<long long>(r->size()) : fail(r.error().message());
        };
    } else if (op == "pore-profile") {
        const auto positions = s.positions();
        const auto [lower, upper] = bounds_of(positions);
        analysis::PoreProfileOptions o;
        // The start and end below are offsets along the axis from this origin, not absolute z
        // values. A box from z = 10 to z = 50 gives an origin at z = 30, a start of -20 and an end
        // of 20.
        o.axis_origin = {(lower[0] + upper[0]) / 2, (lower[1] + upper[1]) / 2, (lower[2] + upper[2]) / 2};
        o.axis_direction = {0, 0, 1};
        o.start = (lower[2] - upper[2]) / 2;
        o.end = (upper[2] - lower[2]) / 2;
        o.samples = 100;
        o.search_radius = cutoff.value_or(10.0f);
        o.grid_spacing = 0.25f;
        // This is 4294967296 bytes, 4 GiB. The 64-bit type is needed because a 32-bit integer
        // cannot be shifted by 32.
        o.memory_limit_bytes = std::uint64_t{1} << 32;
        const std::vector<float> radii(positions.size(), 1.5f);
        run = [&, o, radii] {
            auto r = analysis::pore_profile(positions, radii, o);
            return r ? static_cast<long long>(r->size()) : fail(r.error().message());
        };
    } else if (op == "contact-potential") {
        const auto [lower, upper] = bounds_of(s.positions());
        analysis::GridSpec spec;
        // The matrix is written row by row, with the shift in the last column. Subtracting 32,
        // half of 64 voxels, centres the grid, and floor keeps the shift whole. A box from x = 10
        // to 51 has its centre at 30.5, so the shift is 30 - 32 = -2 and voxels 0 to 63 map to x =
        // -2 to 61.
        spec.voxel_to_world = {1, 0, 0, std::floor((lower[0] + upper[0]) / 2) - 32.0,
                               0, 1, 0, std::floor((lower[1] + upper[1]) / 2) - 32.0,
                               0, 0, 1, std::floor((lower[2] + upper[2]) / 2) - 32.0,
                               0, 0, 0, 1};
        spec.dimensions = {64, 64, 64};
        std::vector<double> charges(atoms);
        for (std::uint32_t k = 0; k < atoms; ++k) {
            // The remainder is made signed before 1000 is subtracted, as an unsigned difference
            // would wrap around. Atom 0 gets -1.0; atom 1 has remainder 1916 and gets 0.916. The
            // values stay within -1 and 1 and are the same in each run.
            charges[k] = static_cast<double>(static_cast<long long>((7919ull * k) % 2001) - 1000) / 1000.0;
        }
        run = [&, spec, charges] {
            auto r = analysis::contact_potential_in(s, charges, spec, context, cutoff.value_or(10.0f));
            return r ? static_cast<long long>(r->values.size()) : fail(r.error().message());
        };
    } else {
        return usage();
    }

    // Infinity lets the first completed run set the best time.
    double best = std::numeric_limits<double>::infinity();
    long long rows = 0;
    for (std::size_t k = 0; k < repeat; ++k) {
        const auto start = std::chrono::steady_clock::now();
        // The closure's result object is destroyed before it returns, so the measured time
        // includes releasing it. The count kept is that of the last run, while the time is the
        // smallest.
        rows = run();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The message was already printed by fail. One failed run ends the program without a JSON
        // line, even if earlier runs succeeded.
        if (rows < 0) return 1;
        best = std::min(best, seconds);
    }
    // Prints the worker count held by the context and not the argument, which is 0 when --workers
    // is not given.
    std::printf("{\"op\": \"%s\", \"atoms\": %u, \"workers\": %zu, \"rows\": %lld, \"seconds\": %.6f}\n", op.c_str(),
                atoms, context.workers(), rows, best);
    return 0;
}

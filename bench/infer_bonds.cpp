// infer_bonds: times bond inference from covalent radii on generated atoms.
//
//     infer_bonds [--workers N] [--repeat K] [--pairs-out FILE] [--radii-out FILE]
//                 POINTS.f32 ELEMENTS.u8 RESIDUES.u32
//
// POINTS.f32 holds raw float32 positions (N × 3), ELEMENTS.u8 one atomic
// number per atom, RESIDUES.u32 the residue of each atom (non-decreasing);
// every 300 residues make one chain. Builds the structure untimed, then runs
// infer_bonds with the built-in covalent radius table (scale 1.15, lower
// bound 0.4, bonds across chains) K times (default 3) on a context of N
// workers (default: all). Prints one line: atoms, bonds, the best wall time
// in milliseconds and the process CPU time of that run. --pairs-out writes
// the bonds as uint32 pairs; --radii-out the table's radius of atomic numbers
// 0 to 118 as float32 (NaN where it has none).

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "chem/tables/table_memory.hpp"
#include "core/chunk/chunk_builder.hpp"
#include "core/execution/context.hpp"
#include "core/structure/structure_data.hpp"
#include "driver_args.hpp"
#include "engine/structure/bonds.hpp"

namespace {

using namespace korvalin;

// Builds a structure from three raw arrays, runs bond inference on it repeatedly and prints the
// best run. Control runs straight through main: parse the options, read the arrays, build() the
// structure, fetch the radius table, time the runs, then write the bond pairs if asked. Only the
// inference call lies inside the timed interval. Bad usage exits with 2 and a failure later on
// with 1. The radii are written before the timing, so that file can exist even when a run fails.
int usage() {
    std::fputs(
        "usage: infer_bonds [--workers N] [--repeat K] [--pairs-out FILE] [--radii-out FILE] POINTS.f32 ELEMENTS.u8 "
        "RESIDUES.u32\n",
        stderr);
    return 2;
}

// Writes the values as they lie in memory, without a header or count, so a reader derives the
// count from the file size. An existing file is replaced.
template <class T>
bool write_raw(const std::string& path, const std::vector<T>& values) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(T)));
    return static_cast<bool>(out);
}

// Turns the flat arrays into atoms, residues, chains and one model, or gives nothing when the
// lengths disagree. Residues and chains are stored as half-open ranges that are closed once their
// end is known: residue numbers 7, 7, 9 give residue 0 with atoms [0, 2) and residue 1 with atoms
// [2, 3). The input numbers serve only to find the boundaries and are not kept.
std::optional<core::Structure> build(const std::vector<float>& xyz, const std::vector<std::uint8_t>& elements,
                                     const std::vector<std::uint32_t>& residues) {
    const std::size_t n = elements.size();
    if (xyz.size() != 3 * n || residues.size() != n) return std::nullopt;
    core::StructureData data = core::StructureData::empty();
    core::ChunkBuilder chunks;
    chunks.reserve(n);
    std::size_t first = 0;
    std::uint32_t chain_first = 0;
    // Closes the open residue at end, exclusive, and starts the next one there.
    const auto close_residue = [&](std::size_t end) {
        core::ResidueRecord record;
        record.name = *data.symbols.intern("RES");
        (void)data.topology.residues.push(record, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end));
        first = end;
    };
    // Gathers the residues closed since the last chain into a new one, labelled C0, C1 and so on
    // by the number of chains already stored. It does nothing when no residue is waiting, as for
    // an input without atoms.
    const auto close_chain = [&] {
        const auto end = static_cast<std::uint32_t>(data.topology.residues.size());
        if (end == chain_first) return;
        core::ChainRecord record;
        std::string label = "C";
        label += std::to_string(data.topology.chains.size());
        record.label = *data.symbols.intern(label);
        (void)data.topology.chains.push(record, chain_first, end);
        chain_first = end;
    };
    for (std::size_t i = 0; i < n; ++i) {
        // i > first keeps the first atom from reading residues[-1]. Only a change from the
        // previous atom counts, so a number that returns later opens a new residue.
        if (i > first && residues[i] != residues[i - 1]) {
            close_residue(i);
            // Tested only right after a residue was closed; at a count of 0 or between boundaries
            // the remainder would mislead. The 300th residue closes chain C0 with residues [0,
            // 300).
            if (data.topology.residues.size() % 300 == 0) close_chain();
        }
        core::AtomRecord atom;
        atom.position = core::Vec3f{xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]};
        // Numbers beyond the largest known element are stored as 0.
        atom.element = core::Element(elements[i] > core::Element::MAX_ATOMIC_NUMBER ? std::uint8_t{0} : elements[i]);
        // The open residue is not in the table yet, so the table's size is the index it will get.
        // This holds only because the boundary check above runs first.
        atom.residue = core::ResidueIndex(static_cast<std::uint32_t>(data.topology.residues.size()));
        chunks.push(atom);
    }
    // No later atom closes the last residue, so it is done here, before close_chain, which sees
    // only residues already in the table.
    if (n > first) close_residue(n);
    close_chain();
    (void)data.topology.models.push(1, 0, static_cast<std::uint32_t>(data.topology.chains.size()));
    core::BuiltChunks built = std::move(chunks).finish();
    data.chunks = core::SharedVec<core::AtomChunk>(std::move(built.chunks));
    data.coordinates = core::CoordinateStore::shared(std::move(built.coordinates));
    return core::Structure(std::move(data));
}

}  // namespace

int main(int argc, char** argv) {
    // Zero means the option was not given, since parse_count rejects a typed 0; the context
    // builder then keeps its own default.
    std::size_t workers = 0;
    std::size_t repeat = 3;
    std::string pairs_out;
    std::string radii_out;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if ((arg == "--workers" || arg == "--repeat") && i + 1 < argc) {
            std::size_t& target = arg == "--workers" ? workers : repeat;
            if (!bench::parse_count(argv[++i], target)) return usage();
        } else if ((arg == "--pairs-out" || arg == "--radii-out") && i + 1 < argc) {
            (arg == "--pairs-out" ? pairs_out : radii_out) = argv[++i];
        } else if (arg.starts_with("--")) {
            // An option that needs a value but comes last on the line also ends here.
            return usage();
        } else {
            paths.emplace_back(arg);
        }
    }
    if (paths.size() != 3) return usage();
    const auto xyz = bench::read_raw<float>(paths[0].c_str());
    const auto elements = bench::read_raw<std::uint8_t>(paths[1].c_str());
    const auto residues = bench::read_raw<std::uint32_t>(paths[2].c_str());
    if (!xyz || !elements || !residues) {
        std::fputs("cannot read the input files\n", stderr);
        return 1;
    }
    const auto structure = build(*xyz, *elements, *residues);
    if (!structure) {
        std::fputs("the input files disagree in length\n", stderr);
        return 1;
    }
    const auto table =
        chem::from_memory<chem::CovalentRadii>(*chem::builtin_tables()->entry("pyykko-covalent", "covalent"));
    if (!table) {
        std::fprintf(stderr, "no built-in covalent radius table: %s\n", table.error().message().c_str());
        return 1;
    }
    const chem::CovalentRadii& radii = table->table->table;
    if (!radii_out.empty()) {
        // The index is the atomic number. Entry 0 stays NaN because the loop starts at 1, as does
        // each element for which the table gives no radius.
        std::vector<float> by_number(core::Element::MAX_ATOMIC_NUMBER + 1, std::numeric_limits<float>::quiet_NaN());
        for (std::size_t z = 1; z < by_number.size(); ++z) {
            if (const auto r = radii.radius(core::Element(static_cast<std::uint8_t>(z)))) by_number[z] = *r;
        }
        if (!write_raw(radii_out, by_number)) return 1;
    }

    auto builder = core::ExecutionContext::builder();
    if (workers != 0) builder.workers(workers);
    const core::ExecutionContext context = builder.finish();
    const engine::structure::BondInferenceOptions options;
    double best = std::numeric_limits<double>::infinity();
    double best_cpu = 0.0;
    std::optional<core::Structure> result;
    for (std::size_t k = 0; k < repeat; ++k) {
        // The CPU clock is read outside the wall-clock interval, so reading it does not lengthen
        // the wall time. It counts all threads: four workers busy for 10 ms add up to about 40 ms.
        const double cpu = bench::cpu_ms();
        const auto start = std::chrono::steady_clock::now();
        auto report = engine::structure::infer_bonds(*structure, radii, options, context);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        const double cpu_used = bench::cpu_ms() - cpu;
        if (!report) {
            std::fprintf(stderr, "infer_bonds failed: %s\n", report.error().primary().to_string().c_str());
            return 1;
        }
        // The CPU figure goes with the fastest run and is not a minimum of its own: runs of 12 ms
        // with 40 ms CPU and 10 ms with 44 ms CPU report 10 and 44.
        if (ms < best) {
            best = ms;
            best_cpu = cpu_used;
        }
        // Both clocks have been read by now, so releasing the previous result is not timed.
        result = std::move(report->structure);
    }
    // The result is present here: repeat is at least 1, and a failed run has already returned.
    const core::BondTable& bonds = (*result)->bonds;
    if (!pairs_out.empty()) {
        std::vector<std::uint32_t> pairs;
        pairs.reserve(2 * bonds.size());
        for (std::size_t b = 0; b < bonds.size(); ++b) {
            // Bonds 0-1 and 1-2 are written flat as 0, 1, 1, 2.
            pairs.push_back(bonds.atom_a()[b].value());
            pairs.push_back(bonds.atom_b()[b].value());
        }
        if (!write_raw(pairs_out, pairs)) return 1;
    }
    std::printf("atoms %zu bonds %zu ms %.3f cpu_ms %.3f\n", elements->size(), bonds.size(), best, best_cpu);
    return 0;
}

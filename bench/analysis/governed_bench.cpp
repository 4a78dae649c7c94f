// Governed runs over a trajectory held in memory, on the frames that
// bench/bench_governed.py writes (raw little-endian float32 triples,
// frame-major: 9,800 frames of the 3,341 atoms of adenylate kinase, named by
// KORVALIN_BENCH_GOVERNED_FILE), or on generated frames of that size when
// run on its own. The residues and elements of the atoms come from
// KORVALIN_BENCH_GOVERNED_ATOMS_FILE (one line per atom: residue index and
// element symbol) when it is set, else residues of 16 carbons. Six
// kernels, each on 1 worker and on every core:
//   BM_GovernedCoordinateSum  the sum of all coordinates (the run's own cost)
//   BM_GovernedDistanceSum    the summed distances of the first 40 atoms to
//                             every atom (about 1 ms a frame), on the first
//                             980 frames
//   BM_GovernedAtomContacts   "atom-contacts" at 4.5 A, on the first 980
//                             frames (their tables alone hold about 0.7 GB)
//   BM_GovernedContactMap     "residue-contact-map" at 4.5 A, separation 3,
//                             hydrogens excluded, on the first 980 frames
//   BM_GovernedNativeContacts "native-contact-fraction" by index at 4.5 A
//                             against the first frame, on all 9,800 frames
//   BM_GovernedWaterRdf       water O-O "radial-distribution" (0-15 A, 75
//                             bins, minimum-image) on a solvated system:
//                             the frames of KORVALIN_BENCH_WATER_FRAMES_FILE
//                             (raw float32 triples) repeated to
//                             KORVALIN_BENCH_RDF_FRAMES frames (1,000 by
//                             default), the atom count, frame count, cell,
//                             volume and water oxygens in
//                             KORVALIN_BENCH_WATERS_FILE; else 10 generated
//                             frames of 47,681 atoms in an 80 A cube
// Frames per second are reported as items_per_second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <optional>
#include <span>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "analysis/governed/execute.hpp"
#include "analysis/governed/interactions.hpp"
#include "analysis/governed/native.hpp"
#include "analysis/governed/physical_kernels.hpp"
#include "core/chunk/chunk_builder.hpp"
#include "core/structure/structure_data.hpp"

namespace {

namespace gov = korvalin::analysis::governed;
namespace core = korvalin::core;
namespace traj = korvalin::traj;

constexpr std::size_t kAtoms = 3'341;
constexpr std::size_t kFrames = 9'800;
constexpr std::size_t kHeavyFrames = 980;
constexpr std::size_t kReferenceAtoms = 40;
constexpr std::uint32_t kAtomsPerResidue = 16;

std::vector<traj::Vec3f> load_positions() {
    std::vector<traj::Vec3f> out(kFrames * kAtoms);
    if (const char* path = std::getenv("KORVALIN_BENCH_GOVERNED_FILE")) {
        std::ifstream in(path, std::ios::binary);
        in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(traj::Vec3f)));
        if (!in) {
            std::fprintf(stderr, "could not read %zu positions from %s\n", out.size(), path);
            std::exit(2);
        }
        return out;
    }
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> box(0.0F, 60.0F);
    for (traj::Vec3f& p : out) p = {box(rng), box(rng), box(rng)};
    return out;
}

traj::Trajectory trajectory_of(std::size_t frames) {
    static const std::vector<traj::Vec3f> positions = load_positions();
    traj::Trajectory t;
    t.positions.assign(positions.begin(), positions.begin() + static_cast<std::ptrdiff_t>(frames * kAtoms));
    t.n_frames = frames;
    t.n_atoms = kAtoms;
    return t;
}

// Residue index and element of every atom: the atoms file, else residues
// of 16 carbons.
std::vector<std::pair<std::uint32_t, std::string>> atom_layout() {
    std::vector<std::pair<std::uint32_t, std::string>> out;
    if (const char* path = std::getenv("KORVALIN_BENCH_GOVERNED_ATOMS_FILE")) {
        std::ifstream in(path);
        std::uint32_t residue = 0;
        std::string element;
        while (in >> residue >> element) out.emplace_back(residue, element);
        if (out.size() != kAtoms) {
            std::fprintf(stderr, "expected %zu atoms in %s, found %zu\n", kAtoms, path, out.size());
            std::exit(2);
        }
        return out;
    }
    for (std::uint32_t a = 0; a < kAtoms; ++a) out.emplace_back(a / kAtomsPerResidue, "C");
    return out;
}

// One chain of the atoms at `positions`, residues and elements by `layout`.
core::Structure structure_of(std::span<const traj::Vec3f> positions,
                             const std::vector<std::pair<std::uint32_t, std::string>>& layout,
                             std::optional<core::UnitCell> cell = std::nullopt) {
    const auto n = static_cast<std::uint32_t>(layout.size());
    core::StructureData data = core::StructureData::empty();
    core::ChunkBuilder chunks;
    const core::SymbolId name = *data.symbols.intern("CA");
    const core::SymbolId residue = *data.symbols.intern("GLY");
    std::uint32_t residues = 0;
    for (std::uint32_t first_atom = 0; first_atom < n; ++residues) {
        std::uint32_t end = first_atom;
        while (end < n && layout[end].first == layout[first_atom].first) ++end;
        for (std::uint32_t a = first_atom; a < end; ++a) {
            core::AtomRecord r;
            r.position = positions[a];
            r.name = name;
            r.residue = core::ResidueIndex(residues);
            r.atom_site_id = a + 1;
            r.element = *core::Element::from_symbol(layout[a].second);
            chunks.push(r);
        }
        core::ResidueRecord record;
        record.name = residue;
        (void)data.topology.residues.push(record, first_atom, end);
        first_atom = end;
    }
    core::ChainRecord chain;
    chain.label = *data.symbols.intern("A");
    (void)data.topology.chains.push(chain, 0, residues);
    (void)data.topology.models.push(1, 0, 1);
    (void)data.topology.entities.push_with_optional_id(core::NO_SYMBOL, core::EntityKind::Polymer, core::NO_SYMBOL, {});
    core::BuiltChunks built = std::move(chunks).finish();
    data.chunks = core::SharedVec<core::AtomChunk>(std::move(built.chunks));
    data.coordinates = core::CoordinateStore::shared(std::move(built.coordinates));
    data.cell = cell;
    return core::Structure(std::move(data));
}

// Adenylate kinase at the first frame's positions.
core::Structure protein() {
    static const traj::Trajectory first = trajectory_of(1);
    static const auto layout = atom_layout();
    return structure_of(first.positions, layout);
}

// The solvated system of the water RDF: its distinct frames, cell, volume
// and water oxygens.
struct WaterBox {
    std::size_t atoms = 47'681;
    std::size_t frames = 10;
    core::UnitCell cell{80, 80, 80, 90, 90, 90};
    double volume = 512'000.0;
    std::vector<std::uint32_t> oxygens;
    std::vector<traj::Vec3f> positions;
};

const WaterBox& water_box() {
    static const WaterBox box = [] {
        WaterBox out;
        if (const char* path = std::getenv("KORVALIN_BENCH_WATERS_FILE")) {
            std::ifstream in(path);
            in >> out.atoms >> out.frames >> out.cell.a >> out.cell.b >> out.cell.c >> out.cell.alpha >>
                out.cell.beta >> out.cell.gamma >> out.volume;
            std::uint32_t index = 0;
            while (in >> index) out.oxygens.push_back(index);
            const char* frames = std::getenv("KORVALIN_BENCH_WATER_FRAMES_FILE");
            out.positions.resize(out.atoms * out.frames);
            std::ifstream raw(frames == nullptr ? "" : frames, std::ios::binary);
            raw.read(reinterpret_cast<char*>(out.positions.data()),
                     static_cast<std::streamsize>(out.positions.size() * sizeof(traj::Vec3f)));
            if (!raw || out.oxygens.empty()) {
                std::fprintf(stderr, "could not read the water frames named by %s\n", path);
                std::exit(2);
            }
            return out;
        }
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> side(0.0F, 80.0F);
        out.positions.resize(out.atoms * out.frames);
        for (traj::Vec3f& p : out.positions) p = {side(rng), side(rng), side(rng)};
        for (std::uint32_t a = 3'341; a + 2 < out.atoms; a += 3) out.oxygens.push_back(a);
        return out;
    }();
    return box;
}

struct NoFailure {
    std::string message() const { return {}; }
    core::Diagnostic to_diagnostic() const { return core::Diagnostic(core::Code::error(9001)); }
};

using Result = std::expected<gov::FrameKernelResult<double>, NoFailure>;

double coordinate_sum(const core::Structure& frame) {
    double sum = 0;
    for (const core::Vec3f& p : frame.positions()) sum += double{p[0]} + p[1] + p[2];
    return sum;
}

double distance_sum(const core::Structure& frame) {
    const auto p = frame.positions();
    // Four running sums, so that the square roots need not wait on one another.
    double sums[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < kReferenceAtoms; ++i) {
        for (std::size_t j = 0; j < p.size(); ++j) {
            const double dx = double{p[i][0]} - p[j][0];
            const double dy = double{p[i][1]} - p[j][1];
            const double dz = double{p[i][2]} - p[j][2];
            sums[j % 4] += std::sqrt(dx * dx + dy * dy + dz * dz);
        }
    }
    return (sums[0] + sums[1]) + (sums[2] + sums[3]);
}

template <double (*Measure)(const core::Structure&)>
auto kernel_of(const char* name) {
    return gov::closure_kernel<double, NoFailure>(
        gov::AnalysisDescriptor::named(name),
        [](const core::Structure& frame, const core::AnalysisPolicy&, const core::ExecutionContext&) -> Result {
            return gov::plain_result(Measure(frame), frame);
        });
}

template <class K>
void run_on(benchmark::State& state, const K& kernel, const core::Structure& s, const traj::Trajectory& t,
            const core::AnalysisPolicy& policy = core::AnalysisPolicy{}) {
    const auto context = core::ExecutionContext::builder().workers(static_cast<std::size_t>(state.range(0))).build();
    if (!context) {
        state.SkipWithError("no execution context");
        return;
    }
    for (auto _ : state) {
        auto result = gov::analyse_trajectory(s, t, policy, kernel, *context);
        if (!result || result->value.value().size() != t.n_frames) state.SkipWithError("governed run failed");
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * t.n_frames));
}

template <class K>
void run_kernel(benchmark::State& state, const K& kernel, std::size_t frames,
                const core::AnalysisPolicy& policy = core::AnalysisPolicy{}) {
    run_on(state, kernel, protein(), trajectory_of(frames), policy);
}

void BM_GovernedCoordinateSum(benchmark::State& state) {
    run_kernel(state, kernel_of<coordinate_sum>("coordinate-sum"), kFrames);
}

void BM_GovernedDistanceSum(benchmark::State& state) {
    run_kernel(state, kernel_of<distance_sum>("distance-sum"), kHeavyFrames);
}

void BM_GovernedAtomContacts(benchmark::State& state) {
    run_kernel(state, gov::contacts_kernel(4.5F, korvalin::spatial::SpatialBackend::Auto), kHeavyFrames);
}

void BM_GovernedContactMap(benchmark::State& state) {
    core::AnalysisPolicy heavy;
    heavy.hydrogens = core::contract::HydrogenPolicy::Exclude;
    run_kernel(state, gov::contact_map_kernel(4.5F, 3, korvalin::spatial::SpatialBackend::Auto), kHeavyFrames, heavy);
}

void BM_GovernedNativeContacts(benchmark::State& state) {
    const core::Structure reference = protein();
    run_kernel(state,
               gov::native_contact_fraction_kernel_with(reference, gov::NativeCorrespondence::index(),
                                                        korvalin::spatial::SpatialBackend::Auto, 4.5F, 0.0F),
               kFrames);
}

void BM_GovernedWaterRdf(benchmark::State& state) {
    const WaterBox& box = water_box();
    const char* wanted = std::getenv("KORVALIN_BENCH_RDF_FRAMES");
    const std::size_t frames = wanted == nullptr ? 1'000 : std::strtoull(wanted, nullptr, 10);
    traj::Trajectory t;
    t.positions.reserve(frames * box.atoms);
    for (std::size_t f = 0; f < frames; ++f) {
        const auto first = box.positions.begin() + static_cast<std::ptrdiff_t>((f % box.frames) * box.atoms);
        t.positions.insert(t.positions.end(), first, first + static_cast<std::ptrdiff_t>(box.atoms));
    }
    t.n_frames = frames;
    t.n_atoms = box.atoms;
    const std::vector<std::pair<std::uint32_t, std::string>> layout = [&] {
        std::vector<std::pair<std::uint32_t, std::string>> out;
        for (std::uint32_t a = 0; a < box.atoms; ++a) out.emplace_back(a, "O");
        return out;
    }();
    const core::Structure s = structure_of(box.positions, layout, box.cell);
    const core::AtomSelection oxygens = core::AtomSelection::from_sorted(box.oxygens);
    core::AnalysisPolicy minimum_image;
    minimum_image.periodic = core::contract::PeriodicPolicy::MinimumImage;
    const korvalin::analysis::RadialOptions options{75, box.volume, 0.0F, 15.0F,
                                                    korvalin::spatial::SpatialBackend::Auto};
    run_on(state, gov::radial_distribution_kernel(oxygens, oxygens, options), s, t, minimum_image);
}

const int kCores = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));

BENCHMARK(BM_GovernedCoordinateSum)->Arg(1)->Arg(kCores)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GovernedDistanceSum)->Arg(1)->Arg(kCores)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GovernedAtomContacts)->Arg(1)->Arg(kCores)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GovernedContactMap)->Arg(1)->Arg(kCores)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GovernedNativeContacts)->Arg(1)->Arg(kCores)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GovernedWaterRdf)->Arg(1)->Arg(kCores)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// motif_timing: times a functional-motif search on saved atoms: the plan
// (candidate selection and distance links), the count and the full stream.
//
//     motif_timing [--repeat K] ATOMS.txt MOTIF.toml
//
// ATOMS.txt holds one atom per line: residue number, residue name, atom
// name, x, y, z (a new residue starts where the residue number changes).
// The best of K runs of each stage is printed as one JSON line with the
// seconds of each stage and the numbers of mappings counted and streamed.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/chunk/chunk_builder.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"
#include "driver_args.hpp"
#include "fx/config/document.hpp"
#include "fx/motif/model.hpp"
#include "fx/stream/plan.hpp"

namespace {

using namespace korvalin;

// Builds the structure in one pass: atoms go straight to the chunk builder, and a residue is
// recorded once its last atom is known. Only the residue number opens a new residue, and the name
// on its first line is kept. The result is empty if the file cannot be opened or a line does not
// parse.
std::optional<core::Structure> read_atoms(const char* path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    core::StructureData data = core::StructureData::empty();
    core::ChunkBuilder chunks;
    std::string line, residue_name, atom_name;
    long long number = 0, open_number = 0;
    bool open = false;
    std::uint32_t atoms = 0, first = 0;
    core::SymbolId open_name = core::NO_SYMBOL;
    // Records the open residue with its first atom and the index one past its last. Residues of 5
    // and 4 atoms are pushed as (0, 5) and (5, 9). Before the first line there is nothing open and
    // the call does nothing.
    const auto close = [&] {
        if (!open) return;
        core::ResidueRecord record;
        record.name = open_name;
        (void)data.topology.residues.push(record, first, atoms);
    };
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        float x = 0, y = 0, z = 0;
        // A blank or short line fails the whole read, while text after the sixth field is ignored.
        if (!(fields >> number >> residue_name >> atom_name >> x >> y >> z)) return std::nullopt;
        if (!open || number != open_number) {
            // Must come before the assignments below, because it still needs the name and first
            // atom of the residue that is ending.
            close();
            open = true;
            open_number = number;
            open_name = *data.symbols.intern(residue_name);
            first = atoms;
        }
        core::AtomRecord r;
        r.position = core::Vec3f{x, y, z};
        r.name = *data.symbols.intern(atom_name);
        // The open residue is not in the table yet, so the table's size is the index it will get.
        // With two residues closed, the atoms of the third get index 2.
        r.residue = core::ResidueIndex(static_cast<std::uint32_t>(data.topology.residues.size()));
        r.atom_site_id = atoms + 1;
        chunks.push(r);
        ++atoms;
    }
    // No change of number follows the last residue, so it has to be closed here.
    close();
    (void)data.topology.models.push(1, 0, 0);
    core::BuiltChunks built = std::move(chunks).finish();
    // Chunks and coordinates are two parts of the same builder result and must be handed over
    // together.
    data.chunks = core::SharedVec<core::AtomChunk>(std::move(built.chunks));
    data.coordinates = core::CoordinateStore::shared(std::move(built.coordinates));
    return core::Structure(std::move(data));
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Loads the atoms and the motif once, then times the three stages one after another in each run.
// The count and the stream both use the plan built in that same run.
int main(int argc, char** argv) {
    std::size_t repeat = 3;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // The count is parsed as part of the condition, so a bad one leaves "--repeat" to be taken
        // as a file name. With "--repeat x A B" four names are collected, and the check below
        // prints the usage.
        if (arg == "--repeat" && i + 1 < argc && bench::parse_count(argv[i + 1], repeat)) {
            ++i;
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.size() != 2) {
        std::fprintf(stderr, "usage: motif_timing [--repeat K] ATOMS.txt MOTIF.toml\n");
        return 2;
    }
    const std::optional<core::Structure> structure = read_atoms(files[0]);
    if (!structure) {
        std::fprintf(stderr, "motif_timing: cannot read %s\n", files[0]);
        return 1;
    }
    auto document = fx::load_motif_file(files[1]);
    if (!document) {
        std::fprintf(stderr, "motif_timing: %s\n", document.error().message().c_str());
        return 1;
    }
    // The document is moved into the validation and must not be used afterwards.
    auto definition = fx::validate(std::move(*document));
    if (!definition) {
        std::fprintf(stderr, "motif_timing: %s\n", definition.error().message().c_str());
        return 1;
    }
    core::AnalysisPolicy policy;
    policy.atom_equivalence = core::contract::EquivalencePolicy::None;
    // Each stage keeps its own minimum, so the three printed times may come from different runs.
    double plan_s = 1e300, count_s = 1e300, stream_s = 1e300;
    std::uint64_t counted = 0, streamed = 0;
    for (std::size_t run = 0; run < repeat; ++run) {
        auto start = std::chrono::steady_clock::now();
        auto built = fx::MappingPlan::build_admitting(*structure, definition->motif, nullptr, policy,
                                                      fx::PlanAdmission::constraints());
        if (!built) {
            std::fprintf(stderr, "motif_timing: %s\n", built.error().message().c_str());
            return 1;
        }
        // The stream is created from a shared pointer to the plan, so the plan is moved into one.
        // This step is part of the plan time.
        const auto plan = std::make_shared<const fx::MappingPlan>(std::move(*built));
        plan_s = std::min(plan_s, seconds_since(start));

        start = std::chrono::steady_clock::now();
        counted = *plan->count(core::CancellationToken());
        count_s = std::min(count_s, seconds_since(start));

        start = std::chrono::steady_clock::now();
        fx::MappingStream stream = fx::MappingPlan::stream(plan);
        // One slot per plan level. The same row is passed for each mapping, which is enough here
        // because the mappings are only counted.
        std::vector<std::uint32_t> row(plan->levels());
        // Reset in each run; otherwise the printed number would be the sum over the runs.
        streamed = 0;
        while (*stream.next_into(row, core::CancellationToken())) ++streamed;
        stream_s = std::min(stream_s, seconds_since(start));
    }
    std::printf(
        "{\"atoms\": %u, \"plan\": %.6f, \"count\": %.6f, \"stream\": %.6f, \"counted\": %llu, \"streamed\": %llu}\n",
        structure->data().atom_count(), plan_s, count_s, stream_s, static_cast<unsigned long long>(counted),
        static_cast<unsigned long long>(streamed));
    return 0;
}

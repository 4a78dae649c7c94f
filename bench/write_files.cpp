// write_files: times the facade's write road and batch reader on one file.
//
//     write_files [--repeat K] FILE OUT_DIR
//
// The file is read once through the library's read entry (no perception),
// then, best of K, each of these is timed, one line each ("<road> <ms>"):
//   mmcif-stream   write_stream as mmCIF into an OutputSink, then finish
//   mmcif-bare     the canonical writer on the same kind of sink, then finish
//   pdb-stream     write_stream as PDB into an OutputSink, then finish
//   pdb-bare       the PDB renderer on the same kind of sink, then finish
//   batches        open_structure_batches, drained at 8192 rows and
//                  4194304 bytes per batch, on one thread
// Outputs go to OUT_DIR/out.cif and OUT_DIR/out.pdb.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "cif/write/canonical.hpp"
#include "core/execution/context.hpp"
#include "core/io/input_buffer.hpp"
#include "core/io/output_sink.hpp"
#include "core/io/text_output.hpp"
#include "core/structure/structure_data.hpp"
#include "driver_args.hpp"
#include "engine/facade/batch_reader.hpp"
#include "engine/facade/read.hpp"
#include "engine/facade/write.hpp"
#include "engine/facade/write_options.hpp"
#include "pdb/writer/options.hpp"
#include "pdb/writer/pdb.hpp"

namespace {

using namespace korvalin;

// One timed road: its name, its run and its best wall time so far.
struct Road {
    const char* name;
    std::function<bool()> run;
    double best = std::numeric_limits<double>::infinity();
};

// Every road once per repetition, in turns, so that a change in the
// machine's load hits them alike; a failed run marks its road -1.
void time_in_turns(std::vector<Road>& roads, std::size_t repeat) {
    for (std::size_t i = 0; i < repeat; ++i) {
        for (Road& road : roads) {
            if (road.best < 0) continue;
            const auto start = std::chrono::steady_clock::now();
            const bool ok = road.run();
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            road.best = ok ? std::min(road.best, took.count()) : -1;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t repeat = 3;
    int at = 1;
    if (argc > 2 && std::string_view(argv[1]) == "--repeat") {
        if (!bench::parse_count(argv[2], repeat)) return 2;
        at = 3;
    }
    if (argc - at != 2) {
        std::fprintf(stderr, "usage: write_files [--repeat K] FILE OUT_DIR\n");
        return 2;
    }
    const std::string path = argv[at];
    const std::filesystem::path out_dir = argv[at + 1];
    auto input = core::InputBuffer::open(path, core::ReadOptions{}.limits);
    if (!input) return 1;
    core::ReadOptions options;
    options.perceive = false;
    auto read = engine::facade::read_buffer(*input, path, options);
    if (!read) {
        std::fprintf(stderr, "read failed: %s\n", read.error().primary().to_string().c_str());
        return 1;
    }
    const core::Structure structure = read->structure;
    engine::facade::WriteOptions write;
    (void)pdb::writer::set_namespace(write.pdb, "auto", structure);
    // Large files need hybrid-36 serials, as gemmi writes them.
    write.pdb.hybrid36 = true;
    // Files with CONECT or struct_conn records need generated connection ids.
    write.cif.generated_connections = true;
    const auto cif_out = out_dir / "out.cif";
    const auto pdb_out = out_dir / "out.pdb";
    std::vector<Road> roads;

    auto into = [&](const std::filesystem::path& target, const std::function<bool(core::OutputSink&)>& body) {
        return [&, target, body] {
            auto sink = core::OutputSink::create(target, write.memory_limit);
            return sink && body(*sink) && sink->finish().has_value();
        };
    };
    roads.push_back({"mmcif-stream", into(cif_out, [&](core::OutputSink& sink) {
                         auto written = engine::facade::write_stream(sink, structure, core::Format::Mmcif, write);
                         if (!written)
                             std::fprintf(stderr, "mmCIF: %s\n", core::debug_string(written.error().primary()).c_str());
                         return written.has_value();
                     })});
    roads.push_back({"mmcif-bare", into(cif_out, [&](core::OutputSink& sink) {
                         // The options completed once, outside the timing, as the caller of a
                         // bare writer would have them.
                         static const auto completed = engine::facade::cif_metadata::complete(structure, write.cif);
                         return cif::write::write_canonical_to(sink, structure, completed).has_value();
                     })});
    roads.push_back({"pdb-stream", into(pdb_out, [&](core::OutputSink& sink) {
                         auto written = engine::facade::write_stream(sink, structure, core::Format::Pdb, write);
                         if (!written) std::fprintf(stderr, "PDB: %s\n", written.error().primary().to_string().c_str());
                         return written.has_value();
                     })});
    roads.push_back({"pdb-bare", into(pdb_out, [&](core::OutputSink& sink) {
                         static const auto completed = engine::facade::pdb_metadata::complete(structure, write.pdb);
                         core::TextOutput out(sink);
                         return pdb::writer::render_selected(out, structure, completed).has_value() && !out.error();
                     })});
    std::uint64_t rows = 0;
    roads.push_back({"batches", [&] {
                         core::ExecutionContextBuilder builder;
                         builder.workers(1);
                         const core::ExecutionContext context = builder.finish();
                         auto reader = engine::facade::open_structure_batches(path, {}, context);
                         if (!reader) return false;
                         rows = 0;
                         for (;;) {
                             core::BatchOutcome outcome = reader->next_batch(8192, 4'194'304, context);
                             if (auto* lease = std::get_if<core::BatchLease>(&outcome)) {
                                 rows += (*lease)->serial.size();
                                 continue;
                             }
                             return std::holds_alternative<core::EndOfBatches>(outcome);
                         }
                     }});
    time_in_turns(roads, repeat);
    std::printf("atoms %u\n", structure->atom_count());
    for (const Road& road : roads) std::printf("%s %.3f\n", road.name, road.best);
    std::printf("rows %llu\n", static_cast<unsigned long long>(rows));
    return 0;
}

// assembly_timing: times crystal-packing neighbours and assembly
// materialisation on an mmCIF model, in-process, best of K runs.
//
//     assembly_timing packing CIF NUMBER CUTOFF [K]   neighbours of model 0
//                                                     among the images of
//                                                     space group NUMBER
//     assembly_timing assembly CIF COPIES [K]         materialise COPIES
//                                                     placements of chain 0:
//                                                     copy k turned by 6k
//                                                     degrees about z and
//                                                     moved k A along x
//
// Prints one line: the kind, a size (contacts or atoms), a check value and
// the best wall time in milliseconds. bench/bench_assembly.py runs it beside
// gemmi on the same file.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "driver_args.hpp"
#include "cif/reader/direct_reader.hpp"
#include "core/execution/context.hpp"
#include "core/io/read_options.hpp"
#include "xtal/assembly/view.hpp"
#include "xtal/packing/crystal_neighbors.hpp"
#include "xtal/space_group/catalogue.hpp"

namespace {

using namespace korvalin;
using bench::best_ms;

int fail(const std::string& what) {
    std::fprintf(stderr, "assembly_timing: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return fail("usage: assembly_timing packing CIF NUMBER CUTOFF [K] | assembly CIF COPIES [K]");
    const std::string kind = argv[1];
    std::ifstream in(argv[2]);
    std::stringstream text;
    text << in.rdbuf();
    const core::ExecutionContext context = core::ExecutionContext::builder().workers(1).finish();
    auto read = cif::reader::read(std::string_view(text.str()), core::ReadOptions{}, context);
    if (!read) return fail("the model does not read: " + read.error().diagnostics.front().to_string());
    const core::Structure structure = read->structure;

    if (kind == "packing" && argc >= 5) {
        auto settings = xtal::space_group::space_group_settings(static_cast<std::uint16_t>(std::atoi(argv[3])));
        if (!settings) return fail("no such space group");
        const xtal::SymmetrySet symmetry = settings->front()->symmetry_set();
        const double cutoff = std::atof(argv[4]);
        const int repeat = argc > 5 ? std::atoi(argv[5]) : 3;
        const xtal::CrystalSearchOptions options{std::numeric_limits<std::uint64_t>::max(),
                                                 spatial::SpatialBackend::Auto};
        std::size_t contacts = 0;
        double check = 0;
        bool ok = true;
        const double ms = best_ms(repeat, [&] {
            auto found = xtal::collect_crystal_neighbors(structure, symmetry, 0, options, context, cutoff);
            ok = found.has_value();
            if (!ok) {
                std::fprintf(stderr, "%s\n", found.error().to_string().c_str());
                return;
            }
            contacts = found->size();
            check = 0;
            for (const xtal::CrystalNeighbor& n : *found) check += n.distance_squared;
        });
        if (!ok) return fail("the search failed");
        std::printf("packing %zu %.6g %.3f\n", contacts, check, ms);
        return 0;
    }
    if (kind == "assembly") {
        const int copies = std::atoi(argv[3]);
        const int repeat = argc > 4 ? std::atoi(argv[4]) : 3;
        std::vector<xtal::ChainPlacement> placements;
        for (int k = 0; k < copies; ++k) {
            const double a = 6.0 * k * std::numbers::pi / 180.0;
            geom::Rigid t;
            t.rotation = {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1};
            t.translation = {static_cast<double>(k), 0, 0};
            placements.push_back({core::ChainIndex(0), t});
        }
        std::size_t atoms = 0;
        double check = 0;
        bool ok = true;
        const double ms = best_ms(repeat, [&] {
            auto view = xtal::AssemblyView::from_placements(structure, "bench", placements);
            ok = view.has_value();
            if (!ok) return;
            auto built = view->materialize();
            ok = built.has_value();
            if (!ok) {
                std::fprintf(stderr, "%s\n", built.error().front().to_string().c_str());
                return;
            }
            atoms = (*built)->atom_count();
            check = (*built)->coordinates.current_block()->positions().back()[0];
        });
        if (!ok) return fail("materialisation failed");
        std::printf("assembly %zu %.6g %.3f\n", atoms, check, ms);
        return 0;
    }
    return fail("unknown kind " + kind);
}

// pairs: times one spatial operation on a saved point array.
//
//     pairs --op OP [--cutoff R] [--k K] [--workers N] [--repeat K] [--backend WORD]
//           [--queries Q] [--cell a b c alpha beta gamma] [--unsorted] FILE.npy
//
// FILE.npy holds float32 points of shape (N, 3). The operations, all over
// every point unless said otherwise:
//   kd-build             build a kd-tree
//   cell-pairs           build a cell list, then the sequential unique search
//   cell-pairs-parallel  the same search in blocks of 64 occupied cells
//   kd-pairs             build a kd-tree, then the windowed unique search
//   knn                  build a kd-tree, then the K nearest of every point
//                        (the point itself included, as scipy's query does)
//   search               the ordered pair search (pairs_with_order), backend
//                        chosen by --backend (default "auto")
//   query                the same search from Q query points (every N/Q-th
//                        point, default 10000) against every point
//   count                the pair count (count_pairs_within)
//   visit-count          the pair-visit engine with a counting visitor
//   contacts             the contact list (collect_contacts): every pair
//                        with its distance, sorted
//   contacts-unsorted    the contact rows as the pair-reduce engine hands
//                        them over, the blocks joined in block order
//   contacts-cross       the same between the first Q points (--queries)
//                        and the others
//   covalent             the covalent-contact pass over a structure of
//                        carbon atoms at the points (--cutoff, 1.9 A by
//                        default for this operation)
// --cell makes the search periodic; --unsorted skips the canonical order of
// the pair searches. The best of K runs is printed as one JSON line with the
// build, search and total seconds and the number of pairs (or slots).

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/interaction/atom_pairs.hpp"
#include "analysis/interaction/covalent_contacts.hpp"
#include "core/chunk/chunk_builder.hpp"
#include "core/execution/context.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"
#include "core/parallel/shared_pool.hpp"
#include "spatial/backends/cell/cell_list.hpp"
#include "spatial/backends/cell/unique.hpp"
#include "spatial/backends/kd/kd_tree.hpp"
#include "spatial/backends/kd/knn.hpp"
#include "spatial/backends/kd/search.hpp"
#include "spatial/geometry/periodic.hpp"
#include "spatial/model/backend_names.hpp"
#include "spatial/queries/count.hpp"
#include "spatial/queries/reduce.hpp"
#include "spatial/queries/search.hpp"
#include "spatial/queries/visit.hpp"

namespace {

using namespace korvalin;
using spatial::Position;
using Clock = std::chrono::steady_clock;

// Reads a little-endian float32 C-order array of shape (N, 3).
std::optional<std::vector<Position>> read_npy(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    char magic[8] = {};
    in.read(magic, 8);
    // The first six bytes are the fixed signature of the .npy format. The seventh is the major
    // version, which decides the width of the header length.
    if (!in || std::memcmp(magic, "\x93NUMPY", 6) != 0) return std::nullopt;
    std::uint32_t header_len = 0;
    // Version 1 stores the header length in two little-endian bytes and later versions in four.
    // The bytes 118, 0 give a length of 118.
    if (magic[6] == 1) {
        unsigned char b[2] = {};
        in.read(reinterpret_cast<char*>(b), 2);
        header_len = b[0] | (b[1] << 8);
    } else {
        unsigned char b[4] = {};
        in.read(reinterpret_cast<char*>(b), 4);
        // The top byte is widened to unsigned before the shift, as a value of 128 or more shifted
        // by 24 would not fit a signed int.
        header_len = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    }
    std::string header(header_len, '\0');
    in.read(header.data(), header_len);
    // The header is a Python dictionary in text form, searched for the exact spelling NumPy
    // writes. Other element types, big-endian data and Fortran order are refused here, since the
    // bytes are later used without conversion.
    if (header.find("'<f4'") == std::string::npos || header.find("'fortran_order': False") == std::string::npos) {
        return std::nullopt;
    }
    const auto shape = header.find("'shape': (");
    if (shape == std::string::npos) return std::nullopt;
    std::size_t n = 0;
    // 10 is the length of the searched text "'shape': (", so this points at the first digit of N.
    const char* first = header.data() + shape + 10;
    // Parsing stops at the first character that is not a digit. For "(5000, 3)" it gives n = 5000
    // and leaves end at the comma.
    auto [end, ec] = std::from_chars(first, header.data() + header.size(), n);
    if (ec != std::errc{} || std::string_view(end, 4) != ", 3)") return std::nullopt;
    std::vector<Position> points(n);
    // Reads straight into the points, which relies on a Position being three packed floats. 1000
    // points are 12000 bytes.
    in.read(reinterpret_cast<char*>(points.data()), static_cast<std::streamsize>(n * sizeof(Position)));
    // A file with fewer bytes than the shape promises sets the stream's fail state and is refused.
    // Bytes after the last point are not looked at.
    if (!in) return std::nullopt;
    return points;
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The result of one run. The build time stays 0 for operations that do not time a separate build,
// and the count is whatever the operation produces: pairs, neighbour slots or the size of the
// tree.
struct Timing {
    double build = 0;
    double search = 0;
    std::uint64_t count = 0;
};

int usage() {
    std::fputs(
        "usage: pairs --op kd-build|cell-pairs|cell-pairs-parallel|kd-pairs|knn|search|query|count|visit-count|\n"
        "                  contacts|contacts-unsorted|contacts-cross|covalent\n"
        "             [--cutoff R] [--k K] [--workers N] [--repeat K] [--backend WORD] [--queries Q]\n"
        "             [--cell a b c alpha beta gamma] [--unsorted] FILE.npy\n",
        stderr);
    return 2;
}

}  // namespace

// Parses the options, then prepares the points, box, context and selections once. The run closure
// performs the chosen operation on them and measures it, and the loop at the end keeps the fastest
// run.
int main(int argc, char** argv) {
    std::string op;
    // Kept optional because the default depends on the operation, and --op may come after other
    // options. It is settled once the arguments have all been read.
    std::optional<float> cutoff_given;
    std::uint64_t k = 8;
    std::size_t workers = 1;
    int repeat = 3;
    bool canonical = true;
    std::string backend_word = "auto";
    std::size_t query_count = 10000;
    std::optional<std::array<double, 6>> cell;
    const char* file = nullptr;
    for (int a = 1; a < argc; ++a) {
        const std::string_view arg(argv[a]);
        // Takes the following argument and moves the loop index past it, so the value is not
        // parsed again as an option. At the end of the list it returns null, which the callers
        // turn into the usage message.
        auto next = [&]() -> const char* { return a + 1 < argc ? argv[++a] : nullptr; };
        if (arg == "--op") {
            const char* v = next();
            if (!v) return usage();
            op = v;
        } else if (arg == "--cutoff") {
            const char* v = next();
            if (!v) return usage();
            cutoff_given = std::strtof(v, nullptr);
        } else if (arg == "--k") {
            const char* v = next();
            if (!v) return usage();
            k = std::strtoull(v, nullptr, 10);
        } else if (arg == "--workers") {
            const char* v = next();
            if (!v) return usage();
            workers = std::strtoull(v, nullptr, 10);
        } else if (arg == "--repeat") {
            const char* v = next();
            if (!v) return usage();
            // Text that is not a number becomes 0, and the maximum raises it to 1. At least one
            // run is therefore made, which the final print needs in order to have a best result.
            repeat = std::max(1, std::atoi(v));
        } else if (arg == "--cell") {
            std::array<double, 6> c{};
            // Takes exactly six values in the order a, b, c, alpha, beta, gamma. If the arguments
            // run out first, the usage is printed.
            for (double& v : c) {
                const char* t = next();
                if (!t) return usage();
                v = std::strtod(t, nullptr);
            }
            cell = c;
        } else if (arg == "--backend") {
            const char* v = next();
            if (!v) return usage();
            backend_word = v;
        } else if (arg == "--queries") {
            const char* v = next();
            if (!v) return usage();
            query_count = std::strtoull(v, nullptr, 10);
        } else if (arg == "--unsorted") {
            canonical = false;
        } else if (!arg.starts_with("--") && !file) {
            file = argv[a];
        } else {
            return usage();
        }
    }
    if (op.empty() || !file) return usage();
    const float cutoff = cutoff_given.value_or(op == "covalent" ? 1.9f : 5.0f);
    auto points = read_npy(file);
    if (!points) {
        std::fprintf(stderr, "pairs: %s is not a float32 (N, 3) .npy file\n", file);
        return 1;
    }
    std::optional<spatial::PeriodicBox> box;
    if (cell) {
        auto made =
            spatial::PeriodicBox::from_cell((*cell)[0], (*cell)[1], (*cell)[2], (*cell)[3], (*cell)[4], (*cell)[5]);
        if (!made) {
            std::fprintf(stderr, "pairs: %s\n", made.error().message().c_str());
            return 1;
        }
        box = *made;
    }
    // The searches take the box as a pointer, with null meaning no periodicity. It points into the
    // optional above, which must stay unchanged while runs are made.
    const spatial::PeriodicBox* b = box ? &*box : nullptr;
    // The budget is 64 GiB, 68719476736 bytes. The shift is done in 64 bits because the value does
    // not fit in 32.
    const auto context = *core::ExecutionContext::builder()
                              .workers(workers)
                              .memory_budget(*core::MemoryBudget::create(64ull << 30))
                              .build();
    // The kd-tree and cell-list calls take plain index lists, so this holds 0 to N - 1. The
    // selection named everything covers the same points for the calls that take selections.
    std::vector<std::uint32_t> all(points->size());
    for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
    const spatial::Positions positions(*points);
    const spatial::SpatialOptions defaults;
    // The word is checked for every operation, even those that do not use a backend, so a misspelt
    // one stops the program before any timing.
    auto backend = spatial::backend_from_str(backend_word);
    if (!backend) {
        std::fprintf(stderr, "pairs: unknown backend %s\n", backend_word.c_str());
        return 2;
    }
    const auto everything = core::AtomSelection::all(static_cast<std::uint32_t>(points->size()));
    std::vector<std::uint32_t> spread;
    // Both maximums guard the arithmetic: the inner one against division by zero for --queries 0,
    // the outer one against a stride of 0 that would never advance. 100000 points and 10000
    // queries give a stride of 10; 5000 points give 0, raised to 1, so each point is a query.
    const std::size_t stride = std::max<std::size_t>(1, points->size() / std::max<std::size_t>(query_count, 1));
    // The size test is needed because the stride is rounded down. With 25 points and 10 queries
    // the stride is 2, which would yield 13 indices, so the loop stops after index 18.
    for (std::size_t i = 0; i < points->size() && spread.size() < query_count; i += stride) {
        spread.push_back(static_cast<std::uint32_t>(i));
    }
    // The indices were pushed in ascending order, as the Sorted tag says. A change to the loop
    // above must keep that order.
    const core::AtomSelection some(core::AtomSelection::Sorted{spread});

    // The covalent pass reads a structure: carbon atoms at the points, eight
    // to a residue, built once outside the timing.
    std::optional<core::Structure> carbon;
    if (op == "covalent") {
        core::StructureData data = core::StructureData::empty();
        core::ChunkBuilder chunks;
        // One record is reused for all atoms. Element and name are set once, and the loop changes
        // only the position, the id and the residue index.
        core::AtomRecord record;
        record.element = *core::Element::from_symbol("C");
        const auto name = *data.symbols.intern("C");
        record.name = name;
        for (std::uint32_t i = 0; i < points->size(); ++i) {
            record.position = (*points)[i];
            record.atom_site_id = i + 1;
            record.residue = core::ResidueIndex(i / 8);
            chunks.push(record);
        }
        core::BuiltChunks built = std::move(chunks).finish();
        data.chunks = core::SharedVec<core::AtomChunk>(std::move(built.chunks));
        data.coordinates = core::CoordinateStore::shared(std::move(built.coordinates));
        carbon.emplace(std::move(data));
    }

    // Performs the operation once and returns its times and count, or nothing after printing an
    // error. Each branch reads the clock itself, so the work before that reading counts and the
    // work after it does not.
    auto run = [&]() -> std::optional<Timing> {
        Timing t;
        const auto t0 = Clock::now();
        auto fail = [](const spatial::SpatialError& e) {
            std::fprintf(stderr, "pairs: %s\n", e.message().c_str());
            return std::nullopt;
        };
        if (op == "kd-build" || op == "kd-pairs" || op == "knn") {
            auto tree = spatial::KdTree::build_in(positions, all, b, defaults.kd_periodic.maximum_image_count, context);
            if (!tree) return fail(tree.error());
            // This reading separates build from search. For kd-build the search part then covers
            // little more than asking the tree for its size.
            const auto t1 = Clock::now();
            t.build = seconds(t0, t1);
            if (op == "kd-build") {
                t.count = tree->size();
            } else if (op == "kd-pairs") {
                auto pairs = tree->pairs_in(cutoff, all, true, canonical, context);
                if (!pairs) return fail(pairs.error());
                t.count = pairs->size();
            } else {
                auto knn = tree->knn(all, k, {}, context);
                if (!knn) return fail(knn.error());
                // Counts the entries of the neighbour index array, so two points that are each
                // other's neighbours contribute two entries and not one pair.
                t.count = knn->indices.size();
            }
            // The branches above have closed by now, so the destruction of the pair or neighbour
            // result falls inside the search time.
            t.search = seconds(t1, Clock::now());
            return t;
        }
        if (op == "cell-pairs" || op == "cell-pairs-parallel") {
            // The list is built for the same cutoff that the searches below use, so the two
            // arguments must change together.
            auto list = spatial::CellList::build_in(positions, all, b, cutoff, defaults.cell_grid.edge_growth_factor,
                                                    defaults.cell_grid.maximum_cell_count, context);
            if (!list) return fail(list.error());
            const auto t1 = Clock::now();
            t.build = seconds(t0, t1);
            // Declared before the branches so that both searches share the error check and the
            // clock reading below.
            spatial::SpatialResult<std::vector<spatial::NeighborPair>> pairs;
            if (op == "cell-pairs") {
                pairs = spatial::cell::unique::pairs_same_selection_with_order(*list, all, canonical, cutoff);
            } else {
                // 12 bytes x 4096 x the mean occupancy per block of 64 cells.
                const std::uint64_t occupied = std::max<std::size_t>(list->occupied().size(), 1);
                // The mean occupancy is rounded up. For 1000 points in 300 occupied cells it is
                // (1000 + 299) / 300 = 4, which gives 12 x 4096 x 4 = 196608 bytes.
                const std::uint64_t bytes = 12 * 4096 * ((all.size() + occupied - 1) / occupied);
                pairs = spatial::cell::unique::pairs_same_selection_parallel(*list, all, cutoff, canonical, 64, bytes,
                                                                             context);
            }
            if (!pairs) return fail(pairs.error());
            t.count = pairs->size();
            // The pairs are still alive at this point, so unlike in the kd-tree branch their
            // release is not part of the search time.
            t.search = seconds(t1, Clock::now());
            return t;
        }
        if (op == "search" || op == "query") {
            spatial::PairSearchOptions options;
            options.spatial.backend = *backend;
            options.order = canonical ? spatial::PairOrder::Sorted : spatial::PairOrder::Unsorted;
            // Whatever index the backend builds is made inside this call, so its cost is reported
            // as search time and the build time stays 0.
            auto pairs = spatial::pairs_with_order(positions, op == "query" ? some : everything, everything, b, cutoff,
                                                   options, context);
            if (!pairs) return fail(pairs.error());
            t.count = pairs->size();
            t.search = seconds(t0, Clock::now());
            return t;
        }
        if (op == "count" || op == "visit-count") {
            spatial::SpatialOptions options;
            options.backend = *backend;
            const spatial::PairSearchRequest request{positions, b, everything, everything, context, options, cutoff};
            if (op == "count") {
                auto counted = spatial::count_pairs_within(request);
                if (!counted) return fail(counted.error());
                t.count = *counted;
            } else {
                std::uint64_t visits = 0;
                // The visitor keeps no pair and ignores the value passed with it, so this measures
                // the engine without the cost of storing a result.
                auto done =
                    spatial::visit_indices(request, all, all, [&](std::uint32_t, std::uint32_t, float) { ++visits; });
                if (!done) return fail(done.error());
                t.count = visits;
            }
            t.search = seconds(t0, Clock::now());
            return t;
        }
        if (op == "contacts" || op == "contacts-cross") {
            const std::uint32_t n = static_cast<std::uint32_t>(points->size());
            // Capped at the number of points so the ranges stay valid. With 25000 points and 10000
            // queries the sides are 0 to 9999 and 10000 to 24999; with as many queries as points
            // the target side is empty.
            const std::uint32_t split = static_cast<std::uint32_t>(std::min<std::size_t>(query_count, n));
            const auto queries = op == "contacts" ? everything : core::AtomSelection::range(0, split);
            const auto targets = op == "contacts" ? everything : core::AtomSelection::range(split, n);
            auto contacts = analysis::collect_contacts(positions, b, queries, targets, cutoff, *backend, context);
            if (!contacts) return fail(contacts.error());
            t.count = contacts->size();
            t.search = seconds(t0, Clock::now());
            return t;
        }
        if (op == "contacts-unsorted") {
            const spatial::SpatialOptions options = [&] {
                spatial::SpatialOptions o;
                o.backend = *backend;
                return o;
            }();
            const spatial::PairRequest request{positions, b, everything, everything, context, options, cutoff};
            // The first callback makes an empty row vector and the second appends to the vector it
            // is given. The result is a set of separate blocks, which are joined below.
            auto blocks = spatial::reduce_pairs_within_unsorted(
                request, [] { return std::vector<analysis::Contact>{}; },
                [&](std::vector<analysis::Contact>& out, std::uint32_t i, std::uint32_t j, float) {
                    // The distance is computed again from the positions and the box; the float
                    // that the engine passes is not used.
                    out.push_back({i, j, analysis::contact_distance(positions, b, i, j)});
                });
            if (!blocks) return fail(blocks.error());
            std::vector<analysis::Contact> rows;
            // Joining the blocks is part of the measured time. No sort follows, so the rows keep
            // the order of the blocks.
            for (auto& block : *blocks) rows.insert(rows.end(), block.begin(), block.end());
            t.count = rows.size();
            t.search = seconds(t0, Clock::now());
            return t;
        }
        if (op == "covalent") {
            // The structure can be dereferenced because the same test on the operation filled it
            // before the first run.
            auto pairs = analysis::covalent_contacts(*carbon, cutoff, *backend, context);
            if (!pairs) return fail(pairs.error());
            t.count = pairs->size();
            t.search = seconds(t0, Clock::now());
            return t;
        }
        // An unknown operation is noticed only here, after the file has been loaded, and ends the
        // program with status 1 instead of the usage status.
        std::fprintf(stderr, "pairs: unknown operation %s\n", op.c_str());
        return std::nullopt;
    };

    std::optional<Timing> best;
    for (int r = 0; r < repeat; ++r) {
        auto t = run();
        if (!t) return 1;
        // Runs are compared by the sum of build and search, and the whole record is kept. The two
        // printed times therefore belong to the same run and add up to the printed total; a tie
        // keeps the earlier run.
        if (!best || t->build + t->search < best->build + best->search) best = t;
    }
    // The cutoff and k are printed for every operation, including those that do not use them.
    std::printf(
        "{\"op\": \"%s\", \"atoms\": %zu, \"workers\": %zu, \"cutoff\": %g, \"k\": %llu, \"periodic\": %s, "
        "\"build_s\": %.6f, \"search_s\": %.6f, \"total_s\": %.6f, \"count\": %llu}\n",
        op.c_str(), points->size(), context.workers(), static_cast<double>(cutoff), static_cast<unsigned long long>(k),
        box ? "true" : "false", best->build, best->search, best->build + best->search,
        static_cast<unsigned long long>(best->count));
    return 0;
}

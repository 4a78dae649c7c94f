// xtal_timing: times the reflection, map and structure-factor kernels on
// files named on the command line, in-process, best of K runs.
//
//     xtal_timing mtz FILE [K]          read the file, then read_mtz
//     xtal_timing mrc FILE [K]          read the file, then from_mrc_bytes
//     xtal_timing sf CIF HKL [K]        structure_factors of the first model
//                                       (symmetry from _symmetry.Int_Tables_number
//                                       given as the fourth argument) over the
//                                       rows of HKL (three integers a line)
//
// Prints one line: the kind, a size (reflections, values or rows), a check
// value and the best wall time in milliseconds. bench/bench_xtal.py runs it
// beside gemmi on the same files.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver_args.hpp"
#include "cif/reader/direct_reader.hpp"
#include "core/execution/context.hpp"
#include "core/io/read_options.hpp"
#include "xtal/map/density_map.hpp"
#include "xtal/reflection/mtz.hpp"
#include "xtal/space_group/catalogue.hpp"
#include "xtal/structure_factor/structure_factor.hpp"

namespace {

using namespace korvalin;
using bench::best_ms;

// The whole file: memory-mapped (populated at once) from 1 MiB on, as the
// input layer maps large files, read into memory below that.
struct FileBytes {
    void* address = MAP_FAILED;
    std::size_t size = 0;
    std::vector<std::uint8_t> small;
    FileBytes() = default;
    FileBytes(const FileBytes&) = delete;
    ~FileBytes() {
        if (address != MAP_FAILED) munmap(address, size);
    }
    std::span<const std::uint8_t> bytes() const {
        if (address == MAP_FAILED) return small;
        return {static_cast<const std::uint8_t*>(address), size};
    }
};

void read_file(const char* path, FileBytes& out) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info{};
    if (fstat(fd, &info) == 0 && info.st_size > 0) {
        out.size = static_cast<std::size_t>(info.st_size);
        if (out.size >= (std::size_t{1} << 20)) {
            out.address = mmap(nullptr, out.size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        } else {
            out.small.resize(out.size);
            const ssize_t got = read(fd, out.small.data(), out.size);
            out.small.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        }
    }
    close(fd);
}

int fail(const std::string& what) {
    std::fprintf(stderr, "xtal_timing: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return fail("usage: xtal_timing mtz|mrc FILE [K] | sf CIF HKL NUMBER [K]");
    const std::string kind = argv[1];
    if (kind == "mtz" || kind == "mrc") {
        const int repeat = argc > 3 ? std::atoi(argv[3]) : 3;
        std::size_t size = 0;
        double check = 0;
        bool ok = true;
        const double ms = best_ms(repeat, [&] {
            FileBytes file;
            read_file(argv[2], file);
            if (kind == "mtz") {
                auto table = xtal::read_mtz(file.bytes());
                ok = table.has_value();
                if (ok) size = table->columns.front().values.size(), check = table->columns.size();
            } else {
                auto map = xtal::from_mrc_bytes(file.bytes());
                ok = map.has_value();
                if (ok) size = map->values.size(), check = map->values[size / 2];
            }
        });
        if (!ok) return fail("the file does not read");
        std::printf("%s %zu %g %.3f\n", kind.c_str(), size, check, ms);
        return 0;
    }
    if (kind == "sf" && argc >= 5) {
        const int repeat = argc > 5 ? std::atoi(argv[5]) : 1;
        std::ifstream in(argv[2]);
        std::stringstream text;
        text << in.rdbuf();
        auto read = cif::reader::read(std::string_view(text.str()), core::ReadOptions{},
                                      core::ExecutionContext::builder().workers(1).finish());
        if (!read) return fail("the model does not read: " + read.error().diagnostics.front().to_string());
        auto settings = xtal::space_group::space_group_settings(static_cast<std::uint16_t>(std::atoi(argv[4])));
        if (!settings) return fail("no such space group");
        const core::Structure structure = read->structure.with_extension(settings->front()->symmetry_set());
        std::vector<xtal::Hkl> rows;
        std::ifstream hkl(argv[3]);
        for (xtal::Hkl h; hkl >> h[0] >> h[1] >> h[2];) rows.push_back(h);
        double check = 0;
        bool ok = true;
        const double ms = best_ms(repeat, [&] {
            auto factors = xtal::structure_factors(structure, rows);
            ok = factors.has_value();
            if (ok) check = std::abs(factors->back());
        });
        if (!ok) return fail("structure factors failed");
        std::printf("sf %zu %.10g %.3f\n", rows.size(), check, ms);
        return 0;
    }
    return fail("unknown kind " + kind);
}

// fuzz-needs: xtal
// The crystallographic files read from outside bytes: MTZ reflection files
// and MRC/CCP4 density maps, both readers on every input, each with what it
// reads written back and read again.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "fuzz_support.hpp"
#include "xtal/cell/cell_transform.hpp"
#include "xtal/map/density_map.hpp"
#include "xtal/map/map_sampling.hpp"
#include "xtal/reflection/binning.hpp"
#include "xtal/reflection/mtz.hpp"

// MTZ reflection files: the reader over any bytes; a table it reads is
// written back, and what the writer produces must read again and write to
// the same bytes (a fixed point after one round). Resolution shells and
// normalisers run over the Miller indices it holds.
namespace mtz {

namespace {

using namespace korvalin;
using fuzz::require;

// The rows whose H, K and L are integers within 32 bits, with the first
// amplitude column, through the binner and the normalisers.
void shells(const xtal::ReflectionTable& table) {
    if (!table.cell) return;
    const auto& c = *table.cell;
    auto cell = xtal::CellTransform::make({c[0], c[1], c[2], c[3], c[4], c[5]});
    const auto* h = table.column_any({"index_h", "H"});
    const auto* k = table.column_any({"index_k", "K"});
    const auto* l = table.column_any({"index_l", "L"});
    if (!cell || !h || !k || !l) return;
    std::vector<xtal::Hkl> hkl;
    std::vector<double> amplitudes;
    const xtal::ReflectionColumn* f = nullptr;
    for (const auto& column : table.columns) {
        if (column.kind == xtal::ReflectionColumnType::Amplitude) {
            f = &column;
            break;
        }
    }
    using Kind = xtal::ReflectionValues::Kind;
    for (std::size_t i = 0; i < h->values.size(); ++i) {
        const xtal::ReflectionValues* index[3] = {&h->values, &k->values, &l->values};
        xtal::Hkl row{};
        bool integral = true;
        for (int a = 0; a < 3; ++a) {
            if (index[a]->kind(i) != Kind::Integer || index[a]->integer(i) < INT32_MIN ||
                index[a]->integer(i) > INT32_MAX) {
                integral = false;
                break;
            }
            row[a] = static_cast<std::int32_t>(index[a]->integer(i));
        }
        if (!integral) continue;
        hkl.push_back(row);
        amplitudes.push_back(f && f->values.kind(i) == Kind::Float ? f->values.real(i) : 1.0);
    }
    auto binner = xtal::ResolutionBinner::for_reflections(xtal::BinningMethod::EqualCount, 3, *cell, hkl);
    if (!binner) return;
    xtal::SymmetrySet p1;
    p1.operations.push_back(xtal::SymmetryOperation{"1"});
    auto normalisers = xtal::amplitude_normalizers(*cell, p1, hkl, amplitudes, *binner);
    require(!normalisers || normalisers->size() == hkl.size(), "one multiplier per row");
}

}  // namespace

void run(const std::uint8_t* data, std::size_t size) {
    auto table = xtal::read_mtz(std::span(data, size));
    if (!table) {
        (void)xtal::to_diagnostic(table.error()).to_string();
        return;
    }
    require(table->validate().has_value(), "a table read from MTZ does not validate");
    // The reading for use: its findings, and the operations a file without
    // SYMM records gets from its name or number.
    std::vector<core::Diagnostic> findings;
    auto used = xtal::read_mtz(std::span(data, size), findings);
    require(used.has_value(), "a table read from MTZ is refused when read with findings");
    for (const core::Diagnostic& finding : findings) (void)finding.to_string();
    require(table->symmetry_operations.empty() || used->symmetry_operations == table->symmetry_operations,
            "reading with findings changed the file's SYMM records");
    shells(*table);
    auto written = xtal::write_mtz(*table);
    if (!written) return;
    auto again = xtal::read_mtz(*written);
    require(again.has_value(), "written MTZ bytes do not read back");
    require(again->columns.size() == table->columns.size() &&
                again->columns.front().values.size() == table->columns.front().values.size(),
            "written MTZ bytes read back to another shape");
    auto rewritten = xtal::write_mtz(*again);
    require(rewritten.has_value() && *rewritten == *written, "MTZ writing is not a fixed point after one round");
}

}  // namespace mtz

// MRC/CCP4 density maps: the reader over any bytes; a map it reads is
// written back, and the written bytes must read to the same map (labels
// aside, which a lossy decoding may lengthen past their slot, and an
// extended header without a type, which the writer leaves out). Histograms
// and both samplers run over the map at points drawn from the input.
namespace mrc {

namespace {

using namespace korvalin;
using fuzz::require;

void sample(const xtal::DensityMap& map, const std::uint8_t* data, std::size_t size) {
    if (map.values.size() > (std::size_t{1} << 20)) return;
    const auto stats = xtal::statistics(map.values);
    if (std::isfinite(stats.minimum) && std::isfinite(stats.maximum) && stats.minimum < stats.maximum) {
        auto counts = xtal::histogram(map, 7, stats.minimum, stats.maximum);
        if (counts) {
            std::uint64_t total = 0;
            for (auto c : counts->counts) total += c;
            require(total == map.values.size(), "a histogram over the value range misses values");
        }
    }
    // Points from the header bytes: grid coordinates as small doubles.
    for (std::size_t at = 0; at + 24 <= std::min<std::size_t>(size, 240); at += 24) {
        xtal::GridPoint point;
        std::memcpy(point.data(), data + at, 24);
        for (bool periodic : {false, true}) {
            (void)xtal::sample_grid(map, point, periodic);
            (void)xtal::sample_grid_cubic(map, point, periodic);
        }
    }
    if (auto sampler = xtal::sampler(map)) {
        const auto grid = sampler->to_grid({1.5, -2.25, 3.0});
        (void)xtal::sample_grid(map, grid, true);
        (void)xtal::sample_grid_cubic(map, grid, true);
    }
}

}  // namespace

void run(const std::uint8_t* data, std::size_t size) {
    std::vector<core::Diagnostic> findings;
    auto map = xtal::from_mrc_bytes(std::span(data, size), &findings);
    for (const core::Diagnostic& finding : findings) (void)finding.to_string();
    if (!map) {
        (void)xtal::to_diagnostic(map.error()).to_string();
        return;
    }
    require(map->values.size() == map->dimensions[0] * map->dimensions[1] * map->dimensions[2],
            "a map read with another number of values than its grid");
    require(map->labels.size() <= 10, "more than ten labels");
    sample(*map, data, size);
    std::vector<core::Diagnostic> dropped;
    auto written = xtal::to_mrc_bytes(*map, &dropped);
    if (!written) return;
    auto again = xtal::from_mrc_bytes(*written);
    require(again.has_value(), "written MRC bytes do not read back");
    again->labels = map->labels;
    xtal::DensityMap expected = *map;
    if (expected.extended_header_type.empty() && !expected.extended_header.empty()) {
        require(dropped.size() == 1, "an untyped extended header left out without a finding");
        expected.extended_header.clear();
    }
    require(*again == expected, "written MRC bytes read back to another map");
}

}  // namespace mrc

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mtz::run(data, size);
    mrc::run(data, size);
    return 0;
}

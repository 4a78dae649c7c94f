// fuzz-needs: xtal
// MTZ reflection files: the reader over any bytes; a table it reads is
// written back, and what the writer produces must read again and write to
// the same bytes (a fixed point after one round). Resolution shells and
// normalisers run over the Miller indices it holds.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_support.hpp"
#include "xtal/cell/cell_transform.hpp"
#include "xtal/reflection/binning.hpp"
#include "xtal/reflection/mtz.hpp"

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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto table = xtal::read_mtz(std::span(data, size));
    if (!table) {
        (void)xtal::to_diagnostic(table.error()).to_string();
        return 0;
    }
    require(table->validate().has_value(), "a table read from MTZ does not validate");
    shells(*table);
    auto written = xtal::write_mtz(*table);
    if (!written) return 0;
    auto again = xtal::read_mtz(*written);
    require(again.has_value(), "written MTZ bytes do not read back");
    require(again->columns.size() == table->columns.size() &&
                again->columns.front().values.size() == table->columns.front().values.size(),
            "written MTZ bytes read back to another shape");
    auto rewritten = xtal::write_mtz(*again);
    require(rewritten.has_value() && *rewritten == *written, "MTZ writing is not a fixed point after one round");
    return 0;
}

// fuzz-needs: cif xtal
// The crystallographic lowerings (assemblies, NCS, symmetry) over any CIF
// text, their mmCIF text (which must parse and lower again), and the symbol,
// triplet and expression parsers over the lines of the input.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "cif/document/document_sink.hpp"
#include "fuzz_support.hpp"
#include "xtal/cell/cell_transform.hpp"
#include "xtal/cell/niggli.hpp"
#include "xtal/cif_text/cif_text.hpp"
#include "xtal/expression/oper_expression.hpp"
#include "xtal/lower/assemblies.hpp"
#include "xtal/lower/ncs.hpp"
#include "xtal/lower/symmetry.hpp"
#include "xtal/space_group/resolve.hpp"

namespace {

using namespace korvalin;
using fuzz::require;

// Puts the written text into a data block of its own, since CIF items must stand inside one, and
// hands over the parsed document by moving it out of the result. A text that does not parse is a
// finding here, not an ordinary refusal as in lower_all.
cif::Document reparsed(const std::string& text) {
    auto again = cif::parse("data_x\n" + text);
    require(again.has_value(), "written crystallographic text does not parse");
    return std::move(again->value);
}

// The three lowerings are independent: a refusal by one renders its diagnostics and the next still
// runs on the same document.
void lower_all(std::string_view text) {
    auto parsed = cif::parse(text);
    if (!parsed) return;
    const cif::Document& document = parsed->value;

    if (auto assemblies = xtal::lower_assemblies(document)) {
        // A text that no CIF form reads back leaves no piece to reparse.
        const xtal::CifText written = xtal::assemblies_cif(*assemblies);
        if (written && !written->empty()) {
            auto again = xtal::lower_assemblies(reparsed(*written));
            require(again.has_value(), "written assemblies do not lower again");
            // The round trip compares counts alone, so a changed operator or assembly of the same
            // number would pass.
            require(again->assemblies.size() == assemblies->assemblies.size() &&
                        again->operators.size() == assemblies->operators.size(),
                    "written assemblies lower to another count");
        }
    } else {
        // The diagnostics are rendered against the input text, because they come from lowering the
        // input and not the written form.
        fuzz::render_all(assemblies.error().diagnostics, text);
    }

    if (auto ncs = xtal::lower_ncs(document)) {
        const xtal::CifText written = xtal::ncs_cif(*ncs);
        if (written) {
            require(written->empty() == ncs->empty(), "NCS text and content disagree");
            if (!written->empty())
                require(xtal::lower_ncs(reparsed(*written)).has_value(), "written NCS does not lower again");
        }
    } else {
        fuzz::render_all(ncs.error().diagnostics, text);
    }

    if (auto symmetry = xtal::lower_symmetry(document)) {
        const xtal::CifText written = xtal::symmetry_cif(*symmetry);
        // The written symmetry has to parse, which reparsed requires, but its second lowering may
        // fail: the result is dropped.
        if (written && !written->empty()) (void)xtal::lower_symmetry(reparsed(*written));
        // Just the rotation is compared here; parse_lines compares the translation as well.
        for (const auto& op : symmetry->operations) {
            auto again = xtal::parse_triplet(op.text());
            require(again && again->rotation == op.rotation, "a canonical triplet does not read back");
        }
        if (!symmetry->operations.empty()) (void)xtal::reflection_symmetry(*symmetry, {1, -2, 3});
    } else {
        fuzz::render_all(symmetry.error().diagnostics, text);
    }
}

// Every line of the input as a symbol, a triplet and an expression.
void parse_lines(std::string_view text) {
    // Counts long lines too, though they are skipped, so at most eight lines of an input are
    // looked at.
    std::size_t lines = 0;
    while (!text.empty() && lines++ < 8) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a newline, end is npos and end + 1 would wrap to 0, giving the same text again;
        // the empty view ends the loop instead.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.size() > 256) continue;
        if (auto triplet = xtal::parse_triplet(line)) {
            std::string canonical = xtal::triplet_text(triplet->rotation, triplet->translation);
            auto again = xtal::parse_triplet(canonical);
            require(again && again->rotation == triplet->rotation && again->translation == triplet->translation,
                    "a canonical triplet does not read back");
        }
        // The limit of 1000 bounds how many operations one short line may expand to; an accepted
        // expression holds at least one.
        if (auto expression = xtal::OperExpression::parse_with_limit(line, 1000)) {
            require(expression->count() >= 1 && expression->count() <= 1000, "an expression count out of range");
        }
        (void)xtal::space_group::resolve_hall(line);
        (void)xtal::space_group::space_group_by_hermann_mauguin_in_cell(line, core::UnitCell{});
    }
}

// Six doubles from the first 48 bytes as a cell.
void cells(const std::uint8_t* data, std::size_t size) {
    if (size < 48) return;
    std::array<double, 6> cell;
    // Copied rather than cast, as the input need not be aligned for doubles. The values may be
    // NaN, infinite or negative.
    std::memcpy(cell.data(), data, sizeof cell);
    (void)xtal::CellTransform::make({cell[0], cell[1], cell[2], cell[3], cell[4], cell[5]});
    if (auto reduced = xtal::niggli_reduce(cell, 100, 1e-9)) {
        require(reduced->iterations <= 100, "more passes than the limit");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    lower_all(text);
    parse_lines(text);
    cells(data, size);
    return 0;
}

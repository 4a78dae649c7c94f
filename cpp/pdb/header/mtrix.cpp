// Non-crystallographic symmetry operators from MTRIX1, MTRIX2 and MTRIX3.

#include <array>
#include <optional>
#include <vector>

#include "pdb/fixed/fields.hpp"
#include "pdb/header/records.hpp"

namespace korvalin::pdb::header {
namespace {

struct PartialOperator {
    std::uint32_t serial = 0;
    bool given = false;
    std::array<std::optional<std::array<double, 4>>, 3> rows;
};

}  // namespace

std::vector<MtrixOperator> PdbHeaders::mtrix() const {
    // Most entries have no MTRIX records among many header records: the
    // text knows where they lie, and the scan looks there alone.
    const PdbHeaderText::Span span = text_.mtrix_span();
    if (span.first == span.end) return {};
    // The records of each row in file order, found in one pass over the
    // name keys. "MTRIX1" to "MTRIX3" differ only in their last byte.
    constexpr std::uint64_t kFirst = PdbHeaderText::name_key("MTRIX1");
    constexpr std::uint64_t kRowByte = std::uint64_t{1} << 40;
    static_assert(PdbHeaderText::name_key("MTRIX3") == kFirst + 2 * kRowByte);
    std::array<std::vector<std::size_t>, 3> of_row;
    for (std::size_t i = span.first; i < span.end; ++i) {
        const std::uint64_t row = (text_.key(i) - kFirst) / kRowByte;
        if (row < 3 && text_.key(i) == kFirst + row * kRowByte) of_row[row].push_back(i);
    }
    std::vector<PartialOperator> collected;
    for (std::size_t row = 0; row < 3; ++row) {
        for (const std::size_t i : of_row[row]) {
            const std::string_view line = text_.line(i);
            const auto serial = fixed::integer(line, 8, 10);
            if (!serial || *serial < 0 || *serial > 0xFFFF'FFFFll) continue;
            const auto r1 = fixed::decimal(line, 11, 20);
            const auto r2 = fixed::decimal(line, 21, 30);
            const auto r3 = fixed::decimal(line, 31, 40);
            const auto t = fixed::decimal(line, 46, 55);
            if (!r1 || !r2 || !r3 || !t) continue;
            const bool given = fixed::field(line, 60, 60) == "1";
            PartialOperator* target = nullptr;
            for (auto& op : collected) {
                if (op.serial == *serial) {
                    target = &op;
                    break;
                }
            }
            if (target == nullptr) {
                collected.push_back(PartialOperator{static_cast<std::uint32_t>(*serial), given, {}});
                target = &collected.back();
            }
            target->rows[row] = std::array<double, 4>{*r1, *r2, *r3, *t};
        }
    }
    std::vector<MtrixOperator> out;
    for (const auto& op : collected) {
        if (!op.rows[0] || !op.rows[1] || !op.rows[2]) continue;
        MtrixOperator result;
        result.serial = op.serial;
        result.given = op.given;
        for (std::size_t r = 0; r < 3; ++r) {
            const auto& values = *op.rows[r];
            result.rotation[r] = {values[0], values[1], values[2]};
            result.translation[r] = values[3];
        }
        out.push_back(result);
    }
    return out;
}

}  // namespace korvalin::pdb::header

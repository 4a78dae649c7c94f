/*
 * Walks the text once and fills two candidate lists in step, one slot in each per MODEL record,
 * then returns the list that the position of the first CRYST1 selects. A CRYST1 that gives no
 * usable cell still counts, both for that choice and for the slot it fills.
 */
#include "traj/formats/pdb_cells/pdb_cells.hpp"

#include <cmath>

#include "traj/formats/text/text.hpp"

namespace korvalin::traj {

namespace {

// The cell of a CRYST1 line (columns 7-15, 16-24, 25-33 the lengths, 34-40,
// 41-47, 48-54 the angles).
std::optional<Cell> cryst1_cell(std::string_view line) {
    // Zero-based start and width: columns 7-15 become {6, 9}.
    static constexpr std::size_t kFields[6][2] = {{6, 9}, {15, 9}, {24, 9}, {33, 7}, {40, 7}, {47, 7}};
    Cell cell{};
    for (std::size_t k = 0; k < 6; ++k) {
        // Only the field's start must lie inside the line; substr clamps the width, so a shortened
        // last field is still read.
        if (line.size() <= kFields[k][0]) return std::nullopt;
        const auto value = text::parse_f64(text::trim(line.substr(kFields[k][0], kFields[k][1])));
        if (!value || !std::isfinite(*value)) return std::nullopt;
        cell[k] = *value;
    }
    if (!(cell[0] > 0.0 && cell[1] > 0.0 && cell[2] > 0.0)) return std::nullopt;
    const bool placeholder = std::abs(cell[0] - 1.0) < 1e-6 && std::abs(cell[1] - 1.0) < 1e-6 &&
                             std::abs(cell[2] - 1.0) < 1e-6 && std::abs(cell[3] - 90.0) < 1e-6 &&
                             std::abs(cell[4] - 90.0) < 1e-6 && std::abs(cell[5] - 90.0) < 1e-6;
    if (placeholder) return std::nullopt;
    return cell;
}

}  // namespace

std::vector<std::optional<Cell>> pdb_model_cells(std::string_view text) {
    // For each model: the last CRYST1 before it, and the first after its end.
    std::vector<std::optional<Cell>> before;
    std::vector<std::optional<Cell>> after;
    std::optional<Cell> last;
    bool waiting_after = false;  // a model ended and no CRYST1 has come since
    bool first_cryst_after_a_model = false;
    bool seen_cryst = false;
    text::LineCursor lines(text);
    std::string_view line;
    while (lines.next(line)) {
        if (line.starts_with("MODEL ") || line == "MODEL") {
            before.push_back(last);
            after.emplace_back();
            waiting_after = false;
        } else if (line.starts_with("ENDMDL")) {
            // An ENDMDL before any MODEL has no slot, and after.back() below needs one.
            waiting_after = !after.empty();
        } else if (line.starts_with("CRYST1")) {
            const std::optional<Cell> cell = cryst1_cell(line);
            if (!seen_cryst) first_cryst_after_a_model = waiting_after;
            seen_cryst = true;
            // An unusable cell replaces the earlier one too, so later models get none, not a stale
            // cell.
            last = cell;
            if (waiting_after) {
                after.back() = cell;
                waiting_after = false;
            }
        }
    }
    // With MODEL, ENDMDL, CRYST1 A, MODEL, ENDMDL, CRYST1 B, `after` holds A, B and `before` holds
    // none, A.
    return first_cryst_after_a_model ? after : before;
}

}  // namespace korvalin::traj

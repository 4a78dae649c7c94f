/*
 * Turns a window of PDB lines into one batch of atom rows in a single forward pass. parse_window
 * cuts and checks the lines, sends coordinate records through atom_row into the builder, and
 * tracks MODEL records in the caller's serial. It stops in front of the first atom beyond the row
 * limit, and the consumed count tells the caller where the next window starts. next_identity then
 * moves the row and batch numbers on, failing before either would wrap.
 */
#include "pdb/batch/window.hpp"

#include <cmath>
#include <limits>

#include "core/element/element.hpp"
#include "core/span/text_fault.hpp"
#include "core/span/utf8.hpp"
#include "pdb/fixed/element.hpp"
#include "pdb/fixed/fields.hpp"
#include "pdb/hybrid36/codec.hpp"

namespace korvalin::pdb::batch {
namespace {

// Compares against the room left above b, so the test itself cannot overflow.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Never rejects a line: a field that cannot be read gets a default, with a flag or reserved value
// where the row has one.
core::BatchAtomRow atom_row(std::string_view line, const core::ReadOptions& options, std::int32_t model) {
    core::BatchAtomRow row;
    const auto x = fixed::decimal(line, 31, 38);
    const auto y = fixed::decimal(line, 39, 46);
    const auto z = fixed::decimal(line, 47, 54);
    // A missing coordinate is stored as 0, which is also a valid position, so readers have to
    // check position_present.
    row.x = static_cast<float>(x.value_or(0.0));
    row.y = static_cast<float>(y.value_or(0.0));
    row.z = static_cast<float>(z.value_or(0.0));
    // "nan", "inf" and numbers beyond the float range are no position.
    row.position_present = x && y && z && std::isfinite(row.x) && std::isfinite(row.y) && std::isfinite(row.z);
    const auto occupancy = fixed::decimal(line, 55, 60);
    // An absent occupancy counts as full, while an absent B-factor becomes 0; the flags keep these
    // apart from values that were written.
    row.occupancy = occupancy ? static_cast<float>(*occupancy) : 1.0f;
    row.occupancy_absent = !occupancy;
    const auto b_factor = fixed::decimal(line, 61, 66);
    row.b_factor = b_factor ? static_cast<float>(*b_factor) : 0.0f;
    row.b_factor_absent = !b_factor;
    row.chain = fixed::field(line, 22, 22);
    row.component = fixed::field(line, 18, 21);
    row.insertion = fixed::field(line, 27, 27);
    row.atom_name = fixed::field(line, 13, 16);
    row.alt_loc = fixed::field(line, 17, 17);
    row.model = static_cast<std::uint32_t>(model);
    const auto sequence = hybrid36::decode(fixed::raw_field(line, 23, 26), hybrid36::kResidueWidth);
    // The lowest 32-bit value is reserved for "no sequence number", which is why the accepted
    // range starts one above it.
    row.sequence = sequence && *sequence >= std::numeric_limits<std::int32_t>::min() + 1 &&
                           *sequence <= std::numeric_limits<std::int32_t>::max()
                       ? static_cast<std::int32_t>(*sequence)
                       : std::numeric_limits<std::int32_t>::min();
    const auto serial = hybrid36::decode(fixed::raw_field(line, 7, 11), hybrid36::kSerialWidth);
    row.serial = serial && *serial >= 0 && *serial <= std::numeric_limits<std::uint32_t>::max()
                     ? static_cast<std::uint32_t>(*serial)
                     : 0;
    // Comes after the five-column reading because a wide serial, when the line has one, replaces
    // it.
    if (const auto wide = fixed::wide_serial(line)) row.serial = *wide;
    std::tie(row.charge, row.charge_state) = batch_charge(line);
    row.heterogen = fixed::record_name(line) == "HETATM";
    core::Element element = core::Element::from_symbol(fixed::field(line, 77, 78)).value_or(core::Element::unknown());
    // The element columns win; the atom name is consulted only when they give no known element and
    // the options allow it.
    if (!element.is_known() && options.missing_element == core::MissingElementPolicy::InferFromAtomName)
        element = fixed::inferred_element(line);
    row.element = element.atomic_number();
    return row;
}

}  // namespace

// The digit test sees only text that charge_in turned down: two characters led by a digit are
// malformed, and other text counts as absent, the same as blanks.
std::pair<std::int8_t, std::uint8_t> batch_charge(std::string_view line) noexcept {
    if (const auto value = fixed::charge_in(line)) return {*value, 0};
    const std::string_view text = fixed::field(line, 79, 80);
    if (text.size() == 2 && text[0] >= '0' && text[0] <= '9') return {0, 1};
    return {0, 2};
}

// Takes over the builder and updates model_serial in place, so MODEL lines read before a failure
// have already changed it. On failure the rows and the consumed count are not returned.
std::expected<WindowResult, core::StructureBatchError> parse_window(std::string_view window,
                                                                    core::StructureBatchBuilder builder,
                                                                    std::uint32_t row_limit, std::uint8_t previous_stop,
                                                                    const core::ReadOptions& options,
                                                                    std::int32_t& model_serial) {
    WindowResult result;
    result.previous_stop = previous_stop;
    std::size_t at = 0;
    while (at < window.size()) {
        const std::size_t end = window.find('\n', at);
        // A last line without a line feed ends at the window's end. The step is taken from here
        // and not from the trimmed line: "END\r\n" is handled as 3 characters but consumes 5
        // bytes.
        const std::size_t next = end == std::string_view::npos ? window.size() : end + 1;
        std::string_view line = window.substr(at, (end == std::string_view::npos ? window.size() : end) - at);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // Both text checks come before the record name is looked at, so bad bytes in a record that
        // would be skipped fail the window too.
        if (!core::is_valid_utf8(line)) {
            return std::unexpected(core::StructureBatchError::Finding{
                core::Diagnostic(core::Code::error(1201)).with_message("input is not valid text")});
        }
        if (line.find('\0') != std::string_view::npos) {
            return std::unexpected(core::StructureBatchError::Finding{core::nul_byte_refusal()});
        }
        const std::string_view record = fixed::record_name(line);
        if (record == "ATOM" || record == "HETATM" || fixed::serial_in_record_name(line)) {
            // Tested when another atom turns up, not when the limit is filled. With a limit of 2,
            // a third atom stops the loop unconsumed and opens the next window; with just two
            // atoms, trailing records are still consumed and more stays false.
            if (result.rows == row_limit) {
                result.more = true;
                break;
            }
            if (auto pushed = builder.push(atom_row(line, options, model_serial)); !pushed)
                return std::unexpected(std::move(pushed.error()));
            ++result.rows;
        } else if (record == "MODEL") {
            const auto serial = fixed::integer(line, 11, 14);
            // A missing or out-of-range serial falls back to 1 instead of keeping the previous
            // model's number.
            model_serial = serial && *serial >= std::numeric_limits<std::int32_t>::min() &&
                                   *serial <= std::numeric_limits<std::int32_t>::max()
                               ? static_cast<std::int32_t>(*serial)
                               : 1;
        }
        result.consumed = saturating_add(result.consumed, next - at);
        at = next;
    }
    result.stop = result.more ? kStoppedAtRowLimit : 0;
    auto finished = std::move(builder).finish();
    if (!finished) return std::unexpected(std::move(finished.error()));
    result.batch = std::move(*finished);
    // Set after finish(), since the assignment above replaces the whole batch.
    result.batch.start_marker = result.previous_stop;
    result.batch.end_marker = result.stop;
    return result;
}

std::expected<std::pair<std::uint64_t, std::uint64_t>, core::Diagnostic> next_identity(std::uint64_t first,
                                                                                       std::uint64_t index,
                                                                                       std::uint32_t rows) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // Both limits are tested before adding. From first 100 and index 4, a batch of 50 rows leads
    // to {150, 5}.
    if (first > kMax - rows || index == kMax) return std::unexpected(identity_overflow());
    return std::pair{first + rows, index + 1};
}

core::Diagnostic identity_overflow() {
    return core::Diagnostic(core::Code::error(1903))
        .with_severity(core::Severity::Breaking)
        .with_message("PDB batch identity exceeds u64");
}

}  // namespace korvalin::pdb::batch

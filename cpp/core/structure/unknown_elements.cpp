/*
 * Finds the atoms whose element is unknown and words the two diagnostics about them. The count is
 * taken from the per-row flags, so both agree on which atoms are unknown. That count fills either
 * the finding, a warning that the result is partial, or the refusal, an error built on the shared
 * refusal message.
 */
#include "core/structure/unknown_elements.hpp"

#include <algorithm>
#include <span>

#include "core/diagnostic/render.hpp"

namespace korvalin::core {

namespace {

std::string atoms_text(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " atom has" : " atoms have");
}

}  // namespace

std::vector<std::uint8_t> unknown_element_flags(const StructureData& data) {
    const std::uint32_t n = data.atom_count();
    // Rows no chunk holds have no element either.
    std::vector<std::uint8_t> flags(n, 1);
    std::vector<std::uint8_t> numbers;
    for (const AtomChunk& chunk : data.chunks) {
        const std::uint32_t first = std::min(chunk.first_atom(), n);
        // first is at most n, as std::clamp requires; a chunk reaching past n is cut, and one
        // starting there gives no rows.
        const std::uint32_t end = std::clamp(chunk.end_atom(), first, n);
        numbers.resize(end - first);
        const std::span<std::uint8_t> rows(numbers);
        if (!chunk.columns().element.decode(0, rows)) {
            // The fallback rewrites each row, so nothing decode or the previous chunk left in the
            // buffer survives; a missing value becomes 0 and is flagged.
            for (std::uint32_t r = 0; r < rows.size(); ++r) {
                const auto value = chunk.columns().element.get(r);
                rows[r] = value ? *value : 0;
            }
        }
        for (std::uint32_t r = 0; r < rows.size(); ++r) flags[first + r] = is_unknown_element(rows[r]) ? 1 : 0;
    }
    return flags;
}

std::uint64_t unknown_element_count(const StructureData& data) {
    const std::vector<std::uint8_t> flags = unknown_element_flags(data);
    return static_cast<std::uint64_t>(std::count(flags.begin(), flags.end(), std::uint8_t{1}));
}

Diagnostic unknown_element_finding(std::uint64_t count, std::string_view how) {
    std::string text = std::to_string(count);
    // Count 1 with "left out" reads: 1 atom of unknown element was left out, so the result is
    // partial.
    text += count == 1 ? " atom of unknown element was " : " atoms of unknown element were ";
    text += how;
    text += ", so the result is partial; ";
    text += kInferElementsRemedy;
    return Diagnostic(Code::warning(6004)).with_message(text).with_field("missing_element");
}

std::string unknown_element_refusal_message(std::uint64_t count) {
    return atoms_text(count) + " an unknown element, which this analysis needs; " + std::string(kInferElementsRemedy);
}

Diagnostic unknown_element_refusal(std::uint64_t count) {
    return Diagnostic(Code::error(4003))
        .with_message(unknown_element_refusal_message(count))
        .with_context("required", "atom elements")
        .with_context("atoms", std::to_string(count))
        .with_context(kRemedyLabel, kInferElementsRemedy);
}

}  // namespace korvalin::core

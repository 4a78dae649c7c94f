#include "bcif/container/support.hpp"

namespace korvalin::bcif::container {

std::expected<cif::CifValue, core::Diagnostic> masked_value(const codec::Decoded& column,
                                                            std::optional<std::span<const std::int64_t>> mask,
                                                            std::uint64_t row) {
    if (mask && row < mask->size()) {
        const std::int64_t m = (*mask)[static_cast<std::size_t>(row)];
        if (m == 1) return cif::CifValue::inapplicable();
        if (m == 2) return cif::CifValue::unknown();
        if (m != 0) {
            return std::unexpected(core::Diagnostic(core::Code::error(1401)).with_context("mask value", m));
        }
    }
    const std::uint64_t size = codec::decoded_size(column);
    if (row >= size) return std::unexpected(codec::length_error(row, size));
    const auto at = static_cast<std::size_t>(row);
    if (const auto* integers = std::get_if<std::vector<std::int64_t>>(&column)) {
        return cif::CifValue::integer_value((*integers)[at]);
    }
    if (const auto* floats = std::get_if<std::vector<double>>(&column)) {
        return cif::CifValue::float_value((*floats)[at]);
    }
    const auto& table = std::get<codec::StringTable>(column);
    const std::uint32_t index = (*table.indices)[at];
    if (index >= table.dictionary->size()) return std::unexpected(codec::length_error(row, size));
    return cif::CifValue::shared_text((*table.dictionary)[index]);
}

core::Diagnostic container_error(std::string_view text) {
    const int code = text.find("unknown variant") != std::string_view::npos ? 1402 : 1401;
    return core::Diagnostic(core::Code::error(code)).with_message(text);
}

}  // namespace korvalin::bcif::container

/*
 * Builds Arrow fields whose metadata says how their values were produced. decoded() is a shorthand
 * that goes through field(), which takes its label from export_cost_word().
 */
#include "interop/columnar/extension.hpp"

#include <utility>

namespace korvalin::interop::columnar {

std::string_view export_cost_word(ExportCost cost) noexcept {
    switch (cost) {
        case ExportCost::ZeroCopy: return "zero-copy";
        case ExportCost::Decode: return "decode";
        case ExportCost::Copy: return "copy";
    }
    // Reached only for a value outside the enumeration.
    return "copy";
}

arrow::Field field(std::string name, arrow::DataType type, bool nullable, std::optional<std::string_view> extension,
                   ExportCost cost) {
    arrow::Field out{std::move(name), type, nullable, {}};
    out.metadata.emplace_back(std::string(kExportCostKey), std::string(export_cost_word(cost)));
    // Without an extension name the key is left out entirely rather than written with an empty
    // value.
    if (extension) out.metadata.emplace_back(std::string(kExtensionNameKey), std::string(*extension));
    return out;
}

arrow::Field decoded(std::string name, arrow::DataType type, std::optional<std::string_view> extension) {
    return field(std::move(name), type, false, extension, ExportCost::Decode);
}

}  // namespace korvalin::interop::columnar

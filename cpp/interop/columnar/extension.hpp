// Field metadata of korvalin's Arrow tables: every top-level field says how
// its values were produced ("korvalin:export_cost") and fields of a known
// kind name it under the Arrow extension-type key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "interop/arrow/schema.hpp"

namespace korvalin::interop::columnar {

enum class ExportCost : std::uint8_t {
    ZeroCopy = 0,  // a view of the structure's own memory
    Decode = 1,    // decoded or derived from the structure's encoded storage
    Copy = 2,      // values copied into the export
};

// "zero-copy", "decode", "copy".
std::string_view export_cost_word(ExportCost cost) noexcept;

inline constexpr std::string_view kExportCostKey = "korvalin:export_cost";
inline constexpr std::string_view kExtensionNameKey = "ARROW:extension:name";

// The extension names korvalin writes.
namespace extension_name {
inline constexpr std::string_view atom_index = "korvalin.atom_index";
inline constexpr std::string_view residue_index = "korvalin.residue_index";
inline constexpr std::string_view chain_index = "korvalin.chain_index";
inline constexpr std::string_view entity_index = "korvalin.entity_index";
inline constexpr std::string_view symbol_id = "korvalin.symbol_id";
inline constexpr std::string_view coordinates3f = "korvalin.coordinates3f";
inline constexpr std::string_view element = "korvalin.element";
inline constexpr std::string_view validity = "korvalin.validity";
}  // namespace extension_name

// A field whose metadata holds the cost word and, when given, the extension
// name (in that order).
arrow::Field field(std::string name, arrow::DataType type, bool nullable, std::optional<std::string_view> extension,
                   ExportCost cost);

// A non-nullable field labelled "decode".
arrow::Field decoded(std::string name, arrow::DataType type, std::optional<std::string_view> extension = std::nullopt);

}  // namespace korvalin::interop::columnar

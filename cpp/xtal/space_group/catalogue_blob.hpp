#pragma once
// The built-in space-group catalogue as committed constant bytes.

#include <span>

namespace korvalin::xtal::space_group {

// "PDBXSG01", the record count and 530 setting records (106,401 bytes).
std::span<const unsigned char> builtin_catalogue_blob() noexcept;

}  // namespace korvalin::xtal::space_group

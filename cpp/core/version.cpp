/*
 * Returns a view of a string literal, valid until exit.
 */
#include "core/version.hpp"

namespace korvalin::core {

std::string_view version() noexcept { return "0.6.4"; }

}  // namespace korvalin::core

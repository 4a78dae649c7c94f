#pragma once

#include <string_view>

namespace korvalin::core {

// The toolkit's version text, as reported by korvalin.__version__.
std::string_view version() noexcept;

}  // namespace korvalin::core

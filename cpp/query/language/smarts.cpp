#include "query/language/smarts.hpp"

namespace korvalin::query {

std::expected<SmartsPattern, SmartsError> parse_smarts(std::string_view) {
    return std::unexpected(SmartsError{0, "SMARTS patterns are not available in this build"});
}

}  // namespace korvalin::query

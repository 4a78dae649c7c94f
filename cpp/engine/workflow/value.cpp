#include "engine/workflow/value.hpp"

#include "core/util/fnv.hpp"

namespace korvalin::engine::workflow {

TypeIdentity identity_of_mangled_name(std::string_view mangled) noexcept {
    // Two independent 64-bit hashes: FNV-1a of the name, and FNV-1a of the
    // name's length followed by the name read backwards.
    core::Fnv1a64 forward;
    forward.update(mangled);
    core::Fnv1a64 backward;
    for (std::size_t n = mangled.size(); n != 0; n >>= 8) backward.update_byte(static_cast<std::uint8_t>(n & 0xff));
    for (auto it = mangled.rbegin(); it != mangled.rend(); ++it) backward.update_byte(static_cast<std::uint8_t>(*it));
    return {forward.value(), backward.value()};
}

}  // namespace korvalin::engine::workflow

/*
 * Renders an error as prefixed text for readers and as an errno code for C stream callbacks, both
 * chosen by its kind.
 */
#include "interop/arrow/error.hpp"

#include <cerrno>

namespace korvalin::interop::arrow {

std::string ArrowError::to_string() const {
    switch (kind) {
        case Kind::InvalidArgument: return "Invalid argument error: " + message;
        case Kind::Memory: return "Memory error: " + message;
        case Kind::External: return "External error: " + message;
    }
    return message;
}

int ArrowError::errno_code() const noexcept {
    switch (kind) {
        case Kind::InvalidArgument: return EINVAL;
        case Kind::Memory: return ENOMEM;
        case Kind::External: return EIO;
    }
    // Reached only if `kind` holds none of the enumerators.
    return EIO;
}

}  // namespace korvalin::interop::arrow

/*
 * Builds IoError values from errno codes or fixed texts; the predicates compare the stored code
 * alone, so errors made with code 0 match none of them.
 */
#include "core/io/io_error.hpp"

#include <cerrno>
#include <cstring>

namespace korvalin::core {

IoError IoError::from_errno(int code) {
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not be in the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    std::string message = text != nullptr ? text : "unknown error";
    message += " (os error ";
    message += std::to_string(code);
    message += ')';
    return IoError(code, std::move(message));
}

// Call this straight after the failed call, before anything else can overwrite errno.
IoError IoError::last() { return from_errno(errno); }

IoError IoError::with_text(std::string text) { return IoError(0, std::move(text)); }

IoError IoError::unexpected_eof() { return IoError(0, "failed to fill whole buffer"); }

// Carrying ECANCELED is what makes `is_cancelled` recognise it.
IoError IoError::cancelled() { return IoError(ECANCELED, "operation cancelled"); }

bool IoError::is_not_found() const { return code_ == ENOENT; }

bool IoError::is_already_exists() const { return code_ == EEXIST; }

bool IoError::is_cancelled() const { return code_ == ECANCELED; }

}  // namespace korvalin::core

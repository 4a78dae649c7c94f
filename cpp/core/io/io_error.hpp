#pragma once

#include <string>

namespace korvalin::core {

/// An input/output failure: an operating-system error (errno) or one of our own
/// errors with a fixed text (invalid data, invalid input, unexpected end of file).
/// `message()` is the text reported to users as the "reason" of a failure.
class IoError {
public:
    /// The operating-system error `code` (an errno value).
    static IoError from_errno(int code);
    /// The current value of errno.
    static IoError last();
    /// An error of our own that is not an operating-system code.
    static IoError with_text(std::string text);
    /// A read that ended before the bytes it needed were there.
    static IoError unexpected_eof();
    /// A wait for input that the call's cancellation ended ("operation
    /// cancelled", ECANCELED).
    static IoError cancelled();

    /// The errno value, 0 for errors of our own.
    int os_code() const { return code_; }
    bool is_not_found() const;
    bool is_already_exists() const;
    bool is_cancelled() const;
    const std::string& message() const { return text_; }

private:
    IoError(int code, std::string text) : code_(code), text_(std::move(text)) {}
    int code_ = 0;
    std::string text_;
};

}  // namespace korvalin::core

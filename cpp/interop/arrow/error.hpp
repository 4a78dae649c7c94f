// The error value of the Arrow layer: a kind and a message, printed the way
// Arrow consumers print them ("Invalid argument error: ...").
#pragma once

#include <string>

namespace korvalin::interop::arrow {

struct ArrowError {
    enum class Kind { InvalidArgument, Memory, External };

    Kind kind = Kind::InvalidArgument;
    std::string message;

    static ArrowError invalid_argument(std::string text) { return {Kind::InvalidArgument, std::move(text)}; }
    static ArrowError memory(std::string text) { return {Kind::Memory, std::move(text)}; }
    static ArrowError external(std::string text) { return {Kind::External, std::move(text)}; }

    // "Invalid argument error: " / "Memory error: " / "External error: "
    // followed by the message.
    std::string to_string() const;
    // The errno value a C stream callback returns for this error.
    int errno_code() const noexcept;

    friend bool operator==(const ArrowError&, const ArrowError&) = default;
};

}  // namespace korvalin::interop::arrow

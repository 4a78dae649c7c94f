#pragma once
// The error of building a mesh from caller-given normals and of reading an
// external surface program's output.

#include <cstdint>
#include <string>

namespace korvalin::surface {

struct SurfaceOutputError {
    enum class Kind : std::uint8_t { Io, Cancelled, Invalid, Limit };

    Kind kind = Kind::Invalid;
    // Io: the platform's text. Invalid: the detail after the fixed prefix.
    // Limit: the word ("bytes", "line length", "records", ...).
    std::string text;

    static SurfaceOutputError io(std::string text) { return {Kind::Io, std::move(text)}; }
    static SurfaceOutputError cancelled() { return {Kind::Cancelled, {}}; }
    static SurfaceOutputError invalid(std::string detail) { return {Kind::Invalid, std::move(detail)}; }
    static SurfaceOutputError limit(std::string word) { return {Kind::Limit, std::move(word)}; }

    // "execution cancelled", "invalid molecular surface output: " + detail,
    // "molecular surface output exceeds its " + word + " limit", or the I/O text.
    std::string message() const {
        switch (kind) {
            case Kind::Io: return text;
            case Kind::Cancelled: return "execution cancelled";
            case Kind::Invalid: return "invalid molecular surface output: " + text;
            case Kind::Limit: return "molecular surface output exceeds its " + text + " limit";
        }
        return text;
    }

    friend bool operator==(const SurfaceOutputError&, const SurfaceOutputError&) = default;
};

}  // namespace korvalin::surface

/*
 * Gives each error kind its text: some use a fixed sentence or the text and status fields, the
 * others pass on the message of the nested error belonging to that kind.
 */
#include "surface/native_solver/native_surface.hpp"

namespace korvalin::surface {

std::string NativeSurfaceError::message() const {
    switch (kind) {
        case Kind::Invalid: return "invalid native surface input: " + text;
        case Kind::Io: return text;
        case Kind::Workspace: return workspace.message();
        case Kind::Memory: return memory.message();
        case Kind::Cancelled: return "execution cancelled";
        case Kind::TimedOut: return "native surface provider exceeded its time limit";
        case Kind::Failed: return "native surface provider failed with status " + status + ": " + text;
        case Kind::Output: return output.message();
        case Kind::Position: return position.message();
    }
    // Reached only by a value outside the enumerators.
    return text;
}

}  // namespace korvalin::surface

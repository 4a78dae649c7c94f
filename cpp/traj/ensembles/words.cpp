/*
 * Turns a rejected option word into text that quotes it and lists the choices, and wraps that same
 * text as an error diagnostic.
 */
#include "traj/ensembles/words.hpp"

#include "core/contract/policy_fields.hpp"

namespace korvalin::traj {

std::string UnknownWord::message() const {
    std::string out;
    core::contract::append_debug_quoted(out, value);
    out += " is not a ";
    out += option;
    out += "; the choices are ";
    out += expected;
    return out;
}

core::Diagnostic UnknownWord::to_diagnostic() const {
    return core::Diagnostic(core::Code::error(5101)).with_message(message());
}

}  // namespace korvalin::traj

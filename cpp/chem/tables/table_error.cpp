/*
 * Renders a table failure as text, as a code and as a diagnostic, all from the one variant that
 * holds its cause. The message picks its wording by the alternative's type, while the code goes by
 * its position in the variant. to_diagnostic joins the two.
 */
#include "chem/tables/table_error.hpp"

#include <utility>

namespace korvalin::chem {

namespace {

// Merges the call operators of several lambdas into one overload set, so that std::visit picks by
// type; an alternative that no lambda accepts fails to compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

std::string TableError::message() const {
    std::string out;
    std::visit(
        Overloaded{
            [&](const MissingFile& e) { out.append("no ").append(e.kind).append(" table at ").append(e.path); },
            [&](const NoTable& e) {
                out.append("no ").append(e.kind).append(" table: ").append(e.reason).append("; ");
                // With option "radii" the advice starts "pass a table file or a cache entry name
                // as radii=..., "; with an empty option it goes straight on to the profile line.
                if (!e.option.empty()) {
                    out.append("pass a table file or a cache entry name as ").append(e.option).append("=..., ");
                }
                out.append("name a cache entry on a `").append(e.kind).append(":` line of the profile, or store one ");
                out.append("in the data directory with korvalin.data.fetch(manifest, name, limits)");
            },
            [&](const CannotRead& e) { out.append("cannot read ").append(e.path).append(": ").append(e.message); },
            [&](const PolicyConflict& e) {
                out.append("the ").append(e.kind).append(" table `").append(e.asked);
                out.append("` was asked for, but the policy names `").append(e.policy);
                out.append("`; drop the argument to use the policy's table, or set the policy to `").append(e.asked);
                out.append("`");
            },
            [&](const Malformed& e) { out.append(e.origin).append(": ").append(e.error.display()); },
        },
        detail);
    return out;
}

core::Code TableError::code() const noexcept {
    // The numbers follow the order of alternatives in `detail`, so reordering or inserting one
    // there shifts the codes without a compile error.
    switch (detail.index()) {
        case 0:
        case 1: return core::Code::error(7102);
        case 2: return core::Code::error(7101);
        case 3: return core::Code::error(7103);
        default: return core::Code::error(2201);
    }
}

core::Diagnostic TableError::to_diagnostic() const {
    core::Diagnostic diagnostic = core::Diagnostic(code()).with_message(message());
    // The file that could not be read, for the caller's exception.
    if (const auto* e = std::get_if<CannotRead>(&detail)) diagnostic.with_context("path", e->path);
    return diagnostic;
}

}  // namespace korvalin::chem

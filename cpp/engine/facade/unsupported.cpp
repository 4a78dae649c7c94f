/*
 * Builds the E1001 error that refuses a format: the reader and writer variants differ in their
 * message alone and share one helper, which attaches the format word and the component word found
 * by a switch over the format.
 */
#include "engine/facade/unsupported.hpp"

namespace korvalin::engine::facade {

namespace {

core::Diagnostic unlinked(core::Format format, std::string_view message) {
    return core::Diagnostic(core::Code::error(1001))
        .with_message(message)
        .with_context("format", core::format_word(format))
        .with_context("crate", component_of(format));
}

}  // namespace

std::string_view component_of(core::Format format) noexcept {
    switch (format) {
        case core::Format::Mmcif:
        case core::Format::Pdbml: return "korvalin-cif";
        case core::Format::BinaryCif: return "korvalin-bcif";
        case core::Format::Mmtf:
        case core::Format::Pdb:
        case core::Format::Pqr:
        case core::Format::Pdbqt: return "korvalin-pdb";
        case core::Format::Sdf:
        case core::Format::Mol2:
        case core::Format::SmallMoleculeCif: return "korvalin-chem";
        // Auto names no concrete format, so it leaves the switch and shares the fallback word
        // below; with no default label, a compiler can warn when a new format lacks a case.
        case core::Format::Auto: break;
    }
    return "unlinked-format";
}

core::Diagnostic unsupported(core::Format format) {
    return unlinked(format, "this build does not include a reader for the detected format");
}

core::Diagnostic unsupported_writer(core::Format format) {
    return unlinked(format, "this format has no bounded incremental writer");
}

}  // namespace korvalin::engine::facade

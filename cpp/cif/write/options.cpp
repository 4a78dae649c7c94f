/*
 * Turns write failures into messages and diagnostics. CifWriteError::message builds one sentence
 * per kind from the payload fields that kind uses, and its to_diagnostic wraps that sentence.
 * CifWriteToError passes a projection failure on to those two and otherwise works from the IoError
 * it holds.
 */
#include "cif/write/options.hpp"

#include "core/diagnostic/render.hpp"
#include "core/io/output_sink.hpp"

namespace korvalin::cif::write {

std::string CifWriteError::message() const {
    using std::to_string;
    // With no default case, a compiler can warn when a new Kind has no message. A value outside
    // the enumerators falls through to the empty string at the end.
    switch (kind) {
        case Kind::MissingBlockId:
            return "canonical CIF needs `_entry.id` or an explicit `CifWriteOptions::with_block_id`";
        case Kind::InvalidBlockId: return "`" + text + "` is not a valid CIF block id";
        case Kind::MissingModelNumber: return "model at position " + to_string(first) + " has no deposited number";
        case Kind::ModelPositionOutOfRange:
            return "model position " + to_string(first) + " exceeds the supported index range";
        case Kind::RowCountOverflow: return "canonical atom-site row count exceeds the platform range";
        case Kind::MissingAtomItem: return "atom " + to_string(first) + " has no required `" + std::string(item) + "`";
        case Kind::MissingSourceId: return "atom " + to_string(first) + " has no source `_atom_site.id`";
        case Kind::AbsentBondAtom: return "bond " + to_string(first) + " refers to absent atom " + to_string(second);
        case Kind::MissingEndpointItem:
            // With first 4, second 2 and item label_asym_id this reads: bond 4 endpoint 2 has no
            // required label_asym_id.
            return "bond " + to_string(first) + " endpoint " + to_string(second) + " has no required `" +
                   std::string(item) + "`";
        case Kind::ConnectionIdsNotGenerated:
            return "canonical connectivity requires explicit generated connection identifiers";
        case Kind::UnfaithfulText:
            return "a text value of " + text + " cannot be written so that it reads back unchanged";
    }
    return {};
}

core::Diagnostic CifWriteError::to_diagnostic() const {
    std::string text = message();
    // The text is used twice. In a call chain the earlier call is sequenced before the arguments
    // of the later one (since C++17), so with_message gets the text before the move hands it to
    // the reason.
    core::Diagnostic d =
        core::Diagnostic(core::Code::error(4105)).with_message(text).with_context("reason", std::move(text));
    // E4105's hint (choose another format) does not mend a block name.
    if (kind == Kind::InvalidBlockId || kind == Kind::MissingBlockId) {
        d.with_context(core::kRemedyLabel,
                       "pass a non-empty block_id of printable ASCII without blanks, quotes, # or brackets; it is "
                       "the name after data_ on the block's first line");
    }
    return d;
}

std::string CifWriteToError::message() const {
    if (const CifWriteError* p = projection()) return p->message();
    // The variant has two alternatives, so a null projection() means the IoError is the one held.
    return std::get<core::IoError>(error).message();
}

core::Diagnostic CifWriteToError::to_diagnostic(std::string_view destination) const {
    if (const CifWriteError* p = projection()) return p->to_diagnostic();
    return core::output_error_name(destination, std::get<core::IoError>(error));
}

}  // namespace korvalin::cif::write

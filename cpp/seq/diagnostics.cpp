/*
 * Turns the library's error values into diagnostics, each built from a code, the error's message
 * and, where there is something to add, labelled context. Alignment and MSA errors bring their own
 * codes, while both kinds of tree error share one and are told apart by message and remedy. The
 * `remedy` overloads choose the advice and do nothing else, so wording can change there without
 * touching how a diagnostic is put together.
 */
#include "seq/diagnostics.hpp"

#include "core/diagnostic/render.hpp"

namespace korvalin::seq {

core::Diagnostic to_diagnostic(const AlignError& error) {
    core::Diagnostic d = core::Diagnostic(core::Code::error(code(error))).with_message(message(error));
    // Only this kind carries byte counts; for the others the context would show two zeros.
    if (error.kind == AlignError::Kind::TraceOverBudget) {
        d.with_context("allocation", "alignment trace matrix")
            .with_context("requested_bytes", error.requested)
            .with_context("available_bytes", error.available)
            .with_context(core::kRemedyLabel,
                          "raise the memory budget with ExecutionContext(memory_budget=...) or the "
                          "KORVALIN_MEMORY_BUDGET environment variable, or align shorter segments; a global "
                          "alignment needs no trace matrix");
    }
    return d;
}

core::Diagnostic to_diagnostic(const MsaError& error) {
    return core::Diagnostic(core::Code::error(code(error))).with_message(message(error));
}

namespace {

// What to do about a Newick text that does not read: the format it looks
// like decides first, then the kind.
std::string_view remedy(const NewickError& error) noexcept {
    using Format = NewickError::Format;
    using Kind = NewickError::Kind;
    // A recognised foreign format wins because advice on Newick syntax would not help there: a
    // FASTA text needs another reader, not a corrected bracket. Only text taken for Newick goes on
    // to the second switch.
    switch (error.looks_like) {
        case Format::Fasta: return "this reads Newick trees; read FASTA text with sequence.parse_fasta";
        case Format::Stockholm: return "this reads Newick trees; pass the Newick text of a tree, not the alignment";
        case Format::Nexus:
            return "pass the Newick text of one tree: in a NEXUS file, what follows '=' on a TREE line of its TREES "
                   "block";
        case Format::Hash:
            return "pass the Newick text of a tree; Newick has no '#' lines (its comments go in square brackets)";
        case Format::Newick: break;
    }
    switch (error.kind) {
        // For example, "(A,B);(C,D);" holds two trees and needs two calls.
        case Kind::SecondTree: return "read each tree with its own call: split the text after each ';'";
        case Kind::NameSpansLines:
            return "quote a name that holds a line end ('two lines'), or pass the Newick text of a tree";
        case Kind::InvalidLength:
            return "write a branch length as a decimal number after ':' (0.25, 1e-3, or inf or NaN)";
        // These three share the general advice after the switch, which relies on the message to
        // name the byte.
        case Kind::UnexpectedCharacter:
        case Kind::UnexpectedEnd:
        case Kind::EmptyLeafName: break;
    }
    return "correct the Newick text at the byte the message names: children in parentheses separated by ',', a "
           "name for every leaf, at most one ';' at the end; quote a name that holds a blank, a quote or one of "
           "(),:;[]";
}

// Returns views of string literals, as the overload above does, so the result outlives the error.
// The empty view at the end is reached only by a value outside the enumeration.
std::string_view remedy(RerootError error) noexcept {
    switch (error) {
        case RerootError::LeafNotFound: return "name a leaf of the tree; Tree.leaves() lists them";
        case RerootError::AmbiguousLeaf: return "reroot on a leaf whose name no other leaf has";
        case RerootError::InvalidFraction: return "pass a fraction from 0 (at the leaf) to 1 (at its neighbour)";
        case RerootError::InvalidBranch:
            return "rerooting moves lengths between branches: give every branch a finite length of zero or more";
        case RerootError::NotBinary: return "a tree of one leaf has no branch to reroot on";
    }
    return {};
}

}  // namespace

// The remedy is attached in every case, since the overload for Newick errors ends in general
// advice and never returns an empty text.
core::Diagnostic to_diagnostic(const NewickError& error) {
    return core::Diagnostic(core::Code::error(2101))
        .with_message(message(error))
        .with_context(core::kRemedyLabel, remedy(error));
}

core::Diagnostic to_diagnostic(RerootError error) {
    return core::Diagnostic(core::Code::error(2101))
        .with_message(message(error))
        .with_context(core::kRemedyLabel, remedy(error));
}

}  // namespace korvalin::seq

// The bridge from native failures to the exception classes of korvalin.errors.
//
// The native module defines no exception classes: it imports korvalin.errors
// once, looks classes up by name and calls them with the message and the
// keywords code, remedy, span and findings. Every function here returns the
// error to raise as a nanobind::python_error (callers `throw` it); none of
// them throws on its own except where stated.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>

namespace korvalin::core {
class Diagnostic;
struct StructureData;
}  // namespace korvalin::core

namespace korvalin::python::error {

// The korvalin.errors module, imported on first use and kept for the
// process. Throws the import error when the import fails (the next call
// tries again).
nanobind::object errors_module();

// The `stacklevel` of a warning the native module issues, so that it names
// the caller's line: 1 (the innermost Python frame) plus the innermost frames
// that are the package's own Python forms of native callables (the files
// korvalin._signatures.WRAPPER_FILES lists). A native function called
// straight (no such frame) gets 1. Needs the interpreter lock; never fails.
int caller_stack_level();

// One core diagnostic as a korvalin.errors.Diagnostic (six positional
// arguments). Throws the failure; no fallback.
nanobind::object diagnostic_value(const core::Diagnostic& diagnostic);

// A new list of Diagnostic objects, in order. Throws the first failure.
nanobind::list diagnostic_list(std::span<const core::Diagnostic> diagnostics);

// Builds the exception instance of class `class_name`. With a primary
// diagnostic the keywords code, remedy and span come from it; `findings` is
// always passed, as a tuple. Throws the failure that prevented it.
nanobind::object build(std::string_view class_name, const std::string& message, const core::Diagnostic* primary,
                       std::span<const core::Diagnostic> findings);

// The error to raise for a failure described by diagnostics (the first one
// is the primary). Never fails: a broken bridge gives RuntimeError. Callable
// with or without the interpreter lock.
nanobind::python_error from_findings_as(std::string_view class_name, std::span<const core::Diagnostic> findings,
                                        std::string message);

// The error to raise for a failure with a message and no diagnostic.
nanobind::python_error plain(std::string_view class_name, std::string message);

// RuntimeError "<message> (<failure class>: <failure text>)", from the
// currently set Python error (which is cleared).
nanobind::python_error broken(const std::string& message);

// Calls class `class_name` of korvalin.errors with the message and `kwargs`;
// throws the failure.
nanobind::object call_class(std::string_view class_name, const std::string& message, nanobind::dict kwargs);

// The error to raise for an exception instance.
nanobind::python_error as_error(nanobind::handle exception);

// The class name for a diagnostic code number.
std::string_view class_for_code(unsigned number);

// The class name for a list of findings: the first one's class, or
// KorvalinError for an empty list.
std::string_view class_for_findings(std::span<const core::Diagnostic> findings);

// The context label of a remedy that belongs to one failure rather than to
// its code: it names the Python keyword or function that mends it. It becomes
// the exception's `remedy` (in place of the code's registered hint), which
// the printed error closes with as its "help" line, and keeps the
// memory-budget remedy off a 7001 failure whose limit is not the budget.
inline constexpr std::string_view kRemedyLabel = "remedy";

// The remedy shown to Python for a diagnostic: its own "remedy" context item,
// else the code's registered hint.
std::string remedy(const core::Diagnostic& diagnostic);

// Issues a warning of class `class_name` of korvalin.errors (a warning class
// taking the keywords code and remedy) for a finding that did not stop the
// call, with the finding's one-line form ("warning[KORVALIN-W4101]: ..."
// and its message) as its text, at the caller's line (caller_stack_level);
// the interpreter lock is held. Throws the failure of the warnings machinery
// (a filter that turns the warning into an error).
void warn(std::string_view class_name, const core::Diagnostic& finding);

// `message` followed by the lines of the diagnostic's long form that say
// where the failure lies: the location (with `path`, the input's name, when
// given), category, item, row and context items, one "\n  = label: value"
// line each. The structured context stays on the Diagnostic objects too.
std::string located(std::string message, const core::Diagnostic& where,
                    std::optional<std::string_view> path = std::nullopt);

// Raises `diagnostic` with the class chosen from its code; the message says
// where, as `located` does.
nanobind::python_error from_diagnostic(const core::Diagnostic& diagnostic);

// Raises a list of findings with the class chosen from the first one
// (KorvalinError for an empty list).
nanobind::python_error from_findings(std::span<const core::Diagnostic> findings, std::string message);

// The error for a failed operation's findings: "no findings" for none, else
// the first one's one-line display, followed by " (and N more)" when there
// are others and by where the first one lies (`located`, with the input's
// name when given); the class comes from the first finding.
nanobind::python_error findings_error(std::span<const core::Diagnostic> findings,
                                      std::optional<std::string_view> path = std::nullopt);

// Makes the exception's message name `argument` when it does not already:
// "argument '<argument>': " and the message (the class stays the same).
void name_argument(nanobind::handle exception, const char* argument);

// Adds the note "while processing '<argument>'" to a caught error's
// exception (where the exception supports notes), and names the argument in
// its message (`name_argument`).
void add_note(const nanobind::python_error& error, const char* argument);

// The pending Python error with the note "while processing '<argument>'"
// added (where the exception supports notes); callers `throw` it.
nanobind::python_error with_note(const char* argument);

// For an analysis that needs every atom's element: raises (through
// from_diagnostic, ConversionError E4003) the refusal that names the atoms
// of unknown element and how to read them with elements, when there are any.
void require_known_elements(const core::StructureData& structure);

// KorvalinIndexError through `plain`.
nanobind::python_error index(std::string message);

// The memory-budget remedy appended to budget failures.
extern const std::string_view memory_budget_remedy;

// Error mapper for any module error type with a `to_diagnostic()` member
// (or a Diagnostic itself): converts it and raises the class chosen from the
// code, with the diagnostic as the one finding.
template <class E>
nanobind::python_error kernel(const E& err) {
    if constexpr (requires { err.to_diagnostic(); }) {
        return from_diagnostic(err.to_diagnostic());
    } else {
        return from_diagnostic(err);
    }
}

// Error mapper for error types without a code: KorvalinValueError with the
// error's text.
template <class E>
nanobind::python_error failure(const E& err) {
    return plain("KorvalinValueError", std::string(err.message()));
}

}  // namespace korvalin::python::error

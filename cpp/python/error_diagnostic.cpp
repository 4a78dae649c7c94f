// The exception bridge for core diagnostics: Diagnostic objects, exceptions
// built from findings, and the memory-budget remedy.
#include <nanobind/stl/string.h>

#include "core/diagnostic/diagnostic.hpp"
#include "core/diagnostic/registry.hpp"
#include "core/structure/unknown_elements.hpp"
#include "python/error.hpp"

namespace nb = nanobind;

namespace korvalin::python::error {
namespace {

// Turns core diagnostics into Python Diagnostic objects and into Python exceptions ready to throw.
// The first finding leads: it supplies the exception's code, remedy and span and, unless the
// caller names a class, picks the class too, so the order of findings matters. The error-returning
// routes meet in from_findings_as, which takes the interpreter lock itself; the helpers that only
// build objects need it held already.
nb::object span_value(const core::Diagnostic& d) {
    if (!d.span) return nb::none();
    return nb::make_tuple(d.span->start.byte_offset, d.span->end);
}

}  // namespace

nb::object diagnostic_value(const core::Diagnostic& d) {
    nb::dict context;
    for (const core::ContextItem& item : d.context) context[item.label.c_str()] = item.value;
    // Where in a document the finding is (category, item and row), as the
    // rendered text shows it, unless the context says it itself.
    if (d.category && !context.contains("category")) context["category"] = *d.category;
    if (d.field && !context.contains("item")) context["item"] = *d.field;
    // Stored as text: row 12 becomes the string "12".
    if (d.row_present && !context.contains("row")) context["row"] = std::to_string(d.row);
    nb::object cls = errors_module().attr("Diagnostic");
    // A string view need not end in a null, so its length goes along to nb::str.
    std::string_view message = d.message();
    // Arguments are positional, so their order must match the constructor of the Python class.
    nb::object value = cls(core::to_string(d.code), nb::str(message.data(), message.size()),
                           std::string(core::code_hint(d.code)), span_value(d),
                           std::string(core::severity_label(d.severity)), context);
    return value;
}

nb::list diagnostic_list(std::span<const core::Diagnostic> diagnostics) {
    nb::list out;
    for (const core::Diagnostic& d : diagnostics) out.append(diagnostic_value(d));
    return out;
}

// With a null primary, code, remedy and span are left out of the keywords rather than passed as
// None; findings is passed even when empty.
nb::object build(std::string_view class_name, const std::string& message, const core::Diagnostic* primary,
                 std::span<const core::Diagnostic> findings) {
    nb::dict kwargs;
    if (primary != nullptr) {
        kwargs["code"] = core::to_string(primary->code);
        kwargs["remedy"] = std::string(core::code_hint(primary->code));
        kwargs["span"] = span_value(*primary);
    }
    kwargs["findings"] = nb::tuple(diagnostic_list(findings));
    return call_class(class_name, message, kwargs);
}

nb::python_error from_findings_as(std::string_view class_name, std::span<const core::Diagnostic> findings,
                                  std::string message) {
    // The empty check must come first, since front() on an empty span is undefined. A message that
    // already names the variable is not given the remedy twice.
    if (!findings.empty() && findings.front().code.number == 7001 &&
        message.find("KORVALIN_MEMORY_BUDGET") == std::string::npos) {
        message += "; ";
        message += memory_budget_remedy;
    }
    nb::gil_scoped_acquire gil;
    try {
        return as_error(build(class_name, message, findings.empty() ? nullptr : &findings.front(), findings));
    } catch (nb::python_error& e) {
        // Building the exception can itself raise; that error becomes the interpreter's current
        // one again before broken() runs.
        e.restore();
        return broken(message);
    }
}

std::string_view class_for_findings(std::span<const core::Diagnostic> findings) {
    return findings.empty() ? std::string_view("KorvalinError") : class_for_code(findings.front().code.number);
}

nb::python_error from_diagnostic(const core::Diagnostic& diagnostic) {
    // The span views the caller's diagnostic without copying it.
    return from_findings_as(class_for_code(diagnostic.code.number), std::span(&diagnostic, 1),
                            std::string(diagnostic.message()));
}

nb::python_error findings_error(std::span<const core::Diagnostic> findings) {
    if (findings.empty()) return from_findings(findings, "no findings");
    std::string message = findings.front().to_string();
    // The first finding is already in the text, so three findings end in " (and 2 more)".
    if (findings.size() > 1) message += " (and " + std::to_string(findings.size() - 1) + " more)";
    return from_findings(findings, std::move(message));
}

nb::python_error from_findings(std::span<const core::Diagnostic> findings, std::string message) {
    return from_findings_as(class_for_findings(findings), findings, std::move(message));
}

void require_known_elements(const core::StructureData& structure) {
    const std::uint64_t unknown = core::unknown_element_count(structure);
    // One error carries the total count; a count of zero returns normally.
    if (unknown > 0) throw from_diagnostic(core::unknown_element_refusal(unknown));
}

}  // namespace korvalin::python::error

// The exception bridge for core diagnostics: Diagnostic objects, exceptions
// built from findings, and the memory-budget remedy.
#include <cctype>

#include <nanobind/stl/string.h>

#include "core/diagnostic/diagnostic.hpp"
#include "core/diagnostic/registry.hpp"
#include "core/diagnostic/render.hpp"
#include "core/structure/unknown_elements.hpp"
#include "python/common/error.hpp"

namespace nb = nanobind;

namespace korvalin::python::error {

// The bridge header spells the label itself instead of including the core header, so the two
// constants are compared at compile time. If they drifted apart, `remedy_item` would stop matching
// and a failure's own remedy would be printed as an ordinary context line.
static_assert(kRemedyLabel == core::kRemedyLabel, "a failure's own remedy has one label in every layer");

namespace {

// None without a span, otherwise the pair (start byte offset, end). The start's line number is
// left out here; only the text built by `located` uses it.
nb::object span_value(const core::Diagnostic& d) {
    if (!d.span) return nb::none();
    return nb::make_tuple(d.span->start.byte_offset, d.span->end);
}

// The first item with the label wins. The pointer refers into `d.context`, so it is valid only
// while `d` lives and its context is unchanged.
const core::ContextItem* remedy_item(const core::Diagnostic& d) {
    for (const core::ContextItem& item : d.context) {
        if (item.label == kRemedyLabel) return &item;
    }
    return nullptr;
}

}  // namespace

std::string remedy(const core::Diagnostic& d) {
    if (const core::ContextItem* item = remedy_item(d)) return item->value;
    return std::string(core::code_hint(d.code));
}

void warn(std::string_view class_name, const core::Diagnostic& finding) {
    nb::dict kwargs;
    kwargs["code"] = core::to_string(finding.code);
    kwargs["remedy"] = remedy(finding);
    const std::string message = finding.to_string();
    nb::object cls = errors_module().attr(nb::str(class_name.data(), class_name.size()));
    nb::object args = nb::make_tuple(nb::str(message.data(), message.size()));
    nb::object warning = nb::steal(PyObject_Call(cls.ptr(), args.ptr(), kwargs.ptr()));
    if (!warning.is_valid()) throw nb::python_error();
    // `warnings.warn` takes the category from the class of a warning instance, so none is passed.
    nb::module_::import_("warnings").attr("warn")(warning, nb::arg("stacklevel") = caller_stack_level());
}

nb::object diagnostic_value(const core::Diagnostic& d) {
    nb::dict context;
    // Labels become dict keys, so when a label repeats, the later value replaces the earlier one.
    for (const core::ContextItem& item : d.context) context[item.label.c_str()] = item.value;
    // Where in a document the finding is (category, item and row), as the
    // rendered text shows it, unless the context says it itself.
    if (d.category && !context.contains("category")) context["category"] = *d.category;
    if (d.field && !context.contains("item")) context["item"] = *d.field;
    // The row is stored as text, like the other context values: row 12 becomes "12".
    if (d.row_present && !context.contains("row")) context["row"] = std::to_string(d.row);
    nb::object cls = errors_module().attr("Diagnostic");
    std::string_view message = d.message();
    // The arguments are positional, so their order is a contract with the Python class: code,
    // message, remedy, span, severity, context.
    nb::object value = cls(core::to_string(d.code), nb::str(message.data(), message.size()), remedy(d), span_value(d),
                           std::string(core::severity_label(d.severity)), context);
    return value;
}

nb::list diagnostic_list(std::span<const core::Diagnostic> diagnostics) {
    nb::list out;
    for (const core::Diagnostic& d : diagnostics) out.append(diagnostic_value(d));
    return out;
}

nb::object build(std::string_view class_name, const std::string& message, const core::Diagnostic* primary,
                 std::span<const core::Diagnostic> findings) {
    nb::dict kwargs;
    // Without a primary diagnostic these keywords are omitted, not passed as None, so the class
    // must accept a call without them.
    if (primary != nullptr) {
        kwargs["code"] = core::to_string(primary->code);
        kwargs["remedy"] = remedy(*primary);
        kwargs["span"] = span_value(*primary);
    }
    kwargs["findings"] = nb::tuple(diagnostic_list(findings));
    return call_class(class_name, message, kwargs);
}

nb::python_error from_findings_as(std::string_view class_name, std::span<const core::Diagnostic> findings,
                                  std::string message) {
    // Only the first finding decides. The budget remedy is skipped when that finding carries its
    // own remedy, or when the message already mentions the variable, which avoids saying it twice.
    // This step touches only C++ strings, so it can run before the lock is taken.
    if (!findings.empty() && findings.front().code.number == 7001 && remedy_item(findings.front()) == nullptr &&
        message.find("KORVALIN_MEMORY_BUDGET") == std::string::npos) {
        message += "; ";
        message += memory_budget_remedy;
    }
    // Taken outside the `try` so that the fallback in the handler also runs with the lock held.
    nb::gil_scoped_acquire gil;
    try {
        return as_error(build(class_name, message, findings.empty() ? nullptr : &findings.front(), findings));
    } catch (nb::python_error& e) {
        // `broken` reads the failure from the interpreter's error indicator, which the caught
        // exception has emptied; it has to be restored first.
        e.restore();
        return broken(message);
    }
}

std::string_view class_for_findings(std::span<const core::Diagnostic> findings) {
    return findings.empty() ? std::string_view("KorvalinError") : class_for_code(findings.front().code.number);
}

namespace {

// `isalnum` is undefined for negative values, which a plain `char` can hold for non-ASCII bytes,
// hence the cast.
bool word_character(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Whether `message` already shows `value`, as a whole word or phrase (not
// inside a longer word: a row 0 is not shown by a code E1202).
bool shows(std::string_view message, std::string_view value) {
    // An empty value counts as shown, which drops its line; it also keeps `front()` and `back()`
    // below off an empty view.
    if (value.empty()) return true;
    // A rejected match does not end the search. For "0" in "E1202 row 0", the match at index 3
    // follows a "2" and fails; the one at index 10 follows a space, ends the text and succeeds.
    for (std::size_t at = message.find(value); at != std::string_view::npos; at = message.find(value, at + 1)) {
        // A boundary is demanded only where the value's own edge is a word character, so a value
        // starting with "(" may directly follow a letter.
        const bool open = at == 0 || !word_character(message[at - 1]) || !word_character(value.front());
        const std::size_t end = at + value.size();
        const bool close = end == message.size() || !word_character(message[end]) || !word_character(value.back());
        if (open && close) return true;
    }
    return false;
}

}  // namespace

std::string located(std::string message, const core::Diagnostic& where, std::optional<std::string_view> path) {
    // What the message already says is not repeated; the rest is shown as the
    // long form's labelled lines (the path on the location line).
    core::Diagnostic shown = where;
    // A span without a counted line (binary inputs) has no location to show;
    // its byte offsets stay in the exception's span.
    if (shown.span && shown.span->start.line == 0) shown.span.reset();
    if (shown.category && shows(message, *shown.category)) shown.category.reset();
    if (shown.field && shows(message, *shown.field)) shown.field.reset();
    if (shown.row_present && shows(message, std::to_string(shown.row))) shown.row_present = false;
    // The remedy is the exception's own `remedy`, which its printed form
    // closes with as the long form's help line.
    core::ContextItems kept;
    for (const core::ContextItem& item : where.context) {
        // A context item that already carries the same path makes the location line's copy
        // redundant. After the reset, the `path &&` guards keep the empty optional from being
        // read.
        if (path && item.label == "path" && item.value == *path) path.reset();
        if (item.label != kRemedyLabel && !shows(message, item.value)) kept.push_back(item);
    }
    shown.context = std::move(kept);
    if (path && shows(message, *path)) path.reset();
    // With nothing left to add, the message is returned unchanged.
    if (shown.span || path || shown.category || shown.field || shown.row_present || !shown.context.empty()) {
        core::Rendered{.diagnostic = shown, .source = std::nullopt, .path = path, .colour = false}.write_where(message);
    }
    return message;
}

nb::python_error from_diagnostic(const core::Diagnostic& diagnostic) {
    return from_findings_as(class_for_code(diagnostic.code.number), std::span(&diagnostic, 1),
                            located(std::string(diagnostic.message()), diagnostic));
}

nb::python_error findings_error(std::span<const core::Diagnostic> findings, std::optional<std::string_view> path) {
    // An empty span has no `front()`, so this case leaves before the lines below.
    if (findings.empty()) return from_findings(findings, "no findings");
    std::string message = findings.front().to_string();
    // The count goes in before `located` appends its lines, so it stays on the headline: three
    // findings give " (and 2 more)".
    if (findings.size() > 1) message += " (and " + std::to_string(findings.size() - 1) + " more)";
    return from_findings(findings, located(std::move(message), findings.front(), path));
}

nb::python_error from_findings(std::span<const core::Diagnostic> findings, std::string message) {
    return from_findings_as(class_for_findings(findings), findings, std::move(message));
}

void require_known_elements(const core::StructureData& structure) {
    const std::uint64_t unknown = core::unknown_element_count(structure);
    // Unlike the functions that return an error for the caller to throw, this one throws itself; a
    // count of zero returns quietly.
    if (unknown > 0) throw from_diagnostic(core::unknown_element_refusal(unknown));
}

}  // namespace korvalin::python::error

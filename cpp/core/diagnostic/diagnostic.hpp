#pragma once
// One finding (Diagnostic), the collecting buffer of a read or operation
// (Diagnostics) and the error value that carries failing findings (Findings).

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/diagnostic/code.hpp"
#include "core/span/location.hpp"
#include "core/util/inline_vector.hpp"

namespace korvalin::core {

// One key/value pair of a finding's context. Labels may repeat.
struct ContextItem {
    std::string label;
    std::string value;

    friend bool operator==(const ContextItem&, const ContextItem&) = default;
};

// The ordered context items of a finding, used like a vector of them. The
// first two live inside the finding, so the common finding of one or two
// short items takes no heap block of its own (readers make one per atom of
// some files); more move to the heap together.
class ContextItems : public InlineVector<ContextItem, 2, std::uint32_t> {
public:
    using InlineVector::emplace_back;
    using InlineVector::InlineVector;

    // Builds the item in place from its two texts, without first making the
    // strings and moving them in (findings made once per atom use this).
    ContextItem& emplace_back(std::string_view label, std::string_view value) {
        return emplace_made([&] { return ContextItem{std::string(label), std::string(value)}; });
    }
};

// A finding: a code, a severity, an optional explicit message, an optional
// source span, category, item and row, and ordered context items.
//
// Builder operations return the diagnostic, so findings are made in one
// expression:
//   Diagnostic(Code::error(7101)).with_message("input file could not be opened")
//       .with_context("path", path).with_context("reason", reason)
// Creating a diagnostic from a code allocates nothing.
class Diagnostic {
public:
    Code code;
    Severity severity = Severity::Breaking;
    bool row_present = false;
    std::uint64_t row = 0;
    std::optional<std::string> explicit_message;
    std::optional<ByteSpan> span;
    std::optional<std::string> category;
    std::optional<std::string> field;
    ContextItems context;

    // Severity starts as the registry default of the code (Breaking when the
    // code is not registered).
    explicit Diagnostic(Code code) noexcept;

    // The explicit message, else the registered title, else
    // "unregistered diagnostic code".
    std::string_view message() const noexcept;

    // The one-line form: "error[KORVALIN-E6102]: execution worker budget must be non-zero".
    std::string to_string() const;

    // Replaces the explicit message.
    Diagnostic& with_message(std::string_view text) &;
    Diagnostic with_message(std::string_view text) &&;

    // Appends (label, value) after the items already present.
    Diagnostic& with_context(std::string_view label, std::string_view value) &;
    Diagnostic with_context(std::string_view label, std::string_view value) &&;
    Diagnostic& with_context(std::string_view label, std::string value) &;
    Diagnostic with_context(std::string_view label, std::string value) &&;
    Diagnostic& with_context(std::string_view label, const char* value) & {
        return with_context(label, std::string_view(value));
    }
    Diagnostic with_context(std::string_view label, const char* value) && {
        return std::move(*this).with_context(label, std::string_view(value));
    }
    // Integers are written in decimal without separators.
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    Diagnostic& with_context(std::string_view label, T value) & {
        return with_context(label, std::to_string(value));
    }
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    Diagnostic with_context(std::string_view label, T value) && {
        return std::move(*this).with_context(label, std::to_string(value));
    }

    // Sets the source span, replacing any previous one.
    Diagnostic& at(const ByteSpan& where) &;
    Diagnostic at(const ByteSpan& where) &&;

    // Setters for the fields producers otherwise assign directly.
    Diagnostic& with_severity(Severity level) &;
    Diagnostic with_severity(Severity level) &&;
    Diagnostic& with_category(std::string_view name) &;
    Diagnostic with_category(std::string_view name) &&;
    Diagnostic& with_field(std::string_view name) &;
    Diagnostic with_field(std::string_view name) &&;
    Diagnostic& with_row(std::uint64_t row_number) &;
    Diagnostic with_row(std::uint64_t row_number) &&;

    // The value of the first context item with this label, if any.
    std::optional<std::string_view> context_value(std::string_view label) const noexcept;

    friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

// The structured debug form: the type name and every field by name, in the
// order code, severity, row_present, row, message, span, category, field,
// context, e.g. `Diagnostic { code: Code { number: 7101, kind: Error },
// severity: Breaking, row_present: false, row: 0, message: Some("..."),
// span: None, category: None, field: None, context: [] }`.
std::string debug_string(const Diagnostic& diagnostic);

// The collecting buffer of one read or operation. Keeps at most `ceiling`
// findings, counts the ones dropped past it and remembers the worst severity
// pushed (dropped findings included). Past the ceiling an error (Invalidating
// or Breaking) more severe than some retained finding takes the place of the
// last retained finding of the lowest such severity, which is counted as
// dropped instead: an error that ends a read after thousands of warnings is
// still the one reported.
class Diagnostics {
public:
    static constexpr std::size_t kMinimumCeiling = 10'000;

    Diagnostics() = default;
    // Room for n findings; the ceiling is max(n, 10,000).
    static Diagnostics with_capacity(std::size_t n);

    void push(Diagnostic diagnostic);
    // Room for n findings in all, never more than the ceiling and the summary
    // finish() may add.
    void reserve(std::size_t n);
    // Appends a finding of `code`, with the code's default severity, built in
    // place, and returns it for the caller to complete (span, context, ...)
    // without moving it again: the way for findings made once per atom or row.
    // Past the ceiling the finding is only counted and the result is nullptr.
    // The caller leaves the severity as it is, since the worst severity has
    // already seen it.
    Diagnostic* emplace(Code code);
    void extend(std::vector<Diagnostic> diagnostics);
    // Takes over an unfinished collection: its retained findings are pushed in
    // order, its suppressed findings are added to the count and its worst
    // severity counts here too, so what either ceiling dropped is not lost.
    void absorb(Diagnostics other);
    // Counts n findings of `severity` that the caller does not build: the
    // suppressed count and the worst severity change as for n findings pushed
    // past the ceiling. Nothing changes when n is 0.
    void count(Severity severity, std::uint64_t n = 1);
    // Whether a finding of `severity` pushed now would be retained: below the
    // ceiling, or an error in the place of a less severe finding. For
    // producers that build findings past the ceiling only when they are kept.
    bool keeps(Severity severity);

    std::optional<Severity> worst() const noexcept { return worst_; }
    std::uint64_t suppressed_count() const noexcept { return suppressed_; }
    std::size_t ceiling() const noexcept { return ceiling_; }
    const std::vector<Diagnostic>& items() const noexcept { return items_; }
    std::size_t size() const noexcept { return items_.size(); }
    bool empty() const noexcept { return items_.empty() && suppressed_ == 0; }
    // True when an error-labelled finding (Invalidating or Breaking) was pushed.
    bool has_errors() const noexcept { return worst_ && *worst_ >= Severity::Invalidating; }

    // The retained findings, most severe first, then by span start (findings
    // without a span last), then by code, ties in push order; followed by one
    // W1901 ("suppressed", "retained") when anything was dropped.
    std::vector<Diagnostic> finish() &&;

private:
    // Puts the retained findings in the order finish() gives them.
    void sort_items();
    // Past the ceiling: the place of the retained finding that one of
    // `severity` takes (the last one of the lowest severity below it), or
    // none when every retained finding is at least as severe.
    std::optional<std::size_t> displaced_slot(Severity severity);
    // Keeps the first `ceiling_` of `list` as the retained findings and pushes
    // the rest past the ceiling.
    void take_whole(std::vector<Diagnostic> list);

    std::vector<Diagnostic> items_;
    // Per severity, where the search for a finding to displace goes on from,
    // downwards: a severity is searched only once every lower one is used up,
    // and no finding of it is made after that, so each search only descends.
    std::array<std::size_t, 5> displace_from_{};
    bool displacing_ = false;
    std::size_t ceiling_ = kMinimumCeiling;
    std::uint64_t suppressed_ = 0;
    std::optional<Severity> worst_;
};

// The error value of an operation that failed with findings. The first
// diagnostic is the primary one.
struct Findings {
    std::vector<Diagnostic> diagnostics;

    Findings() = default;
    explicit Findings(std::vector<Diagnostic> list) : diagnostics(std::move(list)) {}
    Findings(Diagnostic diagnostic) { diagnostics.push_back(std::move(diagnostic)); }  // NOLINT: implicit on purpose

    static Findings from(Diagnostic diagnostic) { return Findings(std::move(diagnostic)); }

    const Diagnostic& primary() const { return diagnostics.front(); }
};

}  // namespace korvalin::core

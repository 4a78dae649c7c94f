#include "core/diagnostic/diagnostic.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>

#include "core/diagnostic/registry.hpp"
#include "core/span/location.hpp"

namespace korvalin::core {

Diagnostic::Diagnostic(Code c) noexcept : code(c), severity(default_severity(c)) {}

std::string_view Diagnostic::message() const noexcept {
    if (explicit_message) return *explicit_message;
    return code_title(code);
}

namespace {

// A text in double quotes with quotes, backslashes and control characters
// escaped.
void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    static constexpr char kHex[] = "0123456789abcdef";
                    out += "\\u{";
                    if (static_cast<unsigned char>(c) >= 0x10) out += '1';
                    out += kHex[static_cast<unsigned char>(c) & 0xf];
                    out += '}';
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void append_optional(std::string& out, const std::optional<std::string>& text) {
    if (!text) {
        out += "None";
        return;
    }
    out += "Some(";
    append_quoted(out, *text);
    out += ')';
}

}  // namespace

std::string debug_string(const Diagnostic& d) {
    std::string out = "Diagnostic { code: Code { number: ";
    out += std::to_string(d.code.number);
    out += d.code.is_error() ? ", kind: Error }" : ", kind: Warning }";
    out += ", severity: ";
    out += severity_name(d.severity);
    out += ", row_present: ";
    out += d.row_present ? "true" : "false";
    out += ", row: ";
    out += std::to_string(d.row);
    out += ", message: ";
    append_optional(out, d.explicit_message);
    out += ", span: ";
    if (d.span) {
        out += "Some(ByteSpan { start: ";
        out += debug_string(d.span->start);
        out += ", end: ";
        out += std::to_string(d.span->end);
        out += " })";
    } else {
        out += "None";
    }
    out += ", category: ";
    append_optional(out, d.category);
    out += ", field: ";
    append_optional(out, d.field);
    out += ", context: [";
    for (std::size_t i = 0; i < d.context.size(); ++i) {
        if (i > 0) out += ", ";
        out += "ContextItem { label: ";
        append_quoted(out, d.context[i].label);
        out += ", value: ";
        append_quoted(out, d.context[i].value);
        out += " }";
    }
    out += "] }";
    return out;
}

std::string Diagnostic::to_string() const {
    std::string text(severity_label(severity));
    text += '[';
    text += core::to_string(code);
    text += "]: ";
    text += message();
    return text;
}

Diagnostic& Diagnostic::with_message(std::string_view text) & {
    explicit_message.emplace(text);
    return *this;
}
Diagnostic Diagnostic::with_message(std::string_view text) && { return std::move(with_message(text)); }

Diagnostic& Diagnostic::with_context(std::string_view label, std::string_view value) & {
    context.emplace_back(label, value);
    return *this;
}
Diagnostic Diagnostic::with_context(std::string_view label, std::string_view value) && {
    return std::move(with_context(label, value));
}

Diagnostic& Diagnostic::with_context(std::string_view label, std::string value) & {
    value.shrink_to_fit();
    context.emplace_back(std::string(label), std::move(value));
    return *this;
}
Diagnostic Diagnostic::with_context(std::string_view label, std::string value) && {
    return std::move(with_context(label, std::move(value)));
}

Diagnostic& Diagnostic::at(const ByteSpan& where) & {
    span = where;
    return *this;
}
Diagnostic Diagnostic::at(const ByteSpan& where) && { return std::move(at(where)); }

Diagnostic& Diagnostic::with_severity(Severity level) & {
    severity = level;
    return *this;
}
Diagnostic Diagnostic::with_severity(Severity level) && { return std::move(with_severity(level)); }

Diagnostic& Diagnostic::with_category(std::string_view name) & {
    category.emplace(name);
    return *this;
}
Diagnostic Diagnostic::with_category(std::string_view name) && { return std::move(with_category(name)); }

Diagnostic& Diagnostic::with_field(std::string_view name) & {
    field.emplace(name);
    return *this;
}
Diagnostic Diagnostic::with_field(std::string_view name) && { return std::move(with_field(name)); }

Diagnostic& Diagnostic::with_row(std::uint64_t row_number) & {
    row_present = true;
    row = row_number;
    return *this;
}
Diagnostic Diagnostic::with_row(std::uint64_t row_number) && { return std::move(with_row(row_number)); }

std::optional<std::string_view> Diagnostic::context_value(std::string_view label) const noexcept {
    for (const auto& item : context) {
        if (item.label == label) return std::string_view(item.value);
    }
    return std::nullopt;
}

Diagnostics Diagnostics::with_capacity(std::size_t n) {
    Diagnostics collection;
    collection.ceiling_ = std::max(n, kMinimumCeiling);
    collection.items_.reserve(n);
    return collection;
}

std::optional<std::size_t> Diagnostics::displaced_slot(Severity severity) {
    // Only an error displaces: past the ceiling, warnings and notes are
    // dropped as they come.
    if (severity < Severity::Invalidating) return std::nullopt;
    if (!displacing_) {
        displacing_ = true;
        displace_from_.fill(items_.size());
    }
    for (std::size_t level = 0; level < static_cast<std::size_t>(severity); ++level) {
        // The search stays on the slot it finds until that slot is taken, so
        // that asking twice gives the same place.
        std::size_t& from = displace_from_[level];
        for (; from > 0; --from) {
            if (static_cast<std::size_t>(items_[from - 1].severity) == level) return from - 1;
        }
    }
    return std::nullopt;
}

void Diagnostics::push(Diagnostic diagnostic) {
    if (!worst_ || diagnostic.severity > *worst_) worst_ = diagnostic.severity;
    if (items_.size() >= ceiling_) {
        if (suppressed_ != std::numeric_limits<std::uint64_t>::max()) ++suppressed_;
        if (const auto slot = displaced_slot(diagnostic.severity)) items_[*slot] = std::move(diagnostic);
        return;
    }
    items_.push_back(std::move(diagnostic));
}

bool Diagnostics::keeps(Severity severity) { return items_.size() < ceiling_ || displaced_slot(severity).has_value(); }

void Diagnostics::take_whole(std::vector<Diagnostic> list) {
    displacing_ = false;
    if (list.size() <= ceiling_) {
        items_ = std::move(list);
        return;
    }
    std::vector<Diagnostic> past(std::make_move_iterator(list.begin() + static_cast<std::ptrdiff_t>(ceiling_)),
                                 std::make_move_iterator(list.end()));
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(ceiling_), list.end());
    items_ = std::move(list);
    for (Diagnostic& diagnostic : past) push(std::move(diagnostic));
}

void Diagnostics::reserve(std::size_t n) { items_.reserve(std::min(n, ceiling_ + 1)); }

Diagnostic* Diagnostics::emplace(Code code) {
    if (items_.size() >= ceiling_) {
        const Severity severity = default_severity(code);
        count(severity);
        const auto slot = displaced_slot(severity);
        if (!slot) return nullptr;
        items_[*slot] = Diagnostic(code);
        return &items_[*slot];
    }
    if (items_.size() == items_.capacity()) {
        // Fewer, larger steps than doubling from one, and never past the ceiling
        // and the one summary finish() may add.
        reserve(std::max<std::size_t>(64, items_.capacity() * 2));
    }
    Diagnostic& made = items_.emplace_back(code);
    if (!worst_ || made.severity > *worst_) worst_ = made.severity;
    return &made;
}

namespace {

// The count of a finished collection's W1901 summary ending `list`, taken
// off the list; 0 when the list has none.
std::uint64_t take_summary(std::vector<Diagnostic>& list) {
    if (list.empty() || !(list.back().code == Code::warning(1901))) return 0;
    const auto suppressed = list.back().context_value("suppressed");
    std::uint64_t count = 0;
    if (!suppressed ||
        std::from_chars(suppressed->data(), suppressed->data() + suppressed->size(), count).ec != std::errc{}) {
        return 0;
    }
    list.pop_back();
    return count;
}

}  // namespace

void Diagnostics::extend(std::vector<Diagnostic> diagnostics) {
    // The findings of a finished collection end with its summary: what it
    // dropped adds to this count rather than standing as one more finding.
    const std::uint64_t summarised = take_summary(diagnostics);
    suppressed_ += std::min(summarised, std::numeric_limits<std::uint64_t>::max() - suppressed_);
    if (items_.empty()) {
        // Taking the list whole keeps the same findings, in the same order, with
        // the same worst severity and count, as pushing them one by one would,
        // without moving each: readers hand over one finding per atom of some
        // files.
        for (const Diagnostic& diagnostic : diagnostics) {
            if (!worst_ || diagnostic.severity > *worst_) worst_ = diagnostic.severity;
        }
        take_whole(std::move(diagnostics));
        return;
    }
    // Geometric growth: a reader that absorbs each model's few findings in turn
    // would otherwise move the whole list once per model.
    const std::size_t wanted = items_.size() + diagnostics.size();
    if (wanted > items_.capacity()) reserve(std::max(wanted, items_.capacity() * 2));
    for (auto& diagnostic : diagnostics) push(std::move(diagnostic));
}

void Diagnostics::absorb(Diagnostics other) {
    if (items_.empty()) {
        // Taking the other's findings whole keeps the same ones, in the same order,
        // as pushing them one by one would.
        take_whole(std::move(other.items_));
    } else {
        extend(std::move(other.items_));
    }
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - suppressed_;
    suppressed_ += std::min(other.suppressed_, room);
    if (other.worst_ && (!worst_ || *other.worst_ > *worst_)) worst_ = other.worst_;
}

void Diagnostics::count(Severity severity, std::uint64_t n) {
    if (n == 0) return;
    if (!worst_ || severity > *worst_) worst_ = severity;
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - suppressed_;
    suppressed_ += std::min(n, room);
}

namespace {

// The order finish() gives: most severe first, then by span start (findings
// without a span last), then by code.
struct OrderKey {
    Severity severity;
    std::uint64_t span;
    Code code;
};

OrderKey order_key(const Diagnostic& d) {
    return OrderKey{d.severity, d.span ? d.span->start.byte_offset : std::numeric_limits<std::uint64_t>::max(), d.code};
}

bool key_before(const OrderKey& a, const OrderKey& b) {
    if (a.severity != b.severity) return a.severity > b.severity;
    if (a.span != b.span) return a.span < b.span;
    return a.code < b.code;
}

}  // namespace

std::vector<Diagnostic> Diagnostics::finish() && {
    // Findings pushed in order (the common case: one reader, one pass) need no
    // sort; equal keys keep their push order either way.
    const bool in_order = std::is_sorted(items_.begin(), items_.end(), [](const Diagnostic& a, const Diagnostic& b) {
        return key_before(order_key(a), order_key(b));
    });
    if (!in_order) sort_items();
    if (suppressed_ > 0) {
        const std::size_t retained = items_.size();
        items_.push_back(
            Diagnostic(Code::warning(1901)).with_context("suppressed", suppressed_).with_context("retained", retained));
    }
    return std::move(items_);
}

void Diagnostics::sort_items() {
    // Sort small keys rather than the findings themselves, then move every
    // finding once into its place: readers of broken files can hold thousands.
    struct Key {
        OrderKey order;
        std::size_t index;
    };
    std::vector<Key> keys;
    keys.reserve(items_.size());
    for (std::size_t i = 0; i < items_.size(); ++i) keys.push_back(Key{order_key(items_[i]), i});
    auto before = [](const Key& a, const Key& b) {
        if (key_before(a.order, b.order)) return true;
        if (key_before(b.order, a.order)) return false;
        return a.index < b.index;
    };
    std::sort(keys.begin(), keys.end(), before);
    std::vector<Diagnostic> sorted;
    sorted.reserve(items_.capacity());
    for (const Key& k : keys) sorted.push_back(std::move(items_[k.index]));
    items_ = std::move(sorted);
}

}  // namespace korvalin::core

#pragma once
// The CIF event parser: turns the token stream into block, loop and value
// events and hands them to a sink.
//
// Writing a sink
// --------------
// Derive from `ValueSink` (mark the class `final` so the parser's calls are
// direct) and add a `finish() &&` that returns the sink's product. Then run
//
//     auto result = cif::parse_with(bytes, MySink{...});
//
// which checks that the bytes are UTF-8, runs the parser and returns either
// `Parsed<Product>` (the product and the ordered findings) or the findings of
// a failed parse.
//
// Events arrive in this order, per data block:
//   block(name)            at every data_ header (after the open loop is
//                          closed), and once with "" when a value arrives
//                          before any header;
//   begin_loop(items)      when the first value of a loop arrives (a loop that
//                          gets no value gets no call);
//   value(column, category, item, text, quote, span)
//                          for every value that has a place: column is the
//                          index within the loop row, 0 for a single item;
//   end_row()              after a single item's value, and after the value
//                          that completes a loop row;
//   bulk_rows(rest)        once per loop, after its first complete row, with
//                          the input from the current position to the end;
//                          a returned byte count n makes the parser skip n
//                          bytes (those rows then produce no value/end_row);
//   close_loop()           when a loop that received a value is closed (by the
//                          next data_, loop_, tag outside a header, save frame
//                          marker or the end of input);
//   finish() &&            at the end of the input when a block was seen.
//
// All texts handed to a sink (names, values, loop items) are views into the
// input and stay valid as long as the input does. A sink cannot stop the
// parse; it may ignore any call. Values are untyped text with their quote
// style: `CifValueRef::parse(text, quote)` applies the typing rule.
//
// Findings of the parse (all carry the registry's default severity):
//   E1106 value before any data_ header (at the value; a "" block opens)
//   E1105 value with no pending tag and no loop (at the value; dropped)
//   E1103 incomplete final loop row (at loop_, category, "items" and
//         "values in the final row")
//   E1105 "an item name was not followed by a value" (no position)
//   E1106 no block by the end (no position; the parse fails)
//   E1101 / E1102 unterminated quote / text field (the parse fails)
//   E1201 "input is not valid text" (the only finding; the parse fails)

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "cif/document/value.hpp"
#include "cif/syntax/lexer.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/span/location.hpp"
#include "core/span/utf8.hpp"

namespace korvalin::cif {

// One item of a loop header, split from its tag.
struct LoopItem {
    std::string_view category;
    std::string_view item;
};

// The interface every sink of the event parser implements.
class ValueSink {
public:
    virtual ~ValueSink() = default;

    virtual void block(std::string_view name) = 0;
    virtual void begin_loop(std::span<const LoopItem> items) { (void)items; }
    virtual void value(std::uint32_t column, std::string_view category, std::string_view item, std::string_view text,
                       QuoteStyle quote, const core::ByteSpan& span) = 0;
    virtual void end_row() {}
    // Bytes of `rest` the sink consumed, or nothing.
    virtual std::optional<std::uint64_t> bulk_rows(std::string_view rest) {
        (void)rest;
        return std::nullopt;
    }
    // The line feeds among the bytes the last `bulk_rows` consumed, where the
    // sink counted them as it read; else the parser counts them.
    virtual std::optional<LineFeeds> bulk_line_feeds() const { return std::nullopt; }
    virtual void close_loop() {}
};

// The interface of a projection that wants typed values rather than raw
// text. The parser never calls it: a sink that selects values for a
// projection types each one (`CifValueRef::parse`) and forwards it here. Like
// a sink, a projection adds a `finish() &&` returning its product, called once
// at the end.
class CifEventSink {
public:
    virtual ~CifEventSink() = default;
    virtual void value(std::string_view category, std::string_view item, const CifValueRef& value,
                       const core::ByteSpan& span) = 0;
};

// A successful parse: the sink's product and the ordered findings.
template <class Product>
struct Parsed {
    Product value;
    std::vector<core::Diagnostic> findings;
};

// Splits a tag into (category, item): one leading "_" dropped, split at the
// first "."; a tag without "." gives the remaining text as both.
std::pair<std::string_view, std::string_view> split_tag(std::string_view tag) noexcept;

// The finding of a lexer error.
core::Diagnostic lex_finding(const LexError& error);

// The refusal of bytes that are no text: E1201 "input is not valid text" for
// invalid UTF-8, or the NUL-byte finding at its line and column; none for text.
std::optional<core::Diagnostic> text_finding(std::string_view bytes);

// The span of a token.
inline core::ByteSpan token_span(const Token& t) noexcept {
    return core::ByteSpan{core::Position{t.start, t.line, t.column}, t.end};
}

// The parser state machine over one sink type. One per parse.
template <class Sink>
class ParseState {
public:
    explicit ParseState(Sink& sink) : sink_(sink) {}

    // Runs over `text` (already known to be UTF-8). True when the end of the
    // input was reached with a block seen: the caller then finishes the sink.
    bool run(std::string_view text);

    core::Diagnostics& diagnostics() noexcept { return diagnostics_; }

private:
    struct Pending {
        std::string_view category;
        std::string_view item;
        core::ByteSpan span;
    };

    void end_loop();
    void on_value(const Token& token);

    Sink& sink_;
    core::Diagnostics diagnostics_;
    std::vector<LoopItem> loop_items_;
    std::uint64_t column_ = 0;
    std::optional<core::ByteSpan> loop_span_;
    std::optional<Pending> pending_;
    bool in_header_ = false;
    bool body_started_ = false;
    bool first_row_done_ = false;
    bool offer_bulk_ = false;
    bool block_seen_ = false;
};

template <class Sink>
void ParseState<Sink>::end_loop() {
    if (!loop_items_.empty() && column_ != 0) {
        core::Diagnostic d(core::Code::error(1103));
        if (loop_span_) d.at(*loop_span_);
        d.with_category(loop_items_.front().category);
        d.with_context("items", static_cast<std::uint64_t>(loop_items_.size()));
        d.with_context("values in the final row", column_);
        diagnostics_.push(std::move(d));
    }
    if (body_started_) sink_.close_loop();
    loop_items_.clear();
    column_ = 0;
    loop_span_.reset();
    in_header_ = false;
    body_started_ = false;
    first_row_done_ = false;
    offer_bulk_ = false;
}

template <class Sink>
void ParseState<Sink>::on_value(const Token& token) {
    if (!block_seen_) [[unlikely]] {
        diagnostics_.push(core::Diagnostic(core::Code::error(1106)).at(token_span(token)));
        block_seen_ = true;
        sink_.block(std::string_view{});
    }
    if (in_header_) {
        body_started_ = true;
        sink_.begin_loop(std::span<const LoopItem>(loop_items_));
        in_header_ = false;
    }
    if (pending_) {
        Pending p = *pending_;
        pending_.reset();
        sink_.value(0, p.category, p.item, token.text, token.quote, p.span);
        sink_.end_row();
        return;
    }
    if (!loop_items_.empty()) {
        if (column_ > UINT32_MAX) [[unlikely]] {
            diagnostics_.push(core::Diagnostic(core::Code::error(1903)).at(token_span(token)));
            return;
        }
        const LoopItem& slot = loop_items_[static_cast<std::size_t>(column_)];
        sink_.value(static_cast<std::uint32_t>(column_), slot.category, slot.item, token.text, token.quote,
                    token_span(token));
        if (++column_ == loop_items_.size()) {
            column_ = 0;
            sink_.end_row();
            if (!first_row_done_) {
                first_row_done_ = true;
                offer_bulk_ = true;
            }
        }
        return;
    }
    diagnostics_.push(core::Diagnostic(core::Code::error(1105)).at(token_span(token)));
}

template <class Sink>
bool ParseState<Sink>::run(std::string_view text) {
    Lexer lexer(text);
    Token token;
    for (;;) {
        const LexStep step = lexer.next_token(token);
        if (step == LexStep::End) break;
        if (step == LexStep::Error) [[unlikely]] {
            diagnostics_.push(lex_finding(lexer.error()));
            return false;
        }
        switch (token.kind) {
            case TokenKind::Value: on_value(token); break;
            case TokenKind::Tag: {
                auto [category, item] = split_tag(token.text);
                if (in_header_) {
                    loop_items_.push_back(LoopItem{category, item});
                } else {
                    end_loop();
                    pending_ = Pending{category, item, token_span(token)};
                }
                break;
            }
            case TokenKind::Data:
                end_loop();
                block_seen_ = true;
                sink_.block(token.text);
                break;
            case TokenKind::Loop:
                end_loop();
                in_header_ = true;
                loop_span_ = token_span(token);
                break;
            case TokenKind::SaveBegin:
            case TokenKind::SaveEnd: end_loop(); break;
        }
        if (offer_bulk_) [[unlikely]] {
            offer_bulk_ = false;
            if (auto consumed = sink_.bulk_rows(lexer.rest())) {
                if (const auto feeds = sink_.bulk_line_feeds()) {
                    lexer.skip(*consumed, *feeds);
                } else {
                    lexer.skip(*consumed);
                }
            }
        }
    }
    end_loop();
    if (pending_) {
        diagnostics_.push(
            core::Diagnostic(core::Code::error(1105)).with_message("an item name was not followed by a value"));
        pending_.reset();
    }
    if (!block_seen_) {
        diagnostics_.push(core::Diagnostic(core::Code::error(1106)));
        return false;
    }
    return true;
}

// Parses `bytes` with `sink`: fails with the single E1201 finding when the
// bytes are not UTF-8 or hold a NUL byte (`text_finding`), with the parse's findings on a lexer error or when no
// block was seen; otherwise returns the sink's product and the findings.
template <class Sink>
auto parse_with(std::string_view bytes, Sink sink)
    -> std::expected<Parsed<decltype(std::move(sink).finish())>, core::Findings> {
    if (auto refused = text_finding(bytes)) return std::unexpected(core::Findings(std::move(*refused)));
    ParseState<Sink> state(sink);
    const bool finished = state.run(bytes);
    std::vector<core::Diagnostic> findings = std::move(state.diagnostics()).finish();
    if (!finished) return std::unexpected(core::Findings(std::move(findings)));
    return Parsed<decltype(std::move(sink).finish())>{std::move(sink).finish(), std::move(findings)};
}

}  // namespace korvalin::cif

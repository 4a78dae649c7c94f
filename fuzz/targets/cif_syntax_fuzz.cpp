// fuzz-needs: cif
// The CIF lexer, the event parser and the document sink over arbitrary bytes;
// a parsed document is also written back out, and what the writer produces
// must parse again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cif/document/document_sink.hpp"
#include "cif/syntax/lexer.hpp"
#include "cif/syntax/parser.hpp"
#include "cif/write/preserving.hpp"
#include "core/span/utf8.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace korvalin;
using fuzz::require;

// Walks the token stream checking that every token lies inside the text,
// after the one before it, and that the lexer always moves forward.
void lex_all(std::string_view text) {
    cif::Lexer lexer(text);
    cif::Token token;
    std::uint64_t last_end = 0;
    for (;;) {
        const cif::LexStep step = lexer.next_token(token);
        if (step != cif::LexStep::Token) {
            if (step == cif::LexStep::Error) require(lexer.error().start <= text.size(), "lex error past the end");
            require(lexer.next_token(token) == step || step == cif::LexStep::Error, "the end is not sticky");
            return;
        }
        require(token.start >= last_end, "tokens overlap");
        require(token.end > token.start, "an empty token");
        require(token.end <= text.size(), "a token past the end");
        require(lexer.position() >= token.end, "the lexer went back");
        require(token.line >= 1 && token.column >= 1, "positions are 1-based");
        // The token text is a view into the input, within the token's bytes.
        require(token.text.empty() || (token.text.data() >= text.data() + token.start &&
                                       token.text.data() + token.text.size() <= text.data() + token.end),
                "token text outside its token");
        last_end = token.end;
    }
}

// A sink that takes every event and checks its shape: loop columns within the
// loop header, spans that run forward.
class CheckingSink final : public cif::ValueSink {
public:
    void block(std::string_view) override { loop_width_ = 0; }
    // A "loop_" without item names still begins (and closes) a loop; its
    // values have no place and arrive as findings only.
    void begin_loop(std::span<const cif::LoopItem> items) override { loop_width_ = items.size(); }
    void value(std::uint32_t column, std::string_view, std::string_view, std::string_view, cif::QuoteStyle,
               const core::ByteSpan& span) override {
        require(column == 0 || column < loop_width_, "a value outside its loop row");
        require(span.start.byte_offset <= span.end, "a backwards span");
        ++values_;
    }
    void close_loop() override { loop_width_ = 0; }
    std::uint64_t finish() && { return values_; }

private:
    std::size_t loop_width_ = 0;
    std::uint64_t values_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::as_text(data, size);
    const bool utf8 = core::is_valid_utf8(bytes);
    if (utf8) lex_all(bytes);

    auto checked = cif::parse_with(bytes, CheckingSink{});
    if (checked) fuzz::render_all(checked->findings, bytes);
    else fuzz::render_all(checked.error().diagnostics, bytes);

    auto parsed = cif::parse(bytes);
    require(parsed.has_value() == checked.has_value(), "the two sinks disagree on success");
    if (!parsed) {
        fuzz::render_all(parsed.error().diagnostics, bytes);
        return 0;
    }
    fuzz::render_all(parsed->findings, bytes);

    auto written = cif::write::write_preserving(parsed->value);
    if (!written) {
        (void)written.error().to_diagnostic();
        return 0;
    }
    auto again = cif::parse(*written);
    require(again.has_value(), "the writer's output does not parse");
    return 0;
}

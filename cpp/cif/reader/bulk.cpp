#include "cif/reader/bulk.hpp"

#include <limits>

#include "cif/syntax/lexer.hpp"

namespace korvalin::cif::reader::bulk {

std::vector<lower::Field> lowered_fields(std::span<const std::uint8_t> slot_map) {
    std::vector<lower::Field> fields;
    for (std::uint8_t slot : slot_map) {
        if (slot != kNotLowered) fields.push_back(static_cast<lower::Field>(slot));
    }
    return fields;
}

void fill_row(const Chunk& chunk, std::size_t r, std::span<const lower::Field> fields, lower::AtomSiteRow& row) {
    const CifValueRef* values = chunk.values.data() + r * chunk.width;
    // Later items overwrite earlier ones of the same field, as on the token path.
    for (std::size_t i = 0; i < fields.size(); ++i) row.set(fields[i], values[i]);
}

std::vector<std::uint64_t> cuts(std::string_view window) {
    const std::uint64_t n = window.size();
    std::vector<std::uint64_t> out{0};
    if (n > kPieceBytes) {
        std::uint64_t a = kPieceBytes;
        for (;;) {
            const std::size_t lf = window.find('\n', static_cast<std::size_t>(a));
            if (lf == std::string_view::npos) break;
            a = lf + 1;
            if (a >= n) break;
            out.push_back(a);
            if (a > std::numeric_limits<std::uint64_t>::max() - kPieceBytes) break;
            a += kPieceBytes;
            if (a >= n) break;
        }
    }
    out.push_back(n);
    return out;
}

Chunk scan(std::string_view piece, std::span<const std::uint8_t> slot_map) {
    return scan(piece, slot_map, std::vector<CifValueRef>{});
}

Chunk scan(std::string_view piece, std::span<const std::uint8_t> slot_map, std::vector<CifValueRef> storage) {
    Chunk chunk;
    if (slot_map.empty()) return chunk;
    storage.clear();
    chunk.values = std::move(storage);
    std::uint32_t width = 0;
    for (std::uint8_t slot : slot_map) width += slot != kNotLowered ? 1 : 0;
    chunk.width = width;
    chunk.values.reserve(static_cast<std::size_t>(piece.size() / kBytesPerRow) * width);
    Lexer lexer(piece);
    Token token;
    std::size_t r = 0;
    const std::size_t items = slot_map.size();
    const std::size_t row_values = width;
    for (;;) {
        std::string_view text;
        QuoteStyle quote = QuoteStyle::Bare;
        if (!lexer.next_bare_value(text)) {
            const LexStep step = lexer.next_token(token);
            if (step == LexStep::End) {
                chunk.row_boundary = r == 0;
                break;
            }
            if (step == LexStep::Error || (token.kind == TokenKind::Value && token.quote == QuoteStyle::TextField)) {
                return Chunk{};
            }
            if (token.kind != TokenKind::Value) {
                chunk.stopped = true;
                chunk.stop_offset = token.start;
                chunk.row_boundary = r == 0;
                break;
            }
            text = token.text;
            quote = token.quote;
        }
        if (slot_map[r] != kNotLowered) chunk.values.push_back(CifValueRef::parse(text, quote));
        if (++r == items) {
            r = 0;
            ++chunk.row_count;
        }
    }
    // Drop the values of an unfinished last row.
    chunk.values.resize(chunk.row_count * row_values);
    return chunk;
}

}  // namespace korvalin::cif::reader::bulk

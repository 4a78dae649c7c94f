/*
 * Streams the atom rows of an mmCIF source in batches, holding one window of bytes at a time.
 * `next_batch` sizes a batch from the caller's limits, acquires a builder from the pool and calls
 * `fill`, which cuts tokens out of the window and hands them to `feed`. `feed` is a small state
 * machine that finds the first atom_site loop and gathers its columns in `row_`; `record` then
 * turns each complete row into a batch row or drops it. The scan position, parser phase and
 * current model live in `state_`, which `next_batch` restores when a batch fails, so rows are
 * counted as delivered only once their lease exists.
 */
#include "cif/batch/batch_source.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/element/element.hpp"
#include "core/execution/context.hpp"
#include "core/span/text_fault.hpp"
#include "core/span/utf8.hpp"
#include "core/topology/residue_names.hpp"

namespace korvalin::cif {
namespace batch {
namespace {

// The order must match the values of `Field`, because `field_of_tag` casts an index in this table
// straight to a `Field`. Adding or moving a tag means changing both.
constexpr std::array<std::string_view, kFieldCount> kTags = {"_atom_site.group_PDB",
                                                             "_atom_site.id",
                                                             "_atom_site.type_symbol",
                                                             "_atom_site.label_atom_id",
                                                             "_atom_site.label_alt_id",
                                                             "_atom_site.label_comp_id",
                                                             "_atom_site.label_asym_id",
                                                             "_atom_site.label_seq_id",
                                                             "_atom_site.pdbx_PDB_ins_code",
                                                             "_atom_site.Cartn_x",
                                                             "_atom_site.Cartn_y",
                                                             "_atom_site.Cartn_z",
                                                             "_atom_site.occupancy",
                                                             "_atom_site.B_iso_or_equiv",
                                                             "_atom_site.pdbx_formal_charge",
                                                             "_atom_site.pdbx_PDB_model_num",
                                                             "_atom_site.auth_asym_id"};

bool white(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Folds ASCII letters of `text` only; `lower` must already be in lower case or it cannot match.
bool starts_with_folded(std::string_view text, std::string_view lower) noexcept {
    if (text.size() < lower.size()) return false;
    for (std::size_t i = 0; i < lower.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<Field> field_of_tag(std::string_view tag) noexcept {
    for (std::size_t i = 0; i < kTags.size(); ++i) {
        if (kTags[i] == tag) return static_cast<Field>(i);
    }
    return std::nullopt;
}

// `bytes` must begin at the first byte of a token, with white space and comments already skipped.
// The length returned includes the quotes or semicolons; `trim_token` removes them.
TokenEnd token_end(std::string_view bytes, bool at_line_start, bool at_eof) noexcept {
    using Kind = TokenEnd::Kind;
    if (bytes.empty()) return {Kind::NeedsMore, 0};
    const char first = bytes[0];
    if (first == ';' && at_line_start) {
        // The field closes at the first ";" right after a line feed.
        std::size_t search = 1;
        for (;;) {
            const std::size_t lf = bytes.find('\n', search);
            // A line feed in the last byte held is not enough to decide, since the next byte may
            // be the closing ";".
            if (lf == std::string_view::npos || lf + 1 >= bytes.size()) {
                return {at_eof ? Kind::Unterminated : Kind::NeedsMore, 0};
            }
            // The length counts the closing ";": for ";ab", a line feed and ";" the line feed is
            // at 3 and the length is 5.
            if (bytes[lf + 1] == ';') return {Kind::Length, lf + 2};
            search = lf + 1;
        }
    }
    if (first == '\'' || first == '"') {
        // A quote closes the value only when white space or the end of the input follows, so 'a'b'
        // is one token of five bytes: the quote at 2 is followed by b and is passed over.
        for (std::size_t q = bytes.find(first, 1); q != std::string_view::npos; q = bytes.find(first, q + 1)) {
            if (q + 1 < bytes.size()) {
                if (white(bytes[q + 1])) return {Kind::Length, q + 1};
            } else if (at_eof) {
                return {Kind::Length, q + 1};
            }
        }
        return {Kind::NeedsMore, 0};
    }
    // A bare token runs to the next white space, so a "#" or a quote inside it is part of the
    // value.
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        if (white(bytes[i])) return {Kind::Length, i};
    }
    return at_eof ? TokenEnd{Kind::Length, bytes.size()} : TokenEnd{Kind::NeedsMore, 0};
}

TrimmedToken trim_token(std::string_view token, bool at_line_start) noexcept {
    if (token.empty()) return {};
    if (token[0] == ';' && at_line_start) {
        // The shortest complete text field is ";", a line feed and ";". Anything shorter would
        // make `end` below precede the start, or wrap around.
        if (token.size() < 3) return {{}, QuoteStyle::TextField};
        // Between the opening ";" and the line feed before the closing one,
        // without the line ends that open the field.
        std::size_t first = 1;
        const std::size_t end = token.size() - 2;
        while (first < end && (token[first] == '\r' || token[first] == '\n')) ++first;
        return {token.substr(first, end - first), QuoteStyle::TextField};
    }
    if (token[0] == '\'' || token[0] == '"') {
        // A lone quote has no content, and subtracting 2 from its size would wrap.
        if (token.size() < 2) return {{}, token[0] == '\'' ? QuoteStyle::Single : QuoteStyle::Double};
        return {token.substr(1, token.size() - 2), token[0] == '\'' ? QuoteStyle::Single : QuoteStyle::Double};
    }
    return {token, QuoteStyle::Bare};
}

void AtomRow::set(Field field, std::string_view text, QuoteStyle quote) {
    const auto i = static_cast<std::size_t>(field);
    // The text is copied because `token` views the window buffer, which may be reloaded before the
    // row is complete. If a loop names a tag twice, the later column wins.
    texts_[i].assign(text);
    quotes_[i] = quote;
    present_[i] = true;
}

CifValueRef AtomRow::value(Field field) const noexcept {
    const auto i = static_cast<std::size_t>(field);
    // A column missing from the loop reads like an unknown value, so `record` needs no separate
    // case for it.
    if (!present_[i]) return CifValueRef(CifValueRef::Storage(Unknown{}));
    return CifValueRef::parse(texts_[i], quotes_[i]);
}

// Builds one batch row, or returns none for a row the options leave out. `scratch` holds one
// string for each of the five names, since `as_identifier` may build its text there; sharing a
// string could overwrite an earlier name. The row should be used before `scratch` is filled again.
std::optional<core::BatchAtomRow> record(const RowValues& values, std::optional<std::int64_t>& current_model,
                                         const core::ReadOptions& options, std::array<std::string, 5>& scratch) {
    auto integer = [&](Field f) { return values(f).as_integer(); };
    auto real = [&](Field f) { return values(f).as_float(); };
    auto identifier = [&](Field f, std::string& scratch) -> std::string_view {
        return values(f).as_identifier(scratch).value_or(std::string_view{});
    };

    // The model: an absent number continues a current model from 2 on.
    std::int64_t model = 1;
    // With model 3 current, a row without a number stays in model 3; with no current model, or one
    // below 2, it falls to model 1.
    if (auto n = integer(Field::ModelNum)) {
        model = *n;
    } else if (current_model && *current_model >= 2) {
        model = *current_model;
    }
    if (!current_model) {
        current_model = model;
    } else if (*current_model != model) {
        // The current model is left as it was, so later rows that carry the first model's number
        // are still accepted.
        if (options.first_model_only) return std::nullopt;
        current_model = model;
    }

    core::Element element;
    std::optional<core::Element> given;
    // A symbol that `from_symbol` does not recognise is handled like an absent one and falls to
    // the `missing_element` policy.
    if (auto symbol = values(Field::TypeSymbol).text()) given = core::Element::from_symbol(*symbol);
    if (given) {
        element = *given;
    } else if (options.missing_element == core::MissingElementPolicy::InferFromAtomName) {
        std::string name_scratch;
        if (auto name = values(Field::LabelAtomId).as_identifier(name_scratch)) {
            std::string component_scratch;
            const auto component = values(Field::LabelCompId).as_identifier(component_scratch);
            element = core::element_from_name(*name, component.value_or(""), false).element;
        }
    }
    // Tested after inference, so hydrogens recognised by their atom name are dropped as well. The
    // model was updated above, so a dropped hydrogen can still start a new model.
    if (element.atomic_number() == 1 && options.discard_hydrogens) return std::nullopt;

    core::BatchAtomRow r;
    const auto x = real(Field::CartnX);
    const auto y = real(Field::CartnY);
    const auto z = real(Field::CartnZ);
    // One missing coordinate leaves the whole position absent; there are no partial positions.
    if (x && y && z) {
        r.x = static_cast<float>(*x);
        r.y = static_cast<float>(*y);
        r.z = static_cast<float>(*z);
        // Numbers beyond the float range are no position, as in a whole read.
        r.position_present = std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.z);
    }
    // Presence codes: 0 given, 1 unknown or no such item, 2 inapplicable.
    auto presence = [&](Field f) -> std::uint8_t { return values(f).is_inapplicable() ? 2 : 1; };
    if (auto occ = real(Field::Occupancy)) {
        r.occupancy = static_cast<float>(*occ);
        r.occupancy_absent = 0;
    } else {
        // An absent occupancy counts as full, and `occupancy_absent` keeps it apart from a 1.0
        // that was written in the input.
        r.occupancy = 1.0f;
        r.occupancy_absent = presence(Field::Occupancy);
    }
    if (auto b = real(Field::BIso)) {
        r.b_factor = static_cast<float>(*b);
        r.b_factor_absent = 0;
    } else {
        r.b_factor_absent = presence(Field::BIso);
    }
    // Clamped to the signed 32-bit range first, then stored as its bits: 5000000000 becomes
    // 2147483647, and -1 becomes 4294967295.
    r.model = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::clamp<std::int64_t>(
        model, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max())));
    // The smallest 32-bit value is excluded along with everything outside the range; such a number
    // leaves `r.sequence` at its default.
    if (auto seq = integer(Field::LabelSeqId);
        seq && *seq > std::numeric_limits<std::int32_t>::min() && *seq <= std::numeric_limits<std::int32_t>::max()) {
        r.sequence = static_cast<std::int32_t>(*seq);
    }
    // Negative serials and those above 4294967295 are not wrapped; the field keeps its default.
    if (auto serial = integer(Field::Id); serial && *serial >= 0 && *serial <= 0xFFFF'FFFFLL) {
        r.serial = static_cast<std::uint32_t>(*serial);
    }
    // Charge states: 0 given, 1 outside the signed 8-bit range, 2 absent.
    r.charge_state = 2;
    if (auto charge = integer(Field::FormalCharge)) {
        if (*charge >= -128 && *charge <= 127) {
            r.charge = static_cast<std::int8_t>(*charge);
            r.charge_state = 0;
        } else {
            // A charge of 200 is marked but not stored, so `r.charge` must be read together with
            // `charge_state`.
            r.charge_state = 1;
        }
    }
    const auto group = values(Field::GroupPdb).text();
    r.heterogen = group && *group == "HETATM";
    r.element = element.atomic_number();
    // Without chain labels the author chains are the chains.
    if (const auto label = values(Field::LabelAsymId).as_identifier(scratch[0])) {
        r.chain = *label;
    } else {
        // `scratch[0]` can be used again because the chain label gave no name.
        r.chain = identifier(Field::AuthAsymId, scratch[0]);
    }
    r.component = identifier(Field::LabelCompId, scratch[1]);
    r.insertion = identifier(Field::InsCode, scratch[2]);
    r.atom_name = identifier(Field::LabelAtomId, scratch[3]);
    r.alt_loc = identifier(Field::LabelAltId, scratch[4]);
    return r;
}

}  // namespace batch

namespace {

using batch::Field;
using core::StructureBatchError;

StructureBatchError finding(std::uint16_t code, std::string_view message) {
    return StructureBatchError::Finding{core::Diagnostic(core::Code::error(code)).with_message(message)};
}

// Keyword and tag tokens: only bare words are keywords, as the CIF lexer
// reads them.
enum class Word : std::uint8_t { Value, Tag, Loop, Data, Save };

// A quoted "loop_" or a text field starting with "data_" stays a value. "loop_" must be the entire
// word, so "loop_x" is a value, while "data_" and "save_" match as prefixes in either letter case.
Word word_of(const batch::TrimmedToken& t) noexcept {
    if (t.quote != QuoteStyle::Bare || t.text.empty()) return Word::Value;
    if (t.text[0] == '_') return Word::Tag;
    if (t.text.size() == 5 && batch::starts_with_folded(t.text, "loop_")) return Word::Loop;
    if (batch::starts_with_folded(t.text, "data_")) return Word::Data;
    if (batch::starts_with_folded(t.text, "save_")) return Word::Save;
    return Word::Value;
}

}  // namespace

// Nothing is read here; faults of the source first show up in `next_batch`.
MmcifBatchSource::MmcifBatchSource(std::unique_ptr<core::SourceBytes> source, std::size_t window,
                                   const core::ReadOptions& options, core::StructureBatchPool pool)
    : source_(std::move(source)), window_(window), options_(options), pool_(std::move(pool)) {}

// Replaces the held buffer with a copy of the window at `offset`, which invalidates views into the
// old one. The copy lets later probes ask the source for other windows without losing these bytes.
std::expected<void, StructureBatchError> MmcifBatchSource::load_window(std::uint64_t offset) {
    auto w = source_->window(offset, window_);
    if (!w) return std::unexpected(StructureBatchError::Finding{std::move(w).error()});
    buffer_.assign(reinterpret_cast<const char*>(w->bytes.data()), w->bytes.size());
    buffer_start_ = offset;
    buffer_loaded_ = true;
    // A short window proves the end of the input. A full one proves nothing, even if the input
    // stops exactly there, which is why `reaches_end` exists.
    buffer_at_eof_ = w->bytes.size() < window_;
    std::uint64_t end = 0;
    // Checked once here so that later sums of `buffer_start_` and an index within the buffer
    // cannot wrap.
    if (__builtin_add_overflow(buffer_start_, std::uint64_t{buffer_.size()}, &end)) {
        return std::unexpected(finding(1903, "CIF byte offset exceeds u64"));
    }
    return {};
}

std::expected<void, StructureBatchError> MmcifBatchSource::ensure_cursor() {
    const std::uint64_t cursor = state_.cursor;
    // The lower bound is tested before subtracting, because the difference is unsigned. A cursor
    // that `next_batch` moved back after a failure may lie before the buffer, and then the window
    // is loaded again.
    if (buffer_loaded_ && !buffer_.empty() && cursor >= buffer_start_ && cursor - buffer_start_ < buffer_.size()) {
        return {};
    }
    return load_window(cursor);
}

// Whether the held buffer ends at the end of the source; a full window is
// followed by a one-byte probe.
std::expected<bool, StructureBatchError> MmcifBatchSource::reaches_end() {
    if (buffer_at_eof_) return true;
    auto probe = source_->window(buffer_start_ + buffer_.size(), 1);
    if (!probe) return std::unexpected(StructureBatchError::Finding{std::move(probe).error()});
    buffer_at_eof_ = probe->bytes.empty();
    // The probe may have replaced the source's borrowed window; ours is a copy.
    return buffer_at_eof_;
}

// Tells a text field that is merely longer than the window, which yields none, from one that is
// never closed, which yields the parse error. A failure of the source itself comes back as the
// outer error.
std::expected<std::optional<StructureBatchError>, StructureBatchError> MmcifBatchSource::unterminated_text_field(
    std::uint64_t start) {
    // The windows after the opening ";", one at a time: a line feed followed
    // by ";" closes the field, also across two windows.
    std::uint64_t at = start + 1;
    char before = '\0';
    for (;;) {
        auto w = source_->window(at, window_);
        if (!w) return std::unexpected(StructureBatchError::Finding{std::move(w).error()});
        const std::string_view bytes(reinterpret_cast<const char*>(w->bytes.data()), w->bytes.size());
        if (bytes.empty()) break;
        // Covers a field whose closing line feed ended the previous window and whose ";" opens
        // this one; the search below sees only pairs within a single window.
        if (before == '\n' && bytes.front() == ';') return std::nullopt;
        if (bytes.find("\n;") != std::string_view::npos) return std::nullopt;
        before = bytes.back();
        at += bytes.size();
    }
    return unterminated_finding(start);
}

std::expected<StructureBatchError, StructureBatchError> MmcifBatchSource::unterminated_finding(std::uint64_t start) {
    // The field's line, counted over the input before it.
    std::uint64_t line = 1;
    for (std::uint64_t offset = 0; offset < start;) {
        auto w = source_->window(offset, static_cast<std::size_t>(std::min<std::uint64_t>(window_, start - offset)));
        if (!w) return std::unexpected(StructureBatchError::Finding{std::move(w).error()});
        if (w->bytes.empty()) break;
        line += static_cast<std::uint64_t>(std::ranges::count(w->bytes, std::uint8_t{'\n'}));
        offset += w->bytes.size();
    }
    // The column is 1 because a text field opens only at the start of a line; the span covers just
    // the opening ";".
    return StructureBatchError::Finding{core::Diagnostic(core::Code::error(1102))
                                            .with_message("multiline CIF value was not terminated")
                                            .at(core::ByteSpan{core::Position{start, line, 1}, start + 1})};
}

// Takes one token and returns true exactly when it completes a row in `row_`. Phase 0 looks for a
// loop, 1 collects its tags, 2 reads values and 3 ignores the rest of the block. The caller must
// use `row_` before feeding the next token, which clears it.
bool MmcifBatchSource::feed(batch::TrimmedToken token) {
    batch::ParserState& p = state_.parser;
    const Word word = word_of(token);
    if (word == Word::Data) {
        // Only the first data block is read.
        if (p.block_started) {
            p.ended = true;
            return false;
        }
        p.block_started = true;
        return false;
    }
    // Tokens ahead of any "data_" count as a block too, so the first "data_" after them ends the
    // read.
    p.block_started = true;
    switch (p.phase) {
        case 3:
            // After the atom_site loop the rest of the block is still read
            // as tokens, so that a fault there (a text field never closed,
            // a byte that is no text) fails the read as it fails korvalin.read.
            return false;
        case 0:
            if (word == Word::Loop) {
                p.phase = 1;
                p.slots.clear();
            }
            return false;
        case 1:
            if (word == Word::Tag) {
                const auto field = batch::field_of_tag(token.text);
                // Unknown tags still take a place in `slots`; without it the values after them
                // would land in the wrong fields.
                p.slots.push_back(field ? static_cast<std::uint8_t>(*field) : batch::kNoSlot);
                return false;
            }
            // One tag known to `field_of_tag` is enough to accept the loop. A loop with no tags at
            // all also ends up here and is passed over.
            if (std::ranges::none_of(p.slots, [](std::uint8_t s) { return s != batch::kNoSlot; })) {
                // Not the atom_site loop: look for the next one.
                p.phase = word == Word::Loop ? 1 : 0;
                p.slots.clear();
                return false;
            }
            if (word != Word::Value) {
                // An atom_site header without values.
                p.phase = 3;
                return false;
            }
            // This token is already the first value, so it falls through to be stored as column 0.
            p.phase = 2;
            p.column = 0;
            [[fallthrough]];
        default:
            // A bare tag or keyword closes the loop wherever it comes; an
            // incomplete row is dropped.
            if (word != Word::Value) {
                p.phase = 3;
                return false;
            }
            if (p.column == 0) row_.clear();
            // `slots` cannot be empty in this phase, since it held at least one known tag, and
            // `column` stays below its size because it returns to 0 with each full row.
            if (const std::uint8_t slot = p.slots[p.column]; slot != batch::kNoSlot) {
                row_.set(static_cast<Field>(slot), token.text, token.quote);
            }
            // In a loop with three tags the third value raises `column` to 3, which resets it to 0
            // and reports the row.
            if (++p.column == p.slots.size()) {
                p.column = 0;
                return true;
            }
            return false;
    }
}

// Reads tokens until `capacity` rows are in the builder or the input or block ends. It stops for
// capacity only right after a complete row, so no half-filled `row_` is carried from one batch to
// the next.
std::expected<void, StructureBatchError> MmcifBatchSource::fill(core::StructureBatchBuilder& builder,
                                                                std::uint64_t capacity) {
    while (builder.rows() < capacity && !state_.parser.ended) {
        // Also moves on to the next window once the cursor has reached the end of the held one.
        if (auto r = ensure_cursor(); !r) return r;
        if (buffer_.empty()) {
            // The end of the input; an incomplete row is dropped.
            state_.parser.ended = true;
            break;
        }
        // Skip white space and comments within the buffer.
        std::size_t i = static_cast<std::size_t>(state_.cursor - buffer_start_);
        while (i < buffer_.size()) {
            const char c = buffer_[i];
            // The flag is kept in `state_`, so a comment longer than the window carries on in the
            // next one.
            if (state_.in_comment) {
                const void* lf = std::memchr(buffer_.data() + i, '\n', buffer_.size() - i);
                if (lf == nullptr) {
                    i = buffer_.size();
                    break;
                }
                i = static_cast<std::size_t>(static_cast<const char*>(lf) - buffer_.data()) + 1;
                state_.at_line_start = true;
                state_.in_comment = false;
            } else if (batch::white(c)) {
                // Only a line feed sets the flag: a ";" after indentation does not open a text
                // field.
                state_.at_line_start = c == '\n';
                ++i;
            } else if (c == '#') {
                // The index stays put; the next pass enters the comment branch and searches for
                // the line feed from here.
                state_.in_comment = true;
            } else {
                break;
            }
        }
        state_.cursor = buffer_start_ + i;
        if (i == buffer_.size()) continue;

        // Kept in a local because the flag is cleared before `trim_token` needs the same answer
        // that `token_end` was given.
        const bool line_start = state_.at_line_start;
        auto end = batch::token_end(std::string_view(buffer_).substr(i), line_start, buffer_at_eof_);
        // The token may have been cut only because it began late in the window. After the reload
        // it starts at 0, so the calls below can pass the whole buffer.
        if (end.kind == batch::TokenEnd::Kind::NeedsMore && i != 0) {
            // Retry from a window that starts at the token.
            if (auto r = load_window(state_.cursor); !r) return r;
            i = 0;
            end = batch::token_end(buffer_, line_start, buffer_at_eof_);
        }
        if (end.kind == batch::TokenEnd::Kind::NeedsMore) {
            auto at_end = reaches_end();
            if (!at_end) return std::unexpected(std::move(at_end).error());
            // Settles a token that fills the window to its last byte: if the probe finds nothing
            // after it, a bare word such as this is complete.
            if (*at_end) end = batch::token_end(buffer_, line_start, true);
        }
        if (end.kind == batch::TokenEnd::Kind::Unterminated) {
            auto unterminated = unterminated_finding(buffer_start_ + i);
            if (!unterminated) return std::unexpected(std::move(unterminated).error());
            return std::unexpected(std::move(*unterminated));
        }
        if (end.kind == batch::TokenEnd::Kind::NeedsMore) {
            // A text field never closed is a parse error, however long.
            if (line_start && buffer_[i] == ';') {
                auto unterminated = unterminated_text_field(buffer_start_ + i);
                if (!unterminated) return std::unexpected(std::move(unterminated).error());
                if (*unterminated) return std::unexpected(std::move(**unterminated));
            }
            const std::size_t n = buffer_.size() - i;
            // The token needs more than a full window. The error asks for one byte beyond the `n`
            // held, as its real length is unknown.
            return std::unexpected(StructureBatchError::BudgetExceeded{n + 1, n});
        }
        const std::string_view token = std::string_view(buffer_).substr(i, end.length);
        // Tokens can be checked one by one, since they end next to ASCII bytes and so cannot split
        // a multi-byte character.
        if (!core::is_valid_utf8(token)) return std::unexpected(finding(1101, "CIF input is not valid UTF-8"));
        if (const std::size_t nul = token.find('\0'); nul != std::string_view::npos) {
            return std::unexpected(StructureBatchError::Finding{
                core::nul_byte_refusal().with_context("offset", std::to_string(buffer_start_ + i + nul))});
        }
        // From here on, only the snapshot in `next_batch` can bring this token back.
        state_.cursor += end.length;
        state_.at_line_start = false;
        if (feed(batch::trim_token(token, line_start))) {
            // A row that `record` leaves out takes no room in the builder, so `capacity` counts
            // kept rows only.
            if (auto rec = batch::record([this](Field f) { return row_.value(f); }, state_.current_model, options_,
                                         scratch_)) {
                if (auto pushed = builder.push(*rec); !pushed) return std::unexpected(std::move(pushed).error());
            }
        }
    }
    return {};
}

core::BatchOutcome MmcifBatchSource::next_batch(std::uint64_t max_rows, std::uint64_t max_bytes,
                                                const core::ExecutionContext& context) {
    if (state_.parser.ended) return core::EndOfBatches{};
    if (max_rows == 0 || max_bytes == 0) return core::NoBatchRoom{};
    // Room for at least one row is required here, which also keeps the subtraction below from
    // wrapping.
    if (max_bytes < kFixedBytes + kRowBytes) {
        return StructureBatchError::DemandExceeded{static_cast<std::size_t>(kFixedBytes + kRowBytes),
                                                   static_cast<std::size_t>(max_bytes)};
    }
    // The tightest limit wins: with 100 rows allowed but bytes for 40, the capacity is 40. The
    // last bound keeps the 32-bit cast below exact.
    const std::uint64_t capacity =
        std::min({max_rows, (max_bytes - kFixedBytes) / kRowBytes, std::uint64_t{0xFFFF'FFFFu}});
    std::uint64_t last_row = 0;
    // Tested against the full capacity before any reading, so the row numbers of this batch cannot
    // run past 64 bits.
    if (__builtin_add_overflow(rows_delivered_, capacity, &last_row)) {
        return StructureBatchError(core::ProviderError::identity_overflow(dataset_, "logical row range"));
    }
    auto acquired = pool_.acquire(core::BatchRequest{core::BatchSourceWords{dataset_, batch_index_, rows_delivered_},
                                                     static_cast<std::uint32_t>(capacity)},
                                  max_bytes, max_bytes, context);
    if (!acquired) return std::move(acquired).error();
    // Nothing has been read yet, so a later call continues from the same place.
    if (!*acquired) return core::NoBatchRoom{};
    core::StructureBatchBuilder builder = std::move((*acquired)->builder);
    core::MemoryReservation reservation = std::move((*acquired)->reservation);

    // A snapshot of the whole scan state. The buffer is not restored; `ensure_cursor` reloads it
    // if the old cursor lies outside.
    const ScanState saved = state_;
    auto fail = [&](StructureBatchError error) -> core::BatchOutcome {
        state_ = saved;
        return error;
    };
    if (auto filled = fill(builder, capacity); !filled) return fail(std::move(filled).error());
    const std::uint64_t rows = builder.rows();
    // `fill` returns without rows only when the parser has ended, so this state is kept and later
    // calls end at once.
    if (rows == 0) return core::EndOfBatches{};

    // The marker is 0 when the input or block ended during this batch and 3 otherwise. It is saved
    // in `last_end_` and passed to the next batch as its first marker.
    const std::uint8_t end_marker = state_.parser.ended ? 0 : 3;
    builder.set_markers(last_end_, end_marker);
    auto finished = std::move(builder).finish();
    if (!finished) return fail(std::move(finished).error());
    // The true size is known only after `finish`, so the limit is tested again here. The size is
    // read before the batch is moved away, because the error reports it.
    if (finished->retained_bytes() > max_bytes) {
        const std::uint64_t retained = finished->retained_bytes();
        pool_.recycle(std::move(*finished), std::move(reservation));
        return fail(StructureBatchError::DemandExceeded{static_cast<std::size_t>(retained),
                                                        static_cast<std::size_t>(max_bytes)});
    }
    std::uint64_t unused = 0;
    if (__builtin_add_overflow(rows_delivered_, rows, &unused) || batch_index_ == UINT64_MAX) {
        pool_.recycle(std::move(*finished), std::move(reservation));
        return fail(finding(1903, "CIF batch identity exceeds u64"));
    }
    auto lease = pool_.lease(std::move(*finished), std::move(reservation));
    if (!lease) return fail(std::move(lease).error());
    // The counters advance only after the lease succeeded. A batch that failed earlier is read
    // again under the same row numbers and index.
    rows_delivered_ += rows;
    batch_index_ += 1;
    last_end_ = end_marker;
    return std::move(*lease);
}

}  // namespace korvalin::cif

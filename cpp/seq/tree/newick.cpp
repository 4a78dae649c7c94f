// Newick text: an explicit stack of open internal nodes for reading, and of
// nodes with children still to write for writing.
#include <array>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <limits>
#include <optional>

#include "core/io/collect.hpp"
#include "core/util/float_format.hpp"
#include "seq/tree/model.hpp"

namespace korvalin::seq {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// What a byte is to the reader and the writer, one table lookup a byte.
enum ByteClass : std::uint8_t {
    kStop = 1,       // ends a bare name: ( ) , : ; [
    kLineEnd = 2,    // a line feed or carriage return
    kQuoted = 4,     // a written name holding it is quoted: blanks, quotes, stops, ]
    kMarkStart = 8,  // the first byte of a byte-order mark
};

constexpr std::array<std::uint8_t, 256> kByteClasses = [] {
    std::array<std::uint8_t, 256> classes{};
    for (const char c : std::string_view("(),:;[")) classes[static_cast<unsigned char>(c)] |= kStop | kQuoted;
    for (const char c : std::string_view("\r\n")) classes[static_cast<unsigned char>(c)] |= kLineEnd | kQuoted;
    for (const char c : std::string_view(" \t']")) classes[static_cast<unsigned char>(c)] |= kQuoted;
    classes[static_cast<unsigned char>(kByteOrderMark[0])] |= kMarkStart;
    return classes;
}();

std::uint8_t byte_class(char c) noexcept { return kByteClasses[static_cast<unsigned char>(c)]; }

bool is_name_byte(char c) noexcept { return (byte_class(c) & kStop) == 0; }

// Bytes a written name cannot hold unquoted. A byte-order mark too: at the
// start of a text (a one-leaf tree, or one whose leading blanks the reader
// skips) the reader would drop it.
bool needs_quotes(std::string_view name) noexcept {
    for (std::size_t k = 0; k < name.size(); ++k) {
        const std::uint8_t type = byte_class(name[k]);
        if ((type & kQuoted) != 0) return true;
        if ((type & kMarkStart) != 0 && name.substr(k).starts_with(kByteOrderMark)) return true;
    }
    return false;
}

// A name as Newick writes it: quoted, with a quote inside doubled, when it
// holds a blank, a quote, one of (),:;[] or a byte-order mark.
void append_name(std::string& out, std::string_view name) {
    if (!needs_quotes(name)) {
        out += name;
        return;
    }
    out.push_back('\'');
    for (const char c : name) {
        if (c == '\'') out.push_back('\'');
        out.push_back(c);
    }
    out.push_back('\'');
}

bool is_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_length_byte(char c) noexcept {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// Whether a decimal that does not fit a double is too large (rather than too
// small): the position of its leading non-zero digit, shifted by the
// exponent, is positive.
bool beyond_largest(std::string_view digits) noexcept {
    std::int64_t lead = 0;  // decimal exponent of the first significant digit, plus one
    bool seen_point = false, seen_digit = false;
    std::size_t k = 0;
    for (; k < digits.size() && digits[k] != 'e' && digits[k] != 'E'; ++k) {
        const char c = digits[k];
        if (c == '.') {
            seen_point = true;
        } else if (c >= '0' && c <= '9') {
            if (!seen_digit && c == '0') {
                if (seen_point) --lead;
                continue;
            }
            if (!seen_digit) seen_digit = true;
            if (!seen_point) ++lead;
        }
    }
    if (!seen_digit) return false;
    std::int64_t exponent = 0;
    bool negative = false;
    if (k < digits.size()) {
        ++k;
        if (k < digits.size() && (digits[k] == '+' || digits[k] == '-')) negative = digits[k++] == '-';
        for (; k < digits.size(); ++k)
            exponent = std::min<std::int64_t>(exponent * 10 + (digits[k] - '0'), 1'000'000'000);
    }
    return lead + (negative ? -exponent : exponent) > 0;
}

// A run of length bytes as a double: a sign ("+" or "-"), digits with at
// most one point, an optional exponent; nothing else.
std::optional<double> parse_length(std::string_view run) {
    std::string_view body = run;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
    double value = 0.0;
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (end != body.data() + body.size() || error == std::errc::invalid_argument) return std::nullopt;
    if (error == std::errc::result_out_of_range) {
        value = beyond_largest(body) ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return negative ? -value : value;
}

// "inf", "infinity" or "nan" in any case, as written for lengths that are
// not finite.
std::optional<double> parse_word(std::string_view word, bool negative) {
    std::string lower(word);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "inf" || lower == "infinity") {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();
    return std::nullopt;
}

bool is_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// What the reader looks for where a text goes wrong.
constexpr std::string_view kAfterChild = "':', ',' or ')'";
constexpr std::string_view kAfterLength = "',' or ')'";
constexpr std::string_view kSecondChild = "',' and a second child";
constexpr std::string_view kAfterRoot = "';' or the end of the text";
constexpr std::string_view kAfterEnd = "the end of the text";

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {
        // A UTF-8 byte-order mark at the start is no part of the tree; one
        // further in is a name's.
        if (text_.starts_with(kByteOrderMark)) position_ = kByteOrderMark.size();
    }

    std::expected<Tree, NewickError> whole(std::optional<double>* root_length) {
        auto tree = node();
        if (!tree) return tree;
        if (!error_.empty()) return std::unexpected(error_.front());
        skip_blanks();
        // The root's own branch, as tree programs write it: the tree model
        // has no place for it, so it is read and handed back.
        if (position_ < text_.size() && text_[position_] == ':') {
            ++position_;
            skip_blanks();
            auto value = length();
            if (!value) return std::unexpected(value.error());
            if (root_length != nullptr) *root_length = *value;
            skip_blanks();
        }
        std::string_view expected = kAfterRoot;
        if (position_ < text_.size() && text_[position_] == ';') {
            ++position_;
            skip_blanks();
            expected = kAfterEnd;
            // A tree file of several trees, one after the other.
            if (position_ < text_.size() && text_[position_] == '(') {
                return std::unexpected(NewickError{NewickError::Kind::SecondTree, position_, {}});
            }
        }
        if (position_ != text_.size()) {
            return std::unexpected(NewickError{NewickError::Kind::UnexpectedCharacter, position_, expected});
        }
        return tree;
    }

private:
    std::expected<Tree, NewickError> node() {
        // The children read so far of every open internal node, one after the
        // other: an open node's children start at its entry of `open`.
        std::vector<std::size_t> open;
        std::vector<TreeBranch> children;
        while (true) {
            // Descend through "(" to the next leaf.
            skip_blanks();
            while (position_ < text_.size() && text_[position_] == '(') {
                ++position_;
                open.push_back(children.size());
                skip_blanks();
            }
            const std::size_t start = position_;
            std::string leaf = name();
            if (!error_.empty()) return std::unexpected(error_.front());
            if (leaf.empty()) return std::unexpected(NewickError{NewickError::Kind::EmptyLeafName, start, {}});
            Tree done(std::move(leaf));
            // Close every node that this child completes.
            while (true) {
                if (open.empty()) return done;
                TreeBranch& branch = children.emplace_back(std::move(done), 0.0, false);
                skip_blanks();
                if (position_ < text_.size() && text_[position_] == ':') {
                    ++position_;
                    skip_blanks();
                    auto value = length();
                    if (!value) return std::unexpected(value.error());
                    branch.length = *value;
                    branch.has_length = true;
                    skip_blanks();
                }
                const std::string_view expected = branch.has_length ? kAfterLength : kAfterChild;
                if (position_ == text_.size()) {
                    return std::unexpected(NewickError{NewickError::Kind::UnexpectedEnd, position_, expected});
                }
                if (text_[position_] == ',') {
                    ++position_;
                    break;
                }
                if (text_[position_] != ')') {
                    return std::unexpected(NewickError{NewickError::Kind::UnexpectedCharacter, position_, expected});
                }
                const std::size_t first = open.back();
                if (children.size() - first < 2) {
                    return std::unexpected(
                        NewickError{NewickError::Kind::UnexpectedCharacter, position_, kSecondChild});
                }
                ++position_;
                skip_blanks();
                std::string label;
                if (position_ < text_.size() && is_name_byte(text_[position_])) label = name();
                if (!error_.empty()) return std::unexpected(error_.front());
                done = Tree::joined(std::span<TreeBranch>(children).subspan(first), std::move(label));
                children.erase(children.begin() + static_cast<std::ptrdiff_t>(first), children.end());
                open.pop_back();
            }
        }
    }

    // Skips blanks and comments in square brackets ([&R], [&&NHX:S=x]); an
    // unclosed comment runs to the end of the text.
    void skip_blanks() noexcept {
        while (position_ < text_.size()) {
            if (is_blank(text_[position_])) {
                ++position_;
            } else if (text_[position_] == '[') {
                const std::size_t close = text_.find(']', position_);
                position_ = close == std::string_view::npos ? text_.size() : close + 1;
            } else {
                break;
            }
        }
    }

    // A name or label: a single-quoted text (a quote inside written twice)
    // or the run of name bytes here, trimmed of blanks; comments after it
    // are skipped. An unclosed quote sets error_.
    std::string name() {
        if (position_ < text_.size() && text_[position_] == '\'') {
            const std::size_t open = position_++;
            std::string quoted;
            while (true) {
                if (position_ >= text_.size()) {
                    error_.push_back(NewickError{NewickError::Kind::UnexpectedEnd, open, "a closing quote"});
                    return {};
                }
                const char c = text_[position_++];
                if (c == '\'') {
                    if (position_ < text_.size() && text_[position_] == '\'') {
                        quoted.push_back('\'');
                        ++position_;
                        continue;
                    }
                    break;
                }
                quoted.push_back(c);
            }
            skip_blanks();
            return core::utf8_lossy(quoted);
        }
        const std::size_t start = position_;
        std::size_t line_end = std::string_view::npos;  // the first in the run
        for (; position_ < text_.size(); ++position_) {
            const std::uint8_t type = byte_class(text_[position_]);
            if ((type & kStop) != 0) break;
            if ((type & kLineEnd) != 0 && line_end == std::string_view::npos) line_end = position_;
        }
        std::string_view run = text_.substr(start, position_ - start);
        while (!run.empty() && is_blank(run.back())) run.remove_suffix(1);
        // A bare name is one line: a run over a line end is another file's
        // text (FASTA, an alignment, NEXUS), not a name.
        if (line_end < start + run.size()) {
            error_.push_back(NewickError{NewickError::Kind::NameSpansLines, line_end, {}});
            return {};
        }
        std::string out = core::utf8_lossy(run);
        skip_blanks();
        return out;
    }

    std::expected<double, NewickError> length() {
        const std::size_t start = position_;
        std::size_t at = position_;
        const bool negative = at < text_.size() && text_[at] == '-';
        if (at < text_.size() && (text_[at] == '+' || text_[at] == '-')) ++at;
        if (at < text_.size() && is_letter(text_[at])) {
            const std::size_t word = at;
            while (at < text_.size() && is_letter(text_[at])) ++at;
            position_ = at;
            const auto value = parse_word(text_.substr(word, at - word), negative);
            if (!value) return std::unexpected(NewickError{NewickError::Kind::InvalidLength, start, {}});
            return *value;
        }
        while (position_ < text_.size() && is_length_byte(text_[position_])) ++position_;
        const auto value = parse_length(text_.substr(start, position_ - start));
        if (!value) return std::unexpected(NewickError{NewickError::Kind::InvalidLength, start, {}});
        return *value;
    }

    std::string_view text_;
    std::size_t position_ = 0;
    std::vector<NewickError> error_;  // an unclosed quote, at most one
};

}  // namespace

namespace {

// The format the text's first bytes suggest (after a byte-order mark and
// blanks).
NewickError::Format looks_like(std::string_view text) noexcept {
    using Format = NewickError::Format;
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    const auto starts_folded = [&](std::string_view word) {
        if (text.size() < word.size()) return false;
        for (std::size_t k = 0; k < word.size(); ++k) {
            const char c = text[k];
            if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != word[k]) return false;
        }
        return true;
    };
    if (text.starts_with('>')) return Format::Fasta;
    if (starts_folded("#NEXUS")) return Format::Nexus;
    if (starts_folded("# STOCKHOLM")) return Format::Stockholm;
    if (text.starts_with('#')) return Format::Hash;
    return Format::Newick;
}

}  // namespace

std::expected<Tree, NewickError> read_newick(std::string_view text, std::optional<double>* root_length) {
    if (root_length != nullptr) root_length->reset();
    auto tree = Parser(text).whole(root_length);
    if (!tree) tree.error().looks_like = looks_like(text);
    return tree;
}

void Tree::write(std::string& out) const {
    // A frame per internal node with children still to write: the child
    // being written.
    struct Frame {
        const Tree* node;
        std::size_t child;
    };
    std::vector<Frame> pending;
    const Tree* tree = this;
    while (true) {
        while (!tree->is_leaf()) {
            out.push_back('(');
            pending.push_back({tree, 0});
            tree = &tree->child(0);
        }
        append_name(out, tree->name());
        // Close the nodes whose last child has just ended.
        while (true) {
            if (pending.empty()) return;
            Frame& top = pending.back();
            if (top.node->has_length(top.child)) {
                out.push_back(':');
                core::append_float(out, top.node->length(top.child));
            }
            if (++top.child < top.node->child_count()) {
                out.push_back(',');
                tree = &top.node->child(top.child);
                break;
            }
            out.push_back(')');
            append_name(out, top.node->name());
            pending.pop_back();
        }
    }
}

std::string Tree::newick() const {
    std::string text;
    write(text);
    text.push_back(';');
    return text;
}

}  // namespace korvalin::seq

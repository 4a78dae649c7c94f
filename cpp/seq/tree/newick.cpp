// Newick text: an explicit stack of open internal nodes for reading, and of
// nodes with children still to write for writing.
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "core/io/collect.hpp"
#include "core/util/float_format.hpp"
#include "seq/tree/model.hpp"

namespace korvalin::seq {

namespace {

bool is_name_byte(char c) noexcept { return c != '(' && c != ')' && c != ',' && c != ':' && c != ';'; }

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
    explicit Parser(std::string_view text) : text_(text) {}

    std::expected<Tree, NewickError> whole() {
        auto tree = node();
        if (!tree) return tree;
        skip_blanks();
        std::string_view expected = kAfterRoot;
        if (position_ < text_.size() && text_[position_] == ';') {
            ++position_;
            skip_blanks();
            expected = kAfterEnd;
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
                done = Tree::joined(std::span<TreeBranch>(children).subspan(first), std::move(label));
                children.erase(children.begin() + static_cast<std::ptrdiff_t>(first), children.end());
                open.pop_back();
            }
        }
    }

    void skip_blanks() noexcept {
        while (position_ < text_.size() && is_blank(text_[position_])) ++position_;
    }

    // A name or label: the run of name bytes here, trimmed of blanks.
    std::string name() {
        const std::size_t start = position_;
        while (position_ < text_.size() && is_name_byte(text_[position_])) ++position_;
        std::string_view run = text_.substr(start, position_ - start);
        while (!run.empty() && is_blank(run.back())) run.remove_suffix(1);
        return core::utf8_lossy(run);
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
};

}  // namespace

std::expected<Tree, NewickError> read_newick(std::string_view text) { return Parser(text).whole(); }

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
        out += tree->name();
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
            out += top.node->name();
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

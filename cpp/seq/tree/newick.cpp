// Newick text: an explicit stack of open internal nodes for reading, and of
// pending second children for writing.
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
    for (; k < digits.size(); ++k) exponent = std::min<std::int64_t>(exponent * 10 + (digits[k] - '0'), 1'000'000'000);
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

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::expected<Tree, NewickError> whole() {
    auto tree = node();
    if (!tree) return tree;
    if (position_ < text_.size() && text_[position_] == ';') ++position_;
    if (position_ != text_.size()) return std::unexpected(NewickError{NewickError::Kind::UnexpectedCharacter, position_});
    return tree;
  }

 private:
  // An internal node whose first child (and its length) is read while its
  // second is being read.
  struct Open {
    std::optional<Tree> first;
    double first_length = 0.0;
  };

  std::expected<Tree, NewickError> node() {
    std::vector<Open> open;
    while (true) {
      // Descend through "(" to the next leaf.
      while (position_ < text_.size() && text_[position_] == '(') {
        ++position_;
        open.emplace_back();
      }
      auto leaf = name();
      if (!leaf) return std::unexpected(leaf.error());
      Tree done = std::move(*leaf);
      // Close every node whose second child this completes.
      while (true) {
        if (open.empty()) return done;
        if (auto failed = expect(':')) return std::unexpected(*failed);
        auto branch = length();
        if (!branch) return std::unexpected(branch.error());
        Open& top = open.back();
        if (!top.first) {
          if (auto failed = expect(',')) return std::unexpected(*failed);
          top.first = std::move(done);
          top.first_length = *branch;
          break;
        }
        if (auto failed = expect(')')) return std::unexpected(*failed);
        done = Tree(std::move(*top.first), top.first_length, std::move(done), *branch);
        open.pop_back();
      }
    }
  }

  std::expected<Tree, NewickError> name() {
    const std::size_t start = position_;
    while (position_ < text_.size() && is_name_byte(text_[position_])) ++position_;
    if (position_ == start) return std::unexpected(NewickError{NewickError::Kind::EmptyLeafName, start});
    return Tree(core::utf8_lossy(text_.substr(start, position_ - start)));
  }

  std::expected<double, NewickError> length() {
    const std::size_t start = position_;
    while (position_ < text_.size() && is_length_byte(text_[position_])) ++position_;
    const auto value = parse_length(text_.substr(start, position_ - start));
    if (!value) return std::unexpected(NewickError{NewickError::Kind::InvalidLength, start});
    return *value;
  }

  // Consumes `c`, or tells why it is not next.
  std::optional<NewickError> expect(char c) {
    if (position_ == text_.size()) return NewickError{NewickError::Kind::UnexpectedEnd, position_};
    if (text_[position_] != c) return NewickError{NewickError::Kind::UnexpectedCharacter, position_};
    ++position_;
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t position_ = 0;
};

}  // namespace

std::expected<Tree, NewickError> read_newick(std::string_view text) { return Parser(text).whole(); }

void Tree::write(std::string& out) const {
  // A frame per internal node whose second child is still to be written.
  std::vector<const Tree*> pending;
  const Tree* tree = this;
  while (true) {
    while (!tree->is_leaf()) {
      out.push_back('(');
      pending.push_back(tree);
      tree = &tree->child(0);
    }
    out += tree->name();
    // Close the nodes whose second child has just ended.
    while (true) {
      if (pending.empty()) return;
      const Tree* parent = pending.back();
      if (tree == &parent->child(0)) {
        out.push_back(':');
        core::append_float(out, parent->length(0));
        out.push_back(',');
        tree = &parent->child(1);
        break;
      }
      out.push_back(':');
      core::append_float(out, parent->length(1));
      out.push_back(')');
      tree = parent;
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

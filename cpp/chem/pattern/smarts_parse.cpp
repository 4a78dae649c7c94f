// The SMARTS parser: one pass over the text with a current atom, a pending
// bond, a branch stack and the open ring labels. Bracket atoms are split into
// parts and alternatives and read primitive by primitive; a recursive pattern
// is parsed by the same routine one nesting level deeper.

#include <charconv>
#include <map>
#include <utility>

#include "chem/pattern/smarts.hpp"
#include "core/element/element.hpp"

namespace korvalin::chem::pattern {
namespace {

using core::BondOrder;

// The std::unexpected result converts to any std::expected with this error type, so functions with
// different value types can all return it directly. The position is a byte offset, and offsets
// from a recursive pattern are shifted to the enclosing text as the error travels outwards.
std::unexpected<SmartsError> fail(std::string_view message, std::size_t position) {
    return std::unexpected(SmartsError{std::string(message), position});
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_lower(char c) noexcept { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) noexcept { return c >= 'A' && c <= 'Z'; }
// True for UTF-8 continuation bytes, those of the form 10xxxxxx (0x80 to 0xBF). The parser uses it
// to avoid cutting a multi-byte character in two.
bool is_continuation(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U; }

// The leading decimal number of `text` when it is at most 255, with the count
// of digit bytes.
std::optional<std::pair<std::uint8_t, std::size_t>> read_number(std::string_view text) noexcept {
    std::size_t count = 0;
    unsigned value = 0;
    while (count < text.size() && is_digit(text[count])) {
        value = value * 10 + static_cast<unsigned>(text[count] - '0');
        // Checked after each digit, so the value cannot overflow however long the digit run is.
        // "256" yields nothing rather than 25 with a 6 left over, and callers cannot tell that
        // from text without digits. Leading zeros are accepted and counted: "007" gives 7 with a
        // count of 3.
        if (value > 255) return std::nullopt;
        ++count;
    }
    if (count == 0) return std::nullopt;
    return std::pair{static_cast<std::uint8_t>(value), count};
}

// The text is a view into the string being split, and the offset lets the caller turn a position
// inside the piece back into an absolute one.
struct Piece {
    std::string_view text;
    std::size_t offset;  // relative to the split text
};

// The pieces of `text` between `separator` bytes outside parentheses.
// `base` is the absolute offset of `text` for the error positions.
std::expected<std::vector<Piece>, SmartsError> split_top_level(std::string_view text, char separator,
                                                               std::size_t base) {
    // Empty pieces are kept: "a,,b" gives three pieces and an empty text gives one empty piece.
    // The result therefore has at least one element, and rejecting empty pieces is left to
    // AlternativeReader::read.
    std::vector<Piece> pieces;
    std::size_t depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            // Has to come before the decrement, because depth is unsigned and would wrap around at
            // zero.
            if (depth == 0) return fail("unmatched closing parenthesis", base + i);
            --depth;
        } else if (c == separator && depth == 0) {
            // Separators inside parentheses belong to a recursive pattern and stay in the piece.
            // Splitting "$(C,N),O" at commas gives "$(C,N)" at offset 0 and "O" at offset 7.
            pieces.push_back({text.substr(start, i - start), start});
            start = i + 1;
        }
    }
    if (depth > 0) return fail("unclosed parenthesis", base + text.size());
    pieces.push_back({text.substr(start), start});
    return pieces;
}

AtomTest simple(AtomTestKind kind, std::uint8_t value = 0, bool has_value = false) {
    return AtomTest{kind, value, has_value, nullptr};
}

// [c] and [C]: a recursive test of one atom that is that element and
// aromatic (aliphatic), so that a negation covers both. The aliphatic test an
// upper-case symbol implies is marked so: it needs no aromatic annotation.
AtomTest element_of_kind(std::uint8_t number, bool aromatic) {
    // With a flat pair of tests, a preceding '!' would negate the first one alone. Wrapped like
    // this, [!C] means "not (carbon and aliphatic)" and so accepts an aromatic carbon. The
    // one-atom pattern does not pass through parse_at, so no plan is attached to it here.
    auto inner = std::make_shared<SmartsPattern>();
    // The has_value flag is what separates this implied aliphatic test from an explicit A, which
    // is built with the flag false.
    const AtomTest kind = aromatic ? simple(AtomTestKind::Aromatic) : simple(AtomTestKind::Aliphatic, 0, true);
    inner->atoms.push_back(
        AtomExpression{Part{Alternative{{false, simple(AtomTestKind::AtomicNumber, number)}, {false, kind}}}});
    return AtomTest{AtomTestKind::Recursive, 0, false, std::move(inner)};
}

// The two-letter aromatic symbols written in brackets.
std::optional<std::uint8_t> aromatic_pair(std::string_view text) noexcept {
    if (text == "se") return 34;
    if (text == "as") return 33;
    if (text == "te") return 52;
    return std::nullopt;
}

// Declared ahead because the calls form a cycle: parse_at runs Parser, which reads brackets
// through AlternativeReader, which calls parse_at again for a recursive pattern.
std::expected<SmartsPattern, SmartsError> parse_at(std::string_view text, std::size_t nesting);

// Reads one comma-free alternative into a list of tests that must all hold. It works on a view, so
// the text has to outlive the reader, and it adds base_ to its own index to report errors in the
// coordinates of the enclosing text.
class AlternativeReader {
public:
    AlternativeReader(std::string_view text, std::size_t base, std::size_t nesting)
        : text_(text), base_(base), nesting_(nesting) {}

    std::expected<Alternative, SmartsError> read() {
        Alternative tests;
        std::size_t i = 0;
        // Tests may be joined by '&' or simply written side by side, so "C&H1" and "CH1" give the
        // same list. The loop ends because each successful call to primitive moves i forward by at
        // least one byte; a new primitive has to keep to that.
        while (true) {
            while (i < text_.size() && (text_[i] == '&' || text_[i] == ';')) ++i;
            if (i == text_.size()) break;
            bool negated = false;
            // A single '!' is taken per test. A second one reaches primitive, which rejects it as
            // an unsupported primitive.
            if (text_[i] == '!') {
                negated = true;
                ++i;
                if (i == text_.size()) return fail("missing atom test", base_ + i);
            }
            auto test = primitive(i);
            if (!test) return std::unexpected(std::move(test.error()));
            tests.push_back({negated, std::move(*test)});
        }
        // Catches the empty pieces that split_top_level lets through, such as the one after the
        // comma in [C,].
        if (tests.empty()) return fail("empty SMARTS alternative", base_);
        return tests;
    }

private:
    // Reads the primitive at `i` and moves `i` past it.
    std::expected<AtomTest, SmartsError> primitive(std::size_t& i) {
        const char c = text_[i];
        const std::size_t at = base_ + i;
        const auto rest = [&](std::size_t from) { return text_.substr(std::min(from, text_.size())); };
        // Tried before the switch because the first letter alone also has a meaning: "as" would
        // otherwise be read as the aromatic test 'a' followed by a separate 's'.
        if (const auto pair = aromatic_pair(text_.substr(i, 2))) {
            i += 2;
            return element_of_kind(*pair, true);
        }
        switch (c) {
            case '#': {
                const auto n = read_number(rest(i + 1));
                if (!n) return fail("number required", at + 1);
                i += 1 + n->second;
                // Numbers above the largest known element collapse to 0, so #200 and #0 give the
                // same test. From 256 upwards read_number returns nothing and the error above
                // applies instead.
                return simple(AtomTestKind::AtomicNumber, n->first > core::Element::MAX_ATOMIC_NUMBER ? 0 : n->first);
            }
            case '$': {
                if (i + 1 >= text_.size() || text_[i + 1] != '(') return fail("unsupported atom primitive", at);
                // Checked before recursing, which bounds the depth of the call stack whatever the
                // input. The outermost pattern has nesting 0, so kMaxNesting levels of recursion
                // are allowed below it.
                if (nesting_ + 1 > kMaxNesting) return fail("recursive patterns are nested too deeply", at);
                std::size_t depth = 0;
                std::size_t close = i + 1;
                // The scan starts on the opening parenthesis itself, so depth is 1 before any
                // closing one is seen and the decrement cannot wrap. For "$(C(O)N)" the depth goes
                // 1, 2, 1, 0 and the inner text is "C(O)N".
                for (; close < text_.size(); ++close) {
                    if (text_[close] == '(') {
                        ++depth;
                    } else if (text_[close] == ')' && --depth == 0) {
                        break;
                    }
                }
                if (close >= text_.size()) return fail("unclosed parenthesis", base_ + text_.size());
                const std::size_t inner_start = i + 2;
                auto inner = parse_at(text_.substr(inner_start, close - inner_start), nesting_ + 1);
                if (!inner) {
                    // The inner parser counts from the start of its own text, so each level adds
                    // its offset on the way out. In "[$(CQ)]" the Q is at 1 in the inner text,
                    // inner_start is 2 and base_ is 1, which gives 4, its place in the full text.
                    inner.error().position += base_ + inner_start;
                    return std::unexpected(std::move(inner.error()));
                }
                i = close + 1;
                return AtomTest{AtomTestKind::Recursive, 0, false,
                                std::make_shared<const SmartsPattern>(std::move(*inner))};
            }
            case '*': ++i; return simple(AtomTestKind::Any);
            case '+':
            case '-': {
                // Counts the repeated sign, at least 1 here since c is that sign. "++" gives
                // magnitude 2, "+2" gives 2 through the number, a lone "-" gives 1, and "++2" is
                // refused as a mixture of both notations.
                std::size_t run = 0;
                while (i + run < text_.size() && text_[i + run] == c) ++run;
                const auto n = read_number(rest(i + run));
                unsigned magnitude = 0;
                if (n && run > 1) return fail("mixed repeated and numeric charge", at);
                if (n) {
                    magnitude = n->first;
                    // The 1 stands for the single sign, as longer runs followed by a number have
                    // already been rejected.
                    i += 1 + n->second;
                } else {
                    // The cap keeps a huge run from wrapping to a small value when narrowed to
                    // unsigned, while 1000 is still large enough to fail the limit below.
                    magnitude = static_cast<unsigned>(std::min<std::size_t>(run, 1000));
                    i += run;
                }
                // With 127 as the limit, both signs fit a signed byte; -128 is refused too.
                if (magnitude > 127) return fail("charge too large", at);
                const int charge = c == '+' ? static_cast<int>(magnitude) : -static_cast<int>(magnitude);
                // The sign is kept in two's complement inside the unsigned value, so -1 is stored
                // as 255 and +2 as 2. Code that reads a Charge test has to convert the value back
                // to a signed byte.
                return simple(AtomTestKind::Charge, static_cast<std::uint8_t>(static_cast<std::int8_t>(charge)));
            }
            case '@':
                // The doubled form is checked first, since otherwise "@@" would become two
                // separate '@' tests. The value tells them apart: 1 for "@@", 0 for "@".
                if (i + 1 < text_.size() && text_[i + 1] == '@') {
                    i += 2;
                    return simple(AtomTestKind::Chirality, 1);
                }
                ++i;
                return simple(AtomTestKind::Chirality, 0);
            case 'A': ++i; return simple(AtomTestKind::Aliphatic);
            case 'a': ++i; return simple(AtomTestKind::Aromatic);
            case 'D':
            case 'X':
            case 'v':
            case 'x': {
                // The number is mandatory for these four, unlike H, h, R and r, which can stand
                // alone.
                const auto n = read_number(rest(i + 1));
                if (!n) return fail("number required", at + 1);
                i += 1 + n->second;
                const AtomTestKind kind = c == 'D'   ? AtomTestKind::Degree
                                          : c == 'X' ? AtomTestKind::Connectivity
                                          : c == 'v' ? AtomTestKind::Valence
                                                     : AtomTestKind::RingConnectivity;
                return simple(kind, n->first);
            }
            case 'H': {
                const auto n = read_number(rest(i + 1));
                i += 1 + (n ? n->second : 0);
                // A bare H means exactly the same test as H1, so no flag is needed to tell them
                // apart.
                return simple(AtomTestKind::HydrogenCount, n ? n->first : 1);
            }
            case 'h': {
                const auto n = read_number(rest(i + 1));
                i += 1 + (n ? n->second : 0);
                // Without a number the value is 0 and has_value is false, while h0 has value 0 and
                // has_value true. A matcher must look at the flag before the value.
                return simple(AtomTestKind::ImplicitHydrogenCount, n ? n->first : 0, n.has_value());
            }
            case 'R':
            case 'r': {
                const auto n = read_number(rest(i + 1));
                i += 1 + (n ? n->second : 0);
                // The flag again separates the bare letter from an explicit zero: R and R0 share
                // the value 0 but differ in has_value.
                return simple(c == 'R' ? AtomTestKind::RingMembership : AtomTestKind::RingSize, n ? n->first : 0,
                              n.has_value());
            }
            default: break;
        }
        if (!is_upper(c) && !is_lower(c)) return fail("unsupported atom primitive", at);
        const std::size_t length = is_upper(c) && i + 1 < text_.size() && is_lower(text_[i + 1]) ? 2 : 1;
        const auto element = core::Element::from_symbol(text_.substr(i, length));
        if (!element || !element->is_known()) return fail("unknown element symbol", at);
        i += length;
        return element_of_kind(element->atomic_number(), is_lower(c));
    }

    std::string_view text_;
    // Offset of text_ in the text of the parser at this nesting level, not in the outermost text;
    // the '$' case adds the rest.
    std::size_t base_;
    std::size_t nesting_;
};

// The expression of the bracket text `text`, which starts at `base`.
std::expected<AtomExpression, SmartsError> read_bracket(std::string_view text, std::size_t base, std::size_t nesting) {
    // [H] alone is a hydrogen atom, not an atom with one hydrogen.
    if (text == "H") return AtomExpression{Part{Alternative{{false, element_of_kind(1, false)}}}};
    // Splitting at ';' first and ',' second gives the precedence: ';' binds loosest, then ',',
    // then '&' or adjacency. "[C,N;H1]" is (C or N) and one hydrogen, whereas "[C,N&H1]" is C, or
    // N with one hydrogen.
    auto parts = split_top_level(text, ';', base);
    if (!parts) return std::unexpected(std::move(parts.error()));
    AtomExpression expression;
    for (const Piece& part : *parts) {
        // Each split reports offsets relative to its own input, so they are summed level by level.
        // For the last alternative of "[C,N;O,Q]" that is base 1, part offset 4 and alternative
        // offset 2: position 7.
        auto alternatives = split_top_level(part.text, ',', base + part.offset);
        if (!alternatives) return std::unexpected(std::move(alternatives.error()));
        Part built;
        for (const Piece& alternative : *alternatives) {
            auto tests = AlternativeReader(alternative.text, base + part.offset + alternative.offset, nesting).read();
            if (!tests) return std::unexpected(std::move(tests.error()));
            built.push_back(std::move(*tests));
        }
        expression.push_back(std::move(built));
    }
    return expression;
}

// What the first occurrence of a ring label leaves behind until the second one closes it. The bond
// is empty if no bond symbol stood before the label.
struct OpenLabel {
    std::size_t atom;
    std::optional<BondExpression> bond;
};

// Holds the state for parsing one text at one nesting level. An instance is good for a single run,
// because run moves the finished pattern out of it.
class Parser {
public:
    Parser(std::string_view text, std::size_t nesting) : text_(text), nesting_(nesting) {}

    std::expected<SmartsPattern, SmartsError> run() {
        if (text_.empty()) return fail("empty pattern", 0);
        // Each successful step consumes at least one byte, which is what ends this loop.
        while (pos_ < text_.size()) {
            if (auto step = next(); !step) return std::unexpected(std::move(step.error()));
        }
        // These conditions can only be judged at the end of the text: a branch, a ring label or a
        // bond symbol may still be completed by any later byte.
        if (!branches_.empty()) return fail("unclosed branch", text_.size());
        if (!labels_.empty()) return fail("unclosed ring bond", text_.size());
        if (pending_) return fail("bond without a following atom or ring", text_.size());
        // The explicit move is needed because pattern_ is a member; a plain return would copy it.
        return std::move(pattern_);
    }

private:
    using Step = std::expected<void, SmartsError>;

    Step next() {
        const char c = text_[pos_];
        // A bond symbol followed by an operator or a second bond symbol
        // (`=,:`, `-;@`, `-@`) combines bond primitives.
        if (pending_ && (c == ',' || c == ';' || c == '&')) return fail("bond-level logic is not supported", pos_);
        switch (c) {
            case '!':
            case '#':
            case '-':
            case '/':
            case ':':
            case '=':
            case '@':
            case '\\':
            case '~': return bond_symbol(c);
            case '%': return percent_label();
            case '(':
                if (!current_) return fail("branch has no parent atom", pos_);
                // Opening a branch leaves current_ as it is, so the first atom inside bonds to the
                // parent. The matching ')' restores the parent: in "C(O)N" both O and N are bonded
                // to atom 0.
                branches_.push_back(*current_);
                ++pos_;
                return {};
            case ')':
                // Without this check the bond symbol would survive the branch and attach to
                // whatever follows the parenthesis.
                if (pending_) return fail("branch ends after a bond", pos_);
                if (branches_.empty()) return fail("unmatched closing parenthesis", pos_);
                current_ = branches_.back();
                branches_.pop_back();
                ++pos_;
                return {};
            case '.':
                if (!current_ || pending_) return fail("invalid disconnected-component separator", pos_);
                // With no current atom, add_atom creates the next atom without a bond. Open ring
                // labels are kept, so "C1.C1" still joins its two atoms through label 1.
                current_.reset();
                ++pos_;
                return {};
            case '[': return bracket();
            case '*':
                ++pos_;
                add_atom(AtomExpression{Part{Alternative{{false, simple(AtomTestKind::Any)}}}});
                return {};
            case 'a':
                ++pos_;
                add_atom(AtomExpression{Part{Alternative{{false, simple(AtomTestKind::Aromatic)}}}});
                return {};
            case 'b':
            case 'c':
            case 'n':
            case 'o':
            case 'p':
            case 's': {
                // The result is dereferenced without a test, so this case relies on from_symbol
                // accepting each of these six lower-case letters.
                const auto element = core::Element::from_symbol(text_.substr(pos_, 1));
                ++pos_;
                // Two plain tests are enough here, as a bare atom cannot be negated and needs no
                // recursive wrapper.
                add_atom(AtomExpression{
                    Part{Alternative{{false, simple(AtomTestKind::AtomicNumber, element->atomic_number())},
                                     {false, simple(AtomTestKind::Aromatic)}}}});
                return {};
            }
            default: break;
        }
        if (is_digit(c)) {
            if (!current_) return fail("ring closure has no atom", pos_);
            ++pos_;
            // One digit is one label: "C12" uses labels 1 and 2. A two-digit label has to be
            // written with '%'.
            return ring_label(static_cast<std::uint16_t>(c - '0'));
        }
        std::size_t length = 1;
        if (is_upper(c)) {
            if (pos_ + 1 < text_.size() && is_lower(text_[pos_ + 1])) length = 2;
        } else {
            while (pos_ + length < text_.size() && is_continuation(text_[pos_ + length])) ++length;
        }
        // If the byte is not an upper-case letter, the slice also takes in its UTF-8 continuation
        // bytes, so a whole character is looked up rather than a fragment.
        auto element = core::Element::from_symbol(text_.substr(pos_, length));
        if (c == 'A' && !(element && element->is_known())) {
            // Any aliphatic atom, unless A starts a two-letter symbol (Al, As).
            ++pos_;
            add_atom(AtomExpression{Part{Alternative{{false, simple(AtomTestKind::Aliphatic)}}}});
            return {};
        }
        if (!element || !element->is_known()) return fail("unknown bare atom symbol", pos_);
        pos_ += length;
        const AtomTest test = is_upper(c) ? element_of_kind(element->atomic_number(), false)
                                          : simple(AtomTestKind::AtomicNumber, element->atomic_number());
        add_atom(AtomExpression{Part{Alternative{{false, test}}}});
        return {};
    }

    Step bond_symbol(char c) {
        // Two different bond symbols in a row (`-@`, `=:`) combine them.
        if (current_ && pending_ && text_[pos_ - 1] != c) return fail("bond-level logic is not supported", pos_);
        // The same symbol written twice, as in "C==C", gets past the check above and is refused
        // here, as is a bond with no atom before it.
        if (!current_ || pending_) return fail("misplaced or repeated bond expression", pos_);
        const auto order = [](BondOrder o) { return static_cast<std::uint8_t>(o); };
        BondExpression bond;
        switch (c) {
            case '~': bond = {BondExpressionKind::Any, 0}; break;
            case '-':
            case '/':
            // The directional symbols are stored as an ordinary single bond; their direction is
            // not kept.
            case '\\': bond = {BondExpressionKind::Order, order(BondOrder::Single)}; break;
            case '=': bond = {BondExpressionKind::Order, order(BondOrder::Double)}; break;
            case '#': bond = {BondExpressionKind::Order, order(BondOrder::Triple)}; break;
            case ':': bond = {BondExpressionKind::Order, order(BondOrder::Aromatic)}; break;
            // For ring bonds the second value is a yes or no: 1 requires a ring bond, and 0, used
            // for "!@", requires a bond outside rings.
            case '@': bond = {BondExpressionKind::Ring, 1}; break;
            default: {  // '!'
                if (pos_ + 1 >= text_.size()) return fail("incomplete negated bond", text_.size());
                switch (text_[pos_ + 1]) {
                    case '-': bond = {BondExpressionKind::NotOrder, order(BondOrder::Single)}; break;
                    case '=': bond = {BondExpressionKind::NotOrder, order(BondOrder::Double)}; break;
                    case '#': bond = {BondExpressionKind::NotOrder, order(BondOrder::Triple)}; break;
                    case ':': bond = {BondExpressionKind::NotOrder, order(BondOrder::Aromatic)}; break;
                    case '@': bond = {BondExpressionKind::Ring, 0}; break;
                    default: return fail("unsupported bond expression", pos_);
                }
                // Steps over the '!' so that the shared increment below then passes the symbol
                // after it.
                ++pos_;
            }
        }
        ++pos_;
        // Held until the next atom or ring label uses it up; both clear it afterwards.
        pending_ = bond;
        return {};
    }

    Step percent_label() {
        const std::size_t at = pos_;
        if (!current_) return fail("ring closure has no atom", at);
        const std::size_t end = at + 3;
        // The length test must stay first, since it keeps the index at + 1 within the text. The
        // other two reject labels whose two-byte slice would start or end inside a multi-byte
        // character.
        if (end > text_.size() || is_continuation(text_[at + 1]) ||
            (end < text_.size() && is_continuation(text_[end]))) {
            return fail("ring label after % needs two digits", at);
        }
        std::string_view digits = text_.substr(at + 1, 2);
        // std::from_chars does not accept a leading plus, so it is removed first and "%+5" means
        // label 5.
        if (digits.front() == '+') digits.remove_prefix(1);
        std::uint16_t label = 0;
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), label);
        pos_ = end;
        // Comparing ptr with the end rejects partly numeric labels such as "%1a", where
        // std::from_chars stops after the 1 without an error.
        if (digits.empty() || ec != std::errc{} || ptr != digits.data() + digits.size()) {
            return fail("invalid ring label", end);
        }
        return ring_label(label);
    }

    // `pos_` is already past the label.
    Step ring_label(std::uint16_t label) {
        // Single digits and '%' labels share one map keyed by number, so a ring opened with 5 can
        // be closed with %05.
        const auto it = labels_.find(label);
        if (it == labels_.end()) {
            // The bond symbol moves into the label and is cleared, so in "C=1C" the double bond
            // belongs to the ring closure and the next atom gets the default bond.
            labels_.emplace(label, OpenLabel{*current_, pending_});
            pending_.reset();
            return {};
        }
        // Copied before the erase, which invalidates the iterator. Erasing makes the label free
        // for another ring later in the text.
        const OpenLabel open = it->second;
        labels_.erase(it);
        if (open.atom == *current_) return fail("ring closure forms a self bond", pos_);
        BondExpression bond;
        if (open.bond && pending_) {
            // The bond may be written at either end or at both, but two must agree: "C=1CCCC1" and
            // "C1CCCC=1" both close with a double bond, while "C=1CCCC-1" fails. With no symbol at
            // either end the default expression is used.
            if (!(*open.bond == *pending_)) return fail("conflicting ring bond expressions", pos_);
            bond = *pending_;
        } else if (open.bond) {
            bond = *open.bond;
        } else if (pending_) {
            bond = *pending_;
        }
        pattern_.bonds.push_back({open.atom, *current_, bond});
        pending_.reset();
        return {};
    }

    Step bracket() {
        const std::size_t open = pos_;
        std::size_t depth = 0;
        std::size_t close = open + 1;
        for (; close < text_.size(); ++close) {
            const char c = text_[close];
            // Parentheses count only after '$' or inside a group already open. While depth is
            // above zero a ']' is skipped, so in "[$([CH3]O)]" the inner bracket does not end the
            // outer one.
            if (c == '(' && (depth > 0 || text_[close - 1] == '$')) {
                ++depth;
            } else if (c == ')' && depth > 0) {
                --depth;
            } else if (c == ']' && depth == 0) {
                break;
            }
        }
        // Reported at the opening bracket, as there is no closing position to point to.
        if (close >= text_.size()) return fail("unclosed atom expression", open);
        if (close == open + 1) return fail("empty atom expression", open + 1);
        auto expression = read_bracket(text_.substr(open + 1, close - open - 1), open + 1, nesting_);
        if (!expression) return std::unexpected(std::move(expression.error()));
        pos_ = close + 1;
        add_atom(std::move(*expression));
        return {};
    }

    void add_atom(AtomExpression expression) {
        // The size before the push is the index of the new atom. Bonds, branches and labels refer
        // to atoms by this index, which stays valid when the vector grows.
        const std::size_t atom = pattern_.atoms.size();
        pattern_.atoms.push_back(std::move(expression));
        // The first atom of the pattern, or of a component after '.', has no predecessor and gets
        // no bond. Otherwise a missing symbol yields the default BondExpression, which is distinct
        // from writing '-' explicitly only as far as that default differs.
        if (current_) pattern_.bonds.push_back({*current_, atom, pending_.value_or(BondExpression{})});
        pending_.reset();
        current_ = atom;
    }

    std::string_view text_;
    std::size_t nesting_;
    std::size_t pos_ = 0;
    // Index of the atom that the next atom or ring label attaches to; empty at the start and after
    // a '.'.
    std::optional<std::size_t> current_;
    // Set only while current_ is set: bond_symbol demands a current atom, and '.' is refused while
    // a bond is pending.
    std::optional<BondExpression> pending_;
    // Parent atoms of the open branches, innermost last.
    std::vector<std::size_t> branches_;
    std::map<std::uint16_t, OpenLabel> labels_;
    SmartsPattern pattern_;
};

std::expected<SmartsPattern, SmartsError> parse_at(std::string_view text, std::size_t nesting) {
    auto pattern = Parser(text, nesting).run();
    // The plan is computed once the pattern is complete, since later bytes could still add atoms
    // and ring bonds. Recursive patterns come through here too, so each gets its own plan; a
    // failed parse returns its error untouched.
    if (pattern) pattern->plan = std::make_shared<const PatternPlan>(plan_of(*pattern));
    return pattern;
}

}  // namespace

std::expected<SmartsPattern, SmartsError> parse(std::string_view text) { return parse_at(text, 0); }

}  // namespace korvalin::chem::pattern

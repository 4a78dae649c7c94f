/*
 * Decodes the byte blob into settings and finds them again by number or by Hermann-Mauguin symbol.
 * A Cursor moves over the blob while decode_record builds one setting at a time, and
 * decode_catalogue accepts the list only if the records fill the blob exactly. Catalogue keeps the
 * decoded vector, and the lookups hand out pointers into it, which hold as long as the catalogue
 * does. Symbols pass through two small readers that yield the normalised or the key form of a
 * text; the same readers build the strings and do the comparisons, so the two agree.
 */
#include "xtal/space_group/catalogue.hpp"

#include <algorithm>
#include <numeric>

#include "core/span/utf8.hpp"
#include "xtal/space_group/alias_table.hpp"
#include "xtal/space_group/catalogue_blob.hpp"
#include "xtal/space_group/ccp4_settings.hpp"
#include "xtal/symmetry/diagnostics.hpp"

namespace korvalin::xtal::space_group {

namespace {

constexpr std::size_t kHeaderSize = 10;  // magic and stored count, not read
constexpr std::size_t kOperationSize = 12;

// The decoder's read position over a blob; every read checks the bounds.
class Cursor {
public:
    // `at` must not exceed the size of the span: the reads compute size minus position in unsigned
    // arithmetic, which would wrap to a huge count. decode_catalogue ensures it by testing the
    // header size first.
    explicit Cursor(std::span<const unsigned char> bytes, std::size_t at) : bytes_(bytes), at_(at) {}

    std::optional<std::uint16_t> u16() {
        if (bytes_.size() - at_ < 2) return std::nullopt;
        // Low byte first: the bytes 0x12 0x02 read as 0x0212, which is 530.
        std::uint16_t v = static_cast<std::uint16_t>(bytes_[at_] | (bytes_[at_ + 1] << 8));
        at_ += 2;
        return v;
    }
    // A length byte and that many bytes of UTF-8.
    std::optional<std::string> text() {
        // One byte must be left for the length, which also keeps the subtraction of 1 below from
        // wrapping. A length of 0 is valid and gives an empty text.
        if (at_ >= bytes_.size()) return std::nullopt;
        std::size_t n = bytes_[at_];
        if (bytes_.size() - at_ - 1 < n) return std::nullopt;
        std::string value(reinterpret_cast<const char*>(bytes_.data() + at_ + 1), n);
        if (!core::is_valid_utf8(value)) return std::nullopt;
        at_ += 1 + n;
        return value;
    }
    // Taking 0 bytes succeeds with an empty span, so a record with an operation count of 0 still
    // decodes.
    std::optional<std::span<const unsigned char>> take(std::size_t n) {
        if (bytes_.size() - at_ < n) return std::nullopt;
        auto out = bytes_.subspan(at_, n);
        at_ += n;
        return out;
    }
    bool at_end() const noexcept { return at_ == bytes_.size(); }

private:
    std::span<const unsigned char> bytes_;
    std::size_t at_;
};

// Reduces t/12 to lowest terms: t = 8 shares the divisor 4 with 12 and gives 2/3, t = 3 gives 1/4.
Rational twelfths(unsigned char t) noexcept {
    if (t == 0) return Rational{};
    unsigned g = std::gcd(static_cast<unsigned>(t), 12u);
    return Rational{static_cast<std::int32_t>(t / g), 12u / g};
}

std::optional<SpaceGroupSetting> decode_record(Cursor& cursor, std::uint16_t expected_serial) {
    auto serial = cursor.u16();
    auto number = cursor.u16();
    if (!serial || !number || *serial != expected_serial || *number < 1 || *number > 230) return std::nullopt;
    SpaceGroupSetting setting;
    setting.hall_number = *serial;
    setting.international_number = *number;
    // The texts carry no tags, so this list must keep the order in which the blob stores them;
    // with two entries swapped the blob would still decode, but with the fields exchanged.
    for (std::string* field :
         {&setting.hermann_mauguin, &setting.hermann_mauguin_full, &setting.hall_symbol, &setting.choice}) {
        auto text = cursor.text();
        if (!text) return std::nullopt;
        *field = std::move(*text);
    }
    auto count = cursor.u16();
    if (!count) return std::nullopt;
    // One bounds check covers the record's operations together, so the loop below can read through
    // a raw pointer. A 16-bit count times 12 is at most 786,420 and cannot overflow.
    auto bytes = cursor.take(static_cast<std::size_t>(*count) * kOperationSize);
    if (!bytes) return std::nullopt;
    setting.operations.reserve(*count);
    for (std::size_t k = 0; k < *count; ++k) {
        const unsigned char* b = bytes->data() + k * kOperationSize;
        SymmetryOperation op;
        op.id = std::to_string(k + 1);
        for (int i = 0; i < 3; ++i) {
            // The cast restores the sign: a byte of 0xFF is a rotation entry of -1.
            for (int j = 0; j < 3; ++j) op.rotation[i][j] = static_cast<std::int8_t>(b[3 * i + j]);
            op.translation[i] = twelfths(b[9 + i]);
        }
        setting.operations.push_back(std::move(op));
    }
    return setting;
}

bool is_ascii_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

char ascii_upper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Only the choice is upper-cased here; the qualifier must be already, as it is when cut from a
// symbol_key. So the choice "c1" matches the qualifier "C1".
bool equals_upper_cased(std::string_view choice, std::string_view qualifier) noexcept {
    if (choice.size() != qualifier.size()) return false;
    for (std::size_t i = 0; i < choice.size(); ++i) {
        if (ascii_upper(choice[i]) != qualifier[i]) return false;
    }
    return true;
}

}  // namespace

SymmetrySet SpaceGroupSetting::symmetry_set() const {
    SymmetrySet set;
    set.operations = operations;
    set.hermann_mauguin = hermann_mauguin;
    set.hall_symbol = hall_symbol;
    if (!choice.empty()) set.choice = choice;
    if (hall_number != 0) set.hall_number = hall_number;
    set.international_number = international_number;
    return set;
}

std::expected<std::vector<SpaceGroupSetting>, core::Diagnostic> decode_catalogue(std::span<const unsigned char> blob) {
    if (blob.size() < kHeaderSize) return std::unexpected(invalid_catalogue());
    Cursor cursor(blob, kHeaderSize);
    std::vector<SpaceGroupSetting> settings;
    settings.reserve(kSettingCount);
    // Requiring serial v at position v is what lets other code reach Hall number n at index n - 1
    // without a search.
    for (std::size_t v = 1; v <= kSettingCount; ++v) {
        auto setting = decode_record(cursor, static_cast<std::uint16_t>(v));
        if (!setting) return std::unexpected(invalid_catalogue());
        settings.push_back(std::move(*setting));
    }
    if (!cursor.at_end()) return std::unexpected(invalid_catalogue());
    return settings;
}

// The lookups recognise this object by its address before they try the CCP4 names, so a second
// Catalogue over the same bytes does not count as the built-in one.
const Catalogue& Catalogue::builtin() noexcept {
    static const Catalogue catalogue(builtin_catalogue_blob());
    return catalogue;
}

std::expected<std::span<const SpaceGroupSetting>, core::Diagnostic> Catalogue::settings() const {
    // call_once makes later callers see the finished state_, which is not written again, so it is
    // read without a lock and spans into it stay valid. A returned diagnostic counts as a finished
    // call; an exception thrown while decoding would not, and the next call would decode again.
    std::call_once(once_, [this] { state_.emplace(decode_catalogue(blob_)); });
    const auto& state = *state_;
    if (!state) return std::unexpected(state.error());
    return std::span<const SpaceGroupSetting>(*state);
}

std::expected<std::span<const SpaceGroupSetting>, core::Diagnostic> settings() {
    return Catalogue::builtin().settings();
}

std::expected<std::vector<const SpaceGroupSetting*>, core::Diagnostic> space_group_settings(
    std::uint16_t number, const Catalogue& catalogue) {
    if (number < 1 || number > 230) return std::unexpected(unknown_space_group_number(number));
    auto all = catalogue.settings();
    if (!all) return std::unexpected(std::move(all.error()));
    std::vector<const SpaceGroupSetting*> out;
    // A number in range for which the catalogue holds no record gives an empty list, not an error.
    for (const SpaceGroupSetting& s : *all) {
        if (s.international_number == number) out.push_back(&s);
    }
    return out;
}

std::expected<const SpaceGroupSetting*, core::Diagnostic> space_group_by_hermann_mauguin(std::string_view symbol,
                                                                                         const Catalogue& catalogue) {
    std::string key = symbol_key(symbol);
    auto all = catalogue.settings();
    if (!all) return std::unexpected(std::move(all.error()));
    // The spellings files use, checked against a peer's reading of them.
    const auto aliases = space_group_aliases();
    // The binary search needs the aliases sorted by key in the order of string_view's operator<.
    const auto alias = std::lower_bound(aliases.begin(), aliases.end(), key,
                                        [](const SpaceGroupAlias& a, std::string_view k) { return a.key < k; });
    // lower_bound yields the first key not less than the wanted one, so equality must still be
    // tested. The limits on the number protect the index below, where Hall number 1 is element 0.
    if (alias != aliases.end() && alias->key == key && alias->hall_number >= 1 && alias->hall_number <= all->size()) {
        return &(*all)[alias->hall_number - 1];
    }
    std::string base = key;
    std::optional<std::string> qualifier;
    // "R3:H" splits into the base "R3" and the qualifier "H". A bare trailing colon, "R3:", gives
    // an empty qualifier, which differs from none: it matches only a setting without a choice.
    if (auto colon = key.find(':'); colon != std::string::npos) {
        base = key.substr(0, colon);
        qualifier = key.substr(colon + 1);
    }
    // "H3" becomes "R3" with the qualifier "H", while "H3:R" keeps the qualifier it states.
    if (!base.empty() && base[0] == 'H') {
        base[0] = 'R';
        if (!qualifier) qualifier = "H";
    }
    // No setting's symbol reads as nothing (a blank symbol is common in files).
    if (base.empty()) return std::unexpected(unknown_space_group_name(symbol));
    for (const SpaceGroupSetting& s : *all) {
        if (!symbol_key_equals(s.hermann_mauguin_full, base) && !symbol_key_equals(s.hermann_mauguin, base)) continue;
        if (!qualifier) return &s;
        if (s.choice.empty() ? qualifier->empty() : equals_upper_cased(s.choice, *qualifier)) return &s;
    }
    // The names CCP4 gives settings beyond the catalogue (P 21212(a), C 4 2 2).
    if (&catalogue == &Catalogue::builtin()) {
        auto ccp4 = ccp4_setting_by_name(symbol, catalogue);
        if (!ccp4) return std::unexpected(std::move(ccp4.error()));
        if (*ccp4 != nullptr) return *ccp4;
    }
    return std::unexpected(unknown_space_group_name(symbol));
}

namespace {

// Walks the normalised form of a text one character at a time.
class NormalizedReader {
public:
    // With leading white space gone, a run that next() meets later lies either inside the text,
    // where it becomes one space, or at its end, where it yields nothing.
    explicit NormalizedReader(std::string_view text) : text_(text) {
        while (at_ < text_.size() && is_ascii_space(text_[at_])) ++at_;
    }
    // The next character, or nothing at the end.
    std::optional<char> next() noexcept {
        if (at_ >= text_.size()) return std::nullopt;
        if (!is_ascii_space(text_[at_])) return text_[at_++];
        while (at_ < text_.size() && is_ascii_space(text_[at_])) ++at_;
        if (at_ >= text_.size()) return std::nullopt;  // trailing white space
        return ' ';
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// Walks the key form of a text one character at a time.
class KeyReader {
public:
    explicit KeyReader(std::string_view text) : text_(text) {}
    std::optional<char> next() noexcept {
        while (at_ < text_.size()) {
            const char c = text_[at_];
            // A byte from 0x80 up may begin a multi-byte white-space character such as U+00A0
            // (0xC2 0xA0), which is skipped whole. Otherwise the byte falls through and is
            // returned unchanged, so other UTF-8 characters pass byte by byte.
            if (static_cast<unsigned char>(c) >= 0x80) {
                if (std::size_t n = core::leading_unicode_white_space(text_.substr(at_))) {
                    at_ += n;
                    continue;
                }
            } else if (c == '_' || core::is_unicode_white_space(static_cast<unsigned char>(c))) {
                ++at_;
                continue;
            }
            ++at_;
            return ascii_upper(c);
        }
        return std::nullopt;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

template <typename Reader>
std::string collect(std::string_view text) {
    std::string out;
    // Neither reader yields more characters than the text has bytes, so this one reservation is
    // enough.
    out.reserve(text.size());
    Reader reader(text);
    while (auto c = reader.next()) out += *c;
    return out;
}

// Only `text` goes through the reader; `expected` must already be in its form, so a key with a
// lower-case ASCII letter never matches. The last call looks for leftovers: without it "P21" would
// read as "P2".
template <typename Reader>
bool reads_as(std::string_view text, std::string_view expected) noexcept {
    Reader reader(text);
    for (char c : expected) {
        auto got = reader.next();
        if (!got || *got != c) return false;
    }
    return !reader.next();
}

}  // namespace

std::string normalized(std::string_view text) { return collect<NormalizedReader>(text); }

// "P 2_1/n" becomes "P21/N".
std::string symbol_key(std::string_view text) { return collect<KeyReader>(text); }

bool normalized_equals(std::string_view text, std::string_view name) noexcept {
    return reads_as<NormalizedReader>(text, name);
}

bool symbol_key_equals(std::string_view text, std::string_view key) noexcept { return reads_as<KeyReader>(text, key); }

}  // namespace korvalin::xtal::space_group

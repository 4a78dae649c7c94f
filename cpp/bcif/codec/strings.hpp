#pragma once
// The string tables of StringArray columns: distinct texts stored once in a
// shared dictionary and one 32-bit dictionary index per row.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cif/document/shared_text.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::bcif::codec {

// A decoded string column; both parts are immutable and shared.
struct StringTable {
    std::shared_ptr<const std::vector<cif::SharedText>> dictionary;
    std::shared_ptr<const std::vector<std::uint32_t>> indices;
};

// Texts shared by the string columns of one category: a text equal to a
// member is stored once. Only grows. A few members are searched in place;
// past that an open-addressing index over them takes over.
class SharedStrings {
public:
    // The member equal to `text`, added first when there is none.
    cif::SharedText get(std::string_view text) { return texts_[position(text)]; }
    // The same member's position among the members (positions never change).
    std::size_t position(std::string_view text);
    // The members in order of addition; a later addition may move them.
    const cif::SharedText* members() const noexcept { return texts_.data(); }
    std::size_t size() const noexcept { return texts_.size(); }

private:
    static constexpr std::size_t kLinear = 16;
    void reindex();

    std::vector<cif::SharedText> texts_;  // in order of addition
    std::vector<std::uint64_t> hashes_;   // of each member, in the same order
    // Once past kLinear: slots of member positions plus one (0 is empty),
    // a power of two at least twice the member count.
    std::vector<std::size_t> slots_;
};

namespace strings {

// How row indices that name no string are met: refused as the table is
// built, or (for callers that look past masked rows) given the index
// kNoString, which is beyond any dictionary, and judged by the caller.
enum class IndexCheck : std::uint8_t { Refuse, Defer };
inline constexpr std::uint32_t kNoString = 0xFFFF'FFFF;

// The table of `string_data` cut at `offsets` (n + 1 boundaries for n
// strings), distinct texts in order of first appearance, with one index per
// entry of `rows`; -1 names the empty text, added at the end when needed.
// E1401 with ("actual", "declared") for a negative offset (offset count,
// text length), a boundary out of order, past the text or inside a UTF-8
// character (the end offset, text length), a row index below -1 (row
// position, n) or not below n (the index, n).
std::expected<StringTable, core::Diagnostic> build(std::span<const std::int64_t> rows,
                                                   std::span<const std::int64_t> offsets, std::string_view string_data,
                                                   SharedStrings* shared, IndexCheck check = IndexCheck::Refuse);

}  // namespace strings
}  // namespace korvalin::bcif::codec

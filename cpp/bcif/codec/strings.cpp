#include "bcif/codec/strings.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "bcif/codec/decode.hpp"

namespace korvalin::bcif::codec {

namespace {

std::uint64_t text_hash(std::string_view text) noexcept {
    const char* p = text.data();
    const std::size_t n = text.size();
    std::uint64_t h = 0x9E37'79B9'7F4A'7C15ull ^ n;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 0xBF58'476D'1CE4'E5B9ull;
        h ^= h >> 31;
    }
    // The bytes past the last whole word: the text's last eight read over
    // the words before them, or for a short text its first and last four
    // (or its few bytes). An empty text may have no storage: nothing is read.
    std::uint64_t w = 0;
    if (n >= 8) {
        if (n > i) std::memcpy(&w, p + n - 8, 8);
    } else if (n >= 4) {
        std::uint32_t first = 0;
        std::uint32_t last = 0;
        std::memcpy(&first, p, 4);
        std::memcpy(&last, p + n - 4, 4);
        w = (std::uint64_t{last} << 32) | first;
    } else {
        for (std::size_t k = 0; k < n; ++k) w |= std::uint64_t{static_cast<unsigned char>(p[k])} << (8 * k);
    }
    h = (h ^ w) * 0x94D0'49BB'1331'11EBull;
    return h ^ (h >> 29);
}

// An open-addressing index of `members` entries (a used slot holds the
// entry's position + 1, a free one 0) of at least twice `count` slots, a
// power of two, each entry placed by `hash_of(i)`.
template <class HashOf>
void index_slots(std::size_t members, std::size_t count, HashOf&& hash_of, std::vector<std::size_t>& slots) {
    std::size_t capacity = 64;
    while (capacity < 2 * count) capacity *= 2;
    slots.assign(capacity, 0);
    const std::size_t mask = capacity - 1;
    for (std::size_t i = 0; i < members; ++i) {
        std::size_t at = static_cast<std::size_t>(hash_of(i)) & mask;
        while (slots[at] != 0) at = (at + 1) & mask;
        slots[at] = i + 1;
    }
}

void index_texts(std::span<const cif::SharedText> texts, std::size_t count, std::vector<std::size_t>& slots) {
    index_slots(texts.size(), count, [&](std::size_t i) { return text_hash(texts[i].view()); }, slots);
}

}  // namespace

void SharedStrings::reindex() {
    // The members' hashes are kept, so the index is rebuilt from them.
    index_slots(hashes_.size(), texts_.size(), [&](std::size_t i) { return hashes_[i]; }, slots_);
}

std::size_t SharedStrings::position(std::string_view text) {
    // A member is compared as a text only where its hash is the text's.
    const std::uint64_t hash = text_hash(text);
    if (slots_.empty()) {
        for (std::size_t i = 0; i < texts_.size(); ++i) {
            if (hashes_[i] == hash && texts_[i].view() == text) return i;
        }
        // The members searched in place fit the first room made.
        if (texts_.capacity() == 0) {
            texts_.reserve(kLinear + 1);
            hashes_.reserve(kLinear + 1);
        }
        texts_.emplace_back(text);
        hashes_.push_back(hash);
        if (texts_.size() > kLinear) reindex();
        return texts_.size() - 1;
    }
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = static_cast<std::size_t>(hash) & mask;
    for (; slots_[at] != 0; at = (at + 1) & mask) {
        const std::size_t i = slots_[at] - 1;
        if (hashes_[i] == hash && texts_[i].view() == text) return i;
    }
    texts_.emplace_back(text);
    hashes_.push_back(hash);
    slots_[at] = texts_.size();
    if (2 * texts_.size() > slots_.size()) reindex();
    return texts_.size() - 1;
}

namespace strings {
namespace {

constexpr std::uint64_t kMaxEntries = std::uint64_t{1} << 32;

core::Diagnostic too_many() {
    return core::Diagnostic(core::Code::error(1401)).with_message("string dictionary exceeds u32 indices");
}

bool on_boundary(std::string_view text, std::int64_t at) noexcept {
    if (at == 0 || static_cast<std::uint64_t>(at) == text.size()) return true;
    const auto byte = static_cast<std::uint8_t>(text[static_cast<std::size_t>(at)]);
    return (byte & 0xC0u) != 0x80u;
}

class Dictionary {
public:
    Dictionary(std::size_t expected, SharedStrings* shared) : shared_(shared) {
        reserve_ = expected < (1u << 20) ? expected : (1u << 20);
        texts_.reserve(reserve_);
        if (reserve_ > kLinear) {
            hashed_ = true;
            reindex(reserve_);
        }
    }

    std::expected<std::uint32_t, core::Diagnostic> intern(std::string_view text) {
        // A short dictionary is searched in place; past kLinear entries an
        // open-addressing index of the entries (their position + 1, 0 for a
        // free slot) takes over. `at` ends on the free slot a new entry takes.
        std::size_t at = 0;
        if (hashed_) {
            const std::size_t mask = slots_.size() - 1;
            for (at = static_cast<std::size_t>(text_hash(text)) & mask; slots_[at] != 0; at = (at + 1) & mask) {
                const std::size_t i = slots_[at] - 1;
                if (texts_[i].view() == text) return static_cast<std::uint32_t>(i);
            }
        } else {
            for (std::size_t i = 0; i < view_count_; ++i) {
                if (views_[i] == text) return static_cast<std::uint32_t>(i);
            }
        }
        if (texts_.size() >= kMaxEntries) return std::unexpected(too_many());
        const auto index = static_cast<std::uint32_t>(texts_.size());
        texts_.push_back(shared_ != nullptr ? shared_->get(text) : cif::SharedText(text));
        if (hashed_) {
            slots_[at] = texts_.size();
            if (2 * texts_.size() > slots_.size()) reindex(texts_.size());
        } else if (view_count_ < kLinear) {
            views_[view_count_++] = text;
        } else {
            hashed_ = true;
            reindex(std::max(reserve_, texts_.size()));
        }
        return index;
    }

    std::vector<cif::SharedText> finish() && { return std::move(texts_); }

private:
    // An index of at least twice `count` slots holding every entry so far.
    void reindex(std::size_t count) { index_texts(texts_, count, slots_); }

    static constexpr std::size_t kLinear = 16;
    SharedStrings* shared_;
    std::size_t reserve_ = 0;
    bool hashed_ = false;
    std::vector<cif::SharedText> texts_;
    std::array<std::string_view, kLinear> views_{};
    std::size_t view_count_ = 0;
    std::vector<std::size_t> slots_;
};

}  // namespace

std::expected<StringTable, core::Diagnostic> build(std::span<const std::int64_t> rows,
                                                   std::span<const std::int64_t> offsets, std::string_view data,
                                                   SharedStrings* shared, IndexCheck check) {
    const std::size_t n = offsets.empty() ? 0 : offsets.size() - 1;
    Dictionary dictionary(n, shared);
    // The dictionary index of string i, once a duplicate made them differ.
    std::optional<std::vector<std::uint32_t>> remap;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t start = offsets[i];
        const std::int64_t end = offsets[i + 1];
        if (start < 0 || end < 0) return std::unexpected(length_error(offsets.size(), data.size()));
        if (end < start || static_cast<std::uint64_t>(end) > data.size() || !on_boundary(data, start) ||
            !on_boundary(data, end)) {
            return std::unexpected(length_error(static_cast<std::uint64_t>(end), data.size()));
        }
        auto index =
            dictionary.intern(data.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
        if (!index) return std::unexpected(std::move(index.error()));
        if (remap) {
            remap->push_back(*index);
        } else if (*index != i) {
            if (i >= kMaxEntries) return std::unexpected(too_many());
            remap.emplace();
            remap->reserve(n);
            for (std::size_t j = 0; j < i; ++j) remap->push_back(static_cast<std::uint32_t>(j));
            remap->push_back(*index);
        }
    }
    std::vector<std::uint32_t> indices;
    indices.reserve(rows.size());
    // The usual rows, naming a string without a remap, in one tight pass;
    // the first other row goes to the general loop below.
    std::size_t row = 0;
    if (!remap && n <= kMaxEntries) {
        indices.resize(rows.size());
        std::uint32_t* out = indices.data();
        for (; row < rows.size(); ++row) {
            const std::int64_t k = rows[row];
            if (k < 0 || static_cast<std::uint64_t>(k) >= n) break;
            out[row] = static_cast<std::uint32_t>(k);
        }
        indices.resize(row);
    }
    for (; row < rows.size(); ++row) {
        const std::int64_t k = rows[row];
        if (k == -1) {
            auto empty = dictionary.intern(std::string_view());
            if (!empty) return std::unexpected(std::move(empty.error()));
            indices.push_back(*empty);
            continue;
        }
        if (k < 0 || static_cast<std::uint64_t>(k) >= n) {
            if (check == IndexCheck::Defer) {
                indices.push_back(kNoString);
                continue;
            }
            if (k < 0) return std::unexpected(length_error(row, n));
            return std::unexpected(length_error(static_cast<std::uint64_t>(k), n));
        }
        if (remap) {
            indices.push_back((*remap)[static_cast<std::size_t>(k)]);
        } else {
            if (static_cast<std::uint64_t>(k) >= kMaxEntries) return std::unexpected(too_many());
            indices.push_back(static_cast<std::uint32_t>(k));
        }
    }
    return StringTable{std::make_shared<const std::vector<cif::SharedText>>(std::move(dictionary).finish()),
                       std::make_shared<const std::vector<std::uint32_t>>(std::move(indices))};
}

}  // namespace strings
}  // namespace korvalin::bcif::codec

#pragma once
// Exact-name lookup in the ordered lists of a CIF document (the categories of
// a block, the items of a category). The names stay in the list; the index
// keeps a hash of each and, once the list is longer than a few names, an
// open-addressed table of positions. Adding a name allocates nothing in the
// common case, which keeps building a document of many small categories cheap.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace korvalin::cif::detail {

// A hash of a short text: eight bytes at a time, mixed by multiplication.
inline std::uint64_t text_hash(std::string_view text) noexcept {
    constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15ull;
    const char* p = text.data();
    std::size_t n = text.size();
    std::uint64_t h = n * kMix;
    while (n >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        h = (h ^ word) * kMix;
        h ^= h >> 29;
        p += 8;
        n -= 8;
    }
    std::uint64_t tail = 0;
    for (std::size_t i = 0; i < n; ++i) tail |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    h = (h ^ tail) * kMix;
    return h ^ (h >> 32);
}

class NameIndex {
public:
    // The position of `name`, given the names of the list (`name_at(i)`).
    template <class NameAt>
    std::optional<std::uint32_t> find(std::string_view name, NameAt&& name_at) const {
        return find_hashed(name, text_hash(name), name_at);
    }
    // The same, given the name's `text_hash`.
    template <class NameAt>
    std::optional<std::uint32_t> find_hashed(std::string_view name, std::uint64_t hash, NameAt&& name_at) const {
        if (table_.empty()) {
            for (std::size_t i = 0; i < hashes_.size(); ++i) {
                if (hashes_[i] == hash && name_at(i) == name) return static_cast<std::uint32_t>(i);
            }
            return std::nullopt;
        }
        const std::size_t mask = table_.size() - 1;
        for (std::size_t i = static_cast<std::size_t>(hash) & mask; table_[i] != 0; i = (i + 1) & mask) {
            const std::uint32_t position = table_[i] - 1;
            if (hashes_[position] == hash && name_at(position) == name) return position;
        }
        return std::nullopt;
    }

    // The list has gained `name` at its end.
    void append(std::string_view name) { append_hashed(text_hash(name)); }
    // The same, given the name's `text_hash`. A list's first names fit the
    // room made when the first is added, so a short list grows its hashes once.
    void append_hashed(std::uint64_t hash) {
        if (hashes_.capacity() == 0) hashes_.reserve(kFirstRoom);
        hashes_.push_back(hash);
        if (table_.empty() && hashes_.size() <= kLinear) return;
        if (2 * hashes_.size() > table_.size()) {
            rebuild();
        } else {
            place(static_cast<std::uint32_t>(hashes_.size() - 1));
        }
    }

    // The list has lost the name at `position`; later names moved up by one.
    void erase(std::uint32_t position) {
        hashes_.erase(hashes_.begin() + position);
        table_.clear();
        if (hashes_.size() > kLinear) rebuild();
    }

private:
    static constexpr std::size_t kLinear = 16;
    static constexpr std::size_t kFirstRoom = 8;

    void rebuild() {
        std::size_t size = 64;
        while (size < 2 * hashes_.size()) size *= 2;
        table_.assign(size, 0);
        for (std::size_t i = 0; i < hashes_.size(); ++i) place(static_cast<std::uint32_t>(i));
    }
    void place(std::uint32_t position) {
        const std::size_t mask = table_.size() - 1;
        std::size_t i = static_cast<std::size_t>(hashes_[position]) & mask;
        while (table_[i] != 0) i = (i + 1) & mask;
        table_[i] = position + 1;
    }

    std::vector<std::uint64_t> hashes_;  // of the name at each position
    std::vector<std::uint32_t> table_;   // position + 1, or 0 for a free slot
};

}  // namespace korvalin::cif::detail

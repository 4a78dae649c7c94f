#include "pdb/reader/named_elements.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace korvalin::pdb::reader {

namespace {

// What pairs of name and residue columns gave in earlier reads of this
// process: the same few hundred pairs come back file after file, and a
// small file would otherwise judge nearly every atom's pair anew. A slot is
// one word holding the pair and what it gives (written and read whole, so
// threads reading at once never see a half-written slot), which fits for
// pairs of ASCII bytes: the eight bytes at seven bits each, what they give
// in seven bits (an inferred element by its atomic number, 0 for a name
// that names none, 127 for a virtual site), and a top bit for a slot in use.
// A pair has a set of four slots; a pair finding its set full replaces the
// set's last.
class RecentNamedElements {
public:
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};

    // The pair of eight ASCII bytes as a 56-bit number, or kNone.
    static std::uint64_t code(std::string_view name_columns, std::string_view residue_columns) noexcept {
        std::uint32_t name;
        std::uint32_t residue;
        std::memcpy(&name, name_columns.data(), 4);
        std::memcpy(&residue, residue_columns.data(), 4);
        const std::uint64_t word = std::uint64_t{name} | std::uint64_t{residue} << 32;
        if ((word & 0x8080'8080'8080'8080ull) != 0) return kNone;
        std::uint64_t out = 0;
        for (unsigned i = 0; i < 8; ++i) out |= (word >> (8 * i) & 0x7Fu) << (7 * i);
        return out;
    }

    std::optional<core::ElementFromName> find(std::uint64_t code) const noexcept {
        const std::size_t at = first_slot(code);
        for (std::size_t way = 0; way < kWays; ++way) {
            const std::uint64_t slot = slots_[at + way].load(std::memory_order_relaxed);
            if ((slot & kUsed) == 0 || (slot & ~kUsed) >> kValueBits != code) continue;
            const auto value = static_cast<std::uint8_t>(slot & kValueMask);
            if (value == kUnnamed) return core::ElementFromName{core::Element::unknown(), core::NamedElement::Unnamed};
            if (value == kVirtualSite) {
                return core::ElementFromName{core::Element::unknown(), core::NamedElement::VirtualSite};
            }
            return core::ElementFromName{core::Element(value), core::NamedElement::Inferred};
        }
        return std::nullopt;
    }

    // Kept in a free slot of the pair's set, else over the set's last; a
    // value of another shape is not kept.
    void keep(std::uint64_t code, core::ElementFromName value) noexcept {
        const std::uint8_t number = value.element.atomic_number();
        std::uint64_t bits;
        if (value.kind == core::NamedElement::Inferred && value.element.is_known()) {
            bits = number;
        } else if (value.kind == core::NamedElement::Unnamed && number == 0) {
            bits = kUnnamed;
        } else if (value.kind == core::NamedElement::VirtualSite && number == 0) {
            bits = kVirtualSite;
        } else {
            return;
        }
        const std::size_t at = first_slot(code);
        std::size_t way = 0;
        while (way + 1 < kWays && (slots_[at + way].load(std::memory_order_relaxed) & kUsed) != 0) ++way;
        slots_[at + way].store(kUsed | code << kValueBits | bits, std::memory_order_relaxed);
    }

private:
    static constexpr unsigned kValueBits = 7;
    static constexpr std::uint64_t kValueMask = (std::uint64_t{1} << kValueBits) - 1;
    static constexpr std::uint8_t kUnnamed = 0;
    static constexpr std::uint8_t kVirtualSite = 127;
    static constexpr std::uint64_t kUsed = std::uint64_t{1} << 63;
    static_assert(core::Element::MAX_ATOMIC_NUMBER < kVirtualSite, "every element has a value of its own");
    static_assert(kValueBits + 56 == 63, "a pair, its value and the mark fit one word");
    // Sets of four slots (one cache line), 2,048 of them.
    static constexpr std::size_t kWays = 4;
    static constexpr unsigned kSetBits = 11;

    static std::size_t first_slot(std::uint64_t code) noexcept {
        return static_cast<std::size_t>((code * 0x9E3779B97F4A7C15ull) >> (64 - kSetBits)) * kWays;
    }

    alignas(64) std::array<std::atomic<std::uint64_t>, kWays << kSetBits> slots_{};
};

RecentNamedElements& recent_named_elements() noexcept {
    static RecentNamedElements recent;
    return recent;
}

}  // namespace

core::ElementFromName named_element(std::string_view name_columns, std::string_view residue_columns) noexcept {
    if (name_columns.size() != 4 || residue_columns.size() != 4) {
        return core::element_from_name(name_columns, residue_columns, true);
    }
    // Pairs with bytes past ASCII are judged each time: files hardly have them.
    const std::uint64_t code = RecentNamedElements::code(name_columns, residue_columns);
    if (code == RecentNamedElements::kNone) return core::element_from_name(name_columns, residue_columns, true);
    RecentNamedElements& recent = recent_named_elements();
    if (const auto known = recent.find(code)) return *known;
    const core::ElementFromName value = core::element_from_name(name_columns, residue_columns, true);
    recent.keep(code, value);
    return value;
}

}  // namespace korvalin::pdb::reader

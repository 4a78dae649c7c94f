/*
 * Reduces atom pairs within a cutoff to one smallest distance per residue pair. Each block of the
 * pair search fills its own hash map through the fold, which filters atom pairs and passes on
 * squared distances. The block maps are then merged into the first one, and the entries are
 * unpacked, square-rooted and sorted, because the maps iterate in hash order.
 */
#include "analysis/interaction/residue_contacts.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/interaction/pair_pass.hpp"
#include "spatial/queries/reduce.hpp"

namespace korvalin::analysis {

// Returns the slot holding the key, or the empty slot where it would go. The table must already
// have storage, and its size must be a power of two for the mask to work. The probe loop ends
// because the table is kept at most half full, so it meets an empty slot.
std::size_t ResiduePairMap::slot_of(std::uint64_t key) const noexcept {
    // Fibonacci hashing spreads the packed pairs, whose low bits repeat.
    const std::size_t mask = keys_.size() - 1;
    std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & mask;
    while (keys_[slot] != kEmpty && keys_[slot] != key) slot = (slot + 1) & mask;
    return slot;
}

std::optional<float> ResiduePairMap::find(std::uint64_t key) const noexcept {
    // An unallocated table would make the mask in slot_of wrap, and the empty marker would match
    // an unused slot as if it were an entry.
    if (keys_.empty() || key == kEmpty) return std::nullopt;
    const std::size_t slot = slot_of(key);
    if (keys_[slot] != key) return std::nullopt;
    return values_[slot];
}

void ResiduePairMap::grow() {
    std::vector<std::uint64_t> keys = std::move(keys_);
    std::vector<float> values = std::move(values_);
    // Starting at 64 and doubling keeps the size a power of two.
    keys_.assign(keys.empty() ? 64 : 2 * keys.size(), kEmpty);
    values_.assign(keys_.size(), 0.0f);
    for (std::size_t s = 0; s < keys.size(); ++s) {
        if (keys[s] == kEmpty) continue;
        const std::size_t slot = slot_of(keys[s]);
        keys_[slot] = keys[s];
        values_[slot] = values[s];
    }
    // Rehashing moved the entries, so the remembered slot no longer belongs to the last key.
    last_key_ = kEmpty;
}

// The key must not be the all-ones marker, which equals the initial last_key_ and would index
// values_ before it has storage.
void ResiduePairMap::keep_closest(std::uint64_t key, float d2) {
    if (key == last_key_) {
        if (d2 < values_[last_slot_]) values_[last_slot_] = d2;
        return;
    }
    // With 64 slots the 33rd entry needs 66 > 64 and doubles the table first. The test precedes
    // the lookup, so a key already present can trigger the growth too.
    if (2 * (size_ + 1) > keys_.size()) grow();
    const std::size_t slot = slot_of(key);
    if (keys_[slot] == kEmpty) {
        keys_[slot] = key;
        values_[slot] = d2;
        ++size_;
    } else if (d2 < values_[slot]) {
        values_[slot] = d2;
    }
    last_key_ = key;
    last_slot_ = slot;
}

void ResidueContactFold::operator()(ResiduePairMap& map, std::uint32_t i, std::uint32_t j, float d2) const {
    if (j >= atoms.size() || i >= atoms.size()) return;
    const ResidueEntry& a = atoms[i];
    const ResidueEntry& b = atoms[j];
    if (a.present == 0 || b.present == 0 || a.residue == b.residue) return;
    const std::uint32_t lower = std::min(a.residue, b.residue);
    const std::uint32_t higher = std::max(a.residue, b.residue);
    // Ordering the two first keeps the unsigned subtraction from wrapping. With a minimum
    // separation of 3, residues 10 and 13 of one chain are skipped and 10 and 14 count.
    if (a.chain == b.chain && higher - lower <= minimum_separation) return;
    keep_closest(map, lower, higher, d2);
}

ResiduePairMap unite_closest(std::vector<ResiduePairMap>&& blocks) {
    if (blocks.empty()) return {};
    ResiduePairMap out = std::move(blocks.front());
    for (std::size_t b = 1; b < blocks.size(); ++b) {
        blocks[b].for_each([&out](std::uint64_t key, float d2) { out.keep_closest(key, d2); });
    }
    return out;
}

spatial::SpatialResult<std::vector<ResidueContact>> residue_contacts(
    spatial::Positions positions, const spatial::PeriodicBox* box, const core::AtomSelection& selection,
    std::span<const ResidueEntry> atoms, std::uint32_t minimum_separation, float cutoff,
    spatial::SpatialBackend backend, const core::ExecutionContext& context) {
    const spatial::PairRequest request{
        positions, box, selection, selection, context, pass_detail::options_with(backend), cutoff};
    auto blocks = spatial::reduce_pairs_within_unsorted(
        request, [] { return ResiduePairMap{}; }, ResidueContactFold{atoms, minimum_separation});
    if (!blocks) return std::unexpected(std::move(blocks.error()));
    const ResiduePairMap map = unite_closest(std::move(*blocks));
    std::vector<ResidueContact> out;
    out.reserve(map.size());
    map.for_each([&out](std::uint64_t key, float d2) {
        // Undoes the packing: residues 2 and 7 are stored as 0x0000000200000007, where the shift
        // gives 2 and the narrowing cast keeps the low half, 7.
        out.push_back({static_cast<std::uint32_t>(key >> 32), static_cast<std::uint32_t>(key), std::sqrt(d2)});
    });
    std::sort(out.begin(), out.end(), [](const ResidueContact& a, const ResidueContact& b) {
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
    return out;
}

}  // namespace korvalin::analysis

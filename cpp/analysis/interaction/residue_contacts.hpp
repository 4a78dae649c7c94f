#pragma once
// Residue contacts: the smallest atom-atom distance of every pair of
// residues that come within a cutoff of each other.

#include <cstdint>
#include <span>
#include <optional>
#include <vector>

#include "core/execution/context.hpp"
#include "core/selection/atom_selection.hpp"
#include "spatial/geometry/periodic.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::analysis {

// Per atom: whether it belongs to a residue (1) or not (0), its residue and
// its chain.
struct ResidueEntry {
    std::uint32_t present = 0;
    std::uint32_t residue = 0;
    std::uint32_t chain = 0;
};

inline std::uint64_t residue_pair_key(std::uint32_t lower, std::uint32_t higher) noexcept {
    return (static_cast<std::uint64_t>(lower) << 32) | higher;
}

// (lower residue, higher residue), packed lower-first into 64 bits, to the
// smallest squared atom-atom distance seen. Open addressing over two flat
// arrays, and the slot of the last pair kept: the pairs of a search come
// mostly in runs of one residue pair, and a contact map of a million atoms
// holds millions of residue pairs, so neither a node per entry nor a hash
// probe per atom pair is paid.
class ResiduePairMap {
public:
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    // The stored value of a pair; none when absent.
    std::optional<float> find(std::uint64_t key) const noexcept;
    // Stores d2 for a new pair; otherwise keeps the smaller value (a NaN
    // never replaces).
    void keep_closest(std::uint64_t key, float d2);
    // Calls f(key, value) for every entry, in slot order.
    template <class F>
    void for_each(F&& f) const {
        for (std::size_t s = 0; s < keys_.size(); ++s) {
            if (keys_[s] != kEmpty) f(keys_[s], values_[s]);
        }
    }

private:
    // No pair packs to all ones: its lower residue is below its higher one.
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
    std::size_t slot_of(std::uint64_t key) const noexcept;
    void grow();

    std::vector<std::uint64_t> keys_;
    std::vector<float> values_;
    std::size_t size_ = 0;
    std::size_t last_slot_ = 0;  // of last_key_, when it is not kEmpty
    std::uint64_t last_key_ = kEmpty;
};

inline void keep_closest(ResiduePairMap& map, std::uint32_t lower, std::uint32_t higher, float d2) {
    map.keep_closest(residue_pair_key(lower, higher), d2);
}

// The contact-map fold. Skips atoms past the table or outside a residue and
// pairs inside one residue; within one chain only residues more than
// `minimum_separation` apart (by residue index) count.
struct ResidueContactFold {
    std::span<const ResidueEntry> atoms;
    std::uint32_t minimum_separation = 0;
    void operator()(ResiduePairMap& map, std::uint32_t i, std::uint32_t j, float d2) const;
};

// The blocks' maps united in block order, a pair present in several keeping
// the smaller value.
ResiduePairMap unite_closest(std::vector<ResiduePairMap>&& blocks);

struct ResidueContact {
    std::uint32_t first = 0;   // lower residue
    std::uint32_t second = 0;  // higher residue
    float distance = 0.0f;     // the 32-bit square root of the kept value
    friend bool operator==(const ResidueContact&, const ResidueContact&) = default;
};

// Every residue pair of `atoms` (one entry per position) with two atoms of
// the selection within `cutoff`, sorted by (first, second).
spatial::SpatialResult<std::vector<ResidueContact>> residue_contacts(
    spatial::Positions positions, const spatial::PeriodicBox* box, const core::AtomSelection& selection,
    std::span<const ResidueEntry> atoms, std::uint32_t minimum_separation, float cutoff,
    spatial::SpatialBackend backend, const core::ExecutionContext& context);

}  // namespace korvalin::analysis

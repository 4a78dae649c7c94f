#pragma once
// Component definitions resolved once per identifier for one application of
// component chemistry, with the per-atom hydrogen-bond roles derived from
// them, shared by every thread of the call.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "chem/annotate/atom_chemistry.hpp"
#include "chem/annotate/component_index.hpp"
#include "chem/provider/component_provider.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::chem::annotate {

// What is derived once from one definition; never changed after it is built.
struct Resolved {
    ComponentRef component;
    ComponentIndex index;  // refers to *component
    // One flag per definition atom, in atom order.
    std::vector<std::uint8_t> donor;          // N, O or S bonded to a hydrogen
    std::vector<std::uint8_t> acceptor;       // see `Resolved::build`
    std::vector<std::uint8_t> nitrogen;       // the `NitrogenKind` of each nitrogen, 0 otherwise
    std::vector<std::uint8_t> weak_acceptor;  // neutral F, S or Cl
    std::vector<std::uint8_t> carbonyl;       // carbon double-bonded to O or S
    // Whether an atom is named "O2'" or "O2*" (a ribonucleotide), else whether
    // one is named "C2'" or "C2*" (a deoxyribonucleotide).
    bool ribose = false;
    bool deoxyribose = false;
    // Whether every atom_id is distinct (so an atom's name and its position
    // tell each other).
    bool unique_ids = true;
    // Per definition bond: the positions of atom_id_1 and atom_id_2.
    std::vector<std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>>> bond_ends;
    // Per definition atom stated R or S: the stereo reference of the first atom
    // bearing its atom_id; none for the others or when there is none.
    std::vector<std::optional<StereoReference>> stereo;

    // Acceptors: an uncharged N that is an imine (a double bond, no
    // hydrogen) or an amine (no multiple bond, not aromatic, no unsaturated
    // carbon neighbour), never an amide, aniline, amidine or pyrrole-type N;
    // O with charge <= 0; F, S, Cl only when negative.
    static std::shared_ptr<const Resolved> build(ComponentRef component);
};

// A resolved identifier: the definition's derived chemistry, or null when no
// provider knows the identifier.
using ResolvedRef = std::shared_ptr<const Resolved>;

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

using ResolvedCache = std::unordered_map<std::string, ResolvedRef, TextHash, std::equal_to<>>;

// Per-thread state of the parallel map: a lock-free cache in front of the
// resolver's shared one. Serves one thread for one sequential run of units.
class Worker {
public:
    ResolvedCache& cache() noexcept { return cache_; }
    // Scratch of the variant being matched.
    std::vector<std::optional<std::uint32_t>>& positions() noexcept { return positions_; }
    std::vector<std::uint8_t>& present() noexcept { return present_; }
    // The variant's atoms bucketed by definition position: bucket p holds
    // slots[starts[p]] up to slots[starts[p + 1]].
    std::vector<std::uint32_t>& starts() noexcept { return starts_; }
    std::vector<std::uint32_t>& slots() noexcept { return slots_; }

private:
    ResolvedCache cache_;
    std::vector<std::optional<std::uint32_t>> positions_;
    std::vector<std::uint8_t> present_;
    std::vector<std::uint32_t> starts_;
    std::vector<std::uint32_t> slots_;
};

// The shared cache around a provider, one per call. The mutex is held for one
// lookup or one insertion, never while the provider runs; two threads may
// build the same identifier at once, and the first insertion wins.
class Resolver {
public:
    explicit Resolver(const ComponentProvider& provider) : provider_(&provider) {}

    // The identifier's resolved value, asking the worker's cache, then the
    // shared cache, then the provider. A provider failure is returned
    // unchanged and nothing is cached for the identifier.
    std::expected<ResolvedRef, core::Diagnostic> resolve(Worker& worker, std::string_view id) const;

    // Every identifier resolved to a definition so far, sorted by identifier.
    std::vector<std::pair<std::string, ComponentRef>> definitions() const;

private:
    const ComponentProvider* provider_;
    mutable std::mutex mutex_;
    mutable ResolvedCache shared_;
};

}  // namespace korvalin::chem::annotate

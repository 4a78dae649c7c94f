#pragma once
// The walk both aromaticity decisions make (the perception and the test of
// which ring atoms could be aromatic at all): every simple circuit of a
// molecular graph whose smallest atom is its start, of at most kMaxCircuit
// atoms, each ring system on its own, shorter circuits first, within a step
// budget that grows with the system's size.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "chem/aromaticity/aromaticity.hpp"
#include "core/topology/csr.hpp"
#include "core/topology/ring_bonds.hpp"

namespace korvalin::chem::aromaticity {

// One neighbour of an atom and the bond (its index in the bond list) to it.
struct CircuitEntry {
    std::size_t neighbour = 0;
    std::size_t bond = 0;
};

// Neighbour lists of `atoms` atoms over the bonds whose two atoms are below
// that count; every bond appears from both ends, in bond order.
core::Csr<CircuitEntry> circuit_adjacency(std::size_t atoms, std::span<const PerceivedBond> bonds);

// No bond: an atom that does not force a circuit through one of its bonds.
inline constexpr std::size_t kNoBond = static_cast<std::size_t>(-1);

class CircuitWalk {
public:
    CircuitWalk(std::size_t atoms, core::Csr<CircuitEntry> adjacency)
        : adjacency_(std::move(adjacency)), visited_(atoms, 0) {}

    // Walks every ring system of the bonds `follows(bond)` accepts on its
    // own, circuits of 3 atoms first, then 4, up to kMaxCircuit, each start
    // atom in ascending order, while `go_on()` holds, and calls `found()` on
    // each closed circuit, with path() its atoms and circuit() its bonds. A
    // circuit through an atom uses the bond `must_use(atom)` names, when it
    // names one (a circuit without it would be rejected anyway). A ring
    // system has kStepBudget steps for every kMaxCircuit of its atoms; the
    // atoms of a system whose budget ran out are listed by exhausted() (of
    // the last run: a walker may run again, over other bonds).
    // A system `walks(members)` refuses is passed over: it spends no steps
    // and is never exhausted.
    template <class Follows, class Found, class GoOn, class MustUse, class Walks>
    void run(const Follows& follows, const Found& found, const GoOn& go_on, const MustUse& must_use,
             const Walks& walks) {
        run(follows, found, go_on, must_use, walks, [](std::span<const std::size_t>, bool) {});
    }
    // As above; `walked(members, exhausted)` is told of every system walked
    // once its walk ends.
    template <class Follows, class Found, class GoOn, class MustUse, class Walks, class Walked>
    void run(const Follows& follows, const Found& found, const GoOn& go_on, const MustUse& must_use, const Walks& walks,
             const Walked& walked) {
        const std::size_t n = visited_.size();
        exhausted_.clear();
        systems(follows);
        // The members of every system, ascending, gathered in one pass (an
        // atom on no ring is a system of its own: a scan per system would
        // read every atom once for each atom of a protein).
        std::vector<std::size_t> starts(n + 1, 0);
        for (std::size_t a = 0; a < n; ++a) ++starts[system_[a] + 1];
        for (std::size_t a = 0; a < n; ++a) starts[a + 1] += starts[a];
        std::vector<std::size_t> grouped(n);
        {
            std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
            for (std::size_t a = 0; a < n; ++a) grouped[next[system_[a]]++] = a;
        }
        for (std::size_t root = 0; root < n && go_on(); ++root) {
            if (system_[root] != root || starts[root + 1] - starts[root] < 3) continue;
            const std::span<const std::size_t> members(grouped.data() + starts[root], starts[root + 1] - starts[root]);
            if (!walks(members)) continue;
            system_id_ = root;
            const std::uint64_t blocks = (members.size() + kMaxCircuit - 1) / kMaxCircuit;
            budget_ = static_cast<std::uint64_t>(kStepBudget) * blocks;
            const std::size_t longest = std::min(kMaxCircuit, members.size());
            for (std::size_t length = 3; length <= longest && budget_ > 0 && go_on(); ++length) {
                for (const std::size_t s : members) {
                    if (budget_ == 0 || !go_on()) break;
                    path_[0] = s;
                    path_size_ = 1;
                    circuit_size_ = 0;
                    visited_[s] = 1;
                    walk(s, s, length, kNoBond, found, go_on, must_use);
                    visited_[s] = 0;
                }
            }
            if (budget_ == 0) exhausted_.insert(exhausted_.end(), members.begin(), members.end());
            walked(members, budget_ == 0);
        }
        std::sort(exhausted_.begin(), exhausted_.end());
    }

    // The atoms of ring systems whose step budget ran out, ascending.
    const std::vector<std::size_t>& exhausted() const noexcept { return exhausted_; }
    std::span<const std::size_t> path() const noexcept { return {path_.data(), path_size_}; }
    std::span<const std::size_t> circuit() const noexcept { return {circuit_.data(), circuit_size_}; }
    bool in_circuit(std::size_t bond) const noexcept {
        const std::span<const std::size_t> bonds = circuit();
        return std::find(bonds.begin(), bonds.end(), bond) != bonds.end();
    }
    std::span<const CircuitEntry> row(std::size_t atom) const noexcept { return adjacency_.row(atom); }

private:
    // Ring systems: atoms joined by followed bonds that lie on a cycle of
    // followed bonds; system_[a] is the smallest atom of a's system (a
    // itself when a is on none). ring_bond_ marks the bonds inside one.
    template <class Follows>
    void systems(const Follows& follows) {
        const std::size_t n = visited_.size();
        std::size_t bonds = 0;
        for (std::size_t a = 0; a < n; ++a) {
            for (const CircuitEntry& e : adjacency_.row(a)) bonds = std::max(bonds, e.bond + 1);
        }
        ring_bond_ = core::ring_bond_marks(n, bonds, [this](std::size_t a) { return adjacency_.row(a); }, follows);
        // Systems: union of the ring bonds' atoms, smallest atom as label.
        system_.resize(n);
        for (std::size_t a = 0; a < n; ++a) system_[a] = a;
        const auto find = [&](std::size_t a) {
            while (system_[a] != a) a = system_[a] = system_[system_[a]];
            return a;
        };
        for (std::size_t a = 0; a < n; ++a) {
            for (const CircuitEntry& e : adjacency_.row(a)) {
                if (!ring_bond_[e.bond]) continue;
                const std::size_t x = find(a), y = find(e.neighbour);
                if (x != y) system_[std::max(x, y)] = std::min(x, y);
            }
        }
        for (std::size_t a = 0; a < n; ++a) system_[a] = find(a);
    }

    // Extends the path from `current` (entered by bond `in`) to circuits of
    // exactly `length` atoms that close at `start`.
    template <class Found, class GoOn, class MustUse>
    void walk(std::size_t start, std::size_t current, std::size_t length, std::size_t in, const Found& found,
              const GoOn& go_on, const MustUse& must_use) {
        const std::size_t forced = must_use(current);
        for (const CircuitEntry& entry : adjacency_.row(current)) {
            if (budget_ == 0 || !go_on()) return;
            --budget_;
            if (!ring_bond_[entry.bond] || entry.bond == in) continue;
            if (forced != kNoBond && in != kNoBond && forced != in && entry.bond != forced) continue;
            const std::size_t v = entry.neighbour;
            if (v == start) {
                if (path_size_ != length) continue;
                const std::size_t at_start = must_use(start);
                if (at_start != kNoBond && at_start != entry.bond && at_start != circuit_[0]) continue;
                circuit_[circuit_size_++] = entry.bond;
                found();
                --circuit_size_;
            } else if (v > start && !visited_[v] && path_size_ < length && system_[v] == system_id_) {
                visited_[v] = 1;
                path_[path_size_++] = v;
                circuit_[circuit_size_++] = entry.bond;
                walk(start, v, length, entry.bond, found, go_on, must_use);
                --circuit_size_;
                --path_size_;
                visited_[v] = 0;
            }
        }
    }

    core::Csr<CircuitEntry> adjacency_;
    std::vector<std::uint8_t> visited_;
    std::vector<std::uint8_t> ring_bond_;
    std::vector<std::size_t> system_;
    std::size_t system_id_ = 0;
    // The atoms of the path walked and its bonds (a closed circuit has as
    // many bonds as atoms, at most kMaxCircuit).
    std::array<std::size_t, kMaxCircuit> path_{};
    std::size_t path_size_ = 0;
    std::array<std::size_t, kMaxCircuit> circuit_{};
    std::size_t circuit_size_ = 0;
    std::vector<std::size_t> exhausted_;
    std::uint64_t budget_ = kStepBudget;
};

// Every ring system is walked.
inline bool every_system(std::span<const std::size_t>) noexcept { return true; }

}  // namespace korvalin::chem::aromaticity

#pragma once
// The walk both aromaticity decisions make (the perception and the test of
// which ring atoms could be aromatic at all): every simple circuit of a
// molecular graph whose smallest atom is its start, of at most kMaxCircuit
// atoms, depth first, within kStepBudget steps.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "chem/aromaticity/aromaticity.hpp"
#include "core/topology/csr.hpp"

namespace korvalin::chem::aromaticity {

// One neighbour of an atom and the bond (its index in the bond list) to it.
struct CircuitEntry {
    std::size_t neighbour = 0;
    std::size_t bond = 0;
};

// Neighbour lists of `atoms` atoms over the bonds whose two atoms are below
// that count; every bond appears from both ends, in bond order.
core::Csr<CircuitEntry> circuit_adjacency(std::size_t atoms, std::span<const PerceivedBond> bonds);

class CircuitWalk {
public:
    CircuitWalk(std::size_t atoms, core::Csr<CircuitEntry> adjacency)
        : adjacency_(std::move(adjacency)), visited_(atoms, 0) {
        path_.reserve(kMaxCircuit);
        circuit_.reserve(kMaxCircuit);
    }

    // Walks from every start in turn while `go_on()` holds and steps are
    // left, following only the bonds `follows(bond)` accepts, and calls
    // `found()` on each closed circuit, with path() its atoms and circuit()
    // its bonds.
    template <class Follows, class Found, class GoOn>
    void run(const Follows& follows, const Found& found, const GoOn& go_on) {
        for (std::size_t s = 0; s < visited_.size() && go_on(); ++s) {
            path_.assign(1, s);
            visited_[s] = 1;
            walk(s, s, follows, found, go_on);
            visited_[s] = 0;
            if (budget_ == 0) return;
        }
    }

    // Every step of the budget was taken.
    bool exhausted() const noexcept { return budget_ == 0; }
    const std::vector<std::size_t>& path() const noexcept { return path_; }
    const std::vector<std::size_t>& circuit() const noexcept { return circuit_; }
    bool in_circuit(std::size_t bond) const noexcept {
        return std::find(circuit_.begin(), circuit_.end(), bond) != circuit_.end();
    }
    std::span<const CircuitEntry> row(std::size_t atom) const noexcept { return adjacency_.row(atom); }

private:
    template <class Follows, class Found, class GoOn>
    void walk(std::size_t start, std::size_t current, const Follows& follows, const Found& found, const GoOn& go_on) {
        for (const CircuitEntry& entry : adjacency_.row(current)) {
            if (budget_ == 0 || !go_on()) return;
            --budget_;
            if (!follows(entry.bond)) continue;
            const std::size_t v = entry.neighbour;
            if (v == start && path_.size() >= 3) {
                circuit_.push_back(entry.bond);
                found();
                circuit_.pop_back();
            } else if (v > start && !visited_[v] && path_.size() < kMaxCircuit) {
                visited_[v] = 1;
                path_.push_back(v);
                circuit_.push_back(entry.bond);
                walk(start, v, follows, found, go_on);
                circuit_.pop_back();
                path_.pop_back();
                visited_[v] = 0;
            }
        }
    }

    core::Csr<CircuitEntry> adjacency_;
    std::vector<std::uint8_t> visited_;
    std::vector<std::size_t> path_;
    std::vector<std::size_t> circuit_;
    std::uint32_t budget_ = kStepBudget;
};

}  // namespace korvalin::chem::aromaticity

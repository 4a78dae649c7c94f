#include "chem/aromaticity/aromaticity.hpp"

#include <algorithm>

#include "core/topology/csr.hpp"

namespace korvalin::chem::aromaticity {

namespace {

using core::BondOrder;

struct Entry {
    std::size_t neighbour = 0;
    std::size_t bond = 0;
};

bool is_plain(BondOrder order) noexcept { return order == BondOrder::Single || order == BondOrder::Double; }

// The depth-first walker over simple circuits whose smallest atom is the start.
class Circuits {
public:
    Circuits(std::span<const core::Element> elements, std::span<const std::optional<std::int8_t>> charges,
             std::span<const PerceivedBond> bonds, core::Csr<Entry> adjacency, Perception& flags)
        : elements_(elements),
          charges_(charges),
          bonds_(bonds),
          adjacency_(std::move(adjacency)),
          flags_(flags),
          visited_(elements.size(), 0) {
        path_.reserve(kMaxCircuit);
        circuit_.reserve(kMaxCircuit);
    }

    void run() {
        for (std::size_t s = 0; s < elements_.size(); ++s) {
            path_.assign(1, s);
            visited_[s] = 1;
            walk(s, s);
            visited_[s] = 0;
            if (budget_ == 0) break;
        }
    }

private:
    void walk(std::size_t start, std::size_t current) {
        for (const Entry& entry : adjacency_.row(current)) {
            if (budget_ == 0) return;
            --budget_;
            if (!is_plain(bonds_[entry.bond].order)) continue;
            const std::size_t v = entry.neighbour;
            if (v == start && path_.size() >= 3) {
                circuit_.push_back(entry.bond);
                evaluate();
                circuit_.pop_back();
            } else if (v > start && !visited_[v] && path_.size() < kMaxCircuit) {
                visited_[v] = 1;
                path_.push_back(v);
                circuit_.push_back(entry.bond);
                walk(start, v);
                circuit_.pop_back();
                path_.pop_back();
                visited_[v] = 0;
            }
        }
    }

    bool in_circuit(std::size_t bond) const noexcept {
        return std::find(circuit_.begin(), circuit_.end(), bond) != circuit_.end();
    }

    // The electrons an atom gives the circuit; none rejects it.
    std::optional<unsigned> electrons(std::size_t atom) const {
        const auto charge = charges_[atom];
        if (!charge) return std::nullopt;
        unsigned sum = 0;
        unsigned doubles = 0;
        for (const Entry& entry : adjacency_.row(atom)) {
            const BondOrder order = bonds_[entry.bond].order;
            if (order == BondOrder::Single) {
                sum += 1;
            } else if (order == BondOrder::Double && in_circuit(entry.bond)) {
                sum += 2;
                doubles += 1;
            } else {
                return std::nullopt;
            }
            // No row of the table takes a bond sum above 4: a hub atom is
            // rejected without reading all of its bonds.
            if (sum > 4) return std::nullopt;
        }
        const int q = *charge;
        switch (elements_[atom].atomic_number()) {
            case 6:
                if (q == 0 && doubles == 1 && sum <= 4) return 1;
                if (q == 1 && doubles == 0 && sum <= 3) return 0;
                if (q == -1 && doubles == 0 && sum <= 3) return 2;
                return std::nullopt;
            case 7:
                if (q == 0 && doubles == 0 && sum <= 3) return 2;
                if (q == 0 && doubles == 1 && sum <= 3) return 1;
                if (q == 1 && doubles == 1 && sum <= 4) return 1;
                return std::nullopt;
            case 8:
            case 16:
                if (q == 0 && doubles == 0 && sum == 2) return 2;
                return std::nullopt;
            default: return std::nullopt;
        }
    }

    void evaluate() {
        unsigned total = 0;
        for (const std::size_t atom : path_) {
            const auto e = electrons(atom);
            if (!e) return;
            total += *e;
        }
        if (total % 4 != 2) return;
        for (const std::size_t atom : path_) flags_.atoms[atom] = true;
        for (const std::size_t bond : circuit_) flags_.bonds[bond] = true;
    }

    std::span<const core::Element> elements_;
    std::span<const std::optional<std::int8_t>> charges_;
    std::span<const PerceivedBond> bonds_;
    core::Csr<Entry> adjacency_;
    Perception& flags_;
    std::vector<std::uint8_t> visited_;
    std::vector<std::size_t> path_;
    std::vector<std::size_t> circuit_;
    std::uint32_t budget_ = kStepBudget;
};

}  // namespace

Perception perceive(std::span<const core::Element> elements, std::span<const std::optional<std::int8_t>> charges,
                    std::span<const PerceivedBond> bonds) {
    const std::size_t n = std::min(elements.size(), charges.size());
    elements = elements.first(n);
    charges = charges.first(n);
    Perception flags{std::vector<bool>(n, false), std::vector<bool>(bonds.size(), false)};

    std::vector<std::size_t> degrees(n, 0);
    for (const PerceivedBond& bond : bonds) {
        if (bond.first >= n || bond.second >= n) continue;
        ++degrees[bond.first];
        ++degrees[bond.second];
    }
    auto builder = core::CsrBuilder<Entry>::with_degrees(degrees);
    for (std::size_t j = 0; j < bonds.size(); ++j) {
        const PerceivedBond& bond = bonds[j];
        if (bond.first >= n || bond.second >= n) continue;
        builder.push(bond.first, Entry{bond.second, j});
        builder.push(bond.second, Entry{bond.first, j});
        if (bond.order == BondOrder::Aromatic) {
            flags.bonds[j] = true;
            flags.atoms[bond.first] = true;
            flags.atoms[bond.second] = true;
        }
    }
    Circuits circuits(elements, charges, bonds, std::move(builder).finish(), flags);
    circuits.run();
    return flags;
}

}  // namespace korvalin::chem::aromaticity

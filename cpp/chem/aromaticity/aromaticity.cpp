#include "chem/aromaticity/aromaticity.hpp"

#include <algorithm>
#include <optional>

#include "chem/aromaticity/circuit_walk.hpp"

namespace korvalin::chem::aromaticity {

namespace {

using core::BondOrder;

bool is_plain(BondOrder order) noexcept { return order == BondOrder::Single || order == BondOrder::Double; }

// The circuits of plain (single and double) bonds whose electrons make an
// aromatic sextet, flagged with their atoms and bonds.
class Circuits {
public:
    Circuits(std::span<const core::Element> elements, std::span<const std::optional<std::int8_t>> charges,
             std::span<const PerceivedBond> bonds, Perception& flags)
        : elements_(elements), charges_(charges), bonds_(bonds), flags_(flags) {}

    void run() {
        // An atom with a double bond is rejected by every circuit that does
        // not hold it: circuits through it follow that bond.
        const std::size_t n = elements_.size();
        std::vector<std::size_t> doubles(n, kNoBond);
        for (std::size_t j = 0; j < bonds_.size(); ++j) {
            const PerceivedBond& bond = bonds_[j];
            if (bond.order != BondOrder::Double || bond.first >= n || bond.second >= n) continue;
            doubles[bond.first] = doubles[bond.first] == kNoBond ? j : doubles[bond.first];
            doubles[bond.second] = doubles[bond.second] == kNoBond ? j : doubles[bond.second];
        }
        const auto must_use = [&](std::size_t atom) { return doubles[atom]; };
        // A circuit through an atom no circuit could accept (whatever circuit
        // holds one, its bonds and charge fit no row of the table) is never
        // aromatic: a ring system without an atom that could be accepted
        // proves nothing, and its walk, budget and all, is passed over.
        std::vector<std::uint8_t> accepted = acceptable();
        if (std::ranges::none_of(accepted, [](std::uint8_t a) { return a != 0; })) return;
        CircuitWalk& walk = walk_.emplace(n, circuit_adjacency(n, bonds_));
        const auto proves = [&](std::span<const std::size_t> members) {
            return std::ranges::any_of(members, [&](std::size_t atom) { return accepted[atom] != 0; });
        };
        walk.run([this](std::size_t bond) { return is_plain(bonds_[bond].order); }, [this] { evaluate(); },
                 [] { return true; }, must_use, proves);
        if (!walk.exhausted().empty()) {
            // A ring system spent its budget: it alone is walked again without
            // the atoms no circuit could accept, which spend steps and close
            // nothing. The circuits proved so far stay proved.
            std::vector<std::uint8_t> spent(n, 0);
            for (const std::size_t atom : walk.exhausted()) spent[atom] = 1;
            for (std::size_t atom = 0; atom < n; ++atom) accepted[atom] &= spent[atom];
            walk.run(
                [&](std::size_t bond) {
                    const PerceivedBond& b = bonds_[bond];
                    return is_plain(b.order) && accepted[b.first] != 0 && accepted[b.second] != 0;
                },
                [this] { evaluate(); }, [] { return true; }, must_use, every_system);
        }
        flags_.exhausted = walk.exhausted();
    }

private:
    // An atom's bonds: their order sum (single 1, double 2), its double
    // bonds, and whether one is of any other order.
    struct Tally {
        std::uint8_t sum = 0;
        std::uint8_t doubles = 0;
        bool other = false;
    };

    // Per atom, whether some circuit could accept it.
    std::vector<std::uint8_t> acceptable() const {
        const std::size_t n = elements_.size();
        std::vector<Tally> tallies(n);
        for (const PerceivedBond& bond : bonds_) {
            if (bond.first >= n || bond.second >= n) continue;
            for (const std::size_t atom : {bond.first, bond.second}) {
                Tally& t = tallies[atom];
                if (bond.order == BondOrder::Single) {
                    t.sum = static_cast<std::uint8_t>(std::min(t.sum + 1, 255));
                } else if (bond.order == BondOrder::Double) {
                    t.sum = static_cast<std::uint8_t>(std::min(t.sum + 2, 255));
                    t.doubles = static_cast<std::uint8_t>(std::min(t.doubles + 1, 255));
                } else {
                    t.other = true;
                }
            }
        }
        std::vector<std::uint8_t> accepted(n, 0);
        for (std::size_t atom = 0; atom < n; ++atom) accepted[atom] = could_accept(atom, tallies[atom]) ? 1 : 0;
        return accepted;
    }

    // Whether some circuit could accept the atom: `electrons` with every
    // double bond of the atom on the circuit (one that is not rejects it).
    bool could_accept(std::size_t atom, const Tally& bonds) const {
        const auto charge = charges_[atom];
        if (!charge || bonds.other || bonds.sum > 4) return false;
        const unsigned sum = bonds.sum;
        const unsigned doubles = bonds.doubles;
        const int q = *charge;
        switch (elements_[atom].atomic_number()) {
            case 6: return (q == 0 && doubles == 1) || ((q == 1 || q == -1) && doubles == 0 && sum <= 3);
            case 7: return (q == 0 && doubles <= 1 && sum <= 3) || (q == 1 && doubles == 1);
            case 8:
            case 16: return q == 0 && doubles == 0 && sum == 2;
            default: return false;
        }
    }

    // The electrons an atom gives the circuit; none rejects it.
    std::optional<unsigned> electrons(std::size_t atom) const {
        const auto charge = charges_[atom];
        if (!charge) return std::nullopt;
        unsigned sum = 0;
        unsigned doubles = 0;
        for (const CircuitEntry& entry : walk_->row(atom)) {
            const BondOrder order = bonds_[entry.bond].order;
            if (order == BondOrder::Single) {
                sum += 1;
            } else if (order == BondOrder::Double && walk_->in_circuit(entry.bond)) {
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
        for (const std::size_t atom : walk_->path()) {
            const auto e = electrons(atom);
            if (!e) return;
            total += *e;
        }
        if (total % 4 != 2) return;
        for (const std::size_t atom : walk_->path()) flags_.atoms[atom] = true;
        for (const std::size_t bond : walk_->circuit()) flags_.bonds[bond] = true;
    }

    std::span<const core::Element> elements_;
    std::span<const std::optional<std::int8_t>> charges_;
    std::span<const PerceivedBond> bonds_;
    Perception& flags_;
    std::optional<CircuitWalk> walk_;  // made once some atom could be accepted
};

}  // namespace

Perception perceive(std::span<const core::Element> elements, std::span<const std::optional<std::int8_t>> charges,
                    std::span<const PerceivedBond> bonds) {
    const std::size_t n = std::min(elements.size(), charges.size());
    elements = elements.first(n);
    charges = charges.first(n);
    Perception flags{std::vector<bool>(n, false), std::vector<bool>(bonds.size(), false), {}};

    for (std::size_t j = 0; j < bonds.size(); ++j) {
        const PerceivedBond& bond = bonds[j];
        if (bond.first >= n || bond.second >= n || bond.order != BondOrder::Aromatic) continue;
        flags.bonds[j] = true;
        flags.atoms[bond.first] = true;
        flags.atoms[bond.second] = true;
    }
    Circuits circuits(elements, charges, bonds, flags);
    circuits.run();
    return flags;
}

}  // namespace korvalin::chem::aromaticity

#include "chem/aromaticity/possible.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "chem/aromaticity/circuit_walk.hpp"

namespace korvalin::chem::aromaticity {

namespace {

using core::BondOrder;

// Sets of electron counts an atom could give a circuit: bit e for e electrons.
constexpr std::uint8_t kNone = 0, kZero = 1, kOne = 2, kTwo = 4, kAny = 7;

bool heteroatom(std::uint8_t number) noexcept { return number == 7 || number == 8 || number == 16; }

// Which undecided atoms, and which asked-about bonds, lie on a circuit of
// walkable bonds that could hold an aromatic sextet, walked as the
// perception walks them.
class Walker {
public:
    Walker(std::span<const CircuitAtom> atoms, std::span<const PerceivedBond> bonds,
           std::vector<std::uint8_t>& walkable, std::span<const std::uint8_t> asked, PossibleAromaticity& out)
        : atoms_(atoms),
          bonds_(bonds),
          walkable_(walkable),
          asked_(asked),
          out_(out),
          walk_(atoms.size(), circuit_adjacency(atoms.size(), bonds)) {
        // An atom that could give nothing whatever circuit held it closes
        // none: its bonds are not walked.
        for (std::size_t u = 0; u < atoms.size(); ++u) {
            if (atoms[u].state != 2 || !never_aromatic(u)) continue;
            for (const CircuitEntry& entry : walk_.row(u)) walkable_[entry.bond] = 0;
        }
        for (std::size_t u = 0; u < atoms.size(); ++u) {
            if (atoms[u].state != 2) continue;
            bool walked = false;
            for (const CircuitEntry& entry : walk_.row(u)) walked |= walkable_[entry.bond] != 0;
            open_ += walked ? 1 : 0;
        }
        for (std::size_t j = 0; j < asked_.size() && j < walkable_.size(); ++j) {
            open_ += asked_[j] != 0 && walkable_[j] != 0 ? 1 : 0;
        }
    }

    void run() {
        walk_.run([this](std::size_t bond) { return walkable_[bond] != 0; }, [this] { evaluate(); },
                  [this] { return open_ > 0; }, [](std::size_t) { return kNoBond; },
                  [this](std::span<const std::size_t> members) { return walks(members); },
                  [this](std::span<const std::size_t> members, bool exhausted) { walked(members, exhausted); });
        out_.exhausted = walk_.exhausted();
        if (!replayed_exhausted_.empty()) {
            out_.exhausted.insert(out_.exhausted.end(), replayed_exhausted_.begin(), replayed_exhausted_.end());
            std::sort(out_.exhausted.begin(), out_.exhausted.end());
        }
    }

private:
    // What a known aromatic atom gives: a carbon one electron (none or two
    // when charged), a nitrogen one or (with three connections) its lone
    // pair, a chalcogen its lone pair.
    static std::uint8_t aromatic_electrons(const CircuitAtom& atom, std::size_t connections) noexcept {
        const int q = atom.charge.value_or(0);
        switch (atom.element.atomic_number()) {
            case 5: return kZero;
            case 6: return q == 0 ? kOne : kZero | kTwo;
            case 7:
            case 15:
            case 33: return connections >= 3 && q == 0 ? kTwo : kOne;
            case 8:
            case 16:
            case 34:
            case 52: return q == 0 ? kTwo : kOne;
            default: return kAny;
        }
    }

    // What an undecided atom could give a circuit that holds `ring_doubles`
    // (at most one) of its double bonds, the others exocyclic.
    static std::uint8_t undecided_electrons(const CircuitAtom& atom, unsigned ring_doubles, unsigned exocyclic_doubles,
                                            bool exocyclic_to_heteroatom, unsigned connections) noexcept {
        const std::optional<std::int8_t> q = atom.charge;
        switch (atom.element.atomic_number()) {
            case 5: return ring_doubles == 1 ? kOne : kZero;
            case 6:
                if (ring_doubles == 1) return exocyclic_doubles == 0 ? kOne : kNone;
                if (exocyclic_doubles == 1) return exocyclic_to_heteroatom ? kZero : kZero | kOne;
                // A carbon of single bonds is saturated unless it is charged.
                if (q == 1) return kZero;
                if (q == -1) return kTwo;
                return kNone;
            case 7:
            case 15:
            case 33:
                if (ring_doubles == 1) return kOne;
                if (exocyclic_doubles == 1) return kZero | kOne;
                if (exocyclic_doubles > 1 || connections > 3) return kNone;
                return q == 1 ? kZero : kTwo;
            case 8:
            case 16:
            case 34:
            case 52:
                if (ring_doubles == 1) return q == 0 ? kNone : kOne;
                if (exocyclic_doubles > 0) return atom.element.atomic_number() == 8 ? kNone : kZero | kTwo;
                return connections == 2 ? kTwo : kNone;
            default: return kNone;
        }
    }

    // Whether an undecided atom gives nothing to any circuit: every way of
    // holding none or one of its double bonds gives nothing.
    bool never_aromatic(std::size_t u) const {
        const CircuitAtom& atom = atoms_[u];
        unsigned doubles = 0, connections = atom.implicit_hydrogens;
        for (const CircuitEntry& entry : walk_.row(u)) {
            ++connections;
            switch (bonds_[entry.bond].order) {
                case BondOrder::Single: break;
                case BondOrder::Double: ++doubles; break;
                case BondOrder::Triple:
                case BondOrder::Quadruple: return true;
                default: return false;  // aromatic or unknown order: anything
            }
        }
        for (unsigned ring = 0; ring <= std::min(doubles, 1u); ++ring) {
            for (const bool hetero : {false, true}) {
                if (undecided_electrons(atom, ring, doubles - ring, hetero, connections) != kNone) return false;
            }
        }
        return true;
    }

    // What an atom could give the circuit being evaluated.
    std::uint8_t electrons(std::size_t u) const {
        const CircuitAtom& atom = atoms_[u];
        unsigned ring_doubles = 0, exocyclic_doubles = 0, connections = atom.implicit_hydrogens;
        bool exocyclic_to_heteroatom = false;
        for (const CircuitEntry& entry : walk_.row(u)) {
            ++connections;
            switch (bonds_[entry.bond].order) {
                case BondOrder::Single: break;
                case BondOrder::Double:
                    if (walk_.in_circuit(entry.bond)) {
                        ++ring_doubles;
                    } else {
                        ++exocyclic_doubles;
                        exocyclic_to_heteroatom |= heteroatom(atoms_[entry.neighbour].element.atomic_number());
                    }
                    break;
                case BondOrder::Triple:
                case BondOrder::Quadruple: return kNone;
                default: return kAny;  // aromatic or unknown order: anything
            }
        }
        if (atom.state != 2) return aromatic_electrons(atom, connections);
        if (ring_doubles > 1) return kNone;
        return undecided_electrons(atom, ring_doubles, exocyclic_doubles, exocyclic_to_heteroatom, connections);
    }

    bool asked(std::size_t bond) const noexcept { return bond < asked_.size() && asked_[bond] != 0; }

    void evaluate() {
        bool news = false;
        for (const std::size_t atom : walk_.path()) news |= atoms_[atom].state == 2 && !out_.atoms[atom];
        for (const std::size_t bond : walk_.circuit()) news |= asked(bond) && !out_.bonds[bond];
        if (!news) return;
        // The totals the atoms could reach, modulo 4: bit t for total t.
        unsigned totals = 1;
        for (const std::size_t atom : walk_.path()) {
            const std::uint8_t gives = electrons(atom);
            unsigned next = 0;
            for (unsigned e = 0; e < 3; ++e) {
                if ((gives & (1u << e)) == 0) continue;
                next |= ((totals << e) | (totals >> (4 - e))) & 0xFu;
            }
            totals = next;
            if (totals == 0) return;
        }
        if ((totals & 4u) == 0) return;
        for (const std::size_t atom : walk_.path()) {
            if (atoms_[atom].state == 2 && !out_.atoms[atom]) {
                out_.atoms[atom] = true;
                --open_;
            }
        }
        for (const std::size_t bond : walk_.circuit()) {
            if (asked(bond) && !out_.bonds[bond]) {
                out_.bonds[bond] = true;
                --open_;
            }
        }
    }

    // Ring systems alike in every fact the walk reads (the haems of a
    // cytochrome): the walk of a system depends only on its atoms, in their
    // order, their rows and the bonds' orders and flags, and on whether it
    // may stop once nothing is left open. While something outside the
    // system stays open it walks until its circuits or its budget end, so a
    // system alike to one walked so gives what that one gave, steps spent,
    // circuits found and budget alike, and is not walked again.
    struct Outcome {
        std::vector<std::uint32_t> atoms;  // ranks in the system of the atoms found
        std::vector<std::uint32_t> bonds;  // local numbers of the asked bonds found
        bool exhausted = false;
    };

    // The facts the walk of a system reads, as bytes; numbers the system's
    // atoms by rank and its bonds in the order first met.
    void describe(std::span<const std::size_t> members) {
        key_.clear();
        system_bonds_.clear();
        if (rank_.empty()) {
            rank_.assign(atoms_.size(), kUnranked);
            bond_number_.assign(bonds_.size(), kUnranked);
        }
        for (std::size_t r = 0; r < members.size(); ++r) rank_[members[r]] = static_cast<std::uint32_t>(r);
        const auto put = [this](std::uint32_t value) {
            key_.append(reinterpret_cast<const char*>(&value), sizeof value);
        };
        for (const std::size_t u : members) {
            const CircuitAtom& atom = atoms_[u];
            put(atom.element.atomic_number());
            put(atom.charge ? 0x100u + static_cast<std::uint8_t>(*atom.charge) : 0u);
            put(atom.implicit_hydrogens);
            put(atom.state);
            const auto row = walk_.row(u);
            put(static_cast<std::uint32_t>(row.size()));
            for (const CircuitEntry& entry : row) {
                const std::uint32_t there = rank_[entry.neighbour];
                put(there != kUnranked ? there : 0x80000000u | atoms_[entry.neighbour].element.atomic_number());
                if (bond_number_[entry.bond] == kUnranked) {
                    bond_number_[entry.bond] = static_cast<std::uint32_t>(system_bonds_.size());
                    system_bonds_.push_back(entry.bond);
                }
                put(bond_number_[entry.bond]);
                put(static_cast<std::uint32_t>(bonds_[entry.bond].order) | (walkable_[entry.bond] != 0 ? 0x100u : 0u) |
                    (asked(entry.bond) ? 0x200u : 0u));
            }
        }
        for (const std::size_t u : members) rank_[u] = kUnranked;
        for (const std::size_t b : system_bonds_) bond_number_[b] = kUnranked;
    }

    // What of `open_` the system holds before its walk.
    std::size_t open_in(std::span<const std::size_t> members) const {
        std::size_t open = 0;
        for (const std::size_t u : members) {
            if (atoms_[u].state != 2) continue;
            bool walked = false;
            for (const CircuitEntry& entry : walk_.row(u)) walked |= walkable_[entry.bond] != 0;
            open += walked ? 1 : 0;
        }
        for (const std::size_t b : system_bonds_) {
            open += asked(b) && walkable_[b] != 0 && !out_.bonds[b] ? 1 : 0;
        }
        return open;
    }

    bool walks(std::span<const std::size_t> members) {
        describe(members);
        // Nothing outside stays open: the walk may stop within the system.
        remember_ = open_ > open_in(members);
        if (!remember_) return true;
        const auto known = outcomes_.find(key_);
        if (known == outcomes_.end()) return true;
        const Outcome& o = known->second;
        for (const std::uint32_t r : o.atoms) {
            out_.atoms[members[r]] = true;
            --open_;
        }
        for (const std::uint32_t b : o.bonds) {
            out_.bonds[system_bonds_[b]] = true;
            --open_;
        }
        if (o.exhausted) replayed_exhausted_.insert(replayed_exhausted_.end(), members.begin(), members.end());
        return false;
    }

    void walked(std::span<const std::size_t> members, bool exhausted) {
        if (!remember_) return;
        Outcome o;
        o.exhausted = exhausted;
        for (std::size_t r = 0; r < members.size(); ++r) {
            if (atoms_[members[r]].state == 2 && out_.atoms[members[r]])
                o.atoms.push_back(static_cast<std::uint32_t>(r));
        }
        for (std::size_t b = 0; b < system_bonds_.size(); ++b) {
            if (asked(system_bonds_[b]) && out_.bonds[system_bonds_[b]])
                o.bonds.push_back(static_cast<std::uint32_t>(b));
        }
        outcomes_.emplace(key_, std::move(o));
    }

    static constexpr std::uint32_t kUnranked = static_cast<std::uint32_t>(-1);
    std::string key_;
    std::vector<std::size_t> system_bonds_;
    std::vector<std::uint32_t> rank_;
    std::vector<std::uint32_t> bond_number_;
    bool remember_ = false;
    std::unordered_map<std::string, Outcome> outcomes_;
    std::vector<std::size_t> replayed_exhausted_;

    std::span<const CircuitAtom> atoms_;
    std::span<const PerceivedBond> bonds_;
    std::vector<std::uint8_t>& walkable_;
    std::span<const std::uint8_t> asked_;
    PossibleAromaticity& out_;
    CircuitWalk walk_;
    std::size_t open_ = 0;  // undecided atoms and asked bonds not yet found on a circuit
};

}  // namespace

PossibleAromaticity possibly_aromatic(std::span<const CircuitAtom> atoms, std::span<const PerceivedBond> bonds,
                                      std::span<const std::uint8_t> walkable, std::span<const std::uint8_t> asked) {
    const std::size_t n = atoms.size();
    PossibleAromaticity out{std::vector<bool>(n, false), std::vector<bool>(bonds.size(), false), {}};
    const std::span<const std::uint8_t> flags = walkable.first(std::min(walkable.size(), bonds.size()));
    std::vector<std::uint8_t> usable(bonds.size(), 0);
    std::copy(flags.begin(), flags.end(), usable.begin());
    Walker walker(atoms, bonds, usable, asked.first(std::min(asked.size(), bonds.size())), out);
    walker.run();
    return out;
}

}  // namespace korvalin::chem::aromaticity

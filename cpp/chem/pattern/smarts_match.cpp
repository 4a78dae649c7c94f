// SMARTS matching: every assignment of distinct structure atoms to the pattern
// atoms under which each atom satisfies its expression and each pattern bond
// is matched by a structure bond that satisfies its bond expression.
//
// A structure is prepared once into a `SmartsTarget`: atom records and sorted
// adjacency rows; each of the rest is worked out by the first pattern that
// reads it (the perceived aromatic bonds, the ring facts of every bond and
// atom, the aromatic states of ring atoms). Matching a pattern then only reads
// the target.
//
// The search keeps an explicit stack of frames, one per assigned pattern atom,
// so a pattern of any length runs in constant native stack. The next pattern
// atom is the unassigned one with the most assigned neighbours (the highest
// index among equals).

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>

#include "chem/aromaticity/aromaticity.hpp"
#include "chem/aromaticity/possible.hpp"
#include "chem/pattern/ring_set.hpp"
#include "chem/radii/atom_vectors.hpp"
#include "chem/pattern/smarts.hpp"
#include "core/structure/handles.hpp"
#include "core/structure/structure.hpp"
#include "core/topology/ring_bonds.hpp"

namespace korvalin::chem::pattern {

namespace {

using core::BondOrder;
constexpr std::size_t kNone = static_cast<std::size_t>(-1);
constexpr std::uint32_t kNoRing = 0;
// The smallest ring through an atom is longer than the cap it was sought to.
constexpr std::uint32_t kLongerRing = static_cast<std::uint32_t>(-1);
// Patterns up to this many atoms find the atoms they use in their assignment.
constexpr std::size_t kShortPattern = 32;

struct AtomRecord {
    std::size_t implicit_hydrogens = 0;
    bool hydrogens_known = true;  // false where the count column holds none
    std::size_t valence = 0;      // total bond order with the implicit hydrogens
    std::uint8_t element = 0;
    std::uint8_t stereo = 255;  // 0 R, 1 S, 2 mixed, 255 unknown
    std::uint8_t aromatic = 2;  // the annotation: 0 no, 1 yes, 2 none
    std::optional<std::int8_t> charge;
};

// An outcome in three-valued logic: a test on an atom of unknown aromaticity,
// charge or hydrogen count is neither true nor false, nor is its negation.
enum class Truth : std::uint8_t { False = 0, True = 1, Unknown = 2 };

// The fact and the atom an unknown outcome came from.
struct UnknownCause {
    UnknownFact fact = UnknownFact::Aromaticity;
    std::size_t atom = 0;
    std::size_t other = 0;  // the bond's other atom, for BondAromaticity
};

constexpr Truth truth(bool value) noexcept { return value ? Truth::True : Truth::False; }
constexpr Truth negated(Truth t) noexcept {
    return t == Truth::Unknown ? t : t == Truth::True ? Truth::False : Truth::True;
}

// Aromaticity as matching reads it, per atom and per bond: 0 not aromatic,
// 1 aromatic, 2 unknown.
struct AromaticStates {
    std::vector<std::uint8_t> atoms;
    std::vector<std::uint8_t> bonds;
    std::size_t unknown_atoms = 0;
    std::size_t unknown_bonds = 0;
    std::vector<std::uint8_t> exhausted;  // unknown because a ring search ran out of steps
};

struct Entry {
    std::size_t neighbour;
    std::size_t bond;
};

// Ring facts, exactly as the shortest-path definitions give them:
// - a bond lies on a ring when its atoms are joined by a path that uses no
//   bond between them: a bond to the atom itself always, otherwise when the
//   pair is not a bridge of the graph with parallel bonds merged;
// - the smallest ring through an atom (kept apart, `smallest_rings`) is two
//   plus the shortest path between two of its neighbours that avoids the atom
//   (two when one neighbour is bonded twice); such a path, closed by the two
//   bonds, is a cycle, so it only uses bonds that lie on rings, and the search
//   stays inside them.
struct RingFacts {
    std::vector<std::uint8_t> bond_on_ring;
    std::vector<std::uint32_t> ring_bonds;  // adjacency entries whose bond lies on a ring
};

// The smallest ring through each atom (see `SmartsTarget::smallest_rings`).
struct SmallestRings {
    std::uint32_t cap = 0;
    std::vector<std::uint32_t> sizes;
};

// What the aromaticity perception gives.
struct PerceivedFacts {
    std::vector<std::uint8_t> orders;     // bond order codes, the perceived aromatic bonds aromatic
    std::vector<std::uint8_t> atoms;      // the atoms the perception proves aromatic
    std::vector<std::uint8_t> exhausted;  // atoms whose ring search ran out of steps
};

}  // namespace

class SmartsTarget {
public:
    bool bonds_available = false;
    bool has_aromatic = false;
    bool has_charge = false;
    bool has_chirality = false;

    std::vector<AtomRecord> atoms;
    std::vector<std::uint8_t> stored_orders;  // bond order codes as the structure stores them
    std::vector<std::pair<std::size_t, std::size_t>> bond_ends;
    std::vector<std::size_t> row_start;
    std::vector<Entry> entries;

    std::size_t size() const noexcept { return atoms.size(); }
    std::span<const Entry> row(std::size_t atom) const noexcept {
        return {entries.data() + row_start[atom], entries.data() + row_start[atom + 1]};
    }

    // The bond between a and b (the last one when there are several).
    std::optional<std::size_t> bond_between(std::size_t a, std::size_t b) const {
        const auto r = row(a);
        auto it =
            std::upper_bound(r.begin(), r.end(), b, [](std::size_t x, const Entry& e) { return x < e.neighbour; });
        if (it == r.begin() || std::prev(it)->neighbour != b) return std::nullopt;
        return std::prev(it)->bond;
    }

    // The perceived aromatic bonds and atoms, worked out by the first pattern
    // whose bond tests read orders or whose atom tests read aromaticity;
    // later callers, on any thread, read it.
    const PerceivedFacts& perception() const {
        std::call_once(perception_once_, [this] { compute_perception(); });
        return perception_;
    }

    // Worked out by the first caller; later callers, on any thread, read it.
    const RingFacts& rings() const {
        std::call_once(rings_once_, [this] { compute_rings(); });
        return rings_;
    }
    // The smallest ring through each atom, kNoRing when no two of its
    // neighbours are joined; exact up to `cap` atoms at least, and beyond it
    // either exact or kLongerRing. Worked out apart, as only `r` asks for it,
    // and only as far as asked: a later call with a larger cap works it out
    // again that far (the table a caller holds stays valid).
    std::shared_ptr<const SmallestRings> smallest_rings(std::uint32_t cap) const {
        const std::lock_guard<std::mutex> lock(smallest_mutex_);
        if (!smallest_ || smallest_->cap < cap) smallest_ = compute_smallest(cap);
        return smallest_;
    }
    // The number of smallest rings each atom belongs to (`smallest_ring_counts`),
    // worked out apart, as only `R<n>` asks for it.
    const std::vector<std::uint32_t>& ring_counts() const {
        std::call_once(counts_once_, [this] { compute_counts(); });
        return counts_;
    }

    // An atom on no ring is not aromatic. An atom on a ring is aromatic when
    // its annotation says so or the perception proves it, not aromatic when
    // its annotation says so; an atom without either is not aromatic unless
    // it lies on a ring circuit another model could call aromatic
    // (`possibly_aromatic`), and then it is unknown. A bond is aromatic when
    // its order is; unknown when it lies on a ring between atoms that are
    // aromatic or unknown, one of them unknown.
    const AromaticStates& states() const {
        std::call_once(states_once_, [this] { compute_states(); });
        return states_;
    }

private:
    void compute_perception() const;
    void compute_rings() const;
    std::shared_ptr<const SmallestRings> compute_smallest(std::uint32_t cap) const;
    void compute_counts() const;
    void compute_states() const;

    mutable std::once_flag perception_once_;
    mutable PerceivedFacts perception_;
    mutable std::once_flag rings_once_;
    mutable RingFacts rings_;
    mutable std::mutex smallest_mutex_;
    mutable std::shared_ptr<const SmallestRings> smallest_;
    mutable std::once_flag counts_once_;
    mutable std::vector<std::uint32_t> counts_;
    mutable std::once_flag states_once_;
    mutable AromaticStates states_;
};

void SmartsTarget::compute_rings() const {
    const std::size_t n = size();
    RingFacts f;
    f.bond_on_ring = core::ring_bond_marks(
        n, bond_ends.size(), [this](std::size_t a) { return row(a); }, [](std::size_t) { return true; });
    f.ring_bonds.assign(n, 0);
    for (std::size_t a = 0; a < n; ++a) {
        for (const Entry& e : row(a)) f.ring_bonds[a] += f.bond_on_ring[e.bond];
    }
    rings_ = std::move(f);
}

std::shared_ptr<const SmallestRings> SmartsTarget::compute_smallest(std::uint32_t cap) const {
    const std::size_t n = size();
    const RingFacts& f = rings();
    std::vector<std::uint32_t> smallest(n, kNoRing);
    // Breadth-first layers from each ring neighbour of an atom, never through
    // the atom, over ring bonds only, until another neighbour of the atom is
    // reached or the ring would pass the cap; stamps spare clearing the marks
    // between searches. An atom with a ring bond to another atom lies on a
    // ring: past the cap, on one longer than it.
    std::vector<std::uint32_t> seen(n, 0);
    std::vector<std::uint32_t> depth(n, 0);
    std::vector<std::uint32_t> is_neighbour(n, 0);
    std::vector<std::size_t> queue;
    std::uint32_t stamp = 0;
    std::uint32_t neighbour_stamp = 0;
    for (std::size_t a = 0; a < n; ++a) {
        const auto r = row(a);
        if (r.size() < 2) continue;
        ++neighbour_stamp;
        std::uint32_t best = kNoRing;
        for (const Entry& e : r) {
            if (e.neighbour == a) continue;
            if (is_neighbour[e.neighbour] == neighbour_stamp) best = 2;  // bonded twice
            is_neighbour[e.neighbour] = neighbour_stamp;
        }
        if (best == 2) {
            smallest[a] = 2;
            continue;
        }
        for (const Entry& start : r) {
            const std::size_t o = start.neighbour;
            if (o == a || !f.bond_on_ring[start.bond]) continue;
            ++stamp;
            queue.clear();
            queue.push_back(o);
            seen[o] = stamp;
            depth[o] = 0;
            for (std::size_t head = 0; head < queue.size(); ++head) {
                const std::size_t x = queue[head];
                if (best != kNoRing && depth[x] + 2 >= best) break;  // nothing shorter from here on
                if (depth[x] + 2 > cap) break;                       // nothing within the cap either
                if (x != o && is_neighbour[x] == neighbour_stamp) {
                    best = depth[x] + 2;
                    break;
                }
                for (const Entry& e : row(x)) {
                    const std::size_t y = e.neighbour;
                    if (y == a || seen[y] == stamp || !f.bond_on_ring[e.bond]) continue;
                    seen[y] = stamp;
                    depth[y] = depth[x] + 1;
                    queue.push_back(y);
                }
            }
        }
        if (best == kNoRing) {
            for (const Entry& e : r) {
                if (e.neighbour != a && f.bond_on_ring[e.bond] != 0) best = kLongerRing;
            }
        }
        smallest[a] = best;
    }
    return std::make_shared<const SmallestRings>(SmallestRings{cap, std::move(smallest)});
}

void SmartsTarget::compute_counts() const {
    const RingFacts& f = rings();
    std::vector<std::pair<std::size_t, std::size_t>> edges;
    for (std::size_t a = 0; a < size(); ++a) {
        std::size_t last = kNone;
        for (const Entry& e : row(a)) {
            // Each pair once: rows are sorted by neighbour.
            if (e.neighbour <= a || e.neighbour == last || !f.bond_on_ring[e.bond]) continue;
            last = e.neighbour;
            edges.emplace_back(a, e.neighbour);
        }
    }
    counts_ = smallest_ring_counts(size(), edges);
}

void SmartsTarget::compute_perception() const {
    const std::size_t n = size();
    std::vector<core::Element> elements(n);
    std::vector<std::optional<std::int8_t>> charges(n);
    for (std::size_t a = 0; a < n; ++a) {
        elements[a] = core::Element(atoms[a].element);
        charges[a] = atoms[a].charge;
    }
    std::vector<aromaticity::PerceivedBond> bonds(bond_ends.size());
    for (std::size_t k = 0; k < bonds.size(); ++k) {
        bonds[k] = {bond_ends[k].first, bond_ends[k].second, static_cast<BondOrder>(stored_orders[k])};
    }
    const aromaticity::Perception perceived = aromaticity::perceive(elements, charges, bonds);
    PerceivedFacts out;
    out.atoms.resize(n);
    for (std::size_t a = 0; a < n; ++a) out.atoms[a] = perceived.atoms[a] ? 1 : 0;
    out.exhausted.resize(n);
    for (const std::size_t a : perceived.exhausted) out.exhausted[a] = 1;
    // A bond is aromatic when perceived so between atoms that are aromatic
    // (by their annotation, or by the perception where they have none).
    const auto aromatic_atom = [&](std::size_t a) {
        return atoms[a].aromatic == 1 || (atoms[a].aromatic == 2 && perceived.atoms[a]);
    };
    out.orders.resize(bonds.size());
    for (std::size_t k = 0; k < bonds.size(); ++k) {
        const auto& bond = bonds[k];
        const bool aromatic_bond = perceived.bonds[k] && aromatic_atom(bond.first) && aromatic_atom(bond.second);
        out.orders[k] = static_cast<std::uint8_t>(aromatic_bond ? BondOrder::Aromatic : bond.order);
    }
    perception_ = std::move(out);
}

void SmartsTarget::compute_states() const {
    const std::size_t n = size();
    const PerceivedFacts& perceived = perception();
    const std::vector<std::uint8_t>& orders = perceived.orders;
    const std::vector<std::uint8_t>& exhausted = perceived.exhausted;
    AromaticStates out;
    out.atoms.resize(n);
    out.exhausted.assign(n, 0);
    bool undecided = false;
    bool aromatic = false;
    for (std::size_t a = 0; a < n; ++a) {
        std::uint8_t state = atoms[a].aromatic;
        if (state == 2 && perceived.atoms[a] != 0) state = 1;
        out.atoms[a] = state;
        undecided |= state == 2;
        aromatic |= state == 1;
    }
    // Ring bonds between aromatic atoms that no proved circuit holds (the
    // perception's budget ran out, or the ring holding them is not proved):
    // whether they are aromatic is sought as for atoms.
    std::vector<std::uint8_t> asked;
    bool asking = false;
    if (undecided || aromatic) {
        // Aromaticity is a property of rings: an atom on none is aliphatic,
        // also where a declared aromatic bond marked it (a MOL2 carboxylate
        // or guanidinium).
        const RingFacts& ring = rings();
        undecided = false;
        for (std::size_t a = 0; a < n; ++a) {
            if (out.atoms[a] != 0 && ring.ring_bonds[a] == 0) out.atoms[a] = 0;
            undecided |= out.atoms[a] == 2;
        }
        asked.assign(orders.size(), 0);
        for (std::size_t k = 0; k < orders.size(); ++k) {
            const auto [a, b] = bond_ends[k];
            if (out.atoms[a] == 1 && out.atoms[b] == 1 && ring.bond_on_ring[k] != 0 &&
                orders[k] != static_cast<std::uint8_t>(BondOrder::Aromatic)) {
                asked[k] = 1;
                asking = true;
            }
        }
    }
    std::vector<std::uint8_t> possible_bonds(orders.size(), 0);
    std::vector<std::uint8_t> unfinished(n, 0);
    if (undecided || asking) {
        const RingFacts& ring = rings();
        // The search only walks ring bonds between atoms that are not known
        // to be non-aromatic, and reads the whole row of an atom on one: it
        // runs on those atoms with all their bonds and the atoms at the other
        // ends (numbered in the same order, so that it walks the same
        // circuits in the same order and takes the same steps), not on every
        // atom of a protein.
        const auto walkable_bond = [&](std::size_t k) {
            const auto [a, b] = bond_ends[k];
            return ring.bond_on_ring[k] != 0 && out.atoms[a] != 0 && out.atoms[b] != 0;
        };
        std::vector<std::uint8_t> walked(n, 0);  // 1 on a walkable bond, 2 next to such an atom
        for (std::size_t k = 0; k < bond_ends.size(); ++k) {
            if (!walkable_bond(k)) continue;
            walked[bond_ends[k].first] = 1;
            walked[bond_ends[k].second] = 1;
        }
        std::vector<std::size_t> taken;  // the original atom of each atom of the search
        std::vector<std::uint32_t> index(n, 0);
        for (std::size_t a = 0; a < n; ++a) {
            if (walked[a] != 1) continue;
            for (const Entry& e : row(a)) walked[e.neighbour] = walked[e.neighbour] == 1 ? 1 : 2;
        }
        for (std::size_t a = 0; a < n; ++a) {
            if (walked[a] == 0) continue;
            index[a] = static_cast<std::uint32_t>(taken.size());
            taken.push_back(a);
        }
        std::vector<aromaticity::CircuitAtom> circuit(taken.size());
        for (std::size_t c = 0; c < taken.size(); ++c) {
            const std::size_t a = taken[c];
            circuit[c] = {core::Element(atoms[a].element), atoms[a].charge,
                          static_cast<std::uint32_t>(std::min<std::size_t>(atoms[a].implicit_hydrogens, 255)),
                          out.atoms[a]};
        }
        std::vector<std::size_t> bond_of;  // the original bond of each bond of the search
        std::vector<aromaticity::PerceivedBond> bonds;
        std::vector<std::uint8_t> walkable;
        std::vector<std::uint8_t> asked_here;
        for (std::size_t k = 0; k < bond_ends.size(); ++k) {
            const auto [a, b] = bond_ends[k];
            if (walked[a] != 1 && walked[b] != 1) continue;
            bond_of.push_back(k);
            bonds.push_back({index[a], index[b], static_cast<BondOrder>(stored_orders[k])});
            walkable.push_back(walkable_bond(k) ? 1 : 0);
            if (!asked.empty()) asked_here.push_back(asked[k]);
        }
        const aromaticity::PossibleAromaticity possible =
            aromaticity::possibly_aromatic(circuit, bonds, walkable, asked_here);
        for (const std::size_t c : possible.exhausted) unfinished[taken[c]] = 1;
        for (std::size_t j = 0; j < possible.bonds.size(); ++j) possible_bonds[bond_of[j]] = possible.bonds[j] ? 1 : 0;
        std::vector<std::uint8_t> possible_atoms(n, 0);
        for (std::size_t c = 0; c < taken.size(); ++c) possible_atoms[taken[c]] = possible.atoms[c] ? 1 : 0;
        for (std::size_t a = 0; a < n; ++a) {
            if (out.atoms[a] != 2) continue;
            // Past its system's search budget every ring atom left that could
            // be aromatic stays unknown, and says so.
            if (unfinished[a] != 0) out.exhausted[a] = 1;
            if (possible_atoms[a] == 0 && unfinished[a] == 0) out.atoms[a] = 0;
            out.unknown_atoms += out.atoms[a] == 2 ? 1 : 0;
        }
    }
    out.bonds.resize(orders.size());
    for (std::size_t k = 0; k < orders.size(); ++k) {
        const auto [a, b] = bond_ends[k];
        const std::uint8_t x = out.atoms[a], y = out.atoms[b];
        if (orders[k] == static_cast<std::uint8_t>(BondOrder::Aromatic)) {
            out.bonds[k] = 1;
        } else if (x == 0 || y == 0 || rings().bond_on_ring[k] == 0) {
            continue;
        } else if (x == 2 || y == 2) {
            out.bonds[k] = 2;
        } else if (asked.size() > k && asked[k] != 0 &&
                   (possible_bonds[k] != 0 || unfinished[a] != 0 || unfinished[b] != 0 || exhausted[a] != 0 ||
                    exhausted[b] != 0)) {
            // Both atoms aromatic; the bond on a circuit that could be
            // aromatic, or in a ring system whose search did not finish.
            out.bonds[k] = 2;
            if (unfinished[a] != 0 || exhausted[a] != 0) out.exhausted[a] = 1;
            if (unfinished[b] != 0 || exhausted[b] != 0) out.exhausted[b] = 1;
        }
        out.unknown_bonds += out.bonds[k] == 2 ? 1 : 0;
    }
    states_ = std::move(out);
}

namespace {

std::size_t order_weight(std::uint8_t order) noexcept {
    switch (static_cast<BondOrder>(order)) {
        case BondOrder::Double: return 2;
        case BondOrder::Triple: return 3;
        case BondOrder::Quadruple: return 4;
        default: return 1;
    }
}

// The usual valences of an element, lowest first, for the atoms of a bond
// stored aromatic; none for elements that take no part in aromatic rings.
std::span<const std::uint8_t> usual_valences(std::uint8_t element) noexcept {
    static constexpr std::uint8_t k2[] = {2, 4, 6}, k3[] = {3}, k35[] = {3, 5}, k4[] = {4}, kO[] = {2};
    switch (element) {
        case 5: return k3;
        case 6: return k4;
        case 7: return k3;
        case 8: return kO;
        case 15:
        case 33: return k35;
        case 16:
        case 34:
        case 52: return k2;
        default: return {};
    }
}

// The total bond order of an atom: its bonds' orders as stored and its
// implicit hydrogens. A bond stored aromatic counts 1.5; when such bonds
// bring the sum above the element's valence (with its charge) by at most
// 1.5, the sum is that valence, so that a benzene carbon has 4, a pyrrole
// nitrogen 3 and a thiophene sulfur 2; halves round up.
std::size_t total_valence(std::span<const std::uint8_t> orders, std::uint8_t element, std::optional<std::int8_t> charge,
                          std::size_t implicit_hydrogens) {
    unsigned halves = 0;  // the sum in halves
    bool aromatic = false;
    for (const std::uint8_t order : orders) {
        if (order == static_cast<std::uint8_t>(BondOrder::Aromatic)) {
            halves += 3;
            aromatic = true;
        } else {
            halves += 2 * static_cast<unsigned>(order_weight(order));
        }
    }
    halves += 2 * static_cast<unsigned>(std::min<std::size_t>(implicit_hydrogens, 1u << 20));
    if (aromatic) {
        // Carbon and boron lose a bond with either charge; the others gain
        // one with a positive charge and lose one with a negative one.
        const int q = charge.value_or(0);
        const int shift = element == 5 || element == 6 ? -std::abs(q) : q;
        int snapped = -1;
        for (const std::uint8_t v : usual_valences(element)) {
            const int valence = v + shift;
            if (valence >= 0 && 2 * valence <= static_cast<int>(halves)) snapped = valence;
        }
        if (snapped >= 0 && static_cast<int>(halves) > 2 * snapped && static_cast<int>(halves) - 2 * snapped <= 3) {
            halves = 2 * static_cast<unsigned>(snapped);
        }
    }
    return (halves + 1) / 2;
}

using ElementSet = std::array<std::uint64_t, 2>;
constexpr ElementSet kEveryElement = {~std::uint64_t{0}, ~std::uint64_t{0}};

ElementSet element_only(std::uint8_t number) noexcept {
    ElementSet set{};
    if (number >= 128) return kEveryElement;
    set[number >> 6] = std::uint64_t{1} << (number & 63);
    return set;
}

ElementSet operator&(ElementSet a, ElementSet b) noexcept { return {a[0] & b[0], a[1] & b[1]}; }
ElementSet operator|(ElementSet a, ElementSet b) noexcept { return {a[0] | b[0], a[1] | b[1]}; }

ElementSet elements_of(const AtomExpression& expression);

// The elements on which a test can be true or unknown. Element tests are
// always known, so a negated one rules its element out; the one-atom
// recursive test of a bracketed symbol (`[c]`, `[C]`) allows what its atom
// allows.
ElementSet elements_of(const SignedAtomTest& signed_test) {
    const AtomTest& test = signed_test.test;
    if (test.kind == AtomTestKind::AtomicNumber) {
        const ElementSet only = element_only(test.value);
        if (!signed_test.negated) return only;
        return test.value >= 128 ? kEveryElement : ElementSet{~only[0], ~only[1]};
    }
    if (test.kind == AtomTestKind::Recursive && !signed_test.negated && test.inner && test.inner->atoms.size() == 1 &&
        test.inner->bonds.empty()) {
        return elements_of(test.inner->atoms[0]);
    }
    return kEveryElement;
}

// Parts must all hold (the sets meet), one alternative of a part (they
// join), each test of an alternative (they meet): an element outside the set
// makes a part false, and so the expression, in three values as in two.
ElementSet elements_of(const AtomExpression& expression) {
    ElementSet whole = kEveryElement;
    for (const Part& part : expression) {
        ElementSet any{};
        for (const Alternative& alternative : part) {
            ElementSet all = kEveryElement;
            for (const SignedAtomTest& test : alternative) all = all & elements_of(test);
            any = any | all;
        }
        whole = whole & any;
    }
    return whole;
}

void collect_uses(const SmartsPattern& pattern, PatternPlan& plan) {
    for (const AtomExpression& atom : pattern.atoms) {
        for (const Part& part : atom) {
            for (const Alternative& alternative : part) {
                for (const SignedAtomTest& test : alternative) {
                    switch (test.test.kind) {
                        case AtomTestKind::Aromatic: plan.uses_aromatic = true; break;
                        // One that an element symbol implies needs no annotation.
                        case AtomTestKind::Aliphatic: plan.uses_aromatic |= !test.test.has_value; break;
                        case AtomTestKind::Charge: plan.uses_charge = true; break;
                        case AtomTestKind::Chirality: plan.uses_chirality = true; break;
                        case AtomTestKind::Recursive:
                            if (test.test.inner) collect_uses(*test.test.inner, plan);
                            break;
                        default: break;
                    }
                }
            }
        }
    }
}

}  // namespace

PatternPlan plan_of(const SmartsPattern& pattern) {
    PatternPlan plan;
    collect_uses(pattern, plan);
    const std::size_t atoms = pattern.atoms.size();
    plan.elements.reserve(atoms);
    for (const AtomExpression& atom : pattern.atoms) plan.elements.push_back(elements_of(atom));
    plan.start.assign(atoms + 1, 0);
    for (const PatternBond& bond : pattern.bonds) {
        if (bond.first >= atoms || bond.second >= atoms) continue;
        ++plan.start[bond.first + 1];
        ++plan.start[bond.second + 1];
    }
    for (std::size_t p = 0; p < atoms; ++p) plan.start[p + 1] += plan.start[p];
    plan.neighbours.resize(plan.start[atoms]);
    std::vector<std::size_t> fill(plan.start.begin(), plan.start.end() - 1);
    for (const PatternBond& bond : pattern.bonds) {
        if (bond.first >= atoms || bond.second >= atoms) continue;
        plan.neighbours[fill[bond.first]++] = {bond.second, bond.expression};
        plan.neighbours[fill[bond.second]++] = {bond.first, bond.expression};
    }
    return plan;
}

namespace {

class Matcher;

// What one call remembers: the outcome of each recursive test on each atom
// (the inner pattern matches from an atom or not, whatever else is mapped),
// and one matcher per inner pattern and reading of unknown aromaticity,
// reused for every atom.
class Memo {
public:
    // 0 not yet known, else 1 + the Truth.
    std::uint8_t& recursive(const SmartsPattern* inner, std::size_t atom, std::size_t atoms) {
        auto it =
            std::find_if(outcomes_.begin(), outcomes_.end(), [&](const auto& entry) { return entry.first == inner; });
        if (it == outcomes_.end()) {
            outcomes_.emplace_back(inner, std::vector<std::uint8_t>(atoms, 0));
            it = std::prev(outcomes_.end());
        }
        return it->second[atom];
    }

    // Whether the inner pattern has a complete mapping with its atom 0 on
    // `atom`: true when it has one where every test is true, unknown when it
    // has one only where tests of unknown outcome count as true, else false.
    // `cause` receives the unknown fact when the outcome is unknown.
    Truth inner_matches(const SmartsPattern& inner, const SmartsTarget& graph, std::size_t atom,
                        std::optional<UnknownCause>& cause);

private:
    // Whether a mapping exists, reading unknown outcomes as true when
    // `optimistic`; `unknown` is set when one was met. A matcher still
    // searching (an inner pattern met again inside itself) is not reused.
    bool has_from(const SmartsPattern& inner, const SmartsTarget& graph, std::size_t atom, bool optimistic,
                  bool& unknown, std::optional<UnknownCause>* cause = nullptr);

    std::vector<std::pair<const SmartsPattern*, std::vector<std::uint8_t>>> outcomes_;
    std::vector<std::tuple<const SmartsPattern*, bool, std::unique_ptr<Matcher>>> matchers_;
};

// n values held in place when n is at most N, the length of most patterns,
// and on the heap otherwise: a matcher's arrays cost no allocation.
template <typename T, std::size_t N>
class ShortArray {
public:
    ShortArray() = default;
    ShortArray(const ShortArray&) = delete;
    ShortArray& operator=(const ShortArray&) = delete;

    void assign(std::size_t n, const T& value) {
        if (n > N) {
            heap_.assign(n, value);
            data_ = heap_.data();
        } else {
            std::fill_n(local_.data(), n, value);
            data_ = local_.data();
        }
        size_ = n;
    }
    std::size_t size() const noexcept { return size_; }
    T& operator[](std::size_t i) noexcept { return data_[i]; }
    const T& operator[](std::size_t i) const noexcept { return data_[i]; }
    const T* begin() const noexcept { return data_; }
    const T* end() const noexcept { return data_ + size_; }

private:
    std::array<T, N> local_;
    std::vector<T> heap_;
    T* data_ = local_.data();
    std::size_t size_ = 0;
};

class Matcher {
public:
    // With `optimistic`, an atom or bond whose expression is unknown is
    // taken; otherwise it is not, and `saw_unknown` tells that one was met.
    Matcher(const SmartsPattern& pattern, const SmartsTarget& graph, Memo& memo, bool optimistic = false)
        : pattern_(pattern), graph_(graph), memo_(memo), optimistic_(optimistic) {
        plan_ = pattern.plan ? pattern.plan.get() : &own_plan_.emplace(plan_of(pattern));
        const std::size_t atoms = pattern_.atoms.size();
        assigned_.assign(atoms, kNone);
        linked_.assign(atoms, 0);
        stack_.assign(atoms, Frame{0, nullptr, 0, true, 0, kNone});
        if (atoms > kShortPattern) {
            used_.assign(graph_.size(), 0);
            for (std::size_t p = 0; p < pattern_.atoms.size(); ++p) open_.insert({0, p});
        }
    }

    // Every complete mapping, unsorted, one after another.
    std::vector<std::size_t> find() {
        std::vector<std::size_t> found;
        if (pattern_.atoms.empty() || graph_.size() == 0) return found;
        for (std::size_t s = 0; s < graph_.size(); ++s) {
            if (!plan_->may_be(0, graph_.atoms[s].element) || !taken(atom_value(pattern_.atoms[0], s))) continue;
            search(s, [&] {
                found.insert(found.end(), assigned_.begin(), assigned_.end());
                return false;
            });
        }
        return found;
    }

    // Whether a complete mapping has pattern atom 0 on `s`.
    bool has_from(std::size_t s) {
        if (pattern_.atoms.empty() || !plan_->may_be(0, graph_.atoms[s].element) ||
            !taken(atom_value(pattern_.atoms[0], s))) {
            return false;
        }
        bool found = false;
        searching_ = true;
        search(s, [&] {
            found = true;
            return true;
        });
        searching_ = false;
        return found;
    }

    bool searching() const noexcept { return searching_; }
    bool saw_unknown() const noexcept { return saw_unknown_; }
    void forget_unknown() noexcept { saw_unknown_ = false; }
    const std::optional<UnknownCause>& cause() const noexcept { return cause_; }

    // The unknown fact that keeps the mapping `row` (a structure atom per
    // pattern atom) from being a match: the first atom or bond of the pattern
    // whose outcome on it is unknown.
    std::optional<UnknownCause> cause_of(std::span<const std::size_t> row) {
        for (std::size_t p = 0; p < pattern_.atoms.size(); ++p) {
            cause_.reset();
            if (atom_value(pattern_.atoms[p], row[p]) == Truth::Unknown && cause_) return cause_;
        }
        for (const PatternBond& bond : pattern_.bonds) {
            if (bond.first >= row.size() || bond.second >= row.size()) continue;
            const auto found = graph_.bond_between(row[bond.first], row[bond.second]);
            cause_.reset();
            if (found && bond_value(bond.expression, *found) == Truth::Unknown && cause_) return cause_;
        }
        return std::nullopt;
    }

private:
    using QueryEntry = PatternPlan::Neighbour;

    std::span<const QueryEntry> adjacency(std::size_t p) const noexcept {
        return {plan_->neighbours.data() + plan_->start[p], plan_->neighbours.data() + plan_->start[p + 1]};
    }

    struct Frame {
        std::size_t p;
        const Entry* row;  // the candidates' adjacency row; with `all` set, every structure atom
        std::size_t row_size;
        bool all;
        std::size_t next;
        std::size_t chosen;  // structure atom currently assigned to p, or kNone
    };

    // A short pattern looks through its own assignment; a long one keeps a
    // flag per structure atom, made once for the matcher.
    bool is_used(std::size_t s) const noexcept {
        if (!used_.empty()) return used_[s] != 0;
        for (const std::size_t t : assigned_) {
            if (t == s) return true;
        }
        return false;
    }

    void assign(std::size_t p, std::size_t s) {
        assigned_[p] = s;
        ++count_;
        const bool long_pattern = !used_.empty();
        if (long_pattern) {
            used_[s] = 1;
            open_.erase({linked_[p], p});
        }
        for (const QueryEntry& q : adjacency(p)) {
            if (long_pattern && assigned_[q.neighbour] == kNone) {
                open_.erase({linked_[q.neighbour], q.neighbour});
                open_.insert({linked_[q.neighbour] + 1, q.neighbour});
            }
            ++linked_[q.neighbour];
        }
    }

    void unassign(std::size_t p) {
        const bool long_pattern = !used_.empty();
        if (long_pattern) used_[assigned_[p]] = 0;
        assigned_[p] = kNone;
        --count_;
        for (const QueryEntry& q : adjacency(p)) {
            if (long_pattern && assigned_[q.neighbour] == kNone) {
                open_.erase({linked_[q.neighbour], q.neighbour});
                open_.insert({linked_[q.neighbour] - 1, q.neighbour});
            }
            --linked_[q.neighbour];
        }
        if (long_pattern) open_.insert({linked_[p], p});
    }

    // The unassigned pattern atom with the most assigned neighbours, the
    // highest index among equals: a scan of a short pattern, the last entry
    // of the ordered set of a long one.
    std::size_t next_query_atom() const noexcept {
        if (!used_.empty()) return open_.empty() ? kNone : std::prev(open_.end())->second;
        std::size_t best = kNone;
        for (std::size_t p = 0; p < assigned_.size(); ++p) {
            if (assigned_[p] != kNone) continue;
            if (best == kNone || linked_[p] >= linked_[best]) best = p;
        }
        return best;
    }

    Frame frame_for(std::size_t p) const {
        for (const QueryEntry& q : adjacency(p)) {
            if (assigned_[q.neighbour] == kNone) continue;
            const auto row = graph_.row(assigned_[q.neighbour]);
            return Frame{p, row.data(), row.size(), false, 0, kNone};
        }
        return Frame{p, nullptr, 0, true, 0, kNone};
    }

    // Runs the search below pattern atom 0 placed on `s`; `complete` is
    // called on every complete mapping and stops the search by returning
    // true. Leaves nothing assigned.
    template <typename OnComplete>
    void search(std::size_t s, OnComplete&& complete) {
        assign(0, s);
        const std::size_t atoms = assigned_.size();
        if (count_ == atoms) {
            complete();
            unassign(0);
            return;
        }
        // At most one frame per pattern atom besides atom 0.
        std::size_t depth = 0;
        stack_[depth++] = frame_for(next_query_atom());
        bool stopped = false;
        while (depth > 0 && !stopped) {
            Frame& f = stack_[depth - 1];
            if (f.chosen != kNone) {
                unassign(f.p);
                f.chosen = kNone;
            }
            const std::size_t limit = f.all ? graph_.size() : f.row_size;
            bool advanced = false;
            while (f.next < limit) {
                const std::size_t candidate = f.all ? f.next : f.row[f.next].neighbour;
                ++f.next;
                if (try_candidate(f.p, candidate)) {
                    assign(f.p, candidate);
                    f.chosen = candidate;
                    advanced = true;
                    break;
                }
            }
            if (!advanced) {
                --depth;
                continue;
            }
            if (count_ == atoms) {
                stopped = complete();
                continue;  // the frame unassigns and tries its next candidate
            }
            stack_[depth++] = frame_for(next_query_atom());
        }
        for (std::size_t k = 0; k < depth; ++k) {
            if (stack_[k].chosen != kNone) unassign(stack_[k].p);
        }
        unassign(0);
    }

    // Whether an outcome lets the search go on; an unknown one is noted.
    bool taken(Truth t) noexcept {
        if (t == Truth::Unknown) {
            saw_unknown_ = true;
            return optimistic_;
        }
        return t == Truth::True;
    }

    bool try_candidate(std::size_t p, std::size_t s) {
        if (!plan_->may_be(p, graph_.atoms[s].element) || is_used(s)) return false;
        if (!taken(atom_value(pattern_.atoms[p], s))) return false;
        for (const QueryEntry& q : adjacency(p)) {
            const std::size_t t = assigned_[q.neighbour];
            if (t == kNone) continue;
            const auto bond = graph_.bond_between(s, t);
            if (!bond || !taken(bond_value(q.bond, *bond))) return false;
        }
        return true;
    }

    const AromaticStates& states() {
        if (states_ == nullptr) states_ = &graph_.states();
        return *states_;
    }

    // An atom on no ring, and a bond on none that is not aromatic by its
    // order, are not aromatic whatever the states say: they are answered
    // without working the states out, which a pattern that meets no ring
    // atom then never does.
    std::uint8_t atom_state(std::size_t s) {
        if (states_ == nullptr && rings().ring_bonds[s] == 0) return 0;
        return states().atoms[s];
    }
    std::uint8_t bond_state(std::size_t bond) {
        if (states_ == nullptr) {
            if (orders()[bond] == static_cast<std::uint8_t>(BondOrder::Aromatic)) return 1;
            if (rings().bond_on_ring[bond] == 0) return 0;
        }
        return states().bonds[bond];
    }

    const RingFacts& rings() {
        if (rings_ == nullptr) rings_ = &graph_.rings();
        return *rings_;
    }

    // The bond orders with the perceived aromatic bonds aromatic.
    const std::vector<std::uint8_t>& orders() {
        if (perceived_ == nullptr) perceived_ = &graph_.perception();
        return perceived_->orders;
    }

    // A bond between atoms of unknown aromaticity that is not stored as
    // aromatic may be aromatic: then a test that an aromatic bond would pass
    // and its stored order fail, or the reverse, is unknown.
    Truth bond_value(const BondExpression& expression, std::size_t bond) {
        if (expression.kind == BondExpressionKind::Any) return Truth::True;
        if (expression.kind == BondExpressionKind::Ring) {
            return truth((graph_.rings().bond_on_ring[bond] != 0) == (expression.payload != 0));
        }
        const std::uint8_t order = orders()[bond];
        const auto is = [&](BondOrder o) { return order == static_cast<std::uint8_t>(o); };
        switch (expression.kind) {
            case BondExpressionKind::Any:
            case BondExpressionKind::Ring: break;  // answered above
            case BondExpressionKind::Default: {
                const bool plain = is(BondOrder::Single) || is(BondOrder::Aromatic) || is(BondOrder::Unknown);
                if (plain || bond_state(bond) != 2) return truth(plain);
                return unknown_bond(bond);  // an aromatic bond would pass
            }
            case BondExpressionKind::Order:
            case BondExpressionKind::NotOrder: {
                Truth t = truth(order == expression.payload);
                if (bond_state(bond) == 2 &&
                    (t == Truth::True || expression.payload == static_cast<std::uint8_t>(BondOrder::Aromatic))) {
                    t = unknown_bond(bond);
                }
                return expression.kind == BondExpressionKind::Order ? t : negated(t);
            }
        }
        return Truth::False;
    }

    // Parts must all hold, one alternative of each part, every test of an
    // alternative; in three values, a false test decides an alternative, a
    // true alternative a part, a false part the expression.
    Truth atom_value(const AtomExpression& expression, std::size_t s) {
        Truth whole = Truth::True;
        for (const Part& part : expression) {
            Truth any = Truth::False;
            for (const Alternative& alternative : part) {
                Truth all = Truth::True;
                for (const SignedAtomTest& test : alternative) {
                    Truth t = test_value(test.test, s);
                    if (test.negated) t = negated(t);
                    if (t == Truth::False) {
                        all = Truth::False;
                        break;
                    }
                    if (t == Truth::Unknown) all = Truth::Unknown;
                }
                if (all == Truth::True) {
                    any = Truth::True;
                    break;
                }
                if (all == Truth::Unknown) any = Truth::Unknown;
            }
            if (any == Truth::False) return Truth::False;
            if (any == Truth::Unknown) whole = Truth::Unknown;
        }
        return whole;
    }

    Truth test_value(const AtomTest& test, std::size_t s) {
        const AtomRecord& atom = graph_.atoms[s];
        const auto row = graph_.row(s);
        switch (test.kind) {
            case AtomTestKind::Any: return Truth::True;
            case AtomTestKind::AtomicNumber: return truth(atom.element == test.value);
            case AtomTestKind::Aromatic:
            case AtomTestKind::Aliphatic: {
                const std::uint8_t state = atom_state(s);
                if (state == 2) return unknown(UnknownFact::Aromaticity, s);
                return truth((state == 1) == (test.kind == AtomTestKind::Aromatic));
            }
            case AtomTestKind::Degree: return truth(row.size() == test.value);
            case AtomTestKind::Connectivity:
                if (!atom.hydrogens_known) return unknown(UnknownFact::HydrogenCount, s);
                return truth(row.size() + atom.implicit_hydrogens == test.value);
            case AtomTestKind::HydrogenCount: {
                if (!atom.hydrogens_known) return unknown(UnknownFact::HydrogenCount, s);
                std::size_t count = atom.implicit_hydrogens;
                for (const Entry& e : row) count += graph_.atoms[e.neighbour].element == 1 ? 1 : 0;
                return truth(count == test.value);
            }
            case AtomTestKind::ImplicitHydrogenCount:
                if (!atom.hydrogens_known) return unknown(UnknownFact::HydrogenCount, s);
                return truth(test.has_value ? atom.implicit_hydrogens == test.value : atom.implicit_hydrogens > 0);
            case AtomTestKind::Charge:
                if (!atom.charge) return unknown(UnknownFact::FormalCharge, s);
                return truth(*atom.charge == test.charge());
            case AtomTestKind::RingMembership: {
                if (!test.has_value) return truth(graph_.rings().ring_bonds[s] >= 2);
                return truth(graph_.ring_counts()[s] == test.value);
            }
            case AtomTestKind::RingSize: {
                const std::uint32_t cap = test.has_value ? test.value : 0;
                if (!smallest_ || smallest_->cap < cap) smallest_ = graph_.smallest_rings(cap);
                const std::uint32_t smallest = smallest_->sizes[s];
                if (!test.has_value) return truth(smallest != kNoRing);
                // `r0`, as `R0` and `x0`: on no ring.
                if (test.value == 0) return truth(smallest == kNoRing);
                return truth(smallest != kNoRing && smallest == test.value);
            }
            case AtomTestKind::Valence:
                if (!atom.hydrogens_known) return unknown(UnknownFact::HydrogenCount, s);
                return truth(atom.valence == test.value);
            case AtomTestKind::RingConnectivity: return truth(graph_.rings().ring_bonds[s] == test.value);
            case AtomTestKind::Chirality: return truth(atom.stereo != 255 && atom.stereo == test.value);
            case AtomTestKind::Recursive: {
                if (!test.inner || test.inner->atoms.empty()) return Truth::False;
                // One inner atom without bonds maps as soon as its expression
                // holds ([c], [C] and the like): no search, nothing to keep.
                if (test.inner->atoms.size() == 1 && test.inner->bonds.empty()) {
                    return atom_value(test.inner->atoms[0], s);
                }
                const std::uint8_t known = memo_.recursive(test.inner.get(), s, graph_.size());
                if (known != 0) return static_cast<Truth>(known - 1);
                const Truth t = test.inner->atoms.size() == 1 ? atom_value(test.inner->atoms[0], s)
                                                              : memo_.inner_matches(*test.inner, graph_, s, cause_);
                // (The inner search may have grown the memo: looked up again.)
                memo_.recursive(test.inner.get(), s, graph_.size()) = static_cast<std::uint8_t>(t) + 1;
                return t;
            }
        }
        return Truth::False;
    }

    Truth unknown(UnknownFact fact, std::size_t atom, std::size_t other = 0) noexcept {
        cause_ = UnknownCause{fact, atom, other};
        return Truth::Unknown;
    }
    // A bond that may be aromatic: one of its atoms is of unknown
    // aromaticity, or both are aromatic and the bond lies on a ring that may
    // be.
    Truth unknown_bond(std::size_t bond) {
        const auto [first, second] = graph_.bond_ends[bond];
        if (states().atoms[first] == 2) return unknown(UnknownFact::Aromaticity, first);
        if (states().atoms[second] == 2) return unknown(UnknownFact::Aromaticity, second);
        return unknown(UnknownFact::BondAromaticity, std::min(first, second), std::max(first, second));
    }

    const SmartsPattern& pattern_;
    const SmartsTarget& graph_;
    Memo& memo_;
    bool optimistic_ = false;
    bool saw_unknown_ = false;
    std::optional<UnknownCause> cause_;
    const AromaticStates* states_ = nullptr;
    const PerceivedFacts* perceived_ = nullptr;
    const RingFacts* rings_ = nullptr;
    std::shared_ptr<const SmallestRings> smallest_;
    const PatternPlan* plan_ = nullptr;
    std::optional<PatternPlan> own_plan_;  // for a pattern without its plan
    ShortArray<std::size_t, kShortPattern> assigned_;
    ShortArray<std::size_t, kShortPattern> linked_;  // assigned neighbours of each pattern atom (one per pattern bond)
    // For long patterns only: a flag per structure atom and the unassigned
    // pattern atoms ordered by (assigned neighbours, index).
    std::vector<std::uint8_t> used_;
    std::set<std::pair<std::size_t, std::size_t>> open_;
    std::size_t count_ = 0;
    ShortArray<Frame, kShortPattern> stack_;
    bool searching_ = false;
};

bool Memo::has_from(const SmartsPattern& inner, const SmartsTarget& graph, std::size_t atom, bool optimistic,
                    bool& unknown, std::optional<UnknownCause>* cause) {
    auto it = std::find_if(matchers_.begin(), matchers_.end(),
                           [&](const auto& e) { return std::get<0>(e) == &inner && std::get<1>(e) == optimistic; });
    if (it == matchers_.end() || std::get<2>(*it)->searching()) {
        if (it != matchers_.end()) {
            Matcher fresh(inner, graph, *this, optimistic);
            const bool found = fresh.has_from(atom);
            unknown = fresh.saw_unknown();
            if (cause != nullptr && unknown) *cause = fresh.cause();
            return found;
        }
        matchers_.emplace_back(&inner, optimistic, std::make_unique<Matcher>(inner, graph, *this, optimistic));
        it = std::prev(matchers_.end());
    }
    Matcher& matcher = *std::get<2>(*it);
    matcher.forget_unknown();
    const bool found = matcher.has_from(atom);
    unknown = matcher.saw_unknown();
    if (cause != nullptr && unknown) *cause = matcher.cause();
    return found;
}

Truth Memo::inner_matches(const SmartsPattern& inner, const SmartsTarget& graph, std::size_t atom,
                          std::optional<UnknownCause>& cause) {
    bool unknown = false;
    if (has_from(inner, graph, atom, false, unknown, &cause)) return Truth::True;
    if (!unknown) return Truth::False;
    bool ignored = false;
    return has_from(inner, graph, atom, true, ignored) ? Truth::Unknown : Truth::False;
}

std::optional<SmartsDataError> validate_target(const PatternPlan& plan, const SmartsTarget& target) {
    if (!target.bonds_available) return SmartsDataError::Connectivity;
    if (plan.uses_aromatic && !target.has_aromatic) return SmartsDataError::Aromatic;
    if (plan.uses_charge && !target.has_charge) return SmartsDataError::FormalCharge;
    if (plan.uses_chirality && !target.has_chirality) return SmartsDataError::Stereo;
    return std::nullopt;
}

template <typename Column>
const Column* column(const core::StructureData& data, std::string_view name) {
    const core::AtomAnnotation* annotation = data.annotations.get(name);
    return annotation == nullptr ? nullptr : annotation->get_if<Column>();
}

}  // namespace

std::shared_ptr<const SmartsTarget> prepare_target(const core::Structure& structure) {
    const core::StructureData& data = structure.data();
    auto target = std::make_shared<SmartsTarget>();
    SmartsTarget& graph = *target;
    graph.bonds_available = data.bonds.available();
    graph.has_aromatic = data.annotations.contains("aromatic");
    graph.has_charge = data.annotations.contains("formalcharge");
    graph.has_chirality = data.annotations.contains("chirality");
    const std::uint32_t n = data.atom_count();
    graph.atoms.resize(n);
    const auto* hydrogens = column<core::IntegerColumn>(data, "mdl_implicit_hydrogens");
    const auto* charges = column<core::IntegerColumn>(data, "formalcharge");
    const auto* aromatic = column<core::BooleanColumn>(data, "aromatic");
    const auto* chirality = column<core::SymbolColumn>(data, "chirality");
    const std::vector<std::uint8_t> elements = atom_element_numbers(data);
    for (std::uint32_t i = 0; i < n; ++i) {
        AtomRecord& atom = graph.atoms[i];
        atom.element = elements[i];
        if (hydrogens) {
            // A column without a count for the atom leaves its hydrogens
            // unknown, never none.
            const auto v = hydrogens->value(i);
            atom.hydrogens_known = v && *v >= 0;
            if (atom.hydrogens_known) atom.implicit_hydrogens = static_cast<std::size_t>(*v);
        }
        if (charges) {
            const auto v = charges->value(i);
            if (v && *v >= -128 && *v <= 127) atom.charge = static_cast<std::int8_t>(*v);
        }
        if (aromatic) {
            const auto v = aromatic->value(i);
            if (v) atom.aromatic = *v ? 1 : 0;
        }
        if (chirality) {
            const auto v = chirality->value(i);
            const auto text = v ? data.symbols.resolve(*v) : std::nullopt;
            if (text) atom.stereo = *text == "R" ? 0 : *text == "S" ? 1 : *text == "mixed" ? 2 : 255;
        }
    }
    const core::BondTable& table = data.bonds;
    const std::span<const core::AtomIndex> first_atoms = table.atom_a().span();
    const std::span<const core::AtomIndex> second_atoms = table.atom_b().span();
    const std::span<const BondOrder> table_orders = table.order().span();
    const std::size_t rows = std::min({first_atoms.size(), second_atoms.size(), table_orders.size()});
    graph.stored_orders.reserve(rows);
    graph.bond_ends.reserve(rows);
    std::vector<std::size_t> counts(n + 1, 0);
    for (std::size_t j = 0; j < rows; ++j) {
        const std::size_t a = first_atoms[j].value();
        const std::size_t b = second_atoms[j].value();
        if (a >= n || b >= n) continue;
        graph.stored_orders.push_back(static_cast<std::uint8_t>(table_orders[j]));
        graph.bond_ends.emplace_back(a, b);
        ++counts[a + 1];
        ++counts[b + 1];
    }
    for (std::size_t i = 0; i < n; ++i) counts[i + 1] += counts[i];
    graph.row_start = counts;
    graph.entries.resize(counts[n]);
    std::vector<std::size_t> fill(counts.begin(), counts.end() - 1);
    for (std::size_t k = 0; k < graph.bond_ends.size(); ++k) {
        const auto [a, b] = graph.bond_ends[k];
        graph.entries[fill[a]++] = {b, k};
        graph.entries[fill[b]++] = {a, k};
    }
    // Rows of a table sorted by pair come out sorted already.
    const auto entry_less = [](const Entry& x, const Entry& y) {
        return x.neighbour != y.neighbour ? x.neighbour < y.neighbour : x.bond < y.bond;
    };
    std::vector<std::uint8_t> orders_of_atom;
    for (std::size_t i = 0; i < n; ++i) {
        const auto first = graph.entries.begin() + static_cast<std::ptrdiff_t>(counts[i]);
        const auto last = graph.entries.begin() + static_cast<std::ptrdiff_t>(counts[i + 1]);
        if (!std::is_sorted(first, last, entry_less)) std::sort(first, last, entry_less);
        orders_of_atom.clear();
        for (const Entry& e : graph.row(i)) orders_of_atom.push_back(graph.stored_orders[e.bond]);
        AtomRecord& atom = graph.atoms[i];
        atom.valence = total_valence(orders_of_atom, atom.element, atom.charge, atom.implicit_hydrogens);
    }
    return target;
}

namespace {

// The mappings of `found` (rows of `w` atoms) in ascending order, equal
// neighbours merged.
std::vector<std::size_t> sorted_rows(std::vector<std::size_t> found, std::size_t w) {
    if (w == 0 || found.empty()) return {};
    if (w == 1) {
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        return found;
    }
    const std::size_t rows = found.size() / w;
    const auto row = [&](std::size_t r) { return found.begin() + static_cast<std::ptrdiff_t>(r * w); };
    // The search mostly finds them in order already: then nothing moves.
    std::size_t ordered = 1;
    while (ordered < rows && std::lexicographical_compare(row(ordered - 1), row(ordered), row(ordered),
                                                          row(ordered) + static_cast<std::ptrdiff_t>(w))) {
        ++ordered;
    }
    if (ordered >= rows) return found;
    std::vector<std::size_t> order(rows);
    for (std::size_t r = 0; r < rows; ++r) order[r] = r;
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return std::lexicographical_compare(row(x), row(x) + static_cast<std::ptrdiff_t>(w), row(y),
                                            row(y) + static_cast<std::ptrdiff_t>(w));
    });
    std::vector<std::size_t> out;
    out.reserve(found.size());
    for (std::size_t k = 0; k < rows; ++k) {
        if (k > 0 && std::equal(row(order[k]), row(order[k]) + static_cast<std::ptrdiff_t>(w), row(order[k - 1]))) {
            continue;
        }
        out.insert(out.end(), row(order[k]), row(order[k]) + static_cast<std::ptrdiff_t>(w));
    }
    return out;
}

// The mappings that reading unknown outcomes as true adds to `kept` (both
// sorted rows of `w` atoms): how many, and an atom of unknown aromaticity in
// the first of them (the first such atom of the structure when none is);
// `first` receives the offset of that first row.
UndecidedAromaticity left_out(std::span<const std::size_t> kept, std::span<const std::size_t> all, std::size_t w,
                              const AromaticStates& states, std::optional<std::size_t>& first) {
    UndecidedAromaticity out;
    std::size_t k = 0;
    for (std::size_t r = 0; r + w <= all.size(); r += w) {
        const auto row = all.subspan(r, w);
        while (k + w <= kept.size() && std::lexicographical_compare(kept.begin() + static_cast<std::ptrdiff_t>(k),
                                                                    kept.begin() + static_cast<std::ptrdiff_t>(k + w),
                                                                    row.begin(), row.end())) {
            k += w;
        }
        if (k + w <= kept.size() && std::equal(row.begin(), row.end(), kept.begin() + static_cast<std::ptrdiff_t>(k))) {
            continue;
        }
        ++out.left_out;
        if (!first) first = r;
    }
    out.atom = std::find(states.atoms.begin(), states.atoms.end(), 2) - states.atoms.begin();
    if (first) {
        for (const std::size_t a : all.subspan(*first, w)) {
            if (states.atoms[a] == 2) {
                out.atom = a;
                break;
            }
        }
    }
    return out;
}

}  // namespace

std::expected<FlatMatches, SmartsDataError> find_flat_matches(const SmartsPattern& pattern,
                                                              const SmartsTarget& target) {
    std::optional<PatternPlan> own_plan;
    const PatternPlan& plan = pattern.plan ? *pattern.plan : own_plan.emplace(plan_of(pattern));
    if (const auto refusal = validate_target(plan, target)) return std::unexpected(*refusal);
    Memo memo;
    FlatMatches out;
    out.width = pattern.atoms.size();
    Matcher matcher(pattern, target, memo);
    out.atoms = sorted_rows(matcher.find(), out.width);
    if (matcher.saw_unknown()) {
        // Whether unknown aromaticity kept out a match: the search again,
        // with every unknown outcome taken.
        const std::vector<std::size_t> all = sorted_rows(Matcher(pattern, target, memo, true).find(), out.width);
        if (all.size() > out.atoms.size()) {
            std::optional<std::size_t> first;
            UndecidedAromaticity undecided = left_out(out.atoms, all, out.width, target.states(), first);
            if (first) {
                // The fact that kept the first of them out, found afresh.
                Memo probe_memo;
                Matcher probe(pattern, target, probe_memo);
                const auto row = std::span<const std::size_t>(all).subspan(*first, out.width);
                if (const auto cause = probe.cause_of(row)) {
                    undecided.fact = cause->fact;
                    undecided.atom = cause->atom;
                    undecided.other = cause->other;
                }
            }
            const auto unfinished = [&](std::size_t a) {
                return target.perception().exhausted[a] != 0 || target.states().exhausted[a] != 0;
            };
            const bool aromaticity =
                undecided.fact == UnknownFact::Aromaticity || undecided.fact == UnknownFact::BondAromaticity;
            if (aromaticity && undecided.atom < target.size() &&
                (unfinished(undecided.atom) ||
                 (undecided.fact == UnknownFact::BondAromaticity && unfinished(undecided.other)))) {
                for (std::size_t a = 0; a < target.size(); ++a) {
                    if (unfinished(a)) undecided.exhausted.push_back(a);
                }
            }
            out.undecided = std::move(undecided);
        }
    }
    return out;
}

std::expected<std::vector<SmartsMatch>, SmartsDataError> find_matches(const SmartsPattern& pattern,
                                                                      const SmartsTarget& target,
                                                                      std::optional<UndecidedAromaticity>* undecided) {
    auto flat = find_flat_matches(pattern, target);
    if (!flat) return std::unexpected(flat.error());
    if (undecided != nullptr) *undecided = flat->undecided;
    std::vector<SmartsMatch> matches;
    matches.reserve(flat->count());
    for (std::size_t k = 0; k < flat->count(); ++k) {
        const auto first = flat->atoms.begin() + static_cast<std::ptrdiff_t>(k * flat->width);
        matches.emplace_back(first, first + static_cast<std::ptrdiff_t>(flat->width));
    }
    return matches;
}

std::expected<std::vector<SmartsMatch>, SmartsDataError> find_structure_matches(
    const SmartsPattern& pattern, const core::Structure& structure, std::optional<UndecidedAromaticity>* undecided) {
    // Refused before anything is prepared.
    const core::StructureData& data = structure.data();
    if (!data.bonds.available()) return std::unexpected(SmartsDataError::Connectivity);
    return find_matches(pattern, *prepare_target(structure), undecided);
}

}  // namespace korvalin::chem::pattern

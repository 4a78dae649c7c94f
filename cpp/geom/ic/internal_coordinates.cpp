/*
 * Converts between Cartesian positions and a table of seeds and internally placed atoms.
 * internal_coordinates walks the bond graph and sorts each atom with a finite position into one of
 * the two lists. rebuild and rebuild_bat share place_all, which reverses this, and measure_bat
 * reads new values off other positions using the references already chosen. All of them depend on
 * the order of the table: seeds go first, and an internal atom comes after its three references.
 */
#include "geom/ic/internal_coordinates.hpp"

#include <cmath>
#include <limits>

#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::geom::ic {

namespace {

// Cannot clash with a real atom: the atom count is itself a 32-bit number, so the highest index is
// at most one below this value.
constexpr std::uint32_t kNoParent = std::numeric_limits<std::uint32_t>::max();

// Shared by the table methods for input that does not fit the table, such as a wrong list length,
// an index out of range or a missing reference.
core::Diagnostic internal_error() { return core::Diagnostic(core::Code::error(9001)); }

bool finite(const Position& p) noexcept { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

}  // namespace

std::expected<core::AtomIndex, core::Diagnostic> atom_index(std::uint64_t index) {
    // 4294967295 is still accepted; 4294967296 is the first value refused, before the cast below
    // could wrap it to 0.
    if (index > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(core::Diagnostic(core::Code::error(5002))
                                   .with_context("atom_index", "out of range integral type conversion attempted"));
    }
    return core::AtomIndex(static_cast<std::uint32_t>(index));
}

std::expected<InternalCoordinates, core::Diagnostic> internal_coordinates(const core::Structure& structure,
                                                                          std::uint32_t model) {
    const auto model_positions = structure.model_positions(model);
    if (!model_positions) {
        return std::unexpected(core::Diagnostic(core::Code::error(6003)).with_context("model", model));
    }
    const std::span<const Position> positions = *model_positions;
    const std::uint32_t n = structure->atom_count();
    const core::BondAdjacency& bonds = structure->bonds.adjacency(n);

    // Breadth-first walk per connected component, components by lowest atom.
    std::vector<std::uint32_t> parent(n, kNoParent);
    std::vector<std::uint8_t> visited(n, 0);
    std::vector<std::uint32_t> order;
    order.reserve(n);
    for (std::uint32_t root = 0; root < n; ++root) {
        if (visited[root]) continue;
        visited[root] = 1;
        // order is both the queue and the final result: head starts where this component begins,
        // and the component is finished when head catches up with the end.
        std::size_t head = order.size();
        order.push_back(root);
        while (head < order.size()) {
            const std::uint32_t b = order[head++];
            for (core::AtomIndex k : bonds.neighbours(b)) {
                const std::uint32_t next = k.value();
                // The range test has to come first, since it protects the lookup in visited.
                // Marking an atom when it is queued, not when it is taken out, lets it enter once
                // even in a ring, with the first atom to reach it as its parent.
                if (next >= n || visited[next]) continue;
                visited[next] = 1;
                parent[next] = b;
                order.push_back(next);
            }
        }
    }

    // A reference counts only when it has a finite position: an atom whose
    // reference has none could never be placed from it.
    auto usable = [&](std::uint32_t atom) { return atom < positions.size() && finite(positions[atom]); };

    InternalCoordinates table;
    table.atom_count = n;
    for (std::uint32_t u : order) {
        // Such an atom was still walked through, so atoms beyond it keep it in their ancestry and
        // become seeds when it is one of their three references.
        if (!usable(u)) continue;
        const auto atom = atom_index(u);
        if (!atom) return std::unexpected(atom.error());
        const std::uint32_t c = parent[u];
        // Climbs the walk one step at a time and stays at kNoParent once the root is passed. In a
        // chain 0-1-2-3, atom 3 gets c = 2, b = 1, a = 0, while atom 2 gets c = 1, b = 0 and no a,
        // so it becomes a seed.
        const std::uint32_t b = c == kNoParent ? kNoParent : parent[c];
        const std::uint32_t a = b == kNoParent ? kNoParent : parent[b];
        if (a != kNoParent && usable(a) && usable(b) && usable(c)) {
            // When the four points define no torsion, control drops out of both ifs to the seed
            // line below, so the atom keeps its Cartesian position instead of being lost.
            if (auto dihedron = Dihedron::from_points(positions[a], positions[b], positions[c], positions[u])) {
                table.atoms.push_back(
                    InternalAtom{*atom, {core::AtomIndex(a), core::AtomIndex(b), core::AtomIndex(c)}, *dihedron});
                continue;
            }
        }
        table.seeds.push_back(Seed{*atom, positions[u]});
    }
    return table;
}

namespace {

// Places the seeds, then every internal atom from its references, taking the
// seed positions and values from the table or from a frame.
template <class SeedPosition, class Values>
std::expected<AtomPositions, core::Diagnostic> place_all(const InternalCoordinates& table, SeedPosition seed_position,
                                                         Values values) {
    // Every entry starts absent; an atom that is in neither list stays that way in the result.
    AtomPositions out(table.atom_count);
    for (std::size_t s = 0; s < table.seeds.size(); ++s) {
        const std::uint32_t atom = table.seeds[s].atom.value();
        if (atom >= table.atom_count) return std::unexpected(internal_error());
        out[atom] = seed_position(s);
    }
    for (std::size_t k = 0; k < table.atoms.size(); ++k) {
        const InternalAtom& entry = table.atoms[k];
        std::array<Position, 3> refs{};
        for (int r = 0; r < 3; ++r) {
            const std::uint32_t index = entry.references[r].value();
            // An empty entry here means the reference has not been placed yet, so reordering
            // table.atoms can make the rebuild fail even when every value is good.
            if (index >= out.size() || !out[index]) return std::unexpected(internal_error());
            refs[r] = *out[index];
        }
        const std::array<double, 3> bat = values(k);
        const auto placed = place_atom(refs[0], refs[1], refs[2], bat[0], bat[1], bat[2]);
        // Reached when the values or the rebuilt references define no point, for example a
        // negative bond length supplied in a frame.
        if (!placed) return std::unexpected(core::Diagnostic(core::Code::error(5002)));
        if (entry.atom.value() >= table.atom_count) return std::unexpected(internal_error());
        out[entry.atom.value()] = *placed;
    }
    return out;
}

}  // namespace

std::expected<AtomPositions, core::Diagnostic> InternalCoordinates::rebuild() const {
    return place_all(
        *this, [&](std::size_t s) { return seeds[s].position; },
        [&](std::size_t k) {
            // The order length, angle, torsion must match the last three arguments of place_atom
            // and the triples that measure_bat writes.
            const Dihedron& d = atoms[k].dihedron;
            return std::array<double, 3>{d.length_cd, d.angle_bcd, d.torsion};
        });
}

std::expected<AtomPositions, core::Diagnostic> InternalCoordinates::rebuild_bat(const BatFrame& frame) const {
    // The lambdas below index the frame without a bounds check, so both lengths have to agree with
    // the table first.
    if (frame.seed_positions.size() != seeds.size() || frame.coordinates.size() != atoms.size()) {
        return std::unexpected(internal_error());
    }
    return place_all(
        *this, [&](std::size_t s) { return frame.seed_positions[s]; },
        [&](std::size_t k) { return frame.coordinates[k]; });
}

std::expected<BatFrame, core::Diagnostic> InternalCoordinates::measure_bat(
    std::span<const std::optional<Position>> positions) const {
    if (positions.size() != atom_count) return std::unexpected(internal_error());
    // Gives a pointer to the optional, or null when the atom is out of range or has no position;
    // callers therefore dereference twice to reach the position.
    auto at = [&](core::AtomIndex atom) -> const std::optional<Position>* {
        return atom.index() < positions.size() && positions[atom.index()] ? &positions[atom.index()] : nullptr;
    };
    BatFrame frame;
    frame.seed_positions.reserve(seeds.size());
    frame.coordinates.reserve(atoms.size());
    for (const Seed& seed : seeds) {
        const auto* p = at(seed.atom);
        if (p == nullptr) return std::unexpected(internal_error());
        frame.seed_positions.push_back(**p);
    }
    for (const InternalAtom& entry : atoms) {
        const auto* a = at(entry.references[0]);
        const auto* b = at(entry.references[1]);
        const auto* c = at(entry.references[2]);
        const auto* d = at(entry.atom);
        if (a == nullptr || b == nullptr || c == nullptr || d == nullptr) return std::unexpected(internal_error());
        // Unlike in internal_coordinates, a degenerate geometry cannot turn the atom into a seed
        // here, because the table's split is fixed; the whole measurement fails instead.
        const auto dihedron = Dihedron::from_points(**a, **b, **c, **d);
        if (!dihedron) return std::unexpected(internal_error());
        frame.coordinates.push_back({dihedron->length_cd, dihedron->angle_bcd, dihedron->torsion});
    }
    return frame;
}

}  // namespace korvalin::geom::ic

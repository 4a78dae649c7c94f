/*
 * Finds rings of one oxygen and four or five carbons by depth-first search and describes each one.
 * RingSearch::extend grows a path from a start oxygen; when it closes without a chord, record asks
 * is_anomeric about the two carbons beside the oxygen, fixes the atom order and has ring_geometry
 * compute centre, normal and anomeric direction. Bonds are read from the filtered view that
 * ring_bond_view builds, and every neighbour visit is charged to the budget.
 */
#include "chem/carbohydrates/rings.hpp"

#include <algorithm>
#include <cmath>

#include "core/structure/handles.hpp"

namespace korvalin::chem::saccharide {

namespace {

constexpr std::uint8_t kCarbon = 6;

std::optional<std::uint8_t> element_of(const core::StructureData& data, std::uint32_t atom) noexcept {
    const std::optional<core::Element> e = core::AtomRef(data, core::AtomIndex(atom)).element();
    if (!e || !e->is_known()) return std::nullopt;
    return e->atomic_number();
}

bool is_heteroatom(std::uint8_t e) noexcept { return e == 7 || e == 8 || e == 16; }

std::uint32_t alt_of(const core::StructureData& data, std::uint32_t atom) noexcept {
    const auto alt = core::AtomRef(data, core::AtomIndex(atom)).alt_id();
    return alt && *alt ? (*alt)->raw() : 0;
}

// Vectors no longer than this count as zero in ring_geometry, which then never divides by them.
constexpr double kDegenerate = 1e-10;

}  // namespace

core::Diagnostic degree_exceeded() {
    return core::Diagnostic(core::Code::error(6008)).with_message("saccharide graph exceeds traversal degree limit 64");
}

core::Diagnostic budget_exhausted() {
    return core::Diagnostic(core::Code::error(6008))
        .with_message("saccharide ring traversal exceeds its complete-inventory work budget");
}

core::BondTable ring_bond_view(const core::BondTable& bonds) {
    core::BondTableBuilder builder;
    for (const core::BondRecord& record : bonds.rows()) {
        // Bonds of any other order vanish from the view, so the search cannot walk over them, they
        // never count as chords, and a heteroatom attached by a double bond does not mark a carbon
        // as anomeric in the bond-based test.
        if (record.order == core::BondOrder::Single || record.order == core::BondOrder::Unknown) builder.push(record);
    }
    return std::move(builder).finish_with_availability(true);
}

bool RingSearch::bonded(std::uint32_t a, std::uint32_t b) const noexcept {
    const std::span<const core::AtomIndex> neighbours = view_->neighbours(a);
    return std::find(neighbours.begin(), neighbours.end(), core::AtomIndex(b)) != neighbours.end();
}

// The first `length` entries of `path` are the current chain, with the oxygen at index 0. Entries
// beyond it are leftovers of earlier branches and get overwritten, so backtracking needs no
// cleanup.
std::expected<void, core::Diagnostic> RingSearch::extend(std::array<std::uint32_t, 6>& path, std::size_t length,
                                                         std::vector<Monosaccharide>& found) {
    const std::uint32_t last = path[length - 1];
    for (const core::AtomIndex neighbour : view_->neighbours(last)) {
        // Tested before the decrement, so the unsigned counter stops at zero instead of wrapping.
        if (*budget_ == 0) return std::unexpected(budget_exhausted());
        --*budget_;
        const std::uint32_t y = neighbour.value();
        if (y == path[0]) {
            // Every ring is walked once in each direction, and this keeps one of them: for oxygen
            // 9 and carbons 4 to 7, the path 9-4-5-6-7 is recorded and 9-7-6-5-4 is skipped.
            if (length < 5 || path[1] >= path[length - 1]) continue;
            bool chordless = true;
            for (std::size_t i = 0; i < length && chordless; ++i) {
                for (std::size_t j = i + 2; j < length; ++j) {
                    if (i == 0 && j == length - 1) continue;  // consecutive around the cycle
                    if (bonded(path[i], path[j])) {
                        chordless = false;
                        break;
                    }
                }
            }
            if (chordless) record(std::span<const std::uint32_t>(path.data(), length), found);
            continue;
        }
        // Placed after the closing test, so a path of six atoms can still close but cannot grow.
        // It also keeps the write to path[length] inside the array.
        if (length >= 6) continue;
        if (std::find(path.begin(), path.begin() + length, y) != path.begin() + length) continue;
        if (element_of(*data_, y) != kCarbon) continue;
        const std::optional<core::ResidueRef> residue = core::AtomRef(*data_, neighbour).residue();
        if (!residue || residue->index() != residue_) continue;
        const std::uint32_t alt = alt_of(*data_, y);
        if (alt != 0) {
            // Compares with the whole path, not just the last atom; otherwise an atom without an
            // alternate location could bridge locations A and B in one ring.
            const bool clash = std::any_of(path.begin(), path.begin() + length, [&](std::uint32_t a) {
                const std::uint32_t other = alt_of(*data_, a);
                return other != 0 && other != alt;
            });
            if (clash) continue;
        }
        path[length] = y;
        if (auto deeper = extend(path, length + 1, found); !deeper) return deeper;
    }
    return {};
}

// Asks the definition first, by atom name, and falls back to the recorded bonds when the
// definition is absent or shows no exocyclic heteroatom.
bool RingSearch::is_anomeric(std::uint32_t atom, std::span<const std::uint32_t> ring) const {
    if (atom >= data_->atom_count()) return false;
    const auto in_ring = [&](std::uint32_t a) { return std::find(ring.begin(), ring.end(), a) != ring.end(); };
    const std::optional<std::string_view> name = core::AtomRef(*data_, core::AtomIndex(atom)).name();
    if (definition_ != nullptr && name) {
        const std::span<const ComponentAtom> atoms = definition_->atom_list();
        for (const ComponentBond& bond : definition_->bond_list()) {
            std::string_view partner;
            if (bond.atom_id_1 == *name) {
                partner = bond.atom_id_2;
            } else if (bond.atom_id_2 == *name) {
                partner = bond.atom_id_1;
            } else {
                continue;
            }
            const auto it =
                std::find_if(atoms.begin(), atoms.end(), [&](const ComponentAtom& a) { return a.atom_id == partner; });
            if (it == atoms.end() || !is_heteroatom(it->element.atomic_number())) continue;
            const bool names_ring_atom = std::any_of(ring.begin(), ring.end(), [&](std::uint32_t a) {
                const std::optional<std::string_view> ring_name = core::AtomRef(*data_, core::AtomIndex(a)).name();
                return ring_name && *ring_name == partner;
            });
            // A heteroatom partner not named in the ring is exocyclic. For C1 in a ring with O5,
            // the bond to O5 is passed over, while one to O1 answers true even if the structure
            // has no O1 atom.
            if (!names_ring_atom) return true;
        }
    }
    if (ring.size() != 5 && ring.size() != 6) return false;
    for (const core::AtomIndex neighbour : view_->neighbours(atom)) {
        if (in_ring(neighbour.value())) continue;
        const std::optional<std::uint8_t> e = element_of(*data_, neighbour.value());
        if (e && is_heteroatom(*e)) return true;
    }
    return false;
}

void RingSearch::record(std::span<const std::uint32_t> path, std::vector<Monosaccharide>& found) const {
    const std::size_t n = path.size();
    const bool first = is_anomeric(path[1], path);
    const bool last = is_anomeric(path[n - 1], path);
    Monosaccharide ring;
    ring.ring_atoms.reserve(n);
    ring.ring_atoms.emplace_back(path[0]);
    // Turns the ring so that a lone anomeric carbon comes right after the oxygen: 9-4-5-6-7 with 7
    // anomeric is stored as 9-7-6-5-4.
    if (last && !first) {
        for (std::size_t i = n - 1; i >= 1; --i) ring.ring_atoms.emplace_back(path[i]);
    } else {
        for (std::size_t i = 1; i < n; ++i) ring.ring_atoms.emplace_back(path[i]);
    }
    // When both carbons qualify, or neither does, the choice is ambiguous and the atom stays
    // unset, which bars the ring from being a link donor.
    if (first != last) ring.anomeric_atom = ring.ring_atoms[1];
    ring.geometry = ring_geometry(*data_, ring.ring_atoms, ring.anomeric_atom);
    ring.symbol = symbol_ ? *symbol_ : kUnknownSnfgSymbol;
    ring.residue = residue_;
    found.push_back(std::move(ring));
}

std::optional<RingGeometry> ring_geometry(const core::StructureData& data, std::span<const core::AtomIndex> ring,
                                          std::optional<core::AtomIndex> anomeric) {
    using V = std::array<double, 3>;
    std::vector<V> p;
    p.reserve(ring.size());
    V c{0, 0, 0};
    for (const core::AtomIndex atom : ring) {
        const std::optional<core::Vec3f> q = core::AtomRef(data, atom).position();
        // A single atom without a finite position voids the whole geometry, since centre and
        // normal depend on all of them.
        if (!q || !std::isfinite((*q)[0]) || !std::isfinite((*q)[1]) || !std::isfinite((*q)[2])) return std::nullopt;
        p.push_back({(*q)[0], (*q)[1], (*q)[2]});
        for (int k = 0; k < 3; ++k) c[k] += p.back()[k];
    }
    if (p.empty()) return std::nullopt;
    for (int k = 0; k < 3; ++k) c[k] /= static_cast<double>(p.size());
    V normal{0, 0, 0};
    // Sums the cross products of successive centre-to-atom vectors, so a puckered ring gets an
    // averaged normal. Its sign follows the ring order, and reversing the atoms in record flips
    // it. A flat square of side 1 gives four products of 0.5, a length of 2.
    for (std::size_t i = 0; i < p.size(); ++i) {
        const V& a = p[i];
        const V& b = p[(i + 1) % p.size()];
        const V u{a[0] - c[0], a[1] - c[1], a[2] - c[2]};
        const V v{b[0] - c[0], b[1] - c[1], b[2] - c[2]};
        normal[0] += u[1] * v[2] - u[2] * v[1];
        normal[1] += u[2] * v[0] - u[0] * v[2];
        normal[2] += u[0] * v[1] - u[1] * v[0];
    }
    const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    // Atoms on one line or at one point span no plane and give a length near zero.
    if (!std::isfinite(length) || length <= kDegenerate) return std::nullopt;
    RingGeometry geometry;
    for (int k = 0; k < 3; ++k) {
        geometry.center[k] = static_cast<float>(c[k]);
        geometry.normal[k] = static_cast<float>(normal[k] / length);
    }
    if (anomeric) {
        const auto it = std::find(ring.begin(), ring.end(), *anomeric);
        if (it != ring.end()) {
            const V& q = p[static_cast<std::size_t>(it - ring.begin())];
            const V v{q[0] - c[0], q[1] - c[1], q[2] - c[2]};
            const double d = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            // An anomeric atom at the centre has no direction; the field is then left as it was
            // and the rest of the geometry is still returned.
            if (std::isfinite(d) && d > kDegenerate) {
                geometry.anomeric_direction = core::Vec3f{static_cast<float>(v[0] / d), static_cast<float>(v[1] / d),
                                                          static_cast<float>(v[2] / d)};
            }
        }
    }
    return geometry;
}

}  // namespace korvalin::chem::saccharide

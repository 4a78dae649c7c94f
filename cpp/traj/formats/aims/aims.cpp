/*
 * Reads geometry text in two passes: a line scan collects lattice vectors and pending atoms, then
 * a conversion makes every position Cartesian. Two passes are needed because a fractional atom may
 * stand before the lattice vectors it depends on. The first failure ends the parse with an error
 * and no partial geometry.
 */
#include "traj/formats/aims/aims.hpp"

#include <cmath>

#include "traj/formats/container/vectors.hpp"
#include "traj/formats/text/text.hpp"

namespace korvalin::traj {

std::string AimsError::message() const {
    switch (kind) {
        case Kind::IncompleteDirective:
            return "incomplete FHI-aims coordinate directive on line " + std::to_string(line);
        case Kind::InvalidCoordinate: return "invalid FHI-aims coordinate on line " + std::to_string(line);
        case Kind::FractionalWithoutLattice: return "fractional FHI-aims atom requires exactly three lattice vectors";
        case Kind::TooManyLatticeVectors: return "FHI-aims geometry declares more than three lattice vectors";
        case Kind::SingularLattice: return "FHI-aims lattice vectors are singular";
    }
    return "FHI-aims lattice vectors are singular";
}

namespace {

using Vector = std::array<double, 3>;

// An atom as read. When fractional is set, cartesian is only a placeholder; line is kept so that
// the second pass can still name the directive.
struct Pending {
    std::string species;
    Vec3f cartesian{};
    std::optional<Vector> fractional;
    std::uint64_t line = 0;
};

// Three numbers, finite; with `as_written` NaN and the infinities too (the
// coordinates of an atom, kept as the file writes them).
std::expected<Vector, AimsError> numbers(text::TokenCursor& tokens, std::uint64_t line, bool as_written = false) {
    Vector out{};
    for (double& v : out) {
        std::string_view word;
        // A missing word and a bad one differ: "atom 1 2" is incomplete, "atom 1 x 3" an invalid
        // coordinate. On success the cursor stands at the species.
        if (!tokens.next(word)) return std::unexpected(AimsError::incomplete_directive(line));
        const auto value = text::parse_f64(word);
        if (!value || (!as_written && !std::isfinite(*value)))
            return std::unexpected(AimsError::invalid_coordinate(line));
        v = *value;
    }
    return out;
}

}  // namespace

std::expected<AimsGeometry, AimsError> parse_aims_geometry(std::string_view text) {
    std::vector<Vector> vectors;
    std::vector<Pending> pending;
    text::LineCursor lines(text);
    std::string_view raw;
    std::uint64_t number = 0;
    while (lines.next(raw)) {
        // Blank and comment lines count too, so errors carry the line's real position in the text.
        ++number;
        const std::string_view line = text::trim(raw.substr(0, raw.find('#')));
        if (line.empty()) continue;
        text::TokenCursor tokens(line);
        // The line is trimmed and not empty, so a first token exists.
        const std::string_view keyword = *tokens.next();
        if (keyword == "lattice_vector") {
            if (vectors.size() == 3) return std::unexpected(AimsError::too_many_lattice_vectors());
            auto v = numbers(tokens, number);
            if (!v) return std::unexpected(v.error());
            vectors.push_back(*v);
        } else if (keyword == "atom" || keyword == "atom_frac") {
            auto v = numbers(tokens, number, true);
            if (!v) return std::unexpected(v.error());
            Pending atom;
            atom.line = number;
            if (keyword == "atom") {
                for (std::size_t c = 0; c < 3; ++c) {
                    const auto narrow = container::as_written_float((*v)[c]);
                    if (!narrow) return std::unexpected(AimsError::invalid_coordinate(number));
                    atom.cartesian[c] = *narrow;
                }
            } else {
                atom.fractional = *v;
            }
            std::string_view species;
            if (!tokens.next(species)) return std::unexpected(AimsError::incomplete_directive(number));
            atom.species = std::string(species);
            pending.push_back(std::move(atom));
        }
    }

    AimsGeometry out;
    if (vectors.size() == 3) {
        const Vector& a = vectors[0];
        const Vector& b = vectors[1];
        const Vector& c = vectors[2];
        const double det = a[0] * (b[1] * c[2] - b[2] * c[1]) + a[1] * (b[2] * c[0] - b[0] * c[2]) +
                           a[2] * (b[0] * c[1] - b[1] * c[0]);
        // det is the signed volume spanned by the vectors. (1,0,0), (0,1,0) and (1,1,0) lie in one
        // plane, give 0 and are refused.
        if (std::fabs(det) <= 0x1p-52) return std::unexpected(AimsError::singular_lattice());
        out.lattice = {{a, b, c}};
    } else if (!vectors.empty()) {
        // One or two vectors are refused even when no atom is fractional; none at all is accepted.
        return std::unexpected(AimsError::fractional_without_lattice());
    }
    out.atoms.reserve(pending.size());
    for (Pending& atom : pending) {
        AimsAtom converted{std::move(atom.species), atom.cartesian};
        if (atom.fractional) {
            if (!out.lattice) return std::unexpected(AimsError::fractional_without_lattice());
            const auto& [a, b, c] = *out.lattice;
            const auto& [fx, fy, fz] = *atom.fractional;
            const bool written = std::isfinite(fx) && std::isfinite(fy) && std::isfinite(fz);
            for (std::size_t k = 0; k < 3; ++k) {
                // Sums in double and narrows once. Fractions (0.5, 0.2, 0.5) in a box with edges
                // 4, 5 and 6 along the axes give (2, 1, 3).
                const auto narrow = static_cast<float>(fx * a[k] + fy * b[k] + fz * c[k]);
                // Finite fractions must give a position that fits a float. A NaN or infinity
                // written in the file is carried through instead.
                if (written && !std::isfinite(narrow)) return std::unexpected(AimsError::invalid_coordinate(atom.line));
                converted.position[k] = narrow;
            }
        }
        out.atoms.push_back(std::move(converted));
    }
    return out;
}

}  // namespace korvalin::traj

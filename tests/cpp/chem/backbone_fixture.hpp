#pragma once
// Backbones for the secondary-structure tests: ideal peptide chains built
// from φ and ψ, straight chains without bends or defined torsions, and
// DSSP-style letter strings of codes.

#include <array>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "chem/secondary/options.hpp"
#include "core/structure/secondary_structure.hpp"

namespace korvalin::chem::testing {

using Backbones = std::vector<secondary::DsspBackbone>;

namespace backbone_detail {

using V = std::array<double, 3>;

inline V sub(const V& a, const V& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline V cross(const V& a, const V& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline V unit(const V& a) {
    const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    return {a[0] / n, a[1] / n, a[2] / n};
}

// The point d with |cd| = length, angle bcd and torsion abcd (degrees).
inline V place(const V& a, const V& b, const V& c, double length, double angle, double torsion) {
    const double t = angle * M_PI / 180.0, p = torsion * M_PI / 180.0;
    const V bc = unit(sub(c, b));
    const V n = unit(cross(sub(b, a), bc));
    const V m = cross(n, bc);
    const double x = -length * std::cos(t), y = length * std::sin(t) * std::cos(p),
                 z = length * std::sin(t) * std::sin(p);
    return {c[0] + x * bc[0] + y * m[0] + z * n[0], c[1] + x * bc[1] + y * m[1] + z * n[1],
            c[2] + x * bc[2] + y * m[2] + z * n[2]};
}

inline core::Vec3f f(const V& v, const V& shift) {
    return {static_cast<float>(v[0] + shift[0]), static_cast<float>(v[1] + shift[1]),
            static_cast<float>(v[2] + shift[2])};
}

}  // namespace backbone_detail

// One chain of ideal geometry (trans peptides): residue k has the torsions
// `angles[k]` = (φ, ψ); the φ of the first residue and the ψ of the last
// only place nothing of consequence. Positions are moved by `shift`.
inline Backbones peptide(const std::vector<std::pair<double, double>>& angles, std::uint32_t chain = 0,
                         std::array<double, 3> shift = {0, 0, 0}) {
    using namespace backbone_detail;
    Backbones out;
    V n{0, 0, 0}, ca{1.458, 0, 0};
    V c = place({0, 1, 0}, n, ca, 1.525, 111.2, angles.empty() ? 0.0 : angles[0].first);
    for (std::size_t k = 0; k < angles.size(); ++k) {
        const double psi = angles[k].second;
        const V next_n = place(n, ca, c, 1.329, 116.2, psi);
        const V o = place(n, ca, c, 1.231, 120.5, psi + 180.0);
        secondary::DsspBackbone b;
        b.n = f(n, shift);
        b.ca = f(ca, shift);
        b.c = f(c, shift);
        b.o = f(o, shift);
        b.chain = chain;
        out.push_back(b);
        if (k + 1 == angles.size()) break;
        const V next_ca = place(ca, c, next_n, 1.458, 121.7, 180.0);
        const V next_c = place(c, next_n, next_ca, 1.525, 111.2, angles[k + 1].first);
        n = next_n;
        ca = next_ca;
        c = next_c;
    }
    return out;
}

// `count` residues of one (φ, ψ).
inline Backbones uniform_peptide(std::size_t count, double phi, double psi, std::uint32_t chain = 0,
                                 std::array<double, 3> shift = {0, 0, 0}) {
    return peptide(std::vector<std::pair<double, double>>(count, {phi, psi}), chain, shift);
}

// `count` complete residues on the x axis, 3.8 Å apart, every atom on the
// axis but O: linked, no CA bends, no defined torsions.
inline Backbones straight_chain(std::size_t count) {
    Backbones out(count);
    for (std::size_t k = 0; k < count; ++k) {
        const float x = 3.8f * static_cast<float>(k);
        out[k].n = core::Vec3f{x, 0, 0};
        out[k].ca = core::Vec3f{x + 1.2f, 0, 0};
        out[k].c = core::Vec3f{x + 2.5f, 0, 0};
        out[k].o = core::Vec3f{x + 2.5f, 1.2f, 0};
    }
    return out;
}

// Complete residues along a CA trace: N and C of each residue lie 0.3 of the
// way towards the previous and next CA, O 1.2 Å above C, so consecutive
// records are linked whatever the trace.
inline Backbones trace_chain(const std::vector<core::Vec3f>& cas) {
    Backbones out(cas.size());
    const auto towards = [](const core::Vec3f& from, const core::Vec3f& to) {
        return core::Vec3f{from[0] + 0.3f * (to[0] - from[0]), from[1] + 0.3f * (to[1] - from[1]),
                           from[2] + 0.3f * (to[2] - from[2])};
    };
    for (std::size_t k = 0; k < cas.size(); ++k) {
        const core::Vec3f& ca = cas[k];
        out[k].ca = ca;
        out[k].n = k > 0 ? towards(ca, cas[k - 1]) : core::Vec3f{ca[0] - 1.0f, ca[1], ca[2]};
        out[k].c = k + 1 < cas.size() ? towards(ca, cas[k + 1]) : core::Vec3f{ca[0] + 1.0f, ca[1], ca[2]};
        out[k].o = core::Vec3f{(*out[k].c)[0], (*out[k].c)[1], (*out[k].c)[2] + 1.2f};
    }
    return out;
}

// A CA trace of `count` points `step` apart along x that turns by `degrees`
// (in the xy plane) at point `corner`.
inline std::vector<core::Vec3f> kinked_trace(std::size_t count, std::size_t corner, double degrees, float step = 4.0f) {
    std::vector<core::Vec3f> cas;
    const double t = degrees * M_PI / 180.0;
    for (std::size_t k = 0; k < count; ++k) {
        if (k <= corner) {
            cas.push_back({step * static_cast<float>(k), 0, 0});
        } else {
            const double d = step * static_cast<double>(k - corner);
            cas.push_back({static_cast<float>(step * static_cast<double>(corner) + d * std::cos(t)),
                           static_cast<float>(d * std::sin(t)), 0});
        }
    }
    return cas;
}

// One letter per code, as DSSP writes them: "-" coil, "?" unknown.
inline std::string letters(const std::vector<core::SecondaryStructure>& codes) {
    std::string out;
    for (const core::SecondaryStructure code : codes) {
        switch (code) {
            case core::SecondaryStructure::Coil: out += '-'; break;
            case core::SecondaryStructure::AlphaHelix: out += 'H'; break;
            case core::SecondaryStructure::ThreeTenHelix: out += 'G'; break;
            case core::SecondaryStructure::PiHelix: out += 'I'; break;
            case core::SecondaryStructure::OtherHelix: out += 'O'; break;
            case core::SecondaryStructure::BetaBridge: out += 'B'; break;
            case core::SecondaryStructure::Strand: out += 'E'; break;
            case core::SecondaryStructure::Turn: out += 'T'; break;
            case core::SecondaryStructure::Bend: out += 'S'; break;
            case core::SecondaryStructure::PolyProline: out += 'P'; break;
            default: out += '?'; break;
        }
    }
    return out;
}

}  // namespace korvalin::chem::testing

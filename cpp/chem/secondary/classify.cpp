#include "chem/secondary/classify.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include "chem/secondary/blocks.hpp"
#include "chem/secondary/bridges.hpp"
#include "chem/secondary/geometry.hpp"
#include "chem/secondary/links.hpp"
#include "core/execution/context.hpp"

namespace korvalin::chem::secondary {

namespace {

using Code = core::SecondaryStructure;

constexpr std::size_t kPairsPerBridgeBlock = 65536;
constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr double kPhiLow = -104.0, kPhiHigh = -46.0;
constexpr double kPsiLow = 116.0, kPsiHigh = 174.0;

// The φ and ψ windows of the polyproline region, laid out once.
const TorsionWindow& phi_window() noexcept {
    static const TorsionWindow window{kPhiLow, kPhiHigh};
    return window;
}
const TorsionWindow& psi_window() noexcept {
    static const TorsionWindow window{kPsiLow, kPsiHigh};
    return window;
}

// The labelling state of one call.
class Labeller {
public:
    Labeller(std::span<const DsspBackbone> backbones, const BondSet& bonds)
        : backbones_(backbones), bonds_(bonds), links_(backbones), n_(backbones.size()), labels_(n_, Code::Unknown) {
        for (std::size_t k = 0; k < n_; ++k) {
            if (backbones_[k].complete()) labels_[k] = Code::Coil;
        }
    }

    // A helix turn of stride s at k: Hbond(k, k + s) with no break over it.
    bool hturn(std::size_t k, std::size_t s) const noexcept {
        return s < n_ && k < n_ - s && bonds_.contains(k, k + s) && links_.no_break(k, k + s);
    }

    // The bridges among candidate pairs (the test on the pool).
    std::vector<Bridge> bridges_of_pairs(std::span<const CandidatePair> pairs, core::SharedPool& pool,
                                         std::size_t workers) const {
        const auto parts = detail::map_blocks(
            pool, workers, pairs.size(), kPairsPerBridgeBlock, [&](std::size_t begin, std::size_t end) {
                return bridge_candidates(pairs.subspan(begin, end - begin), n_, links_, bonds_);
            });
        std::vector<Bridge> bridges;
        for (const auto& part : parts) bridges.insert(bridges.end(), part.begin(), part.end());
        return bridges;
    }

    const BackboneLinks& links() const noexcept { return links_; }

    void strands(std::span<const Bridge> bridges) {
        std::vector<Ladder> ladders = build_ladders(bridges);
        join_bulges(ladders, n_, links_);
        for (const Ladder& ladder : ladders) {
            if (ladder.bridges == 0) continue;
            const Code code = ladder.bridges == 1 ? Code::BetaBridge : Code::Strand;
            mark(ladder.i_first, ladder.i_last, code);
            mark(ladder.j_min, ladder.j_max, code);
        }
    }

    void helices(const DsspOptions& options) {
        const std::array<std::pair<std::size_t, Code>, 3> kinds{{{options.alpha_stride, Code::AlphaHelix},
                                                                 {options.three_ten_stride, Code::ThreeTenHelix},
                                                                 {options.pi_stride, Code::PiHelix}}};
        // The helix turns of the three strides, found from the bonds rather
        // than tested record by record: bit t of turns[k] is hturn(k, stride t).
        std::vector<std::uint8_t> turns(n_, 0);
        bonds_.for_each([&](std::size_t a, std::size_t d) {
            if (d < a || d >= n_ || !links_.no_break(a, d)) return;
            for (std::size_t t = 0; t < kinds.size(); ++t) {
                if (d - a == kinds[t].first) turns[a] |= static_cast<std::uint8_t>(1u << t);
            }
        });
        for (std::size_t t = 0; t < kinds.size(); ++t) {
            const auto [stride, code] = kinds[t];
            if (stride > n_ || n_ - stride < 2) continue;
            // The turn at k is the one before k + 1's: each is read once.
            bool before = (turns[0] >> t & 1u) != 0;
            for (std::size_t k = 1; k < n_ - stride; ++k) {
                const bool here = (turns[k] >> t & 1u) != 0;
                const bool pair = before && here;
                before = here;
                if (!pair) continue;
                const auto first = labels_.begin() + static_cast<std::ptrdiff_t>(k);
                const auto last = first + static_cast<std::ptrdiff_t>(stride);
                const bool writable = std::all_of(first, last, [code](Code held) {
                    switch (code) {
                        case Code::ThreeTenHelix: return held == Code::Coil || held == Code::ThreeTenHelix;
                        case Code::PiHelix:
                            return held == Code::Coil || held == Code::AlphaHelix || held == Code::PiHelix;
                        default: return true;
                    }
                });
                if (writable) std::fill(first, last, code);
            }
        }
    }

    void turns_and_bends(const DsspOptions& options) {
        // Record k is inside a turn when a turn of a stride s in the range starts
        // at some a with a < k < a + s: every bond (a, a + s) marks a + 1 to
        // a + s - 1, counted with a difference array.
        std::vector<std::int64_t> cover(n_ + 1, 0);
        if (!options.turn_strides.empty()) {
            bonds_.for_each([&](std::size_t a, std::size_t d) {
                if (d <= a) return;
                const std::size_t s = d - a;
                if (s < options.turn_strides.start || s > options.turn_strides.end || s < 2 || !hturn(a, s)) return;
                ++cover[a + 1];
                --cover[d];
            });
        }
        const double cosine = std::cos(static_cast<double>(options.bend_angle) * kRadiansPerDegree);
        std::int64_t inside = cover[0];
        for (std::size_t k = 1; k + 1 < n_; ++k) {
            inside += cover[k];
            if (labels_[k] != Code::Coil) continue;
            if (inside > 0) {
                labels_[k] = Code::Turn;
            } else if (bends(k, cosine)) {
                labels_[k] = Code::Bend;
            }
        }
    }

    void polyproline() {
        if (n_ < 4) return;
        // Three flagged records in a row turn those of them holding Coil: a
        // window with no Coil left changes nothing and is passed over, and the
        // flags are taken only as windows ask for them, last record first, so
        // that an unflagged record skips every window holding it.
        std::vector<std::int8_t> flags(n_, -1);  // -1 until asked for
        const auto flag = [&](std::size_t k) {
            if (flags[k] < 0) flags[k] = polyproline_region(k) ? 1 : 0;
            return flags[k] == 1;
        };
        for (std::size_t k = 1; k < n_ - 3;) {
            if (labels_[k] != Code::Coil && labels_[k + 1] != Code::Coil && labels_[k + 2] != Code::Coil) {
                ++k;
                continue;
            }
            if (!flag(k + 2)) {
                k += 3;
                continue;
            }
            if (!flag(k + 1)) {
                k += 2;
                continue;
            }
            if (!flag(k)) {
                k += 1;
                continue;
            }
            for (std::size_t r = k; r < k + 3; ++r) {
                if (labels_[r] == Code::Coil) labels_[r] = Code::PolyProline;
            }
            ++k;
        }
    }

    std::vector<Code> finish() && {
        for (std::size_t k = 0; k < n_; ++k) {
            if (!backbones_[k].complete()) labels_[k] = Code::Unknown;
        }
        return std::move(labels_);
    }

private:
    // Records [first, last] take `code` unless they hold Strand.
    void mark(std::size_t first, std::size_t last, Code code) {
        for (std::size_t r = first; r <= last && r < n_; ++r) {
            if (labels_[r] != Code::Strand) labels_[r] = code;
        }
    }

    // The CA angle at k (between CA(k - 2) -> CA(k) and CA(k) -> CA(k + 2))
    // exceeds the bend angle whose cosine is given.
    bool bends(std::size_t k, double cosine) const noexcept {
        if (k < 2 || k + 2 >= n_ || !links_.no_break(k - 2, k + 2)) return false;
        const auto& p = backbones_[k - 2].ca;
        const auto& q = backbones_[k].ca;
        const auto& r = backbones_[k + 2].ca;
        if (!p || !q || !r) return false;
        const double ax = double{(*q)[0]} - double{(*p)[0]}, ay = double{(*q)[1]} - double{(*p)[1]},
                     az = double{(*q)[2]} - double{(*p)[2]};
        const double bx = double{(*r)[0]} - double{(*q)[0]}, by = double{(*r)[1]} - double{(*q)[1]},
                     bz = double{(*r)[2]} - double{(*q)[2]};
        const double product = (ax * ax + ay * ay + az * az) * (bx * bx + by * by + bz * bz);
        return product > 0.0 && std::sqrt(product) * cosine > ax * bx + ay * by + az * bz;
    }

    // φ and ψ of record k lie in the polyproline region.
    bool polyproline_region(std::size_t k) const noexcept {
        if (!links_.linked(k - 1) || !links_.linked(k) || !backbones_[k].ca) return false;
        const DsspBackbone& previous = backbones_[k - 1];
        const DsspBackbone& here = backbones_[k];
        const DsspBackbone& next = backbones_[k + 1];
        // ψ first: it rules out helices, the commonest residues.
        return torsion_within(*here.n, *here.ca, *here.c, *next.n, psi_) &&
               torsion_within(*previous.c, *here.n, *here.ca, *here.c, phi_);
    }

    std::span<const DsspBackbone> backbones_;
    const BondSet& bonds_;
    const TorsionWindow& phi_ = phi_window();
    const TorsionWindow& psi_ = psi_window();
    BackboneLinks links_;
    std::size_t n_;
    std::vector<Code> labels_;
};

}  // namespace

std::vector<core::SecondaryStructure> label_backbones(std::span<const DsspBackbone> backbones,
                                                      const DsspOptions& options, std::span<const CandidatePair> pairs,
                                                      const BondSet& bonds, core::SharedPool& pool,
                                                      std::size_t workers) {
    Labeller labeller(backbones, bonds);
    if (!bonds.empty()) {
        labeller.strands(labeller.bridges_of_pairs(pairs, pool, workers));
        labeller.helices(options);
    }
    labeller.turns_and_bends(options);
    labeller.polyproline();
    return std::move(labeller).finish();
}

std::vector<core::SecondaryStructure> classify_backbones(std::span<const DsspBackbone> backbones,
                                                         const DsspOptions& options, core::SharedPool& pool,
                                                         std::size_t workers) {
    // Only a complete record is ever labelled: without one, every record is Unknown.
    if (std::none_of(backbones.begin(), backbones.end(), [](const DsspBackbone& b) { return b.complete(); })) {
        return std::vector<Code>(backbones.size(), Code::Unknown);
    }
    const BondedRecords records = bonded_records(backbones, options, pool, workers);
    if (!records.pairs_by_distance) {
        const HydrogenBonds found = hydrogen_bonds(backbones, options, pool, workers);
        return label_backbones(backbones, options, found.pairs, found.bonds, pool, workers);
    }
    Labeller labeller(backbones, records.bonds);
    if (!records.bonds.empty()) {
        labeller.strands(bridges_of_bonds(backbones, records, labeller.links()));
        labeller.helices(options);
    }
    labeller.turns_and_bends(options);
    labeller.polyproline();
    return std::move(labeller).finish();
}

std::optional<std::vector<core::SecondaryStructure>> dssp_from_backbones(std::span<const DsspBackbone> backbones,
                                                                         const DsspOptions& options) {
    if (!valid_options(options)) return std::nullopt;
    const core::ExecutionContext context;
    return classify_backbones(backbones, options, *context.pool(), context.workers());
}

}  // namespace korvalin::chem::secondary

/*
 * Scores the sugar pucker and backbone of nucleotides, giving one row per residue in parallel
 * columns. `nucleic_table` selects the policy, resolves the atom names once and hands windows of
 * residues to the pool, then joins the partial tables in order. Within a window, `score_window`
 * slides over the residues, holding the atoms of the previous, current and next one, because
 * alpha, epsilon, zeta and the backbone check reach across a link. Missing atoms travel as NaN
 * angles and end as NaN or `kNotEvaluated` entries, so a gap in the structure is not an error.
 */
#include "validate/builtin/nucleic_scoring.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "core/parallel/shared_pool.hpp"
#include "core/structure/handles.hpp"
#include "core/structure/structure_data.hpp"
#include "geom/measure/measure.hpp"

namespace korvalin::validate::builtin {

namespace {

constexpr std::size_t kWindow = 256;
// Reach of the O3' to P link between neighbouring residues. It decides whether alpha, epsilon and
// zeta are measured and whether the backbone check runs at all.
constexpr float kPhosphateLink = 2.2f;
constexpr double kNucleicNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kNucleicDegreesPerRadian = 57.29577951308232;
// sin 36 + sin 72 degrees.
constexpr double kPhaseScale = 1.5388417685876266;
// Cosines and sines of multiples of 144 degrees, the step between successive ring torsions,
// reduced to 36 and 72: cos 144 = -cos 36, cos 288 = cos 72.
constexpr double kCos72 = 0.30901699437494723;
constexpr double kCos36 = 0.8090169943749473;
constexpr double kSin72 = 0.9510565162951536;
constexpr double kSin36 = 0.5877852522924732;

// The atoms of one residue that the torsions name.
enum Atom : std::uint8_t { C1, C2, C3, C4, O4, C5, O5, O3, P, N9, BaseC4, N1, BaseC2, kAtomCount };
// Indexed by `Atom`, so both lists must keep the same order. `C4` and `C2` without a prime are
// base atoms, distinct from the sugar's `C4'` and `C2'`.
constexpr std::array<std::string_view, kAtomCount> kAtomNames{"C1'", "C2'", "C3'", "C4'", "O4'", "C5'", "O5'",
                                                              "O3'", "P",   "N9",  "C4",  "N1",  "C2"};

// The ring torsions nu0 to nu4, in the atoms of one residue.
constexpr std::array<std::array<Atom, 4>, 5> kRing{{
    {C4, O4, C1, C2},
    {O4, C1, C2, C3},
    {C1, C2, C3, C4},
    {C2, C3, C4, O4},
    {C3, C4, O4, C1},
}};

// The symbols of the atom names in the structure's symbol table; NO_SYMBOL
// for a name no atom of the structure carries.
using NameSymbols = std::array<core::SymbolId, kAtomCount>;

NameSymbols name_symbols(const Layout& layout) noexcept {
    NameSymbols symbols;
    for (std::size_t k = 0; k < kAtomCount; ++k) symbols[k] = layout.symbol(kAtomNames[k]);
    return symbols;
}

// The atom rows of one residue by name, as `Layout::atom` gives them, found
// in one pass over the residue's atoms.
struct ResidueAtoms {
    std::array<std::optional<std::uint32_t>, kAtomCount> row;

    ResidueAtoms() = default;
    ResidueAtoms(const Layout& layout, const NameSymbols& symbols, std::size_t residue) noexcept {
        std::array<std::uint32_t, kAtomCount> rows;
        layout.atoms(residue, symbols, rows);
        for (std::size_t k = 0; k < kAtomCount; ++k) {
            // A row that is not found stays empty, so `kNoAtom` is never used as an index into the
            // positions.
            if (rows[k] != kNoAtom) row[k] = rows[k];
        }
    }

    std::optional<std::uint32_t> operator[](Atom a) const noexcept { return row[a]; }
    // The atoms `Layout::is_nucleotide` asks for.
    bool has_sugar() const noexcept { return row[C1] && row[C3] && row[C4] && row[O4]; }
};

// The dihedral of four atom rows in degrees, as `torsion` measures it; NaN
// when an atom is missing, the geometry is degenerate or a coordinate is
// NaN.
double nucleic_angle(const Layout& layout, std::optional<std::uint32_t> a, std::optional<std::uint32_t> b,
                     std::optional<std::uint32_t> c, std::optional<std::uint32_t> d) noexcept {
    if (!a || !b || !c || !d) return kNucleicNaN;
    const auto positions = layout.positions();
    const std::optional<double> radians = geom::dihedral(positions[*a], positions[*b], positions[*c], positions[*d]);
    return radians ? *radians * kNucleicDegreesPerRadian : kNucleicNaN;
}

std::uint8_t class_of(const NucleicPolicy& policy, double phase) noexcept {
    // C3'-endo is tested first and wins where the two phase windows overlap.
    if (policy.c3_endo_phase.contains(phase)) return kC3Endo;
    if (policy.c2_endo_phase.contains(phase)) return kC2Endo;
    return kOtherPucker;
}

Pucker pucker_from(const NucleicPolicy& policy, const Layout& layout, const ResidueAtoms& atoms) noexcept {
    Pucker pucker;
    // The loop does not stop at the first undefined torsion, so the others are still reported.
    // Without C2', for instance, only nu4 can be measured.
    bool all = true;
    for (std::size_t k = 0; k < 5; ++k) {
        const auto& ring = kRing[k];
        pucker.nu[k] = nucleic_angle(layout, atoms[ring[0]], atoms[ring[1]], atoms[ring[2]], atoms[ring[3]]);
        pucker.nu_defined[k] = !std::isnan(pucker.nu[k]);
        all = all && pucker.nu_defined[k];
    }
    // `defined` stays false and the class stays `kNotEvaluated`: phase and amplitude need all five
    // torsions.
    if (!all) return pucker;
    const auto& [nu0, nu1, nu2, nu3, nu4] = pucker.nu;
    // For nu_k = A cos(P + 144(k - 2)), y is 2A sin P and x is 2A cos P, both times (sin 36 + sin
    // 72), so the factor cancels in atan2 and the signs pick the quadrant.
    const double y = (nu4 + nu1) - (nu3 + nu0);
    const double x = 2.0 * nu2 * kPhaseScale;
    // A flat ring has no direction. The test pins its phase to 0, where atan2 could return 180
    // degrees for a negative zero x.
    double phase = (y == 0.0 && x == 0.0) ? 0.0 : std::atan2(y, x) * kNucleicDegreesPerRadian;
    if (phase < 0.0) phase += 360.0;
    // Cosine and sine sums of the same five-point wave; their hypotenuse is 2.5 A, hence the
    // factor 0.4. With nu = 12.36, -32.36, 40, -32.36, 12.36, a is about 100 and b is 0, giving
    // amplitude 40 and phase 0.
    const double a = kCos72 * nu0 - kCos36 * nu1 + nu2 - kCos36 * nu3 + kCos72 * nu4;
    const double b = -kSin72 * nu0 + kSin36 * nu1 - kSin36 * nu3 + kSin72 * nu4;
    pucker.defined = true;
    pucker.phase = phase;
    pucker.amplitude = 0.4 * std::hypot(a, b);
    pucker.pucker_class = class_of(policy, phase);
    return pucker;
}

// Delta outside the window of the pucker class; class "other" must miss
// both windows.
bool delta_off(const NucleicPolicy& policy, std::uint8_t pucker_class, double delta) noexcept {
    // A NaN delta lies in no window and would count as off, and an unevaluated class would fall
    // into the default case. `score_window` therefore calls this only with both defined.
    switch (pucker_class) {
        case kC3Endo: return !policy.c3_endo_delta.contains(delta);
        case kC2Endo: return !policy.c2_endo_delta.contains(delta);
        default: return !policy.c3_endo_delta.contains(delta) && !policy.c2_endo_delta.contains(delta);
    }
}

bool gamma_off(const NucleicPolicy& policy, double gamma) noexcept {
    // True for an empty list as well; `decode` refuses a table without gamma windows.
    return std::none_of(policy.gamma.begin(), policy.gamma.end(), [&](const Window& w) { return w.contains(gamma); });
}

float narrow(double value) noexcept { return static_cast<float>(value); }

// What the backbone test of the next residue needs of this one.
struct Scored {
    bool nucleotide = false;
    Pucker pucker;
    double delta = kNucleicNaN;
};

// A nucleotide's pucker and delta; the default (no nucleotide) otherwise.
Scored score_of(const NucleicPolicy& policy, const Layout& layout, std::size_t i, const ResidueAtoms& atoms) noexcept {
    Scored s;
    // The sugar test does not ask for C2', so a residue can be a nucleotide and still have an
    // undefined pucker.
    if (!atoms.has_sugar() || layout.is_amino_acid(i)) return s;
    s.nucleotide = true;
    s.pucker = pucker_from(policy, layout, atoms);
    s.delta = nucleic_angle(layout, atoms[C5], atoms[C4], atoms[C3], atoms[O3]);
    return s;
}

void reserve(NucleicTable& table, std::size_t n) {
    table.nu.reserve(n * 5);
    table.pucker_phase.reserve(n);
    table.pucker_amplitude.reserve(n);
    table.pucker_class.reserve(n);
    table.torsions.reserve(n * 7);
    table.suite_flags.reserve(n);
    table.suite_class.reserve(n);
}

// Adds one entry to each per-residue column, five to `nu` and seven to `torsions`. A column left
// out here would shift the rows of all later residues.
void empty_row(NucleicTable& table) {
    table.nu.insert(table.nu.end(), 5, std::nanf(""));
    table.pucker_phase.push_back(std::nanf(""));
    table.pucker_amplitude.push_back(std::nanf(""));
    table.pucker_class.push_back(kNotEvaluated);
    table.torsions.insert(table.torsions.end(), 7, std::nanf(""));
    table.suite_flags.push_back(kNotEvaluated);
    table.suite_class.push_back(kNotEvaluated);
}

// The backbone findings of a residue against its predecessor.
std::uint8_t suite_flags_of(const NucleicPolicy& policy, const Scored& current, double gamma,
                            const Scored& previous) noexcept {
    // The bits add up: delta and the preceding delta both off, with gamma inside a window, give 1
    // + 4 = 5.
    std::uint8_t flags = 0;
    if (delta_off(policy, current.pucker.pucker_class, current.delta)) flags |= kDeltaOffPucker;
    if (gamma_off(policy, gamma)) flags |= kGammaOffWindows;
    if (delta_off(policy, previous.pucker.pucker_class, previous.delta)) flags |= kPreviousDeltaOffPucker;
    return flags;
}

// Scores residues [begin, end) into a table with empty `tables`. The
// preceding residue is scored afresh at the window's start and carried from
// step to step inside it, so windows share nothing.
NucleicTable score_window(const NucleicPolicy& policy, const Layout& layout, const NameSymbols& symbols,
                          std::size_t begin, std::size_t end) {
    NucleicTable table;
    reserve(table, end - begin);
    // The window starting at 256 reads residue 255 again for its O3', pucker and delta, though row
    // 255 belongs to the window before. Residue 0 has no predecessor and starts from empty values.
    ResidueAtoms before = begin > 0 ? ResidueAtoms(layout, symbols, begin - 1) : ResidueAtoms();
    ResidueAtoms atoms(layout, symbols, begin);
    Scored previous = begin > 0 ? score_of(policy, layout, begin - 1, before) : Scored{};
    bool linked = layout.linked(begin, "O3'", "P", kPhosphateLink);
    for (std::size_t i = begin; i < end; ++i) {
        // At the last residue i + 1 equals the residue count, so this line and the next rely on
        // `Layout` answering for that index.
        const ResidueAtoms after(layout, symbols, i + 1);
        const bool next_linked = layout.linked(i + 1, "O3'", "P", kPhosphateLink);
        const Scored current = score_of(policy, layout, i, atoms);
        if (!current.nucleotide) {
            empty_row(table);
        } else {
            const Pucker& p = current.pucker;
            for (const double nu : p.nu) table.nu.push_back(narrow(nu));
            table.pucker_phase.push_back(p.defined ? narrow(p.phase) : std::nanf(""));
            table.pucker_amplitude.push_back(p.defined ? narrow(p.amplitude) : std::nanf(""));
            table.pucker_class.push_back(p.pucker_class);

            // The link is required as well as the atoms: neighbours in the list may both be
            // complete yet not bonded, and an angle across that gap would mean nothing.
            const double alpha =
                linked ? nucleic_angle(layout, before[O3], atoms[P], atoms[O5], atoms[C5]) : kNucleicNaN;
            const double beta = nucleic_angle(layout, atoms[P], atoms[O5], atoms[C5], atoms[C4]);
            const double gamma = nucleic_angle(layout, atoms[O5], atoms[C5], atoms[C4], atoms[C3]);
            const double epsilon =
                next_linked ? nucleic_angle(layout, atoms[C4], atoms[C3], atoms[O3], after[P]) : kNucleicNaN;
            const double zeta =
                next_linked ? nucleic_angle(layout, atoms[C3], atoms[O3], after[P], after[O5]) : kNucleicNaN;
            // N9 marks a purine, whose chi runs through N9 and C4. It is tested first because
            // purines also have atoms named N1 and C2, which would give a wrong chi. With N9
            // present but C4 missing, chi is NaN and there is no fallback.
            const double chi = atoms[N9] ? nucleic_angle(layout, atoms[O4], atoms[C1], atoms[N9], atoms[BaseC4])
                                         : nucleic_angle(layout, atoms[O4], atoms[C1], atoms[N1], atoms[BaseC2]);
            for (const double t : {alpha, beta, gamma, current.delta, epsilon, zeta, chi}) {
                table.torsions.push_back(narrow(t));
            }

            // Each value that `suite_flags_of` compares must exist, or a NaN would be reported as
            // a finding. Alpha, beta, epsilon, zeta and chi play no part, so they may be
            // undefined. The first residue is never assessed, as its `previous` is no nucleotide.
            const bool assessed = p.defined && !std::isnan(gamma) && !std::isnan(current.delta) && linked &&
                                  previous.nucleotide && previous.pucker.defined && !std::isnan(previous.delta);
            if (assessed) {
                const std::uint8_t flags = suite_flags_of(policy, current, gamma, previous);
                table.suite_flags.push_back(flags);
                table.suite_class.push_back(flags != 0 ? 1 : 0);
            } else {
                table.suite_flags.push_back(kNotEvaluated);
                table.suite_class.push_back(kNotEvaluated);
            }
        }
        // Runs for residues that are not nucleotides too, so that the next one sees
        // `previous.nucleotide` false. `before` must take `atoms` ahead of its overwriting by
        // `after`.
        previous = current;
        before = atoms;
        atoms = after;
        linked = next_linked;
    }
    return table;
}

template <class T>
void append(std::vector<T>& to, const std::vector<T>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

// Does not apply the nucleotide test of `score_of`: any residue with the ring atoms gets a pucker.
// The names are looked up on each call, which `nucleic_table` avoids by doing it once.
Pucker pucker_of(const NucleicPolicy& policy, const Layout& layout, std::size_t residue) {
    return pucker_from(policy, layout, ResidueAtoms(layout, name_symbols(layout), residue));
}

std::expected<NucleicTable, BuiltinError> nucleic_table(const Layout& layout, const ReferenceSet& references,
                                                        const core::ExecutionContext& context) {
    auto policy = references.select<NucleicPolicy>(references.nucleic);
    if (!policy) return std::unexpected(std::move(policy.error()));
    // Refers into what `policy` holds, which must therefore outlive the pool call below.
    const NucleicPolicy& windows = (*policy)->table;

    const NameSymbols symbols = name_symbols(layout);
    const std::size_t n = layout.residue_count();
    // Rounds up so that a short last window is kept: 600 residues give 3 windows, the last
    // covering 512 to 599. No residues give no windows, and the result has no rows.
    const std::size_t count = (n + kWindow - 1) / kWindow;
    auto parts = context.pool()->map_window(count, context.workers(), [&](std::size_t w) {
        const std::size_t begin = w * kWindow;
        return score_window(windows, layout, symbols, begin, std::min(begin + kWindow, n));
    });
    if (!parts) return std::unexpected(BuiltinError::panicked());

    NucleicTable table;
    reserve(table, n);
    // Joined in window order, which keeps row r on residue r.
    for (const NucleicTable& part : *parts) {
        append(table.nu, part.nu);
        append(table.pucker_phase, part.pucker_phase);
        append(table.pucker_amplitude, part.pucker_amplitude);
        append(table.pucker_class, part.pucker_class);
        append(table.torsions, part.torsions);
        append(table.suite_flags, part.suite_flags);
        append(table.suite_class, part.suite_class);
    }
    // Added once here, because the partial tables leave `tables` empty.
    table.tables.push_back((*policy)->identity);
    return table;
}

}  // namespace korvalin::validate::builtin

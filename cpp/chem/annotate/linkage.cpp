/*
 * Turns consecutive residues of a chain into polymer-link bonds or warnings. For each pair,
 * link_chain_residues looks up both definitions, collects the atom pairs that a rule names and the
 * distance limits accept, drops those clearly beaten by a shorter competitor, and then drops those
 * still tied. The remaining ones are appended as bonds. The helpers supply element windows,
 * alternate-location codes and the two tests that decide which candidates compete.
 */
#include "chem/annotate/linkage.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "core/structure/structure_data.hpp"

namespace korvalin::chem {

// The pointer is tested before the list is read, so a policy without rules gives false; a NaN or
// infinite limit does too.
bool PolymerLinkPolicy::usable() const noexcept {
    return std::isfinite(angstrom) && angstrom > 0.0f && rules && !rules->empty();
}

}  // namespace korvalin::chem

namespace korvalin::chem::annotate {

namespace {

struct Window {
    // For element pairs without a window of their own, the lower bound still rejects nearly
    // coincident atoms, while the infinite upper bound leaves the policy's limit in charge.
    float lower = 0.8f;
    float upper = std::numeric_limits<float>::infinity();
};

// The bond-length window of two elements (atomic numbers, 0 for none).
Window window_of(std::uint8_t a, std::uint8_t b) noexcept {
    // Ordering the numbers makes the window independent of link direction: nitrogen to carbon
    // arrives as (7, 6) and matches the (6, 7) entry.
    if (a > b) std::swap(a, b);
    if (a == 6 && b == 7) return {1.2f, 1.6f};
    if (a == 6 && b == 8) return {1.3f, 1.6f};
    if (a == 8 && b == 15) return {1.4f, 1.8f};
    if (a == 16 && b == 16) return {1.8f, 2.3f};
    return {};
}

// A missing or unknown element becomes 0, which matches no listed pair and so gets the default
// window.
std::uint8_t element_of(const core::AtomRef& atom) noexcept {
    const std::optional<core::Element> e = atom.element();
    return e && e->is_known() ? e->atomic_number() : 0;
}

std::uint32_t alt_of(const core::AtomRef& atom) noexcept {
    const auto alt = atom.alt_id();
    return alt && *alt ? (*alt)->raw() : 0;
}

// A candidate with an alternate location and one without are in different classes, so neither can
// eliminate the other or make it ambiguous.
bool same_class(const Candidate& x, const Candidate& y) noexcept {
    if (!x.altloc_set && !y.altloc_set) return true;
    return x.altloc_set && y.altloc_set && x.altloc == y.altloc;
}

// Candidates compete only over a common left or right atom; two attachments between four distinct
// atoms can both become bonds.
bool share_atom(const Candidate& x, const Candidate& y) noexcept {
    return x.left.index() == y.left.index() || x.right.index() == y.right.index();
}

std::optional<std::string_view> residue_name(const core::StructureData& data, std::uint32_t residue) noexcept {
    const core::ResidueTable& residues = data.topology.residues;
    if (residue >= residues.name.size() || residues.name[residue] == core::NO_SYMBOL) return std::nullopt;
    return data.symbols.resolve(residues.name[residue]);
}

core::Diagnostic chain_break(std::uint32_t left, std::uint32_t right, std::string_view reason) {
    return core::Diagnostic(core::Code::warning(3302))
        .with_context("left residue", left)
        .with_context("right residue", right)
        .with_context("reason", reason);
}

}  // namespace

std::vector<core::AtomRef> named_atoms(const core::StructureData& data, std::uint32_t residue, std::string_view name) {
    std::vector<core::AtomRef> out;
    const std::optional<core::ChildRange> range = data.topology.residues.atoms(core::ResidueIndex(residue));
    // Texts are interned once, so equal names are equal symbols; a name the
    // structure never interned is borne by no atom.
    const std::optional<core::SymbolId> wanted = data.symbols.get(name);
    if (!range || !wanted) return out;
    const std::span<const core::AtomChunk> chunks = data.chunks.span();
    const core::AtomChunk* chunk = nullptr;
    for (std::uint32_t a = range->first; a < range->end; ++a) {
        // Rows ascend, so the last chunk found is reused until a row falls outside it, which saves
        // a search per atom.
        if (chunk == nullptr || !chunk->contains(a)) chunk = core::find_chunk(chunks, a);
        if (chunk == nullptr) continue;
        if (chunk->atom_name(a - chunk->first_atom()) == wanted) out.emplace_back(data, core::AtomIndex(a));
    }
    return out;
}

void link_chain_residues(std::span<const core::ResidueRef> residues, const PolymerLinkPolicy& policy,
                         const DefinitionMap& definitions, std::vector<core::BondRecord>& bonds,
                         core::Diagnostics& findings) {
    if (!policy.rules) return;
    const auto definition_of = [&](const core::ResidueRef& residue) -> const Component* {
        const std::optional<std::string_view> id = residue_name(residue.data(), residue.index().value());
        if (!id) return nullptr;
        const auto it = definitions.find(*id);
        return it == definitions.end() ? nullptr : it->second.get();
    };

    std::vector<Candidate> candidates;
    std::vector<std::uint8_t> survives;
    std::vector<std::uint8_t> ambiguous;
    const Component* right_definition = residues.empty() ? nullptr : definition_of(residues[0]);
    for (std::size_t i = 0; i + 1 < residues.size(); ++i) {
        const core::ResidueRef& left = residues[i];
        const core::ResidueRef& right = residues[i + 1];
        const Component* left_definition = right_definition;
        // Each residue's definition is looked up once and carried over as the next pair's left
        // one. This must happen before the skip below, or the next pair would start from the wrong
        // residue.
        right_definition = definition_of(right);
        if (left_definition == nullptr || right_definition == nullptr) continue;

        candidates.clear();
        bool evaluated = false;
        bool too_short = false;
        for (const PolymerLinkRule& rule : *policy.rules) {
            if (rule.left_kind != left_definition->kind || rule.right_kind != right_definition->kind) continue;
            const std::vector<core::AtomRef> left_atoms =
                named_atoms(left.data(), left.index().value(), rule.left_atom);
            if (left_atoms.empty()) continue;
            const std::vector<core::AtomRef> right_atoms =
                named_atoms(right.data(), right.index().value(), rule.right_atom);
            for (const core::AtomRef& a : left_atoms) {
                const std::uint32_t alt_a = alt_of(a);
                for (const core::AtomRef& b : right_atoms) {
                    const std::uint32_t alt_b = alt_of(b);
                    // Zero means no alternate location and pairs with any. Two atoms that both
                    // carry one must agree: A with A or A with none passes, A with B does not.
                    if (alt_a != 0 && alt_b != 0 && alt_a != alt_b) continue;
                    const std::optional<core::Vec3f> pa = a.position();
                    const std::optional<core::Vec3f> pb = b.position();
                    if (!pa || !pb) continue;
                    // Set only once a pair has both positions, so residues without a matching
                    // rule, atom or coordinates are passed over without a warning.
                    evaluated = true;
                    const float dx = (*pa)[0] - (*pb)[0], dy = (*pa)[1] - (*pb)[1], dz = (*pa)[2] - (*pb)[2];
                    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
                    const Window window = window_of(element_of(a), element_of(b));
                    // The stricter limit applies: for carbon and nitrogen, a policy limit of 2.0
                    // gives 1.6, and a limit of 1.5 gives 1.5.
                    const float upper = std::min(window.upper, policy.angstrom);
                    if (d < window.lower) {
                        too_short = true;
                        continue;
                    }
                    if (!(d <= upper)) continue;  // too far; a NaN distance never links
                    // Two rules can name the same atoms. Listed twice, the pair would share atoms
                    // with its own copy at equal distance, and both would be discarded as
                    // ambiguous.
                    const bool listed = std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& c) {
                        return c.left.index() == a.index() && c.right.index() == b.index();
                    });
                    if (listed) continue;
                    candidates.push_back(Candidate{alt_a != 0 || alt_b != 0, alt_a != 0 ? alt_a : alt_b, a, b, d});
                }
            }
        }

        const std::uint32_t left_row = left.index().value();
        const std::uint32_t right_row = right.index().value();
        if (candidates.empty()) {
            // One pair below its lower bound is enough to report "too short", even if others were
            // too far.
            if (evaluated) findings.push(chain_break(left_row, right_row, too_short ? "too short" : "too far"));
            continue;
        }

        const std::size_t n = candidates.size();
        survives.assign(n, 1);
        for (std::size_t x = 0; x < n; ++x) {
            for (std::size_t y = 0; y < n; ++y) {
                if (x == y || !same_class(candidates[x], candidates[y]) || !share_atom(candidates[x], candidates[y]))
                    continue;
                // With competitors at 1.33, 1.36 and 1.45, the last falls because 1.33 + 0.05 is
                // below 1.45, while the first two both survive. Eliminated candidates still count
                // as rivals here, so the result does not depend on their order.
                if (candidates[y].distance + 0.05f < candidates[x].distance) {
                    survives[x] = 0;
                    break;
                }
            }
        }
        ambiguous.assign(n, 0);
        bool any_ambiguous = false;
        for (std::size_t x = 0; x < n; ++x) {
            if (!survives[x]) continue;
            for (std::size_t y = x + 1; y < n; ++y) {
                if (!survives[y] || !same_class(candidates[x], candidates[y]) ||
                    !share_atom(candidates[x], candidates[y])) {
                    continue;
                }
                // Both survivors of a tie are marked, since their distances are too close to
                // choose between: 1.33 and 1.36 on one atom give no bond.
                ambiguous[x] = ambiguous[y] = 1;
                any_ambiguous = true;
            }
        }
        for (std::size_t x = 0; x < n; ++x) {
            if (!survives[x] || ambiguous[x]) continue;
            const std::uint32_t a = candidates[x].left.index().value();
            const std::uint32_t b = candidates[x].right.index().value();
            // The lower atom index goes first, whichever residue it belongs to.
            bonds.push_back(core::BondRecord{core::AtomIndex(std::min(a, b)), core::AtomIndex(std::max(a, b)),
                                             core::OptionalSymbol::none(), core::BondOrder::PolymerLink,
                                             core::BondProvenance::Ccd});
        }
        // Can accompany bonds from the same pair, when other candidates there were clear.
        if (any_ambiguous) findings.push(chain_break(left_row, right_row, "ambiguous attachment candidates"));
    }
}

}  // namespace korvalin::chem::annotate

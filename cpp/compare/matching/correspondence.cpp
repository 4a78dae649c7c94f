/*
 * Matches chains and residues between structures, either by aligning one-letter sequences or by
 * comparing identifiers. assign_chains scores each chain pair by sequence identity and solves an
 * assignment problem; map_residues then aligns the chains of given mappings and reads residue
 * pairs off the columns. map_sequence_to_structure places a free sequence on a structure, and
 * pair_residues_by_identifier works without alignment. The sequence routes draw their letters from
 * component_code, and failures travel upwards as diagnostics.
 */
#include "compare/matching/correspondence.hpp"

#include <algorithm>
#include <charconv>
#include <compare>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>

#include "core/structure/handles.hpp"
#include "core/structure/structure_data.hpp"
#include "seq/align/api.hpp"

namespace korvalin::compare {

namespace {

constexpr std::string_view kExplicitChain = "explicit chain namespace required";

bool is_polymer(chem::ComponentKind kind) noexcept {
    return kind == chem::ComponentKind::Peptide || kind == chem::ComponentKind::NucleicAcid;
}

core::Diagnostic explicit_chain() { return correspondence_diagnostic({{"namespace", kExplicitChain}}); }

// The chain's identifier in a concrete namespace.
std::optional<std::string_view> chain_id(const core::ChainRef& chain, core::contract::Namespace ns) {
    // Explicit would be read as the author namespace here, so callers deal with it before they
    // ask.
    return ns == core::contract::Namespace::Label ? chain.label() : chain.auth_label();
}

// Equal pairs and aligned pairs of an alignment's columns.
std::pair<std::size_t, std::size_t> aligned_counts(const seq::Alignment& a, std::string_view x, std::string_view y) {
    // Columns with a gap on either side count in neither number.
    std::size_t equal = 0, aligned = 0;
    for (const seq::Column& c : a.columns) {
        if (!c.first || !c.second) continue;
        ++aligned;
        equal += x[*c.first] == y[*c.second] ? 1 : 0;
    }
    return {equal, aligned};
}

// The global alignment; two equal sequences align along the diagonal
// without running the engine when the scores make that the only optimum
// (a positive match score and no positive gap score).
std::expected<seq::Alignment, seq::AlignError> align(std::string_view first, std::string_view second,
                                                     const seq::Scoring& scoring) {
    // Computed in 64 bits so that a long sequence cannot overflow; the shortcut is taken only when
    // the total fits the 32-bit score. Two empty sequences give an empty alignment with score 0.
    const std::int64_t total = static_cast<std::int64_t>(first.size()) * scoring.match_score;
    if (first == second && scoring.match_score > 0 && scoring.gap_open <= 0 && scoring.gap_extend <= 0 &&
        total <= std::numeric_limits<std::int32_t>::max()) {
        seq::Alignment diagonal;
        diagonal.columns.reserve(first.size());
        for (std::size_t i = 0; i < first.size(); ++i) diagonal.columns.push_back({i, i});
        diagonal.score = static_cast<std::int32_t>(total);
        return diagonal;
    }
    return seq::global(first, second, scoring);
}

// One character per residue, so an alignment index into this string is also an index into
// `residues`.
std::string codes_of(const ChainResidues& residues) {
    std::string out;
    out.reserve(residues.size());
    for (const auto& r : residues) out.push_back(r.second);
    return out;
}

// The identifier key of a residue: (chain, number, insertion code).
using ResidueKey = std::tuple<std::string_view, std::int32_t, std::string_view>;

// The residue's sequence number in a concrete namespace; absent as
// NO_SEQUENCE_NUMBER.
std::int32_t residue_number(const core::StructureData& data, std::size_t r, core::contract::Namespace ns) {
    const auto& numbers =
        ns == core::contract::Namespace::Label ? data.topology.residues.number : data.topology.residues.auth_number;
    // An index beyond the column counts as having no number, the same as a stored
    // NO_SEQUENCE_NUMBER.
    return r < numbers.size() ? numbers[r] : core::NO_SEQUENCE_NUMBER;
}

// The namespaces a residue key is read in: chain identifiers and residue
// numbers each in the namespace asked for when both structures carry it,
// else in the other one when both carry that, so that a structure written
// without author (or without label) identifiers still meets its copy.
struct KeyNamespaces {
    core::contract::Namespace chain;
    core::contract::Namespace number;
};

// A single identifier anywhere in the structure is enough.
bool carries_chain_ids(const core::Structure& s, core::contract::Namespace ns) {
    for (const core::ChainRef chain : core::chain_refs(s.data())) {
        if (chain_id(chain, ns)) return true;
    }
    return false;
}

bool carries_numbers(const core::Structure& s, core::contract::Namespace ns) {
    for (std::size_t r = 0; r < s->topology.residues.size(); ++r) {
        if (residue_number(s.data(), r, ns) != core::NO_SEQUENCE_NUMBER) return true;
    }
    return false;
}

KeyNamespaces key_namespaces(const core::Structure& reference, const core::Structure& model,
                             core::contract::Namespace ns) {
    using core::contract::Namespace;
    const Namespace other = ns == Namespace::Label ? Namespace::Auth : Namespace::Label;
    const auto pick = [&](auto&& carries) {
        // If author numbers are asked for, but the model has label numbers only and the reference
        // has both, the label numbers are used. If neither namespace is carried by both
        // structures, the requested one stays and residues may find no partner. Chains and numbers
        // are decided separately, so the two can end up in different namespaces.
        if (carries(reference, ns) && carries(model, ns)) return ns;
        return carries(reference, other) && carries(model, other) ? other : ns;
    };
    return KeyNamespaces{pick(carries_chain_ids), pick(carries_numbers)};
}

std::optional<ResidueKey> residue_key(const core::Structure& s, std::string_view chain, core::ResidueIndex r,
                                      core::contract::Namespace ns) {
    const std::int32_t number = residue_number(s.data(), r.index(), ns);
    if (number == core::NO_SEQUENCE_NUMBER) return std::nullopt;
    std::string_view ins;
    // Insertion codes enter the key with author numbers only. Under label numbers the field is
    // empty for all residues, so it cannot keep two of them apart.
    if (ns == core::contract::Namespace::Auth)
        ins = core::ResidueRef(s.data(), r).ins_code().value_or(std::string_view{});
    return ResidueKey{chain, number, ins};
}

// The residue's component name: its label name, else its author name.
std::optional<std::string_view> component_name(const core::ResidueRef& residue) {
    if (auto name = residue.name()) return name;
    return residue.auth_name();
}

// Visits (chain identifier, residue) of every residue of every chain with an
// identifier; the explicit namespace fails at the first chain.
template <typename Visit>
std::optional<core::Diagnostic> each_keyed_residue(const core::Structure& s, core::contract::Namespace ns,
                                                   Visit&& visit) {
    for (const core::ChainRef chain : core::chain_refs(s.data())) {
        // The test sits inside the loop, so a structure without chains passes even with the
        // explicit namespace.
        if (ns == core::contract::Namespace::Explicit) return explicit_chain();
        const auto id = chain_id(chain, ns);
        if (!id) continue;
        for (const core::ResidueRef residue : chain.residues()) {
            if (residue.index().index() >= s->topology.residues.size()) continue;
            // The visitor ends the walk by returning a diagnostic; an empty optional continues it.
            if (auto failure = visit(*id, residue)) return failure;
        }
    }
    return std::nullopt;
}

}  // namespace

core::Diagnostic correspondence_diagnostic(std::initializer_list<std::pair<std::string_view, std::string_view>> items) {
    core::Diagnostic d(core::Code::error(4003));
    for (const auto& [key, value] : items) d.with_context(key, value);
    return d;
}

// There are three outcomes: a diagnostic, an empty optional for a component that is not a polymer
// unit, or the letter. Callers leave out the empty case, which keeps ligands out of the sequences.
Corresponded<std::optional<char>> component_code(const chem::ComponentProvider& provider, std::string_view id) {
    auto answer = provider.get(id);
    if (!answer) return std::unexpected(std::move(answer.error()));
    const chem::ComponentRef& component = *answer;
    if (!component) {
        return std::unexpected(
            correspondence_diagnostic({{"required", "CCD component for sequence mapping"}, {"component", id}}));
    }
    // Tested before the letter, so a non-polymer component without a one-letter code is no error.
    if (!is_polymer(component->kind)) return std::optional<char>{};
    if (!component->one_letter_code) {
        return std::unexpected(
            correspondence_diagnostic({{"required", "CCD one-letter polymer code"}, {"component", id}}));
    }
    return component->one_letter_code;
}

Corresponded<std::vector<ChainSequence>> chain_sequences(const core::Structure& structure,
                                                         const chem::ComponentProvider& provider,
                                                         core::contract::Namespace ns) {
    std::vector<ChainSequence> out;
    for (const core::ChainRef chain : core::chain_refs(structure.data())) {
        std::string sequence;
        for (const core::ResidueRef residue : chain.residues()) {
            const auto name = residue.name();
            if (!name) continue;
            auto code = component_code(provider, *name);
            if (!code) return std::unexpected(std::move(code.error()));
            if (*code) sequence.push_back(**code);
        }
        // Chains without polymer residues drop out before the namespace is looked at. The explicit
        // namespace therefore fails here only once a chain has a sequence, whereas chain_residues
        // fails at the first chain.
        if (sequence.empty()) continue;
        if (ns == core::contract::Namespace::Explicit) return std::unexpected(explicit_chain());
        const auto id = chain_id(chain, ns);
        // A chain without an identifier is left out silently, but its components have been looked
        // up by then, so a failure among them has already been returned.
        if (!id) continue;
        out.push_back({std::string(*id), std::move(sequence)});
    }
    return out;
}

core::Diagnostic alignment_diagnostic(seq::AlignError error) {
    return correspondence_diagnostic({{"alignment", seq::message(error)}});
}

Corresponded<double> identity(std::string_view first, std::string_view second, const seq::Scoring& scoring) {
    auto alignment = align(first, second, scoring);
    if (!alignment) return std::unexpected(alignment_diagnostic(alignment.error()));
    const auto [equal, aligned] = aligned_counts(*alignment, first, second);
    // The denominator is the number of aligned pairs, not a sequence length. If ACDE aligns with
    // ACD so that E faces a gap, three of three pairs agree and the identity is 1.0. With no
    // aligned pair the result is 0 instead of a division by zero.
    return aligned == 0 ? 0.0 : static_cast<double>(equal) / static_cast<double>(aligned);
}

Corresponded<ChainResidues> chain_residues(const core::Structure& structure, std::string_view chain,
                                           const chem::ComponentProvider& provider, core::contract::Namespace ns) {
    ChainResidues out;
    for (const core::ChainRef c : core::chain_refs(structure.data())) {
        if (ns == core::contract::Namespace::Explicit) return std::unexpected(explicit_chain());
        const auto id = chain_id(c, ns);
        // The search goes on after a hit, so chains sharing the identifier are joined in structure
        // order. An identifier that matches nothing gives an empty list, not an error.
        if (!id || *id != chain) continue;
        for (const core::ResidueRef residue : c.residues()) {
            const auto name = residue.name();
            if (!name) continue;
            auto code = component_code(provider, *name);
            if (!code) return std::unexpected(std::move(code.error()));
            if (*code) out.emplace_back(residue.index(), **code);
        }
    }
    return out;
}

Corresponded<ResiduePairs> map_residues(const core::Structure& reference, const core::Structure& target,
                                        std::span<const ChainMapping> mappings, const chem::ComponentProvider& provider,
                                        core::contract::Namespace ns, const seq::Scoring& scoring) {
    ResiduePairs out;
    for (const ChainMapping& m : mappings) {
        auto left = chain_residues(reference, m.reference, provider, ns);
        if (!left) return std::unexpected(std::move(left.error()));
        auto right = chain_residues(target, m.target, provider, ns);
        if (!right) return std::unexpected(std::move(right.error()));
        // Only the letters are aligned. The column indices then lead back through `left` and
        // `right` to the residues, which works because codes_of keeps one letter per entry.
        auto alignment = align(codes_of(*left), codes_of(*right), scoring);
        if (!alignment) return std::unexpected(alignment_diagnostic(alignment.error()));
        for (const seq::Column& c : alignment->columns) {
            if (c.first && c.second) out.emplace_back((*left)[*c.first].first, (*right)[*c.second].first);
        }
    }
    return out;
}

Corresponded<SequencePlacement> map_sequence_to_structure(std::string_view query, const core::Structure& structure,
                                                          const chem::ComponentProvider& provider,
                                                          core::contract::Namespace ns, const seq::Scoring& scoring) {
    // The residues of all chains form one sequence, so the query is aligned once against the whole
    // structure and its placement may run across a chain boundary.
    ChainResidues coded;
    for (const core::ChainRef chain : core::chain_refs(structure.data())) {
        for (const core::ResidueRef residue : chain.residues()) {
            if (ns == core::contract::Namespace::Explicit) {
                return std::unexpected(
                    correspondence_diagnostic({{"namespace", "explicit residue namespace required"}}));
            }
            // The name comes strictly from the requested namespace. A residue without one there is
            // skipped, with no fallback to the other name.
            const auto name = ns == core::contract::Namespace::Label ? residue.name() : residue.auth_name();
            if (!name) continue;
            auto code = component_code(provider, *name);
            if (!code) return std::unexpected(std::move(code.error()));
            if (*code) coded.emplace_back(residue.index(), **code);
        }
    }
    auto alignment = seq::semi_global(query, codes_of(coded), scoring);
    if (!alignment) return std::unexpected(alignment_diagnostic(alignment.error()));
    SequencePlacement out;
    for (const seq::Column& c : alignment->columns) {
        if (c.first && c.second) out.emplace_back(*c.first, coded[*c.second].first);
    }
    return out;
}

// Indexes the model by (chain, number, insertion code) and then looks up each reference residue.
// Each polymer residue of the reference that has a key and a name gives one record, in reference
// order, with `model` left empty when no partner is found.
Corresponded<std::vector<ResidueCorrespondence>> pair_residues_by_identifier(const core::Structure& reference,
                                                                             const core::Structure& model,
                                                                             const chem::ComponentProvider& provider,
                                                                             core::contract::Namespace ns) {
    // Explicit is passed on as it is, so that each_keyed_residue reports it rather than having it
    // resolved to another namespace.
    const KeyNamespaces spaces =
        ns == core::contract::Namespace::Explicit ? KeyNamespaces{ns, ns} : key_namespaces(reference, model, ns);
    std::map<ResidueKey, std::pair<core::ResidueIndex, std::string_view>> index;
    auto failure =
        each_keyed_residue(model, spaces.chain, [&](std::string_view chain, const core::ResidueRef& residue) {
            const auto key = residue_key(model, chain, residue.index(), spaces.number);
            const auto name = component_name(residue);
            // The first model residue with a key keeps it; later ones with the same key are
            // ignored.
            if (key && name) index.try_emplace(*key, residue.index(), *name);
            return std::optional<core::Diagnostic>{};
        });
    if (failure) return std::unexpected(std::move(*failure));

    std::vector<ResidueCorrespondence> out;
    failure = each_keyed_residue(reference, spaces.chain, [&](std::string_view chain, const core::ResidueRef& residue) {
        const auto key = residue_key(reference, chain, residue.index(), spaces.number);
        if (!key) return std::optional<core::Diagnostic>{};
        const auto name = component_name(residue);
        if (!name) return std::optional<core::Diagnostic>{};
        auto answer = provider.get(*name);
        if (!answer) return std::optional<core::Diagnostic>{std::move(answer.error())};
        // Unlike in component_code, an unknown component is no error here: the residue gets no
        // record.
        if (!*answer || !is_polymer((*answer)->kind)) return std::optional<core::Diagnostic>{};
        ResidueCorrespondence record{std::nullopt, residue.index()};
        const auto found = index.find(*key);
        // An equal key is not enough. If the reference has ALA and the model GLY under the same
        // key, the record stays without a model residue.
        if (found != index.end() && found->second.second == *name) record.model = found->second.first;
        out.push_back(record);
        return std::optional<core::Diagnostic>{};
    });
    if (failure) return std::unexpected(std::move(*failure));
    return out;
}

std::string plain_decimal(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    // Fixed notation can be long: the largest doubles take 309 digits and the smallest ones well
    // over 300 decimals. The buffer holds either, with sign and point.
    char buffer[400];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed).ptr;
    return std::string(buffer, end);
}

namespace {

// The potential form of the Hungarian method on an n x n cost matrix (row
// major); the column matched to each row.
std::vector<std::size_t> hungarian(const std::vector<double>& cost, std::size_t n) {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> u(n + 1, 0.0), v(n + 1, 0.0), minv(n + 1);
    std::vector<std::size_t> p(n + 1, 0), way(n + 1, 0);
    std::vector<char> used(n + 1);
    for (std::size_t i = 1; i <= n; ++i) {
        p[0] = i;
        std::size_t j0 = 0;
        std::fill(minv.begin(), minv.end(), inf);
        std::fill(used.begin(), used.end(), 0);
        do {
            used[j0] = 1;
            const std::size_t i0 = p[j0];
            double delta = inf;
            std::size_t j1 = 0;
            for (std::size_t j = 1; j <= n; ++j) {
                if (used[j]) continue;
                // The cost reduced by the potentials of its row and column. minv[j] keeps the
                // smallest such value seen from the columns visited so far.
                const double cur = cost[(i0 - 1) * n + (j - 1)] - u[i0] - v[j];
                if (cur < minv[j]) {
                    minv[j] = cur;
                    way[j] = j0;
                }
                // The strict comparison gives ties to the lowest column, which makes the
                // assignment reproducible.
                if (minv[j] < delta) {
                    delta = minv[j];
                    j1 = j;
                }
            }
            // Shifting the potentials by delta makes the edge to j1 tight while matched edges stay
            // tight. The minv values of unvisited columns drop by the same amount and so remain
            // correct.
            for (std::size_t j = 0; j <= n; ++j) {
                if (used[j]) {
                    u[p[j]] += delta;
                    v[j] -= delta;
                } else {
                    minv[j] -= delta;
                }
            }
            j0 = j1;
        } while (p[j0] != 0);
        // Walks the path back to column 0, moving each row one column along. Since p[0] holds row
        // i, the new row ends up in the first column of the path.
        do {
            const std::size_t j1 = way[j0];
            p[j0] = p[j1];
            j0 = j1;
        } while (j0 != 0);
    }
    std::vector<std::size_t> column_of(n, 0);
    // Turns the matching round, from the row of each column to the column of each row, and returns
    // to 0-based indices. The matrix is square, so each column has a row by now.
    for (std::size_t j = 1; j <= n; ++j) column_of[p[j] - 1] = j - 1;
    return column_of;
}

}  // namespace

// Gives each reference chain at most one target chain so that the sum of the qualifying identities
// is as large as possible. The other qualifying pairs become alternatives. The work grows with the
// product of the chain counts, as each pair is aligned.
Corresponded<ChainAssignment> assign_chains(const core::Structure& reference, const core::Structure& target,
                                            const chem::ComponentProvider& provider, core::contract::Namespace ns,
                                            double min_identity, const seq::Scoring& scoring) {
    // Written as a negated conjunction, so NaN is refused together with infinities and values
    // outside 0 to 1.
    if (!(std::isfinite(min_identity) && min_identity >= 0.0 && min_identity <= 1.0)) {
        const std::string text = plain_decimal(min_identity);
        return std::unexpected(correspondence_diagnostic({{"min_identity", text}}));
    }
    auto rows = chain_sequences(reference, provider, ns);
    if (!rows) return std::unexpected(std::move(rows.error()));
    auto columns = chain_sequences(target, provider, ns);
    if (!columns) return std::unexpected(std::move(columns.error()));
    ChainAssignment out;
    // Both structures have been read by now, so a failure in the target is reported even when the
    // reference has no usable chain.
    if (rows->empty()) return out;

    // The matrix is padded to a square because hungarian needs one. With 2 reference chains and 3
    // target chains, n is 3 and the third row is filler.
    const std::size_t r = rows->size(), c = columns->size(), n = std::max(r, c);
    std::vector<double> identities(r * c);
    for (std::size_t i = 0; i < r; ++i) {
        for (std::size_t j = 0; j < c; ++j) {
            auto id = identity((*rows)[i].sequence, (*columns)[j].sequence, scoring);
            if (!id) return std::unexpected(std::move(id.error()));
            identities[i * c + j] = *id;
        }
    }
    const auto qualifies = [&](std::size_t i, std::size_t j) { return identities[i * c + j] >= min_identity; };
    // Filler cells and pairs below the threshold cost 1.0, the same as an identity of 0. With a
    // threshold of 0.5, an identity of 0.8 costs 0.2 and one of 0.4 costs 1.0, so an unqualified
    // pair never looks better than leaving the chain unmatched.
    std::vector<double> cost(n * n, 1.0);
    for (std::size_t i = 0; i < r; ++i) {
        for (std::size_t j = 0; j < c; ++j) {
            if (qualifies(i, j)) cost[i * n + j] = 1.0 - identities[i * c + j];
        }
    }
    const std::vector<std::size_t> column_of = hungarian(cost, n);

    std::vector<char> primary(r * c, 0);
    for (std::size_t i = 0; i < r; ++i) {
        const std::size_t j = column_of[i];
        // The solver gives every row a column. A padding column, or a pair below the threshold,
        // means that this reference chain stays unassigned. With no target chains, c is 0 and all
        // rows end here.
        if (j >= c || !qualifies(i, j)) continue;
        primary[i * c + j] = 1;
        out.primary.push_back({(*rows)[i].chain, (*columns)[j].chain, identities[i * c + j]});
    }
    // Sorted by reference identifier; chains sharing one keep their structure order.
    std::stable_sort(out.primary.begin(), out.primary.end(),
                     [](const ChainMapping& a, const ChainMapping& b) { return a.reference < b.reference; });
    for (std::size_t i = 0; i < r; ++i) {
        for (std::size_t j = 0; j < c; ++j) {
            // A pair is listed even when both of its chains already have a primary partner.
            if (qualifies(i, j) && !primary[i * c + j]) {
                out.alternatives.push_back({(*rows)[i].chain, (*columns)[j].chain, identities[i * c + j]});
            }
        }
    }
    std::stable_sort(out.alternatives.begin(), out.alternatives.end(),
                     [](const ChainAlternative& a, const ChainAlternative& b) {
                         if (a.reference != b.reference) return a.reference < b.reference;
                         // The arguments are swapped so that the higher identity comes first.
                         // strong_order is a total order on doubles, which the sort needs for a
                         // consistent comparison. Equal identities fall back to the target
                         // identifier.
                         const auto order = std::strong_order(b.identity, a.identity);
                         if (order != 0) return order < 0;
                         return a.target < b.target;
                     });
    return out;
}

}  // namespace korvalin::compare

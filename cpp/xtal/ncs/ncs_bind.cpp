/*
 * Works on non-crystallographic symmetry carried by a structure in two ways: it measures how well
 * operators map one chain onto another, and it builds the structure with the symmetry copies
 * added. For pairing, the first model is reduced to one trace atom per residue, and these traces
 * are compared under the operators, either for the domain pairings the set lists or, when it lists
 * none, between chains with the same residue names. For expansion, the operators marked generate
 * become an assembly definition that AssemblyView materializes. Both entry points at the end take
 * the NcsSet from the structure's extension and treat its absence as nothing to do.
 */
#include "xtal/ncs/ncs_bind.hpp"

#include <cmath>
#include <map>

#include "core/structure/handles.hpp"
#include "core/structure/structure_data.hpp"
#include "xtal/assembly/view.hpp"
#include "xtal/lower/assemblies.hpp"

namespace korvalin::xtal {
namespace {

using Position = std::array<float, 3>;

core::Diagnostic ncs_error(std::uint16_t code) { return core::Diagnostic(core::Code::error(code)); }

// Maps each p by the operator and compares it with the q of the same index; nothing is superposed
// first, so the result judges the operator as given. Two points that end up 3 and 4 apart give
// sqrt(25 / 2), about 3.54. Empty lists or lists of different length have no value.
std::optional<double> rmsd_of(const AffineTransform& op, const std::vector<Position>& p,
                              const std::vector<Position>& q) {
    const std::size_t n = p.size();
    if (n == 0 || n != q.size() || n >= (std::size_t{1} << 32)) return std::nullopt;
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) {
            const double mapped =
                op.matrix[k][0] * p[i][0] + op.matrix[k][1] * p[i][1] + op.matrix[k][2] * p[i][2] + op.vector[k];
            // The mapped coordinate is rounded to float before the subtraction, so it is compared
            // at the precision q is stored in; only the squares are summed in double.
            const float diff = static_cast<float>(mapped) - q[i][k];
            sum += static_cast<double>(diff) * static_cast<double>(diff);
        }
    }
    return std::sqrt(sum / static_cast<double>(n));
}

}  // namespace

// Traces the chains of the first model. The residue vectors of a Backbone run in parallel, one
// entry per kept residue, and domain_chains relies on this when it indexes numbers by position.
std::vector<Backbone> trace_backbones(const core::Structure& structure) {
    const core::StructureData& data = structure.data();
    std::vector<Backbone> out;
    if (data.topology.models.empty()) return out;
    const core::ModelRef model(data, core::ModelIndex(0));
    for (const core::ChainRef chain : model.chains()) {
        Backbone backbone;
        backbone.chain = chain.index();
        backbone.label = std::string(chain.label().value_or(""));
        backbone.auth_label = std::string(chain.auth_label().value_or(""));
        for (const core::ResidueRef residue : chain.residues()) {
            std::optional<core::AtomRef> atom = residue.atom("CA");
            // C4' stands in where a residue has no CA, so nucleotides are traced as well; a
            // residue with neither atom is left out.
            if (!atom) atom = residue.atom("C4'");
            if (!atom) continue;
            const std::optional<core::Vec3f> position = atom->position();
            const std::optional<std::string_view> name = residue.name();
            // This test has to come before the first push: a residue skipped halfway would leave
            // the parallel vectors with different lengths.
            if (!position || !name) continue;
            const std::uint32_t r = residue.index().value();
            const auto number_of = [r](const auto& numbers) -> std::optional<std::int32_t> {
                // A residue index past the end of the number column reads as unnumbered, the same
                // as the sentinel.
                const std::int32_t number = r < numbers.size() ? numbers[r] : core::NO_SEQUENCE_NUMBER;
                if (number == core::NO_SEQUENCE_NUMBER) return std::nullopt;
                return number;
            };
            backbone.residue_names.emplace_back(*name);
            backbone.numbers.push_back(number_of(data.topology.residues.number));
            backbone.auth_numbers.push_back(number_of(data.topology.residues.auth_number));
            backbone.positions.push_back(*position);
        }
        if (!backbone.positions.empty()) out.push_back(std::move(backbone));
    }
    return out;
}

// Collects the trace positions a domain covers, grouped by chain in the order the limits first
// name them. The returned pointers refer into `backbones`, which must outlive the result and not
// be resized.
std::expected<std::vector<std::pair<const Backbone*, std::vector<Position>>>, core::Diagnostic> domain_chains(
    const std::vector<Backbone>& backbones, const NcsDomain& domain) {
    std::vector<std::pair<const Backbone*, std::vector<Position>>> out;
    for (const NcsDomainLimit& limit : domain.limits) {
        // By label when the limit has a label chain, else by author chain.
        const bool by_label = limit.beg.label_asym_id.has_value();
        // With neither chain identifier set, the name is empty and is looked up as an author
        // chain. The reference extends the life of the temporary string the conditional yields.
        const std::string& chain = by_label ? *limit.beg.label_asym_id : limit.beg.auth_asym_id.value_or("");
        const Backbone* backbone = nullptr;
        for (const Backbone& b : backbones) {
            if ((by_label ? b.label : b.auth_label) == chain) {
                backbone = &b;
                break;
            }
        }
        if (backbone == nullptr) {
            return std::unexpected(ncs_error(6014)
                                       .with_context("domain", domain.id)
                                       .with_context(by_label ? "label_asym_id" : "auth_asym_id", chain));
        }
        const std::optional<std::int32_t> first = by_label ? limit.beg.label_seq_id : limit.beg.auth_seq_id;
        const std::optional<std::int32_t> last = by_label ? limit.end.label_seq_id : limit.end.auth_seq_id;
        const auto& numbers = by_label ? backbone->numbers : backbone->auth_numbers;
        std::vector<Position> selected;
        for (std::size_t i = 0; i < backbone->positions.size(); ++i) {
            const std::optional<std::int32_t> number = numbers[i];
            // The range is inclusive and applies only when both ends and the residue's number are
            // known. Limits 10 to 20 drop 9 and 21 and keep 10, 20 and any unnumbered residue; a
            // limit missing either end takes the whole chain.
            if (first && last && number && (*number < *first || *number > *last)) continue;
            selected.push_back(backbone->positions[i]);
        }
        // Several limits on one chain are appended to a single entry. A linear search keeps the
        // order of first mention, by which bind_ncs matches the chains of two domains.
        auto entry = out.begin();
        while (entry != out.end() && entry->first->chain != backbone->chain) ++entry;
        if (entry == out.end()) {
            out.emplace_back(backbone, std::move(selected));
        } else {
            entry->second.insert(entry->second.end(), selected.begin(), selected.end());
        }
    }
    return out;
}

// Listed pairings take precedence: when there are any, the operator search below is not run, and
// neither pair_limit nor max_rmsd applies.
std::expected<std::vector<NcsChainPair>, core::Diagnostic> bind_ncs(const core::Structure& structure, const NcsSet& set,
                                                                    const NcsPairOptions& options) {
    const std::vector<Backbone> backbones = trace_backbones(structure);
    std::vector<NcsChainPair> out;
    const NcsDomains& domains = set.domains;
    if (!domains.pairings.empty()) {
        const auto find_domain = [&](const std::string& id) -> const NcsDomain* {
            for (const NcsDomain& d : domains.domains) {
                if (d.id == id) return &d;
            }
            return nullptr;
        };
        for (const NcsPairing& pairing : domains.pairings) {
            const NcsDomain* first = find_domain(pairing.dom_id_1);
            const NcsDomain* second = find_domain(pairing.dom_id_2);
            const auto op = set.operators.find(pairing.oper_id);
            // A pairing that names an unknown domain or operator is passed over, whereas a known
            // domain whose chain cannot be found fails the whole call.
            if (first == nullptr || second == nullptr || op == set.operators.end()) continue;
            auto a = domain_chains(backbones, *first);
            if (!a) return std::unexpected(std::move(a.error()));
            auto b = domain_chains(backbones, *second);
            if (!b) return std::unexpected(std::move(b.error()));
            // Chains are matched by position, and those beyond the shorter list are left unpaired.
            for (std::size_t k = 0; k < std::min(a->size(), b->size()); ++k) {
                const auto& [source, p] = (*a)[k];
                const auto& [target, q] = (*b)[k];
                const std::optional<double> rmsd = rmsd_of(op->second.transform, p, q);
                // A listed pair is reported even when its selections differ in length; it then has
                // no rmsd and an atom count of 0.
                out.push_back(NcsChainPair{rmsd, rmsd ? p.size() : 0, source->chain, target->chain, true, op->first});
            }
        }
        return out;
    }

    std::vector<const NcsOperator*> selected;
    for (const auto& [id, op] : set.operators) {
        if (!op.generate || options.include_generate) selected.push_back(&op);
    }
    // Groups of identical residue-name sequences; group[b] is b's group.
    std::map<std::vector<std::string>, std::vector<std::size_t>> by_names;
    // Identical name sequences also have identical lengths, so rmsd_of can compare members of a
    // group residue by residue without an alignment.
    for (std::size_t b = 0; b < backbones.size(); ++b) by_names[backbones[b].residue_names].push_back(b);
    std::uint64_t cost = 0;
    for (const auto& [names, members] : by_names) {
        std::uint64_t term = 0;
        // The work is bounded before any comparison starts: members squared times operators,
        // summed over groups. Groups of 4 and 2 chains with 3 operators cost 48 + 12 = 60. A cost
        // that overflows 64 bits is reported as over the limit.
        if (__builtin_mul_overflow(std::uint64_t{members.size()}, std::uint64_t{members.size()}, &term) ||
            __builtin_mul_overflow(term, std::uint64_t{selected.size()}, &term) ||
            __builtin_add_overflow(cost, term, &cost)) {
            return std::unexpected(ncs_error(6015).with_context("limit", options.pair_limit));
        }
    }
    if (cost > options.pair_limit) return std::unexpected(ncs_error(6015).with_context("limit", options.pair_limit));
    for (const NcsOperator* op : selected) {
        for (const Backbone& b : backbones) {
            if (b.positions.empty() || b.positions.size() >= (std::size_t{1} << 32)) continue;
            for (const std::size_t m : by_names.at(b.residue_names)) {
                const Backbone& other = backbones[m];
                // Ordered pairs are tested, so A onto B and B onto A are separate candidates: an
                // operator usually fits in one direction only.
                if (other.chain == b.chain) continue;
                const std::optional<double> rmsd = rmsd_of(op->transform, b.positions, other.positions);
                // Written as a negated <= so that a NaN rmsd is rejected too.
                if (!rmsd || !(*rmsd <= options.max_rmsd)) continue;
                out.push_back(NcsChainPair{rmsd, b.positions.size(), b.chain, other.chain, false, op->id});
            }
        }
    }
    return out;
}

// Expresses the expansion as an assembly named "ncs" with one generator, whose expression lists
// the identity followed by the generating operators. Three of them give "(0,1,2,3)".
std::expected<core::Structure, std::vector<core::Diagnostic>> expand_ncs(const core::Structure& structure,
                                                                         const NcsSet& set) {
    const auto fail = [](core::Diagnostic d) { return std::unexpected(std::vector<core::Diagnostic>{std::move(d)}); };
    AssemblySet assemblies;
    // The identity keeps the input chains in the result. Its key "0" cannot clash, because the
    // other operators are numbered from 1.
    Operator identity{"0", AffineTransform{}};
    for (int i = 0; i < 3; ++i) identity.transform.matrix[i][i] = 1.0;
    assemblies.operators.emplace("0", identity);
    std::string text = "(0";
    std::size_t k = 0;
    for (const auto& [id, op] : set.operators) {
        if (!op.generate) continue;
        // Operators are renumbered in iteration order, counting only the generating ones, so the
        // number in the error context is this position and not the operator's own id.
        const std::string number = std::to_string(++k);
        if (!valid_rotation(op.transform)) return fail(ncs_error(6012).with_context("operator", number));
        assemblies.operators.emplace(number, Operator{number, op.transform});
        text += ",";
        text += number;
    }
    // With no generating operator the input is returned unchanged, without building a view.
    if (k == 0) return structure;
    text += ")";
    auto expression = OperExpression::parse_with_limit(text, DEFAULT_INSTANCE_LIMIT);
    if (!expression) return fail(std::move(expression.error()));
    Generator generator{std::move(*expression), {}};
    const core::StructureData& data = structure.data();
    if (!data.topology.models.empty()) {
        for (const core::ChainRef chain : core::ModelRef(data, core::ModelIndex(0)).chains()) {
            // Chains are selected by label, so one without a label adds no entry to the generator.
            if (const auto label = chain.label()) generator.chains.emplace_back(*label);
        }
    }
    AssemblyDef def;
    def.id = "ncs";
    def.generators.push_back(std::move(generator));
    assemblies.assemblies.emplace("ncs", std::move(def));
    auto view = AssemblyView::with_limit(structure, assemblies, "ncs", DEFAULT_INSTANCE_LIMIT);
    if (!view) return fail(std::move(view.error()));
    return view->materialize();
}

std::shared_ptr<const NcsSet> ncs_set(const core::Structure& structure) { return structure.extension<NcsSet>(); }

std::expected<std::vector<NcsChainPair>, core::Diagnostic> ncs_chain_pairs(const core::Structure& structure,
                                                                           const NcsPairOptions& options) {
    const auto set = ncs_set(structure);
    // A structure without an NcsSet yields an empty list, not an error.
    if (!set) return std::vector<NcsChainPair>{};
    return bind_ncs(structure, *set, options);
}

std::expected<core::Structure, std::vector<core::Diagnostic>> ncs_expanded(const core::Structure& structure) {
    const auto set = ncs_set(structure);
    if (!set) return structure;
    return expand_ncs(structure, *set);
}

}  // namespace korvalin::xtal

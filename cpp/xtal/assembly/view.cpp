/*
 * Builds lists of placed chain copies and answers geometric questions about them. Both builders
 * reduce chains to atom row ranges, then fill two arrays, records and transforms, in which a
 * record refers to its transform by index; the finished view holds them behind shared pointers to
 * const. The neighbour search places atoms on the fly from those arrays, and the covalent link
 * search filters its pairs. Source coordinates are left as they are, so a placed atom is named by
 * instance id plus source row.
 */
#include "xtal/assembly/view.hpp"

#include <cmath>
#include <limits>
#include <new>
#include <optional>

#include "chem/bonds/bond_perception.hpp"
#include "chem/radii/bond_reach.hpp"
#include "core/selection/atom_selection.hpp"
#include "core/structure/structure_data.hpp"
#include "spatial/queries/search.hpp"
#include "xtal/assembly/stream.hpp"

namespace korvalin::xtal {
namespace {

// Instance ids are 32 bits wide, so 2^32 records take the ids 0 to 4294967295 and one more would
// have none left.
constexpr std::uint64_t kMaxRecords = std::uint64_t{1} << 32;

core::Diagnostic view_error(std::uint16_t code) { return core::Diagnostic(core::Code::error(code)); }

// The 3x3 matrix is flattened row by row: matrix[1][2] lands in rotation[5].
geom::Rigid rigid_of(const AffineTransform& t) {
    geom::Rigid r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) r.rotation[i * 3 + j] = t.matrix[i][j];
        r.translation[i] = t.vector[i];
    }
    return r;
}

// The first chain carrying the label, by the label's symbol in the
// structure's table.
std::optional<core::ChainIndex> chain_with_label(const core::StructureData& data, std::string_view label) {
    const std::optional<core::SymbolId> symbol = data.symbols.get(label);
    if (!symbol) return std::nullopt;
    const auto& labels = data.topology.chains.label;
    for (std::size_t c = 0; c < labels.size(); ++c) {
        if (labels[c] == *symbol) return core::ChainIndex(static_cast<std::uint32_t>(c));
    }
    return std::nullopt;
}

// The identifier a failed enumeration reports.
std::string first_missing_operator(const OperExpression& expression, const std::map<std::string, Operator>& operators) {
    // Reached once a generator has produced fewer records than its count promised. Factors are
    // walked in order, so for factors (1,2) and (P,Q) with 2 and Q absent the answer is 2.
    for (const ExpressionFactor& factor : expression.factors()) {
        for (const std::string& id : factor) {
            if (operators.empty() || !operators.contains(id)) return id;
        }
    }
    return "(unknown)";
}

}  // namespace

std::vector<ChainAtomRange> chain_atom_ranges(const core::StructureData& data) {
    const core::ChainTable& chains = data.topology.chains;
    const core::ResidueTable& residues = data.topology.residues;
    std::vector<ChainAtomRange> out;
    out.reserve(chains.size());
    for (std::size_t c = 0; c < chains.size(); ++c) {
        ChainAtomRange range{core::ChainIndex(static_cast<std::uint32_t>(c)), 0, 0};
        const std::optional<core::ChildRange> rows = chains.residues(range.chain);
        if (rows) {
            bool any = false;
            for (std::uint32_t r = rows->first; r < rows->end; ++r) {
                const std::optional<core::ChildRange> atoms = residues.atoms(core::ResidueIndex(r));
                if (!atoms) continue;
                // The start is taken once and the end is overwritten by later residues: atom
                // ranges 10..14 and 14..20 give 10..20. A residue that yields no range moves
                // neither bound.
                if (!any) range.first = atoms->first;
                range.end = atoms->end;
                any = true;
            }
        }
        out.push_back(range);
    }
    return out;
}

core::Diagnostic instance_limit(std::string_view name, std::uint64_t limit) {
    return view_error(6011).with_context("assembly", name).with_context("limit", limit);
}

std::expected<AssemblyView, core::Diagnostic> AssemblyView::with_limit(const core::Structure& structure,
                                                                       const AssemblySet& set, std::string_view id,
                                                                       std::uint64_t limit) {
    const auto found = set.assemblies.find(std::string(id));
    if (found == set.assemblies.end()) return std::unexpected(view_error(6002).with_context("assembly", id));
    // An assembly whose expressions passed the read's limit is parsed under
    // this one; past it, the assembly is over the limit as a whole.
    AssemblyDef parsed;
    if (!found->second.unparsed.empty()) {
        parsed.id = found->second.id;
        for (const WrittenGenerator& written : found->second.unparsed) {
            auto expression = OperExpression::parse_with_limit(written.expression, limit);
            if (!expression) {
                if (expression.error().code == core::Code::error(6011)) {
                    return std::unexpected(instance_limit(id, limit).with_context("expression", written.expression));
                }
                return std::unexpected(std::move(expression.error()));
            }
            parsed.generators.push_back(Generator{std::move(*expression), written.chains});
        }
    }
    const AssemblyDef& def = found->second.unparsed.empty() ? found->second : parsed;
    const core::StructureData& data = structure.data();
    const std::vector<ChainAtomRange> ranges = chain_atom_ranges(data);

    auto records = std::make_shared<std::vector<InstanceRecord>>();
    auto transforms = std::make_shared<std::vector<geom::Rigid>>();
    for (const Generator& generator : def.generators) {
        std::vector<ChainAtomRange> entries;
        entries.reserve(generator.chains.size());
        for (const std::string& label : generator.chains) {
            const std::optional<core::ChainIndex> chain = chain_with_label(data, label);
            if (!chain) return std::unexpected(view_error(6013).with_context("label_asym_id", label));
            // The ranges follow chain table order, so the chain index serves directly as position.
            // A label listed twice gives two entries and so two copies per operator combination.
            entries.push_back(ranges[chain->index()]);
        }
        const std::uint64_t count = generator.expression.count();
        std::uint64_t n = 0;
        std::uint64_t total = 0;
        // The size is settled before this generator reserves or enumerates anything. With 180
        // records already present, 60 combinations of 3 chains give n = 180 and total = 360, which
        // is refused under a limit of 300. Overflow in either step counts as over the limit.
        if (__builtin_mul_overflow(count, static_cast<std::uint64_t>(entries.size()), &n) ||
            __builtin_add_overflow(static_cast<std::uint64_t>(records->size()), n, &total) || total > limit) {
            // The copies every generator asks for, saturated at the largest count.
            std::uint64_t requested = 0;
            for (const Generator& g : def.generators) {
                std::uint64_t copies = 0;
                if (__builtin_mul_overflow(g.expression.count(), static_cast<std::uint64_t>(g.chains.size()),
                                           &copies) ||
                    __builtin_add_overflow(requested, copies, &requested)) {
                    requested = std::numeric_limits<std::uint64_t>::max();
                    break;
                }
            }
            return std::unexpected(instance_limit(id, limit).with_context("instances", requested));
        }
        try {
            records->reserve(total);
            transforms->reserve(transforms->size() + (entries.empty() ? 0 : count));
        } catch (const std::exception&) {
            return std::unexpected(instance_limit(id, limit));
        }
        generator.expression.for_each_combination([&](const std::vector<std::string_view>& chosen) {
            // Bounds the output at the size checked above. A generator without chains has total
            // equal to the current size, so it adds neither records nor transforms.
            if (records->size() >= total) return;
            geom::Rigid t;
            // Operators are folded from the last factor to the first: for the choice (P, 3), 3
            // goes into then before P. Rigid motions do not commute in general, so the direction
            // matters.
            for (std::size_t i = chosen.size(); i-- > 0;) {
                const auto op = set.operators.find(std::string(chosen[i]));
                // A combination with an unknown operator adds nothing, which leaves the record
                // count short and is detected after the enumeration.
                if (op == set.operators.end()) return;
                t = t.then(rigid_of(op->second.transform));
            }
            // Each combination gets its own transform entry, even when an equal one exists. Its
            // records are pushed together with the same index, and AssemblyChunks depends on that
            // to recognise a run.
            const std::uint64_t index = transforms->size();
            transforms->push_back(t);
            for (const ChainAtomRange& entry : entries) {
                const std::uint64_t before = records->size();
                const std::uint32_t instance = before < kMaxRecords ? static_cast<std::uint32_t>(before)
                                                                    : std::numeric_limits<std::uint32_t>::max();
                records->push_back(InstanceRecord{index, entry.first, entry.end, entry.chain, instance});
            }
        });
        if (records->size() != total) {
            return std::unexpected(
                view_error(6013).with_context("operator", first_missing_operator(generator.expression, set.operators)));
        }
    }
    return AssemblyView(structure, def.id, std::move(records), std::move(transforms));
}

std::expected<AssemblyView, core::Diagnostic> AssemblyView::from_placements(
    const core::Structure& structure, std::string name, std::span<const ChainPlacement> placements) {
    const std::vector<ChainAtomRange> ranges = chain_atom_ranges(structure.data());
    auto records = std::make_shared<std::vector<InstanceRecord>>();
    auto transforms = std::make_shared<std::vector<geom::Rigid>>();
    for (const ChainPlacement& placement : placements) {
        const ChainAtomRange* entry = nullptr;
        for (const ChainAtomRange& range : ranges) {
            if (range.chain == placement.chain) {
                entry = &range;
                break;
            }
        }
        if (entry == nullptr) {
            return std::unexpected(view_error(6013).with_context("chain", placement.chain.value()));
        }
        // A linear search by value, so transforms A, B, A give the indices 0, 1, 0. A transform
        // containing NaN never matches and gets a new entry each time.
        std::size_t index = 0;
        while (index < transforms->size() && !same_transform((*transforms)[index], placement.transform)) ++index;
        if (index == transforms->size()) transforms->push_back(placement.transform);
        if (records->size() >= kMaxRecords) return std::unexpected(view_error(6011).with_context("assembly", name));
        const auto instance = static_cast<std::uint32_t>(records->size());
        records->push_back(InstanceRecord{index, entry->first, entry->end, entry->chain, instance});
    }
    return AssemblyView(structure, std::move(name), std::move(records), std::move(transforms));
}

// Records keep the transform indices and instance ids they came with, so they must index this
// view's transforms; a slice is not renumbered from 0.
AssemblyView AssemblyView::with_records(std::vector<InstanceRecord> records) const {
    return AssemblyView(structure_, name_, std::make_shared<const std::vector<InstanceRecord>>(std::move(records)),
                        transforms_);
}

std::expected<std::vector<InstanceAtomPair>, core::Diagnostic> AssemblyView::neighbors(
    std::uint32_t model, spatial::SpatialBackend backend, const core::ExecutionContext& context, float cutoff) const {
    const std::optional<std::span<const core::Vec3f>> positions = structure_.model_positions(model);
    if (!positions) return std::unexpected(view_error(6003).with_context("model", model));
    // Points and origins grow in step: entry k of origins tells which copy and source row point k
    // came from. For two copies of a chain with rows 0 to 2, points 0 to 2 belong to the first and
    // 3 to 5 to the second, so the pair (1, 4) joins row 1 of both.
    std::vector<spatial::Position> points;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> origins;
    for (const InstanceRecord& record : *instances_) {
        const geom::Rigid& t = (*transforms_)[record.transform];
        for (std::uint32_t a = record.atom_start; a < record.atom_end && a < positions->size(); ++a) {
            const geom::Vec3 q = t.apply(geom::widen((*positions)[a]));
            const spatial::Position p{static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2])};
            // The transform ran in double precision and the result was narrowed for the search.
            // Testing after the narrowing also drops values too large for a float, such as 1e39.
            if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
            points.push_back(p);
            origins.emplace_back(record.instance_id, a);
        }
    }
    if (points.size() >= kMaxRecords) return std::unexpected(view_error(1901));
    const auto all = core::AtomSelection::all(static_cast<std::uint32_t>(points.size()));
    spatial::PairSearchOptions options;
    options.spatial.backend = backend;
    auto pairs = spatial::pairs_with_order(points, all, all, nullptr, cutoff, options, context);
    if (!pairs) return std::unexpected(pairs.error().into_diagnostic());
    std::vector<InstanceAtomPair> out;
    out.reserve(pairs->size());
    for (const spatial::NeighborPair& pair : *pairs) {
        out.push_back(InstanceAtomPair{origins[pair.i].first, origins[pair.i].second, origins[pair.j].first,
                                       origins[pair.j].second, pair.distance_squared});
    }
    return out;
}

std::expected<std::vector<AssemblyBond>, core::Diagnostic> AssemblyView::covalent_links(
    std::uint32_t model, const chem::BondReach& reach, const core::ExecutionContext& context) const {
    // The cutoff bounds the candidates: a pair farther apart than this is not considered, whatever
    // the reach table allows.
    auto pairs = neighbors(model, spatial::SpatialBackend::Auto, context, 2.6f);
    if (!pairs) return std::unexpected(std::move(pairs.error()));
    const core::StructureData& data = structure_.data();
    const std::uint32_t atoms = data.atom_count();
    std::vector<AssemblyBond> out;
    for (const InstanceAtomPair& pair : *pairs) {
        // Copies are told apart by instance id alone, so records sharing an id would be treated as
        // one copy.
        if (pair.first_instance == pair.second_instance) continue;
        if (pair.first_atom >= atoms || pair.second_atom >= atoms) continue;
        // Both atoms are rows of the same source structure, whose coordinates know nothing of the
        // placement, so the distance measured between the placed atoms is handed in.
        if (!chem::covalent_pair(data, pair.first_atom, data, pair.second_atom, reach, pair.distance_squared)) continue;
        out.push_back(AssemblyBond{pair.first_instance, pair.first_atom, pair.second_instance, pair.second_atom});
    }
    return out;
}

std::vector<std::pair<geom::Rigid, std::vector<core::ChainIndex>>> AssemblyView::groups_by_transform() const {
    std::vector<std::pair<geom::Rigid, std::vector<core::ChainIndex>>> groups;
    // Groups are matched by transform value rather than index, because a view built from operator
    // combinations can hold equal transforms under different indices. Chains A, B, A placed by T,
    // S, T give T with A, A and S with B; repeats are kept.
    for (const InstanceRecord& record : *instances_) {
        const geom::Rigid& t = (*transforms_)[record.transform];
        auto group = groups.begin();
        while (group != groups.end() && !same_transform(group->first, t)) ++group;
        if (group == groups.end()) {
            groups.emplace_back(t, std::vector<core::ChainIndex>{record.chain});
        } else {
            group->second.push_back(record.chain);
        }
    }
    return groups;
}

std::expected<AssemblyView, core::Diagnostic> assembly(const core::Structure& structure, std::string_view id) {
    // The shared pointer keeps the set alive while it is read; the view itself retains no
    // reference to it.
    const std::shared_ptr<const AssemblySet> set = structure.extension<AssemblySet>();
    if (!set) return std::unexpected(view_error(6002).with_context("assembly", id));
    return AssemblyView::with_limit(structure, *set, id, DEFAULT_INSTANCE_LIMIT);
}

}  // namespace korvalin::xtal

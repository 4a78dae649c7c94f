// fuzz-needs: query
// Selection text compiled, printed in canonical form and compiled again: the
// canonical text must always compile, never draw the and/or warning, and be a
// fixed point after one round (print, compile, print gives the same text and
// tree). Named queries are resolved against a small store, and completion runs
// at a few cursors. Errors must point inside the text. What compiles is
// evaluated on a small structure (two chains, bonds, a named group) with a
// spatial resolver: the canonical text must select the same atoms when it has
// the same fingerprint, and "not" must select the rest of the structure.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/chunk/chunk_builder.hpp"
#include "core/execution/context.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"
#include "fuzz_support.hpp"
#include "query/api/aliases.hpp"
#include "query/language/completion.hpp"
#include "query/language/print.hpp"
#include "spatial/planning/structure_spatial.hpp"

namespace {

using namespace korvalin;
using fuzz::require;

void check_failure(const core::Findings& failure, std::string_view text) {
    require(failure.diagnostics.size() == 1, "a failed compile has one diagnostic");
    const core::Diagnostic& d = failure.primary();
    require(d.code.is_error(), "a failed compile reports an error");
    require(d.code.number == 4001 || d.code.number == 4002 || d.code.number == 4004, "an unexpected code");
    if (d.context_value("limit")) require(d.context_value("depth").has_value(), "a nesting error without its depth");
    require(d.span.has_value(), "a compile error without a position");
    require(d.span->start.byte_offset <= d.span->end && d.span->end <= text.size(), "a span outside the text");
    fuzz::render_all(failure.diagnostics, text);
}

bool mixes(const query::Query& q) {
    for (const auto& w : q.warnings()) {
        if (w.code == core::Code::warning(4001)) return true;
    }
    return false;
}

const query::QueryAliases& store() {
    static const query::QueryAliases aliases = [] {
        query::QueryAliases a;
        (void)a.define("a", *query::Query::compile("water or name CA"));
        (void)a.define("b", *query::Query::compile("$a and not $c"));
        (void)a.define("c", *query::Query::compile("within 5 of $b"));
        (void)a.define("site", *query::Query::compile("resname HEM and x == 1"));
        return a;
    }();
    return aliases;
}

// Chain A: ALA (N CA C O CB) and GLY (N CA C O), bonded along the backbone;
// chain B: a water and a sodium ion. B-factors rise with the atom index.
core::Structure small_structure() {
    core::StructureData data;
    auto sym = [&data](std::string_view text) { return *data.symbols.intern(text); };
    core::ChunkBuilder chunks;
    core::BondTableBuilder bonds;
    std::uint32_t atom = 0;
    std::uint32_t residue = 0;
    struct Residue {
        const char* name;
        std::vector<std::pair<const char*, const char*>> atoms;  // name, element
        bool hetero;
    };
    const std::vector<std::vector<Residue>> chains = {
        {{"ALA", {{"N", "N"}, {"CA", "C"}, {"C", "C"}, {"O", "O"}, {"CB", "C"}}, false},
         {"GLY", {{"N", "N"}, {"CA", "C"}, {"C", "C"}, {"O", "O"}}, false}},
        {{"HOH", {{"O", "O"}}, true}, {"NA", {{"NA", "Na"}}, true}},
    };
    const char* labels[] = {"A", "B"};
    for (std::size_t c = 0; c < chains.size(); ++c) {
        const std::uint32_t first_residue = residue;
        for (const Residue& r : chains[c]) {
            core::ResidueRecord record;
            record.name = sym(r.name);
            record.auth_name = record.name;
            record.number = static_cast<std::int32_t>(residue) + 1;
            record.auth_number = record.number;
            record.hetero = r.hetero;
            const std::uint32_t first_atom = atom;
            for (const auto& [name, element] : r.atoms) {
                core::AtomRecord a;
                a.name = sym(name);
                a.residue = core::ResidueIndex(residue);
                a.position = core::Vec3f{1.3f * static_cast<float>(atom), 0.5f * static_cast<float>(atom % 3), 0.0f};
                if (const auto e = core::Element::from_symbol(element)) a.element = *e;
                a.b_factor = 10.0f * static_cast<float>(atom);
                a.b_factor_presence = core::Presence::Present;
                a.occupancy = 1.0f;
                a.occupancy_presence = core::Presence::Present;
                chunks.push(a);
                if (atom > first_atom && !r.hetero) {
                    bonds.push(core::BondRecord{core::AtomIndex(atom - 1),
                                                core::AtomIndex(atom),
                                                {},
                                                core::BondOrder::Single,
                                                core::BondProvenance::File});
                }
                ++atom;
            }
            (void)data.topology.residues.push(record, first_atom, atom);
            ++residue;
        }
        (void)data.topology.chains.push(
            core::ChainRecord{sym(labels[c]), core::NO_SYMBOL, 0xFFFFFFFFu, core::PolymerKind::None}, first_residue,
            residue);
    }
    (void)data.topology.models.push(1, 0, static_cast<std::uint32_t>(data.topology.chains.size()));
    core::BuiltChunks built = std::move(chunks).finish();
    data.chunks = core::SharedVec<core::AtomChunk>(std::move(built.chunks));
    data.coordinates = core::CoordinateStore::shared(std::move(built.coordinates));
    data.bonds = std::move(bonds).finish_with_availability(true);
    return core::Structure(std::move(data));
}

// Evaluations of a whole structure with a resolver and a named group "site".
class Evaluator {
public:
    Evaluator()
        : structure_(small_structure()),
          context_(*core::ExecutionContext::builder().workers(1).build()),
          spatial_(*spatial::StructureSpatial::new_with_options(structure_, policy_, {}, context_)),
          all_(core::AtomSelection::all(structure_.data().atom_count())) {
        groups_.emplace("site", core::AtomSelection::from_sorted({1, 5, 9}));
    }

    // The atoms selected, or nothing when the evaluation failed (with one error).
    std::optional<std::vector<std::uint32_t>> select(const query::Query& q) const {
        auto result = q.evaluate_in(structure_, all_, policy_, groups_, &spatial_);
        if (!result) {
            require(result.error().diagnostics.size() == 1, "a failed evaluation has one diagnostic");
            require(result.error().primary().code.is_error(), "a failed evaluation reports an error");
            return std::nullopt;
        }
        std::vector<std::uint32_t> atoms = result->selection.to_vector();
        for (std::size_t k = 0; k < atoms.size(); ++k) {
            require(atoms[k] < structure_.data().atom_count(), "a selected atom outside the structure");
            require(k == 0 || atoms[k - 1] < atoms[k], "a selection out of order");
        }
        return atoms;
    }
    std::uint32_t atom_count() const { return structure_.data().atom_count(); }

private:
    core::contract::AnalysisPolicy policy_;
    core::Structure structure_;
    core::ExecutionContext context_;
    spatial::StructureSpatial spatial_;
    core::AtomSelection all_;
    query::NamedGroups groups_;
};

const Evaluator& evaluator() {
    static const Evaluator e;
    return e;
}

// Evaluation costs a spatial query per geometric form; past this many nodes a
// tree is only compiled, so that no input runs past the time limit on size
// alone.
constexpr std::size_t kEvaluatedNodes = 2048;

std::size_t node_count(const query::Expr& tree) {
    std::size_t n = 0;
    std::vector<const query::Expr*> stack{&tree};
    std::array<const query::Expr*, 2> children{};
    while (!stack.empty()) {
        const query::Expr* node = stack.back();
        stack.pop_back();
        ++n;
        for (std::size_t i = node->children(children); i-- > 0;) stack.push_back(children[i]);
    }
    return n;
}

void check_evaluation(const query::Query& first, const query::Query& second) {
    if (node_count(first.tree()) > kEvaluatedNodes) return;
    const Evaluator& e = evaluator();
    const auto selected = e.select(first);
    if (second.fingerprint() == first.fingerprint()) {
        require(e.select(second) == selected, "the canonical text selects other atoms");
    }
    if (!selected) return;
    const auto rest = e.select(!query::Query(first));
    if (!rest) return;  // one level more than the limit allows
    require(selected->size() + rest->size() == e.atom_count(), "not does not select the rest");
    std::vector<std::uint32_t> both;
    std::set_intersection(selected->begin(), selected->end(), rest->begin(), rest->end(), std::back_inserter(both));
    require(both.empty(), "an atom selected both by a query and by its negation");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);

    for (std::uint64_t cursor : {std::uint64_t{0}, std::uint64_t{size / 2}, std::uint64_t{size}}) {
        const query::Completion c = query::complete(text, cursor, store(), nullptr);
        require(c.start <= c.end && c.end <= size, "a completion span outside the text");
    }

    auto first = query::Query::compile(text);
    if (!first) {
        check_failure(first.error(), text);
        return 0;
    }
    const std::string printed = query::to_text(first->tree());
    auto second = query::Query::compile(printed);
    if (!second) check_failure(second.error(), printed);
    require(second.has_value(), "the canonical text does not compile");
    require(!mixes(*second), "the canonical text draws the and/or warning");
    require(second->references() == first->references(), "printing changed the references");

    const std::string reprinted = query::to_text(second->tree());
    auto third = query::Query::compile(reprinted);
    require(third.has_value(), "the second canonical text does not compile");
    require(query::to_text(third->tree()) == reprinted, "the canonical text is not a fixed point");
    require(third->fingerprint() == second->fingerprint(), "the fixed point changed the fingerprint");

    const query::Query copy = *first;
    require(copy.fingerprint() == first->fingerprint(), "a copy hashes differently");
    check_evaluation(*first, *second);

    auto resolved = store().resolve(*first);
    if (resolved && first->references().empty()) {
        require(resolved->text() == first->text(), "resolution changed a query without references");
    } else if (resolved) {
        require(resolved->references().empty(), "resolution left a reference");
        require(query::Query::compile(resolved->text()).has_value(), "a resolved text does not compile");
    } else {
        const auto number = resolved.error().primary().code.number;
        // 4001: the definitions made the tree nest past the limit.
        require(number == 4001 || number == 4005 || number == 4006 || number == 4007, "an unexpected resolution error");
    }
    return 0;
}

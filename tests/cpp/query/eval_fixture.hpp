/*
 * Builder appends to one set of tables through chained calls: atoms go straight to the chunk
 * builder, while a chain or residue record waits until the next one opens or finish() closes it,
 * since its end is unknown before that. Calls therefore follow the order of the structure, chain()
 * before its residues and residue() before its atoms. finish() uses the Builder up and hands over
 * the data; run() takes the finished structure, evaluates a query on it and reports atom indices
 * and warnings, or an error, in a Run.
 */
#pragma once
// Helpers of the evaluation tests: a builder of small structures with the
// chains, residues, atoms, bonds, entities and annotations a case needs, and
// running a query on one with or without a spatial resolver.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/chunk/chunk_builder.hpp"
#include "core/execution/context.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"
#include "query/execution/query.hpp"
#include "spatial/planning/structure_spatial.hpp"

namespace korvalin::query::testing {

// At most one chain and one residue are open at a time. Their rows are stored as a first index and
// an end taken from the running counters, so a first residue with two atoms gets 0 and 2.
class Builder {
public:
    // Tests fill this with designated initialisers, which C++ accepts only in the order of
    // declaration; reordering the fields breaks them.
    struct AtomOptions {
        std::optional<core::Vec3f> position;  // default: (index, 0, 0)
        std::optional<float> b_factor;
        std::string alt;
        std::string auth_name;
    };

    // Entities are numbered from 0 in the order of the calls, and chain() takes that number, not
    // the id given here.
    Builder& entity(std::string id, core::EntityKind kind) {
        (void)data_.topology.entities.push_with_optional_id(id.empty() ? core::NO_SYMBOL : sym(id), kind,
                                                            core::NO_SYMBOL, {});
        return *this;
    }
    // A new chain; entity index NO_ENTITY for none.
    Builder& chain(std::string_view label, std::string_view auth = "", std::uint32_t entity = kNoEntity,
                   core::PolymerKind kind = core::PolymerKind::None) {
        // The previous chain must be stored before chain_ is overwritten, or its row would be
        // lost. This also stores its last residue, so residue_count_ below is the index of the new
        // chain's first one.
        close_chain();
        chain_ = core::ChainRecord{sym(label), auth.empty() ? core::NO_SYMBOL : sym(auth), entity, kind};
        chain_first_ = residue_count_;
        open_chain_ = true;
        return *this;
    }
    Builder& residue(std::string_view name, std::int32_t number, std::string_view icode = "", bool hetero = false,
                     std::optional<std::int32_t> auth_number = {}) {
        close_residue();
        residue_ = core::ResidueRecord{};
        residue_.name = sym(name);
        residue_.auth_name = sym(name);
        residue_.number = number;
        // Without an author number the label number serves for both; residue("ALA", 5, "", false,
        // 50) has label number 5 and author number 50.
        residue_.auth_number = auth_number.value_or(number);
        residue_.insertion_code = icode.empty() ? core::NO_SYMBOL : sym(icode);
        residue_.hetero = hetero;
        residue_first_ = atoms_;
        open_residue_ = true;
        return *this;
    }
    Builder& atom(std::string_view name, std::string_view element, AtomOptions options = {}) {
        core::AtomRecord a;
        a.name = sym(name);
        a.auth_name = options.auth_name.empty() ? core::NO_SYMBOL : sym(options.auth_name);
        // residue_count_ counts the closed residues, which makes it the index of the one still
        // open.
        a.residue = core::ResidueIndex(residue_count_);
        a.position = options.position.value_or(core::Vec3f{static_cast<float>(atoms_), 0.0f, 0.0f});
        // A symbol that is not an element leaves the record's default, which is how tests get an
        // atom of unknown element.
        if (const auto e = core::Element::from_symbol(element)) a.element = *e;
        // Presence is set together with the value, so a B factor of 0 stays distinct from none.
        if (options.b_factor) {
            a.b_factor = *options.b_factor;
            a.b_factor_presence = core::Presence::Present;
        }
        a.occupancy = 1.0f;
        a.occupancy_presence = core::Presence::Present;
        if (!options.alt.empty()) a.alt_id = core::AltId::from_label(sym(options.alt));
        chunks_.push(a);
        ++atoms_;
        return *this;
    }
    // Closes the current chunk, so the next atom starts a new one.
    Builder& split_chunk() {
        // Chunks may end anywhere, also inside a residue, as they are independent of the topology
        // tables.
        chunks_.close();
        return *this;
    }
    Builder& bond(std::uint32_t a, std::uint32_t b, core::BondOrder order = core::BondOrder::Single) {
        bonds_.push(core::BondRecord{core::AtomIndex(a), core::AtomIndex(b), {}, order, core::BondProvenance::File});
        with_bonds_ = true;
        return *this;
    }
    // Marks the bond table available even without bonds.
    Builder& bonds_known() {
        with_bonds_ = true;
        return *this;
    }
    // Interns into the table that finish() hands over, so the ids stay valid in the finished
    // structure.
    core::SymbolId sym(std::string_view text) { return *data_.symbols.intern(text); }
    std::uint32_t atom_count() const { return atoms_; }

    // Callable only on an rvalue, as in std::move(b).finish(), because the tables are moved out
    // and the Builder is spent afterwards.
    core::StructureData finish() && {
        // Comes first because the single model pushed next spans the chains stored so far; an open
        // chain would be left out.
        close_chain();
        (void)data_.topology.models.push(1, 0, static_cast<std::uint32_t>(data_.topology.chains.size()));
        core::BuiltChunks built = std::move(chunks_).finish();
        data_.chunks = core::SharedVec<core::AtomChunk>(std::move(built.chunks));
        data_.coordinates = core::CoordinateStore::shared(std::move(built.coordinates));
        data_.bonds = std::move(bonds_).finish_with_availability(with_bonds_);
        return std::move(data_);
    }
    core::Structure structure() && { return core::Structure(std::move(*this).finish()); }

    static constexpr std::uint32_t kNoEntity = 0xFFFFFFFFu;

private:
    void close_residue() {
        // With nothing open this does nothing, so chain() and finish() can call it freely.
        if (!open_residue_) return;
        (void)data_.topology.residues.push(residue_, residue_first_, atoms_);
        ++residue_count_;
        open_residue_ = false;
    }
    void close_chain() {
        // The last residue has to be counted before the chain's end is taken from residue_count_.
        close_residue();
        if (!open_chain_) return;
        (void)data_.topology.chains.push(chain_, chain_first_, residue_count_);
        open_chain_ = false;
    }

    core::StructureData data_;
    core::ChunkBuilder chunks_;
    core::BondTableBuilder bonds_;
    core::ChainRecord chain_;
    core::ResidueRecord residue_;
    std::uint32_t chain_first_ = 0;
    std::uint32_t residue_first_ = 0;
    std::uint32_t residue_count_ = 0;
    std::uint32_t atoms_ = 0;
    bool open_chain_ = false;
    bool open_residue_ = false;
    // Separates a structure without bonds from one whose bonds are unknown; queries that need
    // bonds refuse the latter.
    bool with_bonds_ = false;
};

// Takes one entry per atom in atom order. A nullopt becomes a default T marked Absent, while a NaN
// passed as a value counts as present.
template <typename T>
core::AnnotationColumn<T> annotation_of(std::vector<std::optional<T>> values) {
    std::vector<std::pair<T, core::Presence>> entries;
    for (const auto& v : values)
        entries.emplace_back(v.value_or(T{}), v ? core::Presence::Present : core::Presence::Absent);
    return *core::AnnotationColumn<T>::from_entries(std::move(entries));
}

inline core::ExecutionContext one_worker() { return *core::ExecutionContext::builder().workers(1).build(); }

// The result of a query (compile, plan, evaluate) on a structure in the
// all-rows scope, with a spatial resolver unless told otherwise.
struct Run {
    std::vector<std::uint32_t> atoms;
    std::vector<core::Diagnostic> warnings;
    // When this is set, atoms and warnings are empty. A query that does not compile leaves it
    // unset and fails the test instead.
    std::optional<core::Diagnostic> error;
};

inline Run run(const core::Structure& structure, std::string_view text, core::contract::AnalysisPolicy policy = {},
               std::optional<core::AtomSelection> scope = {}, bool with_resolver = true,
               const NamedGroups& groups = {}) {
    auto query = Query::compile(text);
    if (!query) {
        ADD_FAILURE() << "'" << text << "' did not compile: " << query.error().primary().to_string();
        return {};
    }
    const core::ExecutionContext context = one_worker();
    // The resolver is built in either case; with_resolver only decides whether evaluation gets to
    // see it.
    auto spatial = spatial::StructureSpatial::new_with_options(structure, policy, {}, context);
    if (!spatial) {
        ADD_FAILURE() << spatial.error().to_string();
        return {};
    }
    // No scope means the whole structure, which is different from passing an empty selection.
    const core::AtomSelection where = scope.value_or(core::AtomSelection::all(structure.data().atom_count()));
    auto result = query->evaluate_in(structure, where, policy, groups, with_resolver ? &*spatial : nullptr);
    Run out;
    if (!result) {
        EXPECT_EQ(result.error().diagnostics.size(), 1u);
        out.error = result.error().primary();
        return out;
    }
    out.atoms = result->selection.to_vector();
    out.warnings = std::move(result->warnings);
    return out;
}

// Gives a braced list a type, since the commas of a bare one would split the arguments of
// EXPECT_EQ.
inline std::vector<std::uint32_t> list(std::initializer_list<std::uint32_t> atoms) { return atoms; }

}  // namespace korvalin::query::testing

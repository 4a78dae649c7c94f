/*
 * Reads the value of a column for one atom as text, as a symbol id or as a number. The three
 * readers switch on the column and return none for a column that has no such form, so a caller
 * picks the reader that suits its predicate. They take an AtomContext, which context_of builds for
 * a single atom and the scope walks build in bulk. The plain chain, resname and name columns have
 * no case in any reader and must pass through resolved_column first. The radius column also needs
 * the table from radius_source.
 */
#include "query/language/values.hpp"

#include <cmath>

#include "chem/radii/atomic_weights.hpp"
#include "chem/radii/element_radii.hpp"
#include "chem/tables/table_error.hpp"
#include "chem/tables/table_store.hpp"
#include "core/contract/policy_fields.hpp"
#include "core/element/element.hpp"
#include "core/structure/record_hetero.hpp"

namespace korvalin::query {
namespace {

using core::contract::Namespace;

// Follows two table links, chain to entity row and entity row to id. Both go through table_cell,
// so a row past either table gives none.
std::optional<core::SymbolId> chain_entity_symbol(const core::StructureData& data, const AtomContext& at) noexcept {
    const auto entity = table_cell(data.topology.chains.entity, at.chain.index().index());
    if (!entity) return std::nullopt;
    return present_symbol(table_cell(data.topology.entities.id, *entity));
}

std::optional<core::SymbolId> segid_symbol(const core::StructureData& data, std::uint32_t atom) noexcept {
    const core::AtomAnnotation* column = data.annotations.get("segid");
    if (column == nullptr) return std::nullopt;
    // Just a column of symbols counts; a "segid" annotation holding numbers is treated as absent.
    const auto* symbols = column->get_if<core::SymbolColumn>();
    if (symbols == nullptr) return std::nullopt;
    return present_symbol(symbols->value(atom));
}

std::optional<core::SymbolId> auth_name_symbol(const core::StructureData& data, std::uint32_t atom) noexcept {
    const core::AtomChunk* chunk = core::find_chunk(data.chunks.span(), atom);
    if (chunk == nullptr) return std::nullopt;
    // Chunk columns are indexed from the chunk's own first atom: atom 1005 in a chunk that starts
    // at 1000 is row 5.
    const std::uint32_t row = atom - chunk->first_atom();
    const core::SymbolId auth = chunk->auth_name(row);
    // An atom without an author name falls back to its label name. The text form of this column
    // has the same fallback, and the two must agree.
    if (auth != core::NO_SYMBOL) return auth;
    return chunk->atom_name(row);
}

std::optional<core::Element> element_of(const core::StructureData& data, std::uint32_t atom) noexcept {
    const core::AtomChunk* chunk = core::find_chunk(data.chunks.span(), atom);
    if (chunk == nullptr) return std::nullopt;
    return chunk->element(atom - chunk->first_atom());
}

std::string_view element_text(core::Element element) noexcept {
    // An unknown element has the empty text as its value, which differs from none: none is kept
    // for an atom that lies in no chunk.
    return element.is_known() ? element.symbol() : std::string_view();
}

}  // namespace

Column resolved_column(Column column, Namespace space) noexcept {
    // resid stays as it is under every namespace, because splits_namespace_prefix is false for it.
    if (!splits_namespace_prefix(column) || space == Namespace::Explicit) return column;
    // Explicit has been dealt with above, so whatever is not Label takes the auth form here.
    return space == Namespace::Label ? label_form(column) : auth_form(column);
}

bool is_unqualified(Column column) noexcept {
    // One column wider than splits_namespace_prefix: resid counts as unqualified although
    // resolved_column does not rewrite it.
    return column == Column::Chain || column == Column::ResidueId || column == Column::ResidueName ||
           column == Column::AtomName;
}

std::optional<std::string_view> symbol_text(const core::StructureData& data, core::SymbolId id) noexcept {
    if (id == core::NO_SYMBOL) return std::nullopt;
    return data.symbols.resolve(id);
}

// None means that the atom has no value to read, while an empty text is a real value. Alternate
// location, element and insertion code use the empty text for "not set".
std::optional<std::string_view> text_resolved(const core::StructureData& data, const AtomContext& at,
                                              Column column) noexcept {
    const std::size_t chain = at.chain.index().index();
    const std::size_t residue = at.residue.index().index();
    const std::uint32_t atom = at.atom.index().value();
    switch (column) {
        case Column::LabelChain:
        case Column::AuthChain:
        case Column::AuthResidueName:
        case Column::LabelAtomName:
        case Column::Entity:
        case Column::SegmentId: {
            // These columns are stored as symbols, so the text is derived from symbol_value. Both
            // readers then share one set of fallbacks.
            const auto id = symbol_value(data, at, column);
            return id ? symbol_text(data, *id) : std::nullopt;
        }
        case Column::LabelResidueName: {
            const auto id = at.atom.component_id();
            return id ? symbol_text(data, *id) : std::nullopt;
        }
        case Column::AuthAtomName: {
            if (auto auth = at.atom.auth_name()) return auth;
            return at.atom.name();
        }
        case Column::AlternateLocation: {
            const auto alt = at.atom.alt_id();
            // The result has two layers. An outer none means the lookup gave nothing, so the
            // column has no value; an inner none, or an identifier without a label, means no
            // alternate location and reads as the empty text.
            if (!alt) return std::nullopt;
            if (!*alt || !(*alt)->label()) return std::string_view();
            return symbol_text(data, *(*alt)->label());
        }
        case Column::EntityType: {
            const auto entity = table_cell(data.topology.chains.entity, chain);
            const auto kind = entity ? table_cell(data.topology.entities.kind, *entity) : std::nullopt;
            // A chain without an entity, or an entity without a kind, reads as the Unknown kind,
            // so this column has a text for every atom.
            return core::to_string(kind.value_or(core::EntityKind::Unknown));
        }
        case Column::Element: {
            const auto element = element_of(data, atom);
            if (!element) return std::nullopt;
            return element_text(*element);
        }
        case Column::InsertionCode: {
            const auto id = present_symbol(table_cell(data.topology.residues.insertion_code, residue));
            // Both a missing code and a row past the table end here as the empty text.
            if (!id) return std::string_view();
            return symbol_text(data, *id);
        }
        // Gives one of two words and never none. The residue's flag is passed in as the value that
        // holds unless the atom has a record of its own.
        case Column::RecordType:
            // The atom's own record, where it differs from its residue's.
            return core::RecordHetero(data).of(
                       at.atom.index(),
                       data.topology.residues.is_hetero(core::ResidueIndex(static_cast<std::uint32_t>(residue))))
                       ? std::string_view("HETATM")
                       : std::string_view("ATOM");
        default: return std::nullopt;
    }
}

// The ids belong to this structure's symbol table. Where text_resolved gives an empty text for a
// missing alternate location or insertion code, this gives none, since there is no symbol to name.
std::optional<core::SymbolId> symbol_value(const core::StructureData& data, const AtomContext& at,
                                           Column column) noexcept {
    const std::size_t chain = at.chain.index().index();
    const std::size_t residue = at.residue.index().index();
    const std::uint32_t atom = at.atom.index().value();
    switch (column) {
        case Column::LabelChain: return table_cell(data.topology.chains.label, chain);
        case Column::AuthChain: return present_symbol(data.topology.chains.auth_label_or_label(chain));
        case Column::LabelResidueName: return at.atom.component_id();
        case Column::AuthResidueName: {
            // An alternate location of another residue identity is its own
            // author component too.
            const core::AtomChunk* chunk = core::find_chunk(data.chunks.span(), atom);
            const core::SymbolId own =
                chunk != nullptr ? chunk->component_id(atom - chunk->first_atom()) : core::NO_SYMBOL;
            if (own != core::NO_SYMBOL) return own;
            // Reached when the atom has no component of its own: the name then comes from the
            // residue, the author name or else the label.
            return present_symbol(data.topology.residues.auth_name_or_label(residue));
        }
        case Column::LabelAtomName: {
            const core::AtomChunk* chunk = core::find_chunk(data.chunks.span(), atom);
            if (chunk == nullptr) return std::nullopt;
            return chunk->atom_name(atom - chunk->first_atom());
        }
        case Column::AuthAtomName: return auth_name_symbol(data, atom);
        case Column::AlternateLocation: {
            const auto alt = at.atom.alt_id();
            if (!alt || !*alt) return std::nullopt;
            return (*alt)->label();
        }
        case Column::Entity: return chain_entity_symbol(data, at);
        case Column::Element: {
            const auto element = element_of(data, atom);
            if (!element) return std::nullopt;
            // Atoms store an element, not a symbol, so the id is found by looking the element's
            // text up in the symbol table.
            return data.symbols.get(element_text(*element));
        }
        case Column::SegmentId: return segid_symbol(data, atom);
        case Column::InsertionCode: return present_symbol(table_cell(data.topology.residues.insertion_code, residue));
        default: return std::nullopt;
    }
}

std::optional<double> annotation_number(const core::StructureData& data, std::string_view name,
                                        std::uint32_t atom) noexcept {
    const core::AtomAnnotation* column = data.annotations.get(name);
    if (column == nullptr) return std::nullopt;
    if (const auto* reals = column->get_if<core::RealColumn>()) return reals->value(atom);
    if (const auto* integers = column->get_if<core::IntegerColumn>()) {
        const auto v = integers->value(atom);
        // Up to 2^53 a double holds every integer exactly. One above it, 9007199254740993, would
        // round to 9007199254740992 and compare equal to its neighbour, so larger magnitudes count
        // as no value. The limit itself is accepted.
        constexpr std::int64_t kLimit = std::int64_t{1} << 53;
        if (!v || *v > kLimit || *v < -kLimit) return std::nullopt;
        return static_cast<double>(*v);
    }
    return std::nullopt;
}

// Covers exactly the columns marked comparable in the vocabulary table; a column added to one has
// to be added to the other.
std::optional<double> numeric(const core::StructureData& data, const AtomContext& at, Column column,
                              const RadiusTable& radii) noexcept {
    const std::uint32_t atom = at.atom.index().value();
    switch (column) {
        case Column::Index: return atom;
        // Counts from 1 where index counts from 0, so atom 0 gives 1. The sum is done in double,
        // so the highest 32-bit index does not wrap to 0.
        case Column::ByNumber: return static_cast<double>(atom) + 1.0;
        case Column::AtomSiteId: {
            const auto id = at.atom.atom_site_id();
            return id ? std::optional<double>(*id) : std::nullopt;
        }
        case Column::ResidueIndex: return at.residue.index().value();
        case Column::ChainIndex: return at.chain.index().value();
        // Constant for every atom, like model below: modelindex counts from 0 and model from 1, so
        // the single model is 0 in one and 1 in the other.
        case Column::ModelIndex: return 0.0;
        case Column::Model: return 1.0;
        case Column::X:
        case Column::Y:
        case Column::Z: {
            const auto p = at.atom.position();
            if (!p) return std::nullopt;
            // Needs X, Y and Z to be consecutive and in this order in Column: Y minus X is 1,
            // which picks the second coordinate.
            return (*p)[static_cast<std::size_t>(column) - static_cast<std::size_t>(Column::X)];
        }
        case Column::Mass: {
            const auto element = element_of(data, atom);
            if (!element) return std::nullopt;
            return chem::atomic_weight(*element);
        }
        case Column::Charge: return annotation_number(data, "charge", atom);
        case Column::FormalCharge: {
            // The charge stored with the atom wins; the annotation is read just for atoms that
            // have none.
            if (const auto charge = at.atom.formal_charge()) return *charge;
            return annotation_number(data, "formalcharge", atom);
        }
        case Column::Radius: {
            const auto element = element_of(data, atom);
            // A null table gives none, which is what radius_source returns for other columns. The
            // atomic number is checked before the lookup, so the table is not asked about an
            // element beyond its range.
            if (!radii || !element || element->atomic_number() > core::Element::MAX_ATOMIC_NUMBER) return std::nullopt;
            const auto r = radii->table.radius(*element);
            return r ? std::optional<double>(*r) : std::nullopt;
        }
        case Column::BFactor: {
            const auto b = at.atom.b_factor();
            return b ? std::optional<double>(*b) : std::nullopt;
        }
        case Column::Occupancy: {
            const auto o = at.atom.occupancy();
            return o ? std::optional<double>(*o) : std::nullopt;
        }
        case Column::Plddt: return annotation_number(data, "plddt", atom);
        case Column::Pae: return annotation_number(data, "pae", atom);
        // The annotation's name differs from the column's keyword here, unlike for charge, plddt
        // and pae above.
        case Column::Assembly: return annotation_number(data, "korvalin.instance_id", atom);
        default: return std::nullopt;
    }
}

std::expected<RadiusTable, core::Diagnostic> radius_source(Column column, core::contract::RadiiSet set) {
    // A null table is a success here, not an error: the other columns need none, and callers can
    // ask without testing the column first.
    if (column != Column::Radius) return RadiusTable();
    // The radius column reads the table the policy's radius set names; a
    // selection takes no table keyword of its own.
    auto found = chem::TableStore::global()->entry<chem::VdwRadii>(core::contract::policy_word(set), "");
    if (!found) return std::unexpected(found.error().to_diagnostic());
    // The result shares ownership of the table, so the table lives at least as long as the caller
    // keeps the pointer.
    return std::move(found->table);
}

// Looks up chunk, residue and chain afresh for each atom. For many atoms walk_scope does less
// work, as it builds the residue and chain handles once per block.
std::optional<AtomContext> context_of(const core::StructureData& data, std::uint32_t atom) noexcept {
    const core::AtomChunk* chunk = core::find_chunk(data.chunks.span(), atom);
    if (chunk == nullptr) return std::nullopt;
    const auto residue = chunk->residue(atom - chunk->first_atom(), data.topology.residues);
    if (!residue) return std::nullopt;
    const auto chain = data.topology.chains.containing(*residue);
    if (!chain) return std::nullopt;
    return AtomContext{core::AtomRef(data, core::AtomIndex(atom)), core::ResidueRef(data, *residue),
                       core::ChainRef(data, *chain)};
}

core::AtomSelection selection_from_runs(const std::vector<core::AtomRun>& runs) {
    core::RunList list;
    for (const core::AtomRun& run : runs) {
        // Empty and reversed runs are dropped first, so they can neither enter the list nor
        // trigger the order test below.
        if (run.start >= run.end) continue;
        // Runs must come with ascending starts to be merged in one pass. After [4, 6) a run [1, 2)
        // fails the test, since 1 is below 4; the partial list is then dropped and the whole input
        // goes to from_runs.
        if (!list.empty() && run.start < list.back().start) return core::AtomSelection::from_runs(runs);
        list.append_merging(run);
    }
    if (list.empty()) return core::AtomSelection::empty();
    return core::AtomSelection(core::AtomSelection::Runs{std::move(list)});
}

bool covers_structure(const core::StructureData& data, const core::AtomSelection& scope) noexcept {
    // Tests the form, not the contents: a scope that lists every atom as runs gives false. True
    // therefore permits a shortcut, while false does not prove that atoms are left out.
    const auto* all = std::get_if<core::AtomSelection::All>(&scope.form());
    return all != nullptr && all->n == data.atom_count();
}

}  // namespace korvalin::query

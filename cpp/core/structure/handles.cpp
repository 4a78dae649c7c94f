/*
 * Reads single rows of a structure payload for the borrowed handles and derives the observed and
 * missing residues of a chain. Atom accessors first locate the chunk holding the atom and then
 * read by the row within that chunk, whereas residue, chain and model accessors index the topology
 * columns directly. Lookups that fail end as an empty optional or an empty range, so calls can be
 * chained without separate bounds checks. The functions copy no payload data beyond the values and
 * sequences they return.
 */
#include "core/structure/handles.hpp"

#include <limits>
#include <set>

namespace korvalin::core {
namespace {

template <typename T>
std::optional<T> cell_at(const SharedVec<T>& column, std::size_t row) noexcept {
    if (row >= column.size()) return std::nullopt;
    return column[row];
}

// Joins the two ways a text can be absent, a row that could not be read and a stored NO_SYMBOL, so
// that accessors need not tell them apart.
std::optional<std::string_view> resolve_present(const StructureData& data, std::optional<SymbolId> id) noexcept {
    if (!id || *id == NO_SYMBOL) return std::nullopt;
    return data.symbols.resolve(*id);
}

}  // namespace

// --- AtomRef ---------------------------------------------------------------

std::optional<AtomRef::Located> AtomRef::locate() const noexcept {
    const AtomChunk* chunk = find_chunk(data_->chunks.span(), index_.value());
    if (chunk == nullptr) return std::nullopt;
    // Chunk columns are indexed from the chunk's own first atom: atom 130 in a chunk that starts
    // at atom 100 is row 30.
    return Located{chunk, index_.value() - chunk->first_atom()};
}

std::optional<std::uint32_t> AtomRef::atom_site_id() const noexcept {
    const auto at = locate();
    return at ? at->chunk->atom_site_id(at->row) : std::nullopt;
}

std::optional<std::string_view> AtomRef::name() const noexcept {
    const auto at = locate();
    if (!at) return std::nullopt;
    return resolve_present(*data_, at->chunk->atom_name(at->row));
}

std::optional<std::string_view> AtomRef::auth_name() const noexcept {
    const auto at = locate();
    if (!at) return std::nullopt;
    return resolve_present(*data_, at->chunk->auth_name(at->row));
}

std::optional<SymbolId> AtomRef::component_id() const noexcept {
    const auto at = locate();
    if (!at) return std::nullopt;
    const SymbolId own = at->chunk->component_id(at->row);
    if (own != NO_SYMBOL) return own;
    const auto residue_index = at->chunk->residue(at->row, data_->topology.residues);
    if (!residue_index) return std::nullopt;
    // The residue's name is passed on as stored and can itself be NO_SYMBOL. component_name
    // filters that case through resolve_present.
    return cell_at(data_->topology.residues.name, residue_index->index());
}

std::optional<std::string_view> AtomRef::component_name() const noexcept {
    return resolve_present(*data_, component_id());
}

std::optional<std::optional<AltId>> AtomRef::alt_id() const noexcept {
    const auto at = locate();
    if (!at) return std::nullopt;
    const auto alt = at->chunk->alt_id(at->row);
    if (!alt) return std::nullopt;
    // A raw value of 0 marks an atom without an alternate location. It is returned as a filled
    // outer optional with an empty inner one, which keeps it apart from a row that cannot be read.
    if (alt->raw() == 0) return std::optional<AltId>{};
    return std::optional<AltId>{*alt};
}

std::optional<std::string_view> AtomRef::alt_label() const noexcept {
    const auto alt = alt_id();
    // Both levels must be filled before the label is read, so an unreadable row and an atom
    // without an alternate location give the same empty result here.
    if (!alt || !*alt) return std::nullopt;
    return resolve_present(*data_, (*alt)->label());
}

std::optional<Element> AtomRef::element() const noexcept {
    const auto at = locate();
    return at ? at->chunk->element(at->row) : std::nullopt;
}

std::optional<ResidueRef> AtomRef::residue() const noexcept {
    const auto at = locate();
    if (!at) return std::nullopt;
    const auto residue_index = at->chunk->residue(at->row, data_->topology.residues);
    if (!residue_index) return std::nullopt;
    return ResidueRef(*data_, *residue_index);
}

std::optional<std::int8_t> AtomRef::formal_charge() const noexcept {
    const auto at = locate();
    if (!at) return std::nullopt;
    const auto charge = at->chunk->formal_charge(at->row);
    // The chunk returns the number together with its presence mark. A number not marked Present is
    // withheld, so a placeholder is not taken for a real charge; occupancy and b_factor follow the
    // same rule.
    if (!charge || charge->second != Presence::Present) return std::nullopt;
    return charge->first;
}

std::optional<float> AtomRef::occupancy() const noexcept {
    const auto at = locate();
    if (!at) return std::nullopt;
    const auto value = at->chunk->occupancy(at->row);
    if (!value || value->second != Presence::Present) return std::nullopt;
    return value->first;
}

std::optional<float> AtomRef::b_factor() const noexcept {
    const auto at = locate();
    if (!at) return std::nullopt;
    const auto value = at->chunk->b_factor(at->row);
    if (!value || value->second != Presence::Present) return std::nullopt;
    return value->first;
}

std::optional<Vec3f> AtomRef::position() const noexcept {
    const auto at = locate();
    // Presence is kept in the chunk but the coordinates are in the current block, so both are
    // consulted. A block can hold a value for an atom whose position is not marked present, and
    // that value must not be returned.
    if (!at || at->chunk->position_presence(at->row) != Presence::Present) return std::nullopt;
    const CoordinateBlock* block = data_->coordinates.current_block();
    if (block == nullptr) return std::nullopt;
    // The block is indexed by the atom's index in the whole structure, not by its row within the
    // chunk.
    const Vec3f* p = block->position(index_.value());
    if (p == nullptr) return std::nullopt;
    return *p;
}

// --- ResidueRef ------------------------------------------------------------

std::optional<std::string_view> ResidueRef::name() const noexcept {
    return resolve_present(*data_, cell_at(data_->topology.residues.name, index_.index()));
}

std::optional<std::string_view> ResidueRef::auth_name() const noexcept {
    return resolve_present(*data_, cell_at(data_->topology.residues.auth_name, index_.index()));
}

std::optional<std::string_view> ResidueRef::ins_code() const noexcept {
    return resolve_present(*data_, cell_at(data_->topology.residues.insertion_code, index_.index()));
}

ChildRange ResidueRef::atom_range() const noexcept {
    return data_->topology.residues.atoms(index_).value_or(ChildRange{});
}

// Resolves the name to a symbol once and then compares ids along the residue's atoms. A name the
// symbol table does not hold cannot match, so the search ends before any atom is read.
std::optional<AtomRef> ResidueRef::atom(std::string_view atom_name) const noexcept {
    const std::optional<SymbolId> wanted = data_->symbols.get(atom_name);
    if (!wanted) return std::nullopt;
    const ChildRange range = atom_range();
    const std::span<const AtomChunk> chunks = data_->chunks.span();
    // An empty range starts past the last chunk, which skips a chunk lookup for an atom that does
    // not exist.
    std::size_t c = range.empty() ? chunks.size() : find_chunk_index(chunks, range.first);
    for (std::uint32_t a = range.first; a < range.end; ++a) {
        while (c < chunks.size() && chunks[c].end_atom() <= a) ++c;
        // A residue may span chunks, and c only moves forward as a grows. For atoms 95 to 104 with
        // a chunk boundary at 100, atom 100 moves c to the next chunk and is read as its row 0. An
        // atom that no chunk covers ends the search with none.
        if (c >= chunks.size() || chunks[c].first_atom() > a) return std::nullopt;
        if (chunks[c].atom_name(a - chunks[c].first_atom()) == wanted) {
            return AtomRef(*data_, AtomIndex(a));
        }
    }
    return std::nullopt;
}

// --- ChainRef / ModelRef ---------------------------------------------------

std::optional<std::string_view> ChainRef::label() const noexcept {
    return resolve_present(*data_, cell_at(data_->topology.chains.label, index_.index()));
}

std::optional<std::string_view> ChainRef::auth_label() const noexcept {
    return resolve_present(*data_, cell_at(data_->topology.chains.auth_label, index_.index()));
}

ChildRange ChainRef::residue_range() const noexcept {
    return data_->topology.chains.residues(index_).value_or(ChildRange{});
}

ChildRange ModelRef::chain_range() const noexcept {
    return data_->topology.models.chains(index_).value_or(ChildRange{});
}

// --- Chain sequences -------------------------------------------------------

std::vector<SymbolId> observed_sequence(const ChainRef& chain) {
    const ResidueTable& residues = chain.data().topology.residues;
    const ChildRange range = chain.residue_range();
    std::vector<SymbolId> out;
    // The range comes from the chain table, so it is also bounded by the name column. Each residue
    // gives one entry, and repeated names or NO_SYMBOL are kept as they are.
    for (std::uint32_t r = range.first; r < range.end && r < residues.name.size(); ++r) {
        out.push_back(residues.name[r]);
    }
    return out;
}

std::vector<std::pair<std::int32_t, SymbolId>> missing_residues(const ChainRef& chain) {
    const Topology& topology = chain.data().topology;
    const ChildRange range = chain.residue_range();
    // A set lets residues that share a number, such as those told apart by insertion codes, count
    // as one occupied position. Residues without a number occupy none.
    std::set<std::int32_t> observed;
    for (std::uint32_t r = range.first; r < range.end && r < topology.residues.number.size(); ++r) {
        const std::int32_t number = topology.residues.number[r];
        if (number != NO_SEQUENCE_NUMBER) observed.insert(number);
    }
    std::vector<std::pair<std::int32_t, SymbolId>> out;
    const auto entity = cell_at(topology.chains.entity, chain.index().index());
    if (!entity) return out;
    const auto span = cell_at(topology.entities.sequence_range, *entity);
    if (!span) return out;
    const auto [start, end] = *span;
    // The span is checked against the sequence column before use, so end - start cannot wrap below
    // zero and sequence[start + j] stays inside the column.
    if (end < start || end > topology.entities.sequence.size()) return out;
    for (std::uint32_t j = 0; j < end - start; ++j) {
        // Positions count from 1 within the entity, wherever its span starts. For a span of 10 to
        // 14 (end excluded) and observed numbers 1 and 3, the result is 2 with sequence[11] and 4
        // with sequence[13]. Widening to 64 bits lets the limit be tested before the number is
        // narrowed.
        const auto number = static_cast<std::int64_t>(j) + 1;
        if (number > std::numeric_limits<std::int32_t>::max()) break;
        if (!observed.contains(static_cast<std::int32_t>(number))) {
            out.emplace_back(static_cast<std::int32_t>(number), topology.entities.sequence[start + j]);
        }
    }
    return out;
}

}  // namespace korvalin::core

/*
 * Reads atom rows back from a chunk's encoded columns and finds the chunk that holds an atom. A
 * caller looks up the chunk by atom index, subtracts its first atom and passes the local row to
 * the accessors. record() joins those accessors into one AtomRecord, taking the residue from the
 * parent mapping and the position from the caller. Reads that fail come back as empty optionals,
 * except for the two optional name columns, which fall back to NO_SYMBOL.
 */
#include "core/chunk/atom_chunk.hpp"

#include <algorithm>
#include <bit>

namespace korvalin::core {
namespace {

std::optional<std::span<const float>> plain_floats(const EncodedColumn<float>& column) noexcept {
    // get_if gives null when the column holds another encoding, and the caller then has to read
    // row by row.
    const auto* plain = std::get_if<EncodedColumn<float>::Plain>(&column.form());
    if (plain == nullptr) return std::nullopt;
    // Plain float columns hold IEEE-754 bit patterns of exactly float's size and
    // alignment; exporting them as floats is the zero-copy view callers need.
    return std::span<const float>(reinterpret_cast<const float*>(plain->values.data()), plain->values.size());
}

// An empty result means that the row could not be read. A readable row whose value is not present
// still gives a pair, so callers must check the Presence before using the float.
std::optional<std::pair<float, Presence>> value_with_presence(const EncodedColumn<float>& column,
                                                              const ValidityMask& mask, std::uint32_t row) noexcept {
    const std::optional<float> value = column.get(row);
    if (!value) return std::nullopt;
    return std::pair{*value, mask.get(row)};
}

}  // namespace

std::optional<Element> AtomChunk::element(std::uint32_t row) const noexcept {
    const std::optional<std::uint8_t> number = columns_.element.get(row);
    if (!number) return std::nullopt;
    // A stored number above the maximum becomes element 0 instead of a failed read, so such a row
    // still yields a record.
    return Element(*number > Element::MAX_ATOMIC_NUMBER ? std::uint8_t{0} : *number);
}

std::optional<SymbolId> AtomChunk::atom_name(std::uint32_t row) const noexcept { return columns_.atom_name.get(row); }

SymbolId AtomChunk::auth_name(std::uint32_t row) const noexcept {
    if (!columns_.auth_name) return NO_SYMBOL;
    // A missing column, an unreadable row and a stored NO_SYMBOL all look the same to the caller.
    return columns_.auth_name->get(row).value_or(NO_SYMBOL);
}

SymbolId AtomChunk::component_id(std::uint32_t row) const noexcept {
    if (!columns_.component_id) return NO_SYMBOL;
    return columns_.component_id->get(row).value_or(NO_SYMBOL);
}

std::optional<AltId> AtomChunk::alt_id(std::uint32_t row) const noexcept {
    const std::optional<std::uint32_t> raw = columns_.alt_id.get(row);
    if (!raw) return std::nullopt;
    return AltId(*raw);
}

std::optional<std::uint32_t> AtomChunk::atom_site_id(std::uint32_t row) const noexcept {
    return columns_.atom_site_id.get(row);
}

std::optional<std::pair<std::int8_t, Presence>> AtomChunk::formal_charge(std::uint32_t row) const noexcept {
    const std::optional<std::int8_t> charge = columns_.formal_charge.get(row);
    if (!charge) return std::nullopt;
    return std::pair{*charge, columns_.formal_charge_validity.get(row)};
}

std::optional<std::pair<float, Presence>> AtomChunk::b_factor(std::uint32_t row) const noexcept {
    return value_with_presence(columns_.b_factor, columns_.b_factor_validity, row);
}

std::optional<std::pair<float, Presence>> AtomChunk::occupancy(std::uint32_t row) const noexcept {
    return value_with_presence(columns_.occupancy, columns_.occupancy_validity, row);
}

std::optional<std::span<const float>> AtomChunk::b_factors_plain() const noexcept {
    return plain_floats(columns_.b_factor);
}

std::optional<std::span<const float>> AtomChunk::occupancies_plain() const noexcept {
    return plain_floats(columns_.occupancy);
}

std::optional<AtomRecord> AtomChunk::record(std::uint32_t row, const ResidueTable& residues,
                                            std::optional<Vec3f> position) const noexcept {
    AtomRecord out;
    // A present position that the caller did not supply fails the whole record. For any other
    // presence the argument is ignored and out.position stays empty.
    if (columns_.position_validity.get(row) == Presence::Present) {
        if (!position) return std::nullopt;
        out.position = position;
    }
    const auto element_value = element(row);
    const auto name = atom_name(row);
    const auto alt = alt_id(row);
    const auto residue_index = residue(row, residues);
    const auto occ = occupancy(row);
    const auto bf = b_factor(row);
    const auto charge = formal_charge(row);
    const auto serial = atom_site_id(row);
    // One unreadable field rejects the row, so no partly filled record gets out. auth_name and
    // component_id are not tested, as they have no failure result.
    if (!element_value || !name || !alt || !residue_index || !occ || !bf || !charge || !serial) {
        return std::nullopt;
    }
    out.element = *element_value;
    out.name = *name;
    out.auth_name = auth_name(row);
    out.component_id = component_id(row);
    out.alt_id = *alt;
    out.residue = *residue_index;
    out.occupancy = occ->first;
    out.occupancy_presence = occ->second;
    out.b_factor = bf->first;
    out.b_factor_presence = bf->second;
    out.formal_charge = charge->first;
    out.formal_charge_presence = charge->second;
    out.atom_site_id = *serial;
    return out;
}

std::size_t find_chunk_index(std::span<const AtomChunk> chunks, std::uint32_t atom) noexcept {
    // Finds the first chunk whose end lies past the atom, which needs chunks in ascending order.
    // With chunks 0 to 100 and 100 to 250, ends excluded, atom 100 is not below the first end and
    // lands in the second chunk.
    const auto it = std::upper_bound(chunks.begin(), chunks.end(), atom,
                                     [](std::uint32_t a, const AtomChunk& chunk) { return a < chunk.end_atom(); });
    // The second test catches gaps between chunks: with chunks 0 to 100 and 150 to 250, atom 120
    // reaches the second one, which starts too late, so the result is 2, the chunk count.
    if (it == chunks.end() || it->first_atom() > atom) return chunks.size();
    return static_cast<std::size_t>(it - chunks.begin());
}

const AtomChunk* find_chunk(std::span<const AtomChunk> chunks, std::uint32_t atom) noexcept {
    const std::size_t i = find_chunk_index(chunks, atom);
    // The pointer refers into the caller's span, so it lasts only as long as those chunks stay in
    // place.
    return i < chunks.size() ? &chunks[i] : nullptr;
}

}  // namespace korvalin::core

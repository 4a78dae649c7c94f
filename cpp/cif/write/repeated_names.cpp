/*
 * Scans the residues of each payload for atoms that share name and alternate location, and stores
 * a numbered label for every repeat after the first. of() gathers the entries of all payloads
 * through add() and sorts them once, which label() needs for its binary search. Payloads are told
 * apart by address, so label() finds an entry only when given the very object that was scanned,
 * not a copy of it.
 */
#include "cif/write/repeated_names.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "core/chunk/decoded_columns.hpp"

namespace korvalin::cif::write {
namespace {

// The name and alternate location of one atom, as one sortable key.
std::uint64_t pair_key(std::uint32_t name, std::uint32_t alt) noexcept { return (std::uint64_t{name} << 32) | alt; }

}  // namespace

RepeatedNameLabels RepeatedNameLabels::of(const core::Structure& structure) {
    RepeatedNameLabels out;
    const core::StructureData& data = structure.data();
    if (data.coordinates.is_ragged()) {
        for (const core::Structure& member : data.coordinates.ragged_models()) out.add(member.data());
    } else {
        out.add(data);
    }
    std::ranges::sort(out.entries_, {}, [](const Entry& e) { return std::pair(e.data, e.atom); });
    return out;
}

void RepeatedNameLabels::add(const core::StructureData& data) {
    const auto id = reinterpret_cast<std::uintptr_t>(&data);
    const core::ResidueTable& residues = data.topology.residues;
    // The names and alternate locations of each chunk are decoded once, as
    // the atoms are visited in order.
    core::DecodedColumns columns;
    std::vector<std::uint64_t> keys;
    std::vector<std::uint64_t> sorted;
    for (std::uint32_t r = 0; r < residues.size(); ++r) {
        const auto range = residues.atoms(core::ResidueIndex(r));
        if (!range || range->end - range->first < 2) continue;
        keys.clear();
        for (std::uint32_t a = range->first; a < range->end; ++a) {
            // A chunk that cannot be viewed ends the scan of this payload; labels already found
            // for earlier residues stay.
            if (!columns.view_atom(data.chunks.span(), a)) return;
            const std::uint32_t row = columns.row_of(a);
            keys.push_back(pair_key(columns.atom_name(row), columns.alt_id(row).raw()));
        }
        // The sorted copy brings equal keys together for a quick test, while `keys` keeps atom
        // order, which decides which atom keeps its name.
        sorted = keys;
        std::ranges::sort(sorted);
        if (std::ranges::adjacent_find(sorted) == sorted.end()) continue;

        // Every (text, alternate location) the residue's atoms hold, and the
        // labels given so far, are taken.
        auto text_of = [&](std::uint64_t key) {
            return std::string(data.symbols.resolve(static_cast<core::SymbolId>(key >> 32)).value_or(""));
        };
        // Texts are compared instead of symbol ids, because a generated label has no symbol. With
        // atoms H, H, H2 of one alternate location, the second H tries "H2", finds it taken and
        // gets "H3".
        std::set<std::pair<std::string, std::uint32_t>> taken;
        for (const std::uint64_t key : sorted) taken.emplace(text_of(key), static_cast<std::uint32_t>(key));
        std::vector<std::uint64_t> seen;
        for (std::uint32_t k = 0; k < keys.size(); ++k) {
            const std::uint64_t key = keys[k];
            // The first atom with a key keeps its plain name and gets no entry.
            if (std::ranges::find(seen, key) == seen.end()) {
                seen.push_back(key);
                continue;
            }
            const std::string base = text_of(key);
            const auto alt = static_cast<std::uint32_t>(key);
            for (std::uint64_t n = 2;; ++n) {
                std::string label = base + std::to_string(n);
                if (taken.emplace(label, alt).second) {
                    entries_.push_back(Entry{id, range->first + k, std::move(label)});
                    break;
                }
            }
        }
    }
}

std::optional<std::string_view> RepeatedNameLabels::label(const core::StructureData& data,
                                                          std::uint32_t atom) const noexcept {
    if (entries_.empty()) return std::nullopt;
    const auto key = std::pair(reinterpret_cast<std::uintptr_t>(&data), atom);
    const auto it =
        std::ranges::lower_bound(entries_, key, {}, [](const Entry& e) { return std::pair(e.data, e.atom); });
    // lower_bound gives the first entry not below the key, which may belong to another atom or
    // payload, so both parts are checked.
    if (it == entries_.end() || it->data != key.first || it->atom != key.second) return std::nullopt;
    return it->text;
}

}  // namespace korvalin::cif::write

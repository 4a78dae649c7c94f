#include "core/structure/unlabelled_copies.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>

#include "core/structure/absent_atoms.hpp"
#include "core/structure/handles.hpp"

namespace korvalin::core {

namespace {

// An atom of a residue with a blank alternate location and a name.
struct Blank {
    std::uint32_t atom;
    SymbolId name;
    SymbolId component;
    bool partial;  // a present occupancy below 1
};

// Scratch the scan reuses from residue to residue.
struct Scratch {
    std::vector<SymbolId> names;         // the blank-labelled atoms' names
    std::vector<std::uint32_t> decoded;  // the names of a run of rows
    std::vector<std::uint32_t> labels;   // their alternate-location labels
};

// Whether two atoms of a residue with a blank label share a name; then the
// atoms of the residue with a blank label and a name, gathered into `out`.
// Every read asks this of every residue, and hardly any has such a pair: a
// mask of the names' symbols (256 bits, which a file's few hundred names
// seldom fill twice) answers most residues in one pass, and the names are
// sorted to tell a true pair from two symbols that share a bit.
bool gather_blank(const StructureData& data, ChildRange range, std::vector<Blank>& out, Scratch& scratch) {
    out.clear();
    std::vector<SymbolId>& names = scratch.names;
    names.clear();
    const std::span<const AtomChunk> chunks = data.chunks.span();
    const AtomChunk* chunk = nullptr;
    std::array<std::uint64_t, 4> seen{};
    bool collision = false;
    const auto note = [&](SymbolId name) {
        std::uint64_t& word = seen[(name / 64) % 4];
        const std::uint64_t bit = std::uint64_t{1} << (name % 64);
        collision |= (word & bit) != 0;
        word |= bit;
        names.push_back(name);
    };
    for (std::uint32_t a = range.first; a < range.end;) {
        if (chunk == nullptr || !chunk->contains(a)) chunk = find_chunk(chunks, a);
        if (chunk == nullptr) {
            ++a;
            continue;
        }
        // The rows of this chunk in the residue, their names and labels
        // decoded at once (row by row where a column cannot give them so).
        const std::uint32_t row = a - chunk->first_atom();
        const std::uint32_t count = std::min(range.end, chunk->end_atom()) - a;
        scratch.decoded.resize(count);
        scratch.labels.resize(count);
        if (chunk->columns().atom_name.decode(row, scratch.decoded) &&
            chunk->columns().alt_id.decode(row, scratch.labels)) {
            for (std::uint32_t k = 0; k < count; ++k) {
                if (scratch.decoded[k] != NO_SYMBOL && scratch.labels[k] == 0) note(scratch.decoded[k]);
            }
        } else {
            for (std::uint32_t k = 0; k < count; ++k) {
                const std::optional<SymbolId> name = chunk->atom_name(row + k);
                if (!name || *name == NO_SYMBOL) continue;
                const std::optional<AltId> alt = chunk->alt_id(row + k);
                if (!alt || alt->raw() != 0) continue;
                note(*name);
            }
        }
        a += count;
    }
    if (!collision) return false;
    std::sort(names.begin(), names.end());
    if (std::adjacent_find(names.begin(), names.end()) == names.end()) return false;
    chunk = nullptr;
    for (std::uint32_t a = range.first; a < range.end; ++a) {
        if (chunk == nullptr || !chunk->contains(a)) chunk = find_chunk(chunks, a);
        if (chunk == nullptr) continue;
        const std::uint32_t row = a - chunk->first_atom();
        const std::optional<AltId> alt = chunk->alt_id(row);
        if (!alt || alt->raw() != 0) continue;
        const std::optional<SymbolId> name = chunk->atom_name(row);
        if (!name || *name == NO_SYMBOL) continue;
        const std::optional<std::pair<float, Presence>> occupancy = chunk->occupancy(row);
        const bool partial = occupancy && occupancy->second == Presence::Present && occupancy->first < 1.0f;
        out.push_back({a, *name, chunk->component_id(row), partial});
    }
    return true;
}

// The copies among gathered atoms, component by component.
std::optional<UnlabelledCopies> copies_of(ResidueIndex residue, std::span<const Blank> atoms) {
    UnlabelledCopies out{residue, 0, {}};
    std::vector<SymbolId> components;
    for (const Blank& b : atoms) {
        if (std::find(components.begin(), components.end(), b.component) == components.end())
            components.push_back(b.component);
    }
    for (const SymbolId component : components) {
        std::unordered_map<SymbolId, std::uint32_t> counts;
        for (const Blank& b : atoms) {
            if (b.component == component) ++counts[b.name];
        }
        std::vector<const Blank*> repeated;
        std::uint32_t k = 0;
        bool uniform = true;
        for (const Blank& b : atoms) {
            if (b.component != component) continue;
            const std::uint32_t n = counts[b.name];
            if (n < 2) continue;
            if (k == 0) k = n;
            uniform &= n == k && b.partial;
            repeated.push_back(&b);
        }
        if (repeated.empty() || !uniform) continue;
        const std::size_t block = repeated.size() / k;
        if (block < 2) continue;
        bool identical = true;
        for (std::size_t i = block; i < repeated.size() && identical; ++i) {
            identical = repeated[i]->name == repeated[i % block]->name;
        }
        if (!identical) continue;
        for (std::size_t i = 0; i < repeated.size(); ++i) {
            out.atoms.push_back({repeated[i]->atom, static_cast<std::uint32_t>(i / block)});
        }
        out.copies = std::max(out.copies, k);
    }
    if (out.atoms.empty()) return std::nullopt;
    std::sort(out.atoms.begin(), out.atoms.end(), [](const auto& a, const auto& b) { return a.atom < b.atom; });
    return out;
}

}  // namespace

std::optional<UnlabelledCopies> residue_copies(const StructureData& data, ResidueIndex residue) {
    const std::optional<ChildRange> range = data.topology.residues.atoms(residue);
    if (!range || range->first >= range->end) return std::nullopt;
    std::vector<Blank> atoms;
    Scratch scratch;
    if (!gather_blank(data, *range, atoms, scratch)) return std::nullopt;
    return copies_of(residue, atoms);
}

std::vector<UnlabelledCopies> unlabelled_copies(const StructureData& data) {
    std::vector<UnlabelledCopies> out;
    const ResidueTable& residues = data.topology.residues;
    std::vector<Blank> atoms;
    Scratch scratch;
    // Room once for a residue of usual size, rather than growth by doubling
    // in the first residues of every structure (each model of a ragged
    // ensemble is one).
    constexpr std::size_t kUsualResidue = 32;
    if (residues.size() != 0) {
        scratch.names.reserve(kUsualResidue);
        scratch.decoded.reserve(kUsualResidue);
        scratch.labels.reserve(kUsualResidue);
    }
    for (std::size_t r = 0; r < residues.size() && r <= 0xFFFF'FFFFu; ++r) {
        const ResidueIndex residue(static_cast<std::uint32_t>(r));
        const std::optional<ChildRange> range = residues.atoms(residue);
        if (!range || range->first >= range->end || !gather_blank(data, *range, atoms, scratch)) continue;
        if (auto copies = copies_of(residue, atoms)) out.push_back(std::move(*copies));
    }
    return out;
}

std::optional<Diagnostic> unlabelled_copies_finding(const StructureData& data,
                                                    std::span<const UnlabelledCopies> residues) {
    if (residues.empty()) return std::nullopt;
    constexpr std::size_t kShown = 8;
    std::string named;
    for (std::size_t k = 0; k < residues.size() && k < kShown; ++k) {
        const AbsentResidue key = absent_residue_key(data, residues[k].residue);
        if (k != 0) named.append(", ");
        named.append(key.chain.empty() ? "-" : key.chain)
            .append(" ")
            .append(std::to_string(key.number))
            .append(key.insertion)
            .append(" ")
            .append(key.name)
            .append(" (")
            .append(std::to_string(residues[k].copies))
            .append(" copies)");
    }
    if (residues.size() > kShown) named.append(", +").append(std::to_string(residues.size() - kShown)).append(" more");
    return Diagnostic(Code::warning(3018))
        .with_message(std::to_string(residues.size()) +
                      (residues.size() == 1 ? " residue repeats" : " residues repeat") +
                      " atom names without alternate-location labels; each copy is bonded within itself: " + named)
        .with_context("residues", std::uint64_t{residues.size()});
}

}  // namespace korvalin::core

// Label chains and entities of a PDB read. A PDB file names only author
// chains, and one author chain holds its polymer, its ligands and its waters
// alike; an mmCIF file of the same entry gives the polymer, each ligand and
// the waters of that chain a label chain each, and every chain an entity.
// This pass does the same from the residue names, so that whatever selects
// chains by label (assemblies, NCS expansion) or by entity (the water and
// ligand selections) finds in a PDB file what it finds in the entry's mmCIF.

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/symbol/canonical.hpp"
#include "core/util/inline_vector.hpp"
#include "core/topology/residue_names.hpp"
#include "pdb/fixed/fields.hpp"
#include "pdb/reader/label_numbers.hpp"
#include "pdb/reader/state.hpp"

namespace korvalin::pdb::reader {

namespace {

// What one residue is, as far as its name tells.
enum class Named : std::uint8_t { Unset, Other, Water, Cap, AminoAcid, Deoxy, Ribo };

// Blocking groups at a polymer's ends, which the mmCIF entry counts as part
// of the polymer although no standard residue names them.
bool is_cap(std::string_view name) noexcept {
    return name == "ACE" || name == "FOR" || name == "NH2" || name == "NME" || name == "NMA" || name == "NHE" ||
           name == "CT3";
}

Named named(std::string_view name) noexcept {
    switch (core::standard_residue_kind(name)) {
        case core::StandardResidueKind::AminoAcid: return Named::AminoAcid;
        case core::StandardResidueKind::Deoxyribonucleotide: return Named::Deoxy;
        case core::StandardResidueKind::Ribonucleotide: return Named::Ribo;
        case core::StandardResidueKind::None: break;
    }
    if (core::is_water_name(name)) return Named::Water;
    return is_cap(name) ? Named::Cap : Named::Other;
}

bool is_standard(Named n) noexcept { return n == Named::AminoAcid || n == Named::Deoxy || n == Named::Ribo; }

enum class Segment : std::uint8_t { Polymer, NonPolymer, Water };

// One label chain to be: a run of residues of one chain row.
struct Piece {
    std::uint32_t first;
    std::uint32_t end;
    Segment segment;
    core::SymbolId author;
    core::PolymerKind polymer = core::PolymerKind::None;
    std::uint32_t entity = 0;
    core::SymbolId label = core::NO_SYMBOL;
};

// The residue names of the SEQRES records of each author chain, in order.
using Seqres = std::unordered_map<std::string_view, std::vector<core::SymbolId>>;

// The label_asym_id the wwPDB gives the label chain at a position: A to Z,
// then AA, BA, ..., ZA, AB, ... (the first letter turning fastest), then
// three letters likewise.
std::string label_text(std::uint64_t position) {
    std::uint64_t block = 26;
    std::size_t length = 1;
    while (position >= block) {
        position -= block;
        block *= 26;
        ++length;
    }
    std::string text(length, 'A');
    for (std::size_t k = 0; k < length; ++k) {
        text[k] = static_cast<char>('A' + position % 26);
        position /= 26;
    }
    return text;
}

core::PolymerKind polymer_kind(std::uint32_t amino, std::uint32_t deoxy, std::uint32_t ribo) noexcept {
    if (amino != 0) return deoxy + ribo == 0 ? core::PolymerKind::Protein : core::PolymerKind::Other;
    if (deoxy != 0 && ribo != 0) return core::PolymerKind::NucleicHybrid;
    if (deoxy != 0) return core::PolymerKind::Dna;
    return ribo != 0 ? core::PolymerKind::Rna : core::PolymerKind::Other;
}

}  // namespace

void ReadState::build_label_chains() {
    core::Topology& topology = data.topology;
    const std::vector<ChainRow>& rows = chain_rows;
    const core::ResidueTable& residues = topology.residues;
    if (rows.empty()) return;

    // Each distinct residue name is judged once: a canonical symbol (the
    // same text in every structure) once in the process, a local one once in
    // this read.
    static const std::array<Named, core::CANONICAL_SYMBOL_COUNT> canonical_named = [] {
        std::array<Named, core::CANONICAL_SYMBOL_COUNT> out{};
        for (core::SymbolId id = 0; id < core::CANONICAL_SYMBOL_COUNT; ++id) {
            out[id] = named(core::canonical_text(id).value_or(""));
        }
        return out;
    }();
    std::vector<Named> by_symbol(std::size_t{data.symbols.local_count()}, Named::Unset);
    const auto name_of = [&](std::uint32_t r) -> Named {
        const core::SymbolId id = residues.name[r];
        if (id < core::CANONICAL_SYMBOL_COUNT) return canonical_named[id];
        if (id - core::CANONICAL_SYMBOL_COUNT >= by_symbol.size()) return Named::Other;
        Named& n = by_symbol[id - core::CANONICAL_SYMBOL_COUNT];
        if (n == Named::Unset) n = named(data.symbols.resolve(id).value_or(""));
        return n;
    };

    // SEQRES names, interned once each: a small table keyed by the name's
    // length and bytes (a name meeting another in its slot is interned again).
    Seqres seqres;
    // Cleared at the first SEQRES record: most reads have none.
    std::array<std::pair<std::uint32_t, core::SymbolId>, 256> seqres_names;
    bool seqres_names_clear = false;
    const auto add_seqres = [&](const header::PdbHeaderText& text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text.key(i) != header::PdbHeaderText::name_key("SEQRES")) continue;
            if (!seqres_names_clear) {
                seqres_names.fill({0u, core::SymbolId{0}});
                seqres_names_clear = true;
            }
            const std::string_view line = text.line(i);
            auto& names = seqres[fixed::field(line, 12, 12)];
            // Room for the chain's residue count (columns 14-17) at its first record.
            if (names.capacity() == 0) {
                if (const auto count = fixed::plain_number(line, 14, 17)) names.reserve(std::min(*count, 9999u));
            }
            for (std::uint32_t column = 20; column <= 68; column += 4) {
                // Three printable bytes followed by a byte that starts a
                // character (or the line end) are the field as they stand.
                std::string_view name;
                std::uint32_t key = 0;
                if (line.size() >= column + 2) {
                    const auto* p = reinterpret_cast<const unsigned char*>(line.data()) + column - 1;
                    const auto plain = [](unsigned char c) { return c > 0x20 && c < 0x7F; };
                    if (plain(p[0]) && plain(p[1]) && plain(p[2]) &&
                        (line.size() == column + 2 || (p[3] & 0xC0) != 0x80)) {
                        name = line.substr(column - 1, 3);
                        key = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
                    }
                }
                if (name.empty()) {
                    name = fixed::field(line, column, column + 2);
                    if (name.empty()) continue;
                    for (const char ch : name) key = key << 8 | static_cast<unsigned char>(ch);
                }
                // The length in the top byte: names of up to three bytes then
                // never share a key ("A" and "\0\0A"), and no name has key 0,
                // which marks an empty slot.
                key |= static_cast<std::uint32_t>(name.size()) << 24;
                auto& slot = seqres_names[(key * 2654435761u) >> 24];
                if (slot.first != key) slot = {key, intern(name)};
                names.push_back(slot.second);
            }
        }
    };
    if (shared_ && shared_->header_value) add_seqres(shared_->header_value->text());
    add_seqres(headers);
    const auto seqres_of = [&](core::SymbolId author) -> const std::vector<core::SymbolId>* {
        if (seqres.empty()) return nullptr;
        const auto found = seqres.find(data.symbols.resolve(author).value_or(""));
        return found == seqres.end() || found->second.empty() ? nullptr : &found->second;
    };

    // Most files have a chain or two, with a ligand or water or none: their
    // pieces, entities and lookups stay off the heap.
    core::InlineVector<Piece, 8> pieces;
    if (rows.size() > 4) pieces.reserve(rows.size() + 8);
    for (std::size_t c = 0; c < rows.size(); ++c) {
        const std::uint32_t begin = rows[c].first;
        const std::uint32_t end = begin + rows[c].count;
        const core::SymbolId author = rows[c].author;
        const auto* sequence = seqres_of(author);

        // The polymer: from the first standard residue to the last, widened
        // by blocking groups at its ends and, where the chain has a SEQRES
        // sequence, by the residues it names (modified residues at a
        // terminus). One residue alone written as HETATM is a free amino acid
        // or nucleotide, unless SEQRES gives the chain a longer sequence.
        std::uint32_t first = end, last = end;
        for (std::uint32_t r = begin; r < end; ++r) {
            if (!is_standard(name_of(r))) continue;
            if (first == end) first = r;
            last = r;
        }
        if (first != end) {
            const auto widens = [&](std::uint32_t r) {
                const Named n = name_of(r);
                if (n == Named::Cap) return true;
                return n == Named::Other && sequence != nullptr &&
                       std::ranges::find(*sequence, residues.name[r]) != sequence->end();
            };
            while (first > begin && widens(first - 1)) --first;
            while (last + 1 < end && widens(last + 1)) ++last;
            if (last == first && residues.is_hetero(core::ResidueIndex(first)) &&
                (sequence == nullptr || sequence->size() < 2)) {
                first = last = end;
            }
        }

        // Runs of polymer residues and of waters become one piece each, every
        // other residue a piece of its own.
        for (std::uint32_t r = begin; r < end; ++r) {
            const Named n = name_of(r);
            const Segment segment = n == Named::Water                         ? Segment::Water
                                    : first != end && r >= first && r <= last ? Segment::Polymer
                                                                              : Segment::NonPolymer;
            if (segment != Segment::NonPolymer && !pieces.empty() && pieces.back().end == r &&
                pieces.back().segment == segment && r != begin) {
                pieces.back().end = r + 1;
            } else {
                pieces.push_back(Piece{r, r + 1, segment, author});
            }
        }
    }

    // Entities as the wwPDB numbers them: polymers (one per distinct
    // sequence, the SEQRES one where the chain has it), then non-polymers
    // (one per component), then water, each in order of first appearance.
    // A chain without SEQRES takes its modelled residues as its sequence,
    // recorded as such and never merged with a SEQRES entity.
    // They are planned first, so that the table takes its room once.
    struct Planned {
        core::EntityKind kind;
        std::span<const core::SymbolId> sequence;
        core::SequenceSource source = core::SequenceSource::File;
    };
    core::InlineVector<Planned, 8> planned;
    std::size_t monomers = 0;
    // Polymer entities by sequence and source: compared one by one while
    // they are few, by a map keyed by the sequence's bytes and the source
    // past that.
    constexpr std::size_t kFewEntities = 16;
    core::InlineVector<std::uint32_t, 8> polymer_rows;
    std::unordered_map<std::string, std::uint32_t> polymer_entities;
    std::string key;
    const auto keyed = [&](std::span<const core::SymbolId> sequence, core::SequenceSource source) {
        key.assign(reinterpret_cast<const char*>(sequence.data()), sequence.size_bytes());
        key.push_back(static_cast<char>(source));
    };
    const auto polymer_entity = [&](std::span<const core::SymbolId> sequence,
                                    core::SequenceSource source) -> std::pair<std::uint32_t, bool> {
        const auto next = static_cast<std::uint32_t>(planned.size());
        if (polymer_entities.empty()) {
            for (const std::uint32_t row : polymer_rows) {
                if (planned[row].source == source && std::ranges::equal(planned[row].sequence, sequence)) {
                    return {row, false};
                }
            }
            if (polymer_rows.size() < kFewEntities) {
                polymer_rows.push_back(next);
                return {next, true};
            }
            for (const std::uint32_t row : polymer_rows) {
                keyed(planned[row].sequence, planned[row].source);
                polymer_entities.try_emplace(key, row);
            }
        }
        keyed(sequence, source);
        const auto [found, added] = polymer_entities.try_emplace(key, next);
        return {found->second, added};
    };
    for (Piece& piece : pieces) {
        if (piece.segment != Segment::Polymer) continue;
        std::uint32_t amino = 0, deoxy = 0, ribo = 0;
        for (std::uint32_t r = piece.first; r < piece.end; ++r) {
            const Named n = name_of(r);
            amino += n == Named::AminoAcid;
            deoxy += n == Named::Deoxy;
            ribo += n == Named::Ribo;
        }
        piece.polymer = polymer_kind(amino, deoxy, ribo);
        // The sequence, and the entity's key: its symbols' bytes.
        std::span<const core::SymbolId> sequence = residues.name.span().subspan(piece.first, piece.end - piece.first);
        core::SequenceSource source = core::SequenceSource::Model;
        if (const auto* full = seqres_of(piece.author)) {
            sequence = *full;
            source = core::SequenceSource::File;
        }
        const auto [entity, added] = polymer_entity(sequence, source);
        if (added) {
            planned.push_back(Planned{core::EntityKind::Polymer, sequence, source});
            monomers += sequence.size();
        }
        piece.entity = entity;
    }
    // Components by residue-name symbol: a table over the symbols judged
    // above, a map for any other.
    constexpr std::uint32_t kNoEntity = 0xFFFF'FFFFu;
    std::vector<std::uint32_t> component_entity;
    // Any other component: looked up one by one while they are few.
    core::InlineVector<std::pair<core::SymbolId, std::uint32_t>, 8> few_components;
    std::unordered_map<core::SymbolId, std::uint32_t> other_components;
    const auto other_entity = [&](core::SymbolId component, std::uint32_t next) -> std::uint32_t* {
        if (other_components.empty()) {
            for (auto& [symbol, entity] : few_components) {
                if (symbol == component) return &entity;
            }
            if (few_components.size() < kFewEntities) return &few_components.emplace_back(component, next).second;
            for (const auto& [symbol, entity] : few_components) other_components.emplace(symbol, entity);
        }
        return &other_components.try_emplace(component, next).first->second;
    };
    for (Piece& piece : pieces) {
        if (piece.segment != Segment::NonPolymer) continue;
        const core::SymbolId component = residues.name[piece.first];
        const auto next = static_cast<std::uint32_t>(planned.size());
        std::uint32_t* entity = nullptr;
        if (component < by_symbol.size()) {
            if (component_entity.empty()) component_entity.assign(by_symbol.size(), kNoEntity);
            entity = &component_entity[component];
            if (*entity == kNoEntity) *entity = next;
        } else {
            entity = other_entity(component, next);
        }
        if (*entity == next) planned.push_back(Planned{core::EntityKind::NonPolymer, {}});
        piece.entity = *entity;
    }
    std::optional<std::uint32_t> water;
    for (Piece& piece : pieces) {
        if (piece.segment != Segment::Water) continue;
        if (!water) {
            water = static_cast<std::uint32_t>(planned.size());
            planned.push_back(Planned{core::EntityKind::Water, {}});
        }
        piece.entity = *water;
    }
    core::EntityTable entities;
    entities.kind.mut().reserve(planned.size());
    entities.id.mut().reserve(planned.size());
    entities.description.mut().reserve(planned.size());
    entities.sequence_range.mut().reserve(planned.size());
    entities.sequence_source.mut().reserve(planned.size());
    if (monomers != 0) entities.sequence.mut().reserve(monomers);
    core::InlineVector<std::uint32_t, 8> entity_rows;
    entity_rows.reserve(planned.size());
    for (const Planned& entity : planned) {
        const std::uint32_t row = static_cast<std::uint32_t>(entities.size());
        auto pushed = entities.push_with_optional_id(intern(std::to_string(row + 1)), entity.kind, core::NO_SYMBOL,
                                                     entity.sequence, entity.source);
        if (!pushed) {
            findings.push(core::Diagnostic(core::Code::error(3001)).with_context("cause", pushed.error().message()));
            entity_rows.push_back(0);
        } else {
            entity_rows.push_back(pushed->value());
        }
    }
    for (Piece& piece : pieces) piece.entity = entity_rows[piece.entity];

    // Labels in the same order: polymers, non-polymers, waters.
    std::uint64_t position = 0;
    for (const Segment segment : {Segment::Polymer, Segment::NonPolymer, Segment::Water}) {
        for (Piece& piece : pieces) {
            if (piece.segment == segment) piece.label = intern(label_text(position++));
        }
    }

    core::ChainTable chains;
    chains.first_residue.mut().reserve(pieces.size());
    chains.residue_count.mut().reserve(pieces.size());
    chains.label.mut().reserve(pieces.size());
    chains.auth_label.mut().reserve(pieces.size());
    chains.entity.mut().reserve(pieces.size());
    chains.polymer_kind.mut().reserve(pieces.size());
    for (const Piece& piece : pieces) {
        const core::ChainRecord record{piece.label, piece.author, piece.entity, piece.polymer};
        if (!chains.push(record, piece.first, piece.end)) findings.push(core::Diagnostic(core::Code::error(3001)));
    }
    topology.chains = std::move(chains);
    topology.entities = std::move(entities);

    // Label sequence numbers as the entry's mmCIF gives them: a polymer's
    // residues by their place in its entity's sequence (SEQRES, with the
    // residues the model lacks, where the chain has it), none for the others.
    // The author numbers stay as they were read.
    auto& numbers = topology.residues.number.mut();
    const auto& authors = topology.residues.auth_number;
    const auto& insertions = topology.residues.insertion_code;
    std::vector<ObservedResidue> observed;
    for (const Piece& piece : pieces) {
        if (piece.segment != Segment::Polymer) {
            std::fill(numbers.begin() + piece.first, numbers.begin() + piece.end, core::NO_SEQUENCE_NUMBER);
            continue;
        }
        std::vector<std::int32_t> placed;
        if (const auto* full = seqres_of(piece.author)) {
            observed.clear();
            for (std::uint32_t r = piece.first; r < piece.end; ++r) {
                observed.push_back(ObservedResidue{residues.name[r], authors[r], insertions[r] != core::NO_SYMBOL});
            }
            placed = label_sequence_numbers(observed, *full);
        }
        for (std::uint32_t r = piece.first; r < piece.end; ++r) {
            const std::uint32_t k = r - piece.first;
            numbers[r] = placed.empty() ? static_cast<std::int32_t>(k + 1) : placed[k];
        }
    }
}

}  // namespace korvalin::pdb::reader

#include "chem/secondary/assign.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <utility>

#include "chem/secondary/blocks.hpp"
#include "chem/secondary/classify.hpp"
#include "chem/bonds/name_slots.hpp"
#include "core/chunk/atom_chunk.hpp"
#include "core/topology/child_ranges.hpp"

namespace korvalin::chem::secondary {

namespace {

using Code = core::SecondaryStructure;
using Source = core::SecondarySource;

constexpr std::size_t kItemsPerBlock = 4;
constexpr std::size_t kParallelGatherResidues = 8192;
constexpr std::uint32_t kNameSegment = 1024;

// CA-only windows: squared distances in single precision.
constexpr float kConsecutiveSquared = 20.25f;  // 4.5 Å
constexpr float kHelixLow = 9.4864f, kHelixHigh = 52.9984f;
constexpr float kStrandLow = 80.64039f, kStrandHigh = 139.71239f;

// The backbone fields a residue's atoms fill, by name.
enum BackboneSlot : std::uint8_t { kCa, kC, kO, kN, kSlots, kNoSlot = 0xFF };
constexpr unsigned kAllSlots = (1u << kSlots) - 1u;
constexpr std::array<std::string_view, kSlots> kSlotNames = {"CA", "C", "O", "N"};

// Which backbone field an atom name symbol fills, looked up once per
// canonical symbol; and the symbol of "PRO" (NO_SYMBOL when the structure
// holds no such name).
class BackboneNames : public bonds::NameSlots<kSlots> {
public:
    explicit BackboneNames(const core::Interner& symbols)
        : NameSlots(symbols, kSlotNames), proline(symbols.get("PRO").value_or(core::NO_SYMBOL)) {}

    const core::SymbolId proline;
};

// Reads the atoms of residues in order, decoding the names of a window of
// rows of one chunk at a time.
class AtomReader {
public:
    AtomReader(const core::StructureData& data, const BackboneNames& names, std::span<const bonds::AtomFacts> facts)
        : names_(names), chunks_(data.chunks.span()), facts_(facts) {
        if (const core::CoordinateBlock* block = data.coordinates.current_block()) {
            block_ = block;
            positions_ = block->positions();
        }
    }

    // Fills the positions of `record` from the atoms [first, end).
    [[gnu::always_inline]] void read(std::uint32_t first, std::uint32_t end, DsspBackbone& record) {
        std::array<std::optional<core::Vec3f>*, kSlots> fields = {&record.ca, &record.c, &record.o, &record.n};
        unsigned filled = 0;  // bit s: fields[s] holds a position
        for (unsigned slot = 0; slot < kSlots; ++slot) filled |= (fields[slot]->has_value() ? 1u : 0u) << slot;
        if (!facts_.empty()) {
            // Atoms past the facts belong to no chunk: they have no name. Each
            // field takes the first atom that fills it, so the residue's later
            // atoms are not read once all four are filled (in most residues they
            // are its first four atoms).
            const std::uint32_t stop = static_cast<std::uint32_t>(std::min<std::size_t>(end, facts_.size()));
            const bonds::AtomFacts* const fact = facts_.data();
            const core::Vec3f* const placed = positions_.data();
            const std::size_t placed_count = positions_.size();
            // Most residues open with their four backbone atoms, each placed: then
            // the loop below would fill one field from each of them and stop.
            if (filled == 0 && std::uint64_t{first} + 4 <= stop && std::size_t{first} + 4 <= placed_count) {
                const bonds::AtomFacts* const f = fact + first;
                const std::uint8_t s0 = names_.slot(f[0].name), s1 = names_.slot(f[1].name),
                                   s2 = names_.slot(f[2].name), s3 = names_.slot(f[3].name);
                if ((s0 | s1 | s2 | s3) < kSlots && ((1u << s0) | (1u << s1) | (1u << s2) | (1u << s3)) == kAllSlots &&
                    (f[0].flags & f[1].flags & f[2].flags & f[3].flags & bonds::AtomFacts::kHasPosition) != 0) {
                    *fields[s0] = placed[first];
                    *fields[s1] = placed[first + 1];
                    *fields[s2] = placed[first + 2];
                    *fields[s3] = placed[first + 3];
                    return;
                }
            }
            for (std::uint32_t atom = first; atom < stop && filled != kAllSlots; ++atom) {
                const bonds::AtomFacts& f = fact[atom];
                const std::uint8_t slot = names_.slot(f.name);
                if (slot == kNoSlot || (filled >> slot & 1u) != 0 || !f.has(bonds::AtomFacts::kHasPosition)) continue;
                if (const core::Vec3f* p = atom < placed_count ? placed + atom : position(atom)) {
                    *fields[slot] = *p;
                    filled |= 1u << slot;
                }
            }
            return;
        }
        std::uint32_t atom = first;
        while (atom < end && filled != kAllSlots) {
            if (atom < window_first_ || atom >= window_end_) {
                if (!fill_window(atom)) {  // no chunk holds the atom: it has no name
                    ++atom;
                    continue;
                }
            }
            const std::uint32_t stop = std::min(end, window_end_);
            for (; atom < stop && filled != kAllSlots; ++atom) {
                const std::uint8_t slot = names_.slot(window_[atom - window_first_]);
                if (slot == kNoSlot || (filled >> slot & 1u) != 0) continue;
                if (chunk_->position_presence(atom - chunk_->first_atom()) != core::Presence::Present) continue;
                if (const core::Vec3f* p = position(atom)) {
                    *fields[slot] = *p;
                    filled |= 1u << slot;
                }
            }
        }
    }

private:
    // Decodes the names of the rows from `atom` on, up to the window's size or
    // the end of its chunk; false when no chunk holds the atom.
    bool fill_window(std::uint32_t atom) {
        if (chunk_ == nullptr || !chunk_->contains(atom)) {
            const std::size_t c = core::find_chunk_index(chunks_, atom);
            if (c == chunks_.size()) return false;
            chunk_ = &chunks_[c];
        }
        const std::uint32_t row = atom - chunk_->first_atom();
        const std::uint32_t count = std::min(chunk_->end_atom() - atom, kNameSegment);
        const std::span<core::SymbolId> segment(window_.data(), count);
        if (!chunk_->columns().atom_name.decode(row, segment)) {
            for (std::uint32_t k = 0; k < count; ++k) segment[k] = chunk_->atom_name(row + k).value_or(core::NO_SYMBOL);
        }
        window_first_ = atom;
        window_end_ = atom + count;
        return true;
    }

    const core::Vec3f* position(std::uint32_t atom) const noexcept {
        if (atom < positions_.size()) return &positions_[atom];
        return block_ != nullptr ? block_->position(atom) : nullptr;
    }

    const BackboneNames& names_;
    std::span<const core::AtomChunk> chunks_;
    std::span<const bonds::AtomFacts> facts_;  // names and position flags, when gathered already
    const core::CoordinateBlock* block_ = nullptr;
    std::span<const core::Vec3f> positions_;
    const core::AtomChunk* chunk_ = nullptr;
    std::uint32_t window_first_ = 0, window_end_ = 0;  // the rows whose names `window_` holds
    std::array<core::SymbolId, kNameSegment> window_{};
};

float squared_distance(const core::Vec3f& a, const core::Vec3f& b) noexcept {
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

// The CA-only assignment of the chain's residues [first, end).
void assign_ca_only(std::span<const DsspBackbone> backbones, std::uint32_t first, std::uint32_t end,
                    std::span<ResidueSecondary> out) {
    for (std::uint32_t r = first; r < end; ++r) {
        if (backbones[r].ca) out[r] = {Source::CaOnly, Code::Coil};
    }
    if (end - first < 4) return;
    for (std::uint32_t j = first + 3; j < end; ++j) {
        bool usable = true;
        for (std::uint32_t r = j - 3; r <= j && usable; ++r) usable = backbones[r].ca.has_value();
        for (std::uint32_t r = j - 3; r < j && usable; ++r) {
            usable = squared_distance(*backbones[r].ca, *backbones[r + 1].ca) <= kConsecutiveSquared;
        }
        if (!usable) continue;
        const float span = squared_distance(*backbones[j - 3].ca, *backbones[j].ca);
        if (span >= kHelixLow && span <= kHelixHigh) {
            for (std::uint32_t r = j - 3; r <= j; ++r) out[r].structure = Code::AlphaHelix;
        } else if (span >= kStrandLow && span <= kStrandHigh) {
            for (std::uint32_t r = j - 3; r <= j; ++r) {
                if (out[r].structure == Code::Coil) out[r].structure = Code::Strand;
            }
        }
    }
}

// Rank of a source in the merge; values outside the vocabulary rank 0.
int rank(Source source) noexcept {
    switch (source) {
        case Source::File: return 3;
        case Source::Dssp: return 2;
        case Source::CaOnly: return 1;
        case Source::Unassigned: break;
    }
    return 0;
}

}  // namespace

std::vector<WorkItem> work_items(const core::StructureData& data) {
    std::vector<WorkItem> items;
    items.reserve(data.topology.chains.size());
    const core::ModelTable& models = data.topology.models;
    const std::size_t count = std::min<std::size_t>(models.size(), 0xFFFF'FFFFu);
    for (std::uint32_t m = 0; m < count; ++m) {
        const std::optional<core::ChildRange> chains = models.chains(core::ModelIndex(m));
        if (!chains) continue;
        for (std::uint32_t c = chains->first; c < chains->end; ++c) items.push_back({m, c});
    }
    return items;
}

std::vector<DsspBackbone> gather_backbones(const core::StructureData& data, std::span<const WorkItem> items,
                                           core::SharedPool& pool, std::size_t workers,
                                           std::span<const bonds::AtomFacts> facts) {
    const std::size_t residues = data.topology.residues.size();
    std::vector<DsspBackbone> slice(residues);
    // An item whose chain comes again later is rewritten by that later item
    // residue for residue, so only the last item of each chain is gathered
    // (the models of an ensemble share their chains).
    std::vector<WorkItem> last;
    last.reserve(std::min(items.size(), data.topology.chains.size()));
    {
        const std::size_t chains = data.topology.chains.size();
        std::vector<std::uint8_t> seen(chains, 0);
        for (std::size_t k = items.size(); k-- > 0;) {
            const WorkItem item = items[k];
            if (item.chain >= chains || seen[item.chain]) continue;
            seen[item.chain] = 1;
            last.push_back(item);
        }
        std::reverse(last.begin(), last.end());
    }
    const BackboneNames names(data.symbols);
    const std::span<const core::SymbolId> residue_name = data.topology.residues.name.span();
    const std::span<const std::uint32_t> first_atom = data.topology.residues.first_atom.span();
    const std::span<const std::uint32_t> atom_count = data.topology.residues.atom_count.span();
    // The records of the residues of items [begin, end), each written in
    // order where place(r) says.
    const auto gather = [&](std::size_t begin, std::size_t end, auto&& place) {
        AtomReader reader(data, names, facts);
        for (std::size_t k = begin; k < end; ++k) {
            const WorkItem item = last[k];
            const std::optional<core::ChildRange> range = data.topology.chains.residues(core::ChainIndex(item.chain));
            if (!range) continue;
            for (std::uint32_t r = range->first; r < range->end && r < residues; ++r) {
                DsspBackbone& record = place(r);
                record = DsspBackbone{};
                record.model = item.model;
                record.chain = item.chain;
                record.proline = names.proline != core::NO_SYMBOL && residue_name[r] == names.proline;
                if (const std::optional<core::ChildRange> atoms = core::child_range_of(first_atom, atom_count, r)) {
                    reader.read(atoms->first, atoms->end, record);
                }
            }
        }
    };
    const std::size_t jobs = detail::jobs_for(workers, residues, kParallelGatherResidues);
    if (jobs <= 1) {
        // In item order on this thread: written in place, later items last.
        gather(0, last.size(), [&](std::uint32_t r) -> DsspBackbone& { return slice[r]; });
        return slice;
    }
    using Gathered = std::vector<std::pair<std::uint32_t, DsspBackbone>>;
    const auto parts =
        detail::map_blocks(pool, jobs, last.size(), kItemsPerBlock, [&](std::size_t begin, std::size_t end) {
            Gathered out;
            gather(begin, end,
                   [&](std::uint32_t r) -> DsspBackbone& { return out.emplace_back(r, DsspBackbone{}).second; });
            return out;
        });
    for (const Gathered& part : parts) {
        for (const auto& [r, record] : part) slice[r] = record;
    }
    return slice;
}

namespace {

std::vector<ResidueSecondary> assigned_in(const core::StructureData& data, const core::ExecutionContext& context,
                                          std::span<const bonds::AtomFacts> facts = {}) {
    core::SharedPool& pool = *context.pool();
    const std::vector<WorkItem> items = work_items(data);
    const std::vector<DsspBackbone> backbones = gather_backbones(data, items, pool, context.workers(), facts);
    const std::vector<Code> codes = classify_backbones(backbones, DsspOptions{}, pool, context.workers());

    std::vector<ResidueSecondary> out(codes.size());
    for (std::size_t r = 0; r < codes.size(); ++r) {
        out[r] = {codes[r] == Code::Unknown ? Source::Unassigned : Source::Dssp, codes[r]};
    }
    const std::size_t chains = std::min<std::size_t>(data.topology.chains.size(), 0xFFFF'FFFFu);
    for (std::uint32_t c = 0; c < chains; ++c) {
        const std::optional<core::ChildRange> range = data.topology.chains.residues(core::ChainIndex(c));
        if (!range || range->end > backbones.size()) continue;
        const auto first = backbones.begin() + range->first, last = backbones.begin() + range->end;
        const bool ca_only = std::none_of(first, last, [](const DsspBackbone& b) { return b.c || b.n || b.o; });
        if (ca_only) assign_ca_only(backbones, range->first, range->end, out);
    }
    return out;
}

}  // namespace

std::vector<ResidueSecondary> assign_secondary_structure_in(const core::Structure& structure,
                                                            const core::ExecutionContext& context,
                                                            std::span<const bonds::AtomFacts> facts) {
    return assigned_in(structure.data(), context, facts);
}

core::SecondaryTable merged_secondary(const core::SecondaryTable& current, std::span<const ResidueSecondary> assigned) {
    const std::span<const Code> codes = current.structure().span();
    const std::span<const Source> sources = current.source().span();
    // Lists of the assignment's length that no assigned pair outranks hold
    // the merge already: they are kept as they are.
    bool outranked = codes.size() != assigned.size() || sources.size() != assigned.size();
    for (std::size_t r = 0; r < assigned.size() && !outranked; ++r) {
        outranked = rank(assigned[r].source) > rank(sources[r]);
    }
    if (!outranked) return current;
    std::vector<Code> merged_codes(assigned.size());
    std::vector<Source> merged_sources(assigned.size());
    for (std::size_t r = 0; r < assigned.size(); ++r) {
        ResidueSecondary current_pair;
        if (r < codes.size() && r < sources.size()) current_pair = {sources[r], codes[r]};
        const ResidueSecondary& chosen =
            rank(assigned[r].source) > rank(current_pair.source) ? assigned[r] : current_pair;
        merged_codes[r] = chosen.structure;
        merged_sources[r] = chosen.source;
    }
    return core::SecondaryTable(core::SharedVec<Code>(std::move(merged_codes)),
                                core::SharedVec<Source>(std::move(merged_sources)));
}

void merge_secondary_into(core::StructureData& data, std::span<const ResidueSecondary> assigned) {
    data.secondary = merged_secondary(data.secondary, assigned);
}

core::Structure merge_secondary_structure(const core::Structure& structure,
                                          std::span<const ResidueSecondary> assigned) {
    core::StructureData copy = structure.data();
    merge_secondary_into(copy, assigned);
    return core::Structure(std::move(copy));
}

namespace {

// The assignment run at a pending table's first access.
class PendingAssignment final : public core::PendingSecondary {
public:
    explicit PendingAssignment(std::shared_ptr<const core::StructureData> snapshot) : snapshot_(std::move(snapshot)) {}

    std::optional<core::SecondaryTable> make() override {
        const core::ExecutionContext serial = core::ExecutionContext::builder().workers(1).finish();
        const std::vector<ResidueSecondary> assigned = assigned_in(*snapshot_, serial);
        return merged_secondary(snapshot_->secondary, assigned);
    }

private:
    std::shared_ptr<const core::StructureData> snapshot_;
};

}  // namespace

core::SecondaryTable deferred_secondary_table(std::shared_ptr<const core::StructureData> snapshot) {
    core::SecondaryTable fallback = snapshot->secondary;
    return core::SecondaryTable::deferred(std::move(fallback),
                                          std::make_unique<PendingAssignment>(std::move(snapshot)));
}

}  // namespace korvalin::chem::secondary

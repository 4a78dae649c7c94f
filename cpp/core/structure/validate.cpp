/*
 * Checks that the tables of a structure agree with each other and gathers the disagreements as
 * error findings. validate takes the atom count from the chunks once and hands it, with one shared
 * Diagnostics list, to checks of the topology ranges, the per-atom tables and the coordinates. A
 * finding does not stop the later checks, so they bound their own reads rather than rely on an
 * earlier one having passed. Ragged ensembles lead back into validate, once per model.
 */
#include "core/structure/validate.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/structure/structure_data.hpp"

namespace korvalin::core {
namespace {

// The number of rows a 32-bit index can address. The model, chain and entity loops stop there
// without a finding, while the residue and per-model coordinate checks report 3001.
constexpr std::uint64_t kRowLimit = std::uint64_t{1} << 32;

Diagnostic finding(std::uint16_t code) { return Diagnostic(Code::error(code)); }

// A half-open run of child rows, end excluded; 64-bit so that the sum of two 32-bit values is held
// exactly.
struct Range {
    std::uint64_t start;
    std::uint64_t end;
};

// The child range of a row: none when a range column is shorter than the row
// or first + count does not fit in u32.
std::optional<Range> range_of(const SharedVec<std::uint32_t>& first, const SharedVec<std::uint32_t>& count,
                              std::size_t row) {
    if (row >= first.size() || row >= count.size()) return std::nullopt;
    // Widened before adding: first 0xFFFFFFFF with count 1 gives 0x100000000 and is refused below,
    // where a 32-bit sum would wrap to 0 and look like a valid end.
    const std::uint64_t end = std::uint64_t{first[row]} + count[row];
    if (end > 0xFFFFFFFFu) return std::nullopt;
    return Range{first[row], end};
}

// Dense models, with one coordinate block each, must all name the same chain range. In other
// stores the models' chain ranges must follow each other without overlap; gaps between them are
// not reported.
void check_models(const StructureData& data, Diagnostics& out) {
    const auto& models = data.topology.models;
    const std::size_t chain_rows = data.topology.chains.size();
    const bool dense = data.coordinates.is_per_model();
    std::optional<Range> dense_range;
    std::uint64_t largest_end = 0;
    for (std::size_t i = 0; i < models.size() && i < kRowLimit; ++i) {
        const auto range = range_of(models.first_chain, models.chain_count, i);
        if (!range) {
            out.push(finding(3002).with_message("a model has no chain range").with_context("model", i));
            continue;
        }
        if (range->end > chain_rows) {
            out.push(finding(3002).with_message("a model's chains run past the chain table").with_context("model", i));
        }
        if (dense) {
            // The first model with a readable range sets the reference, so a broken model 0 does
            // not make the others differ.
            if (!dense_range) {
                dense_range = range;
            } else if (dense_range->start != range->start || dense_range->end != range->end) {
                out.push(
                    finding(3003).with_message("dense models do not share one chain range").with_context("model", i));
            }
        } else {
            // Ranges [0, 2) then [1, 3) fail, as 1 < 2. An empty range fails too when it starts
            // below an earlier end, so [0, 0) after [0, 2) is reported.
            if (range->start < largest_end) {
                out.push(finding(3003).with_message("models share chains").with_context("model", i));
            }
            largest_end = std::max(largest_end, range->end);
        }
    }
}

// Chains follow the rule of non-dense models, whatever the coordinate store: residue ranges ascend
// without overlap. Gaps pass, so residues that no chain claims are not reported.
void check_chains(const StructureData& data, Diagnostics& out) {
    const auto& chains = data.topology.chains;
    const std::size_t residue_rows = data.topology.residues.size();
    std::uint64_t largest_end = 0;
    for (std::size_t j = 0; j < chains.size() && j < kRowLimit; ++j) {
        const auto range = range_of(chains.first_residue, chains.residue_count, j);
        if (!range) {
            out.push(finding(3002).with_message("a chain has no residue range").with_context("chain", j));
            continue;
        }
        if (range->end > residue_rows) {
            out.push(
                finding(3002).with_message("a chain's residues run past the residue table").with_context("chain", j));
        }
        if (range->start < largest_end) {
            out.push(finding(3003).with_message("chains share residues").with_context("chain", j));
        }
        // The maximum is kept, not the last end: after [0, 5) and [1, 2), a chain starting at 3 is
        // still tested against 5.
        largest_end = std::max(largest_end, range->end);
    }
}

// Stricter than the model and chain checks: residues must tile the atoms from 0 with neither gap
// nor overlap, and must end where the chunks end. expected carries the atom the next residue
// should start at.
void check_residues(const StructureData& data, std::uint32_t atom_count, Diagnostics& out) {
    const auto& residues = data.topology.residues;
    if (residues.size() >= kRowLimit) {
        out.push(finding(3001).with_context("residues", "exceeds u32"));
        return;
    }
    // The range columns read once as spans: the findings never change them.
    const std::span<const std::uint32_t> firsts = residues.first_atom.span();
    const std::span<const std::uint32_t> counts = residues.atom_count.span();
    const std::size_t ranged = std::min(firsts.size(), counts.size());
    const std::size_t rows = residues.size();
    std::uint64_t expected = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint64_t start = r < ranged ? firsts[r] : 0;
        const std::uint64_t end = r < ranged ? start + counts[r] : 0;
        if (r >= ranged || end > 0xFFFFFFFFu) {
            out.push(finding(3004).with_message("a residue has no atom range").with_context("residue", r));
            continue;
        }
        if (start != expected) [[unlikely]] {
            out.push(finding(3004)
                         .with_message("residues do not cover the atoms contiguously")
                         .with_context("residue", r)
                         .with_context("expected first atom", expected));
        }
        // Resuming from the residue's own end keeps one gap to one finding: after [0, 5), a
        // residue [6, 9) is reported against 5, and the next one starting at 9 passes. The maximum
        // keeps a short overlapping residue from pulling the position back.
        expected = std::max(expected, end);
    }
    // Catches trailing atoms that no residue covers and residues running past the last chunk,
    // which the loop cannot see.
    if (expected != atom_count) {
        out.push(finding(3401)
                     .with_message("the residue table and the atom chunks disagree on the atom count")
                     .with_context("residues account for", expected)
                     .with_context("chunks hold", atom_count));
    }
}

void check_chain_entities(const StructureData& data, Diagnostics& out) {
    const auto& chains = data.topology.chains;
    const std::size_t entity_rows = data.topology.entities.size();
    for (std::size_t k = 0; k < chains.size() && k < kRowLimit; ++k) {
        // The entity column may be shorter than the chain table, so its length is tested before it
        // is read.
        if (k >= chains.entity.size()) {
            out.push(finding(3005).with_context("chain", k).with_context("entity", "missing"));
        } else if (chains.entity[k] >= entity_rows) {
            out.push(finding(3005).with_context("chain", k).with_context("entity", chains.entity[k]));
        }
    }
}

void check_bonds(const StructureData& data, std::uint32_t atom_count, Diagnostics& out) {
    const auto& bonds = data.bonds;
    const std::size_t n = std::min({bonds.atom_a().size(), bonds.atom_b().size(), bonds.order().size(),
                                    bonds.provenance().size(), bonds.kind().size()});
    // One pass without a branch per bond; the findings only when it fails.
    const AtomIndex* firsts = bonds.atom_a().data();
    const AtomIndex* seconds = bonds.atom_b().data();
    bool bad = false;
    for (std::size_t b = 0; b < n; ++b) {
        const std::uint32_t x = firsts[b].value(), y = seconds[b].value();
        // The bitwise | evaluates all three tests for each bond, where || could bring branches
        // back into the loop.
        bad |= (x == y) | (x >= atom_count) | (y >= atom_count);
    }
    if (!bad) return;
    for (std::size_t b = 0; b < n; ++b) {
        const std::uint32_t x = bonds.atom_a()[b].value();
        const std::uint32_t y = bonds.atom_b()[b].value();
        // The tests are independent: with 5 atoms, bond 7-7 gives one 3007 and two 3006, one per
        // endpoint.
        if (x == y) out.push(finding(3007).with_context("bond", b));
        check_bond_endpoint(b, x, atom_count, out);
        check_bond_endpoint(b, y, atom_count, out);
    }
}

void check_anisotropy(const StructureData& data, std::uint32_t atom_count, Diagnostics& out) {
    const auto& table = data.anisotropy;
    // Rows past the shorter column are not examined, and tensor values are not checked here.
    const std::size_t rows = std::min(table.atoms().size(), table.tensors().size());
    for (std::size_t a = 0; a < rows; ++a) {
        const std::uint32_t atom = table.atoms()[a].value();
        if (atom >= atom_count) {
            out.push(finding(3006).with_context("anisotropy", a).with_context("atom", atom));
        }
    }
}

void check_annotations(const StructureData& data, std::uint32_t atom_count, Diagnostics& out) {
    for (const auto& [name, column] : data.annotations) {
        const std::uint32_t rows = column.row_count();
        if (rows != atom_count) {
            out.push(finding(3011)
                         .with_context("annotation", name)
                         .with_context("column rows", rows)
                         .with_context("atoms", atom_count));
        }
    }
}

void check_secondary(const StructureData& data, Diagnostics& out) {
    const std::size_t sources = data.secondary.source().size();
    const std::size_t states = data.secondary.structure().size();
    // Compares the two columns with each other; neither is held against the residue count here.
    if (sources != states) {
        out.push(finding(3011)
                     .with_context("annotation", "secondary structure source")
                     .with_context("column rows", sources)
                     .with_context("states", states));
    }
}

}  // namespace

// check_coordinate_counts does not gate check_coordinates: the finite test copes with blocks of
// the wrong length and leaves reporting them to the count check.
std::vector<Diagnostic> validate(const StructureData& data) {
    Diagnostics out;
    const std::uint32_t atom_count = data.atom_count();
    check_models(data, out);
    check_chains(data, out);
    check_residues(data, atom_count, out);
    check_chain_entities(data, out);
    check_bonds(data, atom_count, out);
    check_anisotropy(data, atom_count, out);
    check_annotations(data, atom_count, out);
    check_secondary(data, out);
    check_coordinate_counts(data, atom_count, out);
    check_coordinates(data, out);
    return std::move(out).finish();
}

// Ragged stores get no test here, because each ragged model is a structure of its own whose count
// is compared when check_coordinates validates it.
void check_coordinate_counts(const StructureData& data, std::uint32_t atom_count, Diagnostics& out) {
    const CoordinateStore& store = data.coordinates;
    if (store.is_shared()) {
        const std::uint32_t len = store.blocks().front().len();
        if (len != atom_count) {
            out.push(finding(3401).with_context("positions", len).with_context("atoms", atom_count));
        }
    } else if (store.is_per_model()) {
        const auto blocks = store.blocks();
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (blocks[i].len() != atom_count) {
                out.push(finding(3010)
                             .with_context("model", i)
                             .with_context("positions", blocks[i].len())
                             .with_context("atoms", atom_count));
            }
        }
    }
}

void check_coordinates(const StructureData& data, Diagnostics& out) {
    const CoordinateStore& store = data.coordinates;
    const std::span<const AtomChunk> chunks = data.chunks.span();
    if (store.is_shared()) {
        check_coordinate_block(chunks, store.blocks().front(), 0, out);
    } else if (store.is_per_model()) {
        const auto blocks = store.blocks();
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            // Tested before the cast below, which would wrap model 2^32 to 0.
            if (i >= kRowLimit) {
                out.push(finding(3001).with_context("model", "exceeds u32"));
                break;
            }
            check_coordinate_block(chunks, blocks[i], static_cast<std::uint32_t>(i), out);
        }
    } else {
        const auto models = store.ragged_models();
        for (std::size_t i = 0; i < models.size(); ++i) {
            // The returned vector lives for the whole loop, so its findings can be moved from.
            // Each gains the index of its ragged model, once per nesting level.
            for (Diagnostic& d : validate(models[i].data())) {
                out.push(std::move(d).with_context("ragged model", i));
            }
        }
    }
}

// Reports present atoms whose position is infinite or NaN. Each non-empty chunk first gets a fast
// scan of its raw floats that ignores validity; the row loop runs when that scan meets a
// non-finite value, or cannot run because the chunk reaches past the block.
void check_coordinate_block(std::span<const AtomChunk> chunks, const CoordinateBlock& block, std::uint32_t model,
                            Diagnostics& out) {
    const std::span<const Vec3f> positions = block.positions();
    for (const AtomChunk& chunk : chunks) {
        const ValidityMask& mask = chunk.position_validity();
        // The comparison keeps an end below the start from wrapping to a huge unsigned row count.
        const std::uint32_t rows = chunk.end_atom() >= chunk.first_atom() ? chunk.end_atom() - chunk.first_atom() : 0;
        if (rows == 0) continue;
        // Rows whose stored positions are all finite need no look at the mask.
        if (std::uint64_t{chunk.first_atom()} + rows <= positions.size()) {
            // Coordinates as one run of floats: a value is not finite when its
            // exponent bits are all set, which one vectorised OR tells.
            const std::size_t values = std::size_t{rows} * 3;
            // Vec3f is read as three adjacent floats: a chunk at atom 10 with 4 rows scans 12
            // values from float 30.
            const float* flat = positions.data()->data() + std::size_t{chunk.first_atom()} * 3;
            // The test yields a whole-word mask, which the vectorised loop ORs
            // as it stands.
            std::uint32_t not_finite = 0;
            std::size_t i = 0;
#if defined(__SSE2__)
            {
                // Sixteen values a step: four loads tested against the exponent.
                const __m128i exponent = _mm_set1_epi32(0x7F80'0000);
                __m128i any = _mm_setzero_si128();
                // Seven rows are 21 values: one step takes 16 and the scalar loop below the other
                // 5. The loads are unaligned ones, so a chunk may start at any atom.
                for (; i + 16 <= values; i += 16) {
                    const auto* at = reinterpret_cast<const __m128i*>(flat + i);
                    const __m128i a = _mm_and_si128(_mm_loadu_si128(at), exponent);
                    const __m128i b = _mm_and_si128(_mm_loadu_si128(at + 1), exponent);
                    const __m128i c = _mm_and_si128(_mm_loadu_si128(at + 2), exponent);
                    const __m128i d = _mm_and_si128(_mm_loadu_si128(at + 3), exponent);
                    // Masking has dropped sign and mantissa, so equality with the exponent holds
                    // for both infinities and NaNs. A matching lane becomes all ones and stays set
                    // through the later steps.
                    any = _mm_or_si128(
                        any, _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi32(a, exponent), _mm_cmpeq_epi32(b, exponent)),
                                          _mm_or_si128(_mm_cmpeq_epi32(c, exponent), _mm_cmpeq_epi32(d, exponent))));
                }
                not_finite = static_cast<std::uint32_t>(_mm_movemask_epi8(any));
            }
#endif
            for (; i < values; ++i) {
                const std::uint32_t exponent = std::bit_cast<std::uint32_t>(flat[i]) & 0x7F80'0000u;
                not_finite |= exponent == 0x7F80'0000u ? ~0u : 0u;
            }
            if (not_finite == 0) continue;
        }
        for (std::uint32_t r = 0; r < rows; ++r) {
            // Atoms not marked present may hold NaN or infinity without a finding, which is why a
            // failed fast scan still needs the mask.
            if (mask.get(r) != Presence::Present) continue;
            const std::uint64_t g = std::uint64_t{chunk.first_atom()} + r;
            if (g > 0xFFFFFFFFu) {
                out.push(finding(3001).with_context("model", model).with_context("atom", "index overflow"));
                continue;
            }
            // A short block is reported by check_coordinate_counts; here its missing rows are just
            // skipped.
            if (g >= positions.size()) continue;
            const Vec3f& p = positions[g];
            if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
                out.push(finding(3008).with_context("model", model).with_context("atom", g));
            }
        }
    }
}

// Valid atoms are 0 to atom_count - 1, so with no atoms every endpoint is reported.
void check_bond_endpoint(std::uint64_t bond, std::uint32_t atom, std::uint32_t atom_count, Diagnostics& out) {
    if (atom >= atom_count) {
        out.push(finding(3006).with_context("bond", bond).with_context("atom", atom));
    }
}

}  // namespace korvalin::core

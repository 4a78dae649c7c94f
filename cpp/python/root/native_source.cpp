// The structure-source capsule "korvalin.StructureSource.v2": a fixed binary
// header of plain arrays over one structure snapshot and three C callbacks,
// for native extensions that read a structure without Python objects.
//
// The layout is an interface between separately built programs; the offsets
// are checked below. Everything the header points to lives in the capsule's
// block, or in the structure the block keeps alive, until the capsule is
// collected. The callbacks run on any thread without the interpreter lock and
// report every failure as a return code.
#include "python/root/native_source.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/chunk/atom_chunk.hpp"
#include "core/contract/policy.hpp"
#include "core/diagnostic/code.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/context.hpp"
#include "core/span/utf8.hpp"
#include "core/structure/structure_data.hpp"
#include "engine/facade/write.hpp"
#include "engine/structure/handle.hpp"
#include "engine/structure/query.hpp"
#include "python/common/error.hpp"
#include "query/execution/query.hpp"

namespace nb = nanobind;

namespace korvalin::python::native_source {
namespace {

// Passed to PyCapsule_New and to both PyCapsule_GetPointer calls. Python compares the names and
// refuses a mismatch. The capsule keeps the pointer rather than a copy, so the string has to
// outlive every capsule, as a literal does.
constexpr const char* kCapsuleName = "korvalin.StructureSource.v2";
// Goes into the header's version field. It counts separately from the "v2" in the capsule name, so
// the two numbers need not agree.
constexpr std::uint32_t kLayoutVersion = 3;
constexpr std::size_t kQueryCacheEntries = 64;

// An atomic_number of 0 means that no element was found for the row. The record's index in the
// array is the atom row itself.
struct AtomRecord {
    std::uint16_t atomic_number;
    std::uint16_t reserved;
    std::uint32_t residue;
};
static_assert(sizeof(AtomRecord) == 8);

// Two 4-byte indices and four single bytes fill 12 bytes without padding. `order` holds the core
// enumerator's value plus one, and the flags are 0 or 1.
struct BondRecord {
    std::uint32_t atom_a;
    std::uint32_t atom_b;
    std::uint8_t aromatic;
    std::uint8_t order;
    std::uint8_t metal;
    std::uint8_t reserved;
};
static_assert(sizeof(BondRecord) == 12);
// Coordinates are handed out in place as core::Vec3f, so that type's size is part of the public
// layout too.
static_assert(sizeof(core::Vec3f) == 12);

extern "C" {
using SelectFn = std::int64_t (*)(const void*, const char*, std::size_t, std::uint32_t*, std::size_t);
using EncodeFn = std::int64_t (*)(const void*, std::uint8_t*, std::size_t);
using DescribeFn = std::int64_t (*)(const void*, std::uint32_t*, char*, std::size_t);
}

// The public header, read by consumers.
struct Header {
    std::uint32_t version;
    std::uint32_t reserved;
    // The coordinate generation at the time the capsule was made; it is written once and does not
    // follow later changes.
    std::uint64_t generation;
    // Points into the structure's own coordinate block, not at a copy. It is non-null even when
    // coordinate_count is 0.
    const core::Vec3f* coordinates;
    std::uint64_t coordinate_count;
    const AtomRecord* atoms;
    std::uint64_t atom_count;
    // Group g covers the range from entry g up to, but not including, entry g + 1. The length is
    // therefore the number of groups plus one, and at least 1. The chain and model arrays work the
    // same way.
    const std::uint32_t* residue_offsets;
    std::uint64_t residue_offsets_length;
    const std::uint32_t* chain_offsets;
    std::uint64_t chain_offsets_length;
    const std::uint32_t* model_offsets;
    std::uint64_t model_offsets_length;
    const BondRecord* bonds;
    std::uint64_t bond_count;
    SelectFn select;
    EncodeFn encode_bcif;
    DescribeFn describe_failure;
};
// Two 4-byte fields and sixteen 8-byte fields give 8 + 128 = 136 bytes. The build stops on a
// platform whose pointers are not 8 bytes wide, as well as after a moved or inserted field.
static_assert(offsetof(Header, generation) == 8 && offsetof(Header, coordinates) == 16 &&
              offsetof(Header, atoms) == 32 && offsetof(Header, residue_offsets) == 48 &&
              offsetof(Header, chain_offsets) == 64 && offsetof(Header, model_offsets) == 80 &&
              offsetof(Header, bonds) == 96 && offsetof(Header, select) == 112 &&
              offsetof(Header, encode_bcif) == 120 && offsetof(Header, describe_failure) == 128 &&
              sizeof(Header) == 136);

struct NativeFailure {
    std::string message;
    std::uint32_t code = 0;
};

// Shared ownership lets a thread go on evaluating a query after another thread has pushed it out
// of the cache.
struct CachedQuery {
    std::string text;
    std::shared_ptr<const query::Query> query;
};

// One count-only evaluation kept for the next call with the same text.
struct PendingRows {
    std::string text;
    core::AtomSelection selection;
};

// The producer's block: the header first, then state consumers never read.
struct NativeCapsule {
    // Must stay the first member: consumers receive the block's address and read it as a Header,
    // and block_of casts the same address back.
    Header header;
    core::Structure structure;
    std::vector<AtomRecord> atoms;
    std::vector<std::uint32_t> residue_offsets;
    std::vector<std::uint32_t> chain_offsets;
    std::vector<std::uint32_t> model_offsets;
    std::vector<BondRecord> bonds;

    // `encoding` is written only inside the call_once on this flag. `encoded` turns true after
    // that write, so describe_failure can tell a finished result from one still being written
    // without starting the encoding itself.
    std::once_flag encoded_once;
    std::atomic<bool> encoded{false};
    std::variant<std::vector<std::uint8_t>, NativeFailure> encoding;

    // Guards the cache and its poisoned flag. It is not held together with pending_lock, so the
    // two locks have no order to respect.
    std::mutex cache_lock;
    // Set when an exception interrupts work on the cache. From then on the list is left alone and
    // each lookup compiles its text afresh.
    bool cache_poisoned = false;
    std::list<CachedQuery> cache;  // least recently used first

    std::mutex pending_lock;
    bool pending_poisoned = false;
    std::optional<PendingRows> pending;

    // How often a text was compiled or evaluated (read by the tests).
    std::atomic<std::uint64_t> compilations{0};
    std::atomic<std::uint64_t> evaluations{0};
};

// The callbacks take a const pointer, yet the caches, counters and encoding behind it change,
// hence the const_cast. It holds only for an address that came from a NativeCapsule.
NativeCapsule* block_of(const void* header) { return reinterpret_cast<NativeCapsule*>(const_cast<void*>(header)); }

// A finding's text: its explicit message, else the registered title.
std::string finding_text(const core::Diagnostic& diagnostic) { return std::string(diagnostic.message()); }

// The offsets of groups given by (first, count) columns, for at most 2^32
// groups: a group past either column, or whose end overflows 32 bits, is
// empty and repeats the running end.
std::vector<std::uint32_t> offsets_of(const core::SharedVec<std::uint32_t>& first,
                                      const core::SharedVec<std::uint32_t>& count, std::size_t groups) {
    groups = std::min<std::size_t>(groups, std::size_t{1} << 32);
    std::vector<std::uint32_t> out;
    out.reserve(groups + 1);
    std::uint32_t running = 0;
    // Example: first {0, 5, 5} with count {5, 0, 3} gives 0, 5, 5, 8. The empty middle group
    // starts and ends at 5, and the last entry closes the third group. Entry g + 1 is the true end
    // of group g only when the groups follow one another without gaps.
    for (std::size_t g = 0; g < groups; ++g) {
        std::uint32_t start = running;
        // The sum is taken in 64 bits so that it cannot wrap before the comparison. A first of
        // 4294967290 with a count of 10 gives 4294967300, above the 32-bit limit, and the group
        // counts as empty.
        if (g < first.size() && g < count.size() && count[g] != 0 &&
            std::uint64_t{first[g]} + count[g] <= std::numeric_limits<std::uint32_t>::max()) {
            start = first[g];
            running = first[g] + count[g];
        }
        out.push_back(start);
    }
    // The closing entry is added even for zero groups, so the result is then {0} and its data
    // pointer can be published directly.
    out.push_back(running);
    return out;
}

std::vector<AtomRecord> atom_records(const core::StructureData& data) {
    const std::span<const core::AtomChunk> chunks = data.chunks.span();
    const std::uint32_t n = data.atom_count();
    std::vector<AtomRecord> out(n, AtomRecord{0, 0, 0});
    for (std::uint32_t row = 0; row < n; ++row) {
        const core::AtomChunk* chunk = core::find_chunk(chunks, row);
        // A row that no chunk covers keeps its zero record instead of being skipped, so that later
        // records stay at their own row numbers.
        if (chunk == nullptr || !chunk->contains(row)) continue;
        if (auto element = chunk->element(row)) out[row].atomic_number = element->atomic_number();
        if (auto residue = chunk->residue(row, data.topology.residues)) out[row].residue = residue->value();
    }
    return out;
}

std::vector<BondRecord> bond_records(const core::StructureData& data) {
    const core::BondTable& table = data.bonds;
    // The shortest column sets the number of rows, which keeps table.row(i) within these five
    // columns if their lengths differ.
    const std::size_t n = std::min({table.atom_a().size(), table.atom_b().size(), table.order().size(),
                                    table.provenance().size(), table.kind().size()});
    std::vector<BondRecord> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const core::BondRecord bond = table.row(i);
        BondRecord record{};
        record.atom_a = bond.atom_a.value();
        record.atom_b = bond.atom_b.value();
        record.aromatic = bond.order == core::BondOrder::Aromatic ? 1 : 0;
        // Shifted by one, so an enumerator value of 0 is published as 1.
        record.order = static_cast<std::uint8_t>(static_cast<std::uint8_t>(bond.order) + 1);
        record.metal = bond.is_metal_coordination(data.symbols) ? 1 : 0;
        out.push_back(record);
    }
    return out;
}

template <class T>
const T* never_null(const std::vector<T>& values) {
    // An empty vector may return a null data pointer. Consumers get the address of this static
    // value instead, together with a count of 0, and must not read an element from it.
    static const T placeholder{};
    return values.empty() ? &placeholder : values.data();
}

// The compiled query of `text`, through the least-recently-used cache.
std::shared_ptr<const query::Query> compiled(NativeCapsule& block, std::string_view text) {
    auto compile = [&]() -> std::shared_ptr<const query::Query> {
        // Counted before the compiler runs, so texts that fail to compile count as well.
        block.compilations.fetch_add(1);
        auto query = query::Query::compile(text);
        if (!query) return nullptr;
        return std::make_shared<const query::Query>(std::move(*query));
    };
    // Held while compiling, so two threads that ask for the same new text compile it once and the
    // second finds it in the list. The price is that other lookups wait meanwhile.
    std::unique_lock guard(block.cache_lock);
    if (block.cache_poisoned) {
        guard.unlock();
        return compile();
    }
    try {
        for (auto it = block.cache.begin(); it != block.cache.end(); ++it) {
            // The key is the exact text: two spellings of one query that differ by a space take
            // two entries.
            if (it->text == text) {
                // splice relinks the node at the back without copying it, which marks the entry as
                // most recently used.
                block.cache.splice(block.cache.end(), block.cache, it);
                return block.cache.back().query;
            }
        }
        std::shared_ptr<const query::Query> query = compile();
        // A text that does not compile is not remembered and pushes nothing out; asking again
        // compiles it again.
        if (!query) return nullptr;
        // Making room first keeps the list at 64 entries or fewer: the 65th distinct text drops
        // the front one, used longest ago.
        if (block.cache.size() >= kQueryCacheEntries) block.cache.pop_front();
        block.cache.push_back(CachedQuery{std::string(text), query});
        return query;
    } catch (...) {
        // The guard lives outside the try block, so the flag is still set under the lock, which is
        // released as the exception leaves.
        block.cache_poisoned = true;
        throw;
    }
}

std::optional<core::AtomSelection> evaluate(NativeCapsule& block, const query::Query& query) {
    block.evaluations.fetch_add(1);
    const core::ExecutionContext context = core::ExecutionContextBuilder().finish();
    auto evaluation = engine::structure::select_with_options(block.structure, query, core::contract::AnalysisPolicy{},
                                                             query::NamedGroups{}, context);
    if (!evaluation) return std::nullopt;
    // The capsule knows no named queries: a query that refers to one (the
    // evaluation warns that the group is unknown) cannot be answered.
    for (const core::Diagnostic& warning : evaluation->warnings) {
        // The code alone is not enough: the warning must also carry a context item labelled
        // "group". Other warnings leave the selection valid and are dropped.
        if (warning.code == core::Code::warning(4003) &&
            std::any_of(warning.context.begin(), warning.context.end(),
                        [](const core::ContextItem& item) { return item.label == "group"; })) {
            return std::nullopt;
        }
    }
    return std::move(evaluation->selection);
}

// Taking empties the slot, so one kept selection serves at most one later call and two threads
// cannot both receive it.
std::optional<PendingRows> take_pending(NativeCapsule& block) {
    std::lock_guard guard(block.pending_lock);
    if (block.pending_poisoned) return std::nullopt;
    std::optional<PendingRows> taken = std::move(block.pending);
    // Moving from an optional leaves it engaged with a moved-from value; without the reset a later
    // call could match that leftover.
    block.pending.reset();
    return taken;
}

void keep_pending(NativeCapsule& block, std::string_view text, core::AtomSelection selection) {
    std::lock_guard guard(block.pending_lock);
    if (block.pending_poisoned) return;
    try {
        // Replaces whatever selection an earlier count left behind.
        block.pending = PendingRows{std::string(text), std::move(selection)};
    } catch (...) {
        // The exception ends here because the caller already has its count; losing the kept rows
        // costs just a second evaluation.
        block.pending_poisoned = true;
    }
}

// Consumers usually call twice: with a null `out` to learn the count, then with a buffer. If the
// first call returns 120, a second one with the same text and room for 120 takes the kept
// selection without evaluating again. Failures are -1 for bad arguments, -2 for text that is not
// UTF-8, -3 for a query that cannot be answered, -4 for a short buffer and -5 for a count beyond
// the signed range.
std::int64_t select_rows(const void* capsule, const char* text, std::size_t text_length, std::uint32_t* out,
                         std::size_t out_capacity) {
    if (capsule == nullptr || text == nullptr || (out == nullptr && out_capacity != 0)) return -1;
    const std::string_view query_text(text, text_length);
    if (!core::is_valid_utf8(query_text)) return -2;
    NativeCapsule& block = *block_of(capsule);
    std::optional<core::AtomSelection> selection;
    // The slot is emptied before the texts are compared, so a call with another text discards the
    // kept selection.
    if (std::optional<PendingRows> pending = take_pending(block); pending && pending->text == query_text) {
        selection = std::move(pending->selection);
    } else {
        std::shared_ptr<const query::Query> query = compiled(block, query_text);
        if (!query) return -3;
        selection = evaluate(block, *query);
        if (!selection) return -3;
    }
    const std::uint64_t count = selection->len();
    if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return -5;
    if (out != nullptr) {
        // Nothing is written to a short buffer. The selection is not kept on this path, so a retry
        // evaluates the query again.
        if (out_capacity < count) return -4;
        core::SelectionIter it = selection->iter();
        std::size_t k = 0;
        while (std::optional<std::uint32_t> index = it.next()) out[k++] = *index;
        return static_cast<std::int64_t>(count);
    }
    keep_pending(block, query_text, std::move(*selection));
    return static_cast<std::int64_t>(count);
}

// An exception must not cross into the consumer's code, so whatever is thrown below becomes -3,
// the same code as for a query that cannot be answered.
extern "C" std::int64_t producer_select(const void* capsule, const char* text, std::size_t text_length,
                                        std::uint32_t* out, std::size_t out_capacity) {
    try {
        return select_rows(capsule, text, text_length, out, out_capacity);
    } catch (...) {
        return -3;
    }
}

// The BinaryCIF bytes of the structure's transport copy, or why there are none.
std::variant<std::vector<std::uint8_t>, NativeFailure> encoding_of(const core::Structure& structure) {
    auto transport = engine::structure::with_transport_identifiers(structure);
    if (!transport) return NativeFailure{finding_text(transport.error()), transport.error().code.number};
    cif::write::CifWriteOptions options;
    options.block_id = "korvalin";
    options.generated_connections = true;
    auto written = engine::facade::write_bcif_with_findings(*transport, options);
    if (!written) {
        if (written.error().diagnostics.empty()) return NativeFailure{"KorValin BCIF encoding failed", 0};
        // Only the first diagnostic is reported; describe_failure has room for one code and one
        // message.
        const core::Diagnostic& first = written.error().diagnostics.front();
        return NativeFailure{finding_text(first), first.code.number};
    }
    return std::vector<std::uint8_t>(written->text.begin(), written->text.end());
}

void encode_once(NativeCapsule& block) {
    std::call_once(block.encoded_once, [&] {
        try {
            block.encoding = encoding_of(block.structure);
        } catch (...) {
            // Caught inside the lambda on purpose: an exception leaving call_once would keep the
            // flag unset and make the next call encode again. A failure is thus final for this
            // capsule.
            block.encoding = NativeFailure{"KorValin BCIF encoding failed", 0};
        }
        block.encoded.store(true);
    });
}

// A null dst or a zero dst_length asks for the size alone. The first call, even one for the size,
// does the whole encoding, and calls arriving meanwhile wait for it. The result -1 stands for a
// null capsule, a failed encoding or a short buffer alike.
extern "C" std::int64_t producer_encode_bcif(const void* capsule, std::uint8_t* dst, std::size_t dst_length) {
    if (capsule == nullptr) return -1;
    NativeCapsule& block = *block_of(capsule);
    try {
        encode_once(block);
    } catch (...) {
        return -1;
    }
    // Needs no lock: encode_once has returned, and nothing writes `encoding` after that.
    const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&block.encoding);
    if (bytes == nullptr) return -1;
    if (dst != nullptr && dst_length != 0) {
        if (dst_length < bytes->size()) return -1;
        std::memcpy(dst, bytes->data(), bytes->size());
    }
    return static_cast<std::int64_t>(bytes->size());
}

extern "C" std::int64_t producer_describe_failure(const void* capsule, std::uint32_t* code_out, char* dst,
                                                  std::size_t dst_length) {
    if (capsule == nullptr) return -1;
    NativeCapsule& block = *block_of(capsule);
    // Does not start an encoding: before the first one has finished there is no failure to
    // describe, and the answer is -1, as it is after a success.
    if (!block.encoded.load()) return -1;
    const auto* failure = std::get_if<NativeFailure>(&block.encoding);
    if (failure == nullptr) return -1;
    // Written before the buffer is checked, so the code arrives with a size query and even when
    // the buffer proves too short.
    if (code_out != nullptr) *code_out = failure->code;
    if (dst != nullptr && dst_length != 0) {
        if (dst_length < failure->message.size()) return -1;
        // No terminating zero is added; the returned length marks the end of the message.
        std::memcpy(dst, failure->message.data(), failure->message.size());
    }
    return static_cast<std::int64_t>(failure->message.size());
}

void destroy(PyObject* capsule) {
    auto* block = static_cast<NativeCapsule*>(PyCapsule_GetPointer(capsule, kCapsuleName));
    if (block == nullptr) {
        // A capsule destructor has no caller to raise to, so the error set by the failed lookup is
        // cleared.
        PyErr_Clear();
        return;
    }
    delete block;
}

}  // namespace

nb::object capsule_of(const core::Structure& structure) {
    auto block = std::make_unique<NativeCapsule>();
    const core::StructureData& data = structure.data();
    block->atoms = atom_records(data);
    const auto& topology = data.topology;
    block->residue_offsets =
        offsets_of(topology.residues.first_atom, topology.residues.atom_count, topology.residues.size());
    block->chain_offsets =
        offsets_of(topology.chains.first_residue, topology.chains.residue_count, topology.chains.size());
    block->model_offsets = offsets_of(topology.models.first_chain, topology.models.chain_count, topology.models.size());
    block->bonds = bond_records(data);
    // Keeps the snapshot alive for the coordinate pointer below and for the callbacks, which
    // evaluate and encode from it later.
    block->structure = structure;

    std::span<const core::Vec3f> positions;
    // Ragged coordinates have no single array to publish, so the header then shows a
    // coordinate_count of 0, as it does without a current block.
    if (!data.coordinates.is_ragged()) {
        if (const core::CoordinateBlock* current = data.coordinates.current_block()) positions = current->positions();
    }
    // Filled after the vectors are complete, since growing one later would move its storage and
    // leave the header pointing at freed memory.
    Header& h = block->header;
    h.version = kLayoutVersion;
    h.reserved = 0;
    h.generation = data.coordinate_generation;
    static const core::Vec3f no_position{};
    h.coordinates = positions.empty() ? &no_position : positions.data();
    h.coordinate_count = positions.size();
    h.atoms = never_null(block->atoms);
    h.atom_count = block->atoms.size();
    h.residue_offsets = block->residue_offsets.data();
    h.residue_offsets_length = block->residue_offsets.size();
    h.chain_offsets = block->chain_offsets.data();
    h.chain_offsets_length = block->chain_offsets.size();
    h.model_offsets = block->model_offsets.data();
    h.model_offsets_length = block->model_offsets.size();
    h.bonds = never_null(block->bonds);
    h.bond_count = block->bonds.size();
    h.select = &producer_select;
    h.encode_bcif = &producer_encode_bcif;
    h.describe_failure = &producer_describe_failure;

    PyObject* capsule = PyCapsule_New(block.get(), kCapsuleName, &destroy);
    if (capsule == nullptr) throw nb::python_error();
    // Ownership passes to the capsule once it exists, and destroy deletes the block. Until then
    // the unique_ptr frees it if anything throws; releasing earlier would leak it when
    // PyCapsule_New fails.
    block.release();
    return nb::steal(capsule);
}

std::pair<std::uint64_t, std::uint64_t> counters(nb::handle capsule) {
    auto* block = static_cast<NativeCapsule*>(PyCapsule_GetPointer(capsule.ptr(), kCapsuleName));
    if (block == nullptr) throw nb::python_error();
    // Two separate loads: while other threads are selecting, the numbers may come from slightly
    // different moments.
    return {block->compilations.load(), block->evaluations.load()};
}

}  // namespace korvalin::python::native_source

/*
 * Stores connections, links and endpoint keys from a read and answers lookups without rescanning
 * the rows. Each distinct key is numbered by first appearance and found through an open-addressed
 * table of those numbers; connections use a table only once serials stop arriving in order or one
 * serial has many partners. Tables grow before an insert, staying at most half full, which is what
 * lets a probe end. Connections must be sealed after the last new pair before they are searched by
 * serial. Helix and strand lines become spans, whose ends are packed into integer keys for the
 * secondary index.
 */
#include "pdb/reader/record_lists.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>

#include "core/util/assert.hpp"
#include "pdb/fixed/fields.hpp"
#include "pdb/hybrid36/codec.hpp"

namespace korvalin::pdb::reader {
namespace {

// The serial fills the high half, so 5 to 7 gives 0x0000000500000007 and 7 to 5 gives another key:
// the two directions are separate pairs.
std::uint64_t serial_pair_key(std::uint32_t serial, std::uint32_t partner) noexcept {
    return (static_cast<std::uint64_t>(serial) << 32) | partner;
}

// A class that cannot be read or is not listed, such as 2, still gives a helix, so the span is not
// lost over it.
core::SecondaryStructure helix_code(std::string_view line) {
    const auto kind = fixed::integer(line, 39, 40);
    if (!kind) return core::SecondaryStructure::OtherHelix;
    switch (*kind) {
        case 1: return core::SecondaryStructure::AlphaHelix;
        case 3: return core::SecondaryStructure::PiHelix;
        case 5: return core::SecondaryStructure::ThreeTenHelix;
        case 10: return core::SecondaryStructure::PolyProline;
        default: return core::SecondaryStructure::OtherHelix;
    }
}

// Columns of one end of a span, counted from 1 as in the PDB format; `number` holds the first and
// last column of the residue number.
struct SpanColumns {
    std::uint32_t chain;
    std::array<std::uint32_t, 2> number;
    std::uint32_t insertion;
};

}  // namespace

// Linear probing: gives the slot that holds the key, or the free slot where it belongs. The table
// must not be empty, its size must be a power of two for the mask to work, and one slot must be
// free, or the probe for an absent key would not end.
std::size_t ConnectionList::slot_of(std::uint64_t key) const noexcept {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & mask;
    while (slots_[slot] != kFree && serial_pair_key(pairs_[slots_[slot]].serial, pairs_[slots_[slot]].partner) != key) {
        slot = (slot + 1) & mask;
    }
    return slot;
}

// A new size means a new mask, so every pair is placed again; the pairs themselves do not move.
void ConnectionList::grow() {
    slots_.assign(slots_.empty() ? 64 : slots_.size() * 2, kFree);
    for (std::uint32_t p = 0; p < pairs_.size(); ++p) {
        slots_[slot_of(serial_pair_key(pairs_[p].serial, pairs_[p].partner))] = p;
    }
}

// Switches from the ordered form to the table. Pairs keep their positions, so the indexes already
// in pair_of_ stay valid.
void ConnectionList::hash_pairs() {
    ordered_ = false;
    slots_.clear();
    // The smallest power of two, from 64 up, that holds one more pair at half load: 100 pairs need
    // 202 slots and get 256.
    std::size_t size = 64;
    while (size < 2 * (pairs_.size() + 1)) size *= 2;
    slots_.assign(size, kFree);
    for (std::uint32_t p = 0; p < pairs_.size(); ++p) {
        slots_[slot_of(serial_pair_key(pairs_[p].serial, pairs_[p].partner))] = p;
    }
}

// Binary search to the serial's first pair, then a scan of its group, which push keeps short.
// Valid only while pairs_ is sorted by serial.
std::uint32_t ConnectionList::find_ordered(std::uint32_t serial, std::uint32_t partner) const noexcept {
    const auto first = std::lower_bound(pairs_.begin(), pairs_.end(), serial,
                                        [](const Pair& pair, std::uint32_t s) { return pair.serial < s; });
    for (auto it = first; it != pairs_.end() && it->serial == serial; ++it) {
        if (it->partner == partner) return static_cast<std::uint32_t>(it - pairs_.begin());
    }
    return kFree;
}

void ConnectionList::reserve(std::size_t rows) {
    rows_.reserve(rows);
    pair_of_.reserve(rows);
    pairs_.reserve(rows);
}

// Rows are kept with their repeats, while pairs_ holds each pair once with its row count. Pushing
// 5-7, 5-7, 5-9 leaves three rows, two pairs with counts 2 and 1, and pair_of_ as 0, 0, 1.
void ConnectionList::push(const Connection& connection) {
    std::uint32_t position = kFree;
    if (ordered_) {
        const bool same_serial = !pairs_.empty() && pairs_.back().serial == connection.serial;
        if (pairs_.empty() || pairs_.back().serial < connection.serial) {
            // A higher serial opens a new group; the groups before it hold lower serials and
            // cannot contain this pair.
            group_start_ = pairs_.size();
        } else if (!same_serial || pairs_.size() - group_start_ >= kScannedGroup) {
            // A serial below the last one would break the sort order, and a group of kScannedGroup
            // pairs is too long to scan on each push.
            hash_pairs();
        }
        if (ordered_) {
            for (std::size_t p = group_start_; p < pairs_.size(); ++p) {
                if (pairs_[p].partner == connection.partner) {
                    position = static_cast<std::uint32_t>(p);
                    break;
                }
            }
            if (position == kFree) {
                position = static_cast<std::uint32_t>(pairs_.size());
                pairs_.push_back(Pair{connection.serial, connection.partner, 0});
                sealed_ = false;
            }
        }
    }
    // Not an else: hash_pairs may just have cleared ordered_, and the connection at hand is still
    // to be stored.
    if (!ordered_) {
        // Growing comes before slot_of because it moves the slots. A table of 64 takes 32 pairs;
        // the next push doubles it, even for a repeat.
        if (2 * (pairs_.size() + 1) > slots_.size()) grow();
        const std::size_t slot = slot_of(serial_pair_key(connection.serial, connection.partner));
        if (slots_[slot] == kFree) {
            slots_[slot] = static_cast<std::uint32_t>(pairs_.size());
            pairs_.push_back(Pair{connection.serial, connection.partner, 0});
            sealed_ = false;
        }
        position = slots_[slot];
    }
    ++pairs_[position].rows;
    pair_of_.push_back(position);
    rows_.push_back(connection);
}

// Builds by_serial_, the pair indexes in ascending order of serial. A repeated row leaves sealed_
// set, since it adds no pair.
void ConnectionList::seal() {
    if (sealed_) return;
    by_serial_.resize(pairs_.size());
    for (std::uint32_t p = 0; p < pairs_.size(); ++p) by_serial_[p] = p;
    // Pairs kept in serial order need no sort.
    if (!ordered_) {
        // Stable, so the pairs of one serial stay in order of first appearance, as they do in the
        // ordered form.
        std::stable_sort(by_serial_.begin(), by_serial_.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return pairs_[a].serial < pairs_[b].serial; });
    }
    sealed_ = true;
}

// Gives an index into pairs_, the same number pair_of_ holds, not a row. Works without seal.
std::optional<std::size_t> ConnectionList::find(std::uint32_t serial, std::uint32_t partner) const {
    if (ordered_) {
        const std::uint32_t p = find_ordered(serial, partner);
        if (p == kFree) return std::nullopt;
        return p;
    }
    if (slots_.empty()) return std::nullopt;
    const std::uint32_t p = slots_[slot_of(serial_pair_key(serial, partner))];
    if (p == kFree) return std::nullopt;
    return p;
}

// Gives indexes into pairs_, none for an unknown serial. The span views by_serial_, so sealing
// again after new pairs can invalidate it.
std::span<const std::uint32_t> ConnectionList::pairs_from(std::uint32_t serial) const {
    KORVALIN_ASSERT(sealed_, "the connection list is sealed before it is searched by serial");
    const auto first = std::lower_bound(by_serial_.begin(), by_serial_.end(), serial,
                                        [&](std::uint32_t p, std::uint32_t s) { return pairs_[p].serial < s; });
    // upper_bound passes the value first and the element second, the reverse of lower_bound. Both
    // are 32-bit integers, so swapped parameters would still compile.
    const auto last = std::upper_bound(first, by_serial_.end(), serial,
                                       [&](std::uint32_t s, std::uint32_t p) { return s < pairs_[p].serial; });
    return {first, last};
}

// Different multipliers for the two keys keep equal keys from cancelling out in the XOR.
std::size_t LinkList::slot_of(const Distinct& request) const noexcept {
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t mixed =
        (request.key_a * 0x9E3779B97F4A7C15ull) ^ (request.key_b * 0xC2B2AE3D27D4EB4Full) ^ (request.ssbond ? 1u : 0u);
    std::size_t slot = static_cast<std::size_t>((mixed * 0x9E3779B97F4A7C15ull) >> 20) & mask;
    while (slots_[slot] != kFree && !(distinct_[slots_[slot]] == request)) slot = (slot + 1) & mask;
    return slot;
}

void LinkList::grow() {
    slots_.assign(slots_.empty() ? 64 : slots_.size() * 2, kFree);
    for (std::uint32_t d = 0; d < distinct_.size(); ++d) slots_[slot_of(distinct_[d])] = d;
}

// rows_ and distinct_of_ grow together, one entry per request, so a row's index also finds its
// entry in distinct_.
void LinkList::push(const LinkRequest& request) {
    if (2 * (distinct_.size() + 1) > slots_.size()) grow();
    const Distinct key{request.key_a, request.key_b, request.ssbond};
    const std::size_t slot = slot_of(key);
    if (slots_[slot] == kFree) {
        slots_[slot] = static_cast<std::uint32_t>(distinct_.size());
        distinct_.push_back(key);
    }
    distinct_of_.push_back(slots_[slot]);
    rows_.push_back(request);
}

// The slots hold the keys themselves and 0 marks a free one, so callers must handle the key 0
// before coming here.
std::size_t PackedSet::slot_of(std::uint64_t key) const noexcept {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    while (slots_[slot] != 0 && slots_[slot] != key) slot = (slot + 1) & mask;
    return slot;
}

void PackedSet::insert(std::uint64_t key) {
    if (key == 0) {
        zero_ = true;
        return;
    }
    // The larger table must be in place before the old keys go back, as slot_of reads slots_.
    // Sixteen slots hold eight keys; the ninth doubles them.
    if (2 * (count_ + 1) > slots_.size()) {
        std::vector<std::uint64_t> old =
            std::exchange(slots_, std::vector<std::uint64_t>(slots_.empty() ? 16 : 2 * slots_.size(), 0));
        for (const std::uint64_t k : old) {
            if (k != 0) slots_[slot_of(k)] = k;
        }
    }
    std::uint64_t& slot = slots_[slot_of(key)];
    if (slot == 0) {
        slot = key;
        ++count_;
    }
}

bool PackedSet::contains(std::uint64_t key) const noexcept {
    if (key == 0) return zero_;
    // The count test also keeps slot_of away from a table that has no slots yet, whose mask would
    // wrap around.
    return count_ != 0 && slots_[slot_of(key)] == key;
}

std::size_t EndpointKeys::slot_of(std::string_view key) const noexcept {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot =
        static_cast<std::size_t>((std::hash<std::string_view>{}(key) * 0x9E3779B97F4A7C15ull) >> 20) & mask;
    while (slots_[slot] != kFree && texts_[slots_[slot]] != key) slot = (slot + 1) & mask;
    return slot;
}

void EndpointKeys::grow() {
    slots_.assign(slots_.empty() ? 64 : slots_.size() * 2, kFree);
    for (std::uint32_t p = 0; p < texts_.size(); ++p) slots_[slot_of(texts_[p])] = p;
}

std::optional<std::size_t> EndpointKeys::find(const std::string& key) const {
    if (slots_.empty()) return std::nullopt;
    const std::uint32_t p = slots_[slot_of(key)];
    if (p == kFree) return std::nullopt;
    return p;
}

// Gives the key's index in texts_; a repeat gets its first index and changes neither set below.
std::size_t EndpointKeys::add(std::string key) {
    if (2 * (texts_.size() + 1) > slots_.size()) grow();
    const std::size_t slot = slot_of(key);
    if (slots_[slot] != kFree) return slots_[slot];
    // The separators, in one pass: the first four places and the count.
    std::array<std::size_t, 4> bars{};
    std::size_t count = 0;
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (key[i] != '|') continue;
        if (count < bars.size()) bars[count] = i;
        ++count;
    }
    // The atom name is the key up to its first separator.
    names_.insert(fixed::pack(std::string_view(key).substr(0, count == 0 ? key.size() : bars[0])));
    // The parts are name|alt|chain|number|insertion; with a separator inside
    // a part the number is not told apart.
    if (count == 4) {
        // In CA|A|B|12| the separators stand at 2, 4, 6 and 9, so the number is the two bytes from
        // 7.
        numbers_.insert(fixed::pack(std::string_view(key).substr(bars[2] + 1, bars[3] - bars[2] - 1)));
    } else {
        // From here on may_number accepts every number, so this key is not wrongly ruled out.
        any_number_ = true;
    }
    slots_[slot] = static_cast<std::uint32_t>(texts_.size());
    texts_.push_back(std::move(key));
    return texts_.size() - 1;
}

// True is only a maybe: names and numbers are kept in separate sets, so both tests can pass
// although no single key has the two together.
bool EndpointKeys::may_name(std::string_view atom_name) const noexcept {
    // Names are at most four bytes, so packing them loses nothing a key could tell apart.
    return names_.contains(fixed::pack(atom_name));
}

bool EndpointKeys::may_number(std::string_view number) const noexcept {
    return any_number_ || (number.size() <= 8 && numbers_.contains(fixed::pack(number)));
}

// Gives nothing when either residue number is unreadable or the two ends name different chains.
// The order of the two numbers is not checked.
std::optional<SecondarySpan> secondary_span(std::string_view line, bool helix) {
    const SpanColumns start = helix ? SpanColumns{20, {22, 25}, 26} : SpanColumns{22, {23, 26}, 27};
    const SpanColumns end = helix ? SpanColumns{32, {34, 37}, 38} : SpanColumns{33, {34, 37}, 38};
    const std::string_view start_chain = fixed::field(line, start.chain, start.chain);
    const std::string_view end_chain = fixed::field(line, end.chain, end.chain);
    // Plain decimal numbers, the usual form, are read without the general rules.
    const auto number = [&](std::array<std::uint32_t, 2> columns) -> std::optional<std::int64_t> {
        if (const auto plain = fixed::plain_number(line, columns[0], columns[1])) return std::int64_t{*plain};
        return hybrid36::decode(fixed::raw_field(line, columns[0], columns[1]), hybrid36::kResidueWidth);
    };
    const auto first = number(start.number);
    const auto last = number(end.number);
    if (!first || !last || start_chain != end_chain) return std::nullopt;
    return SecondarySpan{helix ? helix_code(line) : core::SecondaryStructure::Strand,
                         std::string(start_chain),
                         std::string(fixed::field(line, start.insertion, start.insertion)),
                         std::string(fixed::field(line, end.insertion, end.insertion)),
                         *first,
                         *last};
}

// Packs a residue into one integer: number in the high 32 bits, chain from bit 16, insertion from
// bit 0. Chain A, number 10, no insertion gives 0xA01410000. Longer texts or numbers outside 32
// bits give no key, as cutting them could make two residues equal.
std::optional<std::uint64_t> residue_key(std::string_view chain, std::int64_t number, std::string_view insertion) {
    if (chain.size() > 1 || insertion.size() > 1) return std::nullopt;
    if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    // Nine bits for each text: whether it is present, then its byte.
    auto text_bits = [](std::string_view text) -> std::uint64_t {
        return text.empty() ? 0 : 0x100u | static_cast<unsigned char>(text[0]);
    };
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(number)) << 32) | (text_bits(chain) << 16) |
           text_bits(insertion);
}

// Without the multiplication, a span of a single residue, whose two ends are equal, would always
// hash the value 0.
std::size_t SecondaryIndex::EndsHash::operator()(const std::pair<std::uint64_t, std::uint64_t>& ends) const noexcept {
    return std::hash<std::uint64_t>{}(ends.first * 0x9E3779B97F4A7C15ull ^ ends.second);
}

// Spans whose ends have no key are left out. A span with the same two ends as an earlier one
// replaces its order and code but keeps its place, so the indexes in by_start_ stay right.
void SecondaryIndex::add(const SecondarySpan& span, std::uint64_t order) {
    const auto start = residue_key(span.chain, span.first, span.start_insertion);
    const auto end = residue_key(span.chain, span.last, span.end_insertion);
    if (!start || !end) return;
    // The size before push_back is the index the new range will get, so the range must be appended
    // before this returns.
    const auto [it, added] = by_ends_.try_emplace({*start, *end}, ranges_.size());
    if (!added) {
        ranges_[it->second].order = order;
        ranges_[it->second].code = span.code;
        return;
    }
    by_start_[*start].push_back(ranges_.size());
    ranges_.push_back(Range{order, span.code, *start, *end});
}

// Gives indexes into ranges_, in the order they were added. A later add with the same start can
// invalidate the span.
std::span<const std::size_t> SecondaryIndex::starting_at(std::uint64_t start) const {
    const auto it = by_start_.find(start);
    if (it == by_start_.end()) return {};
    return it->second;
}

std::optional<std::size_t> SecondaryIndex::find(std::uint64_t start, std::uint64_t end) const {
    const auto it = by_ends_.find({start, end});
    if (it == by_ends_.end()) return std::nullopt;
    return it->second;
}

}  // namespace korvalin::pdb::reader

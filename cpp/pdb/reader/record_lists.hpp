#pragma once
// What a pass of the PDB reader collects for the end of the read: CONECT
// partners, LINK and SSBOND requests with the endpoint keys they name, and
// HELIX and SHEET ranges, each with its distinct entries so that a pass
// resolves every one once; and the records every model of a ragged ensemble
// shares.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/span/location.hpp"
#include "core/structure/secondary_structure.hpp"
#include "pdb/header/records.hpp"

namespace korvalin::pdb::reader {

// One CONECT partner: source serial, partner serial and where the record was.
struct Connection {
    std::uint32_t serial = 0;
    std::uint32_t partner = 0;
    core::ByteSpan where;
};

// The CONECT partners of a pass in file order, with the distinct (serial,
// partner) pairs among them: a pass resolves each pair once, however often
// the file repeats it.
class ConnectionList {
public:
    struct Pair {
        std::uint32_t serial = 0;
        std::uint32_t partner = 0;
        std::uint64_t rows = 0;  // the partners that name this pair
    };

    void push(const Connection& connection);
    // Room for `rows` partners.
    void reserve(std::size_t rows);
    // Orders the pairs by source serial for pairs_from(); called once the
    // list is complete (pushing again undoes it).
    void seal();

    bool empty() const noexcept { return rows_.empty(); }
    std::span<const Connection> rows() const noexcept { return rows_; }
    // The distinct pairs, in order of first appearance.
    std::span<const Pair> pairs() const noexcept { return pairs_; }
    // The position in pairs() of row i's pair.
    std::size_t pair_of(std::size_t row) const noexcept { return pair_of_[row]; }
    // The position in pairs() of (serial, partner), if some row names it.
    std::optional<std::size_t> find(std::uint32_t serial, std::uint32_t partner) const;
    // The positions in pairs() of the pairs whose source serial is `serial`,
    // in order of first appearance; the list must be sealed.
    std::span<const std::uint32_t> pairs_from(std::uint32_t serial) const;

private:
    static constexpr std::uint32_t kFree = 0xFFFF'FFFFu;
    // The pairs of one source serial looked through one by one before the
    // list turns to its hash table.
    static constexpr std::size_t kScannedGroup = 16;
    // The slot of a pair key: where it is, or the free slot it would take.
    std::size_t slot_of(std::uint64_t key) const noexcept;
    void grow();
    // The position of a pair in the ordered form, or kFree.
    std::uint32_t find_ordered(std::uint32_t serial, std::uint32_t partner) const noexcept;
    // Leaves the ordered form for the hash table.
    void hash_pairs();

    std::vector<Connection> rows_;
    std::vector<std::uint32_t> pair_of_;
    std::vector<Pair> pairs_;
    // CONECT records usually come in source-serial order. While they do, and
    // no serial has more than kScannedGroup pairs, the pairs stay ordered by
    // source serial and a new pair is looked for among its serial's pairs
    // only; the hash table is built when the order breaks.
    bool ordered_ = true;
    std::size_t group_start_ = 0;
    // Open addressing: the pair position of each slot (kFree when free), the
    // slot count a power of two at least twice the pair count.
    std::vector<std::uint32_t> slots_;
    // The pair positions ordered by source serial, then position.
    std::vector<std::uint32_t> by_serial_;
    bool sealed_ = false;
};

// A set of packed texts (fixed::pack): open addressing over a power-of-two
// table at most half full, 0 (the free slot's mark) kept apart.
class PackedSet {
public:
    void insert(std::uint64_t key);
    bool contains(std::uint64_t key) const noexcept;
    bool empty() const noexcept { return count_ == 0 && !zero_; }

private:
    std::size_t slot_of(std::uint64_t key) const noexcept;

    std::vector<std::uint64_t> slots_;
    std::size_t count_ = 0;  // nonzero keys
    bool zero_ = false;
};

// The endpoints LINK and SSBOND records ask for, as keys
// "name|alt|chain|number|insertion", each kept once in order of first
// request.
class EndpointKeys {
public:
    // The position of a key, if it was asked for.
    std::optional<std::size_t> find(const std::string& key) const;
    // The position of a key, added at the end when new.
    std::size_t add(std::string key);
    std::size_t size() const noexcept { return texts_.size(); }
    bool empty() const noexcept { return texts_.empty(); }
    const std::string& text(std::size_t position) const noexcept { return texts_[position]; }
    // Whether some key may ask for an atom of this name; a quick test before
    // the atom's key is built (never false for a name some key holds).
    bool may_name(std::string_view atom_name) const noexcept;
    // The same for the residue-number text (columns 23-26, trimmed) of the
    // atom's line.
    bool may_number(std::string_view number) const noexcept;

private:
    static constexpr std::uint32_t kFree = 0xFFFF'FFFFu;
    // The slot of a key: where it is, or the free slot it would take.
    std::size_t slot_of(std::string_view key) const noexcept;
    void grow();

    std::vector<std::string> texts_;
    // Open addressing: the position of each slot's key (kFree when free), the
    // slot count a power of two at least twice the key count.
    std::vector<std::uint32_t> slots_;
    PackedSet names_;
    // The residue-number texts of the keys, unless some key has more
    // separators than its five parts need (then every number may be named).
    PackedSet numbers_;
    bool any_number_ = false;
};

// A LINK or SSBOND record waiting for its two endpoint atoms, by key number.
struct LinkRequest {
    std::size_t key_a = 0;
    std::size_t key_b = 0;
    core::ByteSpan where;
    bool ssbond = false;
};

// The LINK and SSBOND requests of a pass in file order, with the distinct
// (key, key, kind of record) requests among them: a pass resolves each
// distinct request once, however often the file repeats it.
class LinkList {
public:
    void push(const LinkRequest& request);

    bool empty() const noexcept { return rows_.empty(); }
    std::span<const LinkRequest> rows() const noexcept { return rows_; }
    // The number of distinct requests, numbered in order of first appearance.
    std::size_t distinct_count() const noexcept { return distinct_.size(); }
    // The distinct request of row i.
    std::size_t distinct_of(std::size_t row) const noexcept { return distinct_of_[row]; }

private:
    struct Distinct {
        std::size_t key_a = 0;
        std::size_t key_b = 0;
        bool ssbond = false;

        friend bool operator==(const Distinct&, const Distinct&) = default;
    };
    static constexpr std::uint32_t kFree = 0xFFFF'FFFFu;
    // The slot of a request: where it is, or the free slot it would take.
    std::size_t slot_of(const Distinct& request) const noexcept;
    void grow();

    std::vector<LinkRequest> rows_;
    std::vector<std::size_t> distinct_of_;
    std::vector<Distinct> distinct_;
    // Open addressing over distinct_, as for the endpoint keys.
    std::vector<std::uint32_t> slots_;
};

// The residue range of a HELIX or SHEET record, read once.
struct SecondarySpan {
    core::SecondaryStructure code = core::SecondaryStructure::Unknown;
    std::string chain;
    std::string start_insertion;
    std::string end_insertion;
    std::int64_t first = 0;
    std::int64_t last = 0;
};

// The range of a HELIX (helix = true) or SHEET record; none when a residue
// number does not read or the range crosses chains.
std::optional<SecondarySpan> secondary_span(std::string_view line, bool helix);

// The order in which a pass applies HELIX and SHEET ranges: group 0 for the
// shared records' HELIX, 1 for its own HELIX, 2 and 3 for SHEET likewise,
// then the record's position.
constexpr std::uint64_t secondary_order(std::uint64_t group, std::uint64_t position) noexcept {
    return (group << 48) | position;
}

// A residue as HELIX and SHEET records name it: chain, number and insertion
// code in one integer; none when the texts are longer than one byte or the
// number does not fit 32 bits, as no such residue is ever matched.
std::optional<std::uint64_t> residue_key(std::string_view chain, std::int64_t number, std::string_view insertion);

// HELIX and SHEET ranges by the residue keys of their ends, so that a model
// finds the ranges that may apply from its own residues. Of ranges over the
// same two residues only the one added last is kept: it is applied last and
// covers what the others cover.
class SecondaryIndex {
public:
    struct Range {
        std::uint64_t order = 0;  // ranges are applied in this order
        core::SecondaryStructure code = core::SecondaryStructure::Unknown;
        std::uint64_t start = 0;
        std::uint64_t end = 0;
    };

    // Adds a range; `order` grows from one call to the next.
    void add(const SecondarySpan& span, std::uint64_t order);

    bool empty() const noexcept { return ranges_.empty(); }
    const Range& range(std::size_t i) const noexcept { return ranges_[i]; }
    // The ranges that start at a residue.
    std::span<const std::size_t> starting_at(std::uint64_t start) const;
    // The range between two residues, if there is one.
    std::optional<std::size_t> find(std::uint64_t start, std::uint64_t end) const;

private:
    struct EndsHash {
        std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& ends) const noexcept;
    };
    std::vector<Range> ranges_;
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> by_start_;
    std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::size_t, EndsHash> by_ends_;
};

// What the records every model of a ragged ensemble reads before its own lines
// (header records, CONECT, LINK, SSBOND) gave a prototype state, held once and
// shared by all of its copies.
struct SharedRecords {
    core::Diagnostics findings;
    ConnectionList connections;
    EndpointKeys endpoint_keys;
    LinkList link_requests;
    // The header records as the structure extension value; null without records.
    std::shared_ptr<const header::PdbHeaders> header_value;
    std::optional<double> resolution;
    SecondaryIndex secondary;
};

}  // namespace korvalin::pdb::reader

#pragma once
// The header records a PDB read keeps verbatim, in file order, as the
// structure extension "korvalin.pdb.headers.v1", and the readers over them.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/structure/extensions.hpp"
#include "pdb/fixed/fields.hpp"

namespace korvalin::pdb::header {

// One kept record: its trimmed name and the whole line without its line end.
struct PdbHeaderRecord {
    std::string name;
    std::string line;

    friend bool operator==(const PdbHeaderRecord&, const PdbHeaderRecord&) = default;
};

// A non-crystallographic symmetry operator from MTRIX1-3.
struct MtrixOperator {
    std::uint32_t serial = 0;
    bool given = false;
    std::array<std::array<double, 3>, 3> rotation{};
    std::array<double, 3> translation{};

    friend bool operator==(const MtrixOperator&, const MtrixOperator&) = default;
};

// One BIOMT operator of REMARK 350.
struct Biomt {
    std::array<std::array<double, 3>, 3> rotation{};
    std::array<double, 3> translation{};
    std::uint32_t serial = 0;

    friend bool operator==(const Biomt&, const Biomt&) = default;
};

// Chains and the operators applied to them.
struct BiomtGroup {
    std::vector<std::string> chains;
    std::vector<Biomt> operators;

    friend bool operator==(const BiomtGroup&, const BiomtGroup&) = default;
};

struct Biomolecule {
    std::uint32_t number = 0;
    std::vector<BiomtGroup> groups;

    friend bool operator==(const Biomolecule&, const Biomolecule&) = default;
};

// Whether a trimmed record name is one of the 43 kept header records.
bool is_metadata_record(std::string_view name) noexcept;
// The same by the packed record name (fixed::pack of the trimmed name).
bool is_metadata_key(std::uint64_t key) noexcept;

// Kept records as blocks of text holding their lines one after another,
// each record its line and name as views into them: what a read collects,
// without two strings per record. Blocks never move, so the views hold as
// the text grows; a copy writes the records into blocks of its own.
class PdbHeaderText {
public:
    PdbHeaderText() = default;
    PdbHeaderText(const PdbHeaderText& other) { append(other); }
    // A text moved from is left empty, ready to take records again.
    PdbHeaderText(PdbHeaderText&& other) noexcept { take(other); }
    PdbHeaderText& operator=(const PdbHeaderText& other);
    PdbHeaderText& operator=(PdbHeaderText&& other) noexcept {
        if (this != &other) take(other);
        return *this;
    }

    // Appends a record; a name that is part of the line is not copied again.
    void push(std::string_view name, std::string_view line) { push_keyed(name, line, name_key(name)); }
    // The same with the name's key (name_key(name)) known to the caller.
    void push(std::string_view name, std::string_view line, std::uint64_t key) { push_keyed(name, line, key); }
    // Appends the records of another text after these.
    void append(const PdbHeaderText& other);

    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    std::string_view name(std::size_t i) const noexcept { return entries_[i].name; }
    std::string_view line(std::size_t i) const noexcept { return entries_[i].line; }
    // The name's bytes packed into an integer (first byte lowest), as
    // name_key gives them: scans for one record kind compare this alone.
    std::uint64_t key(std::size_t i) const noexcept { return entries_[i].key; }

    // Indices [first, end) holding every record of one kind that the
    // symmetry readers look at, noted as records are pushed, so that a
    // reader returns at once without them and otherwise scans only their
    // stretch. Empty (first == end) when there is none.
    struct Span {
        std::size_t first = 0;
        std::size_t end = 0;
    };
    // The MTRIX1, MTRIX2 and MTRIX3 records.
    Span mtrix_span() const noexcept { return bounded(mtrix_); }
    // The REMARK records with "350" in columns 8-10.
    Span remark350_span() const noexcept { return bounded(remark350_); }

    // A name of one to eight bytes, none of them 0, packed into an integer
    // (first byte lowest); 0 for any other name, which no such key equals.
    // Two names have the same nonzero key exactly when they are equal.
    static constexpr std::uint64_t name_key(std::string_view name) noexcept {
        if (name.empty()) return 0;
        for (const char c : name) {
            if (c == '\0') return 0;
        }
        return fixed::pack(name);
    }

private:
    // Blocks start small (most files have a few header records, or none)
    // and double up to kBlockBytes.
    static constexpr std::size_t kFirstBlockBytes = 512;
    static constexpr std::size_t kBlockBytes = 16384;
    struct Entry {
        std::string_view name;
        std::string_view line;
        std::uint64_t key = 0;
    };
    // Room for `bytes` more in the last block, starting a block when needed.
    char* room(std::size_t bytes);
    void push_keyed(std::string_view name, std::string_view line, std::uint64_t key);
    void take(PdbHeaderText& other) noexcept {
        blocks_ = std::move(other.blocks_);
        other.blocks_.clear();
        used_ = std::exchange(other.used_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        entries_ = std::move(other.entries_);
        other.entries_.clear();
        mtrix_ = std::exchange(other.mtrix_, Span{});
        remark350_ = std::exchange(other.remark350_, Span{});
    }
    // A span cut to the records held, which it always lies within.
    Span bounded(Span span) const noexcept {
        const std::size_t n = entries_.size();
        return Span{span.first < n ? span.first : n, span.end < n ? span.end : n};
    }
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = 0;      // bytes used in the last block
    std::size_t capacity_ = 0;  // bytes of the last block
    std::vector<Entry> entries_;
    Span mtrix_;
    Span remark350_;
};

class PdbHeaders : public core::ExtensionValue {
public:
    static constexpr std::string_view kExtensionKey = "korvalin.pdb.headers.v1";

    PdbHeaders();
    explicit PdbHeaders(std::vector<PdbHeaderRecord> records);
    explicit PdbHeaders(PdbHeaderText text);

    // The records, made from the text on the first call (from any thread)
    // and kept; name() and line() read the text itself.
    const std::vector<PdbHeaderRecord>& records() const;
    std::size_t size() const noexcept { return text_.size(); }
    bool empty() const noexcept { return text_.empty(); }
    std::string_view name(std::size_t i) const noexcept { return text_.name(i); }
    std::string_view line(std::size_t i) const noexcept { return text_.line(i); }
    std::uint64_t key(std::size_t i) const noexcept { return text_.key(i); }
    const PdbHeaderText& text() const noexcept { return text_; }

    // The resolution of the first REMARK 2 "RESOLUTION." record with a number.
    std::optional<double> resolution() const;
    // The complete MTRIX operators, in order of first appearance.
    std::vector<MtrixOperator> mtrix() const;
    // The REMARK 350 biomolecules, in file order.
    std::vector<Biomolecule> biomolecules() const;

private:
    struct Records {
        std::once_flag once;
        std::vector<PdbHeaderRecord> list;
    };
    PdbHeaderText text_;
    std::shared_ptr<Records> records_;
};

}  // namespace korvalin::pdb::header

/*
 * Decides which record names are kept, stores the kept lines in growing blocks of text, and
 * answers questions about them. Each push goes through push_keyed, which copies the line into
 * space from room, makes views into that copy and notes where the MTRIX and REMARK 350 records
 * lie. PdbHeaders owns one such text and builds its list of owned strings on demand, while
 * resolution reads the views directly. Scans compare keys, not names, so a key given to push must
 * be the one name_key gives.
 */
#include "pdb/header/records.hpp"

#include <algorithm>
#include <cstring>

#include "pdb/fixed/fields.hpp"

namespace korvalin::pdb::header {
namespace {

// The header records kept as they are.
constexpr std::array<std::string_view, 43> kKeptRecords = {
    "AUTHOR", "CAVEAT", "CISPEP", "COMPND", "CRYST1", "DBREF",  "DBREF1", "DBREF2", "EXPDTA", "FORMUL", "HEADER",
    "HELIX",  "HET",    "HETNAM", "HETSYN", "JRNL",   "KEYWDS", "LINK",   "MASTER", "MDLTYP", "MODRES", "MTRIX1",
    "MTRIX2", "MTRIX3", "NUMMDL", "OBSLTE", "ORIGX1", "ORIGX2", "ORIGX3", "REMARK", "REVDAT", "SCALE1", "SCALE2",
    "SCALE3", "SEQADV", "SEQRES", "SHEET",  "SITE",   "SOURCE", "SPLIT",  "SPRSDE", "SSBOND", "TITLE",
};

// Open addressing over the packed names, the table filled at compile time.
constexpr std::size_t kSlots = 128;

// The top seven bits of the product are a slot from 0 to 127, so the shift and kSlots must change
// together.
constexpr std::size_t slot_of(std::uint64_t key) noexcept {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 57);
}

constexpr std::array<std::uint64_t, kSlots> kKeptTable = [] {
    std::array<std::uint64_t, kSlots> out{};
    for (const std::string_view name : kKeptRecords) {
        std::size_t slot = slot_of(fixed::pack(name));
        while (out[slot] != 0) slot = (slot + 1) % kSlots;
        out[slot] = fixed::pack(name);
    }
    return out;
}();

}  // namespace

bool is_metadata_record(std::string_view name) noexcept {
    return name.size() >= 3 && name.size() <= 6 && is_metadata_key(fixed::pack(name));
}

bool is_metadata_key(std::uint64_t key) noexcept {
    // Zero marks a free slot, so a zero key would match the first free slot it met and count as
    // kept.
    if (key == 0) return false;
    for (std::size_t slot = slot_of(key);; slot = (slot + 1) % kSlots) {
        if (kKeptTable[slot] == key) return true;
        if (kKeptTable[slot] == 0) return false;
    }
}

PdbHeaderText& PdbHeaderText::operator=(const PdbHeaderText& other) {
    if (this != &other) {
        // The copy is finished before the move, so a failed allocation leaves this text as it was.
        PdbHeaderText copy(other);
        *this = std::move(copy);
    }
    return *this;
}

[[gnu::always_inline]] inline char* PdbHeaderText::room(std::size_t bytes) {
    if (blocks_.empty() || capacity_ - used_ < bytes) {
        // Blocks double unless the record needs more: 80-byte lines fill 480 of the first 512
        // bytes, and the seventh starts a block of 1024. The rest of the old block stays unused.
        capacity_ = std::max(blocks_.empty() ? kFirstBlockBytes : std::min(kBlockBytes, 2 * capacity_), bytes);
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(capacity_));
        used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    used_ += bytes;
    return at;
}

void PdbHeaderText::push_keyed(std::string_view name, std::string_view line, std::uint64_t key) {
    // Unsigned arithmetic lets one comparison reject a name on either side of the line, as a name
    // that starts before it wraps to a huge offset.
    const auto inside = reinterpret_cast<std::uintptr_t>(name.data()) - reinterpret_cast<std::uintptr_t>(line.data());
    const bool within = !name.empty() && name.size() <= line.size() && inside <= line.size() - name.size();
    char* at = room(line.size() + (within ? 0 : name.size()));
    if (!line.empty()) std::memcpy(at, line.data(), line.size());
    Entry entry{std::string_view(at + line.size(), 0), std::string_view(at, line.size()), key};
    if (within) {
        entry.name = std::string_view(at + inside, name.size());
    } else if (!name.empty()) {
        std::memcpy(at + line.size(), name.data(), name.size());
        entry.name = std::string_view(at + line.size(), name.size());
    }
    // Note the records the symmetry readers want. "MTRIX1" to "MTRIX3"
    // differ only in their sixth byte.
    constexpr std::uint64_t kMtrix1 = name_key("MTRIX1");
    constexpr std::uint64_t kRowByte = std::uint64_t{1} << 40;
    static_assert(name_key("MTRIX3") == kMtrix1 + 2 * kRowByte);
    const std::size_t index = entries_.size();
    // An end of 0 means no hit yet, since a hit stores at least 1. Records of other kinds can lie
    // inside the span, so readers still test each one.
    const auto note = [index](Span& span) {
        if (span.end == 0) span.first = index;
        span.end = index + 1;
    };
    if (key == name_key("REMARK")) {
        if (line.size() >= 10 && line[7] == '3' && line[8] == '5' && line[9] == '0') note(remark350_);
    } else if (const std::uint64_t row = key - kMtrix1; row <= 2 * kRowByte && (row & (kRowByte - 1)) == 0) {
        note(mtrix_);
    }
    entries_.push_back(entry);
}

void PdbHeaderText::append(const PdbHeaderText& other) {
    // Counted once up front, so that appending a text to itself stops after its original records.
    const std::size_t count = other.entries_.size();
    entries_.reserve(entries_.size() + count);
    for (std::size_t i = 0; i < count; ++i) {
        const Entry entry = other.entries_[i];
        push_keyed(entry.name, entry.line, entry.key);
    }
}

PdbHeaders::PdbHeaders() : records_(std::make_shared<Records>()) {}

PdbHeaders::PdbHeaders(std::vector<PdbHeaderRecord> records) : PdbHeaders() {
    for (const PdbHeaderRecord& record : records) text_.push(record.name, record.line);
}

PdbHeaders::PdbHeaders(PdbHeaderText text) : text_(std::move(text)), records_(std::make_shared<Records>()) {}

const std::vector<PdbHeaderRecord>& PdbHeaders::records() const {
    // A value moved from has no records.
    static const std::vector<PdbHeaderRecord> kNone;
    if (!records_) return kNone;
    // Copies of a PdbHeaders share one Records, so the strings are built once for all of them.
    std::call_once(records_->once, [&] {
        records_->list.reserve(text_.size());
        for (std::size_t i = 0; i < text_.size(); ++i) {
            records_->list.push_back(PdbHeaderRecord{std::string(text_.name(i)), std::string(text_.line(i))});
        }
    });
    return records_->list;
}

std::optional<double> PdbHeaders::resolution() const {
    for (std::size_t i = 0; i < size(); ++i) {
        if (text_.key(i) != PdbHeaderText::name_key("REMARK")) continue;
        const std::string_view line = text_.line(i);
        // Columns 8-10 hold a 2 for the field to read "2".
        if (line.size() < 8 || line.substr(7, 3).find('2') == std::string_view::npos) continue;
        if (fixed::field(line, 8, 10) != "2") continue;
        const std::string_view text = fixed::trim(line.size() >= 11 ? line.substr(10) : std::string_view());
        constexpr std::string_view kLead = "RESOLUTION.";
        if (text.size() < kLead.size() || !text.starts_with(kLead)) continue;
        std::string_view rest = fixed::trim(text.substr(kLead.size()));
        const std::size_t end = rest.find_first_of(" \t\n\v\f\r");
        // "1.74 ANGSTROMS." is cut to "1.74"; a first word that is no number, such as "NOT", lets
        // the search go on to later records.
        const auto value = fixed::parse_decimal(rest.substr(0, end));
        if (value) return value;
    }
    return std::nullopt;
}

}  // namespace korvalin::pdb::header

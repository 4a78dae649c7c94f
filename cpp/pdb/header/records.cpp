#include "pdb/header/records.hpp"

#include <algorithm>

#include "pdb/fixed/fields.hpp"

namespace korvalin::pdb::header {
namespace {

// The header records kept as they are.
constexpr std::array<std::string_view, 43> kKeptRecords = {
    "AUTHOR", "CAVEAT", "CISPEP", "COMPND", "CRYST1", "DBREF",  "DBREF1", "DBREF2", "EXPDTA",
    "FORMUL", "HEADER", "HELIX",  "HET",    "HETNAM", "HETSYN", "JRNL",   "KEYWDS", "LINK",
    "MASTER", "MDLTYP", "MODRES", "MTRIX1", "MTRIX2", "MTRIX3", "NUMMDL", "OBSLTE", "ORIGX1",
    "ORIGX2", "ORIGX3", "REMARK", "REVDAT", "SCALE1", "SCALE2", "SCALE3", "SEQADV", "SEQRES",
    "SHEET",  "SITE",   "SOURCE", "SPLIT",  "SPRSDE", "SSBOND", "TITLE",
};

// Open addressing over the packed names, the table filled at compile time.
constexpr std::size_t kSlots = 128;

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
    if (key == 0) return false;
    for (std::size_t slot = slot_of(key);; slot = (slot + 1) % kSlots) {
        if (kKeptTable[slot] == key) return true;
        if (kKeptTable[slot] == 0) return false;
    }
}

void PdbHeaderText::push(std::string_view name, std::string_view line) {
    Entry entry;
    entry.line_start = text_.size();
    entry.line_size = line.size();
    entry.name_size = name.size();
    const auto inside = reinterpret_cast<std::uintptr_t>(name.data()) - reinterpret_cast<std::uintptr_t>(line.data());
    if (!name.empty() && name.size() <= line.size() && inside <= line.size() - name.size()) {
        entry.name_start = entry.line_start + inside;
        text_.append(line);
    } else {
        text_.append(line);
        entry.name_start = text_.size();
        text_.append(name);
    }
    entries_.push_back(entry);
}

void PdbHeaderText::append(const PdbHeaderText& other) {
    const std::size_t shift = text_.size();
    text_.append(other.text_);
    entries_.reserve(entries_.size() + other.entries_.size());
    for (Entry entry : other.entries_) {
        entry.line_start += shift;
        entry.name_start += shift;
        entries_.push_back(entry);
    }
}

PdbHeaders::PdbHeaders() : records_(std::make_shared<Records>()) {}

PdbHeaders::PdbHeaders(std::vector<PdbHeaderRecord> records) : PdbHeaders() {
    for (const PdbHeaderRecord& record : records) text_.push(record.name, record.line);
}

PdbHeaders::PdbHeaders(PdbHeaderText text) : text_(std::move(text)), records_(std::make_shared<Records>()) {}

const std::vector<PdbHeaderRecord>& PdbHeaders::records() const {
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
        const std::string_view line = text_.line(i);
        if (text_.name(i) != "REMARK" || fixed::field(line, 8, 10) != "2") continue;
        const std::string_view text = fixed::trim(line.size() >= 11 ? line.substr(10) : std::string_view());
        constexpr std::string_view kLead = "RESOLUTION.";
        if (text.size() < kLead.size() || !text.starts_with(kLead)) continue;
        std::string_view rest = fixed::trim(text.substr(kLead.size()));
        const std::size_t end = rest.find_first_of(" \t\n\v\f\r");
        const auto value = fixed::parse_decimal(rest.substr(0, end));
        if (value) return value;
    }
    return std::nullopt;
}

}  // namespace korvalin::pdb::header

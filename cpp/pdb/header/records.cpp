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

std::optional<double> PdbHeaders::resolution() const {
    for (const auto& record : records_) {
        if (record.name != "REMARK" || fixed::field(record.line, 8, 10) != "2") continue;
        const std::string_view text =
            fixed::trim(record.line.size() >= 11 ? std::string_view(record.line).substr(10) : std::string_view());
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

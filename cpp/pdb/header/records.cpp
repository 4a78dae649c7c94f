#include "pdb/header/records.hpp"

#include <algorithm>

#include "pdb/fixed/fields.hpp"

namespace korvalin::pdb::header {
namespace {

// Sorted for binary search.
constexpr std::array<std::string_view, 43> kKeptRecords = {
    "AUTHOR", "CAVEAT", "CISPEP", "COMPND", "CRYST1", "DBREF",  "DBREF1", "DBREF2", "EXPDTA",
    "FORMUL", "HEADER", "HELIX",  "HET",    "HETNAM", "HETSYN", "JRNL",   "KEYWDS", "LINK",
    "MASTER", "MDLTYP", "MODRES", "MTRIX1", "MTRIX2", "MTRIX3", "NUMMDL", "OBSLTE", "ORIGX1",
    "ORIGX2", "ORIGX3", "REMARK", "REVDAT", "SCALE1", "SCALE2", "SCALE3", "SEQADV", "SEQRES",
    "SHEET",  "SITE",   "SOURCE", "SPLIT",  "SPRSDE", "SSBOND", "TITLE",
};

}  // namespace

bool is_metadata_record(std::string_view name) noexcept {
    return name.size() >= 3 && name.size() <= 6 && is_metadata_key(fixed::pack(name));
}

bool is_metadata_key(std::uint64_t key) noexcept {
    static constexpr std::array<std::uint64_t, kKeptRecords.size()> keys = [] {
        std::array<std::uint64_t, kKeptRecords.size()> out{};
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = fixed::pack(kKeptRecords[i]);
        std::sort(out.begin(), out.end());
        return out;
    }();
    return std::binary_search(keys.begin(), keys.end(), key);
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

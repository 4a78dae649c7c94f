#pragma once
// The MMTF chemistry a structure read from MMTF keeps, so that it can be
// written back as the source file had it.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/structure/extensions.hpp"
#include "pdb/mmtf/schema.hpp"

namespace korvalin::pdb::mmtf::model {

// The optional column keys whose presence the writer must keep.
enum class MmtfOptionalField : std::uint8_t {
    BFactorList = 0,
    OccupancyList = 1,
    AtomIdList = 2,
    AltLocList = 3,
    InsCodeList = 4,
    SequenceIndexList = 5,
    ChainNameList = 6,
    EntityList = 7,
};

// The texts of one "groupList" entry.
struct MmtfGroupMetadata {
    std::vector<std::string> atom_names;
    std::optional<std::vector<std::string>> elements;
    std::string group_name;
    std::string single_letter_code;
    std::string chem_comp_type;

    friend bool operator==(const MmtfGroupMetadata&, const MmtfGroupMetadata&) = default;
};

// The texts of one "entityList" entry.
struct MmtfEntityMetadata {
    std::string description;
    std::string type;
    std::string sequence;

    friend bool operator==(const MmtfEntityMetadata&, const MmtfEntityMetadata&) = default;
};

struct MmtfMetadata final : core::ExtensionValue {
    static constexpr std::string_view kExtensionKey = "korvalin.mmtf.metadata.v1";

    std::vector<MmtfGroupMetadata> groups;
    std::vector<MmtfEntityMetadata> entities;
    std::optional<std::string> space_group;
    // "bioAssemblyList" as the file gave it.
    std::vector<schema::BioAssembly> assemblies;
    std::set<MmtfOptionalField> optional_fields;

    bool has(MmtfOptionalField field) const { return optional_fields.contains(field); }

    friend bool operator==(const MmtfMetadata& a, const MmtfMetadata& b) {
        return a.groups == b.groups && a.entities == b.entities && a.space_group == b.space_group &&
               a.assemblies == b.assemblies && a.optional_fields == b.optional_fields;
    }
};

}  // namespace korvalin::pdb::mmtf::model

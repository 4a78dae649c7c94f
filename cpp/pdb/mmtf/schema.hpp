#pragma once
// The MMTF top-level map (`File`) and its group-type and entity records: how
// the whole input decodes into them and how they encode back.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/io/output_sink.hpp"

namespace korvalin::pdb::mmtf::schema {

using Bytes = std::vector<std::uint8_t>;

// The chemistry of one residue type, stored once per distinct type.
struct Group {
    std::vector<std::int32_t> formal_charges;          // "formalChargeList"
    std::vector<std::string> atom_names;               // "atomNameList"
    std::optional<std::vector<std::string>> elements;  // "elementList": absent, empty or filled
    std::vector<std::int32_t> bond_atoms;              // "bondAtomList"
    std::vector<std::int32_t> bond_orders;             // "bondOrderList"
    std::vector<std::int32_t> bond_resonances;         // "bondResonanceList"
    std::string group_name;                            // "groupName"
    std::string single_letter_code;                    // "singleLetterCode"
    std::string chem_comp_type;                        // "chemCompType"

    friend bool operator==(const Group&, const Group&) = default;
};

// One molecular entity; every field defaults to empty.
struct Entity {
    std::vector<std::int32_t> chain_indices;  // "chainIndexList"
    std::string description;
    std::string type;
    std::string sequence;

    friend bool operator==(const Entity&, const Entity&) = default;
};

// One placement of a biological assembly: the chains it places (indices into
// the chain list, counted in the first model) and its 4x4 matrix, row by row.
struct AssemblyTransform {
    std::vector<std::int32_t> chain_indices;  // "chainIndexList"
    std::vector<double> matrix;               // "matrix"

    friend bool operator==(const AssemblyTransform&, const AssemblyTransform&) = default;
};

// One entry of "bioAssemblyList".
struct BioAssembly {
    std::string name;                           // "name"
    std::vector<AssemblyTransform> transforms;  // "transformList"

    friend bool operator==(const BioAssembly&, const BioAssembly&) = default;
};

// Hash over all nine fields of a group.
struct GroupHash {
    std::size_t operator()(const Group& group) const noexcept;
};

// The 33 keys of the map, in their positional order.
inline constexpr std::size_t kKeyCount = 33;
extern const std::array<std::string_view, kKeyCount> kKeys;

// The top-level map. Binary fields hold the 12-byte codec header and payload
// exactly as stored.
struct File {
    std::string mmtf_version;
    std::string mmtf_producer;
    std::optional<std::string> structure_id;
    std::optional<std::string> title;
    std::optional<std::vector<float>> unit_cell;
    std::optional<std::string> space_group;
    std::optional<std::vector<std::string>> experimental_methods;
    std::optional<float> resolution;
    std::int32_t num_bonds = 0;
    std::int32_t num_atoms = 0;
    std::int32_t num_groups = 0;
    std::int32_t num_chains = 0;
    std::int32_t num_models = 0;
    std::vector<Group> group_list;
    std::optional<Bytes> bond_atom_list;
    std::optional<Bytes> bond_order_list;
    std::optional<Bytes> bond_resonance_list;
    Bytes x_coord_list;
    Bytes y_coord_list;
    Bytes z_coord_list;
    std::optional<Bytes> b_factor_list;
    std::optional<Bytes> atom_id_list;
    std::optional<Bytes> alt_loc_list;
    std::optional<Bytes> occupancy_list;
    Bytes group_id_list;
    Bytes group_type_list;
    std::optional<Bytes> ins_code_list;
    std::optional<Bytes> sequence_index_list;
    Bytes chain_id_list;
    std::optional<Bytes> chain_name_list;
    std::vector<std::int32_t> groups_per_chain;
    std::vector<std::int32_t> chains_per_model;
    std::optional<std::vector<Entity>> entity_list;
    // "bioAssemblyList" of a map-form file (not one of the positional
    // keys); a list that does not decode leaves the reason instead.
    std::optional<std::vector<BioAssembly>> bio_assemblies;
    std::optional<std::string> bio_assembly_failure;
};

// Decodes the MessagePack value at the start of `input` (map or positional
// array); the bytes after it are not read. The error is the failure text.
std::expected<File, std::string> deserialize(std::span<const std::uint8_t> input);

// Decodes one group or entity record on its own (for tests and tools).
std::expected<Group, std::string> deserialize_group(std::span<const std::uint8_t> input);
std::expected<Entity, std::string> deserialize_entity(std::span<const std::uint8_t> input);

// The MessagePack bytes of a file, a group or an entity record.
void encode(std::string& out, const File& file);
void encode(std::string& out, const Group& group);
void encode(std::string& out, const Entity& entity);

// Encodes a file into a writer as it goes; the error is the writer's failure text.
std::expected<void, std::string> serialize(const File& file, core::ByteWriter& out);

}  // namespace korvalin::pdb::mmtf::schema

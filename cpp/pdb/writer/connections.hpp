#pragma once
// LINK, SSBOND and CONECT records: bonds whose connection type marks them as
// links or disulfides, and the bonds the input file itself declared.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bond/bond_table.hpp"
#include "core/coords/coordinate_block.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/index/typed_index.hpp"
#include "pdb/writer/options.hpp"

namespace korvalin::core {
class Structure;
struct StructureData;
class TextOutput;
}  // namespace korvalin::core

namespace korvalin::pdb::writer {

enum class ConnectionRecord : unsigned char { None = 0, Ssbond = 1, Link = 2 };

// "disulf" gives SSBOND; "covale" (and longer types beginning with it),
// "metalc" and "modres" give LINK; bonds perceived from distances and any
// other or missing type give none.
ConnectionRecord classify(const core::StructureData& data, const core::BondRecord& bond) noexcept;

// One bonded atom as a LINK or SSBOND record shows it.
struct Endpoint {
    std::string element;  // upper case, only used to align the atom name
    std::string chain;
    std::string atom_name;
    std::string alt_loc;  // one blank when none
    std::string residue_name;
    std::string residue_number;  // the four-column residue field
    std::string insertion_code;  // one blank when none
    std::optional<core::Vec3f> position;
};

// The endpoint of an atom; none when its residue, chain, residue number, atom
// name or residue name cannot be found.
std::optional<Endpoint> endpoint(const core::StructureData& data, core::AtomIndex atom, const PdbOptions& options);

// The distance a record shows: coordinate differences in single precision,
// summed and rooted in double precision; 0 without both positions.
double endpoint_distance(const Endpoint& a, const Endpoint& b) noexcept;

// Which kinds the writer generates (kept header records may replace them).
struct LinkKinds {
    bool ssbond = true;
    bool link = true;
};

// Findings for LINK and SSBOND distances too wide for their columns.
std::vector<core::Diagnostic> connection_precheck(const core::Structure& structure, const PdbOptions& options,
                                                  LinkKinds kinds);

// Writes LINK and SSBOND records in bond-table order.
void write_link_records(core::TextOutput& out, const core::Structure& structure, const PdbOptions& options,
                        LinkKinds kinds);

// Whether a bond is a CONECT bond: declared by the file, no connection type.
bool is_conect_bond(const core::BondRecord& bond) noexcept;
bool wants_conect(const core::StructureData& data) noexcept;

// Atom index to written serial; 0 for atoms not written.
struct SerialMap {
    std::vector<std::uint32_t> serials;

    void set(core::AtomIndex atom, std::uint32_t serial);
    std::optional<std::uint32_t> get(core::AtomIndex atom) const noexcept;
};

// Writes the CONECT records of the mapped atoms: ascending serials, each
// atom's partners sorted and deduplicated, four to a line.
void write_conect_records(core::TextOutput& out, const core::StructureData& data, const SerialMap& serials,
                          const PdbOptions& options);

}  // namespace korvalin::pdb::writer

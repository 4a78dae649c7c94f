#pragma once
// The struct_conf and struct_sheet_range loops: the secondary structure read
// from a file (or never assigned), as maximal runs of one class within a
// chain. Assignments the system computed itself (DSSP, CA-only) are never
// written.

#include <cstdint>
#include <string>

#include "core/io/text_output.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::cif::write::secondary {

// One residue by its label items: residue name, chain label (each quoted) and
// label sequence number, separated by blanks.
struct Endpoint {
    const core::StructureData* data;
    std::uint32_t chain;
    std::uint32_t residue;

    // False (and nothing appended) when one of the three is missing.
    bool append_to(std::string& out) const;
};

// One residue by its author items, each falling back to its label item; "?"
// where both are missing.
struct AuthEndpoint {
    const core::StructureData* data;
    std::uint32_t chain;
    std::uint32_t residue;

    void append_to(std::string& out) const;
};

// The struct_conf loop, then the struct_sheet_range loop; each only when it
// has rows, each closed by a "#" line. A ragged ensemble writes its first
// model's ranges (a reader applies them to every model). A range is left out
// when a residue at one of its ends has no label sequence number or shares
// its chain label and number with another residue: no reader could find it.
void write(std::string& out, const core::Structure& structure);
// The same rows, each handed to `out` as soon as it is formatted; nothing once
// `out` holds an error.
void write(core::TextOutput& out, const core::Structure& structure);

// How many ranges `write` leaves out.
std::uint64_t unwritten_ranges(const core::Structure& structure);

}  // namespace korvalin::cif::write::secondary

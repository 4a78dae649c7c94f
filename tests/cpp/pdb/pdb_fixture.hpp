/*
 * Formats an Atom into one 80-column record, joins records into a file text and reads that text
 * with the PDB, PQR or PDBQT format. A test overrides the fields it cares about and keeps the
 * defaults for the rest.
 */
#pragma once
// Small helpers that build fixed-column PDB lines and read text in tests.

#include <cstdio>
#include <string>
#include <vector>

#include "core/execution/context.hpp"
#include "pdb/reader/entry.hpp"

namespace korvalin::pdb::testing {

// Apart from the coordinates the fields are text, so a test can enter a blank or malformed number
// such as "1x", and it pads names and elements to their columns itself.
struct Atom {
    std::string record = "ATOM";
    std::string serial = "1";
    std::string name = " CA ";
    std::string alt = " ";
    std::string residue = "ALA";
    std::string chain = "A";
    std::string number = "1";
    std::string insertion = " ";
    double x = 1.0, y = 2.0, z = 3.0;
    std::string occupancy = "1.00";
    std::string b_factor = "10.00";
    std::string element = " C";
    std::string charge = "  ";
};

// The whole line, however wide its fields are.
inline std::string line(const Atom& a) {
    // Runs twice with the same arguments: with no buffer it returns the length, then it fills the
    // string. The extra byte in the second call is the terminator.
    auto format = [&](char* out, std::size_t size) {
        return std::snprintf(out, size, "%-6s%5s %-4s%1s%3s %1s%4s%1s   %8.3f%8.3f%8.3f%6s%6s          %2s%2s",
                             a.record.c_str(), a.serial.c_str(), a.name.c_str(), a.alt.c_str(), a.residue.c_str(),
                             a.chain.c_str(), a.number.c_str(), a.insertion.c_str(), a.x, a.y, a.z, a.occupancy.c_str(),
                             a.b_factor.c_str(), a.element.c_str(), a.charge.c_str());
    };
    std::string text(static_cast<std::size_t>(format(nullptr, 0)), '\0');
    format(text.data(), text.size() + 1);
    return text;
}

inline std::string lines(const std::vector<std::string>& list) {
    std::string text;
    for (const auto& l : list) text += l + "\n";
    return text;
}

inline reader::ReadResult read(const std::string& text, core::ReadOptions options = {},
                               core::Format format = core::Format::Pdb) {
    // One context serves every read made through this helper.
    static const core::ExecutionContext context;
    return reader::read_text(text, options, format, context);
}

}  // namespace korvalin::pdb::testing

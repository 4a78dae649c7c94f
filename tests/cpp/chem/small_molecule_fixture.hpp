#pragma once
// Real small-molecule files of the MDAnalysisTests data package (found, not
// imported; tests skip when it is absent) and small MOL text builders.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "mda_test_data.hpp"

namespace korvalin::chem::testing {

// The text of a file under the data folder (such as "molecule.sdf" or
// "mol2/Molecule.mol2"); none when the package is absent.
inline std::optional<std::string> mda_text(std::string_view relative) {
    const std::filesystem::path folder = KORVALIN_MDA_TEST_DATA;
    if (folder.empty()) return std::nullopt;
    std::ifstream in(folder / relative, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A V2000 atom line: coordinates, symbol and the charge-code and parity fields.
inline std::string v2000_atom(float x, float y, float z, std::string_view symbol, int charge_code = 0, int parity = 0) {
    char line[96];
    std::snprintf(line, sizeof line, "%10.4f%10.4f%10.4f %-3s 0%3d%3d  0  0  0  0  0  0  0  0  0\n", x, y, z,
                  std::string(symbol).c_str(), charge_code, parity);
    return line;
}

inline std::string v2000_bond(int a, int b, int type, int stereo = 0) {
    char line[48];
    std::snprintf(line, sizeof line, "%3d%3d%3d%3d  0  0  0\n", a, b, type, stereo);
    return line;
}

inline std::string v2000_counts(int atoms, int bonds) {
    char line[48];
    std::snprintf(line, sizeof line, "%3d%3d  0  0  0  0  0  0  0  0999 V2000\n", atoms, bonds);
    return line;
}

}  // namespace korvalin::chem::testing

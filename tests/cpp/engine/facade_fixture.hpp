#pragma once
// Inputs for the read-road tests: buffers over text, small mmCIF and PDB
// texts built from atom lists, and a few readers of what a read produced.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/io/input_buffer.hpp"
#include "core/io/read_options.hpp"
#include "engine/facade/read.hpp"

namespace korvalin::engine::facade::testing {

inline core::InputBuffer buffer(std::string_view text) {
    return core::InputBuffer::from_vector(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// A read through the library's entry.
inline std::expected<core::ReadOutcome, core::Findings> read(std::string_view text, core::ReadOptions options = {},
                                                             std::optional<std::string_view> name = std::nullopt) {
    return read_buffer(buffer(text), name, options);
}

inline core::ReadOptions with_format(core::Format format, core::ParseMode mode = core::ParseMode::Permissive) {
    core::ReadOptions options;
    options.format = format;
    options.mode = mode;
    return options;
}

inline core::ReadOptions without_perception(core::Format format = core::Format::Auto,
                                            core::ParseMode mode = core::ParseMode::Permissive) {
    core::ReadOptions options = with_format(format, mode);
    options.perceive = false;
    return options;
}

// "E6012 operator=1.1.1": the printed code without its prefix, then the
// context items.
inline std::string summary(const core::Diagnostic& d) {
    std::string text = core::to_string(d.code).substr(9);
    for (const auto& item : d.context) text += " " + item.label + "=" + item.value;
    return text;
}

inline std::vector<std::string> summaries(const std::vector<core::Diagnostic>& list) {
    std::vector<std::string> out;
    for (const auto& d : list) out.push_back(summary(d));
    return out;
}

// One atom of a fixture, in the terms both formats write.
struct Site {
    std::string name;
    std::string element;
    std::string residue;
    std::string chain;
    int number = 1;
    double x = 0, y = 0, z = 0;
};

// "ATOM" lines of fixed columns, with the values after the coordinates
// that the dialect expects (occupancy and B factor; charge and radius;
// occupancy, B factor, charge and atom type).
inline std::string pdb_atom(int serial, const Site& s, core::Format dialect = core::Format::Pdb) {
    char line[128];
    const std::string name = s.name.size() < 4 ? " " + s.name : s.name;
    const int n = std::snprintf(line, sizeof line, "ATOM  %5d %-4s %3s %1s%4d    %8.3f%8.3f%8.3f", serial, name.c_str(),
                                s.residue.c_str(), s.chain.c_str(), s.number, s.x, s.y, s.z);
    std::string text(line, static_cast<std::size_t>(n));
    if (dialect == core::Format::Pqr) return text + " -0.3000 1.8500\n";
    if (dialect == core::Format::Pdbqt) return text + "  1.00  0.00     0.100 " + s.element + " \n";
    std::snprintf(line, sizeof line, "  1.00 10.00          %2s\n", s.element.c_str());
    return text + line;
}

inline std::string pdb_atoms(const std::vector<Site>& sites, core::Format dialect = core::Format::Pdb) {
    std::string text;
    for (std::size_t i = 0; i < sites.size(); ++i) text += pdb_atom(static_cast<int>(i + 1), sites[i], dialect);
    return text;
}

inline const std::string kAtomSiteHeader =
    "loop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n_atom_site.label_atom_id\n"
    "_atom_site.label_comp_id\n_atom_site.label_asym_id\n_atom_site.label_entity_id\n_atom_site.label_seq_id\n"
    "_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n_atom_site.occupancy\n_atom_site.B_iso_or_equiv\n"
    "_atom_site.auth_seq_id\n_atom_site.auth_asym_id\n_atom_site.pdbx_PDB_model_num\n";

// atom_site rows of one model, numbered from `first_serial`.
inline std::string cif_atoms(const std::vector<Site>& sites, int model = 1, int first_serial = 1) {
    std::string text;
    for (std::size_t i = 0; i < sites.size(); ++i) {
        const Site& s = sites[i];
        char row[200];
        std::snprintf(row, sizeof row, "ATOM %d %s %s %s %s 1 %d %.3f %.3f %.3f 1.00 10.00 %d %s %d\n",
                      first_serial + static_cast<int>(i), s.element.c_str(), s.name.c_str(), s.residue.c_str(),
                      s.chain.c_str(), s.number, s.x, s.y, s.z, s.number, s.chain.c_str(), model);
        text += row;
    }
    return text;
}

// A whole mmCIF file of one model, with `extra` categories after atom_site.
inline std::string cif_file(const std::vector<Site>& sites, std::string_view extra = {}) {
    return "data_TEST\n_entry.id TEST\n" + kAtomSiteHeader + cif_atoms(sites) + std::string(extra);
}

// Two glycines of chain A, close enough for peptide and backbone bonds.
inline std::vector<Site> two_residues() {
    return {{"N", "N", "GLY", "A", 1, 0.000, 0.000, 0.000}, {"CA", "C", "GLY", "A", 1, 1.458, 0.000, 0.000},
            {"C", "C", "GLY", "A", 1, 2.009, 1.420, 0.000}, {"O", "O", "GLY", "A", 1, 1.251, 2.390, 0.000},
            {"N", "N", "GLY", "A", 2, 3.332, 1.536, 0.000}, {"CA", "C", "GLY", "A", 2, 3.988, 2.839, 0.000},
            {"C", "C", "GLY", "A", 2, 5.504, 2.693, 0.000}, {"O", "O", "GLY", "A", 2, 6.030, 1.580, 0.000}};
}

// A fresh directory per test, removed afterwards, with file helpers.
class DirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ =
            std::filesystem::temp_directory_path() / ("korvalin-facade-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    static std::string slurp(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Writes `text` to `name` in the directory and returns its path.
    std::string put(const std::filesystem::path& name, std::string_view text) const {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    std::filesystem::path dir_;
};

}  // namespace korvalin::engine::facade::testing

/*
 * Builds a synthetic mmCIF text of about the requested size in memory: a fixed header, then
 * atom_site rows until the size is reached, then a closing mark. The row number alone decides the
 * atom name, residue and chain, while a small generator with a fixed seed fills in coordinates and
 * B factors. No state outlives a call, so within one build the same size gives the same text and
 * runs can be compared.
 */
#pragma once
// The generated mmCIF text the CIF benchmarks read.

#include <cstdint>
#include <cstdio>
#include <string>

namespace korvalin::bench {

// A deposited-structure-like mmCIF: a few metadata categories and one large
// atom_site loop in the column layout of the PDB archive.
inline std::string generate_mmcif(std::size_t target_bytes) {
    std::string text;
    // The loop overshoots the target by at most one row, so the slack covers that row, the closing
    // mark and, for a tiny target, the header, and the string does not have to grow.
    text.reserve(target_bytes + 4096);
    text +=
        "data_BENCH\n#\n_entry.id BENCH\n#\n"
        "_cell.length_a 61.000\n_cell.length_b 72.500\n_cell.length_c 88.125\n"
        "_cell.angle_alpha 90.00\n_cell.angle_beta 90.00\n_cell.angle_gamma 90.00\n#\n"
        "_struct.title 'A generated structure for benchmarks'\n#\n"
        "loop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n"
        "_atom_site.label_atom_id\n_atom_site.label_alt_id\n_atom_site.label_comp_id\n"
        "_atom_site.label_asym_id\n_atom_site.label_entity_id\n_atom_site.label_seq_id\n"
        "_atom_site.pdbx_PDB_ins_code\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
        "_atom_site.occupancy\n_atom_site.B_iso_or_equiv\n_atom_site.pdbx_formal_charge\n"
        "_atom_site.auth_seq_id\n_atom_site.auth_comp_id\n_atom_site.auth_asym_id\n"
        "_atom_site.auth_atom_id\n_atom_site.pdbx_PDB_model_num\n";
    static const char* const kAtoms[] = {"N", "CA", "C", "O", "CB", "CG", "CD1", "OE1"};
    static const char* const kElements[] = {"N", "C", "C", "O", "C", "C", "C", "O"};
    static const char* const kResidues[] = {"ALA", "GLY", "LEU", "GLU", "SER", "THR"};
    std::uint64_t id = 1;
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        // Unsigned arithmetic wraps modulo 2^32 by definition; the shift drops the low bits, which
        // repeat with short periods in such a generator.
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    char line[256];
    while (text.size() < target_bytes) {
        // Ids start at 1, so residue 1 has only ids 1 to 7 and begins at CA; id 8 gives residue 2
        // and atom index 0, which is N.
        const std::uint64_t residue = id / 8 + 1;
        const int a = static_cast<int>(id % 8);
        const char* comp = kResidues[residue % 6];
        const char chain = static_cast<char>('A' + (residue / 500) % 26);
        // The cast to int comes before the minus 100 because the draw is unsigned and would wrap
        // below zero: a draw of 42 gives -58.
        int n = std::snprintf(line, sizeof line,
                              "ATOM %llu %s %s . %s %c 1 %llu ? %d.%03u %d.%03u %d.%03u 1.00 %u.%02u ? "
                              "%llu %s %c %s 1\n",
                              static_cast<unsigned long long>(id), kElements[a], kAtoms[a], comp, chain,
                              static_cast<unsigned long long>(residue), static_cast<int>(next() % 200) - 100,
                              next() % 1000, static_cast<int>(next() % 200) - 100, next() % 1000,
                              static_cast<int>(next() % 200) - 100, next() % 1000, 10 + next() % 60, next() % 100,
                              static_cast<unsigned long long>(residue), comp, chain, kAtoms[a]);
        text.append(line, static_cast<std::size_t>(n));
        ++id;
    }
    text += "#\n";
    return text;
}

}  // namespace korvalin::bench

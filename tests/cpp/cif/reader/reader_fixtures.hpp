#pragma once
// Generated mmCIF texts and a full text dump of a read, for the direct reader tests.

#include <string>
#include <vector>

#include "cif/reader/direct_reader.hpp"
#include "core/structure/structure.hpp"
#include "core/util/float_format.hpp"

namespace korvalin::cif::reader::testing {

inline const char* const kHeader =
    "loop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n_atom_site.label_atom_id\n"
    "_atom_site.label_alt_id\n_atom_site.label_comp_id\n_atom_site.label_asym_id\n_atom_site.label_entity_id\n"
    "_atom_site.label_seq_id\n_atom_site.pdbx_PDB_ins_code\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n"
    "_atom_site.Cartn_z\n_atom_site.occupancy\n_atom_site.B_iso_or_equiv\n_atom_site.pdbx_formal_charge\n"
    "_atom_site.auth_seq_id\n_atom_site.auth_comp_id\n_atom_site.auth_asym_id\n_atom_site.auth_atom_id\n"
    "_atom_site.pdbx_PDB_model_num\n";

struct Shape {
    int chains = 2;
    int residues = 10;  // per chain
    int models = 1;
    // Break each row across two lines every `split_every` rows (0: never).
    int split_every = 0;
    // Write the comp_id of this atom serial as a multi-line text field (0: none).
    int text_field_at = 0;
    // Give model m > 1 this occupancy for its first atom (0: the same as model 1).
    double later_occupancy = 0;
    // Leave out the element of this atom serial (a row finding) (0: none).
    int unknown_element_at = 0;
    // Give every row the five esd items of wwPDB NMR entries, all "?" ...
    bool esd_items = false;
    // ... except at this atom serial, whose Cartn_x_esd is this text (0: none).
    int esd_differs_at = 0;
    const char* esd_value = "0.1";
};

// A valid multi-chain entry: entity and struct_asym, then atom_site with four
// atoms per residue, then a category after the loop.
inline std::string entry(const Shape& shape) {
    static const char* const kNames[4] = {"N", "CA", "C", "O"};
    static const char* const kElements[4] = {"N", "C", "C", "O"};
    std::string out = "data_gen\n_entry.id GEN\n";
    out += "loop_\n_entity.id\n_entity.type\n1 polymer\n";
    out += "loop_\n_struct_asym.id\n_struct_asym.entity_id\n";
    for (int c = 0; c < shape.chains; ++c) out += std::string(1, static_cast<char>('A' + c)) + " 1\n";
    std::string header = kHeader;
    if (shape.esd_items) {
        header.insert(header.rfind("_atom_site.pdbx_PDB_model_num"),
                      "_atom_site.Cartn_x_esd\n_atom_site.Cartn_y_esd\n_atom_site.Cartn_z_esd\n"
                      "_atom_site.occupancy_esd\n_atom_site.B_iso_or_equiv_esd\n");
    }
    out += header;
    int serial = 0;
    for (int m = 1; m <= shape.models; ++m) {
        for (int c = 0; c < shape.chains; ++c) {
            const std::string chain(1, static_cast<char>('A' + c));
            for (int r = 1; r <= shape.residues; ++r) {
                for (int a = 0; a < 4; ++a) {
                    ++serial;
                    const double x = c * 10.0 + r * 1.5 + a * 0.25;
                    const double occ = (m > 1 && shape.later_occupancy != 0 && r == 1 && a == 0 && c == 0)
                                           ? shape.later_occupancy
                                           : 1.0;
                    std::string comp = "ALA";
                    if (serial == shape.text_field_at) comp = "\n;ALA\n;\n";
                    std::string row = "ATOM " + std::to_string(serial) + " " +
                                      (serial == shape.unknown_element_at ? "?" : kElements[a]) + " " + kNames[a] +
                                      " . " + comp + " " + chain + " 1 " + std::to_string(r) + " ? " +
                                      core::format_float(x) + " " + core::format_float(-x / 3) + " " +
                                      core::format_float(x * 0.5 + m) + " " + core::format_float(occ) + " " +
                                      core::format_float(10.0 + a) + " ? " + std::to_string(r) + " ALA " + chain + " " +
                                      kNames[a];
                    if (shape.esd_items) {
                        row += std::string(" ") + (serial == shape.esd_differs_at ? shape.esd_value : "?") + " ? ? ? ?";
                    }
                    if (shape.split_every != 0 && serial % shape.split_every == 0) row += "\n";
                    row += ' ';
                    row += std::to_string(m);
                    row += '\n';
                    out += row;
                }
            }
        }
    }
    out += "loop_\n_struct_conf.conf_type_id\n_struct_conf.id\nHELX_P HELX_P1\n";
    return out;
}

inline std::string dump_structure(const core::Structure& s) {
    std::string out = core::to_string(s) + "\n";
    const auto& data = *s.operator->();
    auto text = [&](core::SymbolId id) { return std::string(data.symbols.resolve(id).value_or("<none>")); };
    for (std::size_t m = 0; m < data.topology.models.size(); ++m) {
        out += "model " + std::to_string(data.topology.models.number[m]) + "\n";
    }
    for (std::size_t c = 0; c < data.topology.chains.size(); ++c) {
        out += "chain " + text(data.topology.chains.label[c]) + " entity " +
               std::to_string(data.topology.chains.entity[c]) + "\n";
    }
    for (const core::AtomChunk& chunk : data.chunks.span()) {
        for (std::uint32_t a = chunk.first_atom(); a < chunk.end_atom(); ++a) {
            const std::uint32_t row = a - chunk.first_atom();
            auto residue = chunk.residue(row, data.topology.residues);
            auto occ = chunk.occupancy(row);
            auto b = chunk.b_factor(row);
            out += text(chunk.atom_name(row).value_or(core::NO_SYMBOL)) + " " +
                   (residue ? text(data.topology.residues.name[residue->index()]) + std::to_string(residue->index())
                            : std::string("?")) +
                   " " + (occ ? core::format_float(occ->first) : "?") + " " + (b ? core::format_float(b->first) : "?") +
                   "\n";
        }
    }
    for (const core::CoordinateBlock& block : data.coordinates.blocks()) {
        out += "block\n";
        for (const core::Vec3f& p : block.positions()) {
            out += core::format_float(p[0]) + " " + core::format_float(p[1]) + " " + core::format_float(p[2]) + "\n";
        }
    }
    for (const core::Structure& model : data.coordinates.ragged_models()) out += "ragged\n" + dump_structure(model);
    return out;
}

inline std::string dump_findings(const std::vector<core::Diagnostic>& findings) {
    std::string out;
    for (const core::Diagnostic& d : findings) {
        out += d.to_string();
        if (d.span) out += " @" + std::to_string(d.span->start.line);
        if (d.row_present) out += " row " + std::to_string(d.row);
        out += "\n";
    }
    return out;
}

// The read as text: the structure dump and finding lines, or the failure's findings.
template <class Result>
std::string dump_read(const Result& result) {
    if (!result) return "failed\n" + dump_findings(result.error().diagnostics);
    return dump_structure(result->structure) + dump_findings(result->findings);
}

}  // namespace korvalin::cif::reader::testing

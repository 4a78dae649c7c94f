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

// An atom_site loop whose values take every spelling the row rules read
// differently: quoted and long names, "?" and ".", numbers past the fast
// readings, charges and serials out of range, typed insertion codes, and
// rows that give findings (no element, a second component in a residue, a
// repeated atom name). Chains and residues vary in length, so that their
// ends fall at every distance from the scan's piece and window cuts. Model
// `m` of `models` holds the same atoms, except that with `ragged` the last
// model leaves out its first atom.
inline std::string varied_entry(int models, int chains, bool ragged) {
    static const char* const kNames[] = {"N", "CA", "C", "O", "CB", "'C 1'", "O5'", "LONGATOMNAME", "\"N'\""};
    static const char* const kComps[] = {"ALA", "GLY", "HOH", "LONGCOMPNAME", "'A B'"};
    std::string out = "data_varied\n_entry.id VAR\nloop_\n_entity.id\n_entity.type\n1 polymer\n2 water\n";
    out += kHeader;
    for (int m = 1; m <= models; ++m) {
        int serial = 0;
        for (int c = 0; c < chains; ++c) {
            const std::string chain = c % 5 == 4 ? "'C " + std::to_string(c) + "'" : "C" + std::to_string(c);
            const std::string entity = c % 7 == 3 ? "?" : c % 2 == 0 ? "1" : "2";
            const int residues = 3 + (c * 7) % 23;
            for (int r = 1; r <= residues; ++r) {
                const std::string comp = kComps[(c + r) % 5];
                const int atoms = 1 + (r * 5 + c) % 9;
                for (int a = 0; a < atoms; ++a) {
                    ++serial;
                    if (ragged && m == models && serial == 1) continue;
                    const int s = serial;
                    std::string name = kNames[(a + r) % 9];
                    // A repeated name in one residue of the first chains.
                    if (c == 1 && r == 2 && a == 1) name = kNames[(0 + r) % 9];
                    const char* element = s % 997 == 0 ? "?" : s % 1009 == 0 ? "Xx" : a % 3 == 0 ? "N" : "C";
                    const char* alt = s % 11 == 0 ? "A" : s % 13 == 0 ? "B" : ".";
                    const std::string row_comp = s % 1511 == 0 ? "SER" : comp;
                    const char* ins = r % 17 == 0 ? "1.50" : r % 19 == 0 ? "A" : "?";
                    const double x = c * 3.25 + r * 1.5 + a * 0.125 + m;
                    std::string cx = s % 499 == 0 ? "1.25E1" : core::format_float(x);
                    if (s % 503 == 0) cx = "12.3456789012345678";
                    const std::string cy = core::format_float(-x / 3);
                    const std::string cz = s % 509 == 0 ? "+4.5" : core::format_float(x * 0.5);
                    const char* occ = s % 29 == 0 ? "?" : s % 31 == 0 ? "." : s % 7 == 0 ? "0.50" : "1.00";
                    const std::string b =
                        s % 37 == 0 ? "?" : core::format_float(10.0 + s % 50 + (m > 1 && s % 97 == 0));
                    const char* charge = s % 41 == 0 ? "1" : s % 43 == 0 ? "-2" : s % 47 == 0 ? "300" : "?";
                    const std::string id = s % 5003 == 0 ? "12345678901" : std::to_string(s);
                    const std::string seq = s % 59 == 0 ? "?" : std::to_string(r);
                    const std::string auth_seq = s % 53 == 0 ? "." : std::to_string(r + 100);
                    out += std::string(comp == "HOH" ? "HETATM " : "ATOM ") + id + " " + element + " " + name + " " +
                           alt + " " + row_comp + " " + chain + " " + entity + " " + seq + " " + ins + " " + cx + " " +
                           cy + " " + cz + " " + occ + " " + b + " " + charge + " " + auth_seq + " " + comp + " " +
                           chain + " " + name + " " + std::to_string(m) + "\n";
                }
            }
        }
    }
    return out + "loop_\n_struct_conf.conf_type_id\n_struct_conf.id\nHELX_P HELX_P1\n";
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

#include "pdb/writer/capacity.hpp"

#include <cmath>

#include "core/structure/handles.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"
#include "core/util/float_format.hpp"
#include "pdb/writer/columns.hpp"

namespace korvalin::pdb::writer {
namespace {

std::string decimal(std::int64_t value) { return std::to_string(value); }

// Width findings of one atom's written values (beyond coordinates).
void check_atom_widths(const core::AtomRef& atom, core::ResidueIndex residue, const PdbOptions& options,
                       WriteDialect dialect, std::vector<core::Diagnostic>& findings) {
    const std::uint32_t row = atom.index().value();
    if (const auto name = atom_name(atom, options.id_namespace); name && name->size() > 4)
        findings.push_back(too_wide("atom", row, "atom name", *name));
    if (const auto component = component_name(atom, residue, options.id_namespace);
        component && component->size() > 3)
        findings.push_back(too_wide("atom", row, "component name", *component));
    if (const auto alt = atom.alt_label(); alt && alt->size() > 1)
        findings.push_back(too_wide("atom", row, "alternate location", *alt));
    if (dialect != WriteDialect::Pqr) {
        if (const auto occupancy = atom.occupancy(); occupancy && !fixed_fits(*occupancy, 6, 2))
            findings.push_back(too_wide("atom", row, "occupancy", core::format_float(*occupancy)));
        if (const auto b = atom.b_factor(); b && !fixed_fits(*b, 6, 2))
            findings.push_back(too_wide("atom", row, "B factor", core::format_float(*b)));
    }
    if (dialect != WriteDialect::Pdb) return;
    if (const auto charge = atom.formal_charge(); charge && (*charge > 9 || *charge < -9))
        findings.push_back(too_wide("atom", row, "formal charge", decimal(*charge)));
    if (const auto tensor = atom.data().anisotropy.for_atom(row)) {
        for (const float u : *tensor) {
            if (anisou_fits(u)) continue;
            findings.push_back(too_wide("atom", row, "anisotropic displacement", core::format_float(u)));
            break;
        }
    }
}

}  // namespace

core::Diagnostic missing_field(std::string_view name, core::AtomIndex atom, const PdbOptions& options) {
    return core::Diagnostic(core::Code::error(4105))
        .with_context("required field", name)
        .with_context("atom", atom.value())
        .with_context("namespace", to_string(options.id_namespace));
}

core::Diagnostic too_wide(std::string_view owner, std::uint64_t index, std::string_view field,
                          std::string_view value) {
    return core::Diagnostic(core::Code::error(4104))
        .with_message(kValueTooWide)
        .with_context(owner, index)
        .with_context("field", field)
        .with_context("value", value);
}

std::string position_text(const core::Vec3f& position) {
    std::string out = "[";
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0) out += ", ";
        core::append_float(out, position[i]);
    }
    out += "]";
    return out;
}

std::uint64_t highest_pdb_serial(const core::StructureData& data) {
    std::uint64_t terminals = 0;
    const auto& chains = data.topology.chains;
    const auto& residues = data.topology.residues;
    for (std::uint32_t c = 0; c < chains.size(); ++c) {
        const auto range = chains.residues(core::ChainIndex(c));
        if (!range) continue;
        for (std::uint32_t r = range->first; r < range->end; ++r) {
            if (!residues.is_hetero(core::ResidueIndex(r))) {
                ++terminals;
                break;
            }
        }
    }
    return std::uint64_t{data.atom_count()} + terminals;
}

void check_required_atom_fields(const core::StructureData& data, core::AtomIndex atom,
                                core::ResidueIndex residue, const PdbOptions& options, WriteDialect dialect,
                                std::vector<core::Diagnostic>& findings) {
    const core::AtomRef ref(data, atom);
    if (!ref.position()) findings.push_back(missing_field("coordinates", atom, options));
    if (!atom_name(ref, options.id_namespace)) findings.push_back(missing_field("atom identifier", atom, options));
    if (!component_name(ref, residue, options.id_namespace))
        findings.push_back(missing_field("component identifier", atom, options));
    if (!residue_number(data, residue, options.id_namespace))
        findings.push_back(missing_field("residue sequence identifier", atom, options));
    if (dialect == WriteDialect::Pqr) return;
    if (!ref.occupancy()) findings.push_back(missing_field("occupancy", atom, options));
    if (!ref.b_factor()) findings.push_back(missing_field("B factor", atom, options));
}

std::vector<core::Diagnostic> check_capacity(const core::Structure& structure, const PdbOptions& options,
                                             WriteDialect dialect) {
    std::vector<core::Diagnostic> findings;
    const core::StructureData& data = structure.data();
    const auto& chains = data.topology.chains;
    const auto& residues = data.topology.residues;
    const std::int64_t residue_max = options.hybrid36 ? kResidueHybridMax : kResidueDecimalMax;

    for (std::uint32_t c = 0; c < chains.size(); ++c) {
        const core::ChainIndex chain(c);
        const std::string_view source = chain_name(data, chain, options.id_namespace).value_or("");
        const std::string_view written = options.label_for(source);
        // One column: a label of two characters, or of one character taking
        // more than one byte, would move every later column.
        if (written.size() > 1) {
            findings.push_back(core::Diagnostic(core::Code::error(4102))
                                   .with_context("chain", source)
                                   .with_context("written as", written));
        }
        const core::ChildRange range = chains.residues(chain).value_or(core::ChildRange{});
        for (std::uint32_t r = range.first; r < range.end; ++r) {
            const core::ResidueIndex residue(r);
            if (const auto number = residue_number(data, residue, options.id_namespace);
                number && (*number < kResidueDecimalMin || *number > residue_max)) {
                findings.push_back(core::Diagnostic(core::Code::error(4103))
                                       .with_context("residue", *number)
                                       .with_context("field holds", decimal(residue_max)));
            }
            if (const auto code = insertion_text(data, residue); code && code->size() > 1)
                findings.push_back(too_wide("residue", r, "insertion code", *code));
            const core::ChildRange atoms = residues.atoms(residue).value_or(core::ChildRange{});
            for (std::uint32_t a = atoms.first; a < atoms.end; ++a) {
                const core::AtomIndex atom(a);
                check_required_atom_fields(data, atom, residue, options, dialect, findings);
                const core::AtomRef ref(data, atom);
                if (const auto position = ref.position()) {
                    const auto& p = *position;
                    if (!coordinate_fits(p[0]) || !coordinate_fits(p[1]) || !coordinate_fits(p[2])) {
                        findings.push_back(core::Diagnostic(core::Code::error(4104))
                                               .with_context("atom", a)
                                               .with_context("position", position_text(p)));
                    }
                }
                check_atom_widths(ref, residue, options, dialect, findings);
            }
        }
    }

    // Serials: one per atom row, and for PDB one per TER record as well.
    const std::int64_t serial_max = options.hybrid36 ? kSerialHybridMax : kSerialDecimalMax;
    const std::uint64_t atoms = data.atom_count();
    const std::uint64_t highest = dialect == WriteDialect::Pdb ? highest_pdb_serial(data) : atoms;
    if (atoms > static_cast<std::uint64_t>(serial_max)) {
        findings.push_back(core::Diagnostic(core::Code::error(4101))
                               .with_context("atoms", atoms)
                               .with_context("field holds", decimal(serial_max)));
    } else if (highest > static_cast<std::uint64_t>(serial_max)) {
        findings.push_back(core::Diagnostic(core::Code::error(4101))
                               .with_context("atoms", atoms)
                               .with_context("field holds", decimal(serial_max))
                               .with_context("largest serial", highest));
    }
    return findings;
}

}  // namespace korvalin::pdb::writer

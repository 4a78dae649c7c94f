/*
 * Decides before writing whether a structure fits the fixed columns of the chosen dialect, and
 * words the findings for what does not. The capacity check walks chains, residues and atoms once,
 * appending findings to one vector as it goes, and compares the serials with their limit last. One
 * atom's fields come from an AtomReader set up with the same options, then pass through a check
 * for absent values and a check for widths. When a value is absent, the other identifier namespace
 * is looked up so that the message can suggest an option that would work.
 */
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

// E4105 per absent value of one atom, in the order of the required fields.
void check_required(const core::StructureData& data, const AtomFields& atom, core::AtomIndex index,
                    core::ResidueIndex residue, bool has_number, const PdbOptions& options, WriteDialect dialect,
                    std::vector<core::Diagnostic>& findings) {
    // The lookup in the other namespace reads the atom a second time, so it runs only for a value
    // that is already known to be absent.
    const auto missing = [&](std::string_view name) {
        findings.push_back(
            missing_field(name, index, options, given_in_other_namespace(data, index, residue, name, options)));
    };
    if (!atom.position) missing("coordinates");
    if (!atom.name) missing("atom identifier");
    if (!atom.component) missing("component identifier");
    if (!has_number) missing("residue sequence identifier");
    // PDB leaves the columns of an absent occupancy or B factor blank, which
    // readers take as absent; PQR has charge and radius there instead.
    if (dialect != WriteDialect::Pdbqt) return;
    // These two have no label and author variants, so no namespace lookup is made for them.
    if (!atom.occupancy) findings.push_back(missing_field("occupancy", index, options));
    if (!atom.b_factor) findings.push_back(missing_field("B factor", index, options));
}

// Width findings of one atom's written values (beyond coordinates).
void check_atom_widths(const core::StructureData& data, const AtomFields& atom, std::uint32_t row, WriteDialect dialect,
                       std::vector<core::Diagnostic>& findings) {
    // Absent values pass here, because check_required reports them. Sizes are counted in bytes: a
    // name of four bytes passes and one of five is reported.
    if (atom.name && atom.name->size() > 4) findings.push_back(too_wide("atom", row, "atom name", *atom.name));
    if (atom.component && atom.component->size() > 4)
        findings.push_back(too_wide("atom", row, "component name", *atom.component));
    if (atom.alt && atom.alt->size() > 1) findings.push_back(too_wide("atom", row, "alternate location", *atom.alt));
    // The PDB format gives each of these six columns with two decimals: 999.99 fills the field,
    // while 1000.00 would need a seventh character.
    if (dialect != WriteDialect::Pqr) {
        if (atom.occupancy && !fixed_fits(*atom.occupancy, 6, 2))
            findings.push_back(too_wide("atom", row, "occupancy", core::format_float(*atom.occupancy)));
        if (atom.b_factor && !fixed_fits(*atom.b_factor, 6, 2))
            findings.push_back(too_wide("atom", row, "B factor", core::format_float(*atom.b_factor)));
    }
    if (dialect != WriteDialect::Pdb) return;
    // The charge field holds one digit and a sign, so 9 and -9 pass and 10 is reported.
    if (atom.charge && (*atom.charge > 9 || *atom.charge < -9))
        findings.push_back(too_wide("atom", row, "formal charge", decimal(*atom.charge)));
    if (data.anisotropy.empty()) return;
    if (const auto tensor = data.anisotropy.for_atom(row)) {
        for (const float u : *tensor) {
            if (anisou_fits(u)) continue;
            findings.push_back(too_wide("atom", row, "anisotropic displacement", core::format_float(u)));
            // One finding per atom is enough, so the first value that does not fit stands for the
            // whole tensor.
            break;
        }
    }
}

}  // namespace

// Builds one E4105 in one of four wordings: the value exists in the other namespace, it exists in
// neither, the coordinates are absent, or another required value is. The name selects the wording
// by exact comparison, so the strings passed by check_required must stay in step with those tested
// here.
core::Diagnostic missing_field(std::string_view name, core::AtomIndex atom, const PdbOptions& options,
                               bool in_other_namespace) {
    const bool auth = options.id_namespace == IdNamespace::Auth;
    std::string_view what = name;
    std::string_view items;  // the label and author items that give it
    bool by_namespace = true;
    if (name == "atom identifier") {
        what = auth ? "author atom name" : "atom name";
        items = "label_atom_id, auth_atom_id";
    } else if (name == "component identifier") {
        what = auth ? "author component name" : "component name";
        items = "label_comp_id, auth_comp_id";
    } else if (name == "residue sequence identifier") {
        what = auth ? "author residue number (auth_seq_id)" : "label residue number (label_seq_id)";
        items = "label_seq_id, auth_seq_id";
    } else {
        // Any other name has no namespace variants; `items` stays empty and in_other_namespace is
        // then ignored.
        by_namespace = false;
    }
    std::string message = "atom " + std::to_string(atom.value()) + " has no ";
    // For example, under Auth, atom 12 with only a label name gives "atom 12 has no author atom
    // name" and the advice to write with namespace="label", followed by "auto" if name_fallback is
    // off.
    if (by_namespace && in_other_namespace) {
        // The other namespace gives it: name that option (and "auto" only
        // when it was not the one given).
        message += std::string(what) + ", which the records need in the " +
                   std::string(to_string(options.id_namespace)) + " namespace; write with namespace=\"" +
                   (auth ? "label" : "auth") + "\"" + (options.name_fallback ? "" : " or \"auto\"") +
                   ", or write mmCIF";
    } else if (by_namespace) {
        // Neither namespace has the value, so the name drops its author or label qualifier and
        // switching the option is not suggested.
        const std::string_view plain = name == "atom identifier"        ? "atom name"
                                       : name == "component identifier" ? "component name"
                                                                        : "residue number";
        message += std::string(plain) + " in either namespace (" + std::string(items) +
                   "), which every record needs; write mmCIF, which can leave it out";
    } else if (name == "coordinates") {
        message += std::string(what) +
                   ", which every record needs; write a selection of the atoms that have coordinates, or write mmCIF";
    } else {
        message += std::string(what) +
                   ", which the records of the target format need; write PDB or mmCIF, which can leave it blank";
    }
    // The context carries the `name` passed in, not the reworded `what`, so the required field
    // reads the same under either namespace.
    return core::Diagnostic(core::Code::error(4105))
        .with_message(message)
        .with_context("required field", name)
        .with_context("atom", atom.value())
        .with_context("namespace", to_string(options.id_namespace));
}

// Repeats the lookup with only the namespace switched; every other option, name_fallback included,
// is carried over in the copy.
bool given_in_other_namespace(const core::StructureData& data, core::AtomIndex atom, core::ResidueIndex residue,
                              std::string_view name, const PdbOptions& options) {
    PdbOptions other = options;
    other.id_namespace = options.id_namespace == IdNamespace::Auth ? IdNamespace::Label : IdNamespace::Auth;
    // The number belongs to the residue, so it is answered without reading the atom.
    if (name == "residue sequence identifier") return residue_number(data, residue, other.id_namespace).has_value();
    AtomReader reader(data, other);
    const AtomFields fields = reader.read(atom, residue);
    if (name == "atom identifier") return fields.name.has_value();
    if (name == "component identifier") return fields.component.has_value();
    // Coordinates and any other name do not depend on the namespace, so switching it cannot supply
    // them.
    return false;
}

// `owner` is the context key that `index` is stored under, such as "atom" or "residue", so one
// builder serves both kinds of row.
core::Diagnostic too_wide(std::string_view owner, std::uint64_t index, std::string_view field, std::string_view value) {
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

// One serial per atom plus one for each chain that has at least one residue not marked hetero. For
// example, 100 atoms in two chains, one of them all hetero, give 101.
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
                // A chain adds at most one, however many such residues it has, so the scan stops
                // at the first.
                break;
            }
        }
    }
    // The sum is taken in 64 bits, so the added terminals cannot wrap a count near the 32-bit
    // limit.
    return std::uint64_t{data.atom_count()} + terminals;
}

// Runs the absent-value check for a single atom, without any width check. It builds a reader on
// each call, whereas check_capacity keeps one for its whole walk.
void check_required_atom_fields(const core::StructureData& data, core::AtomIndex atom, core::ResidueIndex residue,
                                const PdbOptions& options, WriteDialect dialect,
                                std::vector<core::Diagnostic>& findings) {
    AtomReader reader(data, options);
    check_required(data, reader.read(atom, residue), atom, residue,
                   residue_number(data, residue, options.id_namespace).has_value(), options, dialect, findings);
}

// Collects every finding instead of stopping at the first; an empty result means that nothing was
// found. Findings follow the walk order, with the serial limit at the end.
std::vector<core::Diagnostic> check_capacity(const core::Structure& structure, const PdbOptions& options,
                                             WriteDialect dialect) {
    std::vector<core::Diagnostic> findings;
    const core::StructureData& data = structure.data();
    const auto& chains = data.topology.chains;
    const auto& residues = data.topology.residues;
    // Hybrid-36 raises only the upper limit; the lower limit is the same in both modes.
    const std::int64_t residue_max = options.hybrid36 ? kResidueHybridMax : kResidueDecimalMax;
    AtomReader reader(data, options);

    for (std::uint32_t c = 0; c < chains.size(); ++c) {
        const core::ChainIndex chain(c);
        const std::string_view source = chain_name(data, chain, options).value_or("");
        const std::string_view written = options.label_for(source);
        // One column: a label of two characters, or of one character taking
        // more than one byte, would move every later column.
        if (written.size() > 1) {
            // Both names are kept because label_for may have replaced the source name, and it is
            // the written one that is measured.
            findings.push_back(core::Diagnostic(core::Code::error(4102))
                                   .with_context("chain", source)
                                   .with_context("written as", written));
        }
        const core::ChildRange range = chains.residues(chain).value_or(core::ChildRange{});
        for (std::uint32_t r = range.first; r < range.end; ++r) {
            const core::ResidueIndex residue(r);
            // A number out of range is reported once per residue. An absent one passes here and is
            // reported for each atom instead, so a residue of five atoms without a number gives
            // five findings.
            if (const auto number = residue_number(data, residue, options.id_namespace);
                number && (*number < kResidueDecimalMin || *number > residue_max)) {
                findings.push_back(core::Diagnostic(core::Code::error(4103))
                                       .with_context("residue", *number)
                                       .with_context("field holds", decimal(residue_max)));
            }
            if (const auto code = insertion_text(data, residue); code && code->size() > 1)
                findings.push_back(too_wide("residue", r, "insertion code", *code));
            const bool has_number = residue_number(data, residue, options.id_namespace).has_value();
            const core::ChildRange atoms = residues.atoms(residue).value_or(core::ChildRange{});
            for (std::uint32_t a = atoms.first; a < atoms.end; ++a) {
                const core::AtomIndex atom(a);
                const AtomFields fields = reader.read(atom, residue);
                check_required(data, fields, atom, residue, has_number, options, dialect, findings);
                if (const auto& p = fields.position) {
                    // One axis that does not fit is enough, and the finding shows all three
                    // values. An absent position was already reported by check_required.
                    if (!coordinate_fits((*p)[0]) || !coordinate_fits((*p)[1]) || !coordinate_fits((*p)[2])) {
                        findings.push_back(core::Diagnostic(core::Code::error(4104))
                                               .with_context("atom", a)
                                               .with_context("position", position_text(*p)));
                    }
                }
                check_atom_widths(data, fields, a, dialect, findings);
            }
        }
    }

    // Serials: one per atom row, and for PDB one per TER record as well.
    const std::int64_t serial_max = options.hybrid36 ? kSerialHybridMax : kSerialDecimalMax;
    const std::uint64_t atoms = data.atom_count();
    // Only PDB gives TER records a serial, so for the other dialects `highest` equals `atoms` and
    // the second branch below cannot be reached.
    const std::uint64_t highest = dialect == WriteDialect::Pdb ? highest_pdb_serial(data) : atoms;
    // At most one serial finding is made. The largest serial is added only when the atoms fit and
    // the TER records push past the limit: were the limit 1000, 998 atoms and 3 TER records would
    // reach 1001 and take the second branch.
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

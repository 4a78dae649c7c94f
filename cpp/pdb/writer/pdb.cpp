#include "pdb/writer/pdb.hpp"

#include <algorithm>
#include <charconv>
#include <span>

#include "core/io/text_output.hpp"
#include "core/structure/ensemble_annotations.hpp"
#include "core/structure/handles.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"
#include "pdb/writer/capacity.hpp"
#include "pdb/writer/columns.hpp"
#include "pdb/writer/metadata.hpp"
#include "pdb/writer/secondary.hpp"

namespace korvalin::pdb::writer {
namespace {

// MODEL serials take columns 11-14.
constexpr std::size_t kModelSerialMax = 9999;

// The models an ensemble writes: shared-topology frames or ragged models, two
// or more of them; none for a single model.
std::size_t ensemble_models(const core::StructureData& data) noexcept {
    const core::CoordinateStore& store = data.coordinates;
    if (store.is_shared()) return 0;
    const std::size_t count = store.model_count();
    return count >= 2 ? count : 0;
}

// Calls visit(atom) for every atom the model writer reaches, in order.
template <typename Visit>
void for_each_written_atom(const core::StructureData& data, Visit&& visit) {
    const auto& chains = data.topology.chains;
    const auto& residues = data.topology.residues;
    for (std::uint32_t c = 0; c < chains.size(); ++c) {
        const core::ChildRange range = chains.residues(core::ChainIndex(c)).value_or(core::ChildRange{});
        for (std::uint32_t r = range.first; r < range.end; ++r) {
            const core::ChildRange atoms = residues.atoms(core::ResidueIndex(r)).value_or(core::ChildRange{});
            for (std::uint32_t a = atoms.first; a < atoms.end; ++a) visit(core::AtomIndex(a));
        }
    }
}

// Every model of an ensemble is checked before the first byte: a ragged
// model's own capacity, a frame's coordinates.
void check_models(const core::Structure& structure, const PdbOptions& options,
                  std::vector<core::Diagnostic>& findings) {
    const core::StructureData& data = structure.data();
    const std::size_t count = ensemble_models(data);
    if (count == 0) return;
    if (count > kModelSerialMax) {
        findings.push_back(too_wide("models", count, "MODEL serial", std::to_string(count)));
    }
    for (std::uint32_t m = 0; m < count; ++m) {
        const auto snapshot = structure.model_snapshot(m);
        if (!snapshot) continue;
        if (data.coordinates.is_ragged()) {
            auto model_findings = check_capacity(snapshot->first, options, WriteDialect::Pdb);
            for (auto& finding : model_findings) findings.push_back(std::move(finding).with_context("model", m + 1));
            continue;
        }
        const auto positions = structure.model_positions(m).value_or(std::span<const core::Vec3f>{});
        for_each_written_atom(data, [&](core::AtomIndex atom) {
            if (!core::AtomRef(data, atom).position()) return;  // refused by the capacity check
            if (atom.value() >= positions.size()) {
                findings.push_back(missing_field("coordinates", atom, options).with_context("model", m + 1));
                return;
            }
            const core::Vec3f& p = positions[atom.value()];
            if (coordinate_fits(p[0]) && coordinate_fits(p[1]) && coordinate_fits(p[2])) return;
            findings.push_back(core::Diagnostic(core::Code::error(4104))
                                   .with_context("model", m + 1)
                                   .with_context("atom", atom.value())
                                   .with_context("position", position_text(p)));
        });
    }
}

// The tensors of atoms asked for in ascending order, found by one forward
// walk over the table's atoms (what AnisotropyTable::for_atom gives); an atom
// below the last one asked for starts the walk anew where it lies.
class TensorCursor {
public:
    explicit TensorCursor(const core::AnisotropyTable& table) noexcept
        : atoms_(table.atoms().span()), tensors_(table.tensors().span()) {}

    std::optional<core::AnisotropicTensor> next(std::uint32_t atom) noexcept {
        if (atom < last_) {
            at_ = static_cast<std::size_t>(std::lower_bound(atoms_.begin(), atoms_.end(), core::AtomIndex(atom)) -
                                           atoms_.begin());
        }
        last_ = atom;
        while (at_ < atoms_.size() && atoms_[at_].value() < atom) ++at_;
        if (at_ >= atoms_.size() || atoms_[at_].value() != atom || at_ >= tensors_.size()) return std::nullopt;
        return tensors_[at_];
    }

private:
    std::span<const core::AtomIndex> atoms_;
    std::span<const core::AnisotropicTensor> tensors_;
    std::size_t at_ = 0;
    std::uint32_t last_ = 0;
};

void append_charge(std::string& line, std::optional<std::int8_t> charge) {
    if (!charge || *charge == 0) return;
    const int value = *charge;
    line += std::to_string(value < 0 ? -value : value);
    line.push_back(value < 0 ? '-' : '+');
}

void write_models(core::TextOutput& out, const core::Structure& structure, const PdbOptions& options,
                  SerialMap* serials, std::expected<void, std::vector<core::Diagnostic>>& result) {
    const core::StructureData& data = structure.data();
    const std::size_t count = ensemble_models(data);
    if (count == 0) {
        if (auto written = write_model(out, structure, std::nullopt, options, serials); !written)
            result = std::unexpected(std::vector<core::Diagnostic>{std::move(written.error())});
        return;
    }
    std::string line;
    for (std::uint32_t m = 0; m < count; ++m) {
        const auto snapshot = structure.model_snapshot(m);
        if (!snapshot) continue;
        std::optional<std::span<const core::Vec3f>> coordinates;
        if (!data.coordinates.is_ragged()) coordinates = structure.model_positions(m);
        line = "MODEL     ";
        append_right(line, std::to_string(m + 1), 4);
        line.push_back('\n');
        out.write_str(line);
        auto written = write_model(out, snapshot->first, coordinates, options, m == 0 ? serials : nullptr);
        if (!written) {
            result = std::unexpected(std::vector<core::Diagnostic>{std::move(written.error())});
            return;
        }
        out.write_str("ENDMDL\n");
    }
}

}  // namespace

void append_atom_prefix(std::string& line, const AtomPrefix& prefix, const PdbOptions& options) {
    line += prefix.hetero ? "HETATM" : "ATOM  ";
    append_serial(line, prefix.serial, options);
    line.push_back(' ');
    append_atom_name(line, prefix.name, prefix.element);
    append_left(line, prefix.alt_loc, 1);
    append_residue_name(line, prefix.component);
    append_right(line, prefix.chain, 1);
    append_residue_number(line, prefix.residue_number, options);
    append_left(line, prefix.insertion_code, 1);
    line += "   ";
    for (const float value : prefix.position) append_fixed(line, value, 8, 3);
}

std::expected<void, core::Diagnostic> write_model(core::TextOutput& out, const core::Structure& structure,
                                                  std::optional<std::span<const core::Vec3f>> coordinates,
                                                  const PdbOptions& options, SerialMap* serials) {
    const core::StructureData& data = structure.data();
    const auto& chains = data.topology.chains;
    const auto& residues = data.topology.residues;
    const IdNamespace ns = options.id_namespace;
    std::int64_t serial = 1;
    std::string line;
    line.reserve(256);
    AtomReader reader(data, options);
    const bool has_anisotropy = !data.anisotropy.empty();
    TensorCursor anisotropy(data.anisotropy);

    for (std::uint32_t c = 0; c < chains.size(); ++c) {
        const std::string_view chain = chain_label(data, core::ChainIndex(c), options);
        std::optional<std::string> terminus;
        bool terminus_due = false;
        const core::ChildRange range = chains.residues(core::ChainIndex(c)).value_or(core::ChildRange{});
        for (std::uint32_t r = range.first; r < range.end; ++r) {
            const core::ResidueIndex residue(r);
            const bool hetero = residues.is_hetero(residue);
            if (!hetero) {
                terminus = terminus_fields(data, residue, chain, options);
                terminus_due = true;
            }
            const std::string_view code = insertion_code(data, residue);
            const auto number = residue_number(data, residue, ns);
            const core::ChildRange atoms = residues.atoms(residue).value_or(core::ChildRange{});
            for (std::uint32_t a = atoms.first; a < atoms.end; ++a) {
                const core::AtomIndex index(a);
                const AtomFields atom = reader.read(index, residue);
                std::optional<core::Vec3f> position = atom.position;
                if (coordinates) {
                    position = position && a < coordinates->size() ? std::optional((*coordinates)[a]) : std::nullopt;
                }
                const auto& name = atom.name;
                if (!name) return std::unexpected(missing_field("atom identifier", index, options));
                if (!position) return std::unexpected(missing_field("coordinates", index, options));
                if (!number) return std::unexpected(missing_field("residue sequence identifier", index, options));
                const auto& component = atom.component;
                if (!component) return std::unexpected(missing_field("component identifier", index, options));

                const std::string element = element_column(atom.element);
                const std::string_view alt = atom.alt.value_or(" ");
                line.clear();
                append_atom_prefix(
                    line, AtomPrefix{hetero, serial, *name, element, alt, *component, chain, *number, code, *position},
                    options);
                // An absent occupancy or B factor leaves its columns blank.
                if (atom.occupancy) append_fixed(line, *atom.occupancy, 6, 2);
                else line.append(6, ' ');
                if (atom.b_factor) append_fixed(line, *atom.b_factor, 6, 2);
                else line.append(6, ' ');
                line.append(10, ' ');
                append_right(line, element, 2);
                append_charge(line, atom.charge);
                line.push_back('\n');

                if (const auto tensor = has_anisotropy ? anisotropy.next(a) : std::nullopt) {
                    line += "ANISOU";
                    append_serial(line, serial, options);
                    line.push_back(' ');
                    append_atom_name(line, *name, element);
                    append_left(line, alt, 1);
                    append_residue_name(line, *component);
                    append_right(line, chain, 1);
                    append_residue_number(line, *number, options);
                    append_left(line, code, 1);
                    line.push_back(' ');
                    for (const float u : *tensor) {
                        char digits[24];
                        const auto end = std::to_chars(digits, digits + sizeof digits, anisou_integer(u)).ptr;
                        append_right(line, std::string_view(digits, static_cast<std::size_t>(end - digits)), 7);
                    }
                    line.append(6, ' ');
                    append_right(line, element, 2);
                    line.push_back('\n');
                }
                out.write_str(line);
                if (serials) serials->set(index, static_cast<std::uint32_t>(serial));
                ++serial;
            }
        }
        if (terminus_due) {
            line = "TER   ";
            append_serial(line, serial, options);
            if (terminus) line += *terminus;
            line.push_back('\n');
            out.write_str(line);
            ++serial;
        }
    }
    return {};
}

std::expected<void, std::vector<core::Diagnostic>> render_selected(core::TextOutput& out,
                                                                   const core::Structure& structure,
                                                                   const PdbOptions& options,
                                                                   std::vector<core::Diagnostic>* warnings) {
    // The records written once before the models (HELIX, SHEET, LINK, SSBOND)
    // and CONECT, which names model 1's serials, come from a ragged
    // ensemble's first model.
    const core::Structure& records = core::annotation_model(structure);
    std::vector<core::Diagnostic> findings = check_capacity(structure, options, WriteDialect::Pdb);
    const auto append = [&findings](std::vector<core::Diagnostic> more) {
        for (auto& finding : more) findings.push_back(std::move(finding));
    };
    append(secondary_precheck(structure, options));
    const LinkKinds kinds = generated_link_kinds(structure);
    append(header_precheck(structure, options));
    append(connection_precheck(records, options, kinds));
    check_models(structure, options, findings);
    if (!findings.empty()) return std::unexpected(std::move(findings));
    if (warnings != nullptr) *warnings = pdb_warnings(structure, options);

    write_header_records(out, structure, options);
    write_secondary_records(out, structure, options);
    write_link_records(out, records, options, kinds);

    SerialMap serials;
    const bool conect = wants_conect(records.data());
    std::expected<void, std::vector<core::Diagnostic>> result;
    write_models(out, structure, options, conect ? &serials : nullptr, result);
    if (!result) return result;
    if (conect) write_conect_records(out, records.data(), serials, options);
    out.write_str("END\n");
    return {};
}

std::expected<Written, std::vector<core::Diagnostic>> write(const core::Structure& structure,
                                                            const PdbOptions& options) {
    Written written;
    written.text.reserve(std::size_t{structure.data().atom_count()} * 81);
    core::TextOutput out(written.text);
    if (auto rendered = render_selected(out, structure, options, &written.warnings); !rendered)
        return std::unexpected(std::move(rendered.error()));
    return written;
}

std::vector<core::Diagnostic> pdb_warnings(const core::Structure& structure, const PdbOptions& options) {
    std::vector<core::Diagnostic> warnings = secondary_warnings(structure, options);
    core::EnsembleAnnotationLoss loss = core::ragged_annotation_loss(structure);
    // ANISOU records follow each model's own atoms.
    loss.anisotropy = false;
    if (loss.any()) {
        std::string what = loss.secondary_structure && loss.connections ? "secondary structure and connections"
                           : loss.secondary_structure                   ? "secondary structure"
                                                                        : "connections";
        warnings.push_back(core::Diagnostic(core::Code::warning(4101))
                               .with_message("models of the ensemble differ from the first model in their " + what +
                                             "; PDB writes HELIX, SHEET, LINK, SSBOND and CONECT records for the "
                                             "first model only, so the others' are not written (write the models "
                                             "one by one, or write mmCIF, to keep them)"));
    }
    return warnings;
}

}  // namespace korvalin::pdb::writer

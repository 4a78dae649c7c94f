/*
 * Turns one small-molecule file into a structure plus its findings. The CIF road parses the buffer
 * itself, lowers it, drops bonds to symmetry mates, converts, and then attaches symmetry. The
 * other roads first have the bytes checked as text, then parse a single record and convert it.
 * Findings travel beside the structure as a vector that each step appends to, while a failure
 * returns its own error and leaves those gathered so far behind. The order of steps matters: bonds
 * are filtered before conversion, and symmetry needs the converted structure's cell.
 */
#include "engine/facade/small_molecule.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "chem/formats/mol2.hpp"
#include "chem/formats/mol_parse.hpp"
#include "chem/formats/molecule_structure.hpp"
#include "cif/document/document_sink.hpp"
#include "cif/small/small_cif.hpp"
#include "core/diagnostic/render.hpp"
#include "core/span/text_fault.hpp"
#include "core/span/utf8.hpp"
#include "core/structure/structure_data.hpp"
#include "engine/facade/extensions.hpp"
#include "engine/facade/pdb_symmetry.hpp"
#include "xtal/lower/symmetry.hpp"
#include "xtal/symmetry/operation.hpp"
#include "xtal/symmetry/symmetry_set.hpp"

namespace korvalin::engine::facade {

std::expected<std::string_view, core::Findings> text_of(const core::InputBuffer& input) {
    const std::string_view text = input.as_text();
    // The first fault: invalid UTF-8 before any NUL byte, else the NUL.
    const std::optional<core::Position> nul = core::find_nul_byte(text);
    // The UTF-8 scan stops at the first NUL, so the fault reported is the earlier of the two. With
    // a NUL at byte 10, a bad byte at 4 is reported as invalid UTF-8, but one at 20 is never
    // reached and the NUL is reported. Without a NUL the whole text is scanned.
    const std::optional<core::Utf8Error> fault =
        core::find_utf8_error(text.substr(0, nul ? nul->byte_offset : text.size()));
    if (fault) {
        return std::unexpected(core::Findings(core::Diagnostic(core::Code::error(1102))
                                                  .with_message("the file is not valid UTF-8 text")
                                                  .with_context("decoder", core::to_string(*fault))));
    }
    if (nul) return std::unexpected(core::Findings(*core::nul_byte_finding(text)));
    return text;
}

// Always holds exactly one diagnostic, which the MOL2 refusal relies on when it adds a remedy to
// the front one.
core::Findings malformed(std::string_view label, std::string_view error) {
    std::string message(label);
    message.append(" could not be decoded");
    return core::Findings(
        core::Diagnostic(core::Code::error(1102)).with_message(message).with_context("decoder", error));
}

namespace {

using Outcome = std::expected<core::ReadOutcome, core::Findings>;

// Shared by the SDF and MOL2 roads, which count under "records"; the CIF road builds its own W1001
// because it counts "blocks".
core::Diagnostic several(std::string_view message, std::size_t count) {
    return core::Diagnostic(core::Code::warning(1001))
        .with_message(message)
        .with_context("records", std::to_string(count));
}

// A failed conversion returns its own diagnostic alone; the findings gathered before it are
// dropped with the vector.
Outcome structure_or_failure(std::expected<core::Structure, core::Diagnostic> converted,
                             std::vector<core::Diagnostic> findings) {
    if (!converted) return std::unexpected(core::Findings(std::move(converted.error())));
    return core::ReadOutcome{std::move(*converted), std::move(findings)};
}

// A geom_bond row whose second site is a symmetry mate of an atom (a site
// symmetry such as "2_655") joins the molecule to a copy of itself that the
// structure does not hold: such bonds are left out, with one W3013 counting
// them. "." and the identity "1_555" name the site itself.
std::optional<core::Diagnostic> drop_symmetry_mate_bonds(cif::small_cif::SmallCifStructure& block) {
    // A bond without a site symmetry is kept, and so is a bare "1", which is read as the identity
    // just as "1_555" is.
    const auto is_mate = [](const cif::small_cif::SmallCifBond& bond) {
        return bond.site_symmetry && *bond.site_symmetry != "." && *bond.site_symmetry != "1_555" &&
               *bond.site_symmetry != "1";
    };
    // Edits the block in place, so it has to run before the block is converted, or the dropped
    // rows would already be in the bond table.
    const auto removed = std::erase_if(block.bonds, is_mate);
    if (removed == 0) return std::nullopt;
    return core::Diagnostic(core::Code::warning(3013))
        .with_message("geom_bond rows that join an atom to a symmetry mate were left out of the bond table")
        .with_category("geom_bond")
        .with_context("bonds", std::to_string(removed));
}

// The crystal's symmetry: the file's operator list when it parses whole
// (a set, named after its group: xtal::identify_listed), else the catalogue
// setting its Hermann-Mauguin symbol names; the symbol as written becomes
// the entry's space group unless the operations are of another group. A
// list or a symbol that cannot be used is one finding, and the structure
// keeps no symmetry.
core::Structure with_space_group(core::Structure structure, const cif::small_cif::SmallCifStructure& block,
                                 std::vector<core::Diagnostic>& findings) {
    // The range is tested before the narrowing cast, so a number outside 1 to 230 counts as not
    // given instead of wrapping to some other value.
    std::optional<std::uint16_t> declared;
    if (block.space_group_number && *block.space_group_number >= 1 && *block.space_group_number <= 230) {
        declared = static_cast<std::uint16_t>(*block.space_group_number);
    }
    std::optional<xtal::SymmetrySet> set;
    // Starts as the symbol as written and is replaced only when the operator list turns out to
    // carry another one; it stays empty when the file gives no symbol.
    std::optional<std::string> name = block.space_group;
    if (!block.symmetry_operations.empty()) {
        xtal::SymmetrySet listed;
        for (std::size_t k = 0; k < block.symmetry_operations.size(); ++k) {
            auto triplet = xtal::parse_triplet(block.symmetry_operations[k]);
            if (!triplet) {
                // The finding's row counts from 0 while operator ids count from 1: a failure at k
                // = 2 reports row "2", though that operator would have had the id "3".
                findings.push_back(metadata_finding(std::move(triplet.error())
                                                        .with_category("space_group_symop")
                                                        .with_context("row", std::to_string(k))));
                // Rows already parsed are thrown away, since a partial list would describe a
                // different group. The empty list then skips the block below, and the symbol gets
                // its turn.
                listed.operations.clear();
                break;
            }
            listed.operations.push_back(
                xtal::SymmetryOperation{std::to_string(k + 1), triplet->translation, triplet->rotation});
        }
        if (!listed.operations.empty()) {
            listed.hermann_mauguin = block.space_group;
            listed.international_number = declared;
            std::vector<core::Diagnostic> notes;
            // The symbol and number are filled in beforehand because this call works on the set in
            // place; the symbol may differ afterwards, which is what the comparison with the name
            // below looks for.
            xtal::identify_listed(listed, structure.data().cell, notes);
            for (core::Diagnostic& note : notes) {
                // W6005 is filed under the operator rows, every other note under the space group.
                const bool rows = note.code == core::Code::warning(6005);
                findings.push_back(
                    metadata_finding(std::move(note).with_category(rows ? "space_group_symop" : "space_group")));
            }
            if (name && listed.hermann_mauguin != name) name = listed.hermann_mauguin;
            set = std::move(listed);
        }
    }
    // Reached with no set either when the file lists no operators or when a row failed to parse.
    // In the second case the structure can still gain symmetry from its symbol, with the row's
    // finding kept.
    if (!set && block.space_group) {
        set = pdb_symmetry(*block.space_group, structure.data().cell);
        if (!set) {
            // Same code and severity as unresolved_space_group gives for CRYST1, but with
            // "space_group" as the record.
            findings.push_back(core::Diagnostic(core::Code::error(6018))
                                   .with_context("record", "space_group")
                                   .with_context("value", *block.space_group)
                                   .with_severity(core::Severity::Strict));
        } else {
            set->hermann_mauguin = *block.space_group;
            // A valid number from the file wins over the catalogue's; otherwise the catalogue's
            // stays.
            if (declared) set->international_number = declared;
        }
    }
    if (!set && !name) return structure;
    // The name and the set are independent here: a symbol the catalogue does not know is still
    // recorded in the metadata, only without a symmetry extension.
    return std::move(structure).edited([&](core::StructureData& data) {
        if (name) data.metadata.space_group = *name;
        if (set) {
            data.extensions.insert(std::string(xtal::SymmetrySet::kExtensionKey),
                                   std::make_shared<const xtal::SymmetrySet>(std::move(*set)));
        }
    });
}

constexpr std::string_view kMol2Remedy =
    "correct the named line of the record: each ATOM line holds atom_id, atom_name, x, y, z and atom_type, each "
    "BOND line bond_id, origin_atom_id, target_atom_id and bond_type (1, 2, 3, am, ar, du, un or nc), and the "
    "counts on the MOLECULE section's second line match them";

// The refusal of a MOL or SDF text: where (record, line) and what (token,
// detail) as far as the error names them, with the formats' own help.
core::Findings refusal(std::string_view label, const chem::formats::MolError& error, std::string_view text) {
    // The located diagnostic serves only as a source of context items; they are copied after
    // "decoder", so the message and code stay those of this reader.
    const core::Diagnostic located = error.to_diagnostic_in(text);
    const std::string place = error.place_in(text);
    std::string message(label);
    message.append(" could not be decoded");
    if (!place.empty()) message.append(" at ").append(place);
    core::Diagnostic d = core::Diagnostic(core::Code::error(1102)).with_message(message);
    d.with_context("decoder", error.message());
    for (const auto& item : located.context) d.with_context(item.label, item.value);
    return core::Findings(std::move(d));
}

// The refusal of a MOL2 text, with the line and the token at fault when the
// error names them, and the format's own help.
core::Findings refusal(std::string_view label, const chem::formats::Mol2Error& error, std::string_view text) {
    // Without a line the refusal falls back to the general wording, still with the remedy
    // attached.
    const std::optional<std::size_t> line = error.line_in(text);
    if (!line) {
        core::Findings out = malformed(label, error.message());
        out.diagnostics.front().with_context(core::kRemedyLabel, kMol2Remedy);
        return out;
    }
    std::string message(label);
    message.append(" could not be decoded at line ").append(std::to_string(*line));
    if (!error.token().empty()) message.append(": cannot read '").append(error.token()).append("'");
    return core::Findings(core::Diagnostic(core::Code::error(1102))
                              .with_message(message)
                              .with_context("decoder", error.message())
                              .with_context("line", std::to_string(*line))
                              .with_context("token", error.token())
                              .with_context(core::kRemedyLabel, kMol2Remedy));
}

Outcome mol_structure(const chem::formats::MolRecord& record, std::vector<core::Diagnostic> findings) {
    // Query atoms do not stop the read: the finding is noted and the record is converted all the
    // same.
    if (auto query = chem::formats::query_atoms_finding(record)) findings.push_back(std::move(*query));
    return structure_or_failure(chem::formats::mol_record_to_structure(record), std::move(findings));
}

Outcome read_mol_or_sdf(std::string_view text) {
    std::vector<core::Diagnostic> findings;
    // The separator alone decides between the two parsers, so an SDF text of one record without
    // "$$$$" is read as a MOL record, and its errors are labelled "MOL".
    if (text.find("$$$$") == std::string_view::npos) {
        auto record = chem::formats::parse_mol_record(text);
        if (!record) return std::unexpected(refusal("MOL", record.error(), text));
        return mol_structure(*record, std::move(findings));
    }
    // Only the first record is read; the others are counted by their
    // separators.
    std::size_t count = 0;
    // The result is nested: an error means the record could not be parsed, an empty optional that
    // there was none, hence the two checks here and the double dereference below. The call also
    // fills in the count.
    auto first = chem::formats::parse_first_sdf_record(text, count);
    if (!first) return std::unexpected(refusal("SDF", first.error(), text));
    if (!*first) return std::unexpected(malformed("SDF", "the file holds no records"));
    if (count > 1) findings.push_back(several("the SDF holds several records; only the first is read", count));
    return mol_structure(**first, std::move(findings));
}

// The findings of what a MOL2 record was read as rather than as written.
void mol2_notes(const chem::formats::Mol2Notes& notes, std::vector<core::Diagnostic>& findings) {
    // Types are joined into one list, while the count is of atoms, so the two numbers need not
    // agree.
    if (notes.name_typed_atoms != 0) {
        std::string types;
        for (const std::string& type : notes.name_typed) {
            if (!types.empty()) types.append(", ");
            types.append(type);
        }
        findings.push_back(core::Diagnostic(core::Code::warning(3203))
                               .with_message("atom types that are not SYBYL types name no element; the elements "
                                             "of these atoms were taken from their names")
                               .with_context("types", std::move(types))
                               .with_context("atoms", std::to_string(notes.name_typed_atoms)));
    }
    if (notes.zero_substructures != 0) {
        findings.push_back(core::Diagnostic(core::Code::warning(3017))
                               .with_context("atoms", std::to_string(notes.zero_substructures)));
    }
}

Outcome read_mol2(std::string_view text) {
    constexpr std::string_view header = "@<TRIPOS>MOLECULE";
    std::vector<core::Diagnostic> findings;
    std::size_t count = 0;
    std::size_t second = std::string_view::npos;
    // The loop runs on past the second header so that the count is complete. With headers at bytes
    // 0, 900 and 1800, the text is cut to its first 900 bytes and the finding says 3. Cutting only
    // the tail leaves line numbers in a refusal equal to those of the file.
    for (std::size_t at = text.find(header); at != std::string_view::npos; at = text.find(header, at + header.size())) {
        if (++count == 2) second = at;
    }
    if (second != std::string_view::npos) text = text.substr(0, second);
    if (count > 1) findings.push_back(several("the MOL2 file holds several molecules; only the first is read", count));
    auto record = chem::formats::parse_mol2_record(text);
    if (!record) return std::unexpected(refusal("MOL2", record.error(), text));
    mol2_notes(record->notes, findings);
    // The converter may add to the findings through the pointer, so it runs in its own statement,
    // before they are moved into the outcome.
    auto converted = chem::formats::mol2_record_to_structure(*record, &findings);
    return structure_or_failure(std::move(converted), std::move(findings));
}

}  // namespace

std::expected<core::ReadOutcome, core::Findings> read_small_molecule(const core::InputBuffer& input,
                                                                     core::Format format) {
    if (format == core::Format::SmallMoleculeCif) {
        auto parsed = cif::parse(input);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        // Looked for anywhere in the raw text, not just in the first block, and passed on as the
        // choice of tag style.
        const bool flat = input.as_text().find("_atom_site_fract_x") != std::string_view::npos;
        auto lowered = cif::small_cif::lower_small_cif_with_options(parsed->value, flat);
        if (!lowered) return std::unexpected(malformed("small-molecule CIF", lowered.error().message()));
        std::vector<core::Diagnostic> findings = std::move(parsed->findings);
        if (parsed->value.blocks.size() > 1) {
            findings.push_back(core::Diagnostic(core::Code::warning(1001))
                                   .with_message("the CIF holds several data blocks; only the first is read")
                                   .with_context("blocks", std::to_string(parsed->value.blocks.size())));
        }
        if (auto mates = drop_symmetry_mate_bonds(*lowered)) findings.push_back(std::move(*mates));
        auto converted = chem::formats::small_cif_to_structure(*lowered);
        if (!converted) return std::unexpected(core::Findings(std::move(converted.error())));
        // Braces evaluate their elements left to right, so the symmetry step appends its findings
        // before the vector is moved. With swapped elements, or a parenthesised call, they could
        // be lost.
        return core::ReadOutcome{with_space_group(std::move(*converted), *lowered, findings), std::move(findings)};
    }
    auto text = text_of(input);
    if (!text) return std::unexpected(std::move(text.error()));
    if (format == core::Format::Mol2) return read_mol2(*text);
    // Any format other than the two tested above ends up here.
    return read_mol_or_sdf(*text);
}

}  // namespace korvalin::engine::facade

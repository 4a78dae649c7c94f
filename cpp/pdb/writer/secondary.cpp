/*
 * Derives HELIX and SHEET records from the secondary structure class stored for each residue.
 * Neighbouring residues of one class in one chain become a segment, segments whose ends could not
 * be found again by a reader are dropped, and each one left becomes a single record. The precheck,
 * the warnings and the writer all start from placeable_segments on the ensemble's annotation
 * model, so with the same options they agree on which segments exist. The writer tests no widths
 * itself and relies on secondary_precheck having passed first.
 */
#include "pdb/writer/secondary.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <tuple>

#include "core/io/text_output.hpp"
#include "core/structure/ensemble_annotations.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"
#include "pdb/writer/capacity.hpp"
#include "pdb/writer/columns.hpp"

namespace korvalin::pdb::writer {
namespace {

using core::SecondaryStructure;

// A limit of the HELIX and SHEET records the structure's secondary structure
// exceeds: E4105, what PDB cannot hold and what to do, with the limit as
// "field".
core::Diagnostic secondary_finding(std::string_view field, std::string_view message) {
    return core::Diagnostic(core::Code::error(4105)).with_message(message).with_context("field", field);
}

constexpr std::string_view kKeepSecondary =
    "; write mmCIF or BinaryCIF to keep the secondary structure, or clear it before writing PDB";

// Widths are measured in bytes, so only ASCII text takes as many columns as its size says. The
// cast matters where char is signed: bytes from 0x80 up would be negative there and pass the
// comparison. Empty text passes, so callers test for it where it matters.
bool is_ascii(std::string_view text) noexcept {
    return std::ranges::all_of(text, [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

// The residue name a HELIX or SHEET record shows: the author or label name,
// the other one when that is missing and the options let names fall back.
std::optional<std::string_view> residue_name(const core::StructureData& data, core::ResidueIndex residue,
                                             const PdbOptions& options) noexcept {
    const auto& residues = data.topology.residues;
    auto name_in = [&](const core::SharedVec<core::SymbolId>& column) -> std::optional<std::string_view> {
        // A column shorter than the residue index, an empty one included, counts as a missing name
        // just as NO_SYMBOL does, which is what lets the fallback below take over.
        if (residue.index() >= column.size() || column[residue.index()] == core::NO_SYMBOL) return std::nullopt;
        return data.symbols.resolve(column[residue.index()]);
    };
    const bool auth = options.id_namespace == IdNamespace::Auth;
    auto name = name_in(auth ? residues.auth_name : residues.name);
    if (!name && options.name_fallback) name = name_in(auth ? residues.name : residues.auth_name);
    return name;
}

// A residue whose atom range cannot be had counts as having no atoms.
bool has_atoms(const core::StructureData& data, core::ResidueIndex residue) noexcept {
    const auto atoms = data.topology.residues.atoms(residue);
    return atoms && !atoms->empty();
}

// A residue without atoms has no ATOM line for a record to refer to, so it neither starts nor
// extends a segment.
bool is_secondary_residue(const core::StructureData& data, core::ResidueIndex residue) noexcept {
    return is_record_class(written_class(data, residue)) && has_atoms(data, residue);
}

// Tests one residue against the columns append_residue fills. The name needs one to four bytes and
// the number must lie in the decimal range, whose upper end alone moves when hybrid-36 is on.
bool endpoint_fits(const core::StructureData& data, core::ChainIndex chain, core::ResidueIndex residue,
                   const PdbOptions& options) {
    const auto name = residue_name(data, residue, options);
    if (!name || name->empty() || name->size() > 4 || !is_ascii(*name)) return false;
    const auto number = residue_number(data, residue, options.id_namespace);
    const std::int64_t number_max = options.hybrid36 ? kResidueHybridMax : kResidueDecimalMax;
    if (!number || *number < kResidueDecimalMin || *number > number_max) return false;
    const auto chain_id = chain_name(data, chain, options);
    if (!chain_id) return false;
    // The limit applies to the mapped label, not the source name: a chain "Heavy" mapped to "H"
    // fits, and unmapped it does not. An empty label is accepted and becomes a blank column.
    const std::string_view label = options.label_for(*chain_id);
    if (label.size() > 1 || !is_ascii(label)) return false;
    const std::string_view code = insertion_code(data, residue);
    // Exactly one character is required because append_residue adds the code without padding; an
    // empty one would shift every later column to the left.
    return code.size() == 1 && is_ascii(code);
}

// HELIX has a blank column between chain and residue number and SHEET has none;
// `blank_after_chain` is that difference. Everything else about the two layouts' residue fields is
// shared.
void append_residue(std::string& line, std::string_view name, std::string_view chain, std::int32_t number,
                    std::string_view code, const PdbOptions& options, bool blank_after_chain) {
    append_residue_name(line, name);
    append_left(line, chain, 1);
    if (blank_after_chain) line.push_back(' ');
    line += residue_field(number, options);
    line += code;
}

}  // namespace

// Classes whose source is Dssp or CaOnly are reported as Unknown, so they yield no records. A
// residue beyond the end of the source column keeps its stored class, and one beyond the structure
// column is Unknown.
SecondaryStructure written_class(const core::StructureData& data, core::ResidueIndex residue) noexcept {
    const std::size_t row = residue.index();
    if (row < data.secondary.source().size()) {
        const auto source = data.secondary.source()[row];
        if (source == core::SecondarySource::Dssp || source == core::SecondarySource::CaOnly)
            return SecondaryStructure::Unknown;
    }
    return row < data.secondary.structure().size() ? data.secondary.structure()[row] : SecondaryStructure::Unknown;
}

// Relies on helix_class returning 0 for whatever is not a helix, so a kind added to that switch
// gets HELIX records without a change here.
bool is_record_class(SecondaryStructure kind) noexcept {
    return helix_class(kind) != 0 || kind == SecondaryStructure::Strand;
}

// These are the class numbers of the HELIX record. 0 is not one of them and serves as the mark for
// "no helix".
int helix_class(SecondaryStructure kind) noexcept {
    switch (kind) {
        case SecondaryStructure::AlphaHelix: return 1;
        case SecondaryStructure::ThreeTenHelix: return 5;
        case SecondaryStructure::PiHelix: return 3;
        case SecondaryStructure::OtherHelix: return 2;
        case SecondaryStructure::PolyProline: return 10;
        default: return 0;
    }
}

// Looks at the stored classes alone, without the source rule of written_class or the need for
// atoms, so true does not promise that secondary_segments finds anything.
bool has_record_classes(const core::StructureData& data) noexcept {
    return std::ranges::any_of(data.secondary.structure().span(), is_record_class);
}

// Joins residues by class and adjacency alone; a jump in residue numbers does not split a segment.
// Classes helix, helix, strand, strand, Unknown, strand give three segments: residues 1-2, 3-4 and
// 6.
std::vector<SecondarySegment> secondary_segments(const core::StructureData& data) {
    std::vector<SecondarySegment> segments;
    if (data.secondary.structure().empty()) return segments;
    const auto& chains = data.topology.chains;
    for (std::uint32_t c = 0; c < chains.size(); ++c) {
        const core::ChildRange range = chains.residues(core::ChainIndex(c)).value_or(core::ChildRange{});
        // Declared inside the chain loop so that no segment runs from one chain into the next; the
        // push after the residue loop closes one that reaches the chain's end.
        std::optional<SecondarySegment> open;
        for (std::uint32_t r = range.first; r < range.end; ++r) {
            const core::ResidueIndex residue(r);
            const bool secondary = is_secondary_residue(data, residue);
            const SecondaryStructure kind = written_class(data, residue);
            if (open && secondary && kind == open->kind) {
                open->last = residue;
                continue;
            }
            // The finished segment is stored before the reset. A residue that is not secondary
            // then leaves nothing open, so the same class after it starts a new segment.
            if (open) segments.push_back(*open);
            open.reset();
            if (secondary) open = SecondarySegment{core::ChainIndex(c), residue, residue, kind};
        }
        if (open) segments.push_back(*open);
    }
    return segments;
}

// Keeps the segments whose first and last residue each have an identity no other residue shares.
// If chains A and B are both mapped to "X" and each has a residue 5, that identity occurs twice,
// and a segment that begins or ends at either one is dropped. Residues inside a segment are not
// tested for this.
std::vector<SecondarySegment> placeable_segments(const core::StructureData& data, const PdbOptions& options,
                                                 std::uint64_t* unplaced) {
    std::vector<SecondarySegment> segments = secondary_segments(data);
    // Cleared before the early return, so the caller's count is valid even when there are no
    // segments.
    if (unplaced != nullptr) *unplaced = 0;
    if (segments.empty()) return segments;
    // Every residue with atoms and a number, by its written identity.
    using Identity = std::tuple<std::string_view, std::int32_t, std::string_view>;
    std::vector<Identity> identities;
    const auto& chains = data.topology.chains;
    auto identity_of = [&](core::ChainIndex chain, core::ResidueIndex residue) -> std::optional<Identity> {
        const auto number = residue_number(data, residue, options.id_namespace);
        // Residues without atoms stay out of the list and so cannot make another residue's
        // identity ambiguous. A segment end without a number has no identity, which makes its
        // segment unplaceable.
        if (!number || !has_atoms(data, residue)) return std::nullopt;
        // The chain is taken as written, after mapping, because that is what a reader sees. The
        // tuple holds string views, so it must not outlive the structure or the options.
        return Identity{chain_label(data, chain, options), *number, insertion_code(data, residue)};
    };
    for (std::uint32_t c = 0; c < chains.size(); ++c) {
        const core::ChainIndex chain(c);
        const core::ChildRange range = chains.residues(chain).value_or(core::ChildRange{});
        for (std::uint32_t r = range.first; r < range.end; ++r) {
            if (auto identity = identity_of(chain, core::ResidueIndex(r))) identities.push_back(*identity);
        }
    }
    // equal_range below needs sorted input. Sorting keeps duplicates next to each other, so a
    // range of length 1 means the identity is unique.
    std::ranges::sort(identities);
    auto unique = [&](core::ChainIndex chain, core::ResidueIndex residue) {
        const auto identity = identity_of(chain, residue);
        if (!identity) return false;
        const auto [first, last] = std::ranges::equal_range(identities, *identity);
        return last - first == 1;
    };
    std::erase_if(segments, [&](const SecondarySegment& segment) {
        if (unique(segment.chain, segment.first) && unique(segment.chain, segment.last)) return false;
        // Counts segments, not ends: one with two ambiguous ends adds 1.
        if (unplaced != nullptr) ++*unplaced;
        return true;
    });
    return segments;
}

// Only placeable segments are tested, so a segment that will be dropped anyway cannot refuse the
// structure.
std::vector<core::Diagnostic> secondary_precheck(const core::Structure& structure, const PdbOptions& options) {
    std::vector<core::Diagnostic> findings;
    const core::StructureData& data = core::annotation_model(structure).data();
    const auto segments = placeable_segments(data, options, nullptr);
    for (const auto& segment : segments) {
        // The length field is five columns wide. Strands are held to the same limit although their
        // record shows no length.
        if (segment.length() > 99999) {
            findings.push_back(
                secondary_finding("HELIX length exceeds 99999",
                                  "a HELIX or SHEET record spans at most 99999 residues, and one segment spans " +
                                      std::to_string(segment.length()) + std::string(kKeepSecondary)));
        }
    }
    // HELIX and SHEET share one counter in a three-column field, so 600 helices and 400 strands
    // are refused together although neither count alone would be.
    if (segments.size() >= 1000) {
        findings.push_back(secondary_finding("secondary record serial exceeds 999",
                                             "PDB numbers at most 999 HELIX and SHEET records, and the structure has " +
                                                 std::to_string(segments.size()) + " segments" +
                                                 std::string(kKeepSecondary)));
    }
    for (const auto& segment : segments) {
        // The walk covers the residues between the ends as well, and each misfit adds its own
        // finding, named by its zero-based residue index.
        for (std::uint32_t r = segment.first.value(); r <= segment.last.value(); ++r) {
            const core::ResidueIndex residue(r);
            if (is_secondary_residue(data, residue) && !endpoint_fits(data, segment.chain, residue, options)) {
                findings.push_back(secondary_finding(
                    "secondary endpoint identity does not fit PDB",
                    "residue " + std::to_string(r) +
                        " of a HELIX or SHEET record has a name, number, chain or insertion code wider than the "
                        "record's columns" +
                        std::string(kKeepSecondary)));
            }
        }
    }
    return findings;
}

// Runs the placement only for its count; the segments themselves are discarded.
std::vector<core::Diagnostic> secondary_warnings(const core::Structure& structure, const PdbOptions& options) {
    std::vector<core::Diagnostic> warnings;
    std::uint64_t unplaced = 0;
    (void)placeable_segments(core::annotation_model(structure).data(), options, &unplaced);
    if (unplaced != 0) {
        warnings.push_back(core::Diagnostic(core::Code::warning(4101))
                               .with_message(std::to_string(unplaced) +
                                             " HELIX or SHEET record(s) begin or end at a residue whose chain, number "
                                             "and insertion code another residue shares; a reader could not place "
                                             "them, so they are not written (write mmCIF, or give the chains "
                                             "distinct names with chain_map)"));
    }
    return warnings;
}

void write_secondary_records(core::TextOutput& out, const core::Structure& structure, const PdbOptions& options) {
    const core::StructureData& data = core::annotation_model(structure).data();
    std::uint32_t serial = 0;
    std::string line;
    for (const auto& segment : placeable_segments(data, options, nullptr)) {
        const auto first_name = residue_name(data, segment.first, options);
        const auto last_name = residue_name(data, segment.last, options);
        const auto first_number = residue_number(data, segment.first, options.id_namespace);
        const auto last_number = residue_number(data, segment.last, options.id_namespace);
        // The test stands before the serial is raised, so a skipped segment leaves no gap in the
        // numbering.
        if (!first_name || !last_name || !first_number || !last_number) continue;
        ++serial;
        const std::string_view chain = chain_label(data, segment.chain, options);
        const std::string serial_text = std::to_string(serial);
        line.clear();
        if (segment.kind == SecondaryStructure::Strand) {
            line += "SHEET  ";
            append_right(line, serial_text, 3);
            line.push_back(' ');
            // The serial is written twice, first as the strand number and then as the sheet
            // identifier, so every strand forms a sheet of its own; the " 1 " after it gives that
            // sheet's strand count.
            append_right(line, serial_text, 3);
            line += " 1 ";
            append_residue(line, *first_name, chain, *first_number, insertion_code(data, segment.first), options,
                           false);
            line.push_back(' ');
            append_residue(line, *last_name, chain, *last_number, insertion_code(data, segment.last), options, false);
            // The closing 0 is the sense field, whose value for the first strand of a sheet is 0;
            // each sheet here has only that one.
            line += " 0\n";
        } else {
            line += "HELIX  ";
            append_right(line, serial_text, 3);
            line.push_back(' ');
            append_right(line, serial_text, 3);
            line.push_back(' ');
            append_residue(line, *first_name, chain, *first_number, insertion_code(data, segment.first), options, true);
            line.push_back(' ');
            append_residue(line, *last_name, chain, *last_number, insertion_code(data, segment.last), options, true);
            // The class fills two columns: an alpha helix gives " 1", PolyProline "10".
            append_right(line, std::to_string(helix_class(segment.kind)), 2);
            // These blanks stand for the 30-column comment field and the column after it, which
            // puts the length in columns 72-76. A length of 12 is written as "   12".
            line.append(31, ' ');
            append_right(line, std::to_string(segment.length()), 5);
            line.push_back('\n');
        }
        out.write_str(line);
    }
}

}  // namespace korvalin::pdb::writer

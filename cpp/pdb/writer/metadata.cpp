/*
 * Produces the header part of a PDB file from one of two sources. If the structure carries kept
 * headers, write_header_records copies those lines with a few left out; otherwise
 * write_synthesized builds records from the metadata and options, and only then are the extra
 * records used. The prechecks follow the same split and report values the writers would print
 * without testing, so they belong before any writing. Cells go through cell_precheck and
 * write_cell_records, which share scale_matrix. generated_link_kinds tells the connection writer
 * which records the kept headers already supply.
 */
#include "pdb/writer/metadata.hpp"

#include <array>
#include <cmath>

#include "core/io/text_output.hpp"
#include "core/span/utf8.hpp"
#include "core/structure/model_values.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"
#include "core/util/float_format.hpp"
#include "pdb/header/records.hpp"
#include "pdb/writer/capacity.hpp"
#include "pdb/writer/columns.hpp"
#include "core/structure/ensemble_annotations.hpp"
#include "pdb/writer/secondary.hpp"

namespace korvalin::pdb::writer {
namespace {

// A first line has a 10-character prefix and a continuation 11, the last a blank after the number,
// so both end at column 80 at the latest when the text is ASCII.
constexpr std::size_t kTitleFirstLimit = 70;
constexpr std::size_t kTitleContinuationLimit = 69;
constexpr std::size_t kSpaceGroupWidth = 11;

// One character of UTF-8 text: its code point and byte length. A byte that
// does not start a well-formed character counts as one character.
std::pair<char32_t, std::size_t> next_char(std::string_view text, std::size_t at) noexcept {
    const auto lead = static_cast<unsigned char>(text[at]);
    // Bytes from 0x80 to 0xBF only continue a character, so one found in the lead position is
    // taken alone, like ASCII.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (length == 1 || at + length > text.size()) return {lead, 1};
    // The mask strips the length bits of the lead byte, and each later byte adds six bits. E2 82
    // AC starts as 2, becomes 0x82 and ends as 0x20AC.
    char32_t cp = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < length; ++k) {
        const auto byte = static_cast<unsigned char>(text[at + k]);
        if ((byte & 0xC0) != 0x80) return {lead, 1};
        cp = (cp << 6) | (byte & 0x3F);
    }
    return {cp, length};
}

// A word with its byte offsets of every character start (and the end).
struct Word {
    std::string_view text;
    // Holds one entry more than there are characters, so the bytes of characters i to j are
    // starts[j] - starts[i] without decoding again. An empty list would make chars() wrap;
    // split_words stores none.
    std::vector<std::size_t> starts;

    std::size_t chars() const noexcept { return starts.size() - 1; }
};

// The words are views into the text, which must outlive them. Runs of white space give no empty
// words, and a text of white space alone gives an empty list.
std::vector<Word> split_words(std::string_view text) {
    std::vector<Word> words;
    std::optional<Word> open;
    for (std::size_t at = 0; at < text.size();) {
        const auto [cp, length] = next_char(text, at);
        if (core::is_unicode_white_space(cp)) {
            if (open) {
                open->starts.push_back(at);
                open->text = text.substr(open->starts.front(), at - open->starts.front());
                words.push_back(std::move(*open));
                // Moving the word out leaves the optional engaged, so it has to be reset or the
                // next word would continue this one.
                open.reset();
            }
        } else {
            if (!open) open.emplace();
            open->starts.push_back(at);
        }
        at += length;
    }
    // A word that reaches the end of the text meets no white space to close it, so it is closed
    // here.
    if (open) {
        open->starts.push_back(text.size());
        open->text = text.substr(open->starts.front());
        words.push_back(std::move(*open));
    }
    // Offsets relative to each word.
    for (Word& word : words) {
        // Copied first, because the loop sets the front entry itself to 0. In " ab", starts {1, 2,
        // 3} becomes {0, 1, 2}.
        const std::size_t base = word.starts.front();
        for (std::size_t& s : word.starts) s -= base;
    }
    return words;
}

// Two scans of the whole text (find_first_of makes one library call per
// character of it).
bool has_line_break(std::string_view text) noexcept {
    return text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos;
}

core::Diagnostic line_break_finding(std::string_view record) {
    return core::Diagnostic(core::Code::error(4105))
        .with_message("the " + std::string(record) +
                      " text holds a line break, which a PDB header record cannot; write mmCIF, or remove the line "
                      "break")
        .with_context("header record", record)
        .with_context("reason", "the text holds a line break");
}

core::Diagnostic header_too_wide(std::string_view record, std::string_view field, std::string_view value) {
    return core::Diagnostic(core::Code::error(4104))
        .with_message(kValueTooWide)
        .with_context("header record", record)
        .with_context("field", field)
        .with_context("value", value);
}

// The result may point into the metadata or the options, so both must outlive it. A value that is
// present but empty still counts as set.
std::string_view space_group_of(const core::StructureData& data, const PdbOptions& options) noexcept {
    if (data.metadata.space_group) return *data.metadata.space_group;
    if (options.space_group) return *options.space_group;
    return "P 1";
}

// The first four characters of the entry identifier.
std::string_view id_code(std::string_view id) noexcept {
    std::size_t at = 0;
    for (int n = 0; n < 4 && at < id.size(); ++n) at += next_char(id, at).second;
    return id.substr(0, at);
}

// Null when the structure has no such extension; callers take that as the sign to use the
// metadata.
std::shared_ptr<const header::PdbHeaders> kept_headers(const core::Structure& structure) {
    return structure.extension<header::PdbHeaders>();
}

void write_synthesized(core::TextOutput& out, const core::StructureData& data, const PdbOptions& options) {
    std::string line;
    const core::EntryMetadata& meta = data.metadata;
    if (meta.id) {
        line = "HEADER";
        // Six letters and 56 blanks put the identifier in columns 63-66.
        line.append(56, ' ');
        append_right(line, id_code(*meta.id), 4);
        line.push_back('\n');
        out.write_str(line);
    }
    if (meta.title) {
        const auto lines = title_lines(*meta.title);
        for (std::size_t n = 0; n < lines.size(); ++n) {
            if (n == 0) {
                line = "TITLE     ";
            } else {
                line = "TITLE   ";
                // The second line is numbered 2; the first carries no number.
                append_right(line, std::to_string(n + 1), 2);
                line.push_back(' ');
            }
            line += lines[n];
            line.push_back('\n');
            out.write_str(line);
        }
    }
    if (meta.method) {
        line = "EXPDTA    ";
        line += *meta.method;
        line.push_back('\n');
        out.write_str(line);
    }
    if (meta.resolution) {
        // Two records in one string: the bare REMARK 2 line, then the resolution.
        line = "REMARK   2\nREMARK   2 RESOLUTION. ";
        append_fixed(line, *meta.resolution, 7, 2);
        line += " ANGSTROMS.\n";
        out.write_str(line);
    }
    // Models with cells of their own write theirs before their MODEL records.
    if (data.cell && !core::models_differ_in_cell(data)) write_cell_records(out, *data.cell, data, options, true);
    if (options.extra_records) {
        // Each piece gets its own line feed, so a last line without one is still ended. Empty
        // lines inside the text are written as empty lines.
        for (const std::string_view record : extra_record_lines(*options.extra_records)) {
            out.write_str(record);
            out.write_str("\n");
        }
    }
}

}  // namespace

void write_cell_records(core::TextOutput& out, const core::UnitCell& cell, const core::StructureData& data,
                        const PdbOptions& options, bool scale) {
    std::string line = "CRYST1";
    append_fixed(line, cell.a, 9, 3);
    append_fixed(line, cell.b, 9, 3);
    append_fixed(line, cell.c, 9, 3);
    append_fixed(line, cell.alpha, 7, 2);
    append_fixed(line, cell.beta, 7, 2);
    append_fixed(line, cell.gamma, 7, 2);
    line.push_back(' ');
    // The six cell values and one blank end at column 55, so the space group takes columns 56-66.
    append_left(line, space_group_of(data, options), kSpaceGroupWidth);
    line.push_back('\n');
    out.write_str(line);
    if (!scale) return;
    // A cell that scale_matrix rejects keeps its CRYST1 record and simply gets no SCALE records.
    if (const auto matrix = scale_matrix(cell)) {
        for (std::size_t row = 0; row < 3; ++row) {
            line = "SCALE";
            line += static_cast<char>('1' + row);
            line.append(4, ' ');
            for (const double value : (*matrix)[row]) append_fixed(line, value, 10, 6);
            line.append(5, ' ');
            // The translation part is written as zero, in columns 46-55.
            append_fixed(line, 0.0, 10, 5);
            line.push_back('\n');
            out.write_str(line);
        }
    }
}

std::vector<std::string> title_lines(std::string_view title) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t line_chars = 0;
    // Evaluated anew at each use, because the limit drops from 70 to 69 once the first line has
    // been emitted.
    const auto limit = [&] { return lines.empty() ? kTitleFirstLimit : kTitleContinuationLimit; };
    const auto emit = [&] {
        lines.push_back(std::move(line));
        // A moved-from string has no specified content, so it is cleared before reuse.
        line.clear();
        line_chars = 0;
    };
    for (const Word& word : split_words(title)) {
        std::string_view rest = word.text;
        std::size_t first_char = 0;  // index into word.starts of rest's first character
        // Each pass places the rest of the word, emits a full line, or cuts a piece off. With 60
        // characters on the first line, a 9-character word fits (60 + 1 + 9 = 70), but one of 10
        // makes 71 and goes to the next line.
        while (true) {
            const std::size_t chars = word.chars() - first_char;
            if (line_chars == 0 && chars <= limit()) {
                line.assign(rest);
                line_chars = chars;
                break;
            }
            if (line_chars != 0 && line_chars + 1 + chars <= limit()) {
                line.push_back(' ');
                line += rest;
                line_chars += 1 + chars;
                break;
            }
            // Even an overlong word starts on a fresh line: "the" before a word of 100 characters
            // stands alone, and the word follows as 69 and 31.
            if (line_chars != 0) {
                emit();
                continue;
            }
            // An empty line and a word longer than the limit: cut it.
            const std::size_t cut = limit();
            // The rest is longer than the limit here, so this index stays inside starts and
            // something remains after the cut. A first word of 150 characters is cut into 70, 69
            // and 11.
            const std::size_t bytes = word.starts[first_char + cut] - word.starts[first_char];
            line.assign(rest.substr(0, bytes));
            emit();
            rest.remove_prefix(bytes);
            first_char += cut;
        }
    }
    // A blank title never fills a line, so it gives no lines and no TITLE record.
    if (line_chars != 0) emit();
    return lines;
}

std::optional<std::array<std::array<double, 3>, 3>> scale_matrix(const core::UnitCell& cell) noexcept {
    constexpr double kRadians = 0.017453292519943295;
    const double a = cell.a, b = cell.b, c = cell.c;
    // Written as a negated comparison so that NaN edges are refused too.
    if (!(a > 0.0) || !(b > 0.0) || !(c > 0.0)) return std::nullopt;
    const double ca = std::cos(cell.alpha * kRadians);
    const double cb = std::cos(cell.beta * kRadians);
    const double cg = std::cos(cell.gamma * kRadians);
    const double sg = std::sin(cell.gamma * kRadians);
    // The sine is a divisor below; it vanishes when gamma is 0 or 180 degrees and the a and b axes
    // fall on one line.
    if (!(std::fabs(sg) >= 1e-9)) return std::nullopt;
    // This is the volume of the cell with unit edges. Rounding can push a flat cell slightly below
    // zero, hence the clamp. With 0.0 as the first argument, std::max also turns NaN into 0, which
    // the next test refuses.
    const double v = std::sqrt(std::max(0.0, 1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg));
    if (!(v >= 1e-9)) return std::nullopt;
    // The y and z components of the c axis. The matrix below is the inverse of the upper
    // triangular one whose columns are the three axes; a right-angled cell of 50, 40 and 25 gives
    // 0.02, 0.025 and 0.04 on the diagonal.
    const double cy = c * (ca - cb * cg) / sg;
    const double cz = c * v / sg;
    return std::array<std::array<double, 3>, 3>{{
        {1.0 / a, -(b * cg) / (a * b * sg), (b * cg * cy - c * cb * b * sg) / (a * b * sg * cz)},
        {0.0, 1.0 / (b * sg), -cy / (b * sg * cz)},
        {0.0, 0.0, 1.0 / cz},
    }};
}

std::vector<std::string_view> extra_record_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A carriage return elsewhere, or at the end of a last line without a line feed, stays in
        // the line, where header_precheck finds it.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// One kept record of a kind turns off generation of that whole kind, so the same bonds are not
// written twice. Kept headers without LINK records still leave LINK generated.
LinkKinds generated_link_kinds(const core::Structure& structure) noexcept {
    LinkKinds kinds;
    const auto kept = kept_headers(structure);
    if (!kept) return kinds;
    for (std::size_t i = 0; i < kept->size(); ++i) {
        if (kept->name(i) == "SSBOND") kinds.ssbond = false;
        if (kept->name(i) == "LINK") kinds.link = false;
    }
    return kinds;
}

std::vector<core::Diagnostic> header_precheck(const core::Structure& structure, const PdbOptions& options) {
    std::vector<core::Diagnostic> findings;
    // Kept lines are written instead of the metadata, so only they are examined, and only for line
    // breaks, which would split one record into two.
    if (const auto kept = kept_headers(structure)) {
        for (std::size_t i = 0; i < kept->size(); ++i) {
            if (has_line_break(kept->line(i))) findings.push_back(line_break_finding(kept->name(i)));
        }
        return findings;
    }
    const core::StructureData& data = structure.data();
    const core::EntryMetadata& meta = data.metadata;
    // Triggers on bytes, not length: "1ABCDE" is shortened to "1ABC" and passes, while a
    // multi-byte letter among the first four characters is reported. The title needs no check, as
    // split_words treats line breaks as white space.
    if (meta.id && id_code(*meta.id).size() > 4) findings.push_back(header_too_wide("HEADER", "identifier", *meta.id));
    if (meta.method && has_line_break(*meta.method)) findings.push_back(line_break_finding("EXPDTA"));
    if (meta.resolution && !fixed_fits(*meta.resolution, 7, 2))
        findings.push_back(header_too_wide("REMARK", "resolution", core::format_float(*meta.resolution)));
    // Models whose cells differ check theirs with the models.
    if (data.cell && !core::models_differ_in_cell(data)) {
        const std::vector<core::Diagnostic> cell_findings = cell_precheck(*data.cell, data, options);
        findings.insert(findings.end(), cell_findings.begin(), cell_findings.end());
    }
    if (options.extra_records) {
        for (const std::string_view record : extra_record_lines(*options.extra_records)) {
            // The text is already split at line feeds, so only a carriage return can trigger this.
            // One finding stands for all such lines.
            if (has_line_break(record)) {
                findings.push_back(line_break_finding("extra records"));
                break;
            }
        }
    }
    return findings;
}

std::vector<core::Diagnostic> cell_precheck(const core::UnitCell& cell, const core::StructureData& data,
                                            const PdbOptions& options) {
    std::vector<core::Diagnostic> findings;
    // The order matters: the loop takes the first three as edges, with 9 columns and three
    // decimals, and the rest as angles, with 7 columns and two.
    const std::array<std::pair<std::string_view, double>, 6> values{{{"a", cell.a},
                                                                     {"b", cell.b},
                                                                     {"c", cell.c},
                                                                     {"alpha", cell.alpha},
                                                                     {"beta", cell.beta},
                                                                     {"gamma", cell.gamma}}};
    for (std::size_t i = 0; i < values.size(); ++i) {
        const bool edge = i < 3;
        if (!fixed_fits(values[i].second, edge ? 9 : 7, edge ? 3 : 2))
            findings.push_back(header_too_wide("CRYST1", values[i].first, core::format_float(values[i].second)));
    }
    const std::string_view group = space_group_of(data, options);
    // The size is in bytes: "P 21 21 21" has 10 and fits. A line break is reported under the same
    // finding as excess width.
    if (group.size() > kSpaceGroupWidth || has_line_break(group))
        findings.push_back(header_too_wide("CRYST1", "space group", group));
    if (const auto matrix = scale_matrix(cell)) {
        for (std::size_t row = 0; row < 3; ++row) {
            for (const double value : (*matrix)[row]) {
                // Ten columns with six decimals hold up to 999.999999, so an edge of 0.001, whose
                // inverse is 1000, is reported. A row can give several findings.
                if (!fixed_fits(value, 10, 6))
                    findings.push_back(header_too_wide(row == 0   ? "SCALE1"
                                                       : row == 1 ? "SCALE2"
                                                                  : "SCALE3",
                                                       "matrix", core::format_float(value)));
            }
        }
    }
    return findings;
}

void write_header_records(core::TextOutput& out, const core::Structure& structure, const PdbOptions& options) {
    const auto kept = kept_headers(structure);
    if (!kept) {
        write_synthesized(out, structure.data(), options);
        return;
    }
    // When this is true, kept HELIX and SHEET lines are left out below.
    const bool skip_secondary = has_record_classes(core::annotation_model(structure).data());
    // Models with cells of their own write theirs before their MODEL records,
    // where the kept CRYST1 records of every model would all stand before the first.
    // A CRYST1 repeated for each model of one cell is written once.
    const bool model_cells = core::models_differ_in_cell(structure.data());
    std::array<bool, 4> cell_written{};  // CRYST1, SCALE1, SCALE2, SCALE3
    for (std::size_t i = 0; i < kept->size(); ++i) {
        const std::string_view name = kept->name(i);
        if (skip_secondary && (name == "HELIX" || name == "SHEET")) continue;
        // Maps a name to its flag; the array size, 4, stands for every other record and passes the
        // test below unmarked.
        const std::size_t cell_record = name == "CRYST1"   ? 0
                                        : name == "SCALE1" ? 1
                                        : name == "SCALE2" ? 2
                                        : name == "SCALE3" ? 3
                                                           : cell_written.size();
        if (cell_record < cell_written.size()) {
            // Each of the four names has its own flag, so a written CRYST1 does not hold back
            // SCALE1. Only the first of each is kept, while other records may repeat.
            if (model_cells || cell_written[cell_record]) continue;
            cell_written[cell_record] = true;
        }
        out.write_str(kept->line(i));
        out.write_str("\n");
    }
}

}  // namespace korvalin::pdb::writer

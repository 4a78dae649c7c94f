/*
 * Reads FASTA text into records, writes records back, and words the warning for lines that belong
 * to no record. `parse_fasta` makes one pass, line by line, with each header opening a record that
 * later lines fill. The number of lines it skipped before the first header is meant for
 * `dropped_lines_message`, which guesses the text's real format when no record was found.
 * `write_fasta` cuts sequences into short lines that `parse_fasta` joins again.
 */
#include "seq/fasta/codec.hpp"

#include "core/io/collect.hpp"
#include "core/span/utf8.hpp"

namespace korvalin::seq {
namespace {

constexpr std::size_t kLineWidth = 60;

// Vertical tab is not in the set, unlike with std::isspace, so one inside a sequence line is kept.
bool ascii_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

FastaRecord header_record(std::string_view line) {
    const std::string_view text = core::trim_unicode_whitespace(line.substr(1));
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The result is used as the blank's length in bytes, so a multi-byte blank is skipped
        // whole. ">s1  two words" gives the id "s1" and the description "two words"; "> s1" gives
        // the id "s1" too.
        if (const std::size_t space = core::leading_unicode_white_space(text.substr(i))) {
            return FastaRecord{
                std::string(text.substr(0, i)), std::string(core::trim_unicode_whitespace(text.substr(i + space))), {}};
        }
    }
    return FastaRecord{std::string(text), {}, {}};
}

bool continuation_byte(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The length of the next sequence line of `rest` (valid UTF-8): at most
// kLineWidth bytes, never ending inside a character, so that the text reads
// back as written.
std::size_t line_length(std::string_view rest) noexcept {
    if (rest.size() <= kLineWidth) return rest.size();
    // rest[60] exists, as `rest` is longer than that. If it continues a character, the cut moves
    // back to that character's first byte: 59 letters and then a two-byte character give a line of
    // 59. Valid UTF-8 keeps the result above zero, which the loop in `write_fasta` needs to end.
    std::size_t bytes = kLineWidth;
    while (bytes > 0 && continuation_byte(rest[bytes])) --bytes;
    return bytes;
}

}  // namespace

// "x\n>a b\nAC GT\nTT" gives one record with id "a", description "b" and sequence "ACGTTT", and a
// preamble of 1. Repeated ids stay separate records, and a header without sequence lines gives an
// empty sequence.
std::vector<FastaRecord> parse_fasta(std::string_view text, std::size_t* preamble_lines) {
    std::vector<FastaRecord> records;
    bool open = false;
    std::size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    std::size_t preamble = 0;
    while (start < text.size()) {
        std::size_t stop = text.find('\n', start);
        const std::size_t next = stop == std::string_view::npos ? text.size() : stop + 1;
        if (stop == std::string_view::npos) stop = text.size();
        std::string_view line = text.substr(start, stop - start);
        start = next;
        // `next` differs from `stop` only when a newline was found. Dropping the '\r' makes a
        // blank CRLF line empty, so it does not count as preamble.
        if (next != stop && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        if (line.front() == '>') {
            records.push_back(header_record(line));
            open = true;
        } else if (!open) {
            // Lines starting with ';' count here too, since `open` is tested first.
            ++preamble;
        } else if (line.front() != ';') {
            // A comment line (";" first, as old FASTA files have them)
            // belongs to no sequence.
            std::string& sequence = records.back().sequence;
            for (char c : line) {
                if (!ascii_space(c)) sequence.push_back(c);
            }
        }
    }
    if (preamble_lines != nullptr) *preamble_lines = preamble;
    return records;
}

namespace {

// The format the first line that is not empty names, or empty.
std::string_view lookalike(std::string_view text) noexcept {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    while (!text.empty() && ascii_space(text.front())) text.remove_prefix(1);
    const std::string_view line = text.substr(0, text.find('\n'));
    if (line.starts_with("# STOCKHOLM")) return "a Stockholm alignment";
    if (line.starts_with("CLUSTAL") || line.starts_with("MUSCLE")) return "a Clustal alignment";
    if (line.starts_with("#NEXUS") || line.starts_with("#nexus")) return "a NEXUS file";
    if (line.starts_with("HMMER")) return "an HMMER profile";
    if (line.starts_with("HEADER") || line.starts_with("ATOM  ") || line.starts_with("CRYST1")) return "a PDB file";
    if (line.starts_with("data_")) return "an mmCIF file";
    // PHYLIP: the counts of sequences and columns, and nothing else.
    std::size_t numbers = 0;
    // "5 42" passes with two numbers, while "5 42 I" returns empty at the letter.
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && ascii_space(line[at])) ++at;
        if (at == line.size()) break;
        const std::size_t start = at;
        while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
        if (at == start || (at < line.size() && !ascii_space(line[at]))) return {};
        ++numbers;
    }
    return numbers == 2 ? "a PHYLIP alignment" : std::string_view{};
}

}  // namespace

// Expects the record and preamble counts `parse_fasta` gave for this same text; a count of 0 is
// worded like any other.
std::string dropped_lines_message(std::string_view text, std::size_t records, std::size_t preamble_lines) {
    const std::string count = std::to_string(preamble_lines);
    if (records > 0) return count + " line(s) before the first '>' header were dropped";
    std::string out = "the text holds no FASTA record: none of its " + count + " line(s) starts with '>'";
    if (const std::string_view format = lookalike(text); !format.empty()) {
        out += "; it starts as ";
        out += format;
        out += " does";
    }
    return out;
}

std::string write_fasta(const std::vector<FastaRecord>& records) {
    std::string out;
    for (const FastaRecord& record : records) {
        out += '>';
        out += record.id;
        if (!record.description.empty()) {
            out += ' ';
            out += record.description;
        }
        out += '\n';
        // Bytes that are not UTF-8 become U+FFFD before the lines are cut.
        const std::string sequence = core::utf8_lossy(record.sequence);
        // A view into `sequence`, which must live until the loop ends. 130 ASCII letters come out
        // as lines of 60, 60 and 10; an empty sequence writes no line after its header.
        std::string_view rest = sequence;
        while (!rest.empty()) {
            const std::size_t bytes = line_length(rest);
            out += rest.substr(0, bytes);
            out += '\n';
            rest.remove_prefix(bytes);
        }
    }
    return out;
}

}  // namespace korvalin::seq

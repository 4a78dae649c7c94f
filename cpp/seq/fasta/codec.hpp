#pragma once
// FASTA text. Reading is tolerant and never fails: records in text order,
// lines before the first header, empty lines and comment lines inside a
// record (";" first, as old FASTA files have them) dropped, white space
// removed from sequences, no case change and no alphabet check. Writing puts
// the sequence in lines of at most 60 bytes, each line ended by a single line
// feed.

#include <string>
#include <string_view>
#include <vector>

namespace korvalin::seq {

struct FastaRecord {
    std::string id;
    std::string description;
    std::string sequence;  // bytes

    friend bool operator==(const FastaRecord&, const FastaRecord&) = default;
};

// A leading UTF-8 byte-order mark is skipped; the number of lines that are
// not empty before the first header (dropped, comment lines with them) goes
// to `preamble_lines` when given.
std::vector<FastaRecord> parse_fasta(std::string_view text, std::size_t* preamble_lines = nullptr);

// What a read that dropped `preamble_lines` lines before the first header
// says: "N line(s) before the first '>' header were dropped", or for a text
// without any record "the text holds no FASTA record: none of its N line(s)
// starts with '>'", naming the format the text looks like when its first
// line tells (Stockholm, Clustal, PHYLIP, NEXUS, an HMMER profile, a PDB or
// mmCIF file).
std::string dropped_lines_message(std::string_view text, std::size_t records, std::size_t preamble_lines);
std::string write_fasta(const std::vector<FastaRecord>& records);

}  // namespace korvalin::seq

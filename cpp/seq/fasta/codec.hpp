#pragma once
// FASTA text. Reading is tolerant and never fails: records in text order,
// sequence lines before the first header, empty lines and comment lines
// (";" first) dropped, white space removed from sequences, no case change
// and no alphabet check. Writing puts the sequence
// in lines of at most 60 bytes, each line ended by a single line feed.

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

// A leading UTF-8 byte-order mark is skipped; the number of sequence lines
// before the first header (dropped) goes to `preamble_lines` when given.
std::vector<FastaRecord> parse_fasta(std::string_view text, std::size_t* preamble_lines = nullptr);
std::string write_fasta(const std::vector<FastaRecord>& records);

}  // namespace korvalin::seq

#include "seq/fasta/codec.hpp"

#include "core/io/collect.hpp"
#include "core/span/utf8.hpp"

namespace korvalin::seq {
namespace {

constexpr std::size_t kLineWidth = 60;

bool ascii_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

FastaRecord header_record(std::string_view line) {
  const std::string_view text = core::trim_unicode_whitespace(line.substr(1));
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (const std::size_t space = core::leading_unicode_white_space(text.substr(i))) {
      return FastaRecord{std::string(text.substr(0, i)),
                         std::string(core::trim_unicode_whitespace(text.substr(i + space))), {}};
    }
  }
  return FastaRecord{std::string(text), {}, {}};
}

}  // namespace

std::vector<FastaRecord> parse_fasta(std::string_view text) {
  std::vector<FastaRecord> records;
  bool open = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t stop = text.find('\n', start);
    const std::size_t next = stop == std::string_view::npos ? text.size() : stop + 1;
    if (stop == std::string_view::npos) stop = text.size();
    std::string_view line = text.substr(start, stop - start);
    start = next;
    if (next != stop && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Empty lines and comment lines (";" first, as old FASTA files have
    // them) belong to no sequence.
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '>') {
      records.push_back(header_record(line));
      open = true;
    } else if (open) {
      std::string& sequence = records.back().sequence;
      for (char c : line) {
        if (!ascii_space(c)) sequence.push_back(c);
      }
    }
  }
  return records;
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
    const std::string_view sequence = record.sequence;
    for (std::size_t at = 0; at < sequence.size(); at += kLineWidth) {
      out += core::utf8_lossy(sequence.substr(at, kLineWidth));
      out += '\n';
    }
  }
  return out;
}

}  // namespace korvalin::seq

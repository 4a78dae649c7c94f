#include "traj/formats/netcdf/classic_layout.hpp"

#include <vector>

namespace korvalin::traj {
namespace {

constexpr std::uint32_t kDimensionTag = 0x0A;
constexpr std::uint32_t kVariableTag = 0x0B;
constexpr std::uint32_t kAttributeTag = 0x0C;
constexpr std::uint64_t kStreaming = 0xFFFFFFFFu;

// Bytes of one value of a NetCDF type (byte .. uint64); 0 for no type.
std::uint64_t type_size(std::uint32_t type, bool cdf5) {
  switch (type) {
    case 1: case 2: return 1;           // byte, char
    case 3: return 2;                   // short
    case 4: case 5: return 4;           // int, float
    case 6: return 8;                   // double
    default: break;
  }
  if (!cdf5) return 0;
  switch (type) {
    case 7: return 1;                   // ubyte
    case 8: return 2;                   // ushort
    case 9: return 4;                   // uint
    case 10: case 11: return 8;         // int64, uint64
    default: return 0;
  }
}

std::uint64_t padded(std::uint64_t n) { return (n + 3) & ~std::uint64_t{3}; }

struct Variable {
  std::uint64_t size = 0;  // bytes of the whole variable, or of one record
  std::uint64_t begin = 0;
  bool record = false;
};

class Walker {
 public:
  explicit Walker(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::optional<std::string> run() {
    const std::uint8_t version = bytes_[3];
    cdf5_ = version == 5;
    const bool wide_offsets = version != 1;
    pos_ = 4;
    std::uint64_t records = 0;
    if (!count(records)) return fault_;
    // Dimensions: name and length; a length of 0 is the record dimension.
    std::vector<std::uint64_t> dimensions;
    std::optional<std::uint64_t> record_dimension;
    std::uint64_t n = 0;
    if (!list_header(kDimensionTag, n, 8)) return fault_;
    for (std::uint64_t i = 0; i < n; ++i) {
      std::uint64_t length = 0;
      if (!name() || !count(length)) return fault_;
      if (length == 0 && !record_dimension) record_dimension = i;
      dimensions.push_back(length);
    }
    if (!attributes()) return fault_;
    if (!list_header(kVariableTag, n, 16)) return fault_;
    std::vector<Variable> variables;
    for (std::uint64_t i = 0; i < n; ++i) {
      Variable v;
      std::uint64_t rank = 0;
      if (!name() || !count(rank)) return fault_;
      if (rank > remaining() / (cdf5_ ? 8 : 4)) return fail("variable rank past the end of the header");
      unsigned __int128 values = 1;
      for (std::uint64_t k = 0; k < rank; ++k) {
        std::uint64_t id = 0;
        if (!count(id)) return fault_;
        if (id >= dimensions.size()) return fail("variable names a dimension that does not exist");
        if (record_dimension && id == *record_dimension) {
          if (k != 0) return fail("record dimension not first");
          v.record = true;
          continue;
        }
        values *= dimensions[id];
        if (values > bytes_.size()) values = bytes_.size() + 1;  // past the file already
      }
      if (!attributes()) return fault_;
      std::uint32_t type = 0;
      if (!word(type)) return fault_;
      const std::uint64_t size = type_size(type, cdf5_);
      if (size == 0) return fail("variable of an unknown type");
      std::uint64_t vsize = 0;
      if (!count(vsize)) return fault_;
      if (!(wide_offsets ? wide(v.begin) : narrow(v.begin))) return fault_;
      const unsigned __int128 total = values * size;
      v.size = total > bytes_.size() ? bytes_.size() + 1 : static_cast<std::uint64_t>(total);
      variables.push_back(v);
    }
    return extents(variables, records);
  }

 private:
  std::uint64_t remaining() const { return bytes_.size() - pos_; }

  std::optional<std::string> fail(const char* what) {
    fault_ = what;
    return fault_;
  }
  bool fail_bool(const char* what) {
    fault_ = what;
    return false;
  }

  bool narrow(std::uint64_t& out) {
    if (remaining() < 4) return fail_bool("header ends early");
    out = (std::uint64_t{bytes_[pos_]} << 24) | (std::uint64_t{bytes_[pos_ + 1]} << 16) |
          (std::uint64_t{bytes_[pos_ + 2]} << 8) | bytes_[pos_ + 3];
    pos_ += 4;
    return true;
  }
  bool wide(std::uint64_t& out) {
    std::uint64_t high = 0, low = 0;
    if (!narrow(high) || !narrow(low)) return false;
    out = (high << 32) | low;
    return true;
  }
  bool word(std::uint32_t& out) {
    std::uint64_t value = 0;
    if (!narrow(value)) return false;
    out = static_cast<std::uint32_t>(value);
    return true;
  }
  // Counts, lengths and ids: 64 bits in CDF-5, 32 bits otherwise.
  bool count(std::uint64_t& out) { return cdf5_ ? wide(out) : narrow(out); }

  // A list's tag and element count: absent (two zeros) or the tag and at
  // most as many elements as the remaining bytes can hold at `least` bytes each.
  bool list_header(std::uint32_t tag, std::uint64_t& n, std::uint64_t least) {
    std::uint32_t found = 0;
    if (!word(found) || !count(n)) return false;
    if (found == 0 && n == 0) return true;
    if (found != tag) return fail_bool("list of the wrong kind");
    if (n > remaining() / least) return fail_bool("list longer than the header");
    return true;
  }

  // A length and that many bytes, padded to four.
  bool name() {
    std::uint64_t length = 0;
    if (!count(length)) return false;
    if (padded(length) > remaining() || length > remaining()) return fail_bool("name past the end of the header");
    pos_ += static_cast<std::size_t>(padded(length));
    return true;
  }

  bool attributes() {
    std::uint64_t n = 0;
    if (!list_header(kAttributeTag, n, 12)) return false;
    for (std::uint64_t i = 0; i < n; ++i) {
      std::uint32_t type = 0;
      std::uint64_t values = 0;
      if (!name() || !word(type) || !count(values)) return false;
      const std::uint64_t size = type_size(type, cdf5_);
      if (size == 0) return fail_bool("attribute of an unknown type");
      if (values > remaining() / size) return fail_bool("attribute values past the end of the header");
      const std::uint64_t bytes = padded(values * size);
      if (bytes > remaining()) return fail_bool("attribute values past the end of the header");
      pos_ += static_cast<std::size_t>(bytes);
    }
    return true;
  }

  // Every variable's data inside the file: fixed variables whole, record
  // variables for every record (records interleave, one record holding every
  // record variable, each padded to four bytes unless it is the only one).
  std::optional<std::string> extents(const std::vector<Variable>& variables, std::uint64_t records) {
    const std::uint64_t file = bytes_.size();
    std::uint64_t record_size = 0;
    std::size_t record_variables = 0;
    for (const Variable& v : variables) record_variables += v.record ? 1 : 0;
    for (const Variable& v : variables) {
      if (v.record) record_size += record_variables == 1 ? v.size : padded(v.size);
      if (record_size > file) record_size = file + 1;
    }
    for (const Variable& v : variables) {
      if (!v.record) {
        if (v.begin > file || v.size > file - v.begin) return fail("variable data past the end of the file");
        continue;
      }
      // Without records a record variable holds nothing; a streaming count
      // is taken from the file's size by the library.
      if (records == 0 || records == kStreaming) continue;
      const unsigned __int128 last = static_cast<unsigned __int128>(records - 1) * record_size + v.begin + v.size;
      if (last > file) return fail("record data past the end of the file");
    }
    return std::nullopt;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  bool cdf5_ = false;
  std::optional<std::string> fault_;
};

}  // namespace

std::optional<std::string> classic_layout_fault(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) return std::string("header ends early");
  return Walker(bytes).run();
}

}  // namespace korvalin::traj

#pragma once
// A classic NetCDF file (CDF-1, CDF-2 or CDF-5) held in memory: its header
// read into dimensions, attributes and variables, and every variable's data
// placed and checked before anything is read. Every length the header
// declares must fit the bytes that remain (a few bytes could otherwise ask
// for gigabytes), every dimension id must name a dimension, and every
// variable's data must lie inside the file, after the header, in
// declaration order without overlapping the variable before it. Reading a
// variable then never looks outside the bytes. Values stay in the file's
// big-endian form until a variable is read.
//
// The bytes are either held in memory whole, or read from an open file as
// they are needed: the header first, then each variable's values, slab by
// slab, into the caller's scratch storage, so that no copy of the whole
// file is ever made.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvalin::traj::classic {

// The failure of bytes that do not begin as a classic NetCDF file (a
// NetCDF-4 file begins as HDF5).
inline constexpr std::string_view kNotClassicNetcdf = "not a classic NetCDF file (CDF-1, CDF-2 or CDF-5)";

// The external types: the classic six, and the five that CDF-5 adds.
enum class NcType : std::uint32_t {
    Byte = 1,
    Char = 2,
    Short = 3,
    Int = 4,
    Float = 5,
    Double = 6,
    UByte = 7,
    UShort = 8,
    UInt = 9,
    Int64 = 10,
    UInt64 = 11,
};

// Bytes of one value of the type.
std::uint64_t type_size(NcType type) noexcept;

struct Attribute {
    std::string_view name;
    NcType type = NcType::Char;
    std::uint64_t count = 0;               // values
    const std::uint8_t* values = nullptr;  // `count` big-endian values

    // The value when it is a character array, every byte of it.
    std::optional<std::string_view> text() const;
    // The value of a numeric attribute holding exactly one value.
    std::optional<double> number() const;
};

struct Dimension {
    std::string_view name;
    std::uint64_t length = 0;  // the record dimension: the file's record count
};

struct Variable {
    std::string_view name;
    std::vector<std::uint32_t> dimensions;  // ids, in declaration order
    std::size_t first_attribute = 0;        // its attributes in File::attributes_
    std::size_t attribute_count = 0;
    NcType type = NcType::Float;
    std::uint64_t begin = 0;   // offset of the data (of the first record)
    std::uint64_t values = 0;  // values of one record for a record variable, else of all
    bool record = false;       // the record dimension first: one slab per record
};

class File {
public:
    File(File&&) noexcept = default;
    File& operator=(File&&) noexcept = default;
    File(const File&) = delete;  // its names point into its own storage
    File& operator=(const File&) = delete;

    // The header and the data placement of `bytes`, which must outlive the
    // file; the failure is a short text.
    static std::expected<File, std::string> open(std::span<const std::uint8_t> bytes);
    // The same for the open file `descriptor` (read with pread, never moved),
    // which must stay open while the file is read.
    static std::expected<File, std::string> open_descriptor(int descriptor);

    const std::vector<Dimension>& dimensions() const { return dimensions_; }
    std::uint64_t records() const { return records_; }
    // The record count the header declares, when the file ends before the
    // last of them (records() then counts the complete ones).
    std::optional<std::uint64_t> declared_records() const { return declared_records_; }
    // Where the first incomplete record starts, in a file cut inside its
    // records, and the file's length.
    std::uint64_t cut_offset() const { return cut_offset_; }
    std::uint64_t size() const { return size_; }

    // Lookups by exact name: a global attribute, a variable (the last one of
    // that name), a variable's attribute (the first one of that name).
    const Attribute* global(std::string_view name) const;
    const Variable* variable(std::string_view name) const;
    const Attribute* attribute(const Variable& variable, std::string_view name) const;

    // The lengths of the variable's dimensions in declaration order.
    std::vector<std::uint64_t> lengths(const Variable& variable) const;
    // The names of the variable's dimensions in declaration order.
    std::vector<std::string_view> dimension_names(const Variable& variable) const;

    // The variable's values in record `record` (below its first dimension's
    // length) of a record variable, or all of a fixed one (record 0):
    // Variable::values big-endian values of its type, where the bytes lie in
    // memory, or read into `scratch` from a file. A read that fails, or comes
    // short because the file shrank, is a short text.
    std::expected<const std::uint8_t*, std::string> slab(const Variable& variable, std::uint64_t record,
                                                         std::vector<std::uint8_t>& scratch) const;
    // Values [first, first + count) of that slab (within Variable::values)
    // alone: from a file, only their bytes are read.
    std::expected<const std::uint8_t*, std::string> slab_part(const Variable& variable, std::uint64_t record,
                                                              std::uint64_t first, std::uint64_t count,
                                                              std::vector<std::uint8_t>& scratch) const;

    // Every value of the variable in row-major order as doubles; a character
    // variable is refused.
    std::expected<std::vector<double>, std::string> read_doubles(const Variable& variable) const;

private:
    friend class HeaderReader;
    File() = default;

    std::span<const std::uint8_t> bytes_;  // all of them, or the header read from the file
    std::vector<std::uint8_t> header_;     // the first bytes read from the file
    int descriptor_ = -1;                  // none when all the bytes are in memory
    std::uint64_t size_ = 0;               // bytes of the file
    std::uint64_t records_ = 0;
    std::optional<std::uint64_t> declared_records_;
    std::uint64_t cut_offset_ = 0;
    std::uint64_t record_size_ = 0;  // bytes of one record
    std::vector<Dimension> dimensions_;
    std::vector<Attribute> attributes_;  // the global ones first
    std::size_t global_count_ = 0;
    std::vector<Variable> variables_;
};

// Loads `count` big-endian values of `type` at `from` as doubles into `out`
// (not for characters).
void load_doubles(NcType type, const std::uint8_t* from, std::size_t count, double* out) noexcept;

}  // namespace korvalin::traj::classic

#include "traj/formats/netcdf/classic_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

namespace korvalin::traj::classic {

namespace {

constexpr std::uint32_t kDimensionTag = 0x0A;
constexpr std::uint32_t kVariableTag = 0x0B;
constexpr std::uint32_t kAttributeTag = 0x0C;

std::uint64_t padded(std::uint64_t n) { return (n + 3) & ~std::uint64_t{3}; }

template <class T>
T load_be(const std::uint8_t* p) noexcept {
    static_assert(std::endian::native == std::endian::little);
    if constexpr (sizeof(T) == 1) {
        return std::bit_cast<T>(*p);
    } else if constexpr (sizeof(T) == 2) {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return std::bit_cast<T>(__builtin_bswap16(v));
    } else if constexpr (sizeof(T) == 4) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return std::bit_cast<T>(__builtin_bswap32(v));
    } else {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return std::bit_cast<T>(__builtin_bswap64(v));
    }
}

template <class T>
void load_as_doubles(const std::uint8_t* from, std::size_t count, double* out) noexcept {
    for (std::size_t k = 0; k < count; ++k) out[k] = static_cast<double>(load_be<T>(from + k * sizeof(T)));
}

// A type of the file's version, or 0 bytes for none.
std::uint64_t known_type_size(std::uint32_t type, bool cdf5) {
    if (type < 1 || type > 11 || (type > 6 && !cdf5)) return 0;
    return type_size(static_cast<NcType>(type));
}

}  // namespace

std::uint64_t type_size(NcType type) noexcept {
    switch (type) {
        case NcType::Byte:
        case NcType::Char:
        case NcType::UByte: return 1;
        case NcType::Short:
        case NcType::UShort: return 2;
        case NcType::Int:
        case NcType::Float:
        case NcType::UInt: return 4;
        case NcType::Double:
        case NcType::Int64:
        case NcType::UInt64: return 8;
    }
    return 0;
}

void load_doubles(NcType type, const std::uint8_t* from, std::size_t count, double* out) noexcept {
    switch (type) {
        case NcType::Byte: return load_as_doubles<std::int8_t>(from, count, out);
        case NcType::UByte: return load_as_doubles<std::uint8_t>(from, count, out);
        case NcType::Short: return load_as_doubles<std::int16_t>(from, count, out);
        case NcType::UShort: return load_as_doubles<std::uint16_t>(from, count, out);
        case NcType::Int: return load_as_doubles<std::int32_t>(from, count, out);
        case NcType::UInt: return load_as_doubles<std::uint32_t>(from, count, out);
        case NcType::Float: return load_as_doubles<float>(from, count, out);
        case NcType::Double: return load_as_doubles<double>(from, count, out);
        case NcType::Int64: return load_as_doubles<std::int64_t>(from, count, out);
        case NcType::UInt64: return load_as_doubles<std::uint64_t>(from, count, out);
        case NcType::Char: break;
    }
}

std::optional<std::string_view> Attribute::text() const {
    if (type != NcType::Char) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(values), static_cast<std::size_t>(count));
}

std::optional<double> Attribute::number() const {
    if (type == NcType::Char || count != 1) return std::nullopt;
    double value = 0.0;
    load_doubles(type, values, 1, &value);
    return value;
}

// Reads the header in file order; the first fault found is the failure.
class HeaderReader {
public:
    // `bytes`: the first bytes of a file of `size` bytes (all of them for a
    // file held in memory).
    HeaderReader(std::span<const std::uint8_t> bytes, std::uint64_t size) : bytes_(bytes), size_(size) {}

    // Whether the header ran past the bytes given (but not past the file):
    // the read is to be made again with more of them.
    bool needs_more() const { return needs_more_; }

    std::expected<File, std::string> run() {
        file_.bytes_ = bytes_;
        file_.size_ = size_;
        const std::uint8_t version = bytes_[3];
        cdf5_ = version == 5;
        const bool wide_offsets = version != 1;
        pos_ = 4;
        if (!count(file_.records_)) return fault();
        // Dimensions: name and length; a length of 0 marks the record dimension.
        std::uint64_t n = 0;
        if (!list_header(kDimensionTag, n, 8)) return fault();
        file_.dimensions_.reserve(static_cast<std::size_t>(n));
        for (std::uint64_t i = 0; i < n; ++i) {
            Dimension d;
            if (!name(d.name) || !count(d.length)) return fault();
            if (d.length == 0 && !record_dimension_) {
                record_dimension_ = i;
                d.length = file_.records_;
            }
            file_.dimensions_.push_back(d);
        }
        if (!attributes()) return fault();
        file_.global_count_ = file_.attributes_.size();
        if (!list_header(kVariableTag, n, 16)) return fault();
        file_.variables_.reserve(static_cast<std::size_t>(n));
        // Unpadded bytes of each variable (of one record for a record
        // variable), held back at one past the file's size once they pass it.
        std::vector<std::uint64_t> sizes;
        sizes.reserve(static_cast<std::size_t>(n));
        const std::uint64_t past = size_ + 1;
        for (std::uint64_t i = 0; i < n; ++i) {
            Variable v;
            std::uint64_t rank = 0;
            if (!name(v.name) || !count(rank)) return fault();
            if (rank > remaining() / (cdf5_ ? 8 : 4)) return fail("variable rank past the end of the header");
            v.dimensions.reserve(static_cast<std::size_t>(rank));
            unsigned __int128 values = 1;
            for (std::uint64_t k = 0; k < rank; ++k) {
                std::uint64_t id = 0;
                if (!count(id)) return fault();
                if (id >= file_.dimensions_.size()) return fail("variable names a dimension that does not exist");
                v.dimensions.push_back(static_cast<std::uint32_t>(id));
                // A dimension declared with length 0 is the record dimension, and
                // only the first of a variable's dimensions can be one.
                if (declared_zero(id)) {
                    if (k != 0) return fail("record dimension not first");
                    v.record = true;
                    continue;
                }
                values *= file_.dimensions_[static_cast<std::size_t>(id)].length;
                if (values > size_) values = past;  // past the file already
            }
            v.first_attribute = file_.attributes_.size();
            if (!attributes()) return fault();
            v.attribute_count = file_.attributes_.size() - v.first_attribute;
            std::uint32_t type = 0;
            if (!word(type)) return fault();
            const std::uint64_t size = known_type_size(type, cdf5_);
            if (size == 0) return fail("variable of an unknown type");
            v.type = static_cast<NcType>(type);
            std::uint64_t vsize = 0;  // redundant with the shape; not used
            if (!count(vsize)) return fault();
            if (!(wide_offsets ? wide(v.begin) : narrow(v.begin))) return fault();
            v.values = static_cast<std::uint64_t>(values);
            const unsigned __int128 total = values * size;
            sizes.push_back(total > size_ ? past : static_cast<std::uint64_t>(total));
            file_.variables_.push_back(std::move(v));
        }
        header_size_ = pos_;
        if (auto failed = extents(sizes)) return std::unexpected(std::move(*failed));
        if (auto failed = placement(sizes)) return std::unexpected(std::move(*failed));
        return std::move(file_);
    }

private:
    std::uint64_t remaining() const { return size_ - pos_; }

    // The next `n` bytes (which the file holds) are among those given.
    bool available(std::uint64_t n) {
        if (n <= bytes_.size() - pos_) return true;
        needs_more_ = true;
        return fail_bool("header ends early");
    }

    std::unexpected<std::string> fault() { return std::unexpected(std::string(fault_)); }
    std::unexpected<std::string> fail(const char* what) { return std::unexpected(std::string(what)); }
    bool fail_bool(const char* what) {
        fault_ = what;
        return false;
    }

    bool declared_zero(std::uint64_t id) const {
        return id == record_dimension_ || (file_.dimensions_[static_cast<std::size_t>(id)].length == 0);
    }

    bool narrow(std::uint64_t& out) {
        if (remaining() < 4) return fail_bool("header ends early");
        if (!available(4)) return false;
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

    // A length and that many bytes, padded to four; the name ends at its
    // first zero byte, as NetCDF readers take names (C strings).
    bool name(std::string_view& out) {
        std::uint64_t length = 0;
        if (!count(length)) return false;
        if (padded(length) > remaining() || length > remaining()) return fail_bool("name past the end of the header");
        if (!available(padded(length))) return false;
        out = std::string_view(reinterpret_cast<const char*>(bytes_.data() + pos_), static_cast<std::size_t>(length));
        out = out.substr(0, out.find('\0'));
        pos_ += static_cast<std::size_t>(padded(length));
        return true;
    }

    bool attributes() {
        std::uint64_t n = 0;
        if (!list_header(kAttributeTag, n, 12)) return false;
        for (std::uint64_t i = 0; i < n; ++i) {
            Attribute a;
            std::uint32_t type = 0;
            if (!name(a.name) || !word(type) || !count(a.count)) return false;
            const std::uint64_t size = known_type_size(type, cdf5_);
            if (size == 0) return fail_bool("attribute of an unknown type");
            if (a.count > remaining() / size) return fail_bool("attribute values past the end of the header");
            const std::uint64_t bytes = padded(a.count * size);
            if (bytes > remaining()) return fail_bool("attribute values past the end of the header");
            if (!available(bytes)) return false;
            a.type = static_cast<NcType>(type);
            a.values = bytes_.data() + pos_;
            file_.attributes_.push_back(a);
            pos_ += static_cast<std::size_t>(bytes);
        }
        return true;
    }

    // Every variable's data inside the file: fixed variables whole, record
    // variables for every record. Records interleave: one record holds one
    // slab of every record variable, each padded to four bytes, except that a
    // record of a single variable's slab is not padded.
    std::optional<std::string> extents(const std::vector<std::uint64_t>& sizes) {
        const std::uint64_t file = size_;
        std::uint64_t record_size = 0;
        const Variable* first_record = nullptr;
        std::uint64_t first_size = 0;
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            const Variable& v = file_.variables_[k];
            if (!v.record) continue;
            if (!first_record) {
                first_record = &v;
                first_size = sizes[k];
            }
            record_size += padded(sizes[k]);
            if (record_size > file) record_size = file + 1;
        }
        if (first_record && record_size == padded(first_size)) record_size = first_size;
        file_.record_size_ = record_size;
        // A file cut inside its records (a run that stopped, a copy cut
        // off) keeps the records that end inside it: the record count is
        // lowered to those, and the count the header declared is kept.
        std::uint64_t complete = file_.records_;
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            const Variable& v = file_.variables_[k];
            if (!v.record) {
                if (v.begin > file || sizes[k] > file - v.begin) return "variable data past the end of the file";
                continue;
            }
            if (file_.records_ == 0) continue;  // no record holds anything
            const unsigned __int128 last =
                static_cast<unsigned __int128>(file_.records_ - 1) * record_size + v.begin + sizes[k];
            if (last <= file) continue;
            std::uint64_t fits = 0;
            if (v.begin <= file && sizes[k] <= file - v.begin) {
                fits = record_size == 0 ? file_.records_ : (file - v.begin - sizes[k]) / record_size + 1;
            }
            complete = std::min(complete, fits);
        }
        if (complete < file_.records_) {
            file_.declared_records_ = file_.records_;
            file_.records_ = complete;
            const unsigned __int128 cut = static_cast<unsigned __int128>(complete) * record_size + first_record->begin;
            file_.cut_offset_ = cut < file ? static_cast<std::uint64_t>(cut) : file;
            if (record_dimension_) file_.dimensions_[static_cast<std::size_t>(*record_dimension_)].length = complete;
        }
        return std::nullopt;
    }

    // The data after the header and in declaration order: the fixed
    // variables one after another, then the first record after the last
    // fixed variable, its slabs one after another. A file placed otherwise
    // is no file its writer meant.
    std::optional<std::string> placement(const std::vector<std::uint64_t>& sizes) const {
        const auto& variables = file_.variables_;
        if (variables.empty()) return std::nullopt;
        const char* overlap = "variable data overlaps the header or the variable before it";
        const Variable* first_fixed = nullptr;
        const Variable* first_record = nullptr;
        std::uint64_t fixed_end = header_size_;  // the end of the last fixed variable
        for (std::size_t k = 0; k < variables.size(); ++k) {
            const Variable& v = variables[k];
            if (v.record) {
                if (!first_record) first_record = &v;
                continue;
            }
            if (!first_fixed) first_fixed = &v;
            fixed_end = v.begin + padded(sizes[k]);
        }
        std::uint64_t records_begin = fixed_end;
        if (first_record) {
            if (fixed_end > first_record->begin) return overlap;
            records_begin = first_record->begin;
        }
        const std::uint64_t fixed_begin = first_fixed ? first_fixed->begin : records_begin;
        if (fixed_begin < header_size_ || fixed_begin > records_begin) return overlap;
        std::uint64_t end = fixed_begin;
        for (std::size_t k = 0; k < variables.size(); ++k) {
            if (variables[k].record) continue;
            if (variables[k].begin < end) return overlap;
            end = variables[k].begin + padded(sizes[k]);
        }
        if (records_begin < end) return overlap;
        end = records_begin;
        for (std::size_t k = 0; k < variables.size(); ++k) {
            if (!variables[k].record) continue;
            if (variables[k].begin < end) return overlap;
            end = variables[k].begin + padded(sizes[k]);
        }
        return std::nullopt;
    }

    std::span<const std::uint8_t> bytes_;
    std::uint64_t size_ = 0;
    std::size_t pos_ = 0;
    bool needs_more_ = false;
    bool cdf5_ = false;
    std::optional<std::uint64_t> record_dimension_;
    std::uint64_t header_size_ = 0;
    const char* fault_ = "";
    File file_;
};

namespace {

bool classic_magic(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 4 && std::memcmp(bytes.data(), "CDF", 3) == 0 &&
           (bytes[3] == 1 || bytes[3] == 2 || bytes[3] == 5);
}

constexpr std::string_view kNotClassic = kNotClassicNetcdf;

// Reads `length` bytes at `offset`, all of them or false (errno set, 0 when
// the file ends first).
bool read_at(int descriptor, std::uint64_t offset, std::size_t length, std::uint8_t* out) {
    while (length > 0) {
        const ssize_t got = ::pread(descriptor, out, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = 0;
            return false;
        }
        out += got;
        offset += static_cast<std::uint64_t>(got);
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

std::string read_failure() {
    // A file that ends before the data its header placed in it shrank since.
    if (errno == 0) return "variable data past the end of the file";
    return std::string("cannot read the file: ") + std::strerror(errno);
}

}  // namespace

std::expected<File, std::string> File::open(std::span<const std::uint8_t> bytes) {
    if (!classic_magic(bytes)) return std::unexpected(std::string(kNotClassic));
    return HeaderReader(bytes, bytes.size()).run();
}

std::expected<File, std::string> File::open_descriptor(int descriptor) {
    struct stat status{};
    if (::fstat(descriptor, &status) != 0) return std::unexpected(read_failure());
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0));
    // Headers are small: the first 64 KiB nearly always hold one whole, and a
    // longer one is read again with four times as many bytes.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, std::uint64_t{1} << 16));
    for (;;) {
        std::vector<std::uint8_t> header(want);
        if (!read_at(descriptor, 0, want, header.data())) return std::unexpected(read_failure());
        if (!classic_magic(header)) return std::unexpected(std::string(kNotClassic));
        HeaderReader reader(header, size);
        auto file = reader.run();
        if (!file && reader.needs_more() && want < size) {
            want = static_cast<std::size_t>(std::min<std::uint64_t>(size, std::uint64_t{want} * 4));
            continue;
        }
        if (!file) return file;
        // The names and attribute values point into the header's storage,
        // which moves with it. When it holds the whole file, the file is read
        // from it as from memory.
        file->header_ = std::move(header);
        file->bytes_ = file->header_;
        if (want < size) file->descriptor_ = descriptor;
        return file;
    }
}

const Attribute* File::global(std::string_view name) const {
    for (std::size_t k = 0; k < global_count_; ++k) {
        if (attributes_[k].name == name) return &attributes_[k];
    }
    return nullptr;
}

const Variable* File::variable(std::string_view name) const {
    for (std::size_t k = variables_.size(); k > 0; --k) {
        if (variables_[k - 1].name == name) return &variables_[k - 1];
    }
    return nullptr;
}

const Attribute* File::attribute(const Variable& variable, std::string_view name) const {
    for (std::size_t k = 0; k < variable.attribute_count; ++k) {
        const Attribute& a = attributes_[variable.first_attribute + k];
        if (a.name == name) return &a;
    }
    return nullptr;
}

std::vector<std::uint64_t> File::lengths(const Variable& variable) const {
    std::vector<std::uint64_t> out;
    out.reserve(variable.dimensions.size());
    for (std::uint32_t id : variable.dimensions) out.push_back(dimensions_[id].length);
    return out;
}

std::vector<std::string_view> File::dimension_names(const Variable& variable) const {
    std::vector<std::string_view> out;
    out.reserve(variable.dimensions.size());
    for (std::uint32_t id : variable.dimensions) out.push_back(dimensions_[id].name);
    return out;
}

std::expected<const std::uint8_t*, std::string> File::slab(const Variable& variable, std::uint64_t record,
                                                           std::vector<std::uint8_t>& scratch) const {
    return slab_part(variable, record, 0, variable.values, scratch);
}

std::expected<const std::uint8_t*, std::string> File::slab_part(const Variable& variable, std::uint64_t record,
                                                                std::uint64_t first, std::uint64_t count,
                                                                std::vector<std::uint8_t>& scratch) const {
    if (first > variable.values || count > variable.values - first) {
        return std::unexpected("values outside variable '" + std::string(variable.name) + "' asked for");
    }
    // Inside the file: its layout was checked when it was opened.
    const std::uint64_t size = type_size(variable.type);
    const std::uint64_t at = variable.begin + (variable.record ? record * record_size_ : 0) + first * size;
    if (descriptor_ < 0) return bytes_.data() + at;
    const std::size_t length = static_cast<std::size_t>(count * size);
    if (scratch.size() < length) scratch.resize(length);
    if (length > 0 && !read_at(descriptor_, at, length, scratch.data())) return std::unexpected(read_failure());
    return scratch.data();
}

std::expected<std::vector<double>, std::string> File::read_doubles(const Variable& variable) const {
    if (variable.type == NcType::Char) {
        return std::unexpected("variable '" + std::string(variable.name) + "' holds characters, not numbers");
    }
    // A record variable's first dimension may also be a second dimension
    // declared with length 0: it then has no records to read.
    const std::uint64_t slabs = variable.record ? dimensions_[variable.dimensions[0]].length : 1;
    std::vector<double> out(static_cast<std::size_t>(slabs * variable.values));
    std::vector<std::uint8_t> scratch;
    for (std::uint64_t r = 0; r < slabs; ++r) {
        auto from = slab(variable, r, scratch);
        if (!from) return std::unexpected(std::move(from.error()));
        load_doubles(variable.type, *from, static_cast<std::size_t>(variable.values), out.data() + r * variable.values);
    }
    return out;
}

}  // namespace korvalin::traj::classic

#include "traj/formats/netcdf/amber_netcdf.hpp"

#include <netcdf.h>
#include <netcdf_mem.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "traj/formats/netcdf/classic_layout.hpp"


namespace korvalin::traj {

namespace {

using Error = AmberNetcdfError;
using Kind = AmberNetcdfError::Kind;
template <class T>
using Result = std::expected<T, Error>;

Error library_error(int status) { return Error::netcdf(nc_strerror(status)); }

// An open classic NetCDF file over the caller's bytes.
class NcFile {
 public:
  ~NcFile() {
    if (id_ >= 0) nc_close(id_);
  }
  static Result<std::unique_ptr<NcFile>> open(std::span<const std::uint8_t> bytes) {
    // The magic first: "CDF" and the version byte 1, 2 or 5.
    if (bytes.size() < 4 || std::memcmp(bytes.data(), "CDF", 3) != 0 ||
        (bytes[3] != 1 && bytes[3] != 2 && bytes[3] != 5)) {
      return std::unexpected(Error::netcdf("not a classic NetCDF file (CDF-1, CDF-2 or CDF-5)"));
    }
    if (auto fault = classic_layout_fault(bytes)) return std::unexpected(Error::netcdf(*fault));
    auto file = std::unique_ptr<NcFile>(new NcFile());
    // Opened read-only, the library reads the caller's bytes in place and
    // never writes to them.
    void* memory = const_cast<std::uint8_t*>(bytes.data());
    const int status = nc_open_mem("amber-netcdf", NC_NOWRITE, bytes.size(), memory, &file->id_);
    if (status != NC_NOERR) {
      file->id_ = -1;
      return std::unexpected(library_error(status));
    }
    return file;
  }
  int id() const { return id_; }

 private:
  NcFile() = default;
  int id_ = -1;
};

// The text of an attribute: a character array, or a list of exactly one string.
std::optional<std::string> attribute_text(int file, int variable, const char* name) {
  nc_type type = 0;
  std::size_t length = 0;
  if (nc_inq_att(file, variable, name, &type, &length) != NC_NOERR) return std::nullopt;
  if (type == NC_CHAR) {
    std::string text(length, '\0');
    if (length > 0 && nc_get_att_text(file, variable, name, text.data()) != NC_NOERR) return std::nullopt;
    return text;
  }
  if (type == NC_STRING && length == 1) {
    char* value = nullptr;
    if (nc_get_att_string(file, variable, name, &value) != NC_NOERR) return std::nullopt;
    std::string text = value ? value : "";
    nc_free_string(1, &value);
    return text;
  }
  return std::nullopt;
}

std::optional<double> attribute_number(int file, int variable, const char* name) {
  nc_type type = 0;
  std::size_t length = 0;
  if (nc_inq_att(file, variable, name, &type, &length) != NC_NOERR) return std::nullopt;
  if (type == NC_CHAR || type == NC_STRING || length != 1) return std::nullopt;
  double value = 0;
  if (nc_get_att_double(file, variable, name, &value) != NC_NOERR) return std::nullopt;
  return value;
}

bool equal_ascii_folded(const std::string& a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

struct Variable {
  int id = -1;
  nc_type type = 0;
  std::vector<std::string> dimension_names;
  std::vector<std::uint64_t> lengths;
};

Result<std::optional<Variable>> find_variable(int file, const char* name) {
  Variable v;
  if (nc_inq_varid(file, name, &v.id) != NC_NOERR) return std::optional<Variable>();
  int ndims = 0;
  if (int s = nc_inq_var(file, v.id, nullptr, &v.type, &ndims, nullptr, nullptr); s != NC_NOERR) {
    return std::unexpected(library_error(s));
  }
  std::vector<int> dims(static_cast<std::size_t>(std::max(ndims, 0)));
  if (int s = nc_inq_vardimid(file, v.id, dims.data()); s != NC_NOERR) return std::unexpected(library_error(s));
  for (int dim : dims) {
    std::array<char, NC_MAX_NAME + 1> dim_name{};
    std::size_t length = 0;
    if (int s = nc_inq_dim(file, dim, dim_name.data(), &length); s != NC_NOERR) {
      return std::unexpected(library_error(s));
    }
    v.dimension_names.emplace_back(dim_name.data());
    v.lengths.push_back(length);
  }
  return std::optional<Variable>(std::move(v));
}

Result<void> validate_units(int file, const Variable& v, const std::string& name, std::string_view expected) {
  const std::string found = attribute_text(file, v.id, "units").value_or("<missing>");
  if (!equal_ascii_folded(found, expected)) return std::unexpected(Error::units(name, found));
  return {};
}

// The whole variable as doubles, scale_factor and add_offset applied, every
// value finite.
Result<std::vector<double>> read_finite(int file, const Variable& v) {
  std::uint64_t count = 1;
  for (std::uint64_t length : v.lengths) {
    if (length != 0 && count > std::numeric_limits<std::uint64_t>::max() / length) {
      return std::unexpected(Error::of(Kind::InvalidNumber));
    }
    count *= length;
  }
  std::vector<double> values;
  try {
    values.resize(count);
  } catch (const std::exception&) {
    return std::unexpected(Error::netcdf("variable too large for memory"));
  }
  if (count > 0) {
    if (int s = nc_get_var_double(file, v.id, values.data()); s != NC_NOERR) return std::unexpected(library_error(s));
  }
  const std::optional<double> scale = attribute_number(file, v.id, "scale_factor");
  const std::optional<double> offset = attribute_number(file, v.id, "add_offset");
  if (scale || offset) {
    const double s = scale.value_or(1.0);
    const double o = offset.value_or(0.0);
    for (double& value : values) value = value * s + o;
  }
  for (double value : values) {
    if (!std::isfinite(value)) return std::unexpected(Error::of(Kind::InvalidNumber));
  }
  return values;
}

// A [frame, atom, 3] variable as one list of triples per frame, each value
// unpacked (scale_factor, add_offset), finite, times `factor`. The variable
// is read frame by frame straight into the frames' lists: a 32-bit float
// variable without packing needs no 64-bit copy, and nothing is held twice.
// A value finite in 64 bits but beyond the 32-bit range is kept as a flag:
// it fails when the frames are assembled, after every variable was read.
struct FrameVectors {
  std::vector<std::vector<Vec3f>> frames;
  bool out_of_range = false;
};

Result<FrameVectors> read_frame_vectors(int file, const Variable& v, std::uint64_t frames, std::uint64_t atoms,
                                        double factor) {
  static_assert(sizeof(Vec3f) == 3 * sizeof(float));
  const std::optional<double> scale = attribute_number(file, v.id, "scale_factor");
  const std::optional<double> offset = attribute_number(file, v.id, "add_offset");
  const bool direct = v.type == NC_FLOAT && !scale && !offset && factor == 1.0;
  const double s = scale.value_or(1.0);
  const double o = offset.value_or(0.0);
  FrameVectors out;
  std::vector<double> buffer;
  try {
    out.frames.resize(static_cast<std::size_t>(frames));
    if (!direct) buffer.resize(static_cast<std::size_t>(atoms) * 3);
  } catch (const std::exception&) {
    return std::unexpected(Error::netcdf("variable too large for memory"));
  }
  for (std::uint64_t i = 0; i < frames; ++i) {
    std::vector<Vec3f>& list = out.frames[static_cast<std::size_t>(i)];
    list.resize(static_cast<std::size_t>(atoms));
    const std::size_t start[3] = {static_cast<std::size_t>(i), 0, 0};
    const std::size_t count[3] = {1, static_cast<std::size_t>(atoms), 3};
    float* values = reinterpret_cast<float*>(list.data());
    const std::size_t n = static_cast<std::size_t>(atoms) * 3;
    if (direct) {
      if (int status = nc_get_vara_float(file, v.id, start, count, values); status != NC_NOERR) {
        return std::unexpected(library_error(status));
      }
      // All exponent bits set: infinite or NaN (a branch-free pass).
      bool bad = false;
      for (std::size_t k = 0; k < n; ++k) {
        bad |= (std::bit_cast<std::uint32_t>(values[k]) & 0x7f800000u) == 0x7f800000u;
      }
      if (bad) return std::unexpected(Error::of(Kind::InvalidNumber));
      continue;
    }
    if (int status = nc_get_vara_double(file, v.id, start, count, buffer.data()); status != NC_NOERR) {
      return std::unexpected(library_error(status));
    }
    for (std::size_t k = 0; k < n; ++k) {
      const double unpacked = buffer[k] * s + o;
      const double scaled = unpacked * factor;
      if (!std::isfinite(unpacked) || !std::isfinite(scaled)) return std::unexpected(Error::of(Kind::InvalidNumber));
      values[k] = static_cast<float>(scaled);
      if (!std::isfinite(values[k])) out.out_of_range = true;
    }
  }
  return out;
}

// The variable's units and dimension names and lengths against what
// `name` expects; the expected-shape text names the form.
Result<void> check_variable(int file, const Variable& v, const char* name,
                            const std::vector<std::uint64_t>& expected_lengths, std::string_view units) {
  if (auto ok = validate_units(file, v, name, units); !ok) return std::unexpected(ok.error());
  std::vector<std::string> names;
  std::string expected_text;
  const std::string_view word = name;
  if (word == "time") {
    names = {"frame"};
    expected_text = "[frame]";
  } else if (word == "cell_lengths") {
    names = {"frame", "cell_spatial"};
    expected_text = "[frame, 3]";
  } else if (word == "cell_angles") {
    names = {"frame", "cell_angular"};
    expected_text = "[frame, 3]";
  } else {
    names = {"frame", "atom", "spatial"};
    expected_text = "[frame, atom, 3]";
  }
  if (v.dimension_names != names || v.lengths != expected_lengths) {
    return std::unexpected(Error::shape(name, v.lengths, expected_text));
  }
  return {};
}

Result<std::optional<FrameVectors>> read_optional_vectors(int file, const char* name, std::uint64_t frames,
                                                          std::uint64_t atoms, double factor, std::string_view units) {
  auto found = find_variable(file, name);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::optional<FrameVectors>();
  if (auto ok = check_variable(file, **found, name, {frames, atoms, 3}, units); !ok) return std::unexpected(ok.error());
  auto vectors = read_frame_vectors(file, **found, frames, atoms, factor);
  if (!vectors) return std::unexpected(vectors.error());
  return std::optional<FrameVectors>(std::move(*vectors));
}

Result<std::optional<std::vector<double>>> read_optional(int file, const char* name,
                                                         const std::vector<std::uint64_t>& expected_lengths,
                                                         std::string_view units) {
  auto found = find_variable(file, name);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::optional<std::vector<double>>();
  if (auto ok = check_variable(file, **found, name, expected_lengths, units); !ok) return std::unexpected(ok.error());
  auto values = read_finite(file, **found);
  if (!values) return std::unexpected(values.error());
  return std::optional<std::vector<double>>(std::move(*values));
}

}  // namespace

std::expected<AmberNetcdfRecord, AmberNetcdfError> parse_amber_netcdf_record(std::span<const std::uint8_t> bytes) {
  auto opened = NcFile::open(bytes);
  if (!opened) return std::unexpected(opened.error());
  const int file = (*opened)->id();

  const auto conventions = attribute_text(file, NC_GLOBAL, "Conventions");
  const auto version = attribute_text(file, NC_GLOBAL, "ConventionVersion");
  if (!conventions || !version) return std::unexpected(Error::of(Kind::InvalidConvention));
  bool amber = false;
  {
    // Pieces between white space and commas.
    std::size_t start = 0;
    const std::string& text = *conventions;
    for (std::size_t i = 0; i <= text.size(); ++i) {
      const bool split = i == text.size() || text[i] == ',' || text[i] == ' ' || text[i] == '\t' ||
                         text[i] == '\n' || text[i] == '\r' || text[i] == '\v' || text[i] == '\f';
      if (!split) continue;
      if (text.compare(start, i - start, "AMBER") == 0 && i - start == 5) amber = true;
      start = i + 1;
    }
  }
  if (!amber || *version != "1.0") return std::unexpected(Error::of(Kind::InvalidConvention));

  auto coordinates = find_variable(file, "coordinates");
  if (!coordinates) return std::unexpected(coordinates.error());
  if (!*coordinates) return std::unexpected(Error::missing("coordinates"));
  const Variable& c = **coordinates;
  if (auto ok = validate_units(file, c, "coordinates", "angstrom"); !ok) return std::unexpected(ok.error());
  if (c.dimension_names != std::vector<std::string>{"frame", "atom", "spatial"}) {
    return std::unexpected(Error::shape("coordinates", c.lengths, "[frame, atom, 3]"));
  }
  if (c.lengths[0] == 0 || c.lengths[1] == 0 || c.lengths[2] != 3) {
    return std::unexpected(Error::shape("coordinates", c.lengths, "non-empty [frame, atom, 3]"));
  }
  const std::uint64_t frames = c.lengths[0];
  const std::uint64_t atoms = c.lengths[1];
  auto positions = read_frame_vectors(file, c, frames, atoms, 1.0);
  if (!positions) return std::unexpected(positions.error());

  auto time = read_optional(file, "time", {frames}, "picosecond");
  if (!time) return std::unexpected(time.error());
  auto velocities = read_optional_vectors(file, "velocities", frames, atoms, 1.0, "angstrom/picosecond");
  if (!velocities) return std::unexpected(velocities.error());
  auto forces = read_optional_vectors(file, "forces", frames, atoms, 4.184, "kilocalorie/mole/angstrom");
  if (!forces) return std::unexpected(forces.error());
  auto lengths = read_optional(file, "cell_lengths", {frames, 3}, "angstrom");
  if (!lengths) return std::unexpected(lengths.error());
  auto angles = read_optional(file, "cell_angles", {frames, 3}, "degree");
  if (!angles) return std::unexpected(angles.error());
  if (lengths->has_value() != angles->has_value()) return std::unexpected(Error::of(Kind::InconsistentSchema));

  AmberNetcdfRecord record;
  if (c.type == NC_FLOAT) {
    record.double_precision = false;
  } else if (c.type == NC_DOUBLE) {
    record.double_precision = true;
  } else {
    return std::unexpected(Error::of(Kind::InvalidNumber));
  }

  if (positions->out_of_range || (*velocities && (*velocities)->out_of_range) ||
      (*forces && (*forces)->out_of_range)) {
    return std::unexpected(Error::of(Kind::InvalidNumber));
  }
  record.frames.reserve(static_cast<std::size_t>(frames));
  for (std::uint64_t i = 0; i < frames; ++i) {
    Timestep frame;
    frame.positions = std::move(positions->frames[i]);
    if (*velocities) frame.velocities = std::move((*velocities)->frames[i]);
    if (*forces) frame.forces = std::move((*forces)->frames[i]);
    if (*lengths) {
      const auto& l = **lengths;
      const auto& a = **angles;
      if (l.size() < 3 * (i + 1) || a.size() < 3 * (i + 1)) return std::unexpected(Error::of(Kind::InvalidNumber));
      frame.cell = Cell{l[3 * i], l[3 * i + 1], l[3 * i + 2], a[3 * i], a[3 * i + 1], a[3 * i + 2]};
    }
    if (*time) frame.time = (**time)[i];
    frame.step = static_cast<std::int64_t>(i);
    record.frames.push_back(std::move(frame));
  }
  for (std::size_t i = 1; i < record.frames.size(); ++i) {
    if (record.frames[i - 1].time && record.frames[i].time) {
      record.frames[i].dt = *record.frames[i].time - *record.frames[i - 1].time;
    }
  }
  record.program = attribute_text(file, NC_GLOBAL, "program");
  record.program_version = attribute_text(file, NC_GLOBAL, "programVersion");
  return record;
}

}  // namespace korvalin::traj

#include "traj/formats/netcdf/amber_netcdf.hpp"

#include <netcdf.h>
#include <netcdf_mem.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "traj/formats/container/vectors.hpp"

namespace korvalin::traj {

namespace {

using Error = AmberNetcdfError;
using Kind = AmberNetcdfError::Kind;
template <class T>
using Result = std::expected<T, Error>;

Error library_error(int status) { return Error::netcdf(nc_strerror(status)); }

// An open classic NetCDF file over a private copy of the bytes.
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
    auto file = std::unique_ptr<NcFile>(new NcFile());
    file->memory_.assign(bytes.begin(), bytes.end());
    const int status =
        nc_open_mem("amber-netcdf", NC_NOWRITE, file->memory_.size(), file->memory_.data(), &file->id_);
    if (status != NC_NOERR) {
      file->id_ = -1;
      return std::unexpected(library_error(status));
    }
    return file;
  }
  int id() const { return id_; }

 private:
  NcFile() = default;
  std::vector<std::uint8_t> memory_;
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

Result<std::optional<std::vector<double>>> read_optional(int file, const char* name,
                                                         const std::vector<std::uint64_t>& expected_lengths,
                                                         double factor, std::string_view units) {
  auto found = find_variable(file, name);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::optional<std::vector<double>>();
  const Variable& v = **found;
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
  auto values = read_finite(file, v);
  if (!values) return std::unexpected(values.error());
  if (factor != 1.0) {
    for (double& value : *values) {
      value *= factor;
      if (!std::isfinite(value)) return std::unexpected(Error::of(Kind::InvalidNumber));
    }
  }
  return std::optional<std::vector<double>>(std::move(*values));
}

Result<std::vector<Vec3f>> vectors(const std::vector<double>& values, std::uint64_t frame, std::uint64_t atoms) {
  if (atoms != 0 && frame > std::numeric_limits<std::uint64_t>::max() / atoms / 3) {
    return std::unexpected(Error::of(Kind::InvalidNumber));
  }
  auto out = container::triples(values, static_cast<std::size_t>(frame * atoms * 3), static_cast<std::size_t>(atoms));
  if (!out) return std::unexpected(Error::of(Kind::InvalidNumber));
  return std::move(*out);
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
  auto positions = read_finite(file, c);
  if (!positions) return std::unexpected(positions.error());

  auto time = read_optional(file, "time", {frames}, 1.0, "picosecond");
  if (!time) return std::unexpected(time.error());
  auto velocities = read_optional(file, "velocities", {frames, atoms, 3}, 1.0, "angstrom/picosecond");
  if (!velocities) return std::unexpected(velocities.error());
  auto forces = read_optional(file, "forces", {frames, atoms, 3}, 4.184, "kilocalorie/mole/angstrom");
  if (!forces) return std::unexpected(forces.error());
  auto lengths = read_optional(file, "cell_lengths", {frames, 3}, 1.0, "angstrom");
  if (!lengths) return std::unexpected(lengths.error());
  auto angles = read_optional(file, "cell_angles", {frames, 3}, 1.0, "degree");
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

  record.frames.reserve(static_cast<std::size_t>(frames));
  for (std::uint64_t i = 0; i < frames; ++i) {
    Timestep frame;
    auto p = vectors(*positions, i, atoms);
    if (!p) return std::unexpected(p.error());
    frame.positions = std::move(*p);
    if (*velocities) {
      auto v = vectors(**velocities, i, atoms);
      if (!v) return std::unexpected(v.error());
      frame.velocities = std::move(*v);
    }
    if (*forces) {
      auto f = vectors(**forces, i, atoms);
      if (!f) return std::unexpected(f.error());
      frame.forces = std::move(*f);
    }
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

#include "traj/formats/netcdf/amber_netcdf.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/io/collect.hpp"
#include "geom/superpose/superpose.hpp"
#include "traj/formats/netcdf/classic_file.hpp"
#include "traj/streaming/findings.hpp"
#include "traj/streaming/prefault.hpp"

namespace korvalin::traj {

namespace {

using NetcdfKind = AmberNetcdfError::Kind;
template <class T>
using NetcdfResult = std::expected<T, AmberNetcdfError>;
using classic::NcType;

// The text of an attribute: a character array (the classic formats have no
// other text type).
std::optional<std::string> attribute_text(const classic::Attribute* attribute) {
    if (attribute == nullptr) return std::nullopt;
    const auto text = attribute->text();
    if (!text) return std::nullopt;
    return std::string(*text);
}

std::optional<double> attribute_number(const classic::File& file, const classic::Variable& v, const char* name) {
    const classic::Attribute* attribute = file.attribute(v, name);
    return attribute ? attribute->number() : std::nullopt;
}

bool equal_ascii_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// The bytes of the white-space character or comma at `text[i]`, or 0: the
// ASCII ones and the UTF-8 forms of the other Unicode white space (U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::size_t separator_at(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    const unsigned c = byte(0);
    if (c == ',' || c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    if (c == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
    if (c == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;
    if (c == 0xE2 && byte(1) == 0x80) {
        const unsigned d = byte(2);
        if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
    }
    if (c == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;
    if (c == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;
    return 0;
}

// One piece of the Conventions text, between separators, is `word`.
bool names_word(std::string_view text, std::string_view word) {
    std::size_t start = 0;
    std::size_t i = 0;
    while (i <= text.size()) {
        const std::size_t width = i == text.size() ? 1 : separator_at(text, i);
        if (width == 0) {
            ++i;
            continue;
        }
        if (text.substr(start, i - start) == word) return true;
        i += width;
        start = i;
    }
    return false;
}

NetcdfResult<void> validate_units(const classic::File& file, const classic::Variable& v, const std::string& name,
                                  std::string_view expected) {
    const auto text = attribute_text(file.attribute(v, "units"));
    const std::string_view found = text ? std::string_view(*text) : std::string_view("<missing>");
    if (!equal_ascii_folded(found, expected))
        return std::unexpected(AmberNetcdfError::units(name, core::utf8_lossy(found)));
    return {};
}

// The whole variable as doubles, scale_factor and add_offset applied, every
// value finite.
NetcdfResult<std::vector<double>> read_finite(const classic::File& file, const classic::Variable& v) {
    auto read = file.read_doubles(v);
    if (!read) return std::unexpected(AmberNetcdfError::netcdf(std::move(read.error())));
    std::vector<double>& values = *read;
    const std::optional<double> scale = attribute_number(file, v, "scale_factor");
    const std::optional<double> offset = attribute_number(file, v, "add_offset");
    if (scale || offset) {
        const double s = scale.value_or(1.0);
        const double o = offset.value_or(0.0);
        for (double& value : values) value = value * s + o;
    }
    for (double value : values) {
        if (!std::isfinite(value)) return std::unexpected(AmberNetcdfError::of(NetcdfKind::InvalidNumber));
    }
    return std::move(values);
}

// Copies `n` big-endian 32-bit floats to `out`, as written (NaN and the
// infinities included: a simulation that blew up writes them), and tells
// whether all were finite: no value has every exponent bit set. Adding one
// at the exponent's lowest bit carries into the sign bit exactly when every
// exponent bit is set, so the test is one add and one or per value.
bool copy_floats(const std::uint8_t* from, std::size_t n, float* out) noexcept {
    constexpr std::uint32_t kExponent = 0x7f800000u;
    constexpr std::uint32_t kLowest = 0x00800000u;
    std::uint32_t carried = 0;
    std::size_t k = 0;
#if defined(__SSE2__)
    // Four values a step: bytes swapped within 16-bit halves, then the halves.
    const __m128i exponent = _mm_set1_epi32(static_cast<int>(kExponent));
    const __m128i lowest = _mm_set1_epi32(static_cast<int>(kLowest));
    __m128i any = _mm_setzero_si128();
    for (; k + 4 <= n; k += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4 * k));
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
        any = _mm_or_si128(any, _mm_add_epi32(_mm_and_si128(v, exponent), lowest));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), v);
    }
    carried = _mm_movemask_ps(_mm_castsi128_ps(any)) != 0 ? 0x80000000u : 0;
#endif
    for (; k < n; ++k) {
        std::uint32_t bits;
        std::memcpy(&bits, from + 4 * k, 4);
        bits = __builtin_bswap32(bits);
        carried |= (bits & kExponent) + kLowest;
        std::memcpy(out + k, &bits, 4);
    }
    return (carried & 0x80000000u) == 0;
}

// The reads a selection of atoms asks of each record: runs of whole atoms
// (runs with fewer than kJoinGapBytes between them read as one, a read call
// costing about as much as copying that many bytes), and where each selected
// atom, in the caller's order and repeats kept, lies among the atoms read.
struct AtomPlan {
    struct Run {
        std::uint64_t first = 0;   // atom
        std::uint64_t atoms = 0;   // atoms read from `first` on
        std::uint64_t staged = 0;  // the place of `first` among the atoms read
    };
    std::vector<Run> runs;
    std::vector<std::uint64_t> picks;  // per selected atom, its place among the atoms read
    std::uint64_t staged = 0;          // atoms read per record
};

constexpr std::uint64_t kJoinGapBytes = 8192;

// `atoms` all lie below the file's atom count.
AtomPlan plan_atoms(std::span<const std::uint64_t> atoms, std::uint64_t value_bytes) {
    std::vector<std::uint64_t> sorted(atoms.begin(), atoms.end());
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    const std::uint64_t gap_atoms = kJoinGapBytes / (3 * value_bytes);
    AtomPlan plan;
    for (std::uint64_t a : sorted) {
        if (!plan.runs.empty()) {
            AtomPlan::Run& last = plan.runs.back();
            if (a - (last.first + last.atoms) <= gap_atoms) {
                last.atoms = a - last.first + 1;
                continue;
            }
        }
        plan.runs.push_back({a, 1, 0});
    }
    for (AtomPlan::Run& run : plan.runs) {
        run.staged = plan.staged;
        plan.staged += run.atoms;
    }
    plan.picks.reserve(atoms.size());
    for (std::uint64_t a : atoms) {
        const auto after =
            std::upper_bound(plan.runs.begin(), plan.runs.end(), a,
                             [](std::uint64_t atom, const AtomPlan::Run& run) { return atom < run.first; });
        const AtomPlan::Run& run = *std::prev(after);
        plan.picks.push_back(run.staged + (a - run.first));
    }
    return plan;
}

// Copies the picked triples of `staged` to `out`; whether every value copied
// was finite.
bool pick_triples(const float* staged, std::span<const std::uint64_t> picks, float* out) noexcept {
    for (std::size_t j = 0; j < picks.size(); ++j) std::memcpy(out + 3 * j, staged + 3 * picks[j], 3 * sizeof(float));
    return !geom::first_non_finite({reinterpret_cast<const Vec3f*>(out), picks.size()});
}

// Where a [frame, atom, 3] variable's values go: one list of triples per
// frame, one packed block of every frame, or nowhere (checked only).
struct VectorTarget {
    enum class Kind : std::uint8_t { Lists, Packed, Nowhere };
    Kind kind = Kind::Lists;
    float* packed = nullptr;  // frames x atoms x 3 values, for Packed
};

// A [frame, atom, 3] variable, each value unpacked (scale_factor,
// add_offset) and times `factor`, NaN and the infinities as written, copied
// straight from the file's records to the target. A value finite in 64 bits but beyond the 32-bit
// range is kept as a flag: it fails when the frames are assembled, after
// every variable was read.
struct FrameVectors {
    std::vector<std::vector<Vec3f>> frames;  // for VectorTarget::Kind::Lists
    bool out_of_range = false;
    bool finite = true;  // every value kept is finite
};

// With `selection`, only those atoms (each below `atoms`), in that order:
// the values of the other atoms are neither read nor checked.
NetcdfResult<FrameVectors> read_frame_vectors(const classic::File& file, const classic::Variable& v,
                                              std::uint64_t frames, std::uint64_t atoms, double factor,
                                              const VectorTarget& target,
                                              const std::vector<std::uint64_t>* selection = nullptr) {
    static_assert(sizeof(Vec3f) == 3 * sizeof(float));
    if (v.type == NcType::Char) {
        return std::unexpected(
            AmberNetcdfError::netcdf("variable '" + std::string(v.name) + "' holds characters, not numbers"));
    }
    const std::optional<double> scale = attribute_number(file, v, "scale_factor");
    const std::optional<double> offset = attribute_number(file, v, "add_offset");
    const bool direct = v.type == NcType::Float && !scale && !offset && factor == 1.0;
    const double s = scale.value_or(1.0);
    const double o = offset.value_or(0.0);
    std::optional<AtomPlan> plan;
    if (selection) plan = plan_atoms(*selection, classic::type_size(v.type));
    const std::uint64_t kept = selection ? selection->size() : atoms;
    const std::size_t n = static_cast<std::size_t>(kept) * 3;
    // Values of every atom read from a record: the selection's runs, or all.
    const std::size_t staged = static_cast<std::size_t>(plan ? plan->staged : atoms) * 3;
    FrameVectors out;
    // The file holds every value read here (its layout was checked), so
    // these sizes are bounded by the file's.
    std::vector<double> buffer(direct ? 0 : staged);
    std::vector<float> picked(direct && plan ? staged : 0);  // the runs' values, for the picks
    std::vector<std::uint8_t> scratch;                       // a record's values, when read from a file
    if (target.kind == VectorTarget::Kind::Lists) out.frames.resize(static_cast<std::size_t>(frames));
    for (std::uint64_t i = 0; i < frames; ++i) {
        float* values = nullptr;
        if (target.kind == VectorTarget::Kind::Lists) {
            std::vector<Vec3f>& list = out.frames[static_cast<std::size_t>(i)];
            list.resize(static_cast<std::size_t>(kept));
            values = reinterpret_cast<float*>(list.data());
        } else if (target.kind == VectorTarget::Kind::Packed) {
            values = target.packed + i * n;
        }
        if (plan) {
            for (const AtomPlan::Run& run : plan->runs) {
                auto part = file.slab_part(v, i, 3 * run.first, 3 * run.atoms, scratch);
                if (!part) return std::unexpected(AmberNetcdfError::netcdf(std::move(part.error())));
                const std::size_t count = static_cast<std::size_t>(3 * run.atoms);
                if (direct) {
                    copy_floats(*part, count, picked.data() + 3 * run.staged);
                } else {
                    classic::load_doubles(v.type, *part, count, buffer.data() + 3 * run.staged);
                }
            }
            if (direct) {
                if (values != nullptr && !pick_triples(picked.data(), plan->picks, values)) out.finite = false;
                continue;
            }
        } else {
            auto slab = file.slab(v, i, scratch);
            if (!slab) return std::unexpected(AmberNetcdfError::netcdf(std::move(slab.error())));
            const std::uint8_t* record = *slab;
            if (direct) {
                if (values != nullptr && !copy_floats(record, n, values)) out.finite = false;
                continue;
            }
            classic::load_doubles(v.type, record, n, buffer.data());
        }
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t from = plan ? static_cast<std::size_t>(3 * plan->picks[k / 3]) + k % 3 : k;
            // NaN and the infinities as written; a finite value that does not
            // stay finite once unpacked and scaled is refused.
            const double raw = buffer[from];
            const double unpacked = raw * s + o;
            const double scaled = unpacked * factor;
            const bool written = std::isfinite(raw);
            if (written && (!std::isfinite(unpacked) || !std::isfinite(scaled)))
                return std::unexpected(AmberNetcdfError::of(NetcdfKind::InvalidNumber));
            const float narrowed = static_cast<float>(scaled);
            if (values != nullptr) values[k] = narrowed;
            if (!std::isfinite(narrowed)) {
                out.finite = false;
                if (written) out.out_of_range = true;
            }
        }
    }
    return out;
}

// The dimension names a variable of the convention has, and the text of its
// shape in a Shape error: a trajectory's variables run over frames first, a
// restart's hold the one frame.
struct Expected {
    std::vector<std::string_view> names;
    std::string text;
};

Expected expected_shape(std::string_view name, bool restart) {
    Expected out;
    if (name == "time") {
        out = {{"frame"}, "[frame]"};
    } else if (name == "cell_lengths") {
        out = {{"frame", "cell_spatial"}, "[frame, 3]"};
    } else if (name == "cell_angles") {
        out = {{"frame", "cell_angular"}, "[frame, 3]"};
    } else {
        out = {{"frame", "atom", "spatial"}, "[frame, atom, 3]"};
    }
    if (restart) {
        out.names.erase(out.names.begin());
        out.text = out.names.empty() ? "[]" : "[" + out.text.substr(out.text.find(", ") + 2);
    }
    return out;
}

// The variable's units and dimension names and lengths against what
// `name` expects; the expected-shape text names the form. A restart's time
// is a scalar, or one value along a dimension of its own.
NetcdfResult<void> check_variable(const classic::File& file, const classic::Variable& v, const char* name,
                                  const std::vector<std::uint64_t>& expected_lengths, std::string_view units,
                                  bool restart = false) {
    if (auto ok = validate_units(file, v, name, units); !ok) return std::unexpected(ok.error());
    const Expected expected = expected_shape(name, restart);
    const std::vector<std::uint64_t> lengths = file.lengths(v);
    if (restart && std::string_view(name) == "time" && lengths.size() <= 1 && (lengths.empty() || lengths[0] == 1)) {
        return {};
    }
    if (file.dimension_names(v) != expected.names || lengths != expected_lengths) {
        return std::unexpected(AmberNetcdfError::shape(name, lengths, expected.text));
    }
    return {};
}

NetcdfResult<std::optional<FrameVectors>> read_optional_vectors(const classic::File& file, const char* name,
                                                                std::uint64_t frames, std::uint64_t atoms,
                                                                double factor, std::string_view units, bool keep,
                                                                bool restart,
                                                                const std::vector<std::uint64_t>* selection) {
    const VectorTarget target{keep ? VectorTarget::Kind::Lists : VectorTarget::Kind::Nowhere};
    const classic::Variable* found = file.variable(name);
    if (found == nullptr) return std::optional<FrameVectors>();
    const std::vector<std::uint64_t> lengths =
        restart ? std::vector<std::uint64_t>{atoms, 3} : std::vector<std::uint64_t>{frames, atoms, 3};
    if (auto ok = check_variable(file, *found, name, lengths, units, restart); !ok) return std::unexpected(ok.error());
    auto vectors = read_frame_vectors(file, *found, frames, atoms, factor, target, selection);
    if (!vectors) return std::unexpected(vectors.error());
    return std::optional<FrameVectors>(std::move(*vectors));
}

NetcdfResult<std::optional<std::vector<double>>> read_optional(const classic::File& file, const char* name,
                                                               const std::vector<std::uint64_t>& expected_lengths,
                                                               std::string_view units, bool restart = false) {
    const classic::Variable* found = file.variable(name);
    if (found == nullptr) return std::optional<std::vector<double>>();
    if (auto ok = check_variable(file, *found, name, expected_lengths, units, restart); !ok) {
        return std::unexpected(ok.error());
    }
    auto values = read_finite(file, *found);
    if (!values) return std::unexpected(values.error());
    return std::optional<std::vector<double>>(std::move(*values));
}

// NetCDF's default fill value of floats and doubles, in either width.
bool is_fill(double value) {
    constexpr double kFill = 9.9692099683868690e+36;
    return value == kFill || static_cast<float>(value) == static_cast<float>(kFill);
}

NetcdfResult<AmberNetcdfRecord> parse_opened(const classic::File& file, const AmberNetcdfOptions& options) {
    const auto conventions = attribute_text(file.global("Conventions"));
    const auto version = attribute_text(file.global("ConventionVersion"));
    if (!conventions || !version || *version != "1.0") {
        return std::unexpected(AmberNetcdfError::of(NetcdfKind::InvalidConvention));
    }
    // A restart ("AMBERRESTART") holds one frame: its variables have no
    // frame dimension.
    const bool restart = !names_word(*conventions, "AMBER") && names_word(*conventions, "AMBERRESTART");
    if (!restart && !names_word(*conventions, "AMBER")) {
        return std::unexpected(AmberNetcdfError::of(NetcdfKind::InvalidConvention));
    }

    const classic::Variable* found = file.variable("coordinates");
    if (found == nullptr) return std::unexpected(AmberNetcdfError::missing("coordinates"));
    const classic::Variable& c = *found;
    // LAMMPS writes coordinates without units: the convention's unit is
    // angstrom.
    const bool unitless = !attribute_text(file.attribute(c, "units"));
    if (!unitless) {
        if (auto ok = validate_units(file, c, "coordinates", "angstrom"); !ok) return std::unexpected(ok.error());
    }
    std::vector<std::uint64_t> lengths = file.lengths(c);
    const Expected shape = expected_shape("coordinates", restart);
    if (file.dimension_names(c) != shape.names) {
        return std::unexpected(AmberNetcdfError::shape("coordinates", lengths, shape.text));
    }
    if (restart) lengths.insert(lengths.begin(), 1);  // the one frame
    // A file cut inside its first record holds no complete frame.
    if (lengths[0] == 0 && file.declared_records() && lengths[1] != 0 && lengths[2] == 3) {
        AmberNetcdfRecord record;
        record.findings.push_back(ended_early_finding(0, file.cut_offset(), file.size() - file.cut_offset()));
        return record;
    }
    if (lengths[0] == 0 || lengths[1] == 0 || lengths[2] != 3) {
        if (restart) lengths.erase(lengths.begin());
        return std::unexpected(AmberNetcdfError::shape("coordinates", lengths, "non-empty " + shape.text));
    }
    const std::uint64_t frames = lengths[0];
    const std::uint64_t atoms = lengths[1];
    // A selection naming an atom the file lacks is not applied: the caller
    // finds it in the frames read whole.
    const std::vector<std::uint64_t>* selection = nullptr;
    if (options.atoms && std::ranges::all_of(*options.atoms, [&](std::uint64_t a) { return a < atoms; })) {
        selection = &*options.atoms;
    }
    const std::uint64_t kept_atoms = selection ? selection->size() : atoms;
    // The file holds every coordinate, so the packed block is no larger
    // than four times the file.
    std::optional<PackedPositions> packed;
    VectorTarget target;
    if (options.packed_positions) {
        packed.emplace();
        packed->atoms = kept_atoms;
        packed->values.resize(static_cast<std::size_t>(frames * kept_atoms * 3));
        prefault_for_writing(packed->values.data(), packed->values.size() * sizeof(float));
        target = {VectorTarget::Kind::Packed, packed->values.data()};
    }
    auto positions = read_frame_vectors(file, c, frames, atoms, 1.0, target, selection);
    if (!positions) return std::unexpected(positions.error());

    const bool motion = options.velocities_and_forces == VelocitiesAndForces::Keep;
    const auto per_frame = [&](std::uint64_t n) {
        return restart ? std::vector<std::uint64_t>{n} : std::vector<std::uint64_t>{frames, n};
    };
    // Times in femtoseconds (LAMMPS, units real) or nanoseconds are made
    // picoseconds.
    double time_factor = 1.0;
    std::string time_units = "picosecond";
    if (const classic::Variable* t = file.variable("time")) {
        const auto written = attribute_text(file.attribute(*t, "units"));
        for (const auto& [word, factor] : {std::pair{"femtosecond", 1e-3}, std::pair{"nanosecond", 1e3}}) {
            const std::string plural = std::string(word) + "s";
            if (written && (equal_ascii_folded(*written, word) || equal_ascii_folded(*written, plural))) {
                time_units = *written;
                time_factor = factor;
            }
        }
    }
    auto time = read_optional(file, "time", {frames}, time_units, restart);
    if (!time) return std::unexpected(time.error());
    // Velocities in angstrom per femtosecond (LAMMPS, units real) are made
    // angstrom per picosecond, as the times are.
    double velocity_factor = 1.0;
    std::string velocity_units = "angstrom/picosecond";
    if (const classic::Variable* v = file.variable("velocities")) {
        const auto written = attribute_text(file.attribute(*v, "units"));
        if (written && equal_ascii_folded(*written, "angstrom/femtosecond")) {
            velocity_units = *written;
            velocity_factor = 1e3;
        }
    }
    auto velocities = read_optional_vectors(file, "velocities", frames, atoms, velocity_factor, velocity_units, motion,
                                            restart, selection);
    if (!velocities) return std::unexpected(velocities.error());
    auto forces = read_optional_vectors(file, "forces", frames, atoms, 4.184, "kilocalorie/mole/angstrom", motion,
                                        restart, selection);
    if (!forces) return std::unexpected(forces.error());
    auto cell_lengths = read_optional(file, "cell_lengths", per_frame(3), "angstrom", restart);
    if (!cell_lengths) return std::unexpected(cell_lengths.error());
    auto angles = read_optional(file, "cell_angles", per_frame(3), "degree", restart);
    if (!angles) return std::unexpected(angles.error());
    if (cell_lengths->has_value() != angles->has_value())
        return std::unexpected(AmberNetcdfError::of(NetcdfKind::InconsistentSchema));

    AmberNetcdfRecord record;
    if (c.type == NcType::Float) {
        record.double_precision = false;
    } else if (c.type == NcType::Double) {
        record.double_precision = true;
    } else {
        return std::unexpected(AmberNetcdfError::of(NetcdfKind::InvalidNumber));
    }

    if (positions->out_of_range || (*velocities && (*velocities)->out_of_range) ||
        (*forces && (*forces)->out_of_range)) {
        return std::unexpected(AmberNetcdfError::of(NetcdfKind::InvalidNumber));
    }
    const auto kept = [&](std::optional<FrameVectors>& vectors) { return vectors && !vectors->frames.empty(); };
    record.frames.resize(static_cast<std::size_t>(frames));
    for (std::uint64_t i = 0; i < frames; ++i) {
        Timestep& frame = record.frames[static_cast<std::size_t>(i)];
        if (!packed) frame.positions = std::move(positions->frames[i]);
        if (kept(*velocities)) frame.velocities = std::move((*velocities)->frames[i]);
        if (kept(*forces)) frame.forces = std::move((*forces)->frames[i]);
        if (*cell_lengths) {
            const auto& l = **cell_lengths;
            const auto& a = **angles;
            frame.cell = Cell{l[3 * i], l[3 * i + 1], l[3 * i + 2], a[3 * i], a[3 * i + 1], a[3 * i + 2]};
        }
        // The fill value of an unwritten time means no time was recorded.
        if (*time && !is_fill((**time)[i])) frame.time = (**time)[i] * time_factor;
        frame.step = static_cast<std::int64_t>(i);
    }
    for (std::size_t i = 1; i < record.frames.size(); ++i) {
        if (record.frames[i - 1].time && record.frames[i].time) {
            record.frames[i].dt = *record.frames[i].time - *record.frames[i - 1].time;
        }
    }
    record.packed = std::move(packed);
    record.finite_positions = positions->finite;
    record.restart = restart;
    if (selection) record.selected_from = atoms;
    if (file.declared_records()) {
        record.findings.push_back(
            ended_early_finding(file.records(), file.cut_offset(), file.size() - file.cut_offset()));
    }
    if (unitless) {
        record.findings.push_back(
            core::Diagnostic(core::Code::warning(1001))
                .with_message("the coordinates have no units attribute: they are read as angstrom, the unit of the "
                              "AMBER convention"));
    }
    record.program = attribute_text(file.global("program"));
    record.program_version = attribute_text(file.global("programVersion"));
    return record;
}

NetcdfResult<AmberNetcdfRecord> parse_classic(std::expected<classic::File, std::string> opened,
                                              const AmberNetcdfOptions& options) {
    if (!opened) return std::unexpected(AmberNetcdfError::netcdf(std::move(opened.error())));
    // Every value read is held in the file (its layout was checked), so only
    // a file larger than the memory can exhaust it.
    try {
        return parse_opened(*opened, options);
    } catch (const std::bad_alloc&) {
        return std::unexpected(AmberNetcdfError::netcdf("variable too large for memory"));
    }
}

}  // namespace

std::expected<AmberNetcdfRecord, AmberNetcdfError> parse_amber_netcdf_record(std::span<const std::uint8_t> bytes,
                                                                             const AmberNetcdfOptions& options) {
    return parse_classic(classic::File::open(bytes), options);
}

std::expected<AmberNetcdfRecord, AmberNetcdfError> parse_amber_netcdf_descriptor(int descriptor,
                                                                                 const AmberNetcdfOptions& options) {
    return parse_classic(classic::File::open_descriptor(descriptor), options);
}

bool looks_like_netcdf(std::span<const std::uint8_t> bytes) noexcept {
    constexpr std::array<std::uint8_t, 8> kHdf5 = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() >= 4 && bytes[0] == 'C' && bytes[1] == 'D' && bytes[2] == 'F') {
        return bytes[3] == 1 || bytes[3] == 2 || bytes[3] == 5;
    }
    return bytes.size() >= kHdf5.size() && std::equal(kHdf5.begin(), kHdf5.end(), bytes.begin());
}

}  // namespace korvalin::traj

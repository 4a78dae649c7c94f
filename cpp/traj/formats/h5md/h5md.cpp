/*
 * Turns the bytes of an H5MD file into frames of positions, optional velocities, forces and cells,
 * plus the file's metadata. The public entry takes a process-wide lock, looks for the HDF5
 * signature and runs parse_locked through isolated::run when it finds one. parse_locked opens the
 * bytes as an in-memory file, checks the h5md metadata, settles the particles group and passes on
 * to parse_group. There the position element is read first, the other elements and the box are
 * checked against it, and assemble builds the frames. The size checks rest on the shared
 * image_bytes, so it must be set before an attribute or dataset is read.
 */
#include "traj/formats/h5md/h5md.hpp"

#include <hdf5.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include "core/io/limits.hpp"
#include "traj/cell/cell.hpp"
#include "traj/formats/container/vectors.hpp"
#include "traj/formats/h5md/isolated.hpp"
#include "traj/formats/units/units.hpp"

namespace korvalin::traj {

namespace {

using H5mdKind = H5mdError::Kind;
template <class T>
using H5mdResult = std::expected<T, H5mdError>;

// The HDF5 library keeps global state; one read at a time goes through it.
std::mutex& hdf5_mutex() {
    // Built on the first call, which C++ makes thread-safe, and shared by the whole process from
    // then on.
    static std::mutex mutex;
    return mutex;
}

// The innermost description on HDF5's error stack, or `fallback`.
std::string stack_text(const std::string& fallback) {
    // The upward walk starts at the innermost entry, and an entry is taken only while the text is
    // still empty, so the first description met wins. Returning 0 keeps the walk going.
    std::string found;
    H5Ewalk2(
        H5E_DEFAULT, H5E_WALK_UPWARD,
        [](unsigned, const H5E_error2_t* entry, void* out) -> herr_t {
            auto* text = static_cast<std::string*>(out);
            if (text->empty() && entry && entry->desc) *text = entry->desc;
            return 0;
        },
        &found);
    // The stack is emptied once read, so that a later error does not repeat this description.
    H5Eclear2(H5E_DEFAULT);
    return found.empty() ? fallback : fallback + ": " + found;
}

// Call it straight after the library call that failed: a further HDF5 call may clear or replace
// the stack it reads.
H5mdError hdf5_error(const std::string& what) { return H5mdError::hdf5(stack_text(what)); }

// One HDF5 identifier, closed with the function that fits its kind.
class Handle {
public:
    Handle() = default;
    // Takes ownership of the id. A negative id, HDF5's sign of failure, is accepted, so the result
    // of an open call can be wrapped first and tested with valid() afterwards.
    explicit Handle(hid_t id) : id_(id) {}
    // The source is left with the invalid id, so one identifier is closed by one Handle.
    Handle(Handle&& other) noexcept : id_(std::exchange(other.id_, H5I_INVALID_HID)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            // The id held so far is closed before the new one is taken. Without the self test
            // above, a self-move would close the id it is meant to keep.
            reset();
            id_ = std::exchange(other.id_, H5I_INVALID_HID);
        }
        return *this;
    }
    ~Handle() { reset(); }
    // The id is lent, not given: it must not be used once this Handle is gone, nor closed by the
    // caller.
    hid_t get() const { return id_; }
    bool valid() const { return id_ >= 0; }

private:
    void reset() {
        if (id_ < 0) return;
        // The library is asked for the kind, since each close function accepts its own kind of
        // identifier.
        switch (H5Iget_type(id_)) {
            case H5I_FILE: H5Fclose(id_); break;
            case H5I_GROUP: H5Gclose(id_); break;
            case H5I_DATASET: H5Dclose(id_); break;
            case H5I_ATTR: H5Aclose(id_); break;
            case H5I_DATATYPE: H5Tclose(id_); break;
            case H5I_DATASPACE: H5Sclose(id_); break;
            case H5I_GENPROP_LST: H5Pclose(id_); break;
            default: break;
        }
        id_ = H5I_INVALID_HID;
    }
    hid_t id_ = H5I_INVALID_HID;
};

// Whether `path` names an object (every link on the way exists).
bool path_exists(hid_t file, const std::string& path) {
    // Checks the path prefix by prefix, because H5Lexists reports an error rather than "no" when a
    // group on the way is missing. For "h5md/creator" the prefixes are "h5md" and then
    // "h5md/creator".
    std::size_t at = 0;
    while (true) {
        const std::size_t slash = path.find('/', at);
        // On the last round slash is npos and substr returns the whole path.
        const std::string prefix = path.substr(0, slash);
        if (H5Lexists(file, prefix.c_str(), H5P_DEFAULT) <= 0) return false;
        if (slash == std::string::npos) break;
        // A link can exist and still lead nowhere, as a dangling soft link does, so the object
        // behind it is checked before going deeper.
        if (H5Oexists_by_name(file, prefix.c_str(), H5P_DEFAULT) <= 0) return false;
        at = slash + 1;
    }
    return H5Oexists_by_name(file, path.c_str(), H5P_DEFAULT) > 0;
}

// Gives nullopt alike for a missing path, an object of another type and a failed open. Each of
// these exits clears the error stack, so that a probe for something optional leaves no text for a
// later error to pick up.
std::optional<Handle> open_object(hid_t file, const std::string& path, H5O_type_t want) {
    if (!path_exists(file, path)) {
        H5Eclear2(H5E_DEFAULT);
        return std::nullopt;
    }
    H5O_info_t info;
    // The type is compared before opening, so a dataset where a group is wanted, or the reverse,
    // counts as absent.
    if (H5Oget_info_by_name2(file, path.c_str(), &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0 || info.type != want) {
        H5Eclear2(H5E_DEFAULT);
        return std::nullopt;
    }
    Handle handle(want == H5O_TYPE_GROUP ? H5Gopen2(file, path.c_str(), H5P_DEFAULT)
                                         : H5Dopen2(file, path.c_str(), H5P_DEFAULT));
    if (!handle.valid()) {
        H5Eclear2(H5E_DEFAULT);
        return std::nullopt;
    }
    return handle;
}

std::optional<Handle> open_dataset(hid_t file, const std::string& path) {
    return open_object(file, path, H5O_TYPE_DATASET);
}

H5mdResult<Handle> open_group(hid_t file, const std::string& path) {
    auto group = open_object(file, path, H5O_TYPE_GROUP);
    // The message is built without the stack text, which open_object has already cleared.
    if (!group) return std::unexpected(H5mdError::hdf5("unable to open group '" + path + "'"));
    return std::move(*group);
}

H5mdResult<Handle> open_attribute(hid_t object, const char* name) {
    // Absence is tested first and gets a plain message; the library's own description is added
    // when an existing attribute fails to open.
    if (H5Aexists(object, name) <= 0) {
        H5Eclear2(H5E_DEFAULT);
        return std::unexpected(H5mdError::hdf5(std::string("attribute '") + name + "' not found"));
    }
    Handle attribute(H5Aopen(object, name, H5P_DEFAULT));
    if (!attribute.valid()) return std::unexpected(hdf5_error(std::string("unable to open attribute '") + name + "'"));
    return attribute;
}

// Bytes of the file image being read (set under the HDF5 lock).
std::uint64_t image_bytes = 0;

// Attribute values are stored uncompressed in the file: `count` values of
// `size` bytes must fit its bytes before they are allocated.
bool fits_image(std::uint64_t count, std::uint64_t size) { return size == 0 || count <= image_bytes / size; }

// A scalar dataspace counts as 1 and a null one as 0. A failed query also becomes 0, so callers
// see it as having no elements.
std::uint64_t element_count(hid_t space) {
    const hssize_t n = H5Sget_simple_extent_npoints(space);
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

// An attribute's strings (fixed-length ones cut at their first zero byte).
H5mdResult<std::vector<std::string>> attribute_strings(hid_t attribute, const char* name) {
    const auto fail = [name](const char* why) {
        return std::unexpected(H5mdError::hdf5(std::string("attribute '") + name + "' " + why));
    };
    Handle type(H5Aget_type(attribute));
    Handle space(H5Aget_space(attribute));
    if (!type.valid() || !space.valid()) return fail("cannot be read");
    if (H5Tget_class(type.get()) != H5T_STRING) return fail("is not a string");
    const std::uint64_t count = element_count(space.get());
    // A first bound for both kinds of string, taking at least one byte for each. It comes before
    // the vectors sized by count are allocated; the fixed-length branch checks again with the real
    // string size.
    if (!fits_image(count, 1)) return fail("is larger than the file");
    std::vector<std::string> out;
    if (H5Tis_variable_str(type.get()) > 0) {
        Handle memory(H5Tcopy(H5T_C_S1));
        H5Tset_size(memory.get(), H5T_VARIABLE);
        // The memory type takes the character set of the stored type, so the read asks for no
        // conversion between ASCII and UTF-8.
        H5Tset_cset(memory.get(), H5Tget_cset(type.get()));
        std::vector<char*> values(count, nullptr);
        if (H5Aread(attribute, memory.get(), values.data()) < 0) return fail("cannot be read");
        // The library leaves a null pointer for a string that has no data; it becomes an empty
        // string here.
        for (char* value : values) out.emplace_back(value ? value : "");
        // Frees the strings the library allocated during the read. It must follow the loop above,
        // which copies them into out.
        H5Dvlen_reclaim(memory.get(), space.get(), H5P_DEFAULT, values.data());
    } else {
        const std::size_t size = H5Tget_size(type.get());
        if (size == 0) return fail("cannot be read");
        if (!fits_image(count, size)) return fail("is larger than the file");
        std::vector<char> raw(size * count);
        // With no elements the read is skipped, since the buffer is then empty and may have no
        // address to give.
        if (!raw.empty() && H5Aread(attribute, type.get(), raw.data()) < 0) return fail("cannot be read");
        for (std::uint64_t k = 0; k < count; ++k) {
            const char* start = raw.data() + k * size;
            // The search for the zero byte stops at size, because a string that fills its whole
            // field has no terminator. With size 8, "none" followed by four zero bytes gives
            // "none".
            out.emplace_back(start, strnlen(start, size));
        }
    }
    return out;
}

H5mdResult<std::string> attribute_string(hid_t object, const char* name) {
    auto attribute = open_attribute(object, name);
    if (!attribute) return std::unexpected(attribute.error());
    auto strings = attribute_strings(attribute->get(), name);
    if (!strings) return std::unexpected(strings.error());
    // An attribute holding no string or several is refused, which also makes front() below valid.
    if (strings->size() != 1)
        return std::unexpected(H5mdError::hdf5(std::string("attribute '") + name + "' is not one string"));
    return std::move(strings->front());
}

// An integer attribute's values, whatever the width, sign and byte order
// it is stored with.
H5mdResult<std::vector<std::int64_t>> attribute_integers(hid_t object, const char* name) {
    auto attribute = open_attribute(object, name);
    if (!attribute) return std::unexpected(attribute.error());
    Handle type(H5Aget_type(attribute->get()));
    Handle space(H5Aget_space(attribute->get()));
    if (!type.valid() || !space.valid()) return std::unexpected(hdf5_error("attribute cannot be read"));
    // Checked explicitly because HDF5 would otherwise convert floating-point values to integers
    // without complaint.
    if (H5Tget_class(type.get()) != H5T_INTEGER) {
        return std::unexpected(H5mdError::hdf5(std::string("attribute '") + name + "' is not an integer"));
    }
    const std::uint64_t count = element_count(space.get());
    // The bound uses the stored width, not the 8 bytes used in memory: in an image of 1000 bytes
    // an attribute of 2-byte integers may have up to 500 values.
    if (!fits_image(count, H5Tget_size(type.get())))
        return std::unexpected(H5mdError::hdf5("attribute is larger than the file"));
    std::vector<std::int64_t> values(count);
    // Naming the native 64-bit type as the memory type makes the library convert width, sign and
    // byte order.
    if (count > 0 && H5Aread(attribute->get(), H5T_NATIVE_INT64, values.data()) < 0) {
        return std::unexpected(hdf5_error(std::string("attribute '") + name + "' cannot be read"));
    }
    return values;
}

// The text "<missing>" stands for an absent attribute and also for one that cannot be read as a
// single string. unit_scale compares against it, so the two places must keep the same spelling.
std::string unit_of(hid_t dataset) {
    if (H5Aexists(dataset, "unit") <= 0) {
        H5Eclear2(H5E_DEFAULT);
        return "<missing>";
    }
    auto text = attribute_string(dataset, "unit");
    H5Eclear2(H5E_DEFAULT);
    return text ? *text : std::string("<missing>");
}

// The unit word and factor the options give a quantity.
std::pair<const std::string&, double> expected_unit(const H5mdUnitSystem& units, Quantity quantity) {
    // The word is returned by reference into units, so the pair must not outlive the options.
    // Force is answered after the switch, which gives every path a return value.
    switch (quantity) {
        case Quantity::Length: return {units.length_unit, units.length_scale};
        case Quantity::Time: return {units.time_unit, units.time_scale};
        case Quantity::Velocity: return {units.velocity_unit, units.velocity_scale};
        case Quantity::Force: break;
    }
    return {units.force_unit, units.force_scale};
}

// The factor that turns the dataset's numbers into the frame's unit: the
// options' factor when its unit is the word they name, or, when the file's
// units are taken, the factor of the unit it carries (1 without one).
H5mdResult<double> unit_scale(hid_t dataset, const std::string& path, Quantity quantity, const H5mdOptions& options) {
    std::string found = unit_of(dataset);
    if (options.file_units) {
        if (found == "<missing>") return 1.0;
        // A unit that is present but has no factor for this quantity is an error; it does not fall
        // back to 1.
        if (const auto factor = unit_factor(found, quantity)) return *factor;
        return std::unexpected(H5mdError::units(path, std::move(found)));
    }
    const auto [word, factor] = expected_unit(options.units, quantity);
    // The comparison is exact, with no conversion between spellings or units. A dataset without a
    // unit fails here as "<missing>" unless the options name that very word.
    if (found != word) return std::unexpected(H5mdError::units(path, std::move(found)));
    return factor;
}

std::vector<std::uint64_t> dimensions(hid_t dataset) {
    Handle space(H5Dget_space(dataset));
    const int rank = space.valid() ? H5Sget_simple_extent_ndims(space.get()) : 0;
    // A failed rank query is negative and is raised to 0, so an unreadable or scalar dataspace
    // gives an empty shape, which the callers' shape checks then refuse.
    std::vector<hsize_t> dims(static_cast<std::size_t>(std::max(rank, 0)));
    if (rank > 0) H5Sget_simple_extent_dims(space.get(), dims.data(), nullptr);
    return {dims.begin(), dims.end()};
}

std::uint64_t dataset_count(hid_t dataset) {
    Handle space(H5Dget_space(dataset));
    return space.valid() ? element_count(space.get()) : 0;
}

// The element count of a dataset read as 8-byte values, refused when it
// would take more than the compression-ratio limit allows for the file's
// bytes: datasets may be compressed, but a few kilobytes may not declare
// gigabytes that are zero-filled before the library finds nothing to read.
H5mdResult<std::uint64_t> bounded_count(hid_t dataset, const std::string& path) {
    const std::uint64_t count = dataset_count(dataset);
    const std::uint64_t ratio = core::Limits{}.max_compression_ratio;
    // The division comes first so that 8 * count cannot wrap around and slip under the limit. For
    // an image of 8000 bytes, up to 1000 times the ratio values pass, because 8 * count may reach
    // ratio * 8000.
    if (count > 0 &&
        (count > std::numeric_limits<std::uint64_t>::max() / 8 / ratio || 8 * count > ratio * image_bytes)) {
        return std::unexpected(H5mdError::hdf5("dataset '" + path + "' declares " + std::to_string(count) +
                                               " values, more than the file can hold"));
    }
    return count;
}

// A dataset's numbers as 64-bit floats: floats of 4 or 8 bytes, or, where
// `integers` allows (times some writers store as whole femtoseconds),
// integers of any width.
H5mdResult<std::vector<double>> read_float(hid_t dataset, const std::string& path, bool integers = false) {
    Handle type(H5Dget_type(dataset));
    const H5T_class_t type_class = type.valid() ? H5Tget_class(type.get()) : H5T_NO_CLASS;
    // Checked before the read, since the library would convert integers to floating point by
    // itself and the integers flag would have no effect.
    if (type_class != H5T_FLOAT && !(integers && type_class == H5T_INTEGER)) {
        return std::unexpected(H5mdError::of(H5mdKind::InvalidValue));
    }
    // Integers of whatever width are given size 8, which sends them to the branch below where the
    // library converts them to double.
    const std::size_t size = type_class == H5T_INTEGER ? 8 : H5Tget_size(type.get());
    const auto bounded = bounded_count(dataset, path);
    if (!bounded) return std::unexpected(bounded.error());
    const std::uint64_t count = *bounded;
    std::vector<double> out;
    if (size == 4) {
        std::vector<float> narrow(count);
        if (count > 0 && H5Dread(dataset, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, narrow.data()) < 0) {
            return std::unexpected(hdf5_error("cannot read dataset '" + path + "'"));
        }
        // Widening float to double is exact, so the values stay as stored until they are scaled.
        out.assign(narrow.begin(), narrow.end());
    } else if (size == 8) {
        out.resize(count);
        if (count > 0 && H5Dread(dataset, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data()) < 0) {
            return std::unexpected(hdf5_error("cannot read dataset '" + path + "'"));
        }
    } else {
        // Floats of other widths, such as 2-byte half precision, end here.
        return std::unexpected(H5mdError::of(H5mdKind::InvalidValue));
    }
    return out;
}

H5mdResult<std::vector<std::int64_t>> read_steps(hid_t dataset, const std::string& path) {
    Handle type(H5Dget_type(dataset));
    // Stricter than attribute_integers: steps must be signed two's-complement integers of 4 or 8
    // bytes, so each stored value fits the 64-bit result unchanged.
    if (!type.valid() || H5Tget_class(type.get()) != H5T_INTEGER || H5Tget_sign(type.get()) != H5T_SGN_2) {
        return std::unexpected(H5mdError::of(H5mdKind::InvalidValue));
    }
    const std::size_t size = H5Tget_size(type.get());
    if (size != 4 && size != 8) return std::unexpected(H5mdError::of(H5mdKind::InvalidValue));
    const auto count = bounded_count(dataset, path);
    if (!count) return std::unexpected(count.error());
    std::vector<std::int64_t> out(*count);
    if (!out.empty() && H5Dread(dataset, H5T_NATIVE_INT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data()) < 0) {
        return std::unexpected(hdf5_error("cannot read dataset '" + path + "'"));
    }
    return out;
}

// Every value times `factor`, finite; with `as_written`, NaN and the
// infinities stay as the file writes them (the values of particles: a
// simulation that blew up writes them) and only a finite value that does
// not stay finite is refused.
H5mdResult<void> scale(std::vector<double>& values, double factor, bool as_written = false) {
    for (double& v : values) {
        // Noted before the multiplication, to tell a value the file wrote as infinite from one
        // that overflows here. 1e308 times 10 is refused in both modes, while a stored infinity
        // passes with as_written and is refused without it.
        const bool written = std::isfinite(v);
        v *= factor;
        if (!std::isfinite(v) && (written || !as_written))
            return std::unexpected(H5mdError::of(H5mdKind::InvalidValue));
    }
    return {};
}

// One particle quantity as read: values is flat with the last dimension varying fastest, already
// scaled, and shape describes it. The lengths of steps and times are not compared with shape here;
// parse_group does that.
struct Element {
    std::string value_path;
    std::vector<std::uint64_t> shape;
    std::vector<double> values;
    std::vector<std::int64_t> steps;
    std::vector<double> times;
};

H5mdResult<Handle> required_dataset(hid_t file, const std::string& path) {
    auto dataset = open_dataset(file, path);
    if (!dataset) return std::unexpected(H5mdError::missing(path));
    return std::move(*dataset);
}

// Times are scaled without as_written, so a NaN or infinite time is refused. same_times and the dt
// values in assemble rely on finite times.
H5mdResult<std::vector<double>> read_times(hid_t file, const std::string& path, const H5mdOptions& options) {
    auto dataset = required_dataset(file, path);
    if (!dataset) return std::unexpected(dataset.error());
    auto factor = unit_scale(dataset->get(), path, Quantity::Time, options);
    if (!factor) return std::unexpected(factor.error());
    // Integer times are accepted when the file's own units are taken; with the caller's units they
    // must be floats.
    auto times = read_float(dataset->get(), path, options.file_units);
    if (!times) return std::unexpected(times.error());
    if (auto ok = scale(*times, *factor); !ok) return std::unexpected(ok.error());
    return times;
}

H5mdResult<std::vector<std::int64_t>> read_step_dataset(hid_t file, const std::string& path) {
    auto dataset = required_dataset(file, path);
    if (!dataset) return std::unexpected(dataset.error());
    return read_steps(dataset->get(), path);
}

// Has three outcomes: an error, an empty optional when an element that is not required has no
// value dataset, or a full Element. Once value exists, its step and time datasets are required
// too.
H5mdResult<std::optional<Element>> read_element(hid_t file, const H5mdOptions& options, const std::string& word,
                                                Quantity quantity, bool required) {
    // For the group "all" and the word "position" the value path is
    // "particles/all/position/value", with step and time beside it.
    const std::string base = "particles/" + options.particles_group + "/" + word + "/";
    Element element;
    element.value_path = base + "value";
    auto dataset = open_dataset(file, element.value_path);
    if (!dataset) {
        if (required) return std::unexpected(H5mdError::missing(element.value_path));
        return std::optional<Element>();
    }
    auto factor = unit_scale(dataset->get(), element.value_path, quantity, options);
    if (!factor) return std::unexpected(factor.error());
    element.shape = dimensions(dataset->get());
    auto values = read_float(dataset->get(), element.value_path);
    if (!values) return std::unexpected(values.error());
    // Particle values may keep NaN and infinities from the file, unlike times and box edges.
    if (auto ok = scale(*values, *factor, true); !ok) return std::unexpected(ok.error());
    element.values = std::move(*values);
    auto steps = read_step_dataset(file, base + "step");
    if (!steps) return std::unexpected(steps.error());
    element.steps = std::move(*steps);
    auto times = read_times(file, base + "time", options);
    if (!times) return std::unexpected(times.error());
    element.times = std::move(*times);
    return std::optional<Element>(std::move(element));
}

bool same_times(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Written as a negated equality, so a NaN makes the lists differ. The comparison is exact,
        // with no tolerance.
        if (!(a[i] == b[i])) return false;
    }
    return true;
}

// Group names reach the library through c_str(), which a zero byte would cut short, so another
// object could be looked up than the one named.
bool valid_word(const std::string& word) { return !word.empty() && word.find('\0') == std::string::npos; }
// Zero is refused along with negative factors: it would collapse every length, time or force to 0.
bool valid_scale(double scale) { return std::isfinite(scale) && scale > 0; }

bool valid_options(const H5mdOptions& o) {
    const auto& u = o.units;
    // A slash would turn the group name into a longer path and lead the lookup to another level of
    // the file.
    if (!valid_word(o.particles_group) || o.particles_group.find('/') != std::string::npos) return false;
    // With file units the words and factors in units are not used by unit_scale, so they need not
    // be valid.
    if (o.file_units) return true;
    return valid_word(u.length_unit) && valid_word(u.time_unit) && valid_word(u.velocity_unit) &&
           valid_word(u.force_unit) && valid_scale(u.length_scale) && valid_scale(u.time_scale) &&
           valid_scale(u.velocity_scale) && valid_scale(u.force_scale);
}

using Matrix = std::array<double, 9>;

// Yields one matrix per frame, or an empty optional for a system without a cell. The edges are
// either one 3 by 3 dataset that holds for every frame, or a group with value, step and time that
// must follow the position element exactly.
H5mdResult<std::optional<std::vector<Matrix>>> read_cells(hid_t file, const H5mdOptions& options,
                                                          const Element& position) {
    const std::string group_path = "particles/" + options.particles_group + "/box";
    const std::uint64_t frames = position.steps.size();
    // Without a box group these checks are skipped, and the edges lookups below find nothing
    // either, so the frames get no cell.
    if (auto group = open_object(file, group_path, H5O_TYPE_GROUP)) {
        auto dimension = attribute_integers(group->get(), "dimension");
        if (!dimension) return std::unexpected(dimension.error());
        // Refused here because front() on an empty vector is undefined.
        if (dimension->empty()) return std::unexpected(H5mdError::hdf5("attribute 'dimension' is not an integer"));
        const std::int64_t dim = dimension->front();
        auto boundary_attribute = open_attribute(group->get(), "boundary");
        if (!boundary_attribute) return std::unexpected(boundary_attribute.error());
        auto boundary = attribute_strings(boundary_attribute->get(), "boundary");
        if (!boundary) return std::unexpected(boundary.error());
        if (dim != 3 || boundary->size() != 3) return std::unexpected(H5mdError::of(H5mdKind::InvalidMetadata));
        // A box of no periodic dimension (as MDAnalysis writes a system
        // without one) gives frames without a cell, whatever its edges say;
        // a box periodic in some dimensions alone has no cell to stand for it.
        const auto count = [&](std::string_view word) { return std::count(boundary->begin(), boundary->end(), word); };
        // Returns before the edges are opened, so their unit and shape are not checked for such a
        // box.
        if (count("none") == 3) return std::optional<std::vector<Matrix>>();
        // Mixed boundaries such as periodic, periodic, none are refused, and so is any other word.
        if (count("periodic") != 3) return std::unexpected(H5mdError::of(H5mdKind::InvalidMetadata));
    }
    const std::string edges_path = group_path + "/edges";
    // When edges is a group, open_dataset returns nothing for it and the time-dependent form below
    // is tried.
    if (auto edges = open_dataset(file, edges_path)) {
        auto factor = unit_scale(edges->get(), edges_path, Quantity::Length, options);
        if (!factor) return std::unexpected(factor.error());
        const auto dims = dimensions(edges->get());
        if (dims != std::vector<std::uint64_t>{3, 3})
            return std::unexpected(H5mdError::shape(edges_path, dims, "[3, 3]"));
        auto values = read_float(edges->get(), edges_path);
        if (!values) return std::unexpected(values.error());
        if (auto ok = scale(*values, *factor); !ok) return std::unexpected(ok.error());
        // The copy below writes into a fixed array of nine, so the number of values read is
        // checked as well as the declared shape.
        if (values->size() != 9) return std::unexpected(H5mdError::of(H5mdKind::InvalidValue));
        Matrix m;
        std::copy(values->begin(), values->end(), m.begin());
        // The one matrix is repeated for each frame, so assemble can index both forms by frame
        // number.
        return std::optional<std::vector<Matrix>>(std::vector<Matrix>(frames, m));
    }
    const std::string value_path = edges_path + "/value";
    auto value = open_dataset(file, value_path);
    if (!value) return std::optional<std::vector<Matrix>>();
    auto factor = unit_scale(value->get(), value_path, Quantity::Length, options);
    if (!factor) return std::unexpected(factor.error());
    const auto dims = dimensions(value->get());
    // The first dimension must equal the number of position frames: with 10 frames the shape is
    // [10, 3, 3], giving 90 values and 10 matrices.
    if (dims != std::vector<std::uint64_t>{frames, 3, 3}) {
        return std::unexpected(H5mdError::shape(value_path, dims, "[frame, 3, 3]"));
    }
    auto times = read_times(file, edges_path + "/time", options);
    if (!times) return std::unexpected(times.error());
    auto steps = read_step_dataset(file, edges_path + "/step");
    if (!steps) return std::unexpected(steps.error());
    // A box sampled at other steps or times than the positions is refused; nothing is interpolated
    // or carried forward.
    if (*steps != position.steps || !same_times(*times, position.times)) {
        return std::unexpected(H5mdError::of(H5mdKind::InconsistentSchema));
    }
    auto values = read_float(value->get(), value_path);
    if (!values) return std::unexpected(values.error());
    if (auto ok = scale(*values, *factor); !ok) return std::unexpected(ok.error());
    std::vector<Matrix> cells(values->size() / 9);
    // Matrix i starts at value 9 * i, so matrix 2 takes values 18 to 26.
    for (std::size_t i = 0; i < cells.size(); ++i) std::copy_n(values->begin() + 9 * i, 9, cells[i].begin());
    return std::optional<std::vector<Matrix>>(std::move(cells));
}

// The offset counts single numbers while count counts atoms, as assemble passes them. A range that
// container::triples does not accept becomes InvalidValue.
H5mdResult<std::vector<Vec3f>> vectors(const std::vector<double>& values, std::uint64_t offset, std::uint64_t count) {
    auto out = container::triples(values, static_cast<std::size_t>(offset), static_cast<std::size_t>(count));
    if (!out) return std::unexpected(H5mdError::of(H5mdKind::InvalidValue));
    return std::move(*out);
}

// Expects what parse_group has checked: at least one step per frame, and velocities and forces of
// the same shape as the positions, because one offset serves all three.
H5mdResult<std::vector<Timestep>> assemble(const Element& position, const std::optional<Element>& velocity,
                                           const std::optional<Element>& force,
                                           const std::optional<std::vector<Matrix>>& cells, std::uint64_t frames,
                                           std::uint64_t atoms) {
    std::vector<Timestep> out;
    out.reserve(static_cast<std::size_t>(frames));
    for (std::uint64_t i = 0; i < frames; ++i) {
        // Guards the product below: when i is at most the maximum divided by atoms and by 3, i *
        // atoms * 3 cannot overflow. The test on atoms avoids a division by zero.
        if (atoms != 0 && i > std::numeric_limits<std::uint64_t>::max() / atoms / 3) {
            return std::unexpected(H5mdError::of(H5mdKind::InvalidValue));
        }
        // Frames lie one after another, three numbers per atom: with 5 atoms, frame 2 starts at 30
        // and ends at 44.
        const std::uint64_t offset = i * atoms * 3;
        Timestep frame;
        frame.step = position.steps[i];
        if (frame.step < 0) return std::unexpected(H5mdError::of(H5mdKind::InvalidValue));
        if (i < position.times.size()) frame.time = position.times[i];
        auto p = vectors(position.values, offset, atoms);
        if (!p) return std::unexpected(p.error());
        frame.positions = std::move(*p);
        if (velocity) {
            auto v = vectors(velocity->values, offset, atoms);
            if (!v) return std::unexpected(v.error());
            frame.velocities = std::move(*v);
        }
        if (force) {
            auto f = vectors(force->values, offset, atoms);
            if (!f) return std::unexpected(f.error());
            frame.forces = std::move(*f);
        }
        if (cells) {
            if (i >= cells->size()) return std::unexpected(H5mdError::of(H5mdKind::InvalidValue));
            const Matrix& m = (*cells)[i];
            // The matrix rows are the three edge vectors. One frame whose vectors give no cell
            // fails the whole read.
            const auto cell = cell_from_vectors({m[0], m[1], m[2]}, {m[3], m[4], m[5]}, {m[6], m[7], m[8]});
            if (!cell) return std::unexpected(H5mdError::of(H5mdKind::InvalidValue));
            frame.cell = *cell;
        }
        out.push_back(std::move(frame));
    }
    const std::size_t last = std::min<std::size_t>(position.times.size(), out.size());
    // Each dt is the distance back to the previous frame, so times 0, 2, 5 give 2 and 3 to frames
    // 1 and 2. Frame 0 has no predecessor and keeps its default.
    for (std::size_t k = 1; k < last; ++k) out[k].dt = position.times[k] - position.times[k - 1];
    return out;
}

// The name of the one group under "particles"; none there, or several, is
// ParticlesGroup with the names found.
H5mdResult<std::string> only_particles_group(hid_t file) {
    std::vector<std::string> names;
    if (auto particles = open_object(file, "particles", H5O_TYPE_GROUP)) {
        hsize_t at = 0;
        // Links are visited in name order, so the names in the error come out sorted. The callback
        // returns 0 for every link, which keeps the iteration going to the end.
        H5Literate(
            particles->get(), H5_INDEX_NAME, H5_ITER_INC, &at,
            [](hid_t group, const char* name, const H5L_info_t*, void* out) -> herr_t {
                H5O_info_t info;
                // A link is counted when it resolves to a group; datasets and links that lead
                // nowhere are passed over and do not make the choice ambiguous.
                if (H5Oget_info_by_name2(group, name, &info, H5O_INFO_BASIC, H5P_DEFAULT) >= 0 &&
                    info.type == H5O_TYPE_GROUP) {
                    static_cast<std::vector<std::string>*>(out)->emplace_back(name);
                }
                return 0;
            },
            &names);
        // Links that failed to resolve leave entries on the error stack, which must not show up in
        // a later message.
        H5Eclear2(H5E_DEFAULT);
    }
    if (names.size() == 1) return std::move(names.front());
    std::string found;
    // Joins the names as 'all', 'solvent'; the text stays empty when no group was found.
    for (const std::string& n : names) found += (found.empty() ? "'" : ", '") + n + "'";
    return std::unexpected(H5mdError::particles_group(std::move(found)));
}

H5mdResult<H5mdTrajectory> parse_group(hid_t f, const H5mdOptions& options, std::string name,
                                       std::string creator_version);

// Call it with the HDF5 mutex held: it changes library-wide state and sets image_bytes.
H5mdResult<H5mdTrajectory> parse_locked(std::span<const std::uint8_t> bytes, const H5mdOptions& options) {
    // Turns off the library's automatic printing of errors; they are reported through hdf5_error
    // instead.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    // The file image: a private copy the library reads from and never writes.
    std::vector<std::uint8_t> image(bytes.begin(), bytes.end());
    if (image.empty()) return std::unexpected(H5mdError::hdf5("the file is empty"));
    // Must come before the first attribute or dataset read, because fits_image and bounded_count
    // measure against it.
    image_bytes = image.size();
    Handle access(H5Pcreate(H5P_FILE_ACCESS));
    // The core driver keeps the file in memory, growing in steps of 1 MiB, and the final 0 means
    // that nothing is written back to disk. The chunk cache is set to 521 slots and 67,108,864
    // bytes, which is 64 MiB.
    if (!access.valid() || H5Pset_fapl_core(access.get(), 1 << 20, 0) < 0 ||
        H5Pset_file_image(access.get(), image.data(), image.size()) < 0 ||
        H5Pset_cache(access.get(), 0, 521, 67'108'864, 0.75) < 0) {
        return std::unexpected(hdf5_error("cannot prepare the file image"));
    }
    // The name is a label, since the content comes from the image. Handles are destroyed in
    // reverse order of declaration, so the groups opened below close before the file does.
    Handle file(H5Fopen("h5md-image", H5F_ACC_RDONLY, access.get()));
    if (!file.valid()) return std::unexpected(hdf5_error("cannot open the HDF5 file"));
    const hid_t f = file.get();

    auto h5md = open_group(f, "h5md");
    // A readable HDF5 file without an h5md group is reported as a different format, not as a
    // library failure.
    if (!h5md) return std::unexpected(H5mdError::of(H5mdKind::NotH5md));
    // The version: two integers of any width, 1 and 1.
    auto version = attribute_integers(h5md->get(), "version");
    if (!version) return std::unexpected(version.error());
    auto creator = open_group(f, "h5md/creator");
    if (!creator) return std::unexpected(creator.error());
    auto name = attribute_string(creator->get(), "name");
    if (!name) return std::unexpected(name.error());
    // The creator's version is often left out: it is not required.
    std::string creator_version;
    // Leaving the version out is accepted, but one that is present must be a single readable
    // string.
    if (H5Aexists(creator->get(), "version") > 0) {
        auto written = attribute_string(creator->get(), "version");
        if (!written) return std::unexpected(written.error());
        creator_version = std::move(*written);
    }
    H5Eclear2(H5E_DEFAULT);
    // Compares length and values together: {1, 0}, {1} and {1, 1, 0} are all refused.
    if (*version != std::vector<std::int64_t>{1, 1} || name->empty()) {
        return std::unexpected(H5mdError::of(H5mdKind::InvalidMetadata));
    }

    H5mdOptions chosen = options;
    // An empty name asks for the group to be found. It must be filled in before parse_group, whose
    // option check refuses an empty name.
    if (chosen.particles_group.empty()) {
        auto group = only_particles_group(f);
        if (!group) return std::unexpected(group.error());
        chosen.particles_group = std::move(*group);
    }
    return parse_group(f, chosen, std::move(*name), std::move(creator_version));
}

H5mdResult<H5mdTrajectory> parse_group(hid_t f, const H5mdOptions& options, std::string name,
                                       std::string creator_version) {
    // Checked here, after the group name is settled, so a name found in the file passes the same
    // rules as one given by the caller.
    if (!valid_options(options)) return std::unexpected(H5mdError::of(H5mdKind::InvalidValue));

    auto position = read_element(f, options, "position", Quantity::Length, true);
    if (!position) return std::unexpected(position.error());
    // The first star opens the result and the second the optional, which is filled because
    // position was asked for as required. p refers into position, which must stay alive and
    // unmoved until the frames are built.
    const Element& p = **position;
    // The rank is checked first, since the next test indexes three dimensions.
    if (p.shape.size() != 3) return std::unexpected(H5mdError::shape(p.value_path, p.shape, "[frame, atom, 3]"));
    if (p.shape[0] < 1 || p.shape[1] < 1 || p.shape[2] != 3) {
        return std::unexpected(H5mdError::shape(p.value_path, p.shape, "non-empty [frame, atom, 3]"));
    }
    const std::uint64_t frames = p.shape[0];
    const std::uint64_t atoms = p.shape[1];
    // One step and one time per frame; assemble indexes the steps without a check of its own.
    if (p.steps.size() != frames || p.times.size() != frames)
        return std::unexpected(H5mdError::of(H5mdKind::InconsistentSchema));
    for (std::size_t i = 0; i < p.steps.size(); ++i) {
        // Steps must start at 0 or above and rise strictly: 0, 100, 200 passes, while 0, 100, 100
        // and 0, 200, 100 fail.
        if (p.steps[i] < 0 || (i > 0 && p.steps[i - 1] >= p.steps[i])) {
            return std::unexpected(H5mdError::of(H5mdKind::InconsistentSchema));
        }
    }
    auto velocity = read_element(f, options, "velocity", Quantity::Velocity, false);
    if (!velocity) return std::unexpected(velocity.error());
    auto force = read_element(f, options, "force", Quantity::Force, false);
    if (!force) return std::unexpected(force.error());
    // Takes the address of each optional, so velocities and forces go through one check without
    // being copied; an absent one is skipped.
    for (const auto* companion : {&*velocity, &*force}) {
        if (!*companion) continue;
        const Element& c = **companion;
        // A companion must cover the same frames and atoms at the same steps and times, since
        // assemble pairs them by index alone.
        if (c.shape != p.shape || c.steps != p.steps || !same_times(c.times, p.times)) {
            return std::unexpected(H5mdError::of(H5mdKind::InconsistentSchema));
        }
    }
    auto cells = read_cells(f, options, p);
    if (!cells) return std::unexpected(cells.error());
    auto frames_out = assemble(p, *velocity, *force, *cells, frames, atoms);
    if (!frames_out) return std::unexpected(frames_out.error());
    H5mdTrajectory out;
    out.frames = std::move(*frames_out);
    // The options stored are those actually used, so the metadata names the particles group even
    // when the caller left it empty.
    out.metadata = H5mdMetadata{options, std::move(name), std::move(creator_version)};
    return out;
}

// The HDF5 signature at one of the offsets the library searches: 0, then
// 512, 1024, 2048, ... (after a user block).
std::atomic<std::chrono::milliseconds> base_time_limit{std::chrono::seconds(30)};

// Tells the entry point whether the library would get past its own search, and so whether the read
// needs isolation.
bool has_hdf5_signature(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t kSignature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
    // Goes from 0 to 512 and then doubles, as long as eight bytes still fit: an input of 3000
    // bytes is tested at 0, 512, 1024 and 2048. Inputs under eight bytes are not tested at all.
    for (std::size_t offset = 0; offset + 8 <= bytes.size(); offset = offset == 0 ? 512 : 2 * offset) {
        if (std::memcmp(bytes.data() + offset, kSignature, 8) == 0) return true;
    }
    return false;
}

}  // namespace

// Stores without taking the HDF5 mutex, which the atomic allows. A read loads the value once when
// it sets its limit, so a change affects reads that have not reached that point.
void set_h5md_base_time_limit(std::chrono::milliseconds base) { base_time_limit.store(base); }

std::expected<H5mdTrajectory, H5mdError> parse_h5md_record_with_options(std::span<const std::uint8_t> bytes,
                                                                        const H5mdOptions& options,
                                                                        const H5mdProcessBounds& bounds) {
    // Held until the function returns, so it covers both the direct parse and the whole isolated
    // run; other callers wait meanwhile.
    const std::lock_guard lock(hdf5_mutex());
    // Bytes without the signature never get past the library's search for it.
    if (!has_hdf5_signature(bytes)) return parse_locked(bytes, options);
    // libhdf5 trusts the structures of the file it reads: a corrupt image can
    // send it through a wild pointer (the global heap that holds
    // variable-length strings, for one). The read runs in a child process,
    // which starts with this lock held by its only thread.
    const auto limit = base_time_limit.load() + std::chrono::milliseconds(bytes.size() / 10'000);
    // The limit grows by 1 ms per 10,000 bytes: 300,000,000 bytes add 30,000 ms, which with the
    // default base of 30 s makes 60 s. The two errors handed over keep a failed run apart from one
    // that ran out of time.
    return isolated::run([&] { return parse_locked(bytes, options); }, options,
                         H5mdError::hdf5("the HDF5 library failed on this file"),
                         H5mdError::hdf5("the HDF5 library did not finish this file in time"), limit, bounds);
}

}  // namespace korvalin::traj

/*
 * Reads the text files a surface program left in its run directory and builds one mesh whose
 * vertices each name an input row. read first fixes the file order and scans all files for size
 * and record count, so that limits are applied and memory is reserved before any geometry is
 * stored. Each component is then parsed into a Part, turned into a mesh by finish and, for MSMS,
 * checked against the atom spheres. Several components are joined at the end by shifting their
 * face indices. Any failure ends the whole read with a NativeSurfaceError; no partial mesh is
 * returned.
 */
#include "surface/native_solver/output.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>

#include "surface/native_solver/provenance.hpp"

namespace korvalin::surface {

namespace fs = std::filesystem;

namespace {

using Output = std::unexpected<NativeSurfaceError>;
// Returning the unexpected wrapper lets functions with different result types all write `return
// invalid(...)`, since it converts to any expected with this error type.
Output invalid(const char* message) {
    return Output(NativeSurfaceError::of_output(SurfaceOutputError::invalid(message)));
}
Output limit(const char* word) { return Output(NativeSurfaceError::of_output(SurfaceOutputError::limit(word))); }
Output io(const std::error_code& ec) {
    return Output(NativeSurfaceError::io(core::IoError::from_errno(ec.value()).message()));
}

// One past the largest 32-bit index. A double holds every integer up to here exactly, so the range
// test and the cast lose nothing.
constexpr double kIndexEnd = 4294967296.0;

// An unsigned 32-bit index field: "index is not an integer", then "index
// exceeds source rows".
std::expected<std::uint32_t, NativeSurfaceError> index_field(double value) {
    // NaN is refused here too, since it compares unequal to itself. Infinity passes this line and
    // is stopped by the range test, as are negative integers.
    if (value != std::trunc(value)) return invalid("index is not an integer");
    if (!(value >= 0.0 && value < kIndexEnd)) return invalid("index exceeds source rows");
    return static_cast<std::uint32_t>(value);
}

std::expected<float, NativeSurfaceError> coordinate(double value) {
    const float f = static_cast<float>(value);
    // The test follows the narrowing so that a value such as 1e39, finite as a double but beyond
    // float range, is refused along with NaN and infinity.
    if (!std::isfinite(f)) return invalid("coordinate exceeds finite precision");
    return f;
}

std::expected<SurfaceVertex, NativeSurfaceError> position_fields(const double* v) {
    SurfaceVertex p;
    for (int axis = 0; axis < 3; ++axis) {
        auto c = coordinate(v[axis]);
        if (!c) return std::unexpected(c.error());
        p[axis] = *c;
    }
    return p;
}

// Rescales to unit length in double before narrowing: (0, 3, 4) has length 5 and becomes (0, 0.6,
// 0.8). A zero vector has no direction and would divide by zero, so it is refused.
std::expected<SurfaceVertex, NativeSurfaceError> normal_fields(const double* v) {
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!std::isfinite(length) || length == 0.0) return invalid("vertex normal is not a finite direction");
    SurfaceVertex n;
    for (int axis = 0; axis < 3; ++axis) {
        auto c = coordinate(v[axis] / length);
        if (!c) return std::unexpected(c.error());
        n[axis] = *c;
    }
    return n;
}

// Tests the cross product of the two edges leaving a. The comparison with zero is exact: (0,0,0),
// (1,0,0), (2,0,0) counts as zero area, while a thin triangle with any nonzero component is kept.
bool zero_area(const SurfaceVertex& a, const SurfaceVertex& b, const SurfaceVertex& c) {
    const double ux = double(b[0]) - a[0], uy = double(b[1]) - a[1], uz = double(b[2]) - a[2];
    const double wx = double(c[0]) - a[0], wy = double(c[1]) - a[1], wz = double(c[2]) - a[2];
    return uy * wz - uz * wy == 0.0 && uz * wx - ux * wz == 0.0 && ux * wy - uy * wx == 0.0;
}

struct Component {
    fs::path vertices;
    std::optional<fs::path> faces;  // MSMS only
};

// The files of the run in reading order.
std::expected<std::vector<Component>, NativeSurfaceError> file_set(const fs::path& directory,
                                                                   NativeSurfaceMethod method,
                                                                   const NativeSurfaceControls& controls) {
    if (method == NativeSurfaceMethod::Surf) return std::vector<Component>{{directory / "atoms.tri", std::nullopt}};
    std::vector<std::uint32_t> numbers;
    std::error_code ec;
    // A failed open or increment sets ec and ends the loop, so the check after it separates a
    // listing error from a normal end.
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        constexpr std::string_view prefix = "surface_", suffix = ".vert";
        // The length test keeps prefix and suffix from overlapping and the substr below from
        // underflowing. The main file surface.vert lacks the underscore, so it is skipped here and
        // handled separately.
        if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
            continue;
        std::string_view middle(name);
        middle = middle.substr(prefix.size(), middle.size() - prefix.size() - suffix.size());
        if (!middle.empty() && middle[0] == '+') middle.remove_prefix(1);
        std::uint64_t n = 0;
        bool ok = !middle.empty();
        for (char c : middle) {
            if (c < '0' || c > '9') {
                ok = false;
                break;
            }
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
            // Testing after each digit keeps n below 2^32 before the next multiplication, so the
            // 64-bit arithmetic cannot wrap however long the name is.
            if (n > std::numeric_limits<std::uint32_t>::max()) {
                ok = false;
                break;
            }
        }
        if (!ok) return invalid("invalid component filename");
        numbers.push_back(static_cast<std::uint32_t>(n));
    }
    if (ec) return io(ec);
    // The main component is not in numbers yet, hence >=: a limit of 4096 admits 4095 numbered
    // files and the main one.
    if (numbers.size() >= controls.max_components) return limit("components");
    std::sort(numbers.begin(), numbers.end());
    std::vector<Component> out;
    const fs::path main = directory / "surface.vert";
    const bool has_main = fs::exists(main, ec);
    if (ec) return io(ec);
    if (!has_main) return invalid("MSMS completed without a triangulated main surface component");
    out.push_back({main, directory / "surface.face"});
    for (std::size_t k = 0; k < numbers.size(); ++k) {
        // Sorted numbers must run 1, 2, 3 without a break. {1, 3} fails at k = 1 because 3 is not
        // 2; a 0 or a duplicate fails the same way.
        if (numbers[k] != k + 1) return invalid("missing surface component");
        const std::string stem = "surface_" + std::to_string(k + 1);
        out.push_back({directory / (stem + ".vert"), directory / (stem + ".face")});
    }
    for (const auto& c : out) {
        const bool present = fs::exists(*c.faces, ec);
        if (ec) return io(ec);
        if (!present) return invalid("MSMS produced surface vertices without their complete face stream");
    }
    return out;
}

// Used twice in read: once for the counts predicted by the scan, once for the records actually
// accepted, which carry over from one MSMS component to the next.
struct Totals {
    std::uint64_t vertices = 0, faces = 0;
};

// One component being read.
struct Part {
    // positions, normals and rows are parallel, one entry per vertex. faces holds zero-based
    // indices into them, local to this component; degenerate counts the triangles left out.
    std::vector<SurfaceVertex> positions, normals;
    std::vector<std::uint32_t> rows;
    std::vector<SurfaceFace> faces;
    std::uint64_t degenerate = 0;
};

// Identity of a Surf vertex: the bits of its position and unit normal, then its input row. Corners
// merge only if all seven words agree, so a point shared by two atoms, or having two normals,
// stays as separate vertices.
struct SurfKey {
    std::array<std::uint32_t, 7> bits;
    bool operator==(const SurfKey&) const = default;
};
struct SurfKeyHash {
    std::size_t operator()(const SurfKey& k) const noexcept {
        std::uint64_t h = 1469598103934665603ull;
        for (std::uint32_t b : k.bits) h = (h ^ b) * 1099511628211ull;
        return static_cast<std::size_t>(h);
    }
};

// A Surf record is a whole triangle: a zero-based atom index, then three corners of six numbers.
// Corner c has its position at 1 + 6c and its normal at 4 + 6c, so the last corner uses fields 13
// to 18. Shared vertices are rebuilt through the index map.
std::expected<void, NativeSurfaceError> read_surf(const fs::path& path, const NativeSurfaceInput& input,
                                                  const NativeSurfaceControls& controls,
                                                  const core::CancellationToken& token, Part& part) {
    auto records = Records::open(path, controls.max_output_bytes, token);
    if (!records) return std::unexpected(NativeSurfaceError::of_output(records.error()));
    std::unordered_map<SurfKey, std::uint32_t, SurfKeyHash> index;
    std::array<double, 19> r;
    std::uint64_t taken = 0;
    while (true) {
        auto more = records->next(r);
        if (!more) return std::unexpected(NativeSurfaceError::of_output(more.error()));
        if (!*more) return {};
        // Tested only once a further record has arrived, so a file with exactly max_faces records
        // is accepted.
        if (taken >= controls.max_faces) return limit("faces");
        auto atom = index_field(r[0]);
        if (!atom) return std::unexpected(atom.error());
        if (*atom >= input.rows.size()) return invalid("vertex addresses no input atom");
        std::array<SurfaceVertex, 3> p, n;
        for (int c = 0; c < 3; ++c) {
            auto pos = position_fields(&r[1 + 6 * c]);
            if (!pos) return std::unexpected(pos.error());
            auto normal = normal_fields(&r[4 + 6 * c]);
            if (!normal) return std::unexpected(normal.error());
            p[c] = *pos;
            n[c] = *normal;
        }
        ++taken;
        // A degenerate triangle has already counted towards the face limit, but it is dropped
        // before the lookup, so its corners create no vertices.
        if (zero_area(p[0], p[1], p[2])) {
            ++part.degenerate;
            continue;
        }
        const std::uint32_t row = input.rows[*atom];
        SurfaceFace face{};
        for (int c = 0; c < 3; ++c) {
            SurfKey key{{std::bit_cast<std::uint32_t>(p[c][0]), std::bit_cast<std::uint32_t>(p[c][1]),
                         std::bit_cast<std::uint32_t>(p[c][2]), std::bit_cast<std::uint32_t>(n[c][0]),
                         std::bit_cast<std::uint32_t>(n[c][1]), std::bit_cast<std::uint32_t>(n[c][2]), row}};
            auto found = index.find(key);
            if (found == index.end()) {
                const std::uint64_t next = part.positions.size();
                if (next >= controls.max_vertices || next >= (std::uint64_t{1} << 32)) return limit("vertices");
                // The stored index is the size before the push_backs below, which is where this
                // corner lands. All three arrays must grow together to stay parallel.
                found = index.emplace(key, static_cast<std::uint32_t>(next)).first;
                part.positions.push_back(p[c]);
                part.normals.push_back(n[c]);
                part.rows.push_back(row);
            }
            face[c] = found->second;
        }
        part.faces.push_back(face);
    }
}

std::expected<void, NativeSurfaceError> read_msms(const Component& files, std::uint64_t vertex_budget,
                                                  const NativeSurfaceInput& input,
                                                  const NativeSurfaceControls& controls,
                                                  const core::CancellationToken& token, Totals& taken, Part& part) {
    auto vertices = Records::open(files.vertices, vertex_budget, token);
    if (!vertices) return std::unexpected(NativeSurfaceError::of_output(vertices.error()));
    std::array<double, 9> v;
    while (true) {
        auto more = vertices->next(v);
        if (!more) return std::unexpected(NativeSurfaceError::of_output(more.error()));
        if (!*more) break;
        // taken runs across components, so the limit applies to the whole surface and not to each
        // file.
        if (taken.vertices >= controls.max_vertices) return limit("vertices");
        auto pos = position_fields(&v[0]);
        if (!pos) return std::unexpected(pos.error());
        auto normal = normal_fields(&v[3]);
        if (!normal) return std::unexpected(normal.error());
        // This field may be negative, so it gets a signed 32-bit range test instead of
        // index_field. It is validated but not stored.
        if (v[6] != std::trunc(v[6]) || v[6] < -2147483648.0 || v[6] > 2147483647.0) {
            return invalid("invalid signed analytical face index");
        }
        auto atom = index_field(v[7]);
        if (!atom) return std::unexpected(atom.error());
        if (*atom == 0) return invalid("MSMS atom indices are one based");
        // Indices start at 1, so the last valid one equals rows.size(): with 10 rows, 10 maps to
        // rows[9] and 11 is refused.
        if (*atom > input.rows.size()) return invalid("vertex addresses no input atom");
        // Checked for form only; the value is not kept.
        if (auto further = index_field(v[8]); !further) return std::unexpected(further.error());
        part.positions.push_back(*pos);
        part.normals.push_back(*normal);
        part.rows.push_back(input.rows[*atom - 1]);
        ++taken.vertices;
    }
    // The face file may use only the bytes the vertex file left: a budget of 1000 with 600
    // consumed leaves 400. The comparison keeps the subtraction from wrapping.
    const std::uint64_t left = vertex_budget > vertices->consumed() ? vertex_budget - vertices->consumed() : 0;
    auto faces = Records::open(*files.faces, left, token);
    if (!faces) return std::unexpected(NativeSurfaceError::of_output(faces.error()));
    std::array<double, 5> f;
    const std::size_t count_here = part.positions.size();
    while (true) {
        auto more = faces->next(f);
        if (!more) return std::unexpected(NativeSurfaceError::of_output(more.error()));
        if (!*more) return {};
        if (taken.faces >= controls.max_faces) return limit("faces");
        std::uint32_t corner[3];
        for (int c = 0; c < 3; ++c) {
            auto index = index_field(f[c]);
            if (!index) return std::unexpected(index.error());
            if (*index == 0) return invalid("MSMS face indices are one based");
            corner[c] = *index;
        }
        for (int c = 3; c < 5; ++c) {
            if (auto index = index_field(f[c]); !index) return std::unexpected(index.error());
        }
        // All corners are bounded before zero_area indexes positions with them. Zero was refused
        // above, so subtracting 1 cannot wrap. Vertex numbers are relative to this component.
        for (std::uint32_t c : corner) {
            if (c > count_here) return invalid("face addresses no vertex");
        }
        ++taken.faces;
        const auto& p = part.positions;
        if (zero_area(p[corner[0] - 1], p[corner[1] - 1], p[corner[2] - 1])) {
            ++part.degenerate;
            continue;
        }
        part.faces.push_back({corner[0] - 1, corner[1] - 1, corner[2] - 1});
    }
}

// The isolated-sphere check of one MSMS component whose vertices all name
// one atom: they must lie on that atom's sphere, or on exactly one other
// selected atom's, which then takes them.
std::expected<void, NativeSurfaceError> check_isolated_sphere(MolecularSurfaceMesh& component,
                                                              const NativeSurfaceInput& input,
                                                              const core::CancellationToken& token) {
    auto& rows = component.atom_rows;
    if (rows.empty()) return {};
    const std::uint32_t R = rows[0];
    for (std::size_t block = 0; block < rows.size(); block += 1024) {
        if (token.is_cancelled()) return std::unexpected(NativeSurfaceError::cancelled());
        const std::size_t end = std::min(rows.size(), block + 1024);
        for (std::size_t v = block; v < end; ++v) {
            // A second atom row means the component is not an isolated sphere, so there is nothing
            // to check and the rows stand.
            if (rows[v] != R) return {};
        }
    }
    const auto& mesh = component.mesh;
    auto fitted = fits(mesh, input, R, token);
    if (!fitted) return std::unexpected(fitted.error());
    if (*fitted) return {};
    std::optional<std::uint32_t> match;
    for (std::size_t k = 0; k < input.rows.size(); ++k) {
        if (k % 1024 == 0 && token.is_cancelled()) return std::unexpected(NativeSurfaceError::cancelled());
        // The first vertex alone serves as a cheap filter over the selected rows; the one
        // candidate it leaves is then tested against the whole mesh by fits.
        if (!matches_vertex(mesh.vertices()[0], mesh.normals()[0], input, input.rows[k])) continue;
        // Two candidates cannot be told apart, so the read fails instead of picking one. A row
        // listed twice in the selection also counts as two.
        if (match) return invalid("ambiguous isolated sphere identity");
        match = input.rows[k];
    }
    if (!match) return invalid("provider sphere identity contradicts geometry");
    auto whole = fits(mesh, input, *match, token);
    if (!whole) return std::unexpected(whole.error());
    if (!*whole) return invalid("provider component is not an original analytical sphere");
    for (std::size_t block = 0; block < rows.size(); block += 1024) {
        if (token.is_cancelled()) return std::unexpected(NativeSurfaceError::cancelled());
        std::fill(rows.begin() + static_cast<std::ptrdiff_t>(block),
                  rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), block + 1024)), *match);
    }
    return {};
}

}  // namespace

// Counts runs of non-space bytes and divides by the record width, without parsing numbers or
// looking at line ends. With width 9, 27 tokens give 3 records, 28 are refused and an empty file
// gives 0. width must not be zero.
std::expected<std::uint64_t, NativeSurfaceError> count(const fs::path& path, std::size_t width,
                                                       std::uint64_t limit_bytes,
                                                       const core::CancellationToken& token) {
    auto file = core::FileHandle::open_read(path.string());
    if (!file) return std::unexpected(NativeSurfaceError::io(file.error().message()));
    auto size = file->size();
    if (!size) return std::unexpected(NativeSurfaceError::io(size.error().message()));
    if (*size > limit_bytes) return limit("bytes");
    std::vector<std::uint8_t> block(kOutputBlock);
    std::uint64_t tokens = 0;
    // Kept across blocks so that a token split by a block boundary is counted once.
    bool inside = false;
    while (true) {
        if (token.is_cancelled()) return std::unexpected(NativeSurfaceError::cancelled());
        auto n = file->read_some(block);
        if (!n) return std::unexpected(NativeSurfaceError::io(n.error().message()));
        if (*n == 0) break;
        for (std::size_t i = 0; i < *n; ++i) {
            const bool space = is_output_space(block[i]);
            // A token is counted at its first byte; the comparison with zero catches the counter
            // wrapping round.
            if (!space && !inside && ++tokens == 0) return limit("records");
            inside = !space;
        }
    }
    if (tokens % width != 0) return invalid("incomplete record");
    return tokens / width;
}

std::expected<SurfaceRead, NativeSurfaceError> read(const fs::path& directory, NativeSurfaceMethod method,
                                                    const NativeSurfaceInput& input,
                                                    const NativeSurfaceControls& controls,
                                                    const core::ExecutionContext& context) {
    const auto& token = context.cancellation();
    auto files = file_set(directory, method, controls);
    if (!files) return std::unexpected(files.error());
    const bool surf = method == NativeSurfaceMethod::Surf;
    // Pre-scan: sizes against the byte allowance, then record counts.
    std::uint64_t allowance = controls.max_output_bytes;
    Totals totals;
    for (const auto& c : *files) {
        std::uint64_t bytes = 0;
        for (const fs::path* path : {&c.vertices, c.faces ? &*c.faces : nullptr}) {
            if (!path) continue;
            std::error_code ec;
            const auto size = fs::file_size(*path, ec);
            if (ec) return io(ec);
            // Saturates so that the sum cannot wrap to a small number and pass the allowance test.
            bytes = bytes > UINT64_MAX - size ? UINT64_MAX : bytes + size;
        }
        if (bytes > allowance) return limit("bytes");
        // The allowance is shared by all components: out of 1000 bytes, a first component of 600
        // leaves 400, so a second of 500 is refused.
        allowance -= bytes;
        auto records = count(c.vertices, surf ? 19 : 9, controls.max_output_bytes, token);
        if (!records) return std::unexpected(records.error());
        // Each Surf record is one face with three unmerged corners, so 10 records predict 10 faces
        // and at most 30 vertices. An MSMS vertex record is one vertex, and its faces are counted
        // from the other file.
        std::uint64_t vertices = surf ? 3 * *records : *records, faces = surf ? *records : 0;
        if (c.faces) {
            auto face_records = count(*c.faces, 5, controls.max_output_bytes, token);
            if (!face_records) return std::unexpected(face_records.error());
            faces = *face_records;
        }
        if (__builtin_add_overflow(totals.vertices, vertices, &totals.vertices)) return limit("vertices");
        if (__builtin_add_overflow(totals.faces, faces, &totals.faces)) return limit("faces");
    }
    // The Surf vertex total is only an upper bound, because corners may merge, so it is not
    // refused here; read_surf applies the limit to distinct vertices.
    if (totals.faces > controls.max_faces || (!surf && totals.vertices > controls.max_vertices)) {
        return limit("geometry");
    }
    // Capped because reading stops at max_vertices anyway. With the default limit, 2,000,000 Surf
    // records predict 6,000,000 corners, V becomes 4,000,000, and (4,000,000 + 2,000,000) * 128
    // reserves 768,000,000 bytes.
    const std::uint64_t V = std::min(totals.vertices, controls.max_vertices), F = totals.faces;
    std::uint64_t reserve_bytes = 0;
    if (__builtin_add_overflow(F, V, &reserve_bytes) || __builtin_mul_overflow(reserve_bytes, 128, &reserve_bytes)) {
        return limit("memory");
    }
    auto reservation = context.try_reserve(reserve_bytes);
    if (!reservation) return std::unexpected(NativeSurfaceError::of_memory(reservation.error()));

    std::vector<MolecularSurfaceMesh> components;
    Totals taken;
    for (const auto& c : *files) {
        Part part;
        auto done = surf ? read_surf(c.vertices, input, controls, token, part)
                         : read_msms(c, controls.max_output_bytes, input, controls, token, taken, part);
        if (!done) return std::unexpected(done.error());
        auto component = finish(std::move(part.positions), std::move(part.normals), std::move(part.rows),
                                std::move(part.faces), part.degenerate, token);
        if (!component) return std::unexpected(NativeSurfaceError::of_output(component.error()));
        if (!surf) {
            if (auto checked = check_isolated_sphere(*component, input, token); !checked) {
                return std::unexpected(checked.error());
            }
        }
        components.push_back(std::move(*component));
    }
    // A lone component is moved out without a copy. file_set yields at least one component on
    // success, so the list is not empty here.
    if (components.size() == 1) return SurfaceRead{std::move(components[0]), std::move(*reservation)};

    std::vector<SurfaceVertex> positions, normals;
    std::vector<std::uint32_t> rows;
    std::vector<SurfaceFace> faces;
    positions.reserve(V);
    normals.reserve(V);
    rows.reserve(V);
    faces.reserve(F);
    std::uint64_t degenerate = 0;
    for (const auto& c : components) {
        // Must be read before the inserts below. After a first component of 100 vertices, a face
        // {0, 1, 2} of the second becomes {100, 101, 102}.
        const std::uint64_t offset = positions.size();
        // A total of exactly 2^32 vertices still fits, since the highest index is then 2^32 - 1;
        // this keeps the casts below from truncating.
        if (offset + c.mesh.vertices().size() > (std::uint64_t{1} << 32)) return limit("vertices");
        for (const auto& f : c.mesh.faces()) {
            faces.push_back({static_cast<std::uint32_t>(f[0] + offset), static_cast<std::uint32_t>(f[1] + offset),
                             static_cast<std::uint32_t>(f[2] + offset)});
        }
        positions.insert(positions.end(), c.mesh.vertices().begin(), c.mesh.vertices().end());
        normals.insert(normals.end(), c.mesh.normals().begin(), c.mesh.normals().end());
        rows.insert(rows.end(), c.atom_rows.begin(), c.atom_rows.end());
        degenerate += c.discarded_degenerate_faces;
    }
    if (token.is_cancelled()) return std::unexpected(NativeSurfaceError::cancelled());
    auto merged =
        IndexedSurfaceMesh::from_analytic_normals(std::move(positions), std::move(faces), std::move(normals), token);
    if (!merged) return std::unexpected(NativeSurfaceError::of_output(merged.error()));
    // V can exceed the final vertex count when Surf corners merged, so the spare capacity is given
    // back.
    rows.shrink_to_fit();
    return SurfaceRead{MolecularSurfaceMesh{std::move(*merged), std::move(rows), degenerate}, std::move(*reservation)};
}

}  // namespace korvalin::surface

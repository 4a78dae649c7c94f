/*
 * Checks how surface files in the MSMS and Surf formats are read, and how such a program is run as
 * a child process. The output tests put hand-written files in a temporary directory and call the
 * reader on it. The runner tests write a shell script that plays the program, so that its
 * arguments, input, exit and leftovers can be examined. An octahedron fitted to the test atom's
 * radius of 1.5 serves both groups. The execution context decides what a run may use, and a plain
 * one has no temporary storage, which the runner needs.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "surface/native_solver/output.hpp"
#include "surface/native_solver/process.hpp"
#include "surface/native_solver/provenance.hpp"
#include "surface/native_solver/runner.hpp"
#include "surface_fixture.hpp"

namespace korvalin::surface {
namespace {

namespace fs = std::filesystem;

// A fresh directory removed at the end of the test.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "surface-native-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // The unnamed stream closes at the end of the statement, so the text is complete before a
    // reader or a child looks for it. Writing a name again replaces the file.
    void write(const std::string& name, const std::string& text) const { std::ofstream(path / name) << text; }
    std::string read(const std::string& name) const {
        std::ifstream in(path / name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// An octahedron of radius 1.5 around the origin, in MSMS's files: every
// vertex names `atom` (1-based).
std::string octahedron_vertices(int atom, const std::string& fifth_normal = "0 0 1") {
    std::string out;
    // Each record gets nine fields: position, normal, a zero, the atom number and another zero.
    // The fifth entry stops after its position, trailing space included, so that a test can supply
    // its own normal there.
    const char* lines[6] = {"1.5 0 0 1 0 0",   "-1.5 0 0 -1 0 0", "0 1.5 0 0 1 0",
                            "0 -1.5 0 0 -1 0", "0 0 1.5 ",        "0 0 -1.5 0 0 -1"};
    for (int v = 0; v < 6; ++v) {
        out += lines[v];
        if (v == 4) out += fifth_normal;
        out += " 0 " + std::to_string(atom) + " 0\n";
    }
    return out;
}
// The first three fields are vertex numbers counted from one. The corners run anticlockwise seen
// from outside, and each edge belongs to two faces, so the surface is closed.
const char* kOctahedronFaces =
    "1 3 5 0 0\n3 2 5 0 0\n2 4 5 0 0\n4 1 5 0 0\n3 1 6 0 0\n2 3 6 0 0\n4 2 6 0 0\n1 4 6 0 0\n";

// Atoms at the origin (radius 1.5) and elsewhere.
struct Atoms {
    std::vector<core::Vec3f> positions;
    std::vector<float> radii;
    std::vector<std::uint32_t> rows;
    NativeSurfaceInput input() const { return {{positions, {}, 0.0f}, radii, rows}; }
};
// The z coordinate is negative zero, and MsmsContract expects its sign in the atoms file.
Atoms one_atom() { return {{{0, 0, -0.0f}}, {1.5f}, {0}}; }

core::ExecutionContext plain_context() { return testing::context_with(1); }

std::expected<SurfaceRead, NativeSurfaceError> read_msms(const TempDir& dir, const Atoms& atoms) {
    return read(dir.path, NativeSurfaceMethod::Msms, atoms.input(), NativeSurfaceControls{}, plain_context());
}

// Atom number 1 in the file means the first selected atom, and `rows` selects row 1, so all six
// vertices must report row 1 and not row 0. The fifth normal arrives with length 2 and must leave
// with length 1.
TEST(NativeSurfaceOutput, MsmsComponent) {
    TempDir dir;
    dir.write("surface.vert", octahedron_vertices(1, "0 0 2"));
    dir.write("surface.face", kOctahedronFaces);
    Atoms atoms{{{9, 9, 9}, {0, 0, 0}}, {1.0f, 1.5f}, {1}};
    const auto read = read_msms(dir, atoms);
    ASSERT_TRUE(read) << read.error().message();
    const auto& mesh = read->surface.mesh;
    EXPECT_EQ(mesh.vertices().size(), 6u);
    EXPECT_EQ(mesh.faces().size(), 8u);
    EXPECT_EQ(mesh.summary(), (MeshSummary{0, 0, 0, 1}));
    EXPECT_EQ(mesh.normals()[4], (SurfaceVertex{0, 0, 1}));
    EXPECT_EQ(read->surface.atom_rows, std::vector<std::uint32_t>(6, 1));
    EXPECT_EQ(read->reservation.bytes(), (6u + 8u) * 128u);
}

TEST(NativeSurfaceOutput, Refusals) {
    struct Case {
        std::string vertices, faces, extra_name, extra, message;
    };
    const std::string good = octahedron_vertices(1);
    // Eighteen characters of fields, 1006 zeros and the newline make 1025 bytes, one over the
    // limit. The zeros form a single last field, so only the length is wrong.
    const std::string line_1025 = "1.5 0 0 1 0 0 0 1 " + std::string(1006, '0') + "\n";
    // With one input atom, number 0 is below the one-based range and number 2 above it. `1 1 2`
    // repeats a corner and leaves no triangle. `surface_1.vert` lacks its face file,
    // `surface_2.vert` skips number 1 and `surface_.vert` has no number. Of the malformed records,
    // `1 2 3` ends after three of nine fields, the ten-field line runs into the next record, and
    // 1e39 passes the float maximum of about 3.4e38.
    const std::vector<Case> cases{
        {octahedron_vertices(0), kOctahedronFaces, "", "",
         "invalid molecular surface output: MSMS atom indices are one based"},
        {octahedron_vertices(2), kOctahedronFaces, "", "",
         "invalid molecular surface output: vertex addresses no input atom"},
        {octahedron_vertices(1, "0 0 0"), kOctahedronFaces, "", "",
         "invalid molecular surface output: vertex normal is not a finite direction"},
        {good, "1 1 2 0 0\n", "", "", "invalid molecular surface output: surface contains no triangles"},
        {good, kOctahedronFaces, "surface_1.vert", good,
         "invalid molecular surface output: MSMS produced surface vertices without their complete face stream"},
        {good, kOctahedronFaces, "surface_2.vert", good, "invalid molecular surface output: missing surface component"},
        {good, kOctahedronFaces, "surface_.vert", good, "invalid molecular surface output: invalid component filename"},
        {line_1025 + good.substr(good.find('\n') + 1), kOctahedronFaces, "", "",
         "molecular surface output exceeds its line length limit"},
        {good + "1 2 3\n", kOctahedronFaces, "", "", "invalid molecular surface output: incomplete record"},
        {"1.5 0 0 1 0 0 0 1 0 -1.5\n0 0 -1 0 0 0 1 0\n", kOctahedronFaces, "", "",
         "invalid molecular surface output: extra record fields"},
        {good + "1e39 0 0 1 0 0 0 1 0\n", kOctahedronFaces, "", "",
         "invalid molecular surface output: coordinate exceeds finite precision"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.write("surface.vert", c.vertices);
        dir.write("surface.face", c.faces);
        if (!c.extra_name.empty()) dir.write(c.extra_name, c.extra);
        const auto read = read_msms(dir, one_atom());
        ASSERT_FALSE(read) << c.message;
        EXPECT_EQ(read.error().message(), c.message);
    }
}

TEST(NativeSurfaceOutput, LineOfExactly1024BytesAndSplitRecords) {
    TempDir dir;
    const std::string padded = "1.5 0 0 1 0 0 0 1 " + std::string(1005, '0') + "\n";  // 1024 bytes
    std::string vertices = octahedron_vertices(1);
    vertices = padded + "\n" + vertices.substr(vertices.find('\n') + 1);
    // The second record split over two lines.
    const auto second = vertices.find("-1.5 0 0 -1 0 0");
    // The fourth record contains the same fifteen characters, but `find` returns the earliest
    // match, which is the second record. Swapping one space for a newline leaves three fields on
    // one line and six on the next.
    vertices.replace(second, 15, "-1.5 0 0\n-1 0 0");
    dir.write("surface.vert", vertices);
    dir.write("surface.face", kOctahedronFaces);
    const auto read = read_msms(dir, one_atom());
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->surface.mesh.vertices().size(), 6u);
}

TEST(NativeSurfaceOutput, IsolatedSphereIdentity) {
    // Atom 5 lies elsewhere; the component naming it sits on atom 7's sphere.
    Atoms atoms;
    for (int k = 0; k < 10; ++k) {
        atoms.positions.push_back({float(20 * k + 20), 0, 0});
        atoms.radii.push_back(1.5f);
        atoms.rows.push_back(static_cast<std::uint32_t>(k));
    }
    // Row 6 is atom 7 counted from one. The vertices name atom 5, which is row 4 at x = 100, yet
    // they all lie 1.5 from the origin, so the geometry decides and row 6 is reported.
    atoms.positions[6] = {0, 0, 0};
    TempDir dir;
    dir.write("surface.vert", octahedron_vertices(5));
    dir.write("surface.face", kOctahedronFaces);
    const auto moved = read_msms(dir, atoms);
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(moved->surface.atom_rows, std::vector<std::uint32_t>(6, 6));
    // Rows 6 and 8 now have the same centre and radius, so both fit the sphere and the reader must
    // refuse instead of picking one.
    atoms.positions[8] = {0, 0, 0};
    EXPECT_EQ(read_msms(dir, atoms).error().message(),
              "invalid molecular surface output: ambiguous isolated sphere identity");
}

TEST(NativeSurfaceOutput, SurfTriangles) {
    // Two triangles along one edge; a corner of the second has -0.0 where the
    // first has 0.0, so only one corner is shared bit for bit. The third
    // triangle is collinear.
    TempDir dir;
    // A record is an atom number, counted from zero unlike the MSMS one, then three corners of
    // position and normal: 19 fields.
    dir.write("atoms.tri",
              "0 1.5 0 0 1 0 0  0 1.5 0 0 1 0  0 0 1.5 0 0 1\n"
              "0 0 1.5 -0 0 1 0  0 0 1.5 0 0 1  -1.5 0 0 -1 0 0\n"
              "0 1 0 0 1 0 0  1 0 0 1 0 0  2 0 0 1 0 0\n");
    Atoms atoms{{{0, 0, 0}}, {1.5f}, {0}};
    const auto read =
        surface::read(dir.path, NativeSurfaceMethod::Surf, atoms.input(), NativeSurfaceControls{}, plain_context());
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->surface.mesh.vertices().size(), 5u);
    EXPECT_EQ(read->surface.mesh.faces().size(), 2u);
    EXPECT_EQ(read->surface.discarded_degenerate_faces, 1u);
}

// A fake surface program: a shell script in `dir` with this body.
fs::path fake_program(const TempDir& dir, const std::string& body) {
    const fs::path path = dir.path / "provider";
    dir.write("provider", "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

core::ExecutionContext storage_context(const fs::path& directory, std::uint64_t capacity = 2000000000) {
    return *core::ExecutionContext::builder().workers(1).temporary_storage(directory, capacity).build();
}

bool empty_directory(const fs::path& path) { return fs::is_empty(path); }

TEST(NativeSurfaceRunner, MsmsContract) {
    TempDir tools, storage;
    // The script uses relative names for the atoms and surface files, which works because the
    // child starts in its workspace. The arguments and a copy of the input go to `tools`, since
    // the workspace is gone by the time the test looks. Quoting 'END' keeps the shell from
    // expanding the surface text.
    const std::string body = "printf '%s\\n' \"$@\" > " + (tools.path / "args").string() + "\ncp atoms " +
                             (tools.path / "atoms.copy").string() + "\ncat > surface.vert <<'END'\n" +
                             octahedron_vertices(1) + "END\ncat > surface.face <<'END'\n" + kOctahedronFaces + "END\n";
    const auto program = fake_program(tools, body);
    const Atoms atoms = one_atom();
    const auto context = storage_context(storage.path);
    const auto mesh =
        run_native_surface(program, NativeSurfaceMethod::Msms, atoms.input(), NativeSurfaceControls{}, context);
    ASSERT_TRUE(mesh) << mesh.error().message();
    EXPECT_EQ(mesh->surface.mesh.faces().size(), 8u);
    EXPECT_EQ(
        tools.read("args"),
        "-if\natoms\n-of\nsurface\n-probe_radius\n1.4\n-density\n3\n-no_area\n-no_header\n-no_rest\n-all_components\n");
    EXPECT_EQ(tools.read("atoms.copy"), "0 0 -0 1.5\n");
    // The workspace must be gone while the mesh is still held, so the result cannot lean on its
    // files.
    EXPECT_TRUE(empty_directory(storage.path));
    NativeSurfaceControls main_only;
    main_only.all_components = false;
    EXPECT_EQ(native_surface_arguments(NativeSurfaceMethod::Msms, main_only).back(), "-no_rest");
}

TEST(NativeSurfaceRunner, SurfContract) {
    TempDir tools, storage;
    const std::string body = "printf '%s ' \"$@\" > " + (tools.path / "args").string() + "\ncp atoms " +
                             (tools.path / "atoms.copy").string() +
                             "\nprintf '0 1.5 0 0 1 0 0  0 1.5 0 0 1 0  0 0 1.5 0 0 1\\n' > atoms.tri\n";
    const auto program = fake_program(tools, body);
    // Selecting row 1 before row 0 tells the order of the file from that of the columns. A line
    // holds number, radius and position, so `0 1.5 0 0 0` is row 1, and the triangle's atom 0 must
    // map back to row 1.
    Atoms atoms{{{5, 5, 5}, {0, 0, 0}}, {1.25f, 1.5f}, {1, 0}};
    const auto mesh = run_native_surface(program, NativeSurfaceMethod::Surf, atoms.input(), NativeSurfaceControls{},
                                         storage_context(storage.path));
    ASSERT_TRUE(mesh) << mesh.error().message();
    EXPECT_EQ(mesh->surface.atom_rows, std::vector<std::uint32_t>(3, 1));
    EXPECT_EQ(tools.read("args"), "-W 1 -R 1.4 atoms ");
    EXPECT_EQ(tools.read("atoms.copy"), "0 1.5 0 0 0\n1 1.25 5 5 5\n");
    EXPECT_EQ(mesh->method, NativeSurfaceMethod::Surf);
}

TEST(NativeSurfaceRunner, FailuresAndTimeLimit) {
    TempDir tools, storage;
    const Atoms atoms = one_atom();
    const auto context = storage_context(storage.path);
    auto run = [&](const std::string& body, NativeSurfaceControls controls = {}) {
        return run_native_surface(fake_program(tools, body), NativeSurfaceMethod::Msms, atoms.input(), controls,
                                  context);
    };
    EXPECT_EQ(run("echo 'bad input' >&2\nexit 3\n").error().message(),
              "native surface provider failed with status exit status: 3: bad input");
    EXPECT_EQ(run("exit 1\n").error().message(), "native surface provider failed with status exit status: 1: ");
    // An inheritable descriptor of the caller does not reach the child.
    ASSERT_EQ(::dup2(STDOUT_FILENO, 77), 77);
    // dup2 leaves the copy without the close-on-exec flag, so a plain fork and exec would pass it
    // on. Exit status 7 would mean the child sees it, 5 that it does not.
    EXPECT_EQ(run("[ -e /proc/$$/fd/77 ] && exit 7\nexit 5\n").error().status, "exit status: 5");
    ::close(77);
    EXPECT_EQ(run("kill -9 $$\n").error().message(),
              "native surface provider failed with status signal: 9 (SIGKILL): ");
    // A directory breaks the rule that the workspace holds regular files. `exec` puts sleep in the
    // place of the shell, so there is one process to kill.
    EXPECT_EQ(run("mkdir sub\nexec sleep 30\n").error().workspace.message(),
              "native workspace file capacity or regular-file requirement exceeded");
    NativeSurfaceControls short_limit;
    short_limit.time_limit = std::chrono::milliseconds(100);
    const std::string pid_file = (tools.path / "pid").string();
    // `$$` is the shell's process number and `exec` keeps it for sleep, so the file names the very
    // process that overruns the limit. It goes to `tools` because the workspace is removed with
    // the run.
    const auto timed_out = run("echo $$ > " + pid_file + "\nexec sleep 30\n", short_limit);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().message(), "native surface provider exceeded its time limit");
    const pid_t pid = std::stoi(tools.read("pid"));
    EXPECT_EQ(::kill(pid, 0), -1);  // killed and reaped: no process, not even a zombie
    EXPECT_EQ(errno, ESRCH);
    EXPECT_TRUE(empty_directory(storage.path));
}

TEST(NativeSurfaceRunner, RefusalsBeforeTheChild) {
    TempDir tools, storage;
    const Atoms atoms = one_atom();
    const auto program = fake_program(tools, "exit 0\n");
    const NativeSurfaceControls defaults;
    auto run = [&](const core::ExecutionContext& context, const fs::path& path) {
        return run_native_surface(path, NativeSurfaceMethod::Msms, atoms.input(), defaults, context);
    };
    EXPECT_EQ(run(storage_context(storage.path, 999999999), program).error().message(),
              "spill requested 1000000000 bytes with 999999999 bytes available");
    EXPECT_EQ(run(plain_context(), program).error().message(), "temporary disk storage is disabled");
    EXPECT_EQ(run(storage_context(storage.path), tools.path / "missing").error().kind, NativeSurfaceError::Kind::Io);
    EXPECT_TRUE(empty_directory(storage.path));
    Atoms bad = atoms;
    bad.rows = {3};
    EXPECT_EQ(
        run_native_surface(program, NativeSurfaceMethod::Msms, bad.input(), defaults, storage_context(storage.path))
            .error()
            .message(),
        "invalid native surface input: selected atom exceeds columns");
    const auto cancelled = storage_context(storage.path);
    cancelled.cancellation().cancel();
    EXPECT_EQ(run(cancelled, program).error().kind, NativeSurfaceError::Kind::Cancelled);
}

TEST(NativeSurfaceRunner, TwoFrameSamples) {
    const std::vector<core::Vec3f> first{{0.1f, 0, 0}}, second{{0.7f, 2, -4}};
    EXPECT_EQ(sample_centre({first, second, -0.0f}, 0), first[0]);
    EXPECT_EQ(sample_centre({first, second, 1.0f}, 0), second[0]);
    // The mix is done in double and rounded to float once: y is 0.5 * 2 + 0.5 * 0 = 1 and z is 0.5
    // * -4 = -2.
    EXPECT_EQ(sample_centre({first, second, 0.5f}, 0), (std::array<float, 3>{float(0.5 * 0.7f + 0.5 * 0.1f), 1, -2}));
    EXPECT_FALSE(sample_centre({first, second, 1.5f}, 0));
    EXPECT_EQ(sample_centre({first, {}, 0.5f}, 0), first[0]);  // one frame: the weight is not read
    const Atoms atoms = one_atom();
    const std::vector<core::Vec3f> two{{0, 0, 0}, {1, 1, 1}};
    const NativeSurfaceInput unaligned{{atoms.positions, two, 0.5f}, atoms.radii, atoms.rows};
    TempDir storage;
    EXPECT_EQ(run_native_surface("/bin/true", NativeSurfaceMethod::Msms, unaligned, NativeSurfaceControls{},
                                 storage_context(storage.path))
                  .error()
                  .message(),
              "invalid native surface input: surface sample requires aligned frames and a weight in zero to one");
}

TEST(NativeSurfaceRunner, LogTail) {
    TempDir dir;
    std::string log(20000 - 8, 'x');
    log += "\xff last\n\n";
    dir.write("provider.log", log);
    const auto tail = diagnostic_tail(dir.path);
    ASSERT_TRUE(tail);
    // The log is 20000 bytes and the tail covers the last 8192. The final eight are the bad byte,
    // ` last` and two newlines, which leaves 8192 - 8 = 8184 letters. The byte 0xff is never valid
    // UTF-8 and becomes U+FFFD, three bytes long, while the newlines are trimmed.
    EXPECT_EQ(*tail, std::string(8184, 'x') + "\xef\xbf\xbd last");
}

}  // namespace
}  // namespace korvalin::surface

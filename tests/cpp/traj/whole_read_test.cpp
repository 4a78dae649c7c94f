// Whole-file reads: the byte-buffer dispatch (plain, gzip, zstd; UTF-8 for
// text), the adapters and step functions, and the materialized read with
// its format resolution and XTC route.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "core/io/io_test_support.hpp"
#include "traj/dispatch/adapters.hpp"
#include "traj/dispatch/materialized.hpp"
#include "traj/dispatch/whole_file.hpp"
#include "traj_fixture.hpp"

namespace korvalin::traj {
namespace {

using testing::DcdSpec;
using testing::TempDir;
using testing::XtcFrameSpec;

using Result = std::expected<TrajectoryData, TrajectoryIoError>;

// Turns a success into a fixed text, so a test expecting an error message fails with a readable
// comparison and never calls error() on a result that holds a value.
std::string whole_error_of(const Result& result) { return result ? "(no error)" : result.error().message(); }

// Takes the result by value so the data can be moved out of it. A failed read becomes an exception
// carrying the reader's message, which gtest reports as a failure of the calling test.
TrajectoryData ok(Result result) {
    if (!result) throw std::runtime_error(result.error().message());
    return std::move(*result);
}

// Names the format and leaves every other option at its default, so the path's ending no longer
// has to supply it.
TrajectoryReadOptions with_format(TrajectoryFormat format) {
    TrajectoryReadOptions options;
    options.format = format;
    return options;
}

// Four atoms per frame, with steps that follow from start and interval: 1000, 1000 + 10 and 1000 +
// 2 x 10.
std::vector<std::uint8_t> three_frame_dcd() {
    DcdSpec s;
    s.natoms = 4;
    s.istart = 1000;
    s.nsavc = 10;
    for (std::size_t k = 0; k < 3; ++k) s.frames.push_back(testing::dcd_axes(4, k));
    return testing::dcd_file(s);
}

// GRO columns have fixed widths, so the spaces here count. The line ends after the positions;
// appending kGroVelocity adds three velocity columns of eight characters each.
const std::string kWholeGroAtom = "    1SOL     OW    1   1.000   2.000   3.000";
const std::string kGroVelocity = "  0.5000  0.0000 -1.0000";

// Call it only on an error whose payload is a Diagnostic: for another alternative get_if gives
// null, which is dereferenced here. The reference points into an object the error shares, so it
// must not outlive that error.
const core::Diagnostic& diagnostic_of(const TrajectoryIoError& error) {
    return **std::get_if<std::shared_ptr<const core::Diagnostic>>(&error.payload);
}

// An empty file, plain or once decompressed: refused as empty where the
// format holds a frame, read as no frames with a finding where an empty
// text is a valid file of the format.
TEST(WholeRead, EmptyFiles) {
    TempDir dir;
    const std::vector<std::uint8_t> nothing;
    for (const char* name : {"e.xtc", "e.trr", "e.dcd", "e.nc", "e.h5md", "e.dms", "e.rst7", "e.trz", "e.crd",
                             "e.config", "e.tng", "e.in", "e.gro", "e.xyz", "e.txyz", "e.lammpstrj"}) {
        // A gzip member of nothing still has a header and a trailer on disk, so the packed pass
        // finds emptiness only after decompression, not from the file's size.
        for (bool packed : {false, true}) {
            if (packed && std::string_view(name) == "e.xtc") continue;  // read as it lies
            const auto read =
                read_trajectory_materialized(dir.write(name, packed ? core::testing::gzip_member(nothing) : nothing),
                                             with_format(*infer_format(name)));
            ASSERT_FALSE(read.has_value()) << name << packed;
            // The packed e.dms and e.tng must still fail, as asserted above; only the kind of
            // error is left open for them.
            if (packed && std::string_view(name) == "e.dms") continue;  // read from the path as a database
            if (packed && std::string_view(name) == "e.tng") continue;
            EXPECT_EQ(read.error().kind, TrajectoryIoError::Kind::EmptyFile)
                << name << packed << read.error().message();
        }
    }
    // A text of blank lines alone, where that is a valid file, holds no frames.
    for (const char* name : {"e.gro", "e.xyz", "e.txyz", "e.lammpstrj"}) {
        const TrajectoryData data = ok(read_trajectory_materialized(dir.write(name, "\n  \n"), {}));
        EXPECT_TRUE(data.frames.empty()) << name;
        // The finding is what tells a caller that nothing was read, since the result itself is a
        // success.
        ASSERT_EQ(data.findings.size(), 1u) << name;
        EXPECT_EQ(data.findings[0].message(), "the file holds no frames");
    }
    // GSD takes its units before the file is looked at.
    EXPECT_EQ(whole_error_of(read_trajectory_materialized(dir.write("e.gsd", nothing), {})),
              "trajectory format requires explicit unit options");
}

TEST(WholeRead, CompressionIsToldByTheFirstBytes) {
    TempDir dir;
    // The same DCD bytes are read under three names. One is gzip data named .dcd and one is plain
    // data named .gz, so going by the name's ending would get both wrong.
    const std::vector<std::uint8_t> dcd = three_frame_dcd();
    const TrajectoryData plain = ok(read_trajectory_materialized(dir.write("plain.dcd", dcd), {}));
    const TrajectoryData packed =
        ok(read_trajectory_materialized(dir.write("packed.dcd", core::testing::gzip_member(dcd)), {}));
    const TrajectoryData misnamed =
        ok(read_trajectory_materialized(dir.write("plain.gz", dcd), with_format(TrajectoryFormat::Dcd)));
    // The plain read is the reference for frames, steps and header metadata; its own steps are
    // pinned to exact numbers after the loop, so the three cannot agree on a wrong value.
    for (const TrajectoryData* data : {&packed, &misnamed}) {
        EXPECT_EQ(data->frames, plain.frames);
        EXPECT_EQ(data->metadata.steps, plain.metadata.steps);
        EXPECT_EQ(std::get<metadata::Dcd>(data->metadata.format_metadata),
                  std::get<metadata::Dcd>(plain.metadata.format_metadata));
    }
    EXPECT_EQ(plain.metadata.steps, (std::vector<std::int64_t>{1000, 1010, 1020}));

    // The smallest GRO frame: a title, the atom count, one atom line and the box.
    const std::string gro = "t\n1\n" + kWholeGroAtom + "\n1 1 1\n";
    const TrajectoryData zstd =
        ok(read_trajectory_materialized(dir.write("water.gro", core::testing::zstd_frame(gro)), {}));
    EXPECT_EQ(zstd.frames.size(), 1u);

    // Beyond 1000 times its compressed size, decompression stops.
    const Result bomb =
        read_trajectory_materialized(dir.write("bomb.xyz", core::testing::zstd_frame(std::string(4'000'000, ' '))), {});
    // Four million spaces only pass the ratio limit if they pack into fewer than 4,000 bytes,
    // which a run of one repeated byte does.
    ASSERT_FALSE(bomb);
    EXPECT_EQ(bomb.error().kind, TrajectoryIoError::Kind::Diagnostic);
    EXPECT_TRUE(bomb.error().message().starts_with("trajectory input could not be read: ")) << bomb.error().message();
    EXPECT_EQ(diagnostic_of(bomb.error()).code, core::Code::error(1901));
    // The message prefix is shared with other input failures, so the context value is what shows
    // which limit stopped the read.
    EXPECT_EQ(diagnostic_of(bomb.error()).context_value("limit"), "compression ratio");

    const Result missing = read_trajectory_materialized(dir.path("absent.gro"), {});
    EXPECT_EQ(missing.error().kind, TrajectoryIoError::Kind::Diagnostic);
}

TEST(WholeRead, TextMustBeUtf8) {
    TempDir dir;
    for (const char* name : {"bad.gro", "bad.xyz", "bad.txyz", "bad.gms", "bad.crd", "bad.in"}) {
        // The byte 0xFF cannot occur in UTF-8. The same GRO-shaped text goes under every name, and
        // as XYZ its first line would be a malformed count; one common message shows that the
        // encoding is checked before the format's parser runs.
        const std::string text = "t\xff\n1\n" + kWholeGroAtom + "\n1 1 1\n";
        EXPECT_EQ(whole_error_of(read_trajectory_materialized(dir.write(name, text), {})),
                  "trajectory metadata is inconsistent with its frames")
            << name;
    }
}

TEST(WholeRead, FormatResolution) {
    TempDir dir;
    // The ending .dat names no format, so the first read fails on the path alone and the second
    // succeeds on the same file once the format is given.
    const std::string xyz = dir.write("points.dat", "2\ncomment\nC 0 0 0\nO 1 2 3\n");
    EXPECT_EQ(whole_error_of(read_trajectory_materialized(xyz, {})),
              "trajectory format cannot be inferred from the path");
    const TrajectoryData data = ok(read_trajectory_materialized(xyz, with_format(TrajectoryFormat::Xyz)));
    EXPECT_EQ(data.format, TrajectoryFormat::Xyz);
    EXPECT_EQ(data.frames[0].positions[1], (Vec3f{1, 2, 3}));
    // Atom 1 is the oxygen line, so its symbol is resolved to the atomic number 8.
    EXPECT_EQ(std::get<metadata::Xyz>(data.metadata.format_metadata).frames[0].atoms[1].element, 8);
    EXPECT_FALSE(data.metadata.steps.has_value());

    // GSD needs its unit option before the file is looked at; a file that
    // cannot be opened then fails with the operating system's error, whatever
    // its format, and the container formats go to their readers, which name
    // what they could not read.
    TrajectoryReadOptions gsd = with_format(TrajectoryFormat::Gsd);
    EXPECT_EQ(whole_error_of(read_trajectory_materialized(dir.path("absent.gsd"), gsd)),
              "trajectory format requires explicit unit options");
    // With the length scale set, the same absent path gets past the option check and fails on
    // opening instead.
    gsd.gsd_length_scale = 1.0;
    // The first three files do not exist. The last two rows use the XYZ text, which opens well
    // enough but is no container, so the error comes from the NetCDF or HDF5 reader.
    for (const auto& [path, options, prefix] :
         {std::tuple{dir.path("absent.gsd"), gsd, "trajectory input could not be read: input could not be opened"},
          std::tuple{dir.path("a.tng"), TrajectoryReadOptions{}, "trajectory input could not be read: input could"},
          std::tuple{dir.path("a.dms"), TrajectoryReadOptions{}, "trajectory input could not be read: input could"},
          std::tuple{xyz, with_format(TrajectoryFormat::AmberNetcdf), "NetCDF error: "},
          std::tuple{xyz, with_format(TrajectoryFormat::H5md), "HDF5 error: "}}) {
        const Result result = read_trajectory_materialized(path, options);
        ASSERT_FALSE(result) << path;
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test; the rest of the message may vary.
        EXPECT_EQ(result.error().message().rfind(prefix, 0), 0u) << result.error().message();
    }
}

TEST(WholeRead, XtcRoute) {
    TempDir dir;
    std::vector<XtcFrameSpec> frames;
    for (std::int32_t k = 0; k < 3; ++k) {
        XtcFrameSpec spec;
        // Two atoms, below the size at which XTC packs coordinates, at times 0, 2 and 4.
        spec.coords = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
        spec.step = 100 * (k + 1);
        spec.time = 2.0f * static_cast<float>(k);
        frames.push_back(spec);
    }
    const std::string path = dir.write("run.xtc", testing::xtc_file(frames));
    const TrajectoryData data = ok(read_trajectory_materialized(path, {}));
    EXPECT_EQ(data.metadata.steps, (std::vector<std::int64_t>{100, 200, 300}));
    // The file's own steps 100, 200 and 300 go to the metadata, while a frame's step is its
    // position in the file.
    for (std::int64_t k = 0; k < 3; ++k) EXPECT_EQ(data.frames[k].step, k);
    // A whole read can look ahead, so the first frame gets its dt from the next one: 2.0 - 0.0.
    // The streaming reader leaves it unset there.
    EXPECT_EQ(data.frames[0].dt, 2.0);  // taken from frame 1
    EXPECT_EQ(std::get<metadata::Xtc>(data.metadata.format_metadata).precisions,
              (std::vector<float>{1000, 1000, 1000}));

    XtcFrameSpec last = frames[0];
    last.step = -1;  // all 32 bits set
    const TrajectoryData one = ok(read_trajectory_materialized(dir.write("one.xtc", testing::xtc_file({last})), {}));
    // The metadata takes the step field as unsigned, so -1 comes out as 2^32 - 1 rather than as a
    // negative step.
    EXPECT_EQ(one.metadata.steps, (std::vector<std::int64_t>{4'294'967'295}));
    // With a single frame there is no neighbour to take a time difference from.
    EXPECT_FALSE(one.frames[0].dt.has_value());

    // The XTC route reads the file as it lies: a gzip XTC fails in the reader,
    // while a gzip GRO goes through the byte buffer.
    const Result packed = read_trajectory_materialized(
        dir.write("packed.xtc", core::testing::gzip_member(testing::xtc_file(frames))), {});
    ASSERT_FALSE(packed);
    // The kind tells the two routes apart: a failure in the byte buffer would be a Diagnostic, as
    // for the oversized zstd file.
    EXPECT_EQ(packed.error().kind, TrajectoryIoError::Kind::Xtc);
    const std::string gro = "t\n1\n" + kWholeGroAtom + "\n1 1 1\n";
    EXPECT_TRUE(read_trajectory_materialized(dir.write("packed.dat", core::testing::gzip_member(gro)),
                                             with_format(TrajectoryFormat::Gro)));
}

TEST(WholeRead, AdaptersBuildFrames) {
    const auto bytes = [](std::string_view text) { return core::testing::bytes_of(text); };
    // GRO: steps by position, the box as the cell, velocities only when every
    // atom has one.
    const std::string gro = "a\n2\n" + kWholeGroAtom + "\n" + kWholeGroAtom + kGroVelocity + "\n1 1 1\nb\n2\n" +
                            kWholeGroAtom + kGroVelocity + "\n" + kWholeGroAtom + kGroVelocity + "\n1 1 1\n";
    // In the first frame only the second atom has velocity columns, so the whole frame goes
    // without velocities; in the second both atoms have them.
    const TrajectoryData g = ok(read_gro(bytes(gro)));
    ASSERT_EQ(g.frames.size(), 2u);
    EXPECT_EQ(g.frames[1].step, 1);
    // GRO lengths are in nanometres and are scaled by 10, so a box of 1 becomes a cell edge of 10.
    // Velocities scale alike: 0.5 becomes 5 and -1 becomes -10.
    EXPECT_EQ(g.frames[0].cell, (Cell{10, 10, 10, 90, 90, 90}));
    EXPECT_FALSE(g.frames[0].velocities.has_value());
    ASSERT_TRUE(g.frames[1].velocities.has_value());
    EXPECT_EQ(g.frames[1].velocities->at(1), (Vec3f{5, 0, -10}));
    EXPECT_EQ(std::get<metadata::Gro>(g.metadata.format_metadata).frames.size(), 2u);

    // The text alone does not say how many atoms a frame has or whether box lines follow, so the
    // read is refused without options. The calls below pass one atom and no box.
    EXPECT_EQ(whole_error_of(read_amber_ascii(bytes("t\n   1.000   2.000   3.000\n"), std::nullopt)),
              "trajectory format requires explicit atom-count and box options");
    EXPECT_EQ(whole_error_of(read_amber_ascii(bytes(""), AmberAsciiOptions{1, false})),
              "trajectory metadata is inconsistent with its frames");
    const TrajectoryData amber =
        ok(read_amber_ascii(bytes("title\n   1.000   2.000   3.000\n"), AmberAsciiOptions{1, false}));
    EXPECT_EQ(std::get<metadata::AmberAscii>(amber.metadata.format_metadata).title, "title");

    const TrajectoryData aims =
        ok(read_aims(bytes("lattice_vector 10 0 0\nlattice_vector 0 10 0\nlattice_vector 0 0 10\n"
                           "atom_frac 0.5 0.5 0.5 Si\n")));
    // Fractional coordinates are multiplied by the lattice: 0.5 x 10 = 5 on each axis. Without
    // lattice vectors the frame has no cell.
    EXPECT_EQ(aims.frames[0].positions[0], (Vec3f{5, 5, 5}));
    EXPECT_TRUE(aims.frames[0].cell.has_value());
    EXPECT_FALSE(ok(read_aims(bytes("atom 1 2 3 H\n"))).frames[0].cell.has_value());
    EXPECT_EQ(whole_error_of(read_xyz(bytes("3 atoms\n"))), "malformed XYZ record in frame 0 at line 1");
    EXPECT_EQ(whole_error_of(read_txyz(bytes("1\n0 C 0 0 0 1\n"))),
              "malformed Tinker XYZ/ARC record in frame 0 at line 2");
    EXPECT_EQ(whole_error_of(read_charmm(bytes("* t\n"))), "CHARMM CARD atom count is absent or invalid");
}

TEST(WholeRead, StepFunctions) {
    DcdTrajectory dcd;
    dcd.header.frame_count = 3;
    dcd.header.first_step = 1000;
    dcd.header.save_interval = 10;
    EXPECT_EQ(dcd_steps(dcd), (std::vector<std::int64_t>{1000, 1010, 1020}));
    // An interval of 0 is accepted and repeats the first step for each frame; a frame count of 0
    // gives an empty list.
    dcd.header.save_interval = 0;
    EXPECT_EQ(dcd_steps(dcd), (std::vector<std::int64_t>{1000, 1000, 1000}));
    dcd.header.frame_count = 0;
    EXPECT_EQ(dcd_steps(dcd), std::vector<std::int64_t>{});

    std::vector<Timestep> frames(2);
    // A step of -1 makes frame_steps fail. trz_steps fails too, but because the frames lack the
    // trajectory_step scalar: once both have it, the call succeeds with the -1 still in place.
    frames[1].step = -1;
    EXPECT_EQ(frame_steps(frames).error().message(), "trajectory metadata is inconsistent with its frames");
    EXPECT_EQ(trz_steps(frames).error().message(), "trajectory metadata is inconsistent with its frames");
    frames[0].scalars["trajectory_step"] = std::int64_t{7};
    frames[1].scalars["trajectory_step"] = std::int64_t{9};
    EXPECT_EQ(trz_steps(frames), (std::vector<std::int64_t>{7, 9}));
    EXPECT_EQ(trz_steps({}), std::vector<std::int64_t>{});
}

TEST(WholeRead, DerivedAndKeptRecords) {
    TempDir dir;
    // The same record is written three times, so all frames carry nstep 100; the steps 0, 1 and 2
    // can therefore only come from position.
    const std::string frame = "timestep 100 1 0 0 2.0\nAr 1 39.9 0.0\n1 2 3\n";
    const std::string history = dir.write("HISTORY", "title\n0 0 1\n" + frame + frame + frame);
    const TrajectoryData h = ok(read_trajectory_materialized(history, with_format(TrajectoryFormat::DlPolyHistory)));
    ASSERT_EQ(h.frames.size(), 3u);
    for (std::int64_t k = 0; k < 3; ++k) {
        EXPECT_EQ(h.frames[k].step, k);
        EXPECT_EQ(h.frames[k].time, 200.0);  // nstep 100 x tstep 2
    }
    EXPECT_EQ(std::get<metadata::DlPolyHistory>(h.metadata.format_metadata).history.frames.size(), 3u);

    const std::string dump =
        dir.write("a.lammpstrj",
                  "ITEM: TIMESTEP\n0\nITEM: NUMBER OF ATOMS\n1\nITEM: BOX BOUNDS pp pp pp\n0 1\n0 1\n0 1\n"
                  "ITEM: ATOMS id x y z\n1 0 0 0\n");
    const TrajectoryData l = ok(read_trajectory_materialized(dump, with_format(TrajectoryFormat::LammpsDump)));
    // The dump's TIMESTEP value does not reach the metadata: this format leaves both the format
    // record and the steps unset.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(l.metadata.format_metadata));
    EXPECT_FALSE(l.metadata.steps.has_value());
    // A given format wins over the name: the .lammpstrj file is handed to the NAMD reader, which
    // rejects it.
    EXPECT_EQ(whole_error_of(read_trajectory_materialized(dump, with_format(TrajectoryFormat::Namd))),
              "invalid NAMD binary coordinate snapshot");

    const std::string trc =
        dir.write("a.trc", "TITLE\nt\nEND\nTIMESTEP\n 5 1.0\nEND\nPOSITIONRED\n 0.1 0.2 0.3\nEND\n");
    const TrajectoryData g = ok(read_trajectory_materialized(trc, {}));
    const auto& kept = std::get<metadata::Gromos11>(g.metadata.format_metadata).trajectory;
    EXPECT_EQ(g.frames, kept.frames);
    // The frames kept in the metadata are equal to the returned ones but have their own storage,
    // so a change to one set does not show in the other.
    EXPECT_NE(g.frames[0].positions.data(), kept.frames[0].positions.data());
}

}  // namespace
}  // namespace korvalin::traj

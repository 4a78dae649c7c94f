/*
 * Checks the route from a file path to an open trajectory reader: first the choice of a format
 * from a path or a name, then the wording and codes of the errors, then read_trajectory itself on
 * small files written to a temporary directory. Most tests walk a table of cases with non-fatal
 * checks, so one failing row does not hide the rest. The exact texts are pinned because the same
 * string must come out of an error and of the diagnostic made from it. In the last test the order
 * of refusals matters as much as their kind, so several of its paths are deliberately never
 * created.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "traj/dispatch/format.hpp"
#include "traj/dispatch/io_error.hpp"
#include "traj/dispatch/stream.hpp"
#include "traj_fixture.hpp"

namespace korvalin::traj {
namespace {

using testing::TempDir;

// Inference works on the path text alone: none of these files exists.
TEST(TrajectoryFormat, Inference) {
    using F = std::optional<TrajectoryFormat>;
    struct Case {
        const char* path;
        F expected;
    };
    // A trailing compression suffix is dropped before the extension is looked up, so
    // "traj.xtc.zst" becomes "traj.xtc" and gives Xtc, while "x.gz" leaves "x", which has no
    // extension. Letter case and a trailing slash do not matter. A leading dot starts a hidden
    // name rather than an extension, so ".xtc" gives nothing, and neither does a bare "HISTORY".
    // Bytes that are not UTF-8 must also end in nullopt.
    const std::vector<Case> cases = {
        {"/data/RUN.XTC", TrajectoryFormat::Xtc},
        {"conf.gro", TrajectoryFormat::Gro},
        {"geometry.in", TrajectoryFormat::Aims},
        {"md.log", TrajectoryFormat::Gamess},
        {"x.nc", TrajectoryFormat::AmberNetcdf},
        {"t.history", TrajectoryFormat::DlPolyHistory},
        {"dir/run.trr/", TrajectoryFormat::Trr},
        {"a.b.NamdBin", TrajectoryFormat::Namd},
        {"HISTORY", std::nullopt},
        {".xtc", std::nullopt},
        {"run.", std::nullopt},
        {"traj.pdb", std::nullopt},
        {"traj.xtc.zst", TrajectoryFormat::Xtc},
        {"run.xtc.gz", TrajectoryFormat::Xtc},
        {"conf.GRO.GZ", TrajectoryFormat::Gro},
        {"dump.lammpstrj.bz2", TrajectoryFormat::LammpsDump},
        {"run.lammpstrj", TrajectoryFormat::LammpsDump},
        {"a.dump", TrajectoryFormat::LammpsDump},
        {"x.gz", std::nullopt},
        {"gz.gz", std::nullopt},
        {"/", std::nullopt},
        {"..", std::nullopt},
        {"", std::nullopt},
        {"bad.\xff\xfe", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(infer_format(c.path), c.expected) << c.path;
}

TEST(TrajectoryFormat, NamesAndParsing) {
    // The length of the comma-separated list, separators included. It changes with any format
    // added, removed or renamed, as does the joined text compared below.
    EXPECT_EQ(kTrajectoryFormatNames.size(), 186u);
    std::string joined;
    // The cast from an index needs the enumerators to run from 0 without gaps, and the joined text
    // equals the constant only if the constant lists the names in enumerator order. Each name must
    // also parse back to its own format.
    for (std::size_t i = 0; i < kTrajectoryFormatCount; ++i) {
        const auto format = static_cast<TrajectoryFormat>(i);
        if (i > 0) joined += ", ";
        joined += format_name(format);
        EXPECT_EQ(parse_format(format_name(format)), format);
    }
    EXPECT_EQ(joined, kTrajectoryFormatNames);
    // Accepted spellings beyond the names listed: both "netcdf" and "amber_netcdf" give the format
    // whose own name is written "amber-netcdf".
    EXPECT_EQ(parse_format("lammps_dump"), TrajectoryFormat::LammpsDump);
    EXPECT_EQ(parse_format("netcdf"), TrajectoryFormat::AmberNetcdf);
    EXPECT_EQ(parse_format("amber_netcdf"), TrajectoryFormat::AmberNetcdf);
    // The debug name is the enumerator's spelling, separate from the name that users type.
    EXPECT_EQ(debug_name(TrajectoryFormat::DlPolyHistory), "DlPolyHistory");

    // Letters in either case.
    EXPECT_EQ(parse_format("XTC"), TrajectoryFormat::Xtc);
    EXPECT_EQ(parse_format("Dl_Poly_Config"), TrajectoryFormat::DlPolyConfig);
    // The whole text has to match: a trailing space is not trimmed and "xtcc" is not taken for its
    // prefix "xtc". The error keeps the input exactly as given, next to the full list of names.
    for (const char* bad : {"", "xtc ", "xtcc", "ARC"}) {
        auto parsed = parse_format(bad);
        ASSERT_FALSE(parsed.has_value()) << bad;
        EXPECT_EQ(parsed.error().field, "format");
        EXPECT_EQ(parsed.error().value, bad);
        EXPECT_EQ(parsed.error().expected, kTrajectoryFormatNames);
        const core::Diagnostic d = parsed.error().to_diagnostic();
        EXPECT_EQ(d.code, core::Code::error(6104));
        EXPECT_EQ(parsed.error().message(), std::string("invalid policy value for format: ") + bad + " (expected " +
                                                std::string(kTrajectoryFormatNames) + ")");
    }
    // Having a name does not imply a streamed reader: Trz parses as a format but has none.
    EXPECT_TRUE(has_streamed_reader(TrajectoryFormat::Dcd));
    EXPECT_FALSE(has_streamed_reader(TrajectoryFormat::Trz));
}

// Each row is checked three ways: the error's own message, the code of its diagnostic, and the
// diagnostic's message, which must equal the first.
TEST(TrajectoryIoError, Messages) {
    using E = TrajectoryIoError;
    struct Case {
        E error;
        std::string message;
        unsigned code;
    };
    // A diagnostic with context, for the from_diagnostic row below. Its reason appears in
    // parentheses in the final message, its path does not, and its code 7101 passes through
    // unchanged.
    core::Diagnostic d = core::Diagnostic(core::Code::error(7101)).with_message("input could not be opened");
    d.context.push_back({"path", "a \"b\""});
    d.context.push_back({"reason", "No such file or directory"});
    const std::vector<Case> cases = {
        {E::from_trajectory(TrajectoryError::storage_limit(8472, 100)),
         "trajectory frame storage requires 8472 bytes, over the 100 byte limit", 7001},
        {E::unknown_format(), "trajectory format cannot be inferred from the path", 1001},
        {E::missing_units(), "trajectory format requires explicit unit options", 6103},
        {E::missing_atom_count_and_box(), "trajectory format requires explicit atom-count and box options", 6103},
        {E::inconsistent_metadata(), "trajectory metadata is inconsistent with its frames", 1201},
        {E::non_canonical_value(), "trajectory value is outside the canonical numeric representation", 1202},
        {E::read_only(), "selected trajectory format is read-only", 6103},
        {E::not_streamable(TrajectoryFormat::AmberNetcdf),
         "amber-netcdf files are read whole, not frame by frame; only xtc, trr and dcd files stream", 6103},
        {E::from_io(core::IoError::with_text("disk on fire")), "disk on fire", 7101},
        {E::from_diagnostic(d),
         "trajectory input could not be read: input could not be opened (No such file or directory)", 7101},
        {E::from_xtc(XtcError::invalid_frame()), "invalid XTC frame", 1401},
        {E::from_xtc(XtcError::invalid_frame().in_frame(3, 900)), "invalid XTC frame in frame 3 at byte 900", 1401},
        {E::from_xtc(XtcError::storage_limit(10, 5)), "XTC frame storage requires 10 bytes, over the 5 byte limit",
         7001},
        {E::from_trr(TrrError::truncated(12)), "truncated TRR data at byte 12", 1401},
        {E::from_dcd(DcdError::fortran_record(92)), "invalid DCD Fortran record at byte 92", 1401},
        {E::from_dcd(DcdError::io(IoErrorKind::NotFound)), "DCD I/O failed: NotFound", 7101},
        {E::from_trz(TrzError::invalid_header()), "invalid TRZ header", 1401},
        {E::from_namd(NamdError{}), "invalid NAMD binary coordinate snapshot", 1401},
        {E::from_gromos(GromosError::missing("TITLE")), "GROMOS11 trajectory is missing TITLE", 1201},
        {E::from_gro(GroError{}), "malformed GRO record", 1201},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.to_diagnostic().code, core::Code::error(c.code)) << c.message;
        EXPECT_EQ(c.error.to_diagnostic().message(), c.message);
    }
    // Pins the numeric values, so an enumerator inserted ahead of these two shows up here as a
    // failure.
    EXPECT_EQ(static_cast<int>(E::Kind::Dms), 28);
    EXPECT_EQ(static_cast<int>(E::Kind::EmptyFile), 29);
}

TEST(ReadTrajectory, Dispatch) {
    TempDir dir;
    const std::string trr = dir.write("run.trr", testing::trr_file({{.x = {0.1, 0.2, 0.3}}}));

    // The path does not exist, yet the error is about storage: the limit is checked before the
    // file is opened. One byte short, 8471 against 8472, is enough to be refused.
    auto low = read_trajectory(dir.path("missing.trr"), {8'471, std::nullopt});
    ASSERT_FALSE(low.has_value());
    EXPECT_EQ(low.error().kind, TrajectoryIoError::Kind::Trajectory);
    EXPECT_EQ(std::get<TrajectoryError>(low.error().payload), TrajectoryError::storage_limit(8'472, 8'471));
    // The limit is inclusive: with exactly 8472 bytes the check passes and the same path now fails
    // at opening.
    auto missing = read_trajectory(dir.path("missing.trr"), {8'472, std::nullopt});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, TrajectoryIoError::Kind::Diagnostic);
    EXPECT_EQ(missing.error().to_diagnostic().code, core::Code::error(7101));
    EXPECT_EQ(missing.error().to_diagnostic().context_value("reason"), "No such file or directory (os error 2)");
    // An empty file is refused as empty, in every streamed format.
    for (const char* name : {"empty.trr", "empty.xtc", "empty.dcd"}) {
        auto empty = read_trajectory(dir.write(name, std::string()), {100'000, std::nullopt});
        ASSERT_FALSE(empty.has_value()) << name;
        EXPECT_EQ(empty.error().kind, TrajectoryIoError::Kind::EmptyFile) << name;
        EXPECT_EQ(empty.error().message(), "the file is empty");
        EXPECT_EQ(empty.error().to_diagnostic().code, core::Code::error(7101));
    }

    // Neither this path nor "noext" below is ever written, so both refusals must come from
    // choosing the format, before any file access.
    auto nc = read_trajectory(dir.path("x.nc"), {1'000'000, std::nullopt});
    ASSERT_FALSE(nc.has_value());
    EXPECT_EQ(nc.error().message(),
              "amber-netcdf files are read whole, not frame by frame; only xtc, trr and dcd files stream");
    EXPECT_EQ(read_trajectory(dir.path("noext"), {1'000'000, std::nullopt}).error().message(),
              "trajectory format cannot be inferred from the path");
    // A limit of zero gets the XTC reader's own error, again ahead of noticing that the file is
    // absent.
    auto zero = read_trajectory(dir.path("a.xtc"), {0, std::nullopt});
    ASSERT_FALSE(zero.has_value());
    EXPECT_EQ(zero.error().kind, TrajectoryIoError::Kind::Xtc);
    EXPECT_EQ(zero.error().message(), "invalid XTC memory limit 0; it must be at least one byte");

    // A given format wins over the extension.
    testing::DcdSpec spec;
    spec.natoms = 2;
    spec.frames = {testing::dcd_axes(2, 0)};
    // DCD content under an .xtc name, read twice below: once with the format given, once with it
    // inferred.
    const std::string disguised = dir.write("run.xtc", testing::dcd_file(spec));
    auto as_dcd = read_trajectory(disguised, {1'000'000, TrajectoryFormat::Dcd});
    ASSERT_TRUE(as_dcd.has_value()) << as_dcd.error().message();
    EXPECT_EQ((*as_dcd)->format(), "dcd");
    // Without a given format the extension decides and the content is not probed, so the XTC
    // reader gets DCD bytes and fails.
    auto as_xtc = read_trajectory(disguised, {1'000'000, std::nullopt});
    ASSERT_FALSE(as_xtc.has_value());
    EXPECT_EQ(as_xtc.error().kind, TrajectoryIoError::Kind::Xtc);
    // The opposite mismatch, a TRR file read as DCD. The message quotes the first eight bytes
    // found, so this text depends on what trr_file writes at the start.
    auto bad_dcd = read_trajectory(trr, {1'000'000, TrajectoryFormat::Dcd});
    EXPECT_EQ(bad_dcd.error().message(),
              "DCD header marker is invalid: found the bytes 00 00 07 c9 00 00 00 0d, not a 4- or 8-byte marker of 84 "
              "followed by \"CORD\"");

    auto opened = read_trajectory(trr, {100'000, std::nullopt});
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ((*opened)->format(), "trr");
    EXPECT_EQ((*opened)->n_atoms(), 1u);
}

}  // namespace
}  // namespace korvalin::traj

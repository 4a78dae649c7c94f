#pragma once
// The errors of the container trajectory readers (H5MD, AMBER NetCDF, TNG,
// GSD, DMS). Each is one fixed-text variant plus what its message shows; the
// container library's own text travels behind a fixed prefix. No container
// library header is needed to hold or print them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvalin::traj {

// "[10, 5, 3]".
std::string bracketed_dimensions(const std::vector<std::uint64_t>& dimensions);

struct H5mdError {
    enum class Kind : std::uint8_t {
        Hdf5 = 0,
        InvalidMetadata = 1,
        MissingDataset = 2,
        Shape = 3,
        Units = 4,
        InconsistentSchema = 5,
        InvalidValue = 6,
        // No particles group was named and the file holds none, or several.
        ParticlesGroup = 7,
        // An HDF5 file without an "h5md" group (an MDTraj HDF5 file, say).
        NotH5md = 8,
    };
    Kind kind = Kind::Hdf5;
    std::string text;   // Hdf5: the reader's text; ParticlesGroup: the groups found; otherwise the dataset path
    std::string found;  // Units: the unit found; Shape: the expected text
    std::vector<std::uint64_t> dimensions;  // Shape

    static H5mdError hdf5(std::string text) { return {Kind::Hdf5, std::move(text), {}, {}}; }
    static H5mdError of(Kind kind) { return {kind, {}, {}, {}}; }
    static H5mdError missing(std::string path) { return {Kind::MissingDataset, std::move(path), {}, {}}; }
    static H5mdError units(std::string path, std::string found) {
        return {Kind::Units, std::move(path), std::move(found), {}};
    }
    static H5mdError particles_group(std::string found) { return {Kind::ParticlesGroup, std::move(found), {}, {}}; }
    static H5mdError shape(std::string path, std::vector<std::uint64_t> dims, std::string expected) {
        return {Kind::Shape, std::move(path), std::move(expected), std::move(dims)};
    }
    std::string message() const;
    // What to do about a file that is intact but is not what the reader
    // reads (not H5MD, another particles group, a unit not converted); none
    // for a file that may be damaged.
    std::optional<std::string_view> remedy() const;
    friend bool operator==(const H5mdError&, const H5mdError&) = default;
};

struct AmberNetcdfError {
    enum class Kind : std::uint8_t {
        NetCdf = 0,
        InvalidConvention = 1,
        MissingVariable = 2,
        Shape = 3,
        Units = 4,
        InconsistentSchema = 5,
        InvalidNumber = 6,
    };
    Kind kind = Kind::NetCdf;
    std::string text;                       // NetCdf: the reader's text; otherwise the variable name
    std::string found;                      // Units: the units found; Shape: the expected text
    std::vector<std::uint64_t> dimensions;  // Shape

    static AmberNetcdfError netcdf(std::string text) { return {Kind::NetCdf, std::move(text), {}, {}}; }
    static AmberNetcdfError of(Kind kind) { return {kind, {}, {}, {}}; }
    static AmberNetcdfError missing(std::string name) { return {Kind::MissingVariable, std::move(name), {}, {}}; }
    static AmberNetcdfError units(std::string name, std::string found) {
        return {Kind::Units, std::move(name), std::move(found), {}};
    }
    static AmberNetcdfError shape(std::string name, std::vector<std::uint64_t> dims, std::string expected) {
        return {Kind::Shape, std::move(name), std::move(expected), std::move(dims)};
    }
    std::string message() const;
    // As H5mdError::remedy: not of the AMBER convention, or units not read.
    std::optional<std::string_view> remedy() const;
    friend bool operator==(const AmberNetcdfError&, const AmberNetcdfError&) = default;
};

struct TngError {
    enum class Kind : std::uint8_t {
        Container = 0,
        InvalidShape = 1,
        InvalidNumber = 2,
        NonUniformSteps = 3,
        // An intact block in a compression korvalin does not decode.
        UnsupportedCodec = 4,
    };
    Kind kind = Kind::Container;
    std::string text;  // Container: the container reader's text; UnsupportedCodec: the block and its codec

    static TngError container(std::string text) { return {Kind::Container, std::move(text)}; }
    static TngError unsupported_codec(std::string text) { return {Kind::UnsupportedCodec, std::move(text)}; }
    static TngError of(Kind kind) { return {kind, {}}; }
    std::string message() const;
    // As H5mdError::remedy: a compression korvalin does not decode.
    std::optional<std::string_view> remedy() const;
    friend bool operator==(const TngError&, const TngError&) = default;
};

struct GsdError {
    enum class Kind : std::uint8_t { LengthConversion = 0, Container = 1, NotHoomd = 2, InvalidFrame = 3 };
    Kind kind = Kind::LengthConversion;
    std::string text;  // Container: the container reader's text

    static GsdError container(std::string text) { return {Kind::Container, std::move(text)}; }
    static GsdError of(Kind kind) { return {kind, {}}; }
    std::string message() const;
    // As H5mdError::remedy: a GSD file of another schema.
    std::optional<std::string_view> remedy() const;
    friend bool operator==(const GsdError&, const GsdError&) = default;
};

struct DmsError {
    enum class Kind : std::uint8_t {
        Sqlite = 0,
        MissingTable = 1,
        MissingColumn = 2,
        IncompatibleColumnType = 3,
        NonContiguousParticleIds = 4,
        InvalidParticle = 5,
        InvalidBond = 6,
        InvalidGlobalCell = 7,
        InvalidVersion = 8,
        // The queries ran past the read's budget of SQLite instructions (a
        // view that never ends, say) while reading one table.
        StepBudget = 9,
    };
    Kind kind = Kind::Sqlite;
    std::string text;         // Sqlite: the failure's text; MissingTable/Column, ColumnType, StepBudget: the table
    std::string column;       // MissingColumn, IncompatibleColumnType
    std::int64_t first = 0;   // InvalidParticle: the id; InvalidBond: p0; StepBudget: the budget
    std::int64_t second = 0;  // InvalidBond: p1

    static DmsError sqlite(std::string text) { return {Kind::Sqlite, std::move(text), {}, 0, 0}; }
    static DmsError of(Kind kind) { return {kind, {}, {}, 0, 0}; }
    static DmsError missing_table(std::string table) { return {Kind::MissingTable, std::move(table), {}, 0, 0}; }
    static DmsError missing_column(std::string table, std::string column) {
        return {Kind::MissingColumn, std::move(table), std::move(column), 0, 0};
    }
    static DmsError incompatible(std::string table, std::string column) {
        return {Kind::IncompatibleColumnType, std::move(table), std::move(column), 0, 0};
    }
    static DmsError invalid_particle(std::int64_t id) { return {Kind::InvalidParticle, {}, {}, id, 0}; }
    static DmsError invalid_bond(std::int64_t p0, std::int64_t p1) { return {Kind::InvalidBond, {}, {}, p0, p1}; }
    static DmsError step_budget(std::string table, std::int64_t budget) {
        return {Kind::StepBudget, std::move(table), {}, budget, 0};
    }
    std::string message() const;
    // As H5mdError::remedy: an SQLite file that is not a DMS system.
    std::optional<std::string_view> remedy() const;
    friend bool operator==(const DmsError&, const DmsError&) = default;
};

}  // namespace korvalin::traj

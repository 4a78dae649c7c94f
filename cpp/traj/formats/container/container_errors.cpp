/*
 * Words the errors of the container readers: message() says what went wrong, and remedy() says
 * what the user can do when the kind of failure allows advice. Both choose by kind, which also
 * decides what the shared text, found and number fields mean, so a field is read only under the
 * kinds that fill it. Messages are built anew as strings, while remedies are views of fixed text.
 */
#include "traj/formats/container/container_errors.hpp"

#include "traj/formats/netcdf/classic_file.hpp"

namespace korvalin::traj {

// The separator goes before each entry but the first, so one dimension gives "[7]" and an empty
// list "[]".
std::string bracketed_dimensions(const std::vector<std::uint64_t>& dimensions) {
    std::string out = "[";
    for (std::size_t i = 0; i < dimensions.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(dimensions[i]);
    }
    return out + "]";
}

// The one kind that breaks out of the switch shares the final return with any value outside the
// enumerators. Without a default label, compilers can warn when a new kind has no case.
std::string H5mdError::message() const {
    switch (kind) {
        case Kind::Hdf5: return "HDF5 error: " + text;
        case Kind::InvalidMetadata: return "invalid H5MD metadata";
        case Kind::MissingDataset: return "required H5MD dataset '" + text + "' is absent";
        case Kind::Shape:
            // Here found holds the shape that was wanted, not the one met: dimensions {10, 5} with
            // found "[10, 5, 3]" read "has shape [10, 5], expected [10, 5, 3]".
            return "H5MD dataset '" + text + "' has shape " + bracketed_dimensions(dimensions) + ", expected " + found;
        case Kind::Units: return "H5MD dataset '" + text + "' has unsupported units '" + found + "'";
        case Kind::InconsistentSchema: return "H5MD frames do not share one consistent schema";
        case Kind::ParticlesGroup:
            // An empty text means that no group exists; otherwise it is the list of groups, put
            // into the sentence as it stands. remedy() makes the same test, so the two must change
            // together.
            if (text.empty()) return "the H5MD file holds no particles group";
            return "the H5MD file holds the particles groups " + text + "; name the one to read";
        case Kind::NotH5md: return "the HDF5 file is not H5MD: it holds no 'h5md' group";
        case Kind::InvalidValue: break;
    }
    return "H5MD contains an invalid value";
}

namespace {

// A view of a string literal, so what remedy() returns stays valid after the error object is gone.
constexpr std::string_view kUnitsRemedy =
    "the file is intact, in a unit korvalin does not convert: lengths, times, velocities and forces are read in the "
    "units of SI and of simulation engines (nm, angstrom, ps, fs, ns, AKMA, kJ/mol, kcal/mol and their products)";

}  // namespace

// Kinds without a case, such as Hdf5 and Shape, give no advice. A new kind gets none either, and
// the default label keeps the compiler from pointing that out.
std::optional<std::string_view> H5mdError::remedy() const {
    switch (kind) {
        case Kind::NotH5md:
            return "korvalin reads H5MD files (an 'h5md' group, the frames under 'particles'); an MDTraj HDF5 file "
                   "is read by MDTraj, which can write its frames as DCD, XTC or AMBER NetCDF";
        case Kind::MissingDataset:
            return "the file is intact but holds no such dataset: name the particles group that holds the positions "
                   "with group= (left out, the file's only group is read)";
        case Kind::Units: return kUnitsRemedy;
        case Kind::ParticlesGroup:
            // Naming a group cannot help when there is none, so the two situations get different
            // advice.
            if (text.empty()) return "the file is intact but holds no frames: its 'particles' group is empty";
            return "the file is intact: name the particles group to read with group= (one of those listed)";
        case Kind::InvalidMetadata:
            return "korvalin reads H5MD 1.1 files with a named creator and a box periodic in all three dimensions or "
                   "in none";
        default: return std::nullopt;
    }
}

std::optional<std::string_view> AmberNetcdfError::remedy() const {
    switch (kind) {
        case Kind::InvalidConvention:
            return "the file is NetCDF but not of the AMBER convention (Conventions AMBER or AMBERRESTART, "
                   "ConventionVersion 1.0), which korvalin reads";
        case Kind::MissingVariable:
            return "the file is NetCDF but lacks what an AMBER trajectory or restart holds: its positions in "
                   "'coordinates'";
        case Kind::NetCdf:
            // The match is on the start of the stored text, so the reader's text must be kept
            // without anything put before it; message() adds its "NetCDF error: " prefix only to
            // its own result.
            if (text.starts_with(classic::kNotClassicNetcdf)) {
                return "korvalin reads classic NetCDF files, as AMBER writes them; a NetCDF-4 file (whose bytes "
                       "begin as HDF5) is converted by `nccopy -k cdf5 in.nc out.nc`";
            }
            // Any other NetCDF failure ends here without advice instead of running on into the
            // units case.
            return std::nullopt;
        case Kind::Units:
            return "the file is intact, in units the AMBER convention does not name: korvalin reads coordinates in "
                   "angstrom, times in picoseconds (or femtoseconds, nanoseconds), velocities in "
                   "angstrom/picosecond (or angstrom/femtosecond) and forces in kilocalorie/mole/angstrom";
        default: return std::nullopt;
    }
}

// The other kinds get no advice, since the text below calls the file intact and that holds only
// for an undecoded compression.
std::optional<std::string_view> TngError::remedy() const {
    if (kind != Kind::UnsupportedCodec) return std::nullopt;
    return "the file is intact, but its positions are compressed in a way korvalin does not decode: `gmx trjconv "
           "-f in.tng -o out.xtc` writes them as XTC (or TRR), which korvalin reads";
}

std::optional<std::string_view> GsdError::remedy() const {
    if (kind == Kind::NotHoomd) return "the file is GSD but not of the HOOMD schema, which korvalin reads";
    return std::nullopt;
}

// A table or column that is absent or of the wrong type suggests another kind of SQLite file, so
// the three share one answer. Bad ids, particles, bonds, cells or versions get none.
std::optional<std::string_view> DmsError::remedy() const {
    switch (kind) {
        case Kind::MissingTable:
        case Kind::MissingColumn:
        case Kind::IncompatibleColumnType:
            return "the file is SQLite but not a DMS system: korvalin reads Desmond DMS files (a particle table of "
                   "ids and positions, a bond table)";
        default: return std::nullopt;
    }
}

// As in H5mdError::message, found is the expected shape under Shape but the units met under Units.
std::string AmberNetcdfError::message() const {
    switch (kind) {
        case Kind::NetCdf: return "NetCDF error: " + text;
        case Kind::InvalidConvention: return "invalid AMBER NetCDF convention metadata";
        case Kind::MissingVariable: return "AMBER NetCDF variable '" + text + "' is required";
        case Kind::Shape:
            return "AMBER NetCDF variable '" + text + "' has shape " + bracketed_dimensions(dimensions) +
                   ", expected " + found;
        case Kind::Units: return "AMBER NetCDF variable '" + text + "' has unsupported units '" + found + "'";
        case Kind::InconsistentSchema: return "AMBER NetCDF frames do not share one consistent schema";
        case Kind::InvalidNumber: break;
    }
    return "AMBER NetCDF contains an invalid numeric value";
}

std::string TngError::message() const {
    switch (kind) {
        case Kind::Container: return "TNG container error: " + text;
        case Kind::InvalidShape: return "invalid TNG trajectory shape";
        case Kind::InvalidNumber: return "invalid TNG numeric value";
        // The text stands as the subject of the sentence, so callers must supply a noun phrase,
        // not a full sentence.
        case Kind::UnsupportedCodec: return "TNG " + text + " is a compression korvalin does not decode";
        case Kind::NonUniformSteps: break;
    }
    return "TNG simulation steps are not uniformly increasing";
}

// Only Container shows the stored text; the other kinds have fixed wording.
std::string GsdError::message() const {
    switch (kind) {
        case Kind::LengthConversion: return "GSD requires an explicit positive length conversion";
        case Kind::Container: return "GSD container error: " + text;
        case Kind::NotHoomd: return "GSD file is not a HOOMD-schema trajectory";
        case Kind::InvalidFrame: break;
    }
    return "invalid HOOMD GSD frame";
}

// The two numbers change meaning with the kind: first is a particle id, the first end of a bond or
// an instruction budget, and second is used for bonds alone.
std::string DmsError::message() const {
    switch (kind) {
        case Kind::Sqlite: return "DMS SQLite operation failed: " + text;
        case Kind::MissingTable: return "DMS is missing required table " + text;
        case Kind::MissingColumn: return "DMS table " + text + " is missing required column " + column;
        case Kind::IncompatibleColumnType:
            // Table and column are joined by a dot, so "particle" and "x" give "DMS column
            // particle.x has an incompatible declared type".
            return "DMS column " + text + "." + column + " has an incompatible declared type";
        case Kind::NonContiguousParticleIds: return "DMS particle ids must be contiguous and start at zero";
        case Kind::InvalidParticle: return "invalid DMS particle record with id " + std::to_string(first);
        case Kind::InvalidBond:
            return "invalid DMS bond (" + std::to_string(first) + ", " + std::to_string(second) + ")";
        case Kind::InvalidGlobalCell: return "DMS global_cell must contain exactly ids 0, 1, and 2 (or 1, 2, and 3)";
        // remedy() has nothing for this kind, so the likely cause is named in the message itself.
        case Kind::StepBudget:
            return "DMS query of table " + text + " ran past the read's budget of " + std::to_string(first) +
                   " SQLite instructions; the file may define it as a view that never ends";
        case Kind::InvalidVersion: break;
    }
    return "invalid DMS version table";
}

}  // namespace korvalin::traj

#include "traj/formats/container/container_errors.hpp"

namespace korvalin::traj {

std::string bracketed_dimensions(const std::vector<std::uint64_t>& dimensions) {
    std::string out = "[";
    for (std::size_t i = 0; i < dimensions.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(dimensions[i]);
    }
    return out + "]";
}

std::string H5mdError::message() const {
    switch (kind) {
        case Kind::Hdf5: return "HDF5 error: " + text;
        case Kind::InvalidMetadata: return "invalid H5MD metadata";
        case Kind::MissingDataset: return "required H5MD dataset '" + text + "' is absent";
        case Kind::Shape:
            return "H5MD dataset '" + text + "' has shape " + bracketed_dimensions(dimensions) + ", expected " + found;
        case Kind::Units: return "H5MD dataset '" + text + "' has unsupported units '" + found + "'";
        case Kind::InconsistentSchema: return "H5MD frames do not share one consistent schema";
        case Kind::ParticlesGroup:
            if (text.empty()) return "the H5MD file holds no particles group";
            return "the H5MD file holds the particles groups " + text + "; name the one to read";
        case Kind::InvalidValue: break;
    }
    return "H5MD contains an invalid value";
}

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
        case Kind::NonUniformSteps: break;
    }
    return "TNG simulation steps are not uniformly increasing";
}

std::string GsdError::message() const {
    switch (kind) {
        case Kind::LengthConversion: return "GSD requires an explicit positive length conversion";
        case Kind::Container: return "GSD container error: " + text;
        case Kind::NotHoomd: return "GSD file is not a HOOMD-schema trajectory";
        case Kind::InvalidFrame: break;
    }
    return "invalid HOOMD GSD frame";
}

std::string DmsError::message() const {
    switch (kind) {
        case Kind::Sqlite: return "DMS SQLite operation failed: " + text;
        case Kind::MissingTable: return "DMS is missing required table " + text;
        case Kind::MissingColumn: return "DMS table " + text + " is missing required column " + column;
        case Kind::IncompatibleColumnType:
            return "DMS column " + text + "." + column + " has an incompatible declared type";
        case Kind::NonContiguousParticleIds: return "DMS particle ids must be contiguous and start at zero";
        case Kind::InvalidParticle: return "invalid DMS particle record with id " + std::to_string(first);
        case Kind::InvalidBond:
            return "invalid DMS bond (" + std::to_string(first) + ", " + std::to_string(second) + ")";
        case Kind::InvalidGlobalCell: return "DMS global_cell must contain exactly ids 0, 1, and 2 (or 1, 2, and 3)";
        case Kind::StepBudget:
            return "DMS query of table " + text + " ran past the read's budget of " + std::to_string(first) +
                   " SQLite instructions; the file may define it as a view that never ends";
        case Kind::InvalidVersion: break;
    }
    return "invalid DMS version table";
}

}  // namespace korvalin::traj

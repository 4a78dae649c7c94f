/*
 * Builds table identities from copied texts, and formats identities and text errors as one line
 * for display.
 */
#include "chem/tables/table_identity.hpp"

namespace korvalin::chem {

TableIdentity TableIdentity::supplied(std::string_view name, std::string_view version, std::string_view source,
                                      std::string_view licence) {
    return TableIdentity{std::string(name), std::string(version), std::string(source), std::string(licence)};
}

std::string TableIdentity::display() const {
    std::string out;
    // The 24 covers the 23 characters of fixed text added around the four fields.
    out.reserve(name.size() + version.size() + source.size() + licence.size() + 24);
    out.append(name).append(" ").append(version);
    out.append(" (source: ").append(source).append("; licence: ").append(licence).append(")");
    return out;
}

std::string TableTextError::display() const {
    std::string out(what);
    // Lines count from 1, so 0 can stand for the whole table and drops the ", line N" part.
    if (line != 0) out.append(", line ").append(std::to_string(line));
    out.append(": ").append(message);
    return out;
}

}  // namespace korvalin::chem

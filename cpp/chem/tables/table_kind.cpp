/*
 * Decodes a table of a kind known only at run time, through the function pointer in its KindOps.
 * decode_file reads the bytes, checks them against their recorded digest and passes them to
 * decode_bytes, which supplies a fallback identity and calls the decoder. Failures of each step
 * come back as a TableError that names the origin.
 */
#include "chem/tables/table_kind.hpp"

#include "chem/tables/table_file.hpp"
#include "chem/tables/table_text.hpp"

namespace korvalin::chem {

std::string_view origin_word(TableOrigin origin) noexcept {
    switch (origin) {
        case TableOrigin::User: return "user";
        case TableOrigin::Cache: return "cache";
        case TableOrigin::Memory: break;
    }
    return "memory";
}

std::expected<ErasedTable, TableError> decode_bytes(const KindOps& kind, std::string_view bytes, std::string origin,
                                                    TableOrigin source) {
    // A caller's file of kind "vdw-radii" gets the fallback name "user-vdw-radii".
    std::string fallback_name(origin_word(source));
    fallback_name.append("-").append(kind.profile_key);
    // The identity copies the origin, which leaves the string free to be moved into the error
    // below.
    TableIdentity fallback = TableIdentity::supplied(fallback_name, "supplied", origin, "unspecified");
    std::expected<ErasedTable, TableTextError> decoded = kind.decode(bytes, std::move(fallback));
    if (!decoded)
        return std::unexpected(TableError{TableError::Malformed{std::move(origin), std::move(decoded.error())}});
    return std::move(*decoded);
}

std::expected<ErasedTable, TableError> decode_file(const KindOps& kind, const std::string& path, TableOrigin source,
                                                   bool missing_is_absent) {
    std::string origin = display_path(path);
    std::expected<std::string, core::IoError> bytes = read_whole_file(path);
    if (!bytes) {
        // With the flag unset, a missing file is reported as CannotRead like other read failures.
        if (missing_is_absent && bytes.error().is_not_found()) {
            return std::unexpected(TableError{TableError::MissingFile{std::move(origin), kind.profile_key}});
        }
        return std::unexpected(TableError{TableError::CannotRead{std::move(origin), bytes.error().message()}});
    }
    // A stored table records the digest of its rows: one edited since is
    // refused, never used as the table it names.
    if (rows_differ_from_record(*bytes)) {
        return std::unexpected(TableError{TableError::Malformed{
            origin, TableTextError{"its rows differ from the rows-sha256 it records: the table was edited after "
                                   "it was stored; fetch it again",
                                   "stored table", 0}}});
    }
    return decode_bytes(kind, *bytes, std::move(origin), source);
}

}  // namespace korvalin::chem

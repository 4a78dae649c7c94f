// The atom table of a structure written to an Arrow IPC file or a Parquet
// file, one record batch (atom chunk) at a time, with the caller's metadata
// merged into the file schema. The file is written beside `path` and moved
// over it only when complete: a failed write leaves `path` as it was.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <string>

#include "core/structure/structure.hpp"
#include "interop/columnar/table_file.hpp"

namespace korvalin::interop::file {

using FileMetadata = std::map<std::string, std::string>;

std::expected<void, columnar::TableFileError> write_atoms_ipc(const core::Structure& structure,
                                                              const std::filesystem::path& path, FileMetadata metadata);
std::expected<void, columnar::TableFileError> write_atoms_parquet(const core::Structure& structure,
                                                                  const std::filesystem::path& path,
                                                                  FileMetadata metadata);

}  // namespace korvalin::interop::file

#include "traj/formats/container/file_bytes.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace korvalin::traj::container {

std::expected<std::vector<std::uint8_t>, std::string> read_file(const std::string& path) {
  const auto fail = [&path](const char* what) {
    return std::unexpected(std::string(what) + " '" + path + "': " + std::strerror(errno));
  };
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return fail("cannot open");
  std::vector<std::uint8_t> bytes;
  // One read of the size the file has now, then whatever it grew by.
  if (std::fseek(file.get(), 0, SEEK_END) == 0) {
    const long size = std::ftell(file.get());
    if (size > 0) bytes.resize(static_cast<std::size_t>(size));
    std::rewind(file.get());
  }
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file.get()));
  std::uint8_t chunk[1 << 16];
  while (!std::ferror(file.get())) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (got < sizeof chunk) break;
  }
  if (std::ferror(file.get())) return fail("cannot read");
  return bytes;
}

}  // namespace korvalin::traj::container


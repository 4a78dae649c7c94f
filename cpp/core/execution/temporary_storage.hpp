#pragma once
// The temporary disk storage of an execution context: a directory and a byte
// capacity from which spill files and workspaces reserve what they may write.

#include <atomic>
#include <cstdint>
#include <filesystem>

namespace korvalin::core {

struct TemporaryStorage {
    TemporaryStorage(std::filesystem::path dir, std::uint64_t bytes) : directory(std::move(dir)), capacity(bytes) {}
    TemporaryStorage(const TemporaryStorage&) = delete;
    TemporaryStorage& operator=(const TemporaryStorage&) = delete;

    std::filesystem::path directory;
    std::uint64_t capacity;
    // Bytes currently reserved by live spill files, artifacts and workspaces (<= capacity).
    std::atomic<std::uint64_t> reserved{0};
    // Running total of bytes written to spill files; only grows.
    std::atomic<std::uint64_t> written{0};
};

}  // namespace korvalin::core

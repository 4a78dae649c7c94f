#pragma once
// Helpers of the reference-table tests: a private temporary directory, a
// working-directory guard, file times set by hand, and two small table kinds
// that count their decodes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "chem/tables/table_kind.hpp"
#include "chem/tables/table_text.hpp"

namespace korvalin::chem::testing {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvalin-chem-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string str() const { return path_.string(); }
    std::string path(std::string_view relative) const { return (path_ / relative).string(); }

    // Writes a file (creating its folders) and returns its path.
    std::string write(std::string_view relative, std::string_view text) const {
        const std::filesystem::path file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out) throw std::runtime_error("cannot write " + file.string());
        return file.string();
    }

private:
    std::filesystem::path path_;
};

// Runs the scope inside another working directory.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& path) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~WorkingDirectory() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

// Sets a file's modification time, so that tests never wait for the clock.
inline void set_mtime(const std::string& path, long seconds, long nanoseconds = 0) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed");
}

// The four identity headers with the given name.
inline std::string headers(std::string_view name, std::string_view version = "1") {
    std::string text = "name: ";
    text.append(name).append("\nversion: ").append(version).append("\nsource: test\nlicence: MIT\n");
    return text;
}

// A table kind of identity headers only, without a built-in table or a
// default profile line. Counts its decodes.
struct Probe {
    static constexpr std::string_view profile_key = "probe-table";
    static constexpr std::string_view kind_word = "probe";
    static inline std::atomic<int> decodes{0};

    static std::expected<Provided<Probe>, TableTextError> decode(std::string_view bytes, TableIdentity) {
        ++decodes;
        const auto text = text_of("probe table", bytes);
        if (!text) return std::unexpected(text.error());
        IdentityOnly lines;
        auto identity = read_table(*text, "probe table", lines);
        if (!identity) return std::unexpected(identity.error());
        return Provided<Probe>{std::move(*identity), Probe{}};
    }
};

// A table kind whose format carries no identity: it keeps the fallback and
// the text's length, and refuses the text "bad".
struct Opaque {
    static constexpr std::string_view profile_key = "opaque-table";
    static constexpr std::string_view kind_word = "opaque";
    static inline std::atomic<int> decodes{0};

    std::size_t length = 0;

    static std::expected<Provided<Opaque>, TableTextError> decode(std::string_view bytes, TableIdentity fallback) {
        ++decodes;
        if (bytes == "bad") return std::unexpected(TableTextError{"bad text", "opaque table", 0});
        return Provided<Opaque>{std::move(fallback), Opaque{bytes.size()}};
    }
};

}  // namespace korvalin::chem::testing

/*
 * Backs the targets' checks by turning a false condition into a message on stderr and an abort.
 * The rendering and scratch-file helpers report through the same check, so an empty message or a
 * failed write also ends the run.
 */
#include "fuzz_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "core/diagnostic/render.hpp"

namespace korvalin::fuzz {

void render_all(std::span<const core::Diagnostic> findings, std::string_view source) {
    std::string out;
    std::set<core::Code> codes;
    for (std::size_t i = 0; i < findings.size(); ++i) {
        const core::Diagnostic& d = findings[i];
        // Inserted outside the condition below, whose short circuit would otherwise leave codes
        // from the first 512 findings unrecorded and count them as new at index 512.
        const bool first_of_code = codes.insert(d.code).second;
        out.clear();
        if (i < kLongForms || first_of_code || i + 1 == findings.size())
            core::Rendered{d, source, std::string_view("input"), true}.write_to(out);
        out += d.to_string();
        require(!d.message().empty(), "a finding without a message");
    }
}

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

namespace {

struct ScratchDir {
    std::filesystem::path dir;
    std::map<std::string, std::string, std::less<>> paths;  // suffix -> path
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvalin-fuzz-XXXXXX").string();
        // mkdtemp overwrites the X's in place, so pattern holds the real directory name
        // afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        dir = pattern;
    }
    ~ScratchDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

}  // namespace

const std::string& scratch_file(std::span<const std::uint8_t> bytes, std::string_view suffix) {
    static ScratchDir scratch;
    auto it = scratch.paths.find(suffix);
    if (it == scratch.paths.end()) {
        it = scratch.paths.emplace(std::string(suffix), (scratch.dir / ("input" + std::string(suffix))).string()).first;
    }
    // One path per suffix: a later call with the same suffix replaces the earlier contents.
    std::ofstream file(it->second, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing first flushes the buffer, so a late write error shows in the stream state tested
    // next.
    file.close();
    require(static_cast<bool>(file), "the scratch file could not be written");
    return it->second;
}

}  // namespace korvalin::fuzz

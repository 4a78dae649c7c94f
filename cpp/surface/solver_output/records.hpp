#pragma once
// Reading an external surface program's plain-text output: a stream of
// decimal numbers grouped into fixed-width records (a record may span lines,
// a line may not run past the record it completes), lines of at most 1024
// bytes, a byte budget per file, and the mesh one output component becomes.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/execution/cancellation.hpp"
#include "core/io/file_handle.hpp"
#include "surface/shape/triangulation.hpp"
#include "surface/solver_output/output_error.hpp"

namespace korvalin::surface {

inline constexpr std::size_t kOutputLineLimit = 1024;
inline constexpr std::size_t kOutputBlock = 8192;

// Space, tab, line feed, form feed, carriage return (not vertical tab).
inline bool is_output_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// One decimal number: optional sign, digits with an optional point (one side
// may be empty), optional exponent; "inf", "infinity" and "nan" in any case.
// "invalid number" otherwise. Overflow reads as infinity, underflow as zero.
std::expected<double, SurfaceOutputError> parse_output_number(std::string_view token);

// The reader of one output file.
class Records {
public:
    static std::expected<Records, SurfaceOutputError> open(const std::filesystem::path& path, std::uint64_t budget,
                                                           const core::CancellationToken& token);
    // Fills `record` (its size is the width) and returns true, or false at the
    // end of the file.
    std::expected<bool, SurfaceOutputError> next(std::span<double> record);
    std::uint64_t consumed() const noexcept { return consumed_; }

private:
    Records(core::FileHandle file, std::uint64_t budget, const core::CancellationToken& token)
        : file_(std::move(file)), budget_(budget), token_(token) {}
    // The next line without its line feed; false at the end of the file.
    std::expected<bool, SurfaceOutputError> read_line();

    core::FileHandle file_;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kOutputBlock);
    std::size_t position_ = 0, length_ = 0;
    bool at_end_ = false;
    std::string line_;
    std::uint64_t consumed_ = 0;
    std::uint64_t budget_;
    core::CancellationToken token_;
};

// One output component as a mesh with the program's normals.
struct MolecularSurfaceMesh {
    IndexedSurfaceMesh mesh;
    std::vector<std::uint32_t> atom_rows;  // one source row per vertex
    std::uint64_t discarded_degenerate_faces = 0;
};

// Builds the component: it must hold a triangle, every face must address a
// vertex, and no face may be degenerate.
std::expected<MolecularSurfaceMesh, SurfaceOutputError> finish(
    std::vector<SurfaceVertex> positions, std::vector<SurfaceVertex> normals, std::vector<std::uint32_t> atom_rows,
    std::vector<SurfaceFace> faces, std::uint64_t discarded_degenerate_faces, const core::CancellationToken& token);

}  // namespace korvalin::surface

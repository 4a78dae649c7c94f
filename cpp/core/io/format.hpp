#pragma once
// Structure-file formats: their words, the file-name extensions that name them
// and the content signatures by which an input is recognised.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::core {

class InputBuffer;

enum class Format : std::uint8_t {
    Auto = 0,
    Mmcif = 1,
    Pdbml = 2,
    BinaryCif = 3,
    Mmtf = 4,
    Pdb = 5,
    Pqr = 6,
    Pdbqt = 7,
    Sdf = 8,  // single MOL records and multi-record SDF files alike
    Mol2 = 9,
    SmallMoleculeCif = 10,
};

inline constexpr std::size_t kFormatCount = 11;

/// The canonical word: "auto", "mmcif", "pdbml", "bcif", "mmtf", "pdb", "pqr",
/// "pdbqt", "sdf", "mol2", "smallcif".
std::string_view format_word(Format format) noexcept;

/// The canonical words in order, joined by ", " (the list shown to users).
std::string_view format_words_expected() noexcept;

/// The format a word names ("cif", "MMCIF", "ent", "mol", "binarycif", ...),
/// matched whole and ASCII case-insensitively; nothing is trimmed.
std::optional<Format> parse_format(std::string_view word) noexcept;

/// The format a file name's extension names, looking past a compression
/// extension ("gz", "xz", "bz2", "zst"): "1abc.cif.gz" is mmCIF, "x.gz" nothing.
std::optional<Format> format_from_name(std::string_view name) noexcept;

/// True when `bytes` (the start of an input, or all of it) carry the content
/// signature of `format`. `Auto` and `Pqr` are never recognised.
bool format_recognises(Format format, std::span<const std::uint8_t> bytes) noexcept;

/// The PDB signature: one of the first 64 lines begins with "ATOM  ",
/// "HETATM", "HEADER", "CRYST1" or "MODEL ".
bool recognises_pdb(std::span<const std::uint8_t> bytes) noexcept;

/// A requested format other than `Auto` is returned unchanged. Otherwise the
/// content decides first, then the name; E1001 when neither does.
std::expected<Format, Diagnostic> detect_format(Format requested, const InputBuffer& buffer,
                                                std::optional<std::string_view> name);

}  // namespace korvalin::core

#include "core/io/format.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/io/input_buffer.hpp"
#include "core/diagnostic/render.hpp"

namespace korvalin::core {

namespace {

struct FormatRow {
    Format format;
    std::string_view word;
    std::array<std::string_view, 2> accepted;    // words `parse_format` accepts
    std::array<std::string_view, 2> extensions;  // extensions `format_from_name` recognises
};

constexpr std::array<FormatRow, kFormatCount> kFormats{{
    {Format::Auto, "auto", {"auto", ""}, {"", ""}},
    {Format::Mmcif, "mmcif", {"cif", "mmcif"}, {"cif", "mmcif"}},
    {Format::Pdbml, "pdbml", {"xml", "pdbml"}, {"xml", "pdbml"}},
    {Format::BinaryCif, "bcif", {"bcif", "binarycif"}, {"bcif", ""}},
    {Format::Mmtf, "mmtf", {"mmtf", ""}, {"mmtf", ""}},
    {Format::Pdb, "pdb", {"pdb", "ent"}, {"pdb", "ent"}},
    {Format::Pqr, "pqr", {"pqr", ""}, {"pqr", ""}},
    {Format::Pdbqt, "pdbqt", {"pdbqt", ""}, {"pdbqt", ""}},
    {Format::Sdf, "sdf", {"sdf", "mol"}, {"sdf", "mol"}},
    {Format::Mol2, "mol2", {"mol2", ""}, {"mol2", ""}},
    {Format::SmallMoleculeCif, "smallcif", {"smallcif", ""}, {"", ""}},
}};

constexpr std::array<std::string_view, 4> kCompressionExtensions{"gz", "xz", "bz2", "zst"};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view text_of(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

/// Whether `line` starts with the literal `prefix`: a length test and a
/// compare of known size, which the compiler does in place (format detection
/// tries every line of a file's head against several of these).
template <std::size_t N>
bool has_prefix(std::string_view line, const char (&prefix)[N]) noexcept {
    return line.size() >= N - 1 && std::memcmp(line.data(), prefix, N - 1) == 0;
}

/// The first lines of a text, split once for every test that looks at them:
/// the content tests read at most the first 256. Lines end at line feeds,
/// one trailing carriage return removed; a final piece without a line feed
/// (empty too) is a line as well. The line feeds are found 64 bytes at a
/// time. The first 64 lines, which every test but one looks at, are kept as
/// offsets; past them the lines are only counted, and the bytes they cover
/// (`rest()`) are looked through whole by the test that reads them.
class Head {
public:
    static constexpr std::size_t kLines = 256;
    static constexpr std::size_t kKept = 64;
    // The lines are looked for in the first megabyte only: a text without
    // line feeds (gigabytes of blanks or zeros) is not read through; the
    // line the limit cuts ends there.
    static constexpr std::size_t kBytes = std::size_t{1} << 20;

    explicit Head(std::string_view text) : text_(text) {
        const char* bytes = text.data();
        const std::size_t n = std::min(text.size(), kBytes);
        cut_ = n < text.size();
        std::size_t start = 0;
        std::size_t at = 0;
        // The line from `start` to the line feed at `end`.
        const auto line_to = [&](std::size_t end) {
            if (lines_ < kKept) {
                add(start, end);
                start = end + 1;
            }
            if (++lines_ == kKept) rest_begin_ = end + 1;
            if (lines_ == kLines) rest_end_ = end;
        };
#if defined(__SSE2__)
        const __m128i feed = _mm_set1_epi8('\n');
        const auto feeds_in = [&](std::size_t from) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from));
            return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, feed)))};
        };
        for (; lines_ < kLines && at + 64 <= n; at += 64) {
            std::uint64_t feeds =
                feeds_in(at) | feeds_in(at + 16) << 16 | feeds_in(at + 32) << 32 | feeds_in(at + 48) << 48;
            for (; feeds != 0 && lines_ < kKept; feeds &= feeds - 1) {
                line_to(at + static_cast<std::size_t>(std::countr_zero(feeds)));
            }
            // Past the kept lines the line feeds are only counted, up to the head's last.
            for (; feeds != 0; feeds &= feeds - 1) {
                if (++lines_ == kLines) {
                    rest_end_ = at + static_cast<std::size_t>(std::countr_zero(feeds));
                    break;
                }
            }
        }
#endif
        for (; lines_ < kLines && at < n; ++at) {
            if (bytes[at] == '\n') line_to(at);
        }
        if (lines_ < kLines) {
            // The final piece; the head covers the bytes looked at.
            if (lines_ < kKept) add(start, n);
            ++lines_;
            rest_end_ = n;
        }
        if (rest_begin_ > rest_end_) rest_begin_ = rest_end_;
    }

    // The kept lines.
    std::size_t size() const noexcept { return kept_; }
    // Whether the text may go on past the head.
    bool partial() const noexcept { return lines_ == kLines || cut_; }
    std::string_view operator[](std::size_t i) const noexcept {
        return {text_.data() + starts_[i], ends_[i] - starts_[i]};
    }
    // The bytes of the head's lines past the kept ones, their line feeds
    // included, carriage returns not removed (empty when there are none).
    std::string_view rest() const noexcept { return text_.substr(rest_begin_, rest_end_ - rest_begin_); }

private:
    void add(std::size_t start, std::size_t end) noexcept {
        if (end > start && text_[end - 1] == '\r') --end;
        starts_[kept_] = start;
        ends_[kept_] = end;
        ++kept_;
    }

    std::string_view text_;
    // Only the first `kept_` entries are written.
    std::size_t starts_[kKept];
    std::size_t ends_[kKept];
    std::size_t kept_ = 0;
    // Every line of the head, kept or counted.
    std::size_t lines_ = 0;
    std::size_t rest_begin_ = static_cast<std::size_t>(-1);
    std::size_t rest_end_ = 0;
    bool cut_ = false;
};

/// `needle` starts at one of the offsets 0 to `last_offset`.
bool occurs_near_start(std::string_view text, std::string_view needle, std::size_t last_offset) {
    const std::size_t window = std::min(text.size(), last_offset + needle.size());
    // memmem rather than find, which stops at every byte equal to the
    // needle's first (in a PDB text, every 'P' of its element columns).
    // A window shorter than the needle holds no copy of it (and an empty
    // text's data may be null, which memmem must not be given).
    if (needle.empty()) return true;
    if (window < needle.size()) return false;
    return ::memmem(text.data(), window, needle.data(), needle.size()) != nullptr;
}

bool is_msgpack_map_marker(std::uint8_t b) { return (b >= 0x80 && b <= 0x8f) || b == 0xde || b == 0xdf; }

/// A decimal floating-point number in full (an optional sign, digits with an
/// optional point, an optional exponent; "inf" and "nan" too).
bool parses_as_float(std::string_view s) {
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-') return false;
    }
    if (s.empty()) return false;
    // Only the spellings of infinity and NaN hold letters other than an
    // exponent's, so any other byte outside a number (a segment id in the
    // columns a PDBQT charge takes) settles it without the parser.
    const std::string_view body = s.front() == '-' ? s.substr(1) : s;
    if (!body.empty() && std::string_view("iInN").find(body.front()) == std::string_view::npos) {
        for (const char c : body) {
            if ((c < '0' || c > '9') && c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') return false;
        }
    }
    double value;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && end == s.data() + s.size();
}

/// An ATOM or HETATM line with a number in the charge columns and an atom
/// type after them, as PDBQT writes them (blank charge columns, as a PDB
/// line has them, hold no number).
bool is_pdbqt_atom_line(std::string_view line) {
    if (line.size() < 76 || std::memcmp(line.data() + 70, "      ", 6) == 0) return false;
    return parses_as_float(trim(line.substr(70, 6))) &&
           !trim(line.substr(std::min<std::size_t>(77, line.size()))).empty();
}

/// What the content tests ask of a text's head, gathered in one pass over
/// its lines: most lines of a coordinate file open with a record name that
/// no other test looks for, so each is settled by its first byte.
///   - mmCIF: a line opening with "data_" among the first 8;
///   - PDBQT: among the first 64, "ENDROOT", "ROOT", a TORSDOF record, or an
///     ATOM or HETATM line with a charge and an atom type;
///   - SDF: "$$$$" among the first 64, or a fourth line ending in "V2000" or
///     "V3000";
///   - MOL2: a "@<TRIPOS>MOLECULE" line among the first 64;
///   - PDB: an ATOM, HETATM, HEADER, CRYST1 or MODEL record among the first 64;
///   - small-molecule CIF, over every line of the head, indentation left out
///     (crystallographers often indent their tags): a "data_" line, an
///     "_atom_site_fract_x" or "_atom_site.fract_x" item, and no
///     "_atom_site.Cartn_x" item (an mmCIF entry's).
struct HeadFacts {
    bool mmcif = false;
    bool pdbqt = false;
    bool sdf = false;
    bool mol2 = false;
    bool pdb = false;
    bool cif_data = false;
    bool cif_fract = false;
    bool cif_cartesian = false;

    explicit HeadFacts(const Head& head) {
        const std::size_t n = head.size();
        for (std::size_t i = 0; i < n; ++i) {
            const std::string_view line = head[i];
            if (line.empty()) continue;
            first_line(line, i);
            cif_line(line);
        }
        cif_rest(head.rest());
        if (n >= 4) {
            const std::string_view fourth = head[3];
            sdf = sdf || (fourth.size() > 4 && (fourth.ends_with("V2000") || fourth.ends_with("V3000")));
        }
    }

private:
    // The `i`th line, one of the kept ones.
    void first_line(std::string_view line, std::size_t i) {
        switch (line.front()) {
            case 'A':
                if (has_prefix(line, "ATOM  ")) atom_line(line);
                break;
            case 'H':
                if (has_prefix(line, "HETATM")) {
                    atom_line(line);
                } else if (has_prefix(line, "HEADER")) {
                    pdb = true;
                }
                break;
            case 'C': pdb = pdb || has_prefix(line, "CRYST1"); break;
            case 'M': pdb = pdb || has_prefix(line, "MODEL "); break;
            case 'E': pdbqt = pdbqt || line == "ENDROOT"; break;
            case 'R': pdbqt = pdbqt || line == "ROOT"; break;
            case 'T': pdbqt = pdbqt || has_prefix(line, "TORSDOF"); break;
            case '$': sdf = sdf || line == "$$$$"; break;
            case '@': mol2 = mol2 || has_prefix(line, "@<TRIPOS>MOLECULE"); break;
            case 'd': mmcif = mmcif || (i < 8 && has_prefix(line, "data_")); break;
            default: break;
        }
    }
    void atom_line(std::string_view line) {
        pdb = true;
        pdbqt = pdbqt || is_pdbqt_atom_line(line);
    }
    // The lines past the kept ones, whole: every item the small-molecule
    // CIF test looks for holds an underscore, so only the lines that hold
    // one are looked at (few or none in other files).
    void cif_rest(std::string_view rest) {
        std::size_t at = 0;
        while (at < rest.size()) {
            const void* found = std::memchr(rest.data() + at, '_', rest.size() - at);
            if (found == nullptr) return;
            const auto underscore = static_cast<std::size_t>(static_cast<const char*>(found) - rest.data());
            std::size_t begin = underscore;
            while (begin > at && rest[begin - 1] != '\n') --begin;
            const std::size_t feed = rest.find('\n', underscore);
            const std::size_t end = feed == std::string_view::npos ? rest.size() : feed;
            cif_line(rest.substr(begin, end - begin));
            at = end + 1;
        }
    }
    void cif_line(std::string_view line) {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        // Every line the test looks for starts with '_' or 'd'.
        if (line.empty() || (line.front() != '_' && line.front() != 'd')) return;
        if (has_prefix(line, "_atom_site.Cartn_x")) cif_cartesian = true;
        if (has_prefix(line, "data_")) cif_data = true;
        if (has_prefix(line, "_atom_site_fract_x") || has_prefix(line, "_atom_site.fract_x")) cif_fract = true;
    }
};

// Whether the first atom-site position item of `text` (at the start of a
// line, in either naming style) is a fractional one. Small-molecule files
// often put their sites after hundreds of lines of text; an mmCIF entry's
// first such item is Cartn_x.
bool sites_are_fractional(std::string_view text) noexcept {
    constexpr std::string_view kSite = "_atom_site";
    for (std::size_t at = text.find(kSite); at != std::string_view::npos; at = text.find(kSite, at + kSite.size())) {
        std::size_t start = at;
        while (start != 0 && (text[start - 1] == ' ' || text[start - 1] == '\t')) --start;
        if (start != 0 && text[start - 1] != '\n' && text[start - 1] != '\r') continue;
        const std::string_view rest = text.substr(at + kSite.size());
        if (rest.empty() || (rest.front() != '.' && rest.front() != '_')) continue;
        const std::string_view item = rest.substr(1);
        if (has_prefix(item, "fract_x")) return true;
        if (has_prefix(item, "Cartn_x")) return false;
    }
    return false;
}

bool recognises_small_molecule_cif(const Head& head, const HeadFacts& facts, std::string_view whole) {
    if (facts.cif_cartesian || !facts.cif_data) return false;
    // The head holds every line of a short file: nothing more to look at.
    return facts.cif_fract || (head.partial() && sites_are_fractional(whole));
}

/// The extension that names a file's content: the last one, or the one
/// before a compression extension (the whole name when it has no dot).
std::optional<std::string_view> content_extension(std::string_view name) noexcept {
    std::size_t dot = name.rfind('.');
    std::string_view piece = dot == std::string_view::npos ? name : name.substr(dot + 1);
    const bool compressed = std::ranges::any_of(
        kCompressionExtensions, [&](std::string_view ext) { return equals_ignoring_ascii_case(piece, ext); });
    if (compressed) {
        if (dot == std::string_view::npos) return std::nullopt;
        const std::string_view before = name.substr(0, dot);
        dot = before.rfind('.');
        piece = dot == std::string_view::npos ? before : before.substr(dot + 1);
    }
    return piece;
}

Diagnostic undetermined(std::string_view name) {
    Diagnostic out =
        Diagnostic(Code::error(1001)).with_context("tried", "content, then file name").with_context("name", name);
    // A coordinate file of a simulation package, often taken for a structure file.
    const auto extension = content_extension(name);
    if (extension && equals_ignoring_ascii_case(*extension, "gro")) {
        out.with_message("GRO files are read by korvalin.trajectory.read");
        out.with_context(kRemedyLabel, "read the file with korvalin.trajectory.read, which gives its frames and cell");
        return out;
    }
    // Topology files of simulation packages hold no coordinates.
    for (const std::string_view topology : {"psf", "prmtop", "parm7", "top", "itp", "tpr"}) {
        if (extension && equals_ignoring_ascii_case(*extension, topology)) {
            out.with_message(
                "topology files (PSF, PRMTOP, TOP, ITP, TPR) are not read; read a coordinate file of the same "
                "system (PDB, mmCIF, or a trajectory frame with korvalin.trajectory.read)");
            out.with_context(kRemedyLabel, "read a coordinate file of the same system instead");
        }
    }
    return out;
}

}  // namespace

std::string_view format_word(Format format) noexcept {
    const auto index = static_cast<std::size_t>(format);
    return index < kFormatCount ? kFormats[index].word : std::string_view("auto");
}

std::string_view format_words_expected() noexcept {
    return "auto, mmcif, pdbml, bcif, mmtf, pdb, pqr, pdbqt, sdf, mol2, smallcif";
}

std::optional<Format> parse_format(std::string_view word) noexcept {
    for (const FormatRow& row : kFormats) {
        for (std::string_view accepted : row.accepted) {
            if (!accepted.empty() && equals_ignoring_ascii_case(word, accepted)) return row.format;
        }
    }
    return std::nullopt;
}

std::optional<Format> format_from_name(std::string_view name) noexcept {
    const std::optional<std::string_view> found = content_extension(name);
    if (!found) return std::nullopt;
    const std::string_view piece = *found;
    for (const FormatRow& row : kFormats) {
        for (std::string_view ext : row.extensions) {
            if (!ext.empty() && equals_ignoring_ascii_case(piece, ext)) return row.format;
        }
    }
    return std::nullopt;
}

namespace {

/// format_recognises over the head of the text, split and looked through
/// once by the caller.
bool recognises(Format format, std::span<const std::uint8_t> bytes, const Head& head, const HeadFacts& facts) noexcept {
    const std::string_view text = text_of(bytes);
    switch (format) {
        case Format::Mmcif: return facts.mmcif;
        case Format::Pdbml: return occurs_near_start(text, "PDBx:datablock", 2047);
        case Format::BinaryCif:
            return bytes.size() >= 10 && is_msgpack_map_marker(bytes[0]) && occurs_near_start(text, "dataBlocks", 511);
        case Format::Mmtf:
            return bytes.size() >= 11 && is_msgpack_map_marker(bytes[0]) && occurs_near_start(text, "mmtfVersion", 511);
        case Format::Pdb: return facts.pdb;
        case Format::Pdbqt: return facts.pdbqt;
        case Format::Sdf: return facts.sdf;
        case Format::Mol2: return facts.mol2;
        case Format::SmallMoleculeCif: return recognises_small_molecule_cif(head, facts, text);
        case Format::Auto:
        case Format::Pqr: return false;
    }
    return false;
}

}  // namespace

bool recognises_pdb(std::span<const std::uint8_t> bytes) noexcept { return HeadFacts(Head(text_of(bytes))).pdb; }

bool format_recognises(Format format, std::span<const std::uint8_t> bytes) noexcept {
    const Head head(text_of(bytes));
    return recognises(format, bytes, head, HeadFacts(head));
}

std::expected<Format, Diagnostic> detect_format(Format requested, const InputBuffer& buffer,
                                                std::optional<std::string_view> name) {
    if (requested != Format::Auto) return requested;
    const auto bytes = buffer.as_bytes();
    const Head head(text_of(bytes));
    const HeadFacts facts(head);
    // Small-molecule CIF first: it would also pass the mmCIF test.
    for (Format candidate : {Format::SmallMoleculeCif, Format::Mmcif, Format::Pdbml, Format::BinaryCif, Format::Mmtf,
                             Format::Pdbqt, Format::Sdf, Format::Mol2}) {
        if (recognises(candidate, bytes, head, facts)) return candidate;
    }
    const bool pdb_like = facts.pdb;
    if (!name) {
        if (pdb_like) return Format::Pdb;
        return std::unexpected(undetermined("(none)"));
    }
    const std::optional<Format> ext = format_from_name(*name);
    if (pdb_like) {
        // PQR and PDBQT share PDB's records; only the name tells them apart.
        return ext == Format::Pqr || ext == Format::Pdbqt ? *ext : Format::Pdb;
    }
    if (ext) return *ext;
    return std::unexpected(undetermined(*name));
}

}  // namespace korvalin::core

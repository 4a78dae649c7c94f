#pragma once
// The numeric columns of ATOM and HETATM lines, decoded ahead of the ordered
// line dispatch, window by window, by the reading thread and, for large
// inputs, by workers of the shared pool.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/element/element.hpp"
#include "core/topology/residue_names.hpp"
#include "pdb/reader/lines.hpp"

namespace korvalin::core {
class ExecutionContext;
class JobGroup;
class SharedPool;
}  // namespace korvalin::core

namespace korvalin::pdb::reader {

// The decoded numeric columns of one coordinate line. Positions, occupancy
// and B-factor are kept as the 32-bit floats the structure stores (each
// decimal field rounded to the nearest float).
struct AtomNumbers {
    enum Present : std::uint16_t {
        kX = 1u << 0,
        kY = 1u << 1,
        kZ = 1u << 2,
        kOccupancy = 1u << 3,
        kBFactor = 1u << 4,
        kElement = 1u << 5,
        kCharge = 1u << 6,
        kResidueNumber = 1u << 7,
        kHetero = 1u << 8,  // the record is HETATM
        // The element the name columns give a line without an element
        // (core::element_from_name of columns 13-16 and 18-21), judged ahead
        // of the line dispatch by the helper that decoded the line.
        kNamed = 1u << 9,
        // With kNamed: columns 77-78 name a virtual site ("EP", "LP").
        kSiteColumns = 1u << 10,
    };

    // Filled by decode_line; a default-made value is left unset so that the
    // numbers of a whole block are allocated without being written twice.
    float x;               // 31-38
    float y;               // 39-46
    float z;               // 47-54
    float occupancy;       // 55-60
    float b_factor;        // 61-66
    std::uint32_t serial;  // 7-11, hybrid-36; 0 when unreadable
    // Residue number of columns 23-26 (hybrid-36); decoded here too because
    // the line dispatch needs it for every atom.
    std::int64_t residue_number;
    std::uint16_t present;
    std::uint8_t element;        // 77-78, atomic number
    std::int8_t charge;          // 79-80
    std::uint8_t named_element;  // with kNamed: the atomic number and kind
    std::uint8_t named_kind;     // of that judgement

    bool has(Present bit) const noexcept { return (present & bit) != 0; }
    bool hetero() const noexcept { return has(kHetero); }
    std::optional<float> value(Present bit, float v) const noexcept {
        return has(bit) ? std::optional<float>(v) : std::nullopt;
    }
    std::optional<core::Element> element_value() const noexcept {
        return has(kElement) ? std::optional<core::Element>(core::Element(element)) : std::nullopt;
    }
    std::optional<std::int8_t> charge_value() const noexcept {
        return has(kCharge) ? std::optional<std::int8_t>(charge) : std::nullopt;
    }
    std::optional<std::int64_t> residue_number_value() const noexcept {
        return has(kResidueNumber) ? std::optional<std::int64_t>(residue_number) : std::nullopt;
    }
    core::ElementFromName named() const noexcept {
        return {core::Element(named_element), static_cast<core::NamedElement>(named_kind)};
    }

    friend bool operator==(const AtomNumbers&, const AtomNumbers&) = default;
};

inline constexpr std::size_t kWindowLines = 2048;
// With helpers, the text is cut into blocks of kBlockWindows windows of
// about kWindowBytes bytes (kWindowLines lines of 81 bytes), each window
// ending at the end of a line: helpers split and decode windows ahead of the
// reading thread, which applies them in order.
inline constexpr std::size_t kWindowBytes = kWindowLines * 81;
inline constexpr std::size_t kBlockWindows = 32;
// Inputs of fewer windows than this (by their size in bytes, at about 81
// bytes a line) are read on the calling thread alone: waking the pool costs
// more than helpers save on a typical entry.
inline constexpr std::size_t kParallelWindows = 8;
// The most pool helpers that split and decode ahead of the reading thread:
// together they keep ahead of the reading thread applying the lines in
// order, and more would only be woken to wait.
inline constexpr std::size_t kMostHelpers = 3;

// The atom serial of columns 7-11: 0 when absent, unreadable, negative or
// not below 2^32.
std::uint32_t serial_of(std::string_view line) noexcept;

// The residue number of columns 23-26 (hybrid-36, width 4).
std::optional<std::int64_t> residue_number_of(std::string_view line) noexcept;

// decode_line after its first test; the same result for any line.
bool decode_atom_line(std::string_view line, AtomNumbers& out) noexcept;

// Whether `line` may hold an ATOM or HETATM record. A line that starts with a
// printable ASCII byte and not with "AT" or "HE" names some other record:
// most non-atom lines end here (ANISOU, HELIX and HET too), without a call.
// So does a line too short for a record name of four.
inline bool may_be_atom_line(std::string_view line) noexcept {
    if (line.size() < 4) return false;
    if (const unsigned char c = static_cast<unsigned char>(line[0]); c > 0x20 && c < 0x7F) {
        const unsigned two = c | static_cast<unsigned>(static_cast<unsigned char>(line[1])) << 8;
        if (two != ('A' | 'T' << 8) && two != ('H' | 'E' << 8)) return false;
    }
    return true;
}

// The numbers of one line into `out`; false (and `out` untouched) unless its
// record name is exactly ATOM or HETATM.
inline bool decode_line(std::string_view line, AtomNumbers& out) noexcept {
    return may_be_atom_line(line) && decode_atom_line(line, out);
}

// The same as an optional.
std::optional<AtomNumbers> decode_line(std::string_view line) noexcept;

// The numbers of lines [first, end) of a block; empty when the range is
// reversed or reaches past the block.
std::vector<std::optional<AtomNumbers>> decode_window(std::span<const std::string_view> lines, std::size_t first,
                                                      std::size_t end);

// The pool helpers a read of `text_bytes` bytes uses under `context`: none
// below kParallelWindows windows, else one worker fewer than the context
// allows (the reading thread decodes too), at most kMostHelpers.
std::size_t helpers_for(std::size_t text_bytes, const core::ExecutionContext& context);

// The start of the line that holds byte `at - 1` of `text`, or `at` itself
// when a line starts there: the first position from `at` on that follows a
// line feed, or the text's end.
std::size_t line_boundary(std::string_view text, std::size_t at) noexcept;

// Splits a block of text into lines and decodes their numbers, window by
// window. The reading thread asks for each window in order; helpers on the
// pool split and decode windows ahead of it, and the reading thread never
// waits for them (see core::WindowClaims). A block whose helpers are still
// running keeps its buffers, and the next block gets others, so the reading
// thread does not wait there either; it waits only when the decoder ends,
// for a helper still inside a window (helpers read the text, which the
// caller owns). Without helpers nothing touches the pool. The lines of a
// window are those Lines gives for its bytes (their line numbers left to the
// caller); each ATOM or HETATM line points at its numbers.
class WindowDecoder {
public:
    // With `start_helpers` false, windows are claimed as they are with
    // helpers but no helper is started: a caller plays the helper through
    // `claim` and `complete` (tests do).
    WindowDecoder(const core::ExecutionContext& context, std::size_t helpers, bool start_helpers = true);
    ~WindowDecoder();
    WindowDecoder(const WindowDecoder&) = delete;
    WindowDecoder& operator=(const WindowDecoder&) = delete;

    // Starts the block text[from, to), `to` a line boundary; the previous
    // block is over. Window k covers the lines that start in bytes
    // [from + k * kWindowBytes, from + (k + 1) * kWindowBytes).
    void start(std::string_view text, std::size_t from, std::size_t to);
    // The bytes of decoded lines and numbers the decoder holds, with room
    // for a block of `bytes` more bytes of text.
    std::uint64_t held_bytes(std::size_t bytes) const noexcept;
    std::size_t windows() const noexcept { return windows_; }
    // The lines of window k, once split and decoded; never waits for a helper.
    std::span<SourceLine> ready(std::size_t k);
    // Whether the bytes of the window ready last returned are all ASCII.
    bool ready_is_ascii() const noexcept { return ready_ascii_; }

    // Has one more job on the pool fault in the pages of these byte ranges
    // ahead of the reading thread's first writes to them, so that the
    // kernel's work on first touch is done off the reading thread: slice by
    // slice, each range as far on as the others. Nothing is written to
    // them, so a range freed meanwhile loses nothing; the decoder stops the
    // job and waits for it when it ends. Nothing happens without helpers.
    void warm(std::vector<std::pair<const void*, std::size_t>> ranges);

    // The helper side of window k of the current block: take it if free,
    // then split and decode it and mark it done.
    bool claim(std::size_t k) noexcept;
    void complete(std::size_t k) noexcept;

private:
    struct Window;
    struct Block;
    std::shared_ptr<Block> free_block();

    std::size_t helpers_;
    bool start_helpers_;
    std::shared_ptr<core::SharedPool> pool_;
    std::shared_ptr<Block> block_;
    // Blocks that helpers may still hold.
    std::vector<std::shared_ptr<Block>> blocks_;
    std::size_t windows_ = 0;
    bool claimed_ = false;
    // The reading thread's own copy of a window a helper is still on.
    std::unique_ptr<Window> scratch_;
    struct Warming;
    std::shared_ptr<Warming> warming_;
    bool ready_ascii_ = false;
};

}  // namespace korvalin::pdb::reader

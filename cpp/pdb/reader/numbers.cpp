#include "pdb/reader/numbers.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/execution/context.hpp"
#include "core/parallel/claims.hpp"
#include "core/parallel/shared_pool.hpp"
#include "pdb/fixed/coordinates.hpp"
#include "pdb/fixed/fields.hpp"
#include "pdb/fixed/packed.hpp"
#include "pdb/hybrid36/codec.hpp"

namespace korvalin::pdb::reader {

std::uint32_t serial_of(std::string_view line) noexcept {
    if (const auto plain = fixed::plain_number(line, 7, 11)) return static_cast<std::uint32_t>(*plain);
    const auto value = hybrid36::decode(fixed::raw_field(line, 7, 11), hybrid36::kSerialWidth);
    if (!value || *value < 0 || *value > 0xFFFF'FFFFll) return 0;
    return static_cast<std::uint32_t>(*value);
}

std::optional<std::int64_t> residue_number_of(std::string_view line) noexcept {
    if (const auto plain = fixed::plain_number(line, 23, 26)) return static_cast<std::int64_t>(*plain);
    return hybrid36::decode(fixed::raw_field(line, 23, 26), hybrid36::kResidueWidth);
}

namespace {

bool is_blank_or_letter(unsigned char c) noexcept { return c == ' ' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// Columns 77-80 (element and charge) of a line that reaches column 77 with
// the usual bytes there: blanks or letters for the element, blanks, signs or
// digits for the charge, and an ASCII byte or the line end after them (a
// line that ends sooner reads as blanks to column 80). False for anything
// else, which the field-by-field rules then read.
bool element_and_charge(std::string_view line, std::optional<core::Element>& element,
                        std::optional<std::int8_t>& charge) noexcept {
    if (line.size() < 77 || (line.size() > 80 && static_cast<unsigned char>(line[80]) >= 0x80)) return false;
    auto at = [&](std::size_t i) { return i < line.size() ? static_cast<unsigned char>(line[i]) : ' '; };
    const unsigned char e0 = at(76);
    const unsigned char e1 = at(77);
    const unsigned char c0 = at(78);
    const unsigned char c1 = at(79);
    if (!is_blank_or_letter(e0) || !is_blank_or_letter(e1)) return false;
    auto charge_byte = [](unsigned char c) { return c == ' ' || c == '+' || c == '-' || (c >= '0' && c <= '9'); };
    if (!charge_byte(c0) || !charge_byte(c1)) return false;
    if (e0 == ' ' && e1 == ' ') {
        element.reset();
    } else {
        element = core::Element::from_symbol(line.substr(e0 == ' ' ? 77 : 76, (e0 == ' ' || e1 == ' ') ? 1 : 2));
    }
    // A charge needs both a sign and a final digit, so two bytes.
    charge.reset();
    if (c0 != ' ' && c1 != ' ') {
        const bool digit_last = c1 >= '0' && c1 <= '9';
        const bool sign_first = c0 == '+' || c0 == '-';
        if (digit_last && sign_first) {
            charge = static_cast<std::int8_t>(c0 == '-' ? -(c1 - '0') : c1 - '0');
        } else if (!digit_last && c0 >= '0' && c0 <= '9') {
            // A digit then a sign ("2+").
            charge = static_cast<std::int8_t>(c1 == '-' ? -(c0 - '0') : c0 - '0');
        }
    }
    return true;
}

// The atomic number of each capital letter as a symbol of its own, as
// Element::from_symbol reads it (0 for none; D and T are hydrogen).
constexpr std::array<std::uint8_t, 26> kOneLetterElements{
    0, 5, 6, 1, 0, 9, 0, 1, 53, 0, 19, 0, 0,    // A to M
    7, 8, 15, 0, 0, 16, 1, 92, 23, 74, 0, 39, 0  // N to Z
};

// Columns 77-80 as nearly every line writes them: a blank, a capital
// letter and two blanks (" C  "), or blanks only, the line ending in them
// (what it lacks of them read as blanks) or going on in ASCII. The letter's
// atomic number (0 for none or blanks) into `number`; false for any other
// columns, which element_and_charge reads (to the same values for these).
bool one_letter_element(std::string_view line, std::uint8_t& number) noexcept {
    if (line.size() < 78 || (line.size() > 80 && static_cast<unsigned char>(line[80]) >= 0x80)) return false;
    std::uint32_t columns;
    if (line.size() >= 80) {
        std::memcpy(&columns, line.data() + 76, 4);
    } else {
        auto at = [&](std::size_t i) -> std::uint32_t { return i < line.size() ? static_cast<unsigned char>(line[i]) : ' '; };
        columns = at(76) | at(77) << 8 | at(78) << 16 | at(79) << 24;
    }
    if ((columns & 0xFFFF'00FFu) != 0x2020'0020u) return false;
    // Blank columns (no element written) are read here too.
    const std::uint32_t letter = (columns >> 8) & 0xFFu;
    if (letter == ' ') {
        number = 0;
        return true;
    }
    if (letter - 'A' >= 26) return false;
    number = kOneLetterElements[letter - 'A'];
    return true;
}

// The serial (columns 7-11) and residue number (23-26) as nearly every line
// writes them: blanks, then digits to the field's last column, an ASCII byte
// after each field. Both fields are judged in one register; false for any
// other form, which packed::read_integer and the general rules read (to the
// same values for this one).
bool plain_serial_and_number(std::string_view line, std::uint32_t& serial, std::uint32_t& number) noexcept {
#if defined(__SSE2__)
    if (line.size() < 27 || (static_cast<unsigned char>(line[11]) | static_cast<unsigned char>(line[26])) >= 0x80) {
        return false;
    }
    // Columns 4-11 as the low eight bytes, 19-26 as the high eight: the
    // serial is bytes 3-7, the residue number bytes 12-15.
    const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line.data() + 3));
    const __m128i bytes =
        _mm_castps_si128(_mm_loadh_pi(_mm_castsi128_ps(low), reinterpret_cast<const __m64*>(line.data() + 18)));
    constexpr unsigned kFields = 0xF8u | 0xF000u;
    constexpr unsigned kStarts = 0x08u | 0x1000u;
    constexpr unsigned kEnds = 0x80u | 0x8000u;
    const __m128i zero = _mm_setzero_si128();
    // Bytes from 0x80 on are no digits either: they lie 0x50 or more above '0'.
    const __m128i offset = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
    const __m128i is_digit = _mm_cmpeq_epi8(_mm_subs_epu8(offset, _mm_set1_epi8(9)), zero);
    const auto digits = static_cast<unsigned>(_mm_movemask_epi8(is_digit));
    const unsigned blanks = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')))) & kFields;
    // Each field: digits or blanks throughout, a digit last, and its blanks
    // a run from its first column (adding the run's first bit carries past
    // the run and stops at a digit).
    if (((digits | blanks) & kFields) != kFields || (digits & kEnds) != kEnds || ((blanks + kStarts) & blanks) != 0) {
        return false;
    }
    // Digit values in the fields, 0 elsewhere (leading zeros of each value).
    const __m128i field_bytes = _mm_setr_epi8(0, 0, 0, -1, -1, -1, -1, -1, 0, 0, 0, 0, -1, -1, -1, -1);
    const __m128i values = _mm_and_si128(_mm_and_si128(offset, is_digit), field_bytes);
    serial = fixed::packed::eight_digits(static_cast<std::uint64_t>(_mm_cvtsi128_si64(values)));
    number = fixed::packed::eight_digits(static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(values, values))));
    return true;
#else
    (void)line;
    (void)serial;
    (void)number;
    return false;
#endif
}

}  // namespace

bool decode_atom_line(std::string_view line, AtomNumbers& out) noexcept {
    // The usual names first, as the first six bytes of one word.
    const std::uint64_t head = fixed::record_head(line);
    bool hetero = head == fixed::pack("HETATM");
    if (!hetero && head != fixed::pack("ATOM  ")) {
        const std::uint64_t key = fixed::record_key(line);
        hetero = key == fixed::pack("HETATM");
        if (!hetero && key != fixed::pack("ATOM")) return false;
    }
    std::uint16_t present = hetero ? AtomNumbers::kHetero : 0;
    auto decimal = [&](std::uint32_t first, std::uint32_t last, AtomNumbers::Present bit, float& value) {
        if (const auto read = fixed::decimal(line, first, last)) {
            value = static_cast<float>(*read);
            present |= bit;
        }
    };
    // Written in place: every field once cleared, then those the line gives.
    out = AtomNumbers{};
    AtomNumbers& numbers = out;
    if (std::array<float, 5> values; fixed::standard_coordinates_inline(line, values)) {
        numbers.x = values[0];
        numbers.y = values[1];
        numbers.z = values[2];
        numbers.occupancy = values[3];
        numbers.b_factor = values[4];
        present |= AtomNumbers::kX | AtomNumbers::kY | AtomNumbers::kZ | AtomNumbers::kOccupancy |
                   AtomNumbers::kBFactor;
    } else {
        decimal(31, 38, AtomNumbers::kX, numbers.x);
        decimal(39, 46, AtomNumbers::kY, numbers.y);
        decimal(47, 54, AtomNumbers::kZ, numbers.z);
        decimal(55, 60, AtomNumbers::kOccupancy, numbers.occupancy);
        decimal(61, 66, AtomNumbers::kBFactor, numbers.b_factor);
    }
    if (std::uint8_t number; line.size() >= 78 && one_letter_element(line, number)) {
        // No charge: its columns are blank.
        if (number != 0) {
            numbers.element = number;
            present |= AtomNumbers::kElement;
        }
    } else if (line.size() >= 77) {
        std::optional<core::Element> element;
        std::optional<std::int8_t> charge;
        if (!element_and_charge(line, element, charge)) {
            element = core::Element::from_symbol(fixed::field(line, 77, 78));
            charge = fixed::charge_in(line);
        }
        if (element) {
            numbers.element = element->atomic_number();
            present |= AtomNumbers::kElement;
        }
        if (charge) {
            numbers.charge = *charge;
            present |= AtomNumbers::kCharge;
        }
    }
    // Serial and residue number in the usual form first (blanks, then digits).
    if (std::uint32_t number; plain_serial_and_number(line, numbers.serial, number)) {
        numbers.residue_number = number;
        present |= AtomNumbers::kResidueNumber;
    } else {
        if (fixed::packed::Integer read; fixed::packed::read_integer(line, 7, 11, read) && !read.negative) {
            numbers.serial = read.magnitude;
        } else {
            numbers.serial = serial_of(line);
        }
        if (fixed::packed::Integer read; fixed::packed::read_integer(line, 23, 26, read) && !read.negative) {
            numbers.residue_number = read.magnitude;
            present |= AtomNumbers::kResidueNumber;
        } else if (const auto residue = residue_number_of(line)) {
            numbers.residue_number = *residue;
            present |= AtomNumbers::kResidueNumber;
        }
    }
    numbers.present = present;
    return true;
}

std::optional<AtomNumbers> decode_line(std::string_view line) noexcept {
    AtomNumbers numbers{};
    if (!decode_line(line, numbers)) return std::nullopt;
    return numbers;
}

std::vector<std::optional<AtomNumbers>> decode_window(std::span<const std::string_view> lines,
                                                      std::size_t first, std::size_t end) {
    std::vector<std::optional<AtomNumbers>> out;
    if (first > end || end > lines.size()) return out;
    out.reserve(end - first);
    for (std::size_t i = first; i < end; ++i) out.push_back(decode_line(lines[i]));
    return out;
}

std::size_t helpers_for(std::size_t text_bytes, const core::ExecutionContext& context) {
    constexpr std::size_t kLineBytes = 81;
    if (text_bytes / kLineBytes < kParallelWindows * kWindowLines) return 0;
    const auto& pool = context.pool() ? context.pool() : core::SharedPool::global();
    if (!pool->has_workers() || core::SharedPool::on_worker_thread()) return 0;
    const std::size_t workers = std::min(context.workers(), pool->threads());
    return workers < 2 ? 0 : std::min(workers - 1, kMostHelpers);
}

// One block: its lines, their numbers and what the reading thread and the
// helpers share about it. Helpers hold it too, so it outlives a helper that
// the reading thread no longer waits for.
struct WindowDecoder::Block {
    std::vector<SourceLine> lines;
    std::unique_ptr<AtomNumbers[]> numbers;
    std::size_t numbers_size = 0;
    // Helpers mark the ATOM and HETATM lines of the windows they decode; the
    // reading thread points those lines at their numbers.
    std::unique_ptr<std::uint8_t[]> atom;
    std::size_t atom_size = 0;
    core::WindowClaims claims;
    std::atomic<std::size_t> next{0};
    // Helpers started on this block that have not left it yet.
    std::atomic<std::size_t> running{0};
    core::JobGroup group;

    std::pair<std::size_t, std::size_t> window(std::size_t k) const noexcept {
        return {k * kWindowLines, std::min(lines.size(), (k + 1) * kWindowLines)};
    }

    // A helper's decoding of window k.
    void decode_marked(std::size_t k) noexcept {
        const auto [first, end] = window(k);
        for (std::size_t i = first; i < end; ++i) atom[i] = decode_line(lines[i].text, numbers[i]) ? 1 : 0;
    }

    // The helpers' loop: windows ahead of the reading thread, in order.
    void help() noexcept {
        const std::size_t windows = claims.windows();
        for (std::size_t k = next.fetch_add(1); k < windows; k = next.fetch_add(1)) {
            if (!claims.claim(k)) continue;
            decode_marked(k);
            claims.complete(k);
        }
        running.fetch_sub(1, std::memory_order_release);
    }
};

WindowDecoder::WindowDecoder(const core::ExecutionContext& context, std::size_t helpers, bool start_helpers)
    : helpers_(helpers),
      start_helpers_(start_helpers),
      pool_(helpers != 0 && start_helpers ? (context.pool() ? context.pool() : core::SharedPool::global()) : nullptr) {}

WindowDecoder::~WindowDecoder() {
    // Helpers still inside a window read the caller's text: they finish it.
    // A helper that has not begun finds every window taken.
    for (const auto& block : blocks_) {
        block->claims.close();
        block->next.store(std::numeric_limits<std::size_t>::max() / 2, std::memory_order_relaxed);
    }
    for (const auto& block : blocks_) block->claims.wait_quiet();
}

std::shared_ptr<WindowDecoder::Block> WindowDecoder::free_block() {
    for (const auto& block : blocks_) {
        if (block->running.load(std::memory_order_acquire) == 0) return block;
    }
    return blocks_.emplace_back(std::make_shared<Block>());
}

std::vector<SourceLine>& WindowDecoder::next_block() {
    block_ = free_block();
    block_->lines.clear();
    windows_ = 0;
    return block_->lines;
}

std::uint64_t WindowDecoder::numbers_bytes(std::size_t lines) const noexcept {
    std::uint64_t total = 0;
    for (const auto& block : blocks_) {
        total += (block == block_ ? std::max(block->numbers_size, lines) : block->numbers_size) * sizeof(AtomNumbers);
    }
    return total;
}

void WindowDecoder::start() {
    Block& block = *block_;
    const std::size_t size = block.lines.size();
    if (block.numbers_size < size) {
        block.numbers.reset(new AtomNumbers[size]);
        block.numbers_size = size;
    }
    windows_ = (size + kWindowLines - 1) / kWindowLines;
    claimed_ = helpers_ != 0 && windows_ >= 2;
    if (!claimed_) return;
    if (block.atom_size < size) {
        block.atom.reset(new std::uint8_t[size]);
        block.atom_size = size;
    }
    block.claims.reset(windows_);
    // The reading thread starts at window 0; helpers take the windows after it.
    block.next.store(1, std::memory_order_relaxed);
    if (!start_helpers_) return;
    const std::size_t count = std::min(helpers_, windows_ - 1);
    block.running.store(count, std::memory_order_relaxed);
    try {
        pool_->spawn(block.group, count, [held = block_] { held->help(); });
    } catch (...) {
        // Nothing was started: the reading thread decodes every window itself.
        block.running.store(0, std::memory_order_relaxed);
    }
}

void WindowDecoder::ready(std::size_t k) {
    Block& block = *block_;
    const auto [first, end] = block.window(k);
    SourceLine* lines = block.lines.data() + first;
    AtomNumbers* numbers = block.numbers.get() + first;
    const std::size_t count = end - first;
    if (claimed_) {
        switch (block.claims.reach(k)) {
            case core::WindowClaims::Reach::kOwn:
                break;
            case core::WindowClaims::Reach::kDone: {
                const std::uint8_t* atom = block.atom.get() + first;
                for (std::size_t i = 0; i < count; ++i) lines[i].numbers = atom[i] != 0 ? &numbers[i] : nullptr;
                return;
            }
            case core::WindowClaims::Reach::kBusy:
                // The helper's copy of this window goes unused.
                if (!scratch_) scratch_.reset(new AtomNumbers[kWindowLines]);
                numbers = scratch_.get();
                break;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        lines[i].numbers = decode_line(lines[i].text, numbers[i]) ? &numbers[i] : nullptr;
    }
}

bool WindowDecoder::claim(std::size_t k) noexcept { return block_->claims.claim(k); }

void WindowDecoder::complete(std::size_t k) noexcept {
    block_->decode_marked(k);
    block_->claims.complete(k);
}

}  // namespace korvalin::pdb::reader

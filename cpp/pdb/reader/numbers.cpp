#include "pdb/reader/numbers.hpp"

#include <algorithm>

#include "core/execution/context.hpp"
#include "core/parallel/shared_pool.hpp"
#include "pdb/fixed/coordinates.hpp"
#include "pdb/fixed/fields.hpp"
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

}  // namespace

bool decode_line(std::string_view line, AtomNumbers& out) noexcept {
    // A line that starts with a printable ASCII byte other than 'A' or 'H'
    // names some other record: most non-atom lines end here.
    if (!line.empty()) {
        const unsigned char c = static_cast<unsigned char>(line[0]);
        if (c > 0x20 && c < 0x7F && c != 'A' && c != 'H') return false;
    }
    const std::uint64_t key = fixed::record_key(line);
    const bool hetero = key == fixed::pack("HETATM");
    if (!hetero && key != fixed::pack("ATOM")) return false;
    std::uint16_t present = hetero ? AtomNumbers::kHetero : 0;
    auto decimal = [&](std::uint32_t first, std::uint32_t last, AtomNumbers::Present bit, float& value) {
        if (const auto read = fixed::decimal(line, first, last)) {
            value = static_cast<float>(*read);
            present |= bit;
        }
    };
    AtomNumbers numbers{};
    if (std::array<float, 5> values; fixed::standard_coordinates(line, values)) {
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
    // Serial and residue number in the usual form first (blanks, then digits).
    if (fixed::packed::Integer read; fixed::packed::read_integer(line, 7, 11, read) && !read.negative) {
        numbers.serial = read.magnitude;
    } else {
        numbers.serial = serial_of(line);
    }
    if (line.size() >= 77) {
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
    if (fixed::packed::Integer read; fixed::packed::read_integer(line, 23, 26, read) && !read.negative) {
        numbers.residue_number = read.magnitude;
        present |= AtomNumbers::kResidueNumber;
    } else if (const auto number = residue_number_of(line)) {
        numbers.residue_number = *number;
        present |= AtomNumbers::kResidueNumber;
    }
    numbers.present = present;
    out = numbers;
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

// What the reading thread and the helpers of one block share.
struct WindowDecoder::Shared {
    explicit Shared(std::size_t windows) : state(new std::atomic<std::uint8_t>[windows]), capacity(windows) {}
    std::unique_ptr<std::atomic<std::uint8_t>[]> state;
    std::size_t capacity;
    std::atomic<std::size_t> next{0};
    core::JobGroup group;
};

WindowDecoder::WindowDecoder(const core::ExecutionContext& context, std::size_t helpers)
    : helpers_(helpers), pool_(helpers != 0 ? (context.pool() ? context.pool() : core::SharedPool::global()) : nullptr) {}

WindowDecoder::~WindowDecoder() { finish(); }

void WindowDecoder::decode(std::size_t k) noexcept {
    const std::size_t end = std::min(lines_.size(), (k + 1) * kWindowLines);
    for (std::size_t i = k * kWindowLines; i < end; ++i) {
        lines_[i].numbers = decode_line(lines_[i].text, numbers_[i]) ? &numbers_[i] : nullptr;
    }
}

void WindowDecoder::start(std::span<SourceLine> lines, std::span<AtomNumbers> numbers) {
    finish();
    lines_ = lines;
    numbers_ = numbers;
    windows_ = (lines.size() + kWindowLines - 1) / kWindowLines;
    if (helpers_ == 0 || windows_ < 2) return;
    if (!shared_ || shared_->capacity < windows_) shared_ = std::make_unique<Shared>(windows_);
    Shared* shared = shared_.get();
    for (std::size_t k = 0; k < windows_; ++k) shared->state[k].store(kFree, std::memory_order_relaxed);
    // The reading thread starts at window 0; helpers take the windows after it.
    shared->next.store(1, std::memory_order_relaxed);
    const std::size_t windows = windows_;
    running_ = true;
    try {
        pool_->spawn(shared->group, std::min(helpers_, windows_ - 1), [this, shared, windows] {
            for (std::size_t k = shared->next.fetch_add(1); k < windows; k = shared->next.fetch_add(1)) {
                std::uint8_t free = kFree;
                if (!shared->state[k].compare_exchange_strong(free, kClaimed, std::memory_order_acquire)) continue;
                decode(k);
                shared->state[k].store(kDone, std::memory_order_release);
                shared->state[k].notify_one();
            }
        });
    } catch (...) {
        // Nothing was started: the reading thread decodes every window itself.
        running_ = false;
    }
}

void WindowDecoder::ready(std::size_t k) {
    if (!running_) {
        decode(k);
        return;
    }
    std::atomic<std::uint8_t>& state = shared_->state[k];
    std::uint8_t seen = kFree;
    if (state.compare_exchange_strong(seen, kClaimed, std::memory_order_acquire)) {
        decode(k);
        return;
    }
    while (seen != kDone) {
        state.wait(seen, std::memory_order_acquire);
        seen = state.load(std::memory_order_acquire);
    }
}

void WindowDecoder::finish() noexcept {
    if (!running_) return;
    running_ = false;
    try {
        shared_->group.wait();
    } catch (...) {
        // Helpers never throw: decoding a line cannot fail.
    }
}

}  // namespace korvalin::pdb::reader

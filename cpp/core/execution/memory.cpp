/*
 * Works out how many bytes an execution may use and keeps count of what is in use. A budget comes
 * from a parsed size, from the environment variable, or from the cgroup limit and physical memory
 * of the machine. MemoryState then holds that budget with an atomic usage counter, and
 * MemoryReservation charges it on creation and growth and refunds it on release, move assignment
 * or destruction. A reservation shares ownership of its record, so it can outlive the context it
 * was made from.
 */
#include "core/execution/memory.hpp"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include "core/span/utf8.hpp"

namespace korvalin::core {

std::string MemoryBudgetError::message() const {
    switch (kind) {
        case Kind::Zero: return "execution memory budget must be non-zero";
        case Kind::Invalid: return "memory budget must be a positive size such as 4GiB or 512MB";
        case Kind::Exceeded: break;
    }
    // Exceeded leaves the switch by break because its text is built from the two byte counts.
    std::string text = "execution requested ";
    text += std::to_string(requested);
    text += " bytes with ";
    text += std::to_string(available);
    text += " bytes available; ";
    text += kMemoryBudgetRemedy;
    return text;
}

Diagnostic MemoryBudgetError::to_diagnostic() const {
    Diagnostic d = Diagnostic(Code::error(7001)).with_message(message());
    switch (kind) {
        case Kind::Zero: return std::move(d).with_context("budget", "zero");
        case Kind::Invalid: return std::move(d).with_context("budget", "unparsable");
        case Kind::Exceeded: break;
    }
    return std::move(d).with_context("requested_bytes", requested).with_context("available_bytes", available);
}

namespace {

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kMinimumBudget = 100'000'000;
constexpr std::uint64_t kMaximumBudget = 512 * kGiB;
constexpr std::uint64_t kFallbackBudget = kGiB;
constexpr const char* kBudgetVariable = "KORVALIN_MEMORY_BUDGET";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// Matching ignores ASCII case and is exact, so "K" and "KiB" give 1024 while "KB" gives 1000. An
// empty unit means plain bytes, and an unknown one gives no value.
std::optional<double> unit_multiplier(std::string_view unit) {
    std::string lower(unit);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    struct Unit {
        std::string_view name;
        double multiplier;
    };
    static constexpr Unit kUnits[] = {
        {"", 1.0},
        {"b", 1.0},
        {"k", 1024.0},
        {"kib", 1024.0},
        {"m", 1048576.0},
        {"mib", 1048576.0},
        {"g", 1073741824.0},
        {"gib", 1073741824.0},
        {"t", 1099511627776.0},
        {"tib", 1099511627776.0},
        {"kb", 1e3},
        {"mb", 1e6},
        {"gb", 1e9},
        {"tb", 1e12},
    };
    for (const auto& u : kUnits) {
        if (u.name == lower) return u.multiplier;
    }
    return std::nullopt;
}

// A decimal literal made of digits and at most one point, with at least one digit.
std::optional<double> parse_decimal(std::string_view number) {
    // Everything except a point is counted as a digit, so the caller must pass only digits and
    // points, as MemoryBudget::parse does by the way it splits the text.
    std::size_t digits = 0;
    std::size_t points = 0;
    for (char c : number) {
        if (c == '.') {
            ++points;
        } else {
            ++digits;
        }
    }
    if (digits == 0 || points > 1) return std::nullopt;
    std::string text(number);
    // Brings ".5" to "0.5" and "4." to "4". The text has at least one digit by now, so front() and
    // back() are valid.
    if (text.front() == '.') text.insert(text.begin(), '0');
    if (text.back() == '.') text.pop_back();
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The value as a double-quoted string with backslash escapes.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buffer[16];
                    std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
                    out += buffer;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

// An unreadable file and one without a usable number both give no value, so detected_budget()
// opens the file again to tell them apart.
std::optional<std::uint64_t> read_limit_file(const char* path) {
    std::ifstream file(path);
    if (!file) return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return std::nullopt;
    return memory_detection::parse_container_limit(content);
}

std::optional<std::uint64_t> physical_memory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return std::nullopt;
    const auto p = static_cast<std::uint64_t>(pages);
    const auto s = static_cast<std::uint64_t>(page_size);
    // Saturates where the product would pass 64 bits; budget_from() then clamps it like any large
    // figure.
    if (p > UINT64_MAX / s) return UINT64_MAX;
    return p * s;
}

}  // namespace

std::expected<MemoryBudget, MemoryBudgetError> MemoryBudget::create(std::uint64_t bytes) {
    if (bytes == 0) return std::unexpected(MemoryBudgetError::zero());
    return MemoryBudget(bytes);
}

std::expected<MemoryBudget, MemoryBudgetError> MemoryBudget::parse(std::string_view text) {
    text = trim(text);
    std::size_t split = 0;
    while (split < text.size() && (text[split] == '.' || (text[split] >= '0' && text[split] <= '9'))) ++split;
    const std::string_view number = text.substr(0, split);
    const auto multiplier = unit_multiplier(trim(text.substr(split)));
    const auto value = parse_decimal(number);
    if (!multiplier || !value) return std::unexpected(MemoryBudgetError::invalid());
    const double bytes = *value * *multiplier;
    // The bound is 2^64. Converting a double at or above it to a 64-bit integer is undefined, so
    // the test must come before the cast.
    if (!std::isfinite(bytes) || bytes >= 18446744073709551616.0) {
        return std::unexpected(MemoryBudgetError::invalid());
    }
    // The cast drops the fraction, so "0.5" becomes 0 bytes and create() answers with the Zero
    // error instead of Invalid.
    return create(static_cast<std::uint64_t>(bytes));
}

MemoryBudget MemoryBudget::automatic() {
    // The variable is read and parsed on each call, unlike the detected budget, which is cached. A
    // value that is not valid UTF-8 goes straight to detection without a warning.
    if (const char* raw = std::getenv(kBudgetVariable); raw != nullptr) {
        const std::string_view value(raw);
        if (is_valid_utf8(value)) {
            if (auto parsed = parse(value)) return *parsed;
            static std::once_flag warned;
            // The line is put together first and written with one call. The flag is shared by the
            // whole process, so later invalid values are ignored silently.
            std::call_once(warned, [&] {
                std::string line = "korvalin: ignoring ";
                line += kBudgetVariable;
                line += '=';
                line += debug_quoted(value);
                line += ": expected a positive size such as 4GiB or 512MB\n";
                std::fwrite(line.data(), 1, line.size(), stderr);
                std::fflush(stderr);
            });
        }
    }
    return MemoryBudget(memory_detection::detected_budget());
}

namespace memory_detection {

std::optional<std::uint64_t> parse_container_limit(std::string_view content) {
    content = trim(content);
    // std::from_chars does not accept a leading plus, so it is removed first.
    if (!content.empty() && content.front() == '+') content.remove_prefix(1);
    if (content.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(content.data(), content.data() + content.size(), value);
    if (ec != std::errc() || end != content.data() + content.size()) return std::nullopt;
    // Figures this large count as no limit, such as the huge number cgroup v1 reports for an
    // unlimited group.
    if (value >= (1ull << 60)) return std::nullopt;
    return value;
}

std::uint64_t budget_from(std::optional<std::uint64_t> container_limit, std::optional<std::uint64_t> physical) {
    std::optional<std::uint64_t> limit;
    if (container_limit && physical) {
        limit = std::min(*container_limit, *physical);
    } else if (container_limit) {
        limit = container_limit;
    } else {
        limit = physical;
    }
    if (!limit) return kFallbackBudget;
    // Dividing before doubling avoids overflow, and the bounds are halved to match. A container
    // limit of 8,000,000,000 with 16,000,000,000 physical gives a fifth of 1,600,000,000 and a
    // budget of 3,200,000,000; a limit of 250,000,000 gives exactly the minimum.
    const std::uint64_t fifth = *limit / 5;
    if (fifth <= kMinimumBudget / 2) return kMinimumBudget;
    if (fifth > kMaximumBudget / 2) return kMaximumBudget;
    return 2 * fifth;
}

// Scans line by line and decides on the first one with the label, so a malformed figure there
// gives no value. "MemAvailable: 2048 kB" gives 2,097,152, as the kernel's kB stands for 1024
// bytes.
std::optional<std::uint64_t> parse_available_memory(std::string_view meminfo) {
    constexpr std::string_view kLabel = "MemAvailable:";
    std::size_t at = 0;
    while (at < meminfo.size()) {
        std::size_t end = meminfo.find('\n', at);
        if (end == std::string_view::npos) end = meminfo.size();
        std::string_view line = meminfo.substr(at, end - at);
        // Moves on before the label test, since the continue below would otherwise repeat the same
        // line forever. After the last line this passes the end and stops the loop.
        at = end + 1;
        if (!line.starts_with(kLabel)) continue;
        line = trim(line.substr(kLabel.size()));
        if (!line.ends_with("kB")) return std::nullopt;
        line = trim(line.substr(0, line.size() - 2));
        std::uint64_t kib = 0;
        const auto [stop, ec] = std::from_chars(line.data(), line.data() + line.size(), kib);
        if (ec != std::errc() || stop != line.data() + line.size() || kib > (UINT64_MAX >> 10)) return std::nullopt;
        return kib << 10;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> available_memory() {
    std::ifstream file("/proc/meminfo");
    if (!file) return std::nullopt;
    const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return parse_available_memory(content);
}

std::uint64_t detected_budget() {
    // The static initializer runs once, even with several threads calling, so a container limit
    // changed later is not noticed.
    static const std::uint64_t detected = [] {
        std::optional<std::uint64_t> container = read_limit_file("/sys/fs/cgroup/memory.max");
        if (!container) {
            std::ifstream v2("/sys/fs/cgroup/memory.max");
            // A readable v2 file without a number ("max") means no container limit;
            // only an unreadable one falls back to the v1 file.
            if (!v2) container = read_limit_file("/sys/fs/cgroup/memory/memory.limit_in_bytes");
        }
        return budget_from(container, physical_memory());
    }();
    return detected;
}

}  // namespace memory_detection

std::uint64_t MemoryState::available() const noexcept {
    const std::uint64_t u = used_.load();
    return u >= budget_ ? 0 : budget_ - u;
}

// With a budget of 100 and 70 in use, a charge of 40 fails, reporting 40 requested and 30
// available, and leaves the counter alone. When the exchange fails, it reloads `current`, so the
// overflow and budget tests are repeated on the fresh value before another attempt.
std::expected<void, MemoryBudgetError> MemoryState::try_charge(std::uint64_t n) noexcept {
    std::uint64_t current = used_.load();
    std::uint64_t next = 0;
    do {
        if (__builtin_add_overflow(current, n, &next) || next > budget_) {
            return std::unexpected(MemoryBudgetError::exceeded(n, current >= budget_ ? 0 : budget_ - current));
        }
    } while (!used_.compare_exchange_weak(current, next));
    std::uint64_t peak = peak_used_.load();
    // Raises the peak only while it is below this charge's total. A thread that loses the race
    // reloads `peak` and stops if another has already stored as much or more.
    while (next > peak && !peak_used_.compare_exchange_weak(peak, next)) {
    }
    return {};
}

// There is no check here: refunding more than was charged would wrap the counter and make later
// charges fail. MemoryReservation keeps to this by refunding only bytes it holds.
void MemoryState::refund(std::uint64_t n) noexcept { used_.fetch_sub(n); }

std::expected<MemoryReservation, MemoryBudgetError> MemoryReservation::try_reserve(std::shared_ptr<MemoryState> state,
                                                                                   std::uint64_t bytes) {
    // The state must not be null. When the charge fails no reservation exists, so nothing is
    // refunded later.
    if (auto charged = state->try_charge(bytes); !charged) return std::unexpected(charged.error());
    return MemoryReservation(std::move(state), bytes);
}

// Moving the pointer empties the source, so its destructor refunds nothing and the bytes are
// returned once.
MemoryReservation::MemoryReservation(MemoryReservation&& other) noexcept
    : state_(std::move(other.state_)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryReservation& MemoryReservation::operator=(MemoryReservation&& other) noexcept {
    if (this != &other) {
        // The share held so far goes back first; overwriting the pointer without this would leave
        // those bytes charged for good.
        if (state_) state_->refund(bytes_);
        state_ = std::move(other.state_);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

MemoryReservation::~MemoryReservation() {
    if (state_) state_->refund(bytes_);
}

std::expected<void, MemoryBudgetError> MemoryReservation::try_grow(std::uint64_t n) {
    // Growing by zero succeeds even for an empty reservation; any other growth without a record
    // fails with 0 bytes available.
    if (n == 0) return {};
    if (!state_) return std::unexpected(MemoryBudgetError::exceeded(n, 0));
    if (auto charged = state_->try_charge(n); !charged) return charged;
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(bytes_, n, &sum)) {
        // Undoes the charge just made, keeping the record equal to what the reservations hold.
        state_->refund(n);
        return std::unexpected(MemoryBudgetError::exceeded(n, 0));
    }
    bytes_ = sum;
    return {};
}

std::uint64_t MemoryReservation::release(std::uint64_t n) noexcept {
    // Asking for more than is held removes only what is there: release(150) on 100 bytes returns
    // 100. The record stays attached, so the reservation can grow again.
    const std::uint64_t removed = std::min(n, bytes_);
    bytes_ -= removed;
    if (state_ && removed > 0) state_->refund(removed);
    return removed;
}

void MemoryReservation::shrink_to(std::uint64_t target) noexcept {
    // The test also keeps the unsigned subtraction from wrapping.
    if (bytes_ > target) release(bytes_ - target);
}

}  // namespace korvalin::core

#include "pdb/reader/numbers.hpp"

#include <algorithm>
#include <atomic>

#include "core/execution/context.hpp"
#include "core/parallel/shared_pool.hpp"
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

std::optional<AtomNumbers> decode_line(std::string_view line) noexcept {
    const std::uint64_t key = fixed::record_key(line);
    if (key != fixed::pack("ATOM") && key != fixed::pack("HETATM")) return std::nullopt;
    AtomNumbers numbers;
    numbers.x = fixed::decimal(line, 31, 38);
    numbers.y = fixed::decimal(line, 39, 46);
    numbers.z = fixed::decimal(line, 47, 54);
    numbers.occupancy = fixed::decimal(line, 55, 60);
    numbers.b_factor = fixed::decimal(line, 61, 66);
    numbers.serial = serial_of(line);
    numbers.element = core::Element::from_symbol(fixed::field(line, 77, 78));
    numbers.charge = fixed::charge_in(line);
    numbers.residue_number = residue_number_of(line);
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

bool decode_block(std::span<const std::string_view> lines, const core::ExecutionContext& context,
                  std::vector<std::optional<AtomNumbers>>& out) {
    const std::size_t n = lines.size();
    const std::size_t windows = (n + kWindowLines - 1) / kWindowLines;
    const auto& pool = context.pool() ? context.pool() : core::SharedPool::global();
    const std::size_t usable =
        windows < kParallelWindows ? 1 : std::max<std::size_t>(1, std::min({windows, context.workers(), pool->threads()}));
    // Each window writes only its own slice of the result.
    out.resize(n);
    auto done = pool->map_window(windows, usable, [&](std::size_t k) {
        const std::size_t end = std::min(n, (k + 1) * kWindowLines);
        for (std::size_t i = k * kWindowLines; i < end; ++i) out[i] = decode_line(lines[i]);
        return true;
    });
    return done && done->size() == windows;
}

struct BackgroundDecode::Running {
    core::JobGroup group;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
};

BackgroundDecode::BackgroundDecode(const core::ExecutionContext& context) : context_(context) {}

BackgroundDecode::~BackgroundDecode() { wait(); }

void BackgroundDecode::start(std::span<const std::string_view> lines, std::vector<std::optional<AtomNumbers>>& out) {
    wait();
    const std::size_t n = lines.size();
    const std::size_t windows = (n + kWindowLines - 1) / kWindowLines;
    const auto& pool = context_.pool() ? context_.pool() : core::SharedPool::global();
    // One worker fewer than allowed: the calling thread keeps working meanwhile.
    const std::size_t jobs = std::min({windows, context_.workers(), pool->threads()});
    if (windows < kParallelWindows || jobs < 2 || !pool->has_workers() || core::SharedPool::on_worker_thread()) {
        done_ = decode_block(lines, context_, out);
        return;
    }
    out.resize(n);
    running_ = std::make_unique<Running>();
    Running* running = running_.get();
    pool->spawn(running->group, jobs - 1, [running, lines, windows, n, &out] {
        for (std::size_t k = running->next.fetch_add(1); k < windows; k = running->next.fetch_add(1)) {
            const std::size_t end = std::min(n, (k + 1) * kWindowLines);
            for (std::size_t i = k * kWindowLines; i < end; ++i) out[i] = decode_line(lines[i]);
        }
    });
}

bool BackgroundDecode::wait() {
    if (!running_) return done_;
    try {
        running_->group.wait();
        done_ = true;
    } catch (...) {
        done_ = false;
    }
    running_.reset();
    return done_;
}

}  // namespace korvalin::pdb::reader

/*
 * Gathers the bytes of one input under a size limit, a memory budget and, where granted, temporary
 * storage. A caller may first announce the size with `expect` or call `unknown_size`, then repeats
 * `room`, fill, `commit`, and ends with `finish`; `drain` and `append` are such loops. Bytes live
 * in a growing buffer, a memory file or a stored file, and `mode_` only ever changes towards
 * `Stored`. `total_` counts committed bytes alone, and `charge_` records what they hold of budget
 * and storage and leaves with them.
 */
#include "core/io/input_sink.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <utility>

#include "core/diagnostic/render.hpp"
#include "core/execution/context.hpp"
#include "core/execution/spill.hpp"

namespace korvalin::core {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// The largest room handed out at once where the bytes pass through scratch.
constexpr std::size_t kLargestScratch = std::size_t{1} << 20;

constexpr std::string_view kBudgetRemedy =
    "raise the memory budget: ExecutionContext(memory_budget=...), or set environment variable "
    "KORVALIN_MEMORY_BUDGET; or let a large input move to disk: ExecutionContext(temp_directory=..., "
    "temp_bytes=...)";
constexpr std::string_view kShareRemedy =
    "pass an ExecutionContext(memory_budget=...) to take more of an input of unknown size into memory, or let it "
    "move to disk: ExecutionContext(temp_directory=..., temp_bytes=...)";
// A buffer of many megabytes that a read fills at once is backed by huge pages
// where the system offers them on request: one fault per 2 MiB instead of
// one per 4 KiB. Only the whole huge pages inside the buffer are asked for.
void advise_huge_pages(std::uint8_t* data, std::size_t size) {
    // The start is rounded up and the end down to 2 MiB. A buffer of 8 MiB that starts at address
    // 3 MiB is advised from 4 to 10 MiB. The result of madvise is ignored, because a refusal costs
    // speed and changes no bytes.
    constexpr std::uintptr_t kHuge = 2u << 20;
    if (size < 4 * kHuge) return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Grows `buffer` to hold `capacity` bytes; E1901 when the allocator refuses.
std::expected<void, Diagnostic> grow(ByteBuffer& buffer, std::uint64_t capacity, std::string_view path) {
    if (const std::optional<std::string> why = detail::grow_capacity(buffer, static_cast<std::size_t>(capacity))) {
        return std::unexpected(Diagnostic(Code::error(1901))
                                   .with_message("input buffer could not be allocated")
                                   .with_context("path", utf8_lossy(path))
                                   .with_context("reason", *why));
    }
    // The whole capacity is advised, not the current size, since the pages past the size are the
    // ones about to be filled.
    advise_huge_pages(buffer.data(), buffer.capacity());
    return {};
}

constexpr std::string_view kStorageRemedy = "give the temporary directory more room: ExecutionContext(temp_bytes=...)";

}  // namespace

InputBounds InputBounds::of(const ExecutionContext& context, const Limits& limits) {
    InputBounds bounds;
    bounds.limits = limits;
    bounds.memory = context.memory();
    bounds.storage = context.temporary_storage();
    bounds.cancellation = context.cancellation();
    bounds.automatic_budget = context.memory_budget_is_automatic();
    return bounds;
}

InputBounds InputBounds::with_budget(const Limits& limits, std::optional<std::uint64_t> budget,
                                     std::optional<CancellationToken> cancellation) {
    InputBounds bounds;
    bounds.limits = limits;
    std::optional<MemoryBudget> given;
    if (budget) {
        if (auto made = MemoryBudget::create(*budget)) given = *made;
    }
    bounds.memory = std::make_shared<MemoryState>(given ? *given : MemoryBudget::automatic());
    // Follows `given`, not `budget`: a number that MemoryBudget::create refuses ends in the
    // automatic budget, and the unknown-size share then applies as well.
    bounds.automatic_budget = !given;
    bounds.cancellation = std::move(cancellation);
    return bounds;
}

Diagnostic input_cancelled(std::optional<std::string_view> path) {
    return read_failure("execution cancelled", path, IoError::cancelled());
}

InputCharge::~InputCharge() {
    // `storage_` and `stored_` are set together in `store_up_to`, after a reservation succeeded,
    // so this returns what was reserved and not yet given back by `finish`.
    if (storage_ && stored_ > 0) release_temporary_bytes(*storage_, stored_);
}

InputSink::InputSink(const InputBounds& bounds, std::string_view path, const OutputLimit& limit,
                     std::string_view failure, Form form)
    : bounds_(bounds),
      path_(path),
      limit_(limit),
      failure_(failure),
      form_(form),
      mode_(form == Form::Bytes ? Mode::Buffer : Mode::MemoryFile),
      charge_(std::make_shared<InputCharge>()) {}

InputSink::InputSink(InputSink&&) noexcept = default;
InputSink::~InputSink() = default;

Diagnostic InputSink::failure_of(const IoError& error) const { return read_failure(failure_, path_, error); }

// The result is a total, not an increment, so what the sink already holds is added to what the
// budget has left: 3 MiB held and 5 MiB left allow 8 MiB. The sum saturates instead of wrapping,
// and without a budget only the share, if set, bounds it.
std::uint64_t InputSink::memory_allowed() const noexcept {
    std::uint64_t allowed = kU64Max;
    if (bounds_.memory) {
        const std::uint64_t held = charge_->memory_.bytes();
        const std::uint64_t left = bounds_.memory->available();
        allowed = held > kU64Max - left ? kU64Max : held + left;
    }
    if (share_) allowed = std::min(allowed, *share_);
    return allowed;
}

// Takes the new total and reserves only the difference: with 100 bytes held, a call with 150 grows
// the reservation by 50, and one with 80 changes nothing. On false the earlier reservation still
// stands, so the caller can go on with what it has or move to storage.
bool InputSink::charge_memory(std::uint64_t bytes) {
    if (share_ && bytes > *share_) return false;
    if (!bounds_.memory) return true;
    MemoryReservation& held = charge_->memory_;
    if (bytes <= held.bytes()) return true;
    if (held.bytes() == 0) {
        auto reserved = MemoryReservation::try_reserve(bounds_.memory, bytes);
        if (!reserved) return false;
        held = std::move(*reserved);
        return true;
    }
    return held.try_grow(bytes - held.bytes()).has_value();
}

std::expected<void, Diagnostic> InputSink::over_budget() const {
    const std::uint64_t budget = bounds_.memory ? bounds_.memory->budget() : kU64Max;
    // The share is named only when it is the tighter of the two bounds, so that the message and
    // its remedy speak of the bound that applies.
    const bool shared = share_ && *share_ < budget;
    const std::string what = limit_.kind == OutputLimit::Kind::Compressed ? "decoded input" : "input";
    Diagnostic d(Code::error(7001));
    if (shared) {
        d.with_message(what + " of unknown size passes half of the memory available, " + std::to_string(*share_) +
                       " bytes")
            .with_context("path", utf8_lossy(path_))
            .with_context("memory budget", std::to_string(*share_))
            .with_context(kRemedyLabel, kShareRemedy);
    } else {
        d.with_message(what + " passes the memory budget of " + std::to_string(budget) + " bytes")
            .with_context("path", utf8_lossy(path_))
            .with_context("memory budget", std::to_string(budget))
            .with_context(kRemedyLabel, kBudgetRemedy);
    }
    return std::unexpected(std::move(d));
}

namespace {

Diagnostic storage_full(const SpillError& error, std::string_view path) {
    Diagnostic d = Diagnostic(Code::error(1902)).with_message("input needs more temporary storage: " + error.message());
    d.with_context("path", utf8_lossy(path));
    // Only a full storage gets this remedy, as a larger temp_bytes would not cure other spill
    // failures.
    if (error.kind == SpillError::Kind::CapacityExceeded) d.with_context(kRemedyLabel, kStorageRemedy);
    return d;
}

}  // namespace

// Like `charge_memory`, takes a total: with 4096 bytes reserved, a call with 10000 reserves 5904
// more. It dereferences `bounds_.storage`, so callers must have made sure that storage is granted.
std::expected<void, Diagnostic> InputSink::store_up_to(std::uint64_t bytes) {
    if (bytes <= charge_->stored_) return {};
    if (auto reserved = reserve_temporary_bytes(*bounds_.storage, bytes - charge_->stored_); !reserved) {
        return std::unexpected(storage_full(reserved.error(), path_));
    }
    charge_->storage_ = bounds_.storage;
    charge_->stored_ = bytes;
    return {};
}

// Room is reserved before the file is made, and `file_`, `mode_` and the memory charge change only
// once every byte is copied. A failure on the way therefore leaves the sink in its old mode with
// its memory still charged.
std::expected<void, Diagnostic> InputSink::to_storage(std::uint64_t expected) {
    if (auto reserved = store_up_to(std::max(total_, expected)); !reserved) return reserved;
    auto file = FileHandle::temporary_in(bounds_.storage->directory);
    if (!file) return std::unexpected(failure_of(file.error()));
    if (mode_ == Mode::Buffer) {
        // `buffer_` may be longer than `total_` after a `room` call, so just the committed bytes
        // are written.
        if (auto put = file->write_all(std::span<const std::uint8_t>(buffer_.data(), total_)); !put) {
            return std::unexpected(failure_of(put.error()));
        }
        // Swapping with an empty buffer frees the allocation, which clearing would not be sure to
        // do. It has to happen before the memory charge is dropped below.
        ByteBuffer().swap(buffer_);
    } else {
        // A memory file: its bytes are copied over, then it is closed.
        ByteBuffer block(kCopyChunkBytes);
        for (std::uint64_t at = 0; at < total_;) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), total_ - at));
            // Reading at explicit offsets leaves aside the file position, which stands at the end
            // after the writes. If nothing was written yet, `file_` may be invalid, but then
            // `total_` is 0 and the loop does not run.
            const ssize_t got = ::pread(file_.fd(), block.data(), want, static_cast<off_t>(at));
            if (got <= 0) {
                if (got < 0 && errno == EINTR) continue;
                return std::unexpected(failure_of(got < 0 ? IoError::last() : IoError::unexpected_eof()));
            }
            if (auto put = file->write_all(std::span<const std::uint8_t>(block.data(), static_cast<std::size_t>(got)));
                !put) {
                return std::unexpected(failure_of(put.error()));
            }
            at += static_cast<std::uint64_t>(got);
        }
    }
    file_ = std::move(*file);
    charge_->memory_.shrink_to(0);
    mode_ = Mode::Stored;
    return {};
}

// Writes after the `total_` bytes already held but does not advance `total_`; `commit` does that
// once the write succeeded.
std::expected<void, Diagnostic> InputSink::write_out(std::span<const std::uint8_t> bytes) {
    if (mode_ == Mode::Stored) {
        if (auto reserved = store_up_to(total_ + bytes.size()); !reserved) return reserved;
    } else if (!charge_memory(total_ + bytes.size())) {
        if (!bounds_.storage) return over_budget();
        if (auto moved = to_storage(); !moved) return moved;
        // This recurses once at most, because `to_storage` has set the mode to `Stored` and the
        // branch above is then taken.
        return write_out(bytes);
    }
    // Reached with no file only on the first write of a memory file, since `to_storage` puts a
    // valid file in place.
    if (!file_.valid()) {
        auto made = FileHandle::memory_file();
        if (!made) return std::unexpected(failure_of(made.error()));
        file_ = std::move(*made);
    }
    if (auto put = file_.write_all(bytes); !put) return std::unexpected(failure_of(put.error()));
    return {};
}

std::expected<void, Diagnostic> InputSink::expect(std::uint64_t total) {
    const std::uint64_t bound = limit_.bound();
    if (total > bound) {
        // An input past the limit that memory could not hold either (and no
        // storage could take) is refused as passing the budget, which is
        // what binds; otherwise as the byte past the bound would be.
        if (!bounds_.storage && mode_ != Mode::Stored && memory_allowed() <= bound) return over_budget();
        // `total` is greater than `bound` here, so `bound + 1` cannot overflow.
        return limit_.validate(bound + 1);
    }
    if (mode_ == Mode::Stored) return store_up_to(total);
    // Only the Bytes form goes to storage by size alone. A Descriptor sink tries its memory file
    // first and moves when the budget refuses.
    if (form_ == Form::Bytes && bounds_.storage && total > bounds_.spill_from) return to_storage(total);
    return place_in_memory(total);
}

std::expected<void, Diagnostic> InputSink::place_in_memory(std::uint64_t total) {
    if (mode_ == Mode::MemoryFile) {
        if (charge_memory(total_ + total)) return {};
    } else {
        // Room for one byte more, which tells that the input ends there.
        const std::uint64_t wanted = total_ + total + 1;
        if (wanted <= buffer_.capacity()) return {};
        if (charge_memory(wanted)) return grow(buffer_, wanted, path_);
    }
    if (bounds_.storage) return to_storage(total);
    return over_budget();
}

void InputSink::unknown_size() {
    if (!bounds_.automatic_budget) return;
    // The share is fixed at this moment and not adjusted later: 8 GiB available gives 4 GiB. If
    // the available memory cannot be determined, `share_` stays unset and the budget alone
    // decides.
    if (const std::optional<std::uint64_t> available = memory_detection::available_memory()) share_ = *available / 2;
}

std::expected<std::span<std::uint8_t>, Diagnostic> InputSink::room(std::size_t want) {
    in_scratch_ = false;
    const std::uint64_t bound = limit_.bound();
    if (bound != kU64Max) {
        // One byte past the bound is let in so that `commit` can tell an input that is too long
        // from one that just fits. With a bound of 10 and 8 bytes held, 3 more may be asked for.
        // `commit` refuses a total past the bound, so at least 1 is left here.
        const std::uint64_t left = bound + 1 - std::min(total_, bound + 1);
        want = static_cast<std::size_t>(std::min<std::uint64_t>(want, left));
    }
    if (want == 0) return std::span<std::uint8_t>();
    if (mode_ == Mode::Buffer) {
        std::uint64_t capacity = buffer_.capacity();
        // Growing past `spill_from` with storage granted, or past what the
        // budget allows: the room is scratch, and bytes that do come move the
        // input into the storage (or pass the budget) in `commit`. An input
        // that ends there stays where it is.
        const bool spills = bounds_.storage && total_ + want > bounds_.spill_from;
        // The buffer grows only when it is completely full; until then the capacity that remains
        // is handed out, even if it is less than `want`. Callers must be ready for a shorter span
        // than they asked for.
        if (total_ + want > capacity && capacity == total_ && !spills) {
            // Doubling while small, by half as much again from the in-memory
            // size on: a large input wastes less of its budget.
            const std::uint64_t grown = capacity < kSmallInputBytes ? 2 * capacity : capacity + capacity / 2;
            // A full buffer of 1000 bytes, if that is below `kSmallInputBytes`, grows to 2000 when
            // 100 more are wanted and to 6000 when 5000 are. `memory_allowed` caps the target; if
            // that leaves no growth, or the charge fails, the scratch path below takes over.
            const std::uint64_t target = std::min(std::max(total_ + want, grown), memory_allowed());
            if (target > capacity && charge_memory(target)) {
                if (auto grown_to = grow(buffer_, target, path_); !grown_to) return std::unexpected(grown_to.error());
                capacity = buffer_.capacity();
            }
        }
        if (capacity > total_) {
            const auto given = static_cast<std::size_t>(std::min<std::uint64_t>(want, capacity - total_));
            // The size runs ahead of `total_` until `commit` cuts it back. It stays within the
            // capacity, so the bytes already held do not move.
            buffer_.resize(static_cast<std::size_t>(total_) + given);
            return std::span<std::uint8_t>(buffer_.data() + total_, given);
        }
        want = std::min<std::size_t>(want, kCopyChunkBytes);
    } else {
        want = std::min(want, kLargestScratch);
    }
    if (scratch_.size() < want) scratch_.resize(want);
    in_scratch_ = true;
    return std::span<std::uint8_t>(scratch_.data(), want);
}

// Must follow the `room` call whose span was filled, because `in_scratch_` tells where the bytes
// are and is reset here. `n` may be 0: a buffer is then cut back to `total_`, and scratch is
// ignored, so an input that ends there is not moved.
std::expected<void, Diagnostic> InputSink::commit(std::size_t n) {
    const bool scratch = std::exchange(in_scratch_, false);
    if (bounds_.is_cancelled()) return std::unexpected(input_cancelled(path_));
    std::uint64_t next;
    if (__builtin_add_overflow(total_, static_cast<std::uint64_t>(n), &next)) {
        return std::unexpected(Limits::exceeded("decompressed bytes", kMoreThanU64Max));
    }
    // Checked before anything is written, so the extra byte that `room` allows never reaches a
    // file.
    if (auto ok = limit_.validate(next); !ok) return ok;
    if (mode_ == Mode::Buffer && !scratch) {
        buffer_.resize(static_cast<std::size_t>(next));
    } else if (n > 0) {
        // Scratch in Buffer mode means that memory could not or should not take more, so the input
        // has to move now or fail.
        if (mode_ == Mode::Buffer) {
            if (!bounds_.storage) return over_budget();
            if (auto moved = to_storage(); !moved) return moved;
        }
        if (auto put = write_out(std::span<const std::uint8_t>(scratch_.data(), n)); !put) return put;
    }
    // Advanced last, since `to_storage` and `write_out` need the old count: the one copies
    // `total_` bytes, the other reserves `total_` plus `n`.
    total_ = next;
    return {};
}

std::expected<void, Diagnostic> InputSink::append(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        auto space = room(bytes.size());
        if (!space) return std::unexpected(std::move(space.error()));
        if (space->empty()) return limit_.validate(total_ + bytes.size());
        std::copy_n(bytes.begin(), space->size(), space->begin());
        const std::size_t n = space->size();
        if (auto ok = commit(n); !ok) return ok;
        bytes = bytes.subspan(n);
    }
    return {};
}

std::expected<SunkBytes, Diagnostic> InputSink::finish() && {
    in_scratch_ = false;
    if (auto ok = limit_.validate(total_); !ok) return std::unexpected(std::move(ok.error()));
    if (mode_ == Mode::Buffer) {
        // Drops room that was handed out but never committed.
        buffer_.resize(static_cast<std::size_t>(total_));
        return SunkBytes{std::move(buffer_), std::move(charge_)};
    }
    if (!file_.valid()) {
        // Nothing was written: an empty memory file stands for the input.
        auto made = FileHandle::memory_file();
        if (!made) return std::unexpected(failure_of(made.error()));
        file_ = std::move(*made);
    }
    // The writes left the position at the end, and a Descriptor caller reads from the start.
    if (auto sought = file_.seek(0); !sought) return std::unexpected(failure_of(sought.error()));
    if (charge_->stored_ > total_) {
        // Room reserved for an input that came shorter is given back.
        release_temporary_bytes(*charge_->storage_, charge_->stored_ - total_);
        charge_->stored_ = total_;
    }
    if (form_ == Form::Descriptor) return SunkBytes{std::move(file_), std::move(charge_)};
    // A Bytes sink that gets here is in `Stored` mode, since only the Descriptor form starts with
    // a memory file. The mapping stays valid after the descriptor is closed.
    auto mapped = MappedFile::map_file_unchecked(file_.fd());
    if (!mapped) return std::unexpected(failure_of(mapped.error()));
    if (auto ok = limit_.validate(mapped->size()); !ok) return std::unexpected(std::move(ok.error()));
    return SunkBytes{std::move(*mapped), std::move(charge_)};
}

std::expected<void, Diagnostic> drain(ByteReader& reader, InputSink& sink, std::size_t chunk,
                                      std::optional<std::uint64_t> whole_at) {
    for (;;) {
        auto space = sink.room(chunk);
        if (!space) return std::unexpected(std::move(space.error()));
        if (space->empty()) return {};
        auto got = reader.read(*space);
        if (!got) return std::unexpected(sink.failure_of(got.error()));
        // A read of 0 bytes is committed too, which trims the unused room and looks at the
        // cancellation token once more.
        if (auto ok = sink.commit(*got); !ok) return ok;
        if (*got == 0) return {};
        // With `whole_at` 5000 and spans of 4096 bytes, the second read brings 904, comes short at
        // 5000 bytes held, and ends the loop. Without `whole_at` a short read proves nothing, as a
        // pipe may deliver less at any time, so only a read of 0 ends it.
        if (whole_at && *got < space->size() && sink.size() >= *whole_at) return {};
    }
}

}  // namespace korvalin::core

/*
 * Reads a structure file as a series of batches, each kept within the caller's row and byte
 * limits. open_structure_batches turns the input into a byte source that can be read in windows,
 * decompressing or spooling it where needed, detects the format and wraps the matching batch
 * source in a StructureBatchReader. For PDB text, PdbBatchSource parses one window of whole lines
 * per pass and keeps the unparsed rest for the next call. Its offset, row and batch counters
 * advance only once a batch has been leased, apart from skipping stretches without rows, so a
 * refused batch leaves the position where it was.
 */
#include "engine/facade/batch_reader.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <string_view>
#include <utility>

#include "bcif/reader/batch/source.hpp"
#include "cif/batch/batch_source.hpp"
#include "core/io/file_handle.hpp"
#include "core/io/provider_error.hpp"
#include "core/io/source_file.hpp"
#include "engine/facade/structure_batches.hpp"
#include "pdb/batch/window.hpp"

namespace korvalin::engine::facade {

namespace {

// The memory of a batch is estimated as this fixed part plus kRowBytes for each row; next_batch
// uses the pair in both directions, from bytes to rows and back.
constexpr std::uint64_t kFixedBytes = 65'536;
constexpr std::uint64_t kRowBytes = 128;
// Opening with less memory available than this is refused, so the window, a quarter of what is
// available, is never below 4,096 bytes.
constexpr std::uint64_t kSmallestBudget = 16'384;
// The cap takes effect once 16,777,216 bytes or more are available.
constexpr std::uint64_t kLargestWindow = 4'194'304;
constexpr std::uint64_t kDataset = 0;

core::StructureBatchError finding(core::Diagnostic diagnostic) {
    return core::StructureBatchError::Finding{std::move(diagnostic)};
}

// A view without a copy, good only as long as the bytes behind it.
std::string_view text_of(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

PdbBatchSource::PdbBatchSource(std::unique_ptr<core::SourceBytes> source, std::size_t window, core::ReadOptions options,
                               core::StructureBatchPool pool)
    : source_(std::move(source)), window_(window), options_(std::move(options)), pool_(std::move(pool)) {}

core::BatchOutcome PdbBatchSource::next_batch(std::uint64_t max_rows, std::uint64_t max_bytes,
                                              const core::ExecutionContext& context) {
    // Stays set, so each call after the end gives the same answer without touching the source.
    if (exhausted_) return core::EndOfBatches{};
    if (max_rows == 0 || max_bytes == 0) return core::NoBatchRoom{};
    // Below the fixed part the subtraction would wrap, hence the 0. With max_bytes at 1,048,576
    // the room is (1,048,576 - 65,536) / 128 = 7,680 rows; with 65,663 it is 0 rows and the demand
    // below is reported.
    const std::uint64_t by_bytes = max_bytes < kFixedBytes ? 0 : (max_bytes - kFixedBytes) / kRowBytes;
    // The last bound keeps the casts to std::uint32_t below from losing anything.
    const std::uint64_t rows = std::min({max_rows, by_bytes, std::uint64_t{std::numeric_limits<std::uint32_t>::max()}});
    if (rows == 0) {
        return core::StructureBatchError::DemandExceeded{static_cast<std::size_t>(kFixedBytes + kRowBytes),
                                                         static_cast<std::size_t>(max_bytes)};
    }
    // What is reserved up front for the rows settled above: 1,000 rows ask for 193,536 bytes, even
    // if max_bytes would allow more.
    const std::uint64_t demand = std::min(max_bytes, rows * kRowBytes + kFixedBytes);
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, window_));

    // Set when the held rest proved too short, so that the next pass goes to the source.
    bool fresh = false;
    for (;;) {
        std::uint64_t last_row = 0;
        // Makes sure the highest row number this batch could need fits in 64 bits before any
        // memory is taken; rows is at least 1 here.
        if (__builtin_add_overflow(first_row_, rows - 1, &last_row)) {
            return core::StructureBatchError(core::ProviderError::identity_overflow(kDataset, "logical row range"));
        }
        // Every pass takes its own builder and reservation, so each path below that starts another
        // pass gives them back with recycle first.
        auto acquired = pool_.acquire(core::BatchRequest{core::BatchSourceWords{kDataset, batch_index_, first_row_},
                                                         static_cast<std::uint32_t>(rows)},
                                      demand, max_bytes, context);
        if (!acquired) return std::move(acquired).error();
        if (!*acquired) return core::NoBatchRoom{};
        core::StructureBatchBuilder builder = std::move((*acquired)->builder);
        core::MemoryReservation reservation = std::move((*acquired)->reservation);

        // The rest of the window read last time serves first: a full window
        // from here would give the same rows whenever the row limit is
        // reached inside that rest, which the parse below checks.
        std::string_view text;
        bool last = false;
        // The rest is usable only when the position lies strictly inside the held window. With
        // 4,096 bytes held from 0 and the position at 3,000, the remaining 1,096 bytes are tried.
        if (!fresh && offset_ > held_offset_ && offset_ - held_offset_ < held_.size()) {
            text = held_.substr(static_cast<std::size_t>(offset_ - held_offset_));
            last = held_last_;
            // This call may allow fewer bytes than the one that read the window. A rest cut short
            // no longer reaches the end of the file, even if the held window did.
            if (text.size() > length) {
                text = text.substr(0, length);
                last = false;
            }
            if (!last) {
                // Only whole lines may be parsed, so the tail after the last line feed is dropped.
                // With no line feed at all the text becomes empty, which sends the pass to the
                // source.
                const std::size_t cut = text.rfind('\n');
                text = cut == std::string_view::npos ? std::string_view() : text.substr(0, cut + 1);
            }
        }
        const bool cached = !text.empty();
        if (!cached) {
            auto window = source_->window(offset_, length);
            if (!window) return finding(std::move(window.error()));
            if (window->bytes.empty()) {
                exhausted_ = true;
                return core::EndOfBatches{};
            }
            text = text_of(window->bytes);
            // A window shorter than asked for reaches the end of the file.
            last = text.size() < length;
            // A file that ends exactly at a full window is not recognised as finished here; the
            // next read then comes back empty and ends the series.
            if (!last) {
                const std::size_t cut = text.rfind('\n');
                if (cut != std::string_view::npos) {
                    text = text.substr(0, cut + 1);
                } else {
                    // A full window without a line feed is one line too
                    // long, unless the file ends exactly here.
                    auto beyond = source_->window(offset_ + text.size(), 1);
                    if (!beyond) return finding(std::move(beyond.error()));
                    // A byte beyond the window proves that the line is longer than the window can
                    // hold, so at least one byte more would be needed.
                    if (!beyond->bytes.empty()) {
                        held_ = {};
                        return core::StructureBatchError::BudgetExceeded{length + 1, length};
                    }
                    // The one-byte read was the latest request to the source, so the window is
                    // asked for again and text is taken from that answer. The file ends here, so
                    // the last line needs no line feed.
                    window = source_->window(offset_, length);
                    if (!window) return finding(std::move(window.error()));
                    text = text_of(window->bytes);
                    last = true;
                }
            }
            // Kept after trimming to whole lines, together with its start and whether it reached
            // the end, for the next pass or call to use.
            held_ = text;
            held_offset_ = offset_;
            held_last_ = last;
        }
        fresh = false;
        std::uint64_t end = 0;
        // The sum serves only this check: a window must not end past the last 64-bit position.
        if (__builtin_add_overflow(offset_, text.size(), &end)) {
            return finding(core::Diagnostic(core::Code::error(1903)).with_message("source position exceeds u64"));
        }

        // The parse works on a copy. If its batch is thrown away, model_serial_ still holds the
        // value that belongs to offset_, and the same text can be parsed again.
        std::int32_t model_serial = model_serial_;
        auto parsed = pdb::batch::parse_window(text, std::move(builder), static_cast<std::uint32_t>(rows), stop_,
                                               options_, model_serial);
        if (!parsed) return std::move(parsed).error();
        pdb::batch::WindowResult& result = *parsed;
        // Handing out the short batch would make batch boundaries depend on what happened to be
        // held. The position has not moved, so the whole window is read from the same place.
        if (cached && !last && !result.more) {
            // The rest ran out before the row limit: read a whole window.
            pool_.recycle(std::move(result.batch), std::move(reservation));
            fresh = true;
            continue;
        }

        // The stretch held no rows, only other records. The position moves past it without using
        // up a batch number, and the search goes on until rows or the end turn up.
        if (result.rows == 0) {
            pool_.recycle(std::move(result.batch), std::move(reservation));
            std::uint64_t next = 0;
            if (__builtin_add_overflow(offset_, result.consumed, &next)) {
                return finding(pdb::batch::identity_overflow());
            }
            offset_ = next;
            model_serial_ = model_serial;
            if (last && result.consumed >= text.size()) {
                exhausted_ = true;
                return core::EndOfBatches{};
            }
            continue;
        }
        // The row estimate may fall short of what the batch really keeps, so the real size is
        // checked as well. The position stays put, and a later call with more room meets the same
        // rows.
        if (result.rows > max_rows || result.batch.retained_bytes() > max_bytes) {
            // Read before recycle, which takes the batch away.
            const std::uint64_t retained = result.batch.retained_bytes();
            pool_.recycle(std::move(result.batch), std::move(reservation));
            return core::StructureBatchError::DemandExceeded{static_cast<std::size_t>(retained),
                                                             static_cast<std::size_t>(max_bytes)};
        }
        std::uint64_t next = 0;
        if (__builtin_add_overflow(offset_, result.consumed, &next)) return finding(pdb::batch::identity_overflow());
        // This and the lease can still fail, so both come before the members change; a failure
        // leaves the position at the start of this batch.
        auto identity = pdb::batch::next_identity(first_row_, batch_index_, result.rows);
        if (!identity) return finding(std::move(identity.error()));
        auto lease = pool_.lease(std::move(result.batch), std::move(reservation));
        if (!lease) return std::move(lease).error();
        offset_ = next;
        model_serial_ = model_serial;
        std::tie(first_row_, batch_index_) = *identity;
        // Tells the next parse whether the previous batch stopped at the row limit or simply ran
        // out of text.
        stop_ = result.more ? pdb::batch::kStoppedAtRowLimit : 0;
        return std::move(*lease);
    }
}

// held is memory reserved on behalf of the source; keeping it as a member ties the reservation to
// the reader's lifetime.
StructureBatchReader::StructureBatchReader(core::Format format, std::size_t window,
                                           std::unique_ptr<core::BatchSource> source,
                                           std::optional<core::MemoryReservation> held)
    : format_(format), window_(window), source_(std::move(source)), held_(std::move(held)) {}

core::BatchOutcome StructureBatchReader::next_batch(std::uint64_t max_rows, std::uint64_t max_bytes,
                                                    const core::ExecutionContext& context) {
    // Every source stops here once the caller's context is cancelled, before
    // any of the input is read.
    if (context.is_cancelled()) {
        return core::StructureBatchError(core::StructureBatchError::Finding{
            core::Diagnostic(core::Code::error(1904)).with_message("execution cancelled")});
    }
    return source_->next_batch(max_rows, max_bytes, context);
}

// wait, when given, replaces the context's cancellation token while the input is probed; null
// means the context's own.
std::expected<StructureBatchReader, core::StructureBatchError> open_structure_batches(
    const std::string& path, const core::ReadOptions& options, const core::ExecutionContext& context,
    const core::CancellationToken* wait) {
    const std::uint64_t available = context.memory()->available();
    if (available < kSmallestBudget) {
        return std::unexpected(core::StructureBatchError::BudgetExceeded{static_cast<std::size_t>(kSmallestBudget),
                                                                         static_cast<std::size_t>(available)});
    }
    const auto window = static_cast<std::size_t>(std::min(available / 4, kLargestWindow));

    std::array<std::uint8_t, 4> prefix{};
    std::size_t prefix_length = 0;
    std::unique_ptr<core::SourceBytes> source;
    {
        // Opened in its own block so that a regular file is closed again before it is reopened by
        // path below.
        auto probe = core::FileHandle::open_read(path);
        if (!probe) {
            return std::unexpected(
                finding(core::source_file_io_error("open", probe.error()).with_context("path", path)));
        }
        // Comes before waits() and the first read, so that a cancellation can reach a read that
        // blocks.
        probe->watch(wait != nullptr ? *wait : context.cancellation());
        // No prefix is read from a stream, as bytes taken from it could not be read a second time.
        if (probe->waits()) {
            // A stream cannot be read in windows: it is spooled whole, as a
            // compressed file is (and decoded on the way when it is one).
            auto spilled = core::spool_stream(std::move(*probe), path, window, context);
            if (!spilled) return std::unexpected(finding(std::move(spilled.error())));
            source = std::make_unique<core::WindowedSourceFile>(std::move(*spilled));
        } else {
            auto got = probe->read_up_to(prefix);
            if (!got) {
                return std::unexpected(finding(
                    core::source_file_io_error("read compression prefix", got.error()).with_context("path", path)));
            }
            // May be below 4 for a tiny file. The tests below check this count, so the zeros that
            // fill the rest of prefix are never taken for file content.
            prefix_length = *got;
        }
    }

    if (source) {
        // Spooled above.
    } else if (prefix_length >= 2 && prefix[0] == 0x1F && prefix[1] == 0x8B) {
        // Two bytes settle gzip and four settle zstd. Either way the file is opened again from its
        // start, and the rest of the reader sees a windowed source like any other.
        auto spilled = core::open_gzip(path, window, context);
        if (!spilled) return std::unexpected(finding(std::move(spilled.error())));
        source = std::make_unique<core::WindowedSourceFile>(std::move(*spilled));
    } else if (prefix_length == 4 && prefix == std::array<std::uint8_t, 4>{0x28, 0xB5, 0x2F, 0xFD}) {
        auto spilled = core::open_zstd(path, window, context);
        if (!spilled) return std::unexpected(finding(std::move(spilled.error())));
        source = std::make_unique<core::WindowedSourceFile>(std::move(*spilled));
    } else {
        auto plain = core::WindowedFile::open(path, window, context);
        if (!plain) return std::unexpected(finding(std::move(plain.error())));
        source = std::make_unique<core::WindowedSourceFile>(std::move(*plain));
    }

    // Runs after decompression, so it looks at the structure text or bytes themselves and not at
    // the compressed form.
    auto format = detect_format(*source, path, options.format, window);
    if (!format) return std::unexpected(finding(std::move(format.error())));
    switch (*format) {
        case core::Format::Pdb:
            return StructureBatchReader(*format, window,
                                        std::make_unique<PdbBatchSource>(std::move(source), window, options));
        case core::Format::Mmcif: {
            // Reserves one more window of memory before the mmCIF source is built and hands it to
            // the reader to hold; if the memory is not there, opening fails.
            auto tokens = context.try_reserve(window);
            if (!tokens) return std::unexpected(core::StructureBatchError(tokens.error()));
            return StructureBatchReader(*format, window,
                                        std::make_unique<cif::MmcifBatchSource>(std::move(source), window, options),
                                        std::move(*tokens));
        }
        case core::Format::BinaryCif: {
            // Unlike the other two sources, this one can fail while being set up, and its error is
            // passed on unchanged.
            auto opened = bcif::reader::batch::BcifBatchSource::open(std::move(source), window, options, context);
            if (!opened) return std::unexpected(std::move(opened.error()));
            return StructureBatchReader(*format, window, std::move(*opened));
        }
        // A format that was detected but has no batch source ends in the error below, which names
        // it.
        default: break;
    }
    return std::unexpected(finding(core::Diagnostic(core::Code::error(1001))
                                       .with_message("format has no bounded structural batch reader")
                                       .with_context("format", core::format_word(*format))));
}

}  // namespace korvalin::engine::facade

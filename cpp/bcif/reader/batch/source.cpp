/*
 * Turns the atom_site columns of an indexed BinaryCIF source into structure batches of limited
 * size. open builds the index, reserves memory and makes a stream and a chunk for each column that
 * maps to a known field; slots_ leads from the field to both. next_batch picks a row count, saves
 * checkpoints, lets decode fill the chunks column by column and lets append turn them into records
 * row by row. All streams have to stand at the same row between calls, so a window that fails or
 * comes out too large is undone by restoring the checkpoints and the current model.
 */
#include "bcif/reader/batch/source.hpp"

#include <algorithm>
#include <limits>
#include <new>

#include "core/execution/context.hpp"

namespace korvalin::bcif::reader::batch {
namespace {

using core::StructureBatchError;
using Failure = std::unexpected<core::Diagnostic>;

constexpr std::uint8_t kUnmapped = cif::batch::kNoSlot;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Memory sums stop at the maximum instead of wrapping, since a wrapped total would look small to
// the reservation checks.
std::uint64_t saturated_add(std::uint64_t a, std::uint64_t b) noexcept { return a > kMax - b ? kMax : a + b; }

StructureBatchError finding(core::Diagnostic d) { return StructureBatchError::Finding{std::move(d)}; }

core::Diagnostic allocation_failed(const char* why) {
    return core::Diagnostic(core::Code::error(1902))
        .with_message("BinaryCIF decode workspace allocation failed")
        .with_context("reason", std::string("memory allocation failed because ") + why);
}

}  // namespace

// The lookup works on full tags, so Cartn_x is tried as _atom_site.Cartn_x. No value means that
// the column has no matching field; open passes over such columns.
std::optional<std::size_t> field_index(std::string_view item) noexcept {
    std::string tag = "_atom_site.";
    tag += item;
    if (auto f = cif::batch::field_of_tag(tag)) return static_cast<std::size_t>(*f);
    return std::nullopt;
}

// Keeps the code of the inner error, so the kind of failure survives, and puts the column's name
// both in the text and in the context.
core::Diagnostic column_error(std::string_view name, const core::Diagnostic& inner) {
    return core::Diagnostic(inner.code)
        .with_message("BinaryCIF column " + std::string(name) + ": " + inner.to_string())
        .with_context("item", std::string(name));
}

// Neighbouring offsets bound one string: 0, 3, 10 describe strings of 3 and 7 bytes, so the result
// is 7. A decreasing pair is passed over because the unsigned difference would wrap. Columns
// without text, and lists with fewer than two offsets, give 0.
std::uint32_t ColumnStream::max_text_width() const noexcept {
    const auto* text = std::get_if<TextStream>(&value);
    if (text == nullptr) return 0;
    std::uint32_t widest = 0;
    for (std::size_t i = 1; i < text->offsets.size(); ++i) {
        if (text->offsets[i] >= text->offsets[i - 1])
            widest = std::max(widest, text->offsets[i] - text->offsets[i - 1]);
    }
    return widest;
}

// Counts capacities and not sizes, because the reservation has to cover what is allocated. The
// last two branches are the float column, which reads either through an integer chain or from raw
// floats.
std::uint64_t ColumnStream::retained_bytes() const noexcept {
    auto integer = [](const IntegerStream& s) {
        return saturated_add(s.payload().capacity(), s.expansions().capacity() * sizeof(Expansion));
    };
    std::uint64_t out = name.capacity();
    if (mask) out = saturated_add(out, integer(*mask));
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, TextStream>) {
                out = saturated_add(out, integer(v.rows));
                out = saturated_add(out, v.text.capacity());
                out = saturated_add(out, 4 * static_cast<std::uint64_t>(v.offsets.capacity()));
            } else if constexpr (std::is_same_v<T, IntegerValueStream>) {
                out = saturated_add(out, integer(v.values));
            } else if (const auto* s = std::get_if<IntegerStream>(&v.source)) {
                out = saturated_add(out, integer(*s));
            } else {
                out = saturated_add(out, std::get<RawFloats>(v.source).payload.capacity());
            }
        },
        value);
    return out;
}

// Only ever grows the buffers; a smaller request leaves them alone. Exceptions from reserve are
// turned into diagnostics here, with different reasons for an impossible size and for a refused
// allocation.
std::expected<void, core::Diagnostic> DecodedChunk::ensure_capacity(std::size_t rows) {
    try {
        std::visit(
            [&](auto& v) {
                if (v.capacity() < rows) v.reserve(rows);
            },
            values);
        if (mask && mask->capacity() < rows) mask->reserve(rows);
    } catch (const std::length_error&) {
        return Failure(allocation_failed("the computed capacity exceeded the collection's maximum"));
    } catch (const std::bad_alloc&) {
        return Failure(allocation_failed("the memory allocator returned an error"));
    }
    return {};
}

std::uint64_t DecodedChunk::capacity_bytes() const noexcept {
    std::uint64_t out =
        std::visit([](const auto& v) { return static_cast<std::uint64_t>(v.capacity()) * sizeof(v[0]); }, values);
    if (mask) out = saturated_add(out, mask->capacity());
    return out;
}

namespace {

// A stream's integer parts: (value chain or none, mask chain or none).
const IntegerStream* value_chain(const ColumnStream& s) {
    if (const auto* t = std::get_if<TextStream>(&s.value)) return &t->rows;
    if (const auto* i = std::get_if<IntegerValueStream>(&s.value)) return &i->values;
    return std::get_if<IntegerStream>(&std::get<FloatStream>(s.value).source);
}
// Reuses the const lookup; the stream passed in is not const, so removing const from the result
// gives the caller no access it lacked.
IntegerStream* value_chain(ColumnStream& s) { return const_cast<IntegerStream*>(value_chain(std::as_const(s))); }
// A column has exactly one value payload, either inside its integer chain or in its raw floats.
PayloadInput& value_payload(ColumnStream& s) {
    if (IntegerStream* chain = value_chain(s)) return chain->payload();
    return std::get<RawFloats>(std::get<FloatStream>(s.value).source).payload;
}
// Borrows the non-const lookup, which changes nothing itself, and hands the result back as const.
const PayloadInput& value_payload(const ColumnStream& s) { return value_payload(const_cast<ColumnStream&>(s)); }

}  // namespace

// Reserves room for the expansion states once, so that the capture before each window can reuse
// it. Entries are matched to streams by index, so capture and restore need the same streams in the
// same order.
ColumnCheckpoints::ColumnCheckpoints(const std::vector<ColumnStream>& streams) {
    entries_.resize(streams.size());
    for (std::size_t i = 0; i < streams.size(); ++i) {
        if (const IntegerStream* chain = value_chain(streams[i]))
            entries_[i].value_expansions.reserve(chain->expansions().size());
        if (streams[i].mask) entries_[i].mask_expansions.reserve(streams[i].mask->expansions().size());
    }
}

// Saves where each payload stands and a copy of the decoder's expansion states. Both are needed: a
// position alone would not tell how far an expansion in progress had got.
void ColumnCheckpoints::capture(const std::vector<ColumnStream>& streams) {
    for (std::size_t i = 0; i < std::min(entries_.size(), streams.size()); ++i) {
        Saved& saved = entries_[i];
        const ColumnStream& s = streams[i];
        saved.value_position = value_payload(s).resume_position();
        if (const IntegerStream* chain = value_chain(s)) {
            saved.value_expansions.assign(chain->expansions().begin(), chain->expansions().end());
        }
        saved.has_mask = s.mask.has_value();
        if (s.mask) {
            saved.mask_position = s.mask->payload().resume_position();
            saved.mask_expansions.assign(s.mask->expansions().begin(), s.mask->expansions().end());
        }
    }
}

// Puts back the last capture and leaves it unchanged. The states are copied over the existing ones
// in place, so the stream's expansion list must be at least as long as it was at capture time.
void ColumnCheckpoints::restore(std::vector<ColumnStream>& streams) const {
    for (std::size_t i = 0; i < std::min(entries_.size(), streams.size()); ++i) {
        const Saved& saved = entries_[i];
        ColumnStream& s = streams[i];
        value_payload(s).restore(saved.value_position);
        if (IntegerStream* chain = value_chain(s)) {
            std::copy(saved.value_expansions.begin(), saved.value_expansions.end(), chain->expansions().begin());
        }
        if (saved.has_mask && s.mask) {
            s.mask->payload().restore(saved.mask_position);
            std::copy(saved.mask_expansions.begin(), saved.mask_expansions.end(), s.mask->expansions().begin());
        }
    }
}

std::expected<std::unique_ptr<BcifBatchSource>, StructureBatchError> BcifBatchSource::open(
    std::unique_ptr<core::SourceBytes> source, std::size_t window, const core::ReadOptions& options,
    const core::ExecutionContext& context, core::StructureBatchPool pool) {
    // The index may use up to a quarter of the memory available now, which leaves the rest for
    // streams and batches.
    auto index = index::build(*source, context.memory()->available() / 4, context);
    if (!index) return std::unexpected(finding(std::move(index.error())));
    const index::IndexedCategory& atom_site = *index->atom_site();

    // What the streams will hold at most, reserved up front.
    std::uint64_t estimate = 32'768;
    // Sums the encoded size of the mapped columns only. A column whose encoding spans 100 to 600,
    // with a mask encoding from 700 to 800, adds 500 + 100 to the starting 32768, making 33368.
    for (const index::IndexedColumn& c : atom_site.columns) {
        if (!field_index(c.name)) continue;
        std::uint64_t bytes = c.data.encoding_end - c.data.encoding_start;
        if (c.mask) bytes = saturated_add(bytes, c.mask->encoding_end - c.mask->encoding_start);
        if (estimate > kMax - 32'768 - bytes) {
            return std::unexpected(
                finding(core::Diagnostic(core::Code::error(1903))
                            .with_message("BinaryCIF batch address exceeds the local address space")));
        }
        estimate += bytes;
    }
    // Reserved before any encoding is read, so a refusal comes before the streams take memory. The
    // amount is corrected at the end of open.
    auto reserved = context.try_reserve(estimate);
    if (!reserved) return std::unexpected(StructureBatchError(reserved.error()));

    // From here on the source and the index belong to `out`, so the second pass takes its columns
    // from out->index_ and not from the earlier atom_site reference.
    std::unique_ptr<BcifBatchSource> out(
        new BcifBatchSource(std::move(source), options, std::move(*index), std::move(pool)));
    out->reservation_ = std::move(*reserved);
    // Zero is a valid stream number, so empty slots need a marker of their own.
    out->slots_.fill(kUnmapped);
    out->remaining_ = out->index_.atom_site()->row_count;
    for (const index::IndexedColumn& c : out->index_.atom_site()->columns) {
        const auto slot = field_index(c.name);
        if (!slot) continue;
        // Two columns for the same field would leave it unclear which one supplies the value, so
        // the second is refused.
        if (out->slots_[*slot] != kUnmapped) {
            return std::unexpected(finding(core::Diagnostic(core::Code::error(1401))
                                               .with_message("BinaryCIF atom_site contains a duplicate column")
                                               .with_context("item", c.name)));
        }
        // Gathers the failures of reading and building one column in one place, so that the
        // column's name is added once, below. The window is passed on to each encoding read; the
        // data ranges are only handed to the streams.
        auto build = [&]() -> std::expected<ColumnStream, core::Diagnostic> {
            auto list =
                stream_primitive::read_encoding(*out->source_, c.data.encoding_start, c.data.encoding_end, window);
            if (!list) return Failure(std::move(list.error()));
            auto value = make_value_stream(*list, c.data.data_start, c.data.data_end);
            if (!value) return Failure(std::move(value.error()));
            ColumnStream stream{std::nullopt, std::move(*value), c.name};
            if (c.mask) {
                auto mask_list = stream_primitive::read_encoding(*out->source_, c.mask->encoding_start,
                                                                 c.mask->encoding_end, window);
                if (!mask_list) return Failure(std::move(mask_list.error()));
                auto mask = IntegerStream::make(*mask_list, c.mask->data_start, c.mask->data_end);
                if (!mask) return Failure(std::move(mask.error()));
                stream.mask = std::move(*mask);
            }
            return stream;
        };
        auto stream = build();
        if (!stream) return std::unexpected(finding(column_error(c.name, stream.error())));
        // The size before push_back is the index the stream is about to get: the first mapped
        // column gets slot 0, the next gets 1.
        out->slots_[*slot] = static_cast<std::uint8_t>(out->streams_.size());
        out->streams_.push_back(std::move(*stream));
    }
    // Adds the widest string of each text column, which bounds the dictionary text one row can
    // refer to: columns with widths 4 and 3 give 7. The sum is cut to the 32-bit range of
    // text_width_.
    std::uint64_t width = 0;
    for (const ColumnStream& s : out->streams_) width = saturated_add(width, s.max_text_width());
    out->text_width_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(width, 0xFFFF'FFFFu));
    out->checkpoints_ = ColumnCheckpoints(out->streams_);
    for (const ColumnStream& s : out->streams_) {
        DecodedChunk chunk;
        // The chunk's vector type has to match the stream, because decode fetches it with
        // std::get, which throws on a mismatch. Text columns hold string indices, not strings;
        // integer columns keep the default alternative.
        if (std::holds_alternative<TextStream>(s.value)) {
            chunk.values = std::vector<std::uint32_t>();
        } else if (std::holds_alternative<FloatStream>(s.value)) {
            chunk.values = std::vector<float>();
        }
        if (s.mask) chunk.mask.emplace();
        out->chunks_.push_back(std::move(chunk));
    }
    // Reconcile the reservation with what is actually kept.
    std::uint64_t kept = 0;
    // The row buffers are still empty, so this covers the streams and the chunk objects;
    // next_batch adds the buffers as they grow. If 40000 bytes are reserved and 50000 kept, the
    // reservation grows by 10000; with 30000 kept it shrinks to that.
    for (const ColumnStream& s : out->streams_) kept = saturated_add(kept, s.retained_bytes());
    kept = saturated_add(kept, out->chunks_.capacity() * sizeof(DecodedChunk));
    if (kept > out->reservation_.bytes()) {
        if (auto grown = out->reservation_.try_grow(kept - out->reservation_.bytes()); !grown) {
            return std::unexpected(StructureBatchError(grown.error()));
        }
    } else {
        out->reservation_.shrink_to(kept);
    }
    return out;
}

// On success each chunk holds exactly `rows` values, and as many mask entries if it has a mask. On
// failure some streams have moved and others have not, so the caller must restore the checkpoints
// before going on.
std::expected<void, core::Diagnostic> BcifBatchSource::decode(std::size_t rows) {
    for (std::size_t i = 0; i < streams_.size(); ++i) {
        ColumnStream& s = streams_[i];
        DecodedChunk& chunk = chunks_[i];
        auto run = [&]() -> std::expected<void, core::Diagnostic> {
            // Clearing keeps the capacity that ensure_capacity set up, so the pushes below need no
            // new allocation.
            std::visit([](auto& v) { v.clear(); }, chunk.values);
            if (chunk.mask) chunk.mask->clear();
            for (std::size_t r = 0; r < rows; ++r) {
                if (auto* text = std::get_if<TextStream>(&s.value)) {
                    // The result has three outcomes: an error, an empty optional when the column
                    // has run out of values, and a value. Running out is an error here because the
                    // row count comes from the index.
                    auto index = text->rows.next(*source_);
                    if (!index) return Failure(std::move(index.error()));
                    if (!*index) return Failure(stream_primitive::short_column());
                    std::uint32_t stored = DecodedChunk::kMissingIndex;
                    // An index of -1 stands for a missing string and is stored as kMissingIndex,
                    // which append turns into Unknown. Any other negative index is refused.
                    if (**index != -1) {
                        if (**index < 0 || **index > 0xFFFF'FFFFLL) {
                            return Failure(stream_primitive::error("BinaryCIF string index exceeds u32"));
                        }
                        stored = static_cast<std::uint32_t>(**index);
                    }
                    std::get<std::vector<std::uint32_t>>(chunk.values).push_back(stored);
                } else if (auto* integer = std::get_if<IntegerValueStream>(&s.value)) {
                    auto value = integer->values.next(*source_);
                    if (!value) return Failure(std::move(value.error()));
                    if (!*value) return Failure(stream_primitive::short_column());
                    std::get<std::vector<std::int64_t>>(chunk.values).push_back(**value);
                } else {
                    auto value = next_float(std::get<FloatStream>(s.value), *source_);
                    if (!value) return Failure(std::move(value.error()));
                    if (!*value) return Failure(stream_primitive::short_column());
                    // Values are narrowed to float for storage, so append later widens the nearest
                    // float and not the original double.
                    std::get<std::vector<float>>(chunk.values).push_back(static_cast<float>(**value));
                }
            }
            // The mask has its own payload and position, so it can be read after all the values,
            // but it has to advance by the same number of rows.
            if (!s.mask) return {};
            for (std::size_t r = 0; r < rows; ++r) {
                auto m = s.mask->next(*source_);
                if (!m) return Failure(std::move(m.error()));
                if (!*m) return Failure(stream_primitive::short_column());
                // Only 0, 1 and 2 are accepted, so the narrowing to one byte below loses nothing.
                if (**m < 0 || **m > 2) return Failure(invalid_mask(**m));
                chunk.mask->push_back(static_cast<std::uint8_t>(**m));
            }
            return {};
        };
        if (auto done = run(); !done) return Failure(column_error(s.name, done.error()));
    }
    return {};
}

// Builds each row by offering a lookup from field to value. A row for which no record comes back
// is left out, so the builder may end up with fewer rows than were decoded, or with none. The
// first refused push ends the call, and next_batch undoes the window.
std::expected<void, StructureBatchError> BcifBatchSource::append(core::StructureBatchBuilder& builder,
                                                                 std::size_t rows) {
    using cif::batch::Field;
    for (std::size_t r = 0; r < rows; ++r) {
        auto value = [&](Field f) -> cif::CifValueRef {
            const std::uint8_t slot = slots_[static_cast<std::size_t>(f)];
            if (slot == kUnmapped) return cif::CifValueRef(cif::Unknown{});
            const DecodedChunk& chunk = chunks_[slot];
            // The mask is consulted before the value: 1 gives Inapplicable and 2 gives Unknown
            // whatever was decoded, while 0 falls through to the value.
            if (chunk.mask && r < chunk.mask->size()) {
                if ((*chunk.mask)[r] == 1) return cif::CifValueRef(cif::Inapplicable{});
                if ((*chunk.mask)[r] == 2) return cif::CifValueRef(cif::Unknown{});
            }
            if (const auto* ints = std::get_if<std::vector<std::int64_t>>(&chunk.values)) {
                return cif::CifValueRef((*ints)[r]);
            }
            if (const auto* floats = std::get_if<std::vector<float>>(&chunk.values)) {
                return cif::CifValueRef(static_cast<double>((*floats)[r]));
            }
            const std::uint32_t index = std::get<std::vector<std::uint32_t>>(chunk.values)[r];
            const auto& text = std::get<TextStream>(streams_[slot].value);
            // The bound on index + 1 has to be tested first, as the later tests read that offset.
            // With offsets 0, 3, 10, index 1 covers bytes 3 to 10, while index 2 would need a
            // fourth offset and gives Unknown. Decreasing offsets and ends beyond the text also
            // give Unknown.
            if (index == DecodedChunk::kMissingIndex || index + 1 >= text.offsets.size() + 0 ||
                text.offsets[index + 1] < text.offsets[index] || text.offsets[index + 1] > text.text.size()) {
                return cif::CifValueRef(cif::Unknown{});
            }
            // The view points into the stream's own text, so no string is copied here.
            return cif::CifValueRef(
                std::string_view(text.text).substr(text.offsets[index], text.offsets[index + 1] - text.offsets[index]));
        };
        auto record = cif::batch::record(value, current_model_, options_, scratch_);
        if (!record) continue;
        if (auto pushed = builder.push(*record); !pushed) return pushed;
    }
    return {};
}

// Returns one leased batch, or says that the rows are used up, that there is no room now, or what
// went wrong. The loop repeats in two cases: when all rows of a window were dropped, and when a
// finished batch was too large and is tried again with fewer rows.
core::BatchOutcome BcifBatchSource::next_batch(std::uint64_t max_rows, std::uint64_t max_bytes,
                                               const core::ExecutionContext& context) {
    // Tested before the limits, so an exhausted source reports its end even when the caller offers
    // no room.
    if (remaining_ == 0) return core::EndOfBatches{};
    if (max_rows == 0 || max_bytes == 0) return core::NoBatchRoom{};
    // Below this size not even one row fits, so the caller is told the smallest useful limit. The
    // test also keeps the subtraction below from wrapping and the row count at 1 or more.
    if (max_bytes < kFixedBytes + kRowBytes) {
        return StructureBatchError::DemandExceeded{static_cast<std::size_t>(kFixedBytes + kRowBytes),
                                                   static_cast<std::size_t>(max_bytes)};
    }
    // The smallest limit wins: with max_rows 1000, room for 400 rows and 250 left, the window is
    // 250. The last bound keeps the count within the 32 bits that the batch request takes.
    std::uint64_t rows =
        std::min({max_rows, (max_bytes - kFixedBytes) / kRowBytes, remaining_, std::uint64_t{0xFFFF'FFFFu}});
    for (;;) {
        // The workspace grows once to the batch size and is reused.
        std::uint64_t before = 0;
        // Measured before and after so that only the growth is charged: buffers going from 4000 to
        // 6000 bytes add 2000. A retry with fewer rows grows nothing and charges nothing.
        for (const DecodedChunk& c : chunks_) before = saturated_add(before, c.capacity_bytes());
        for (DecodedChunk& c : chunks_) {
            if (auto grown = c.ensure_capacity(static_cast<std::size_t>(rows)); !grown) {
                return finding(std::move(grown.error()));
            }
        }
        std::uint64_t after = 0;
        for (const DecodedChunk& c : chunks_) after = saturated_add(after, c.capacity_bytes());
        if (after > before) {
            if (auto grown = reservation_.try_grow(after - before); !grown) {
                return finding(core::Diagnostic(core::Code::error(1902))
                                   .with_message("BinaryCIF decode workspace exceeds its reservation")
                                   .with_context("reason", grown.error().message()));
            }
        }

        // Acquired before any stream moves, so the error and the empty result can return without
        // an undo.
        auto acquired = pool_.acquire(core::BatchRequest{core::BatchSourceWords{0, batch_index_, rows_delivered_},
                                                         static_cast<std::uint32_t>(rows)},
                                      max_bytes, max_bytes, context);
        if (!acquired) return std::move(acquired).error();
        if (!*acquired) return core::NoBatchRoom{};
        core::StructureBatchBuilder builder = std::move((*acquired)->builder);
        core::MemoryReservation reservation = std::move((*acquired)->reservation);

        // Captured anew on every pass, because after a window of dropped rows the streams stand
        // further on than at the start of the call.
        checkpoints_.capture(streams_);
        const std::optional<std::int64_t> model_before = current_model_;
        // Puts back the streams and the model, which decoding and appending may have moved. The
        // counters need no undo, since they change only after the last step that can fail.
        auto undo = [&] {
            checkpoints_.restore(streams_);
            current_model_ = model_before;
        };
        if (auto decoded = decode(static_cast<std::size_t>(rows)); !decoded) {
            undo();
            return finding(std::move(decoded.error()));
        }
        if (auto appended = append(builder, static_cast<std::size_t>(rows)); !appended) {
            undo();
            return std::move(appended).error();
        }
        // No undo here: the streams stay past the dropped rows and remaining_ follows them. The
        // batch index does not advance, as nothing is delivered.
        if (builder.rows() == 0) {
            // Every row was dropped by the read options: go on with the next ones.
            remaining_ -= rows;
            if (remaining_ == 0) return core::EndOfBatches{};
            rows = std::min(rows, remaining_);
            continue;
        }
        // The first argument is 0 only for the first batch and the second only when this window
        // reaches the last row, so a single batch covering everything gets 0 and 0. remaining_
        // still includes this window at this point.
        builder.set_markers(batch_index_ == 0 ? 0 : 3, remaining_ == rows ? 0 : 3);
        auto finished = std::move(builder).finish();
        if (!finished) {
            undo();
            return std::move(finished).error();
        }
        // The row count was chosen from fixed sizes per row, so the real size is known only now.
        // The size is read before the batch is moved into the pool.
        if (finished->retained_bytes() > max_bytes) {
            const std::uint64_t retained = finished->retained_bytes();
            pool_.recycle(std::move(*finished), std::move(reservation));
            undo();
            // One row can't be split further, so the caller gets the size that the row really
            // needs.
            if (rows == 1) {
                return StructureBatchError::DemandExceeded{static_cast<std::size_t>(retained),
                                                           static_cast<std::size_t>(max_bytes)};
            }
            // Rounds up but still shrinks for every count above 1: 5, 3, 2, 1. The retries
            // therefore end, either with a batch that fits or with the error above.
            rows = (rows + 1) / 2;
            continue;
        }
        // Taken before the batch is moved into the lease. It counts the rows that were kept, which
        // can be fewer than the window.
        const std::uint64_t delivered = finished->model.size();
        auto lease = pool_.lease(std::move(*finished), std::move(reservation));
        if (!lease) {
            undo();
            return std::move(lease).error();
        }
        // Moved only once the lease exists, so a failed call leaves the source at the same row. If
        // 100 rows were decoded and 80 kept, remaining_ drops by 100 and rows_delivered_ rises by
        // 80.
        remaining_ -= rows;
        rows_delivered_ += delivered;
        batch_index_ += 1;
        return std::move(*lease);
    }
}

}  // namespace korvalin::bcif::reader::batch

/*
 * Reads TRR frames one after another from a buffered file, within a memory limit, and can build an
 * index of frame offsets for seeking. A header is read ahead into pending_ with the stream left
 * just behind it; read_frame then takes the blocks and clears it. pend_positions passes over
 * frames that hold no positions, so frame numbers count only frames that do. A file that stops
 * inside a frame ends the data and leaves a finding, while a frame that contradicts itself is an
 * error naming its number and offset. Once an index exists, it decides how many frames can be
 * read.
 */
#include "traj/trr/trr_reader.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "traj/cell/cell.hpp"
#include "traj/formats/xtc/xdr_codec.hpp"
#include "traj/streaming/findings.hpp"
#include "traj/streaming/saturating.hpp"

namespace korvalin::traj {

namespace {

// The fixed part of the memory charged for a frame in read_frame, on top of 12 bytes for each
// coordinate triple.
constexpr std::uint64_t kFrameAllowance = 8'664;
// Sizes the stack buffer for double-precision blocks: 256 triples of 24 bytes, 6144 bytes in all.
constexpr std::size_t kBatchAtoms = 256;
// Counts from here on would not fit a signed 64-bit file offset.
constexpr std::uint64_t kSkipCeiling = std::uint64_t{1} << 63;

TrajectoryError io(const core::IoError& error) { return TrajectoryError::io("trr", io_kind_of(error)); }
TrajectoryError invalid() { return TrajectoryError::invalid_record("trr"); }
// Keeps the parser's text in detail, from where the callers pass it on to damaged(), which adds
// the frame number and the offset.
TrajectoryError invalid(const TrrError& error) {
    TrajectoryError e = invalid();
    e.detail = error.message();
    return e;
}

// Tells a file that stops too soon, which ends the data quietly, from other read failures, which
// are returned as errors.
bool ended_inside(const TrajectoryError& error) {
    return error.kind == TrajectoryError::Kind::Io && error.io_kind == IoErrorKind::UnexpectedEof;
}

// Moves the stream forward by n bytes.
std::expected<void, TrajectoryError> skip(BufferedFile& stream, std::uint64_t n) {
    if (n >= kSkipCeiling) return std::unexpected(invalid());
    if (auto moved = stream.skip(n); !moved) return std::unexpected(io(moved.error()));
    return {};
}

// Declared ahead because fill, defined first, hands its resized list to it.
std::expected<void, TrajectoryError> fill_span(BufferedFile& stream, std::span<Vec3f> target, TrrPrecision precision,
                                               float scale);

// Replaces `target` with natoms triples read in batches of at most 256 atoms.
std::expected<void, TrajectoryError> fill(BufferedFile& stream, std::vector<Vec3f>& target, std::uint64_t natoms,
                                          TrrPrecision precision, std::uint64_t limit, float scale) {
    // Reserving by hand turns a failed allocation into a storage error instead of an exception.
    // The resize below then stays within the capacity and does not allocate; a list that is
    // already large enough is simply reused.
    if (target.capacity() < natoms) {
        try {
            target.reserve(static_cast<std::size_t>(natoms));
        } catch (...) {
            return std::unexpected(TrajectoryError::storage_limit(kSaturated, limit));
        }
    }
    target.resize(static_cast<std::size_t>(natoms));
    return fill_span(stream, target, precision, scale);
}

// The natoms triples of a block, decoded into `target` (natoms entries).
std::expected<void, TrajectoryError> fill_span(BufferedFile& stream, std::span<Vec3f> target, TrrPrecision precision,
                                               float scale) {
    const std::size_t natoms = target.size();
    if (precision == TrrPrecision::Single) {
        // Twelve bytes a triple on file and in memory: read the block straight
        // into the list and decode it in place.
        // Slices of a few thousand atoms are decoded while they are still in cache.
        constexpr std::size_t kSlice = 8'192;
        // A bad value does not stop the loop: the remaining slices are still read, and the block
        // is refused at the end.
        bool finite = true;
        for (std::size_t done = 0; done < target.size(); done += kSlice) {
            const std::size_t count = std::min(kSlice, target.size() - done);
            // The raw bytes are the target's own storage, which works only while a Vec3f is
            // exactly the 12 bytes of a triple in the file.
            const std::span<std::uint8_t> raw(reinterpret_cast<std::uint8_t*>(target.data() + done),
                                              count * sizeof(Vec3f));
            if (auto read = stream.read_exact(raw); !read) return std::unexpected(io(read.error()));
            finite &= decode_trr_triples(raw.data(), count, precision, scale, target.data() + done);
        }
        if (!finite) return std::unexpected(invalid());
        return {};
    }
    // Doubles take 24 bytes a triple, twice the space of the target entries, so they cannot be
    // decoded in place and pass through a small buffer instead.
    const std::size_t triple = static_cast<std::size_t>(3 * real_width(precision));
    std::array<std::uint8_t, kBatchAtoms * 24> batch;
    for (std::size_t done = 0; done < natoms;) {
        // The last batch may be shorter: 600 atoms are read as 256, 256 and 88.
        const std::size_t count = std::min<std::size_t>(kBatchAtoms, static_cast<std::size_t>(natoms) - done);
        if (auto read = stream.read_exact(std::span(batch.data(), count * triple)); !read) {
            return std::unexpected(io(read.error()));
        }
        if (!decode_trr_triples(batch.data(), count, precision, scale, target.data() + done)) {
            return std::unexpected(invalid());
        }
        done += count;
    }
    return {};
}

}  // namespace

// Returns the header with the stream just behind it, or none when the stream is exactly at the end
// of the file. An end after the first byte is an UnexpectedEof error, so callers can tell a
// finished file from one that was cut.
std::expected<std::optional<TrrHeader>, TrajectoryError> next_trr_header(BufferedFile& stream) {
    // Room for the longest header, 76 bytes plus two 8-byte reals. The zero fill matters: the
    // first parse below reads time and lambda from bytes not yet loaded.
    std::array<std::uint8_t, 92> bytes{};
    // One byte is requested on its own because only here is reading nothing a normal end.
    auto first = stream.read_up_to(std::span(bytes.data(), 1));
    if (!first) return std::unexpected(io(first.error()));
    if (*first == 0) return std::optional<TrrHeader>();
    if (auto rest = stream.read_exact(std::span(bytes.data() + 1, 75)); !rest) return std::unexpected(io(rest.error()));
    // The fixed 76-byte prefix, time and lambda read as zeros, tells the precision.
    Xdr prefix(bytes, bytes.size(), 0);
    auto partial = read_trr_header(prefix);
    if (!partial) return std::unexpected(invalid(partial.error()));
    auto precision = partial->precision();
    if (!precision) return std::unexpected(invalid(precision.error()));
    // Time and lambda take 4 or 8 bytes each. The prefix is always 76 bytes because the parser
    // accepts only the one 12-character version text: 24 bytes up to its end, then 13 integers.
    const std::size_t tail = precision == TrrPrecision::Double ? 16 : 8;
    if (auto rest = stream.read_exact(std::span(bytes.data() + 76, tail)); !rest)
        return std::unexpected(io(rest.error()));
    // Parsed a second time, now with the real time and lambda in place and their finiteness
    // checked on the true values.
    Xdr full(bytes, 76 + tail, 0);
    auto header = read_trr_header(full);
    if (!header) return std::unexpected(invalid(header.error()));
    return std::optional<TrrHeader>(*header);
}

std::expected<TrrReader, TrajectoryError> TrrReader::open_with_memory_limit(const std::string& path,
                                                                            std::uint64_t memory_limit) {
    // Refused before the file is touched.
    if (memory_limit < kTrrMinimumLimit) {
        return std::unexpected(TrajectoryError::storage_limit(kTrrMinimumLimit, memory_limit));
    }
    auto stream = BufferedFile::open(path, kTrrReadBuffer);
    if (!stream) return std::unexpected(io(stream.error()));
    auto header = next_trr_header(*stream);
    // The reader is filled in before the header result is examined, since note_ended and damaged
    // are called on it.
    TrrReader reader;
    reader.stamp_ = FileStamp::from_metadata(stream->metadata());
    reader.file_len_ = stream->length_at_open();
    reader.path_ = path;
    reader.memory_limit_ = memory_limit;
    if (!header) {
        if (ended_inside(header.error())) {
            // Not even one whole header: no atoms, no frames, and a finding.
            reader.stream_ = std::move(*stream);
            reader.note_ended(0);
            return reader;
        }
        if (header.error().kind == TrajectoryError::Kind::InvalidRecord) {
            return std::unexpected(reader.damaged(0, header.error().detail));
        }
        return std::unexpected(header.error());
    }
    reader.stream_ = std::move(*stream);
    // An empty file has no header and leaves a reader without frames. Otherwise the first header
    // fixes the atom count and stays pending, so the first read does not have to go back for it.
    if (*header) {
        reader.n_atoms_ = (*header)->natoms;
        reader.pending_ = **header;
    }
    return reader;
}

// Unknown until an index has been built or adopted, because reading in order does not know how
// many frames are still ahead.
std::optional<std::uint64_t> TrrReader::n_frames() const noexcept {
    // Past a damaged frame the count is unknown.
    if (index_ && !damage_) return index_->size();
    return std::nullopt;
}

std::expected<bool, TrajectoryError> TrrReader::read_next(Timestep& frame) {
    return read_next_bounded(frame, memory_limit_);
}

// Names the frame by its number. With an index that is the count of frames starting before the
// offset: for starts 0, 500 and 1000, offset 500 gives frame 1. Without one it is the frame about
// to be read.
TrajectoryError TrrReader::damaged(std::uint64_t offset, std::string detail) const {
    const std::uint64_t number =
        index_ ? static_cast<std::uint64_t>(std::lower_bound(index_->begin(), index_->end(), offset) - index_->begin())
               : next_frame_;
    return TrajectoryError::damaged("trr", number, offset, std::move(detail));
}

// The first call wins; later ones are ignored until data_end_ is cleared. The frame count is taken
// at this moment, so index_ or next_frame_ must be up to date before the call.
void TrrReader::note_ended(std::uint64_t offset) {
    if (data_end_) return;
    data_end_ = offset;
    frames_before_end_ = index_ ? index_->size() : next_frame_;
}

std::vector<core::Diagnostic> TrrReader::findings() const {
    std::vector<core::Diagnostic> out;
    if (without_positions_ > 0) out.push_back(frames_without_positions_finding(without_positions_));
    if (data_end_) {
        // The comparison keeps the unsigned difference from wrapping when no bytes are left over.
        out.push_back(
            ended_early_finding(frames_before_end_, *data_end_, file_len_ > *data_end_ ? file_len_ - *data_end_ : 0));
    }
    return out;
}

// On true, pending_ holds a header with positions and the stream stands at its first block. On
// false the data has ended and nothing is pending. A header already pending is used as it is, so
// calling this twice does not move the stream twice.
std::expected<bool, TrajectoryError> TrrReader::pend_positions() {
    while (true) {
        if (!pending_) {
            const std::uint64_t at = stream_.position();
            // Once the cut has been found, the broken frame is not read again.
            if (data_end_ && at >= *data_end_) return false;
            auto header = next_trr_header(stream_);
            if (!header) {
                if (ended_inside(header.error())) {
                    note_ended(at);
                    return false;
                }
                if (header.error().kind == TrajectoryError::Kind::InvalidRecord) {
                    return std::unexpected(damaged(at, header.error().detail));
                }
                return std::unexpected(header.error());
            }
            if (!*header) return false;
            pending_ = **header;
            pending_offset_ = at;
        }
        if (pending_->has_positions()) return true;
        // A frame of velocities or forces alone is passed over.
        if (!pending_->sizes_fit()) return std::unexpected(damaged(pending_offset_, "inconsistent TRR block sizes"));
        const auto blocks = pending_->blocks_bytes();
        std::uint64_t end = 0;
        if (!blocks || __builtin_add_overflow(stream_.position(), *blocks, &end) || end > file_len_) {
            note_ended(pending_offset_);
            pending_.reset();
            return false;
        }
        // Without an index the count grows as frames go by, and counted_upto_ keeps a frame at the
        // same offset from being counted twice.
        if (!index_ && pending_offset_ >= counted_upto_) {
            ++without_positions_;
            counted_upto_ = pending_offset_ + 1;
        }
        // The header is dropped only after its blocks are behind the stream, as the next pass
        // expects to stand at a frame start.
        if (auto skipped = skip(stream_, *blocks); !skipped) return std::unexpected(skipped.error());
        pending_.reset();
    }
}

std::expected<bool, TrajectoryError> TrrReader::read_next_bounded(Timestep& frame, std::uint64_t limit) {
    // The empty span means that the positions go into the frame's own list.
    return read_frame(frame, limit, {});
}

std::expected<bool, TrajectoryError> TrrReader::read_next_into(Timestep& frame, std::span<Vec3f> positions) {
    // Refused before anything is read, so the reader still stands at the same frame.
    if (positions.size() != n_atoms_) {
        return std::unexpected(TrajectoryError::atom_count_mismatch(n_atoms_, positions.size()));
    }
    return read_frame(frame, memory_limit_, positions);
}

// Nothing in `frame` changes until the header, the memory need and the frame's extent have been
// checked. When the limit is too low the header stays pending, so the same frame can be read again
// with a higher one.
std::expected<bool, TrajectoryError> TrrReader::read_frame(Timestep& frame, std::uint64_t limit,
                                                           std::span<Vec3f> into) {
    // Through an index, reading stops at its last frame (anything after it is
    // a frame without positions, the part of a frame the file cuts short, or
    // the damaged frame the index ends at).
    if (index_ && next_frame_ >= index_->size()) {
        if (damage_) return std::unexpected(*damage_);
        return false;
    }
    auto ready = pend_positions();
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return false;
    // Copied because pending_ is replaced by the next frame's header during the look-ahead below,
    // while h is still needed.
    const TrrHeader h = *pending_;
    // A caller can lower the reader's own limit for one frame but not raise it.
    const std::uint64_t effective = std::min(limit, memory_limit_);
    if (h.natoms != n_atoms_) {
        return std::unexpected(damaged(pending_offset_, "the frame has " + std::to_string(h.natoms) +
                                                            " atoms; the first frame has " + std::to_string(n_atoms_)));
    }
    if (!h.sizes_fit()) return std::unexpected(damaged(pending_offset_, "inconsistent TRR block sizes"));
    auto precision = h.precision();
    if (!precision) return std::unexpected(damaged(pending_offset_, "inconsistent TRR block sizes"));
    // Memory: the coordinate slots the frame will hold.
    const auto slots_of = [&](const std::optional<std::vector<Vec3f>>& list) -> std::uint64_t {
        // A list that already has more room than needed is charged for all of it, since reuse does
        // not give that memory back.
        return list ? std::max<std::uint64_t>(list->capacity(), h.natoms) : h.natoms;
    };
    std::uint64_t slots = std::max<std::uint64_t>(frame.positions.capacity(), h.natoms);
    bool overflow = false;
    if (h.v_size != 0) overflow |= __builtin_add_overflow(slots, slots_of(frame.velocities), &slots);
    if (h.f_size != 0) overflow |= __builtin_add_overflow(slots, slots_of(frame.forces), &slots);
    std::uint64_t required = 0;
    // For 100 atoms with velocities and fresh lists: 200 slots of 12 bytes are 2400, and the fixed
    // allowance brings that to 11064.
    overflow |= __builtin_mul_overflow(slots, 12, &required);
    overflow |= __builtin_add_overflow(required, kFrameAllowance, &required);
    if (overflow) return std::unexpected(damaged(pending_offset_, "inconsistent TRR block sizes"));
    if (required > effective) return std::unexpected(TrajectoryError::storage_limit(required, effective));
    const auto blocks = h.blocks_bytes();
    std::uint64_t end = 0;
    if (!blocks || __builtin_add_overflow(stream_.position(), *blocks, &end) || end > file_len_) {
        // The file ends inside this frame.
        note_ended(pending_offset_);
        pending_.reset();
        return false;
    }
    const std::uint64_t frame_start = pending_offset_;

    frame.scalars.clear();
    // The same Timestep may be passed in again and again, so what this frame does not have must be
    // cleared. Lists it does have are kept and their storage reused.
    if (h.v_size == 0) frame.velocities.reset();
    if (h.f_size == 0) frame.forces.reset();
    if (auto skipped = skip(stream_, h.ir_size + h.e_size); !skipped) return std::unexpected(skipped.error());
    frame.cell.reset();
    if (h.box_size != 0) {
        const std::uint64_t width = real_width(*precision);
        std::array<std::uint8_t, 72> raw{};
        if (auto read = stream_.read_exact(std::span(raw.data(), static_cast<std::size_t>(9 * width))); !read) {
            return std::unexpected(io(read.error()));
        }
        std::array<BoxVector, 3> rows{};
        for (std::size_t k = 0; k < 9; ++k) {
            const std::uint8_t* p = raw.data() + k * width;
            const double v = width == 8 ? load_be_double(p) : static_cast<double>(load_be_float(p));
            // The nine reals are stored row by row: number 5 goes to row 1, column 2. The factor
            // turns the file's nanometres into angstrom.
            rows[k / 3][k % 3] = v * 10.0;
        }
        // Writers store an all-zero box for a system without one.
        if (!all_zero(rows)) {
            auto cell = cell_from_vectors(rows[0], rows[1], rows[2]);
            if (!cell) return std::unexpected(damaged(frame_start, "a box vector has no length"));
            frame.cell = *cell;
        }
    }
    if (auto skipped = skip(stream_, h.vir_size + h.pres_size + h.top_size + h.sym_size); !skipped) {
        return std::unexpected(skipped.error());
    }
    // fill_span knows nothing of frames, so its refusal of a value is turned here into damage at
    // this frame's start. Read and storage errors pass through unchanged.
    const auto placed = [&](TrajectoryError error) {
        if (error.kind == TrajectoryError::Kind::InvalidRecord)
            return damaged(frame_start, "invalid numeric value in TRR frame");
        return error;
    };
    // With a target from the caller, frame.positions is neither filled nor cleared.
    if (!into.empty()) {
        if (auto filled = fill_span(stream_, into, *precision, 10.0f); !filled)
            return std::unexpected(placed(filled.error()));
    } else if (auto filled = fill(stream_, frame.positions, h.natoms, *precision, effective, 10.0f); !filled) {
        return std::unexpected(placed(filled.error()));
    }
    if (h.v_size != 0) {
        if (!frame.velocities) frame.velocities.emplace();
        if (auto filled = fill(stream_, *frame.velocities, h.natoms, *precision, effective, 10.0f); !filled) {
            return std::unexpected(placed(filled.error()));
        }
    }
    if (h.f_size != 0) {
        if (!frame.forces) frame.forces.emplace();
        if (auto filled = fill(stream_, *frame.forces, h.natoms, *precision, effective, 0.1f); !filled) {
            return std::unexpected(placed(filled.error()));
        }
    }
    frame.step = static_cast<std::int64_t>(next_frame_);
    frame.time = h.time;
    frame.dt.reset();
    // The time since the frame before, in reading order or as found by seek; frame 0 has none and
    // is handled below.
    if (previous_time_) frame.dt = h.time - *previous_time_;
    previous_time_ = h.time;
    pending_.reset();
    if (next_frame_ == 0) {
        // Frame 0 takes its dt from frame 1.
        ++next_frame_;
        auto ahead = pend_positions();
        --next_frame_;
        if (!ahead) return std::unexpected(ahead.error());
        // Only a whole frame 1 counts: one the file cuts short is not a frame.
        const auto blocks = *ahead ? pending_->blocks_bytes() : std::nullopt;
        std::uint64_t end = 0;
        if (blocks && !__builtin_add_overflow(stream_.position(), *blocks, &end) &&
            end <= data_end_.value_or(file_len_)) {
            frame.dt = pending_->time - h.time;
        } else {
            frame.dt.reset();
        }
    }
    ++next_frame_;
    return true;
}

// Walks the whole file through a handle of its own, so the position of stream_ and the pending
// header are not disturbed. Only headers are read; the blocks are jumped over. The members are set
// at the very end, so a scan that returns an error leaves no half-built index and a later call
// starts again.
std::expected<void, TrajectoryError> TrrReader::ensure_index() {
    if (index_) return {};
    auto scan = BufferedFile::open(path_, kTrrReadBuffer);
    if (!scan) return std::unexpected(io(scan.error()));
    const FileStamp now = FileStamp::from_metadata(scan->metadata());
    // Offsets from a file that changed since it was opened would not match what stream_ reads.
    if (now != stamp_) return std::unexpected(invalid());
    std::vector<std::uint64_t> offsets;
    std::uint64_t without = 0;
    std::optional<std::uint64_t> ended;
    std::optional<TrajectoryError> damage;
    std::uint64_t start = 0;
    // A frame that cannot be told in the middle of the file ends the index:
    // the frames before it stay readable.
    const auto broken = [&](std::string detail) {
        damage = TrajectoryError::damaged("trr", offsets.size(), start, std::move(detail));
    };
    while (start < file_len_) {
        auto header = next_trr_header(*scan);
        if (!header) {
            if (ended_inside(header.error())) {
                ended = start;
                break;
            }
            if (header.error().kind != TrajectoryError::Kind::InvalidRecord) return std::unexpected(header.error());
            broken(header.error().detail);
            break;
        }
        if (!*header)
            return std::unexpected(
                TrajectoryError::damaged("trr", offsets.size(), start, "the file changed while it was read"));
        const TrrHeader& h = **header;
        // As the read in order: a frame without positions is passed over
        // whatever its atom count, and one the file cuts short ends the data.
        if (h.has_positions() && h.natoms != n_atoms_) {
            broken("the frame has " + std::to_string(h.natoms) + " atoms; the first frame has " +
                   std::to_string(n_atoms_));
            break;
        }
        const auto blocks = h.blocks_bytes();
        std::uint64_t end = 0;
        // As in the read in order, sizes that contradict the header are damage, while sizes that
        // fit but pass the end of the file mean that it was cut short.
        if (!blocks || __builtin_add_overflow(scan->position(), *blocks, &end) || end > file_len_) {
            if (!h.sizes_fit()) {
                broken("inconsistent TRR block sizes");
                break;
            }
            ended = start;
            break;
        }
        if (h.has_positions()) {
            // Checked before the list grows, at 8 bytes an offset plus the read buffer; the
            // saturating sums stay at the top instead of wrapping below the limit.
            const std::uint64_t required = sat_add(sat_mul(offsets.size() + 1, 8), kTrrReadBuffer);
            if (required > memory_limit_)
                return std::unexpected(TrajectoryError::storage_limit(required, memory_limit_));
            try {
                // Grows the list by doubling, to 4, 8, 16 entries and so on.
                if (offsets.size() == offsets.capacity())
                    offsets.reserve(std::max<std::size_t>(4, 2 * offsets.capacity()));
                offsets.push_back(start);
            } catch (...) {
                return std::unexpected(TrajectoryError::storage_limit(kSaturated, memory_limit_));
            }
        } else {
            ++without;
        }
        if (auto moved = scan->seek(end); !moved) return std::unexpected(io(moved.error()));
        start = end;
    }
    // Has to come before note_ended below, which takes its frame count from the index. The list is
    // constant because it can be shared with other holders.
    index_ = std::make_shared<const std::vector<std::uint64_t>>(std::move(offsets));
    damage_ = std::move(damage);
    without_positions_ = without;
    if (ended) {
        // Reading in order may have recorded an end already; cleared so that note_ended accepts
        // the scan's result.
        data_end_.reset();
        note_ended(*ended);
    }
    return {};
}

std::expected<FrameIndex, TrajectoryError> TrrReader::frame_index() {
    if (auto built = ensure_index(); !built) return std::unexpected(built.error());
    // An index that ends at a damaged frame does not describe the file.
    if (damage_) return std::unexpected(*damage_);
    auto index = FrameIndex::create(kTrrTag, n_atoms_, stamp_.len, stamp_.modified_nanos, *index_);
    if (!index) {
        if (index.error().kind == FrameIndexError::Kind::Io) {
            return std::unexpected(TrajectoryError::io("frame index", index.error().io_kind));
        }
        return std::unexpected(TrajectoryError::invalid_record("frame index"));
    }
    return std::move(*index);
}

// Places the reader so that the next read gives frame `index`, and builds the index first if there
// is none. An index past the last frame is clamped: with 10 frames, seeking to 12 sets next_frame_
// to 10, and the next read reports the end.
std::expected<void, TrajectoryError> TrrReader::seek(std::uint64_t index) {
    if (auto built = ensure_index(); !built) return std::unexpected(built.error());
    const std::vector<std::uint64_t>& offsets = *index_;
    const std::uint64_t n = offsets.size();
    // Frames past a damaged one cannot be found; the damaged frame itself is
    // refused again when it is read.
    if (damage_ && index > n) return std::unexpected(*damage_);
    const std::uint64_t k = std::min(index, n);
    const std::uint64_t target = index < n ? offsets[index] : data_end_.value_or(file_len_);
    previous_time_.reset();
    // The header of the frame before is read for its time alone, so that the next frame gets the
    // same dt as when reading in order.
    if (k > 0) {
        if (auto moved = stream_.seek(offsets[k - 1]); !moved) return std::unexpected(io(moved.error()));
        auto header = next_trr_header(stream_);
        if (!header) return std::unexpected(header.error());
        if (*header) previous_time_ = (*header)->time;
    }
    // Needed even for neighbouring frames, as the header read above leaves the stream inside the
    // previous frame.
    if (auto moved = stream_.seek(target); !moved) return std::unexpected(io(moved.error()));
    // A header still pending belongs to the old position and would be paired with the wrong
    // blocks.
    pending_.reset();
    next_frame_ = k;
    return {};
}

// Reduces any failure, damage in the file included, to none.
std::optional<FrameIndex> TrrReader::share_index() {
    auto index = frame_index();
    if (!index) return std::nullopt;
    return std::move(*index);
}

// Takes over an index built elsewhere instead of scanning. Both checks come before the assignment,
// so a refusal leaves the reader as it was, and it can still build its own index later.
bool TrrReader::adopt_index(const FrameIndex& index) {
    if (!index.check_describes(kTrrTag, n_atoms_, stamp_)) return false;
    if (sat_add(index.memory_bytes(), kTrrReadBuffer) > memory_limit_) return false;
    index_ = index.shared_offsets();
    return true;
}

}  // namespace korvalin::traj

/*
 * Opens a DCD file, works out from its header and size how many whole frames it holds, and then
 * reads them one at a time under a memory limit. A record layer checks the markers around each
 * payload and tracks the file offset. The frame layer turns payloads into positions, cell and
 * time, and keeps the index of the next frame. When no atom is fixed and the caller supplies the
 * destination, a frame is first tried as one block read, with record-by-record reading as the
 * fallback. In files with fixed atoms, later frames hold just the free ones, so frame 0 must be
 * read before them to supply the rest; seeking takes care of that.
 */
#include "traj/formats/dcd/dcd_reader.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <utility>

#include "traj/streaming/findings.hpp"
#include "traj/streaming/saturating.hpp"

namespace korvalin::traj {

namespace {

// Flat amounts added to the byte totals, on top of the measured capacities of the lists and
// buffers.
constexpr std::uint64_t kDcdReaderAllowance = 312;
constexpr std::uint64_t kDcdTimestepAllowance = 192;
// What the record limit leaves aside besides the read buffer.
constexpr std::uint64_t kRecordLimitReserve = 112;
// Frame indices from 2147483648 on are refused by read_frame.
constexpr std::uint64_t kReaderMaxOrdinal = std::uint64_t{1} << 31;

// Copies through memcpy because p can point at any byte of a block, where a direct 32-bit load
// could be misaligned.
std::uint32_t reader_u32(const std::uint8_t* p, bool swapped) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return swapped ? std::byteswap(v) : v;
}

DcdError io_error(const core::IoError& error) { return DcdError::io(io_kind_of(error)); }

}  // namespace

std::expected<std::optional<std::span<const std::uint8_t>>, DcdError> FileRecords::next_record() {
    return next_record(std::span<std::uint8_t>());
}

// Reads one record and returns a view of its payload, either in `preferred` or in the shared
// buffer. A view into the shared buffer holds only until the next record is read, so callers must
// use it up first. offset_ moves on success alone and marks the start of a record, even while the
// file position is inside it.
std::expected<std::optional<std::span<const std::uint8_t>>, DcdError> FileRecords::next_record(
    std::span<std::uint8_t> preferred) {
    std::uint64_t length = 0;
    // A pending length means the opening marker has already been consumed, as happens with the
    // header record at open. It serves for one record and is then cleared.
    if (pending_) {
        length = *pending_;
        pending_.reset();
    } else {
        std::array<std::uint8_t, 4> opening{};
        auto got = file_.read_up_to(opening);
        if (!got) return std::unexpected(io_error(got.error()));
        // No bytes at a record boundary is a clean end of data, while one to three bytes are a
        // record cut inside its marker.
        if (*got == 0) return std::optional<std::span<const std::uint8_t>>();
        if (*got < 4) return std::unexpected(DcdError::fortran_record(offset_));
        const auto value = static_cast<std::int32_t>(reader_u32(opening.data(), swapped_));
        // The marker is taken as signed, so a length of 2147483648 or more counts as malformed.
        if (value < 0) return std::unexpected(DcdError::fortran_record(offset_));
        length = static_cast<std::uint64_t>(value);
    }
    if (length > record_limit_) return std::unexpected(DcdError::storage_limit(length, record_limit_));
    // A record that cannot lie within the file is malformed: the buffer is
    // not grown for it (a reader that grew it would stay over its limit).
    if (offset_ > file_len_ || file_len_ - offset_ < 8 || file_len_ - offset_ - 8 < length) {
        return std::unexpected(DcdError::fortran_record(offset_));
    }
    std::span<std::uint8_t> payload;
    // The preferred storage is used only on an exact length match. A record of another length goes
    // to the shared buffer, so it cannot overrun the caller's memory, and the caller's own length
    // check then judges it.
    if (!preferred.empty() && length == preferred.size()) {
        payload = preferred;
    } else {
        if (length > buffer_.size()) {
            if (auto grown = reserve(length, record_limit_); !grown) return std::unexpected(grown.error());
        }
        payload = std::span<std::uint8_t>(buffer_.data(), static_cast<std::size_t>(length));
    }
    std::array<std::uint8_t, 4> closing{};
    // The payload must be read before the closing marker, and the short-circuit keeps that order.
    // A failed read and a marker that differs from the opening one are reported alike, at the
    // start of the record.
    if (!file_.read_exact(payload) || !file_.read_exact(closing) ||
        reader_u32(closing.data(), swapped_) != static_cast<std::uint32_t>(length)) {
        return std::unexpected(DcdError::fortran_record(offset_));
    }
    std::uint64_t next = 0;
    // The two markers add 8 bytes: a record at offset 92 with a 164-byte payload ends at 264.
    if (__builtin_add_overflow(offset_, length + 8, &next)) return std::unexpected(DcdError::fortran_record(offset_));
    offset_ = next;
    return std::optional<std::span<const std::uint8_t>>(payload);
}

// Peeks at the marker and the title count before consuming anything, so that the ordinary path can
// still read the record from its start. Example: a marker of 84 with a count of 2 gives 4 + 80 x 2
// = 164 payload bytes, accepted if the marker after them is also 84, and offset_ then advances by
// 172.
std::expected<std::optional<std::span<const std::uint8_t>>, DcdError> FileRecords::next_title_record() {
    // With a pending length the file position is already past the marker, and with fewer than 8
    // bytes left there is no count to peek at. next_record then handles the record or reports its
    // fault.
    if (pending_ || file_len_ < offset_ || file_len_ - offset_ < 8) return next_record();
    std::array<std::uint8_t, 8> head{};
    auto peeked = file_.peek_at(offset_, head);
    if (!peeked) return std::unexpected(io_error(peeked.error()));
    if (*peeked < 8) return next_record();
    const auto framed = static_cast<std::int32_t>(reader_u32(head.data(), swapped_));
    if (framed < 0) return next_record();
    const auto count = static_cast<std::int32_t>(reader_u32(head.data() + 4, swapped_));
    const auto marker_after = [&](std::uint64_t n) -> std::optional<std::uint32_t> {
        std::array<std::uint8_t, 4> marker{};
        // Subtracting in this order keeps the unsigned arithmetic from wrapping: at least 8 bytes
        // are known to follow offset_, and n is compared before it is subtracted.
        if (file_len_ - offset_ - 4 < n || file_len_ - offset_ - 4 - n < 4) return std::nullopt;
        auto got = file_.peek_at(offset_ + 4 + n, marker);
        if (!got || *got < 4) return std::nullopt;
        return reader_u32(marker.data(), swapped_);
    };
    const auto length = dcd_title_length(static_cast<std::uint64_t>(framed), count, marker_after);
    if (!length) return std::unexpected(DcdError::fortran_record(offset_));
    if (*length == static_cast<std::uint64_t>(framed)) return next_record();
    // The written payload: skip the opening marker, read the payload, then
    // the closing marker (already checked).
    if (*length > record_limit_) return std::unexpected(DcdError::storage_limit(*length, record_limit_));
    if (auto grown = reserve(*length, record_limit_); !grown) return std::unexpected(grown.error());
    std::array<std::uint8_t, 4> marker{};
    const std::span<std::uint8_t> payload(buffer_.data(), static_cast<std::size_t>(*length));
    if (!file_.read_exact(marker) || !file_.read_exact(payload) || !file_.read_exact(marker)) {
        return std::unexpected(DcdError::fortran_record(offset_));
    }
    offset_ += *length + 8;
    return std::optional<std::span<const std::uint8_t>>(payload);
}

// Fills `bytes` with raw file content, markers included, and leaves checking them to the caller. A
// false result means nothing was consumed: either the bytes do not fit in the file, or the read
// failed and the position was put back.
std::expected<bool, DcdError> FileRecords::read_block(std::span<std::uint8_t> bytes) {
    if (pending_ || offset_ > file_len_ || file_len_ - offset_ < bytes.size()) return false;
    if (!file_.read_exact(bytes)) {
        if (auto back = reposition(offset_); !back) return std::unexpected(back.error());
        return false;
    }
    offset_ += bytes.size();
    return true;
}

// The state changes only after the seek succeeds. A pending length is dropped because it belonged
// to the old position.
std::expected<void, DcdError> FileRecords::reposition(std::uint64_t offset) {
    if (auto moved = file_.seek(offset); !moved) return std::unexpected(io_error(moved.error()));
    pending_.reset();
    offset_ = offset;
    return {};
}

// Grows the buffer and never shrinks it, so its size is the largest record asked for so far.
// Growth may move the storage, which invalidates earlier payload views. When allocation fails, the
// error carries the saturated value as the amount needed.
std::expected<void, DcdError> FileRecords::reserve(std::uint64_t bytes, std::uint64_t limit) {
    if (bytes <= buffer_.size()) return {};
    try {
        buffer_.reserve(static_cast<std::size_t>(bytes));
        buffer_.resize(static_cast<std::size_t>(bytes));
    } catch (...) {
        return std::unexpected(DcdError::storage_limit(kSaturated, limit));
    }
    return {};
}

// Adds up what the reader holds plus an output list of `output_atoms` positions at 12 bytes each
// (three floats). Capacities are counted rather than sizes, since reserved memory is held too. The
// sums saturate, so an enormous atom count compares as over the limit instead of wrapping to a
// small number.
std::uint64_t DcdReader::total_bytes(std::uint64_t output_atoms) const noexcept {
    std::uint64_t title_bytes = 0;
    for (const std::string& title : header_.titles) title_bytes = sat_add(title_bytes, title.size());
    return sat_sum(kDcdReaderAllowance, records_.file().capacity(), records_.buffer_capacity(),
                   sat_mul(16, header_.titles.capacity()), title_bytes, sat_mul(8, free_indices_.capacity()),
                   sat_mul(8, fixed_indices_.capacity()), sat_mul(12, fixed_positions_.capacity()),
                   sat_mul(12, scratch_.capacity()), block_.capacity(), sat_mul(12, output_atoms),
                   kDcdTimestepAllowance);
}

// Twelve bytes cover an 8-byte marker and the four letters after it. A file that cannot be opened
// or is shorter gives false.
bool dcd_file_has_wide_markers(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::array<std::uint8_t, 12> first{};
    if (!file.read(reinterpret_cast<char*>(first.data()), first.size())) return false;
    return dcd_wide_byte_order(first).has_value();
}

std::expected<DcdReader, DcdError> DcdReader::open_with_memory_limit(const std::string& path,
                                                                     std::uint64_t memory_limit) {
    if (memory_limit == 0) return std::unexpected(DcdError::invalid_memory_limit(0));
    auto file = BufferedFile::open(path, kDcdReadBuffer);
    if (!file) return std::unexpected(io_error(file.error()));
    const std::uint64_t file_len = file->length_at_open();
    if (file_len == 0) {
        // An empty file: no atoms, no frames.
        DcdReader reader;
        reader.memory_limit_ = memory_limit;
        reader.records_ = FileRecords(std::move(*file), false, 0);
        // With zero frames and the end already marked, the first read returns false without
        // touching the file.
        reader.at_end_ = true;
        return reader;
    }
    std::array<std::uint8_t, 8> first{};
    // Four bytes are consumed but the next four are only peeked at, so the file position stays
    // right after the opening marker. That is the state set_pending needs below.
    if (auto read = file->read_exact(std::span(first).first(4)); !read) return std::unexpected(io_error(read.error()));
    auto magic = file->peek_at(4, std::span(first).subspan(4));
    if (!magic) return std::unexpected(io_error(magic.error()));
    auto swapped = dcd_byte_order(std::span(first).first(4 + *magic));
    if (!swapped) return std::unexpected(swapped.error());

    const std::uint64_t set_aside = kDcdReadBuffer + kRecordLimitReserve;
    // Clamped at 0 rather than wrapping; with such a small limit, the header record itself is
    // refused with a storage error.
    const std::uint64_t record_limit = memory_limit > set_aside ? memory_limit - set_aside : 0;
    DcdReader reader;
    reader.memory_limit_ = memory_limit;
    reader.file_len_ = file_len;
    reader.records_ = FileRecords(std::move(*file), *swapped, record_limit);
    reader.records_.set_pending(kDcdHeaderPayload);
    auto decoded = decode_dcd_header(reader.records_, *swapped);
    if (!decoded) return std::unexpected(decoded.error());
    reader.header_ = std::move(decoded->header);
    reader.free_indices_ = std::move(decoded->free_indices);
    DcdHeader& header = reader.header_;
    reader.data_offset_ = reader.records_.offset();

    const std::uint64_t data_bytes = file_len > reader.data_offset_ ? file_len - reader.data_offset_ : 0;
    std::optional<std::uint32_t> cell_payload;
    // Cell records come in two lengths, so the first one's marker is peeked at to settle the frame
    // sizes without consuming it.
    if (header.has_unit_cell && data_bytes >= 4) {
        std::array<std::uint8_t, 4> length{};
        auto peeked = reader.records_.file().peek_at(reader.data_offset_, length);
        if (!peeked) return std::unexpected(io_error(peeked.error()));
        if (*peeked == 4) cell_payload = reader_u32(length.data(), *swapped);
    }
    const auto sizes = dcd_frame_sizes(header, cell_payload);
    if (sizes) {
        reader.sizes_ = *sizes;
        reader.sizes_known_ = true;
        const DcdFrameCount count = dcd_frame_count(*sizes, data_bytes);
        header.frame_count = count.frames;
        // The count is relative to the first frame, so the data offset is added. Example: with
        // data at 524, a first frame of 1280 bytes, later ones of 800 and 3000 bytes of data,
        // there are 3 frames (2880 bytes) and the leftover starts at 3404.
        if (count.ended_at) reader.ended_at_ = reader.data_offset_ + *count.ended_at;
    } else if (data_bytes == 0) {
        header.frame_count = 0;
    }

    const std::uint64_t n = header.atom_count;
    const std::uint64_t f = header.fixed_count;
    std::uint64_t title_bytes = 0;
    for (const std::string& title : header.titles) title_bytes = sat_add(title_bytes, title.size());
    // Estimates the full need before allocating for it. An axis record takes 4 bytes an atom in
    // the record buffer. The 24 bytes an atom are the scratch list and the output list at 12 each,
    // and each fixed atom adds 8 for its index and 12 for its position.
    const std::uint64_t projected = sat_sum(
        kDcdReaderAllowance, kDcdReadBuffer, std::max<std::uint64_t>(reader.records_.buffer_capacity(), sat_mul(4, n)),
        sat_mul(16, header.titles.capacity()), title_bytes, sat_mul(8, reader.free_indices_.capacity()), sat_mul(8, f),
        sat_mul(12, f), sat_mul(24, n), kDcdTimestepAllowance);
    if (projected > memory_limit) return std::unexpected(DcdError::storage_limit(projected, memory_limit));
    // Axis records must also pass the per-record limit, so a file whose frames could not be read
    // is refused here rather than at the first frame. After this check 4 * n cannot overflow.
    if (sat_mul(4, n) > record_limit) return std::unexpected(DcdError::storage_limit(sat_mul(4, n), record_limit));
    if (auto grown = reader.records_.reserve(4 * n, memory_limit); !grown) return std::unexpected(grown.error());

    try {
        if (f > 0) {
            // Every atom not in the free list is fixed (all of them when the list
            // is empty).
            std::vector<std::uint8_t> is_free(static_cast<std::size_t>(n), 0);
            for (std::uint64_t a : reader.free_indices_) is_free[a] = 1;
            reader.fixed_indices_.reserve(static_cast<std::size_t>(n - reader.free_indices_.size()));
            // Gives the fixed atoms in ascending order: with 5 atoms and free indices 1 and 3,
            // they are 0, 2 and 4.
            for (std::uint64_t a = 0; a < n; ++a) {
                if (is_free[a] == 0) reader.fixed_indices_.push_back(a);
            }
        }
        reader.fixed_positions_.reserve(static_cast<std::size_t>(f));
        reader.scratch_.reserve(static_cast<std::size_t>(n));
    } catch (...) {
        return std::unexpected(DcdError::storage_limit(kSaturated, memory_limit));
    }
    // Tallied again from real capacities, since a vector may reserve more than it was asked for.
    const std::uint64_t total = reader.total_bytes(n);
    if (total > memory_limit) return std::unexpected(DcdError::storage_limit(total, memory_limit));
    return reader;
}

// Empty when the data ends on a frame boundary; otherwise one finding with the whole frames, the
// offset where the partial one begins and the bytes left from there.
std::vector<core::Diagnostic> DcdReader::findings() const {
    if (!ended_at_) return {};
    return {ended_early_finding(header_.frame_count, *ended_at_, file_len_ > *ended_at_ ? file_len_ - *ended_at_ : 0)};
}

std::expected<bool, DcdError> DcdReader::read_next_frame(Timestep& frame) { return read_next_frame_into(frame, {}); }

// Adds the frame index and its start offset to an error from read_frame. The index is saved
// beforehand, and errors met past the last frame are passed on unchanged because they belong to no
// frame.
std::expected<bool, DcdError> DcdReader::read_next_frame_into(Timestep& frame, std::span<Vec3f> positions) {
    const std::uint64_t number = cursor_;
    auto read = read_frame(frame, positions);
    if (read || number >= header_.frame_count) return read;
    const std::uint64_t start = data_offset_ + (sizes_known_ ? dcd_frame_start(sizes_, number) : 0);
    return std::unexpected(read.error().in_frame(number, start));
}

// Reads the frame at cursor_, into `into` when that is not empty and otherwise into
// frame.positions. Returns false at the end of the data. cursor_ advances only once the whole
// frame has been delivered.
std::expected<bool, DcdError> DcdReader::read_frame(Timestep& frame, std::span<Vec3f> into) {
    const DcdHeader& header = header_;
    if (cursor_ == header.frame_count) {
        // Bytes after the last whole frame that hold no frame were found at open.
        if (at_end_ || ended_at_) return false;
        // A complete record after the last counted frame is an error, not an end. The end is
        // remembered so that later calls need not probe the file again.
        auto surplus = records_.next_record();
        if (!surplus) return std::unexpected(surplus.error());
        if (!*surplus) {
            at_end_ = true;
            return false;
        }
        return std::unexpected(DcdError::fortran_record(records_.offset()));
    }
    const std::uint64_t n_atoms = header.atom_count;
    const std::uint64_t planned = total_bytes(std::max<std::uint64_t>(frame.positions.capacity(), n_atoms));
    if (planned > memory_limit_) return std::unexpected(DcdError::storage_limit(planned, memory_limit_));
    const bool partial = header.fixed_count > 0 && cursor_ > 0;
    try {
        // After a swap the scratch list is whatever list the caller handed in, so its size can be
        // anything. The zero fill keeps fixed atoms from showing values of another frame while
        // their own coordinates are not yet known.
        if (scratch_.size() != n_atoms) {
            scratch_.assign(static_cast<std::size_t>(n_atoms), Vec3f{0.0f, 0.0f, 0.0f});
        } else if (partial && fixed_positions_.size() != fixed_indices_.size()) {
            std::fill(scratch_.begin(), scratch_.end(), Vec3f{0.0f, 0.0f, 0.0f});
        }
    } catch (...) {
        return std::unexpected(DcdError::storage_limit(kSaturated, memory_limit_));
    }
    // Checked a second time because the assignment above may have grown the scratch list.
    const std::uint64_t held = total_bytes(std::max<std::uint64_t>(frame.positions.capacity(), n_atoms));
    if (held > memory_limit_) return std::unexpected(DcdError::storage_limit(held, memory_limit_));

    const auto next = [&]() -> std::expected<std::span<const std::uint8_t>, DcdError> {
        auto record = records_.next_record();
        if (!record) return std::unexpected(record.error());
        // The end of the data between the records of a frame is an error, unlike the end between
        // frames.
        if (!*record) return std::unexpected(DcdError::coordinate_length());
        return **record;
    };
    // Fixed atoms rule this out, since their frames are assembled in the scratch list first.
    const bool direct = !into.empty() && into.size() == n_atoms && fixed_indices_.empty();
    std::optional<Cell> cell;
    bool whole = false;
    if (direct && header.fixed_count == 0) {
        auto read = read_frame_block(into, cell);
        if (!read) return std::unexpected(read.error());
        whole = *read;
    }
    if (!whole) {
        if (header.has_unit_cell) {
            auto record = next();
            if (!record) return std::unexpected(record.error());
            auto parsed = parse_dcd_cell(*record, header.swapped, dcd_cell_is_shape_matrix(header));
            if (!parsed) return std::unexpected(parsed.error());
            cell = *parsed;
        }
        if (partial) {
            const std::size_t count = std::min(fixed_positions_.size(), fixed_indices_.size());
            // Restored for every partial frame, because the swap below may have replaced the
            // scratch list since the last one.
            for (std::size_t i = 0; i < count; ++i) scratch_[fixed_indices_[i]] = fixed_positions_[i];
        }
        const std::uint64_t n = partial ? n_atoms - header.fixed_count : n_atoms;
        // Frame 0 of a file with fixed atoms also comes here when the caller's list has room, as
        // it stores all atoms.
        if (n == n_atoms && n_atoms > 0 && (direct || frame.positions.capacity() >= n_atoms)) {
            // Every atom moves. Straight into the caller's storage: the three axis
            // records land in the scratch buffer (twelve bytes an atom, one record
            // each) and one pass interleaves them there. Otherwise the X and Y
            // records land in the caller's old list (handed back to the reader
            // below) and Z in the record buffer, interleaved into the scratch list.
            std::uint8_t* spare = nullptr;
            if (direct) {
                spare = reinterpret_cast<std::uint8_t*>(scratch_.data());
            } else {
                frame.positions.resize(static_cast<std::size_t>(n_atoms));
                spare = reinterpret_cast<std::uint8_t*>(frame.positions.data());
            }
            const std::size_t axis_bytes = static_cast<std::size_t>(4 * n_atoms);
            std::array<std::span<const std::uint8_t>, 3> axes;
            for (std::size_t axis = 0; axis < 3; ++axis) {
                const std::span<std::uint8_t> into =
                    axis < 2 || direct ? std::span(spare + axis * axis_bytes, axis_bytes) : std::span<std::uint8_t>();
                auto record = records_.next_record(into);
                if (!record) return std::unexpected(record.error());
                if (!*record) return std::unexpected(DcdError::coordinate_length());
                if (auto ok = check_dcd_axis(**record, n); !ok) return std::unexpected(ok.error());
                axes[axis] = **record;
            }
            // Must run before the fourth-axis record is read, which may overwrite the buffer
            // holding Z.
            interleave_dcd_axes(axes, header.swapped, direct ? into : std::span<Vec3f>(scratch_));
        } else {
            // Each record is scattered before the next is read, since they share one buffer. In a
            // partial frame value j belongs to atom free_indices_[j]: with free atoms 2 and 5,
            // value 1 goes to atom 5.
            for (std::size_t axis = 0; axis < 3; ++axis) {
                auto record = next();
                if (!record) return std::unexpected(record.error());
                if (auto ok = check_dcd_axis(*record, n); !ok) return std::unexpected(ok.error());
                if (n == n_atoms) {
                    scatter_dcd_axis(*record, header.swapped, axis, scratch_);
                } else {
                    scatter_dcd_axis(*record, header.swapped, axis, scratch_, free_indices_);
                }
            }
        }
        // The fourth axis is read to reach the next frame and its length is checked, but its
        // values are not kept.
        if (header.has_fourth_dimension) {
            auto record = next();
            if (!record) return std::unexpected(record.error());
            if (auto ok = check_dcd_axis(*record, n); !ok) return std::unexpected(ok.error());
        }
    }
    // Saved before the swap below gives the scratch list away. In the direct case the scratch list
    // may hold raw axis bytes, but there are then no fixed indices to copy.
    if (cursor_ == 0) {
        fixed_positions_.clear();
        for (std::uint64_t a : fixed_indices_) fixed_positions_.push_back(scratch_[a]);
    }
    if (cursor_ >= kReaderMaxOrdinal) return std::unexpected(DcdError::header_controls());

    if (direct) {
        // The positions are in the caller's storage already.
    } else if (!into.empty()) {
        // Fixed atoms: the frame assembled in the scratch list, copied out.
        if (into.size() != scratch_.size()) return std::unexpected(DcdError::coordinate_length());
        std::copy(scratch_.begin(), scratch_.end(), into.begin());
    } else {
        // Hands over the assembled list without copying and keeps the caller's old one as the next
        // scratch list, so a caller that reuses its Timestep avoids new allocations.
        std::swap(frame.positions, scratch_);
    }
    frame.time = dcd_frame_time(header, cursor_);
    frame.dt = dcd_time_step(header);
    frame.cell = cell;
    frame.step = static_cast<std::int64_t>(cursor_);
    // Cleared so that a reused Timestep does not carry data from an earlier source.
    frame.velocities.reset();
    frame.forces.reset();
    frame.scalars.clear();
    ++cursor_;
    return true;
}

// Reads a whole frame at once and checks its markers in memory. False is not a failure: the file
// position is at the frame's start again and the caller reads record by record. `into` is written
// only after every marker and the cell have passed.
std::expected<bool, DcdError> DcdReader::read_frame_block(std::span<Vec3f> into, std::optional<Cell>& cell) {
    const DcdHeader& header = header_;
    const std::uint64_t n = header.atom_count;
    if (!sizes_known_ || n == 0 || records_.offset() != data_offset_ + dcd_frame_start(sizes_, cursor_)) {
        return false;
    }
    const std::uint64_t bytes = cursor_ == 0 ? sizes_.first : sizes_.later;
    const std::uint64_t axes = header.has_fourth_dimension ? 4 : 3;
    // What the axis records leave over is the cell record. With 100 atoms and a frame of 1280
    // bytes, 1280 - 3 x 408 = 56, which is a 48-byte payload and its markers.
    const std::uint64_t cell_bytes = bytes - axes * (4 * n + 8);
    if (bytes > block_.capacity()) {
        // total_bytes already counts the present block, so only the growth is added. The block is
        // merely a faster route, so lack of memory for it falls back instead of failing.
        if (sat_add(total_bytes(n), bytes - block_.capacity()) > memory_limit_) return false;
        try {
            block_.reserve(static_cast<std::size_t>(bytes));
        } catch (...) {
            return false;
        }
    }
    block_.resize(static_cast<std::size_t>(bytes));
    auto got = records_.read_block(block_);
    if (!got || !*got) return got;
    const std::span<const std::uint8_t> block(block_);
    std::size_t at = 0;
    bool whole = true;
    // The payload of the next record, which must be `length` bytes between its
    // two markers.
    const auto record = [&](std::uint64_t length) {
        const std::uint8_t* p = block.data() + at;
        if (reader_u32(p, header.swapped) != length || reader_u32(p + 4 + length, header.swapped) != length)
            whole = false;
        at += static_cast<std::size_t>(length) + 8;
        // `at` is already past the record here: a 400-byte payload in a record at 56 moves it to
        // 464, and 464 - 400 - 4 = 60 is where the payload starts.
        return block.subspan(at - length - 4, static_cast<std::size_t>(length));
    };
    cell.reset();
    if (header.has_unit_cell) {
        auto parsed = parse_dcd_cell(record(cell_bytes - 8), header.swapped, dcd_cell_is_shape_matrix(header));
        if (parsed) cell = *parsed;
        whole = whole && parsed.has_value();
    }
    std::array<std::span<const std::uint8_t>, 3> xyz;
    for (auto& axis : xyz) axis = record(4 * n);
    if (header.has_fourth_dimension) record(4 * n);
    if (!whole) {
        // Read again record by record, which names the fault and its offset.
        if (auto back = records_.reposition(data_offset_ + dcd_frame_start(sizes_, cursor_)); !back) {
            return std::unexpected(back.error());
        }
        return false;
    }
    interleave_dcd_axes(xyz, header.swapped, into);
    return true;
}

// Places the reader so that the next read returns frame `index`. An index equal to the frame count
// is allowed and stands at the end.
std::expected<void, TrajectoryError> DcdReader::seek(std::uint64_t index) {
    const auto out_of_range = [] { return std::unexpected(TrajectoryError::invalid_record("dcd frame out of range")); };
    const DcdHeader& header = header_;
    if (index > header.frame_count) return out_of_range();
    // This applies even when the target is frame 0, and only until the fixed positions have been
    // gathered once.
    if (header.fixed_count > 0 && header.frame_count != 0 && fixed_positions_.size() != fixed_indices_.size()) {
        // The fixed atoms' coordinates come from frame 0: read it first.
        if (auto moved = records_.reposition(data_offset_); !moved) {
            return std::unexpected(moved.error().to_trajectory_error());
        }
        cursor_ = 0;
        at_end_ = false;
        Timestep first;
        if (auto read = read_next_frame(first); !read) return std::unexpected(read.error().to_trajectory_error());
    }
    std::uint64_t target = data_offset_;
    if (index > 0) {
        std::uint64_t later = 0;
        // Frame 0 may be longer than the others, so it is added separately: with data at 524 and
        // sizes of 1280 and 800, frame 3 starts at 524 + 1280 + 2 x 800 = 3404.
        if (!sizes_known_ || __builtin_mul_overflow(index - 1, sizes_.later, &later) ||
            __builtin_add_overflow(target, sizes_.first, &target) || __builtin_add_overflow(target, later, &target)) {
            return out_of_range();
        }
    }
    if (auto moved = records_.reposition(target); !moved) return std::unexpected(moved.error().to_trajectory_error());
    cursor_ = index;
    at_end_ = false;
    return {};
}

std::expected<bool, TrajectoryError> DcdReader::read_next(Timestep& frame) {
    auto read = read_next_frame(frame);
    if (!read) return std::unexpected(read.error().to_trajectory_error());
    return *read;
}

// The span must match the atom count exactly, which is checked before anything is read. Take the
// coordinates from `positions`: frame.positions may serve as work space during the read and does
// not receive them.
std::expected<bool, TrajectoryError> DcdReader::read_next_into(Timestep& frame, std::span<Vec3f> positions) {
    if (positions.size() != header_.atom_count) {
        return std::unexpected(TrajectoryError::atom_count_mismatch(header_.atom_count, positions.size()));
    }
    auto read = read_next_frame_into(frame, positions);
    if (!read) return std::unexpected(read.error().to_trajectory_error());
    return *read;
}

// The lower limit acts through memory_limit_, which read_frame and read_frame_block consult; the
// per-record limit set at open is separate.
std::expected<bool, TrajectoryError> DcdReader::read_next_bounded(Timestep& frame, std::uint64_t limit) {
    return with_lowered_limit(memory_limit_, limit, [&] { return read_next(frame); });
}

}  // namespace korvalin::traj

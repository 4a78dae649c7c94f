/*
 * Opens an XTC file, decodes its frames one at a time into a caller's Timestep and seeks through a
 * list of frame offsets built by walking the headers. Sequential reads and the index walk both
 * take a frame's length from layout_of, so they agree on where each frame ends. The file position
 * of file_, current_offset_ and frames_read_ describe one place in the file and have to move
 * together. Buffer growth is checked against memory_limit_ through resident_bytes, and a file cut
 * inside a frame is kept as a finding instead of an error.
 */
#include "traj/formats/xtc/xtc_reader.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>
#include <span>
#include <utility>

#include "traj/cell/cell.hpp"
#include "traj/streaming/findings.hpp"
#include "traj/streaming/saturating.hpp"

namespace korvalin::traj {

namespace {

// Fixed allowances for one Timestep record and for the reader record.
constexpr std::uint64_t kTimestepAllowance = 192;
constexpr std::uint64_t kReaderAllowance = 280;
// The smallest growth of the offsets list while indexing.
constexpr std::uint64_t kIndexGrowth = 1024;

// Adding 3 and clearing the two low bits gives the next multiple of 4: 5 becomes 8, and 8 stays 8.
// Only the three largest 64-bit values overflow the addition, and they give no result instead of
// wrapping to a small size.
std::optional<std::uint64_t> round_up4(std::uint64_t n) noexcept {
    std::uint64_t r = 0;
    if (__builtin_add_overflow(n, 3, &r)) return std::nullopt;
    return r & ~std::uint64_t{3};
}

// Turns an allocation failure, or a length the vector cannot hold, into false, so callers can
// report a storage limit and no exception escapes. A failed reserve leaves the vector as it was.
template <class T>
bool try_reserve(std::vector<T>& v, std::size_t n) noexcept {
    try {
        v.reserve(n);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

// Eight bytes for each offset, and nothing until an index has been built or adopted.
std::uint64_t XtcReader::index_bytes() const noexcept { return index_ ? sat_mul(8, index_->size()) : 0; }

// Taking the larger of output_capacity and n_atoms_ counts the positions even when the caller's
// frame is still empty or they go to a separate span. With 1000 atoms, coords_ at a capacity of
// 3000 floats, and no payload or index, the sum is 192 + 12000 + 12000 + 280 + 65536 = 90008
// bytes. The saturating arithmetic keeps a huge input above the limit instead of wrapping below
// it.
std::uint64_t XtcReader::resident_bytes(std::uint64_t output_capacity, std::uint64_t payload_bytes,
                                        std::uint64_t index_term) const noexcept {
    return sat_sum(kTimestepAllowance, sat_mul(12, std::max(output_capacity, n_atoms_)), sat_mul(4, coords_.capacity()),
                   kReaderAllowance + kXtcReadBuffer, payload_bytes, index_term);
}

// Scan means there is no index yet but one may still be built by the first seek; Sequential means
// an attempt to build it was refused for memory.
RandomAccess XtcReader::random_access() const noexcept {
    if (index_) return RandomAccess::Indexed;
    if (sequential_) return RandomAccess::Sequential;
    return RandomAccess::Scan;
}

std::expected<XtcReader, XtcError> XtcReader::open_with_memory_limit(const std::string& path,
                                                                     std::uint64_t memory_limit) {
    if (memory_limit == 0) return std::unexpected(XtcError::invalid_memory_limit(0));
    auto file = BufferedFile::open(path, kXtcReadBuffer);
    if (!file) return std::unexpected(XtcError::from_io(file.error()));
    const std::uint64_t len = file->length_at_open();
    // The atom count of the whole reader comes from the first header, so a file too short for one
    // cannot take the normal path below.
    if (len < kXtcHeaderBytes) {
        // Nothing, or not even one whole header: no atoms and no frames.
        XtcReader reader;
        reader.file_ = std::move(*file);
        reader.stamp_ = FileStamp::from_metadata(reader.file_.metadata());
        reader.file_len_ = len;
        reader.memory_limit_ = memory_limit;
        reader.n_frames_ = 0;
        // An empty index, not a null one, lets ensure_index return at once, so a seek never walks
        // this file. It is set before note_ended, which takes its frame count from it. A file of
        // zero bytes gets no finding.
        reader.index_ = std::make_shared<const std::vector<std::uint64_t>>();
        if (len > 0) reader.note_ended(0);
        return reader;
    }
    auto header = read_xtc_header(*file);
    if (!header) return std::unexpected(xtc_record_io(header.error()).in_frame(0, 0));
    if (header->natoms == 0) return std::unexpected(XtcError::invalid_frame().in_frame(0, 0));
    // Reading the header moved the file forward; the first frame read expects to meet the same
    // header again at offset 0.
    if (auto back = file->seek(0); !back) return std::unexpected(XtcError::from_io(back.error()));

    const std::uint64_t atoms = header->natoms;
    // A cheap lower bound tested before anything is allocated: 24 bytes per atom are 12 for the
    // output positions and 12 for coords_. For 1,000,000 atoms it is 24,000,000 + 65,536 =
    // 24,065,536 bytes.
    const std::uint64_t floor = sat_add(kXtcReadBuffer, sat_mul(24, atoms));
    if (floor > memory_limit) return std::unexpected(XtcError::storage_limit(floor, memory_limit));

    XtcReader reader;
    if (!try_reserve(reader.coords_, static_cast<std::size_t>(3 * atoms))) {
        // kSaturated stands in for the required size when the allocation itself failed, here and
        // in the other reserve failures.
        return std::unexpected(XtcError::storage_limit(kSaturated, memory_limit));
    }
    reader.file_ = std::move(*file);
    reader.stamp_ = FileStamp::from_metadata(reader.file_.metadata());
    reader.file_len_ = len;
    reader.n_atoms_ = atoms;
    reader.memory_limit_ = memory_limit;
    // Measured after the reserve, so that it counts the capacity really obtained plus the fixed
    // allowances the floor left out.
    const std::uint64_t resident = reader.resident_bytes(atoms, 0, 0);
    if (resident > memory_limit) return std::unexpected(XtcError::storage_limit(resident, memory_limit));
    return reader;
}

// The first recorded end wins; ensure_index clears data_end_ when it wants to replace it. Without
// an index, frames_read_ is the number of frames before the cut one, because the caller has just
// failed to read that frame.
void XtcReader::note_ended(std::uint64_t offset) {
    if (data_end_) return;
    data_end_ = offset;
    frames_before_end_ = index_ ? index_->size() : frames_read_;
}

std::vector<core::Diagnostic> XtcReader::findings() const {
    if (!data_end_) return {};
    // The last argument is the number of bytes left over in the cut frame: a 1000-byte file whose
    // last frame starts at 900 gives 100. The comparison keeps the unsigned subtraction from
    // wrapping.
    return {ended_early_finding(frames_before_end_, *data_end_, file_len_ > *data_end_ ? file_len_ - *data_end_ : 0)};
}

namespace {

// A frame the index walk cannot tell (neither a read failure, a frame the
// file cuts short nor one refused for memory): damaged, with frames after it.
bool damaged_frame(const XtcError& error) noexcept {
    return error.kind != XtcError::Kind::Io && error.kind != XtcError::Kind::Truncated &&
           error.kind != XtcError::Kind::StorageLimit;
}

// The most bytes a frame's layout is read from: the header, the parameters
// and a 64-bit byte count.
constexpr std::size_t kLayoutBytes = kXtcHeaderBytes + kXtcParameterBytes + 8;

}  // namespace

// Works on bytes already fetched and never moves the file. A frame that the file length cannot
// hold is Truncated, while a head shorter than the file length promises is a failed read; the
// length is therefore tested first in each case.
std::expected<XtcReader::Layout, XtcError> XtcReader::layout_of(std::span<const std::uint8_t> head,
                                                                std::uint64_t offset) const {
    // The offset is compared before the subtraction, which would otherwise wrap for an offset past
    // the end.
    if (offset > file_len_ || file_len_ - offset < kXtcHeaderBytes) return std::unexpected(XtcError::truncated(offset));
    if (head.size() < kXtcHeaderBytes) return std::unexpected(xtc_record_io(core::IoError::unexpected_eof()));
    auto header = parse_xtc_header(head.first<kXtcHeaderBytes>());
    if (!header) return std::unexpected(xtc_record_io(header.error()));
    // Every frame must have the atom count of the first one, since the buffers and the memory
    // estimate are sized from n_atoms_.
    if (header->natoms != n_atoms_) return std::unexpected(XtcError::invalid_frame());
    if (offset > kSaturated - kXtcHeaderBytes) return std::unexpected(XtcError::invalid_frame());
    Layout layout;
    layout.header = *header;
    std::uint64_t end = 0;
    if (header->natoms <= kXtcUncompressedAtoms) {
        // Small frames hold plain coordinates, three 4-byte floats per atom, with no parameters or
        // byte count. Nine atoms give 108 bytes, so the frame is 56 + 108 = 164 bytes long.
        layout.after_header = 12 * std::uint64_t{header->natoms};
        end = offset + kXtcHeaderBytes + layout.after_header;
    } else {
        // The magic number decides whether the byte count is stored in 8 or 4 bytes, and so where
        // the payload begins.
        const bool large = header->magic == kXtcMagicLarge;
        const std::size_t count_width = large ? 8 : 4;
        if (file_len_ - offset < kXtcHeaderBytes + kXtcParameterBytes + count_width) {
            return std::unexpected(XtcError::truncated(offset));
        }
        if (head.size() < kXtcHeaderBytes + kXtcParameterBytes + count_width) {
            return std::unexpected(xtc_record_io(core::IoError::unexpected_eof()));
        }
        const std::uint8_t* count_bytes = head.data() + kXtcHeaderBytes + kXtcParameterBytes;
        const std::uint64_t count = large ? load_be64(count_bytes) : load_be32(count_bytes);
        const auto rounded = round_up4(count);
        if (!rounded) return std::unexpected(XtcError::invalid_frame());
        // The stored count excludes the padding, but the next frame starts after it: a count of
        // 1001 occupies 1004 bytes.
        layout.payload = *rounded;
        layout.after_header = kXtcParameterBytes + count_width + *rounded;
        if (__builtin_add_overflow(offset + kXtcHeaderBytes, layout.after_header, &end)) {
            return std::unexpected(XtcError::invalid_frame());
        }
    }
    // An end that does not lie beyond the start is refused; walk_index relies on this to move
    // forward at every step and finish.
    if (end <= offset) return std::unexpected(XtcError::invalid_frame());
    // A frame that ends exactly at the file length is whole.
    if (end > file_len_) return std::unexpected(XtcError::truncated(offset));
    layout.end = end;
    return layout;
}

// The file must already stand at `offset`. When layout_of refuses the bytes, the step back has
// been done, so the file stands at the start of the frame again.
std::expected<XtcReader::Layout, XtcError> XtcReader::read_layout_current(std::uint64_t offset) {
    // Read through the buffer (the frame itself follows) and stepped back
    // over, then past the header alone.
    std::array<std::uint8_t, kLayoutBytes> head{};
    // Near the end of the file fewer than kLayoutBytes may remain, which is normal for a small
    // last frame, so only the bytes that exist are asked for.
    const std::size_t wanted =
        offset <= file_len_ ? static_cast<std::size_t>(std::min<std::uint64_t>(kLayoutBytes, file_len_ - offset)) : 0;
    auto got = file_.read_up_to(std::span(head).first(wanted));
    if (!got) return std::unexpected(xtc_record_io(got.error()));
    if (auto back = file_.rewind_by(*got); !back) return std::unexpected(xtc_record_io(back.error()));
    auto layout = layout_of(std::span(head).first(*got), offset);
    if (!layout) return layout;
    if (auto past = file_.skip(kXtcHeaderBytes); !past) return std::unexpected(xtc_record_io(past.error()));
    return layout;
}

std::expected<std::optional<Cell>, XtcError> XtcReader::cell_from_box(const std::array<float, 9>& box) {
    // An all-zero box means that the frame has no periodic cell, which is a valid result and
    // differs from an error.
    if (std::all_of(box.begin(), box.end(), [](float v) { return v == 0.0f; })) return std::optional<Cell>();
    if (std::any_of(box.begin(), box.end(), [](float v) { return !std::isfinite(v); })) {
        return std::unexpected(XtcError::invalid_frame());
    }
    std::array<BoxVector, 3> rows{};
    for (std::size_t r = 0; r < 3; ++r) {
        // Each row of three floats is one box vector. The factor 10 is applied in 32-bit
        // arithmetic before widening, as for the coordinates, so 3.0 nm becomes 30.0 angstroms.
        for (std::size_t c = 0; c < 3; ++c) rows[r][c] = static_cast<double>(box[3 * r + c] * 10.0f);
    }
    auto cell = cell_from_vectors(rows[0], rows[1], rows[2]);
    if (!cell) return std::unexpected(XtcError::invalid_frame());
    return std::optional<Cell>(*cell);
}

std::expected<bool, XtcError> XtcReader::read_next_frame(Timestep& frame) { return read_next_frame_into(frame, {}); }

std::expected<bool, XtcError> XtcReader::read_next_frame_into(Timestep& frame, std::span<Vec3f> positions) {
    // The second condition stops at the start of a cut frame, so repeated calls keep returning
    // false without reading it again. Reaching either end also settles the frame count, because
    // frames_read_ is the number of the frame that would come next.
    if (current_offset_ == file_len_ || (data_end_ && current_offset_ >= *data_end_)) {
        n_frames_ = frames_read_;
        return false;
    }
    if (current_offset_ > file_len_) return std::unexpected(XtcError::invalid_frame());
    const std::uint64_t start = current_offset_;
    auto read = read_frame_at(frame, start, positions);
    if (read) return read;
    if (read.error().kind == XtcError::Kind::Truncated) {
        // The file ends inside this frame: the frames before it are the file's.
        note_ended(start);
        n_frames_ = frames_read_;
        return false;
    }
    return std::unexpected(read.error().in_frame(frames_read_, start));
}

// The time, cell, counters and current_offset_ are assigned only after every check has passed. The
// positions are not protected in this way: they are decoded in place, so a frame that fails late
// may leave them overwritten.
std::expected<bool, XtcError> XtcReader::read_frame_at(Timestep& frame, std::uint64_t start, std::span<Vec3f> into) {
    auto layout = read_layout_current(start);
    if (!layout) return std::unexpected(layout.error());

    // The layout step has already moved past the header. Going back to the start keeps the file in
    // line with current_offset_, so the same frame can be read again under a higher limit.
    const auto refuse = [&](std::uint64_t required) -> std::expected<bool, XtcError> {
        if (auto back = file_.seek(start); !back) return std::unexpected(XtcError::from_io(back.error()));
        return std::unexpected(XtcError::storage_limit(required, memory_limit_));
    };
    // Estimated before any buffer grows, with the payload buffer at the larger of its present
    // capacity and what this frame needs.
    const std::uint64_t planned = resident_bytes(
        frame.positions.capacity(), std::max<std::uint64_t>(payload_.capacity(), layout->payload), index_bytes());
    if (planned > memory_limit_) return refuse(planned);
    const std::size_t atoms = static_cast<std::size_t>(n_atoms_);
    if (!into.empty() && into.size() != atoms) {
        return std::unexpected(XtcError::invalid_frame());
    }
    if ((into.empty() && !try_reserve(frame.positions, atoms)) ||
        !try_reserve(payload_, static_cast<std::size_t>(layout->payload))) {
        return refuse(kSaturated);
    }
    // Checked again with real capacities, since reserve may give more than was asked for.
    const std::uint64_t held = resident_bytes(frame.positions.capacity(), payload_.capacity(), index_bytes());
    if (held > memory_limit_) return refuse(held);

    // Decode straight into the destination, in angstroms.
    if (into.empty()) {
        frame.positions.resize(atoms);
        into = frame.positions;
    }
    // Views the destination as a flat run of floats, x, y, z for each atom in turn; this depends
    // on Vec3f being exactly three consecutive floats.
    const std::span<float> coords(reinterpret_cast<float*>(into.data()), 3 * atoms);
    // Frames of few atoms store no precision, so this value is the one last_precision_ reports for
    // them.
    float precision = 1000.0f;
    if (n_atoms_ <= kXtcUncompressedAtoms) {
        std::array<std::uint8_t, 12 * kXtcUncompressedAtoms> raw{};
        if (auto read = file_.read_exact(std::span(raw.data(), 12 * atoms)); !read) {
            return std::unexpected(xtc_record_io(read.error()));
        }
        for (std::size_t k = 0; k < 3 * atoms; ++k) coords[k] = load_be_float(raw.data() + 4 * k) * 10.0f;
    } else {
        std::array<std::uint8_t, kXtcParameterBytes> raw{};
        if (auto read = file_.read_exact(raw); !read) return std::unexpected(xtc_record_io(read.error()));
        const XtcParameters parameters = parse_xtc_parameters(raw);
        precision = parameters.precision;
        const bool large = layout->header.magic == kXtcMagicLarge;
        std::array<std::uint8_t, 8> count_bytes{};
        if (auto read = file_.read_exact(std::span(count_bytes.data(), large ? 8 : 4)); !read) {
            return std::unexpected(xtc_record_io(read.error()));
        }
        const std::uint64_t count = large ? load_be64(count_bytes.data()) : load_be32(count_bytes.data());
        const auto rounded = round_up4(count);
        if (!rounded) return std::unexpected(xtc_record_io(core::IoError::with_text("XTC payload overflow")));
        // The count has now been read a second time. It must fit the capacity reserved from the
        // first reading, so the resize below cannot allocate beyond what was checked against the
        // limit.
        if (*rounded > payload_.capacity()) {
            return std::unexpected(
                xtc_record_io(core::IoError::with_text("XTC payload exceeds the bounded preflight")));
        }
        payload_.resize(static_cast<std::size_t>(*rounded));
        if (auto read = file_.read_exact(payload_); !read) return std::unexpected(xtc_record_io(read.error()));
        // The padded length was read so that the file stands at the next frame, but the decoder
        // gets only the stored count: with 1001 bytes, 1004 are read and 1001 are decoded.
        auto decoded = decode_xtc_coordinates(std::span(payload_.data(), static_cast<std::size_t>(count)),
                                              static_cast<std::uint32_t>(n_atoms_), parameters, coords, 10.0f);
        if (!decoded) return std::unexpected(xtc_record_io(decoded.error()));
    }
    // Writing the test as !(precision > 0) refuses zero and negative values; infinities and NaN
    // are caught by isfinite.
    if (!std::isfinite(precision) || !(precision > 0.0f) || !std::isfinite(layout->header.time)) {
        return std::unexpected(XtcError::invalid_frame());
    }

    auto cell = cell_from_box(layout->header.box);
    if (!cell) return std::unexpected(cell.error());
    const double time = static_cast<double>(layout->header.time);
    std::optional<double> dt;
    // There is no time step for the first frame, as no earlier time is known.
    if (previous_time_ && std::isfinite(time - *previous_time_)) dt = time - *previous_time_;

    // The coordinates are in angstroms already (nanometres times 10 in 32-bit
    // arithmetic); every value must be finite (all exponent bits set is a NaN
    // or an infinity).
    std::uint32_t not_finite = 0;
    // Inverting the bits and masking the exponent leaves zero only when all eight exponent bits
    // are set. For 1.0 (0x3f800000) the result is 0x40000000, so it counts as finite; for infinity
    // (0x7f800000) it is 0, which sets the flag.
    for (const float v : coords) not_finite |= ~std::bit_cast<std::uint32_t>(v) & 0x7f800000u ? 0u : 1u;
    if (not_finite != 0) return std::unexpected(XtcError::invalid_frame());

    frame.time = time;
    frame.dt = dt;
    frame.cell = *cell;
    // The caller may reuse one Timestep for many frames or readers, so the fields that this format
    // does not fill are cleared.
    frame.velocities.reset();
    frame.forces.reset();
    frame.scalars.clear();
    // The step given to the caller is the frame's position in the file, counted from 0; the step
    // number written in the header goes to last_step_.
    frame.step = static_cast<std::int64_t>(frames_read_);
    previous_time_ = time;
    current_offset_ = layout->end;
    ++frames_read_;
    last_step_ = layout->header.step;
    last_precision_ = precision;
    return true;
}

// Success has three forms: the whole file was walked, `ended` holds the start of a cut last frame,
// or damage_ and damage_offset_ describe a frame that could not be told. In each, `offsets` holds
// the frames before that point. Read failures and memory refusals are returned as errors.
std::expected<void, XtcError> XtcReader::walk_index(std::vector<std::uint64_t>& offsets, std::uint64_t& largest_payload,
                                                    std::optional<std::uint64_t>& ended) {
    std::uint64_t offset = 0;
    while (offset < file_len_) {
        // Only the few bytes that give the frame's length are read: the rest of
        // the frame is never brought in.
        std::array<std::uint8_t, kLayoutBytes> head{};
        auto got = file_.peek_at(offset, head);
        if (!got) return std::unexpected(xtc_record_io(got.error()).in_frame(offsets.size(), offset));
        auto layout = layout_of(std::span(head).first(*got), offset);
        if (!layout) {
            if (layout.error().kind == XtcError::Kind::Truncated) {
                ended = offset;
                return {};
            }
            // A frame that cannot be told in the middle of the file: the index
            // holds the frames before it, and the frame is kept as damaged.
            if (damaged_frame(layout.error())) {
                damage_ = layout.error().in_frame(offsets.size(), offset);
                damage_offset_ = offset;
                return {};
            }
            return std::unexpected(layout.error().in_frame(offsets.size(), offset));
        }
        largest_payload = std::max(largest_payload, layout->payload);
        const std::uint64_t payload_term = std::max<std::uint64_t>(payload_.capacity(), largest_payload);
        // The list at least doubles, starting from 1024 entries, but never past what the limit
        // leaves. If 80,000 bytes remain beside the rest, 10,000 offsets are allowed and the
        // capacities asked for are 1024, 2048, 4096, 8192 and then 10,000; one more frame is
        // refused.
        if (offsets.size() == offsets.capacity()) {
            const std::uint64_t rest = resident_bytes(n_atoms_, payload_term, 0);
            const std::uint64_t allowed = rest >= memory_limit_ ? 0 : (memory_limit_ - rest) / 8;
            const std::uint64_t wanted =
                sat_add(offsets.capacity(), std::max<std::uint64_t>(offsets.capacity(), kIndexGrowth));
            const std::uint64_t grown = std::min(wanted, allowed);
            if (grown <= offsets.size()) {
                return std::unexpected(
                    XtcError::storage_limit(sat_add(rest, sat_mul(8, offsets.size() + 1)), memory_limit_));
            }
            if (!try_reserve(offsets, static_cast<std::size_t>(grown))) {
                return std::unexpected(XtcError::storage_limit(kSaturated, memory_limit_));
            }
        }
        // Needed for each frame, not just when the list grows, because a larger payload raises the
        // estimate too.
        const std::uint64_t resident = resident_bytes(n_atoms_, payload_term, sat_mul(8, offsets.capacity()));
        if (resident > memory_limit_) return std::unexpected(XtcError::storage_limit(resident, memory_limit_));
        offsets.push_back(offset);
        offset = layout->end;
    }
    return {};
}

std::expected<void, XtcError> XtcReader::ensure_index() {
    if (index_) return {};
    // The size really needed is unknown here, so the error reports one byte over the limit,
    // without walking the file again.
    if (sequential_) return std::unexpected(XtcError::storage_limit(sat_add(memory_limit_, 1), memory_limit_));
    // Building the index must not disturb a sequential read in progress, so the file is put back
    // here whether the walk succeeds or fails.
    const std::uint64_t resume = current_offset_;
    if (auto to_start = file_.seek(0); !to_start) return std::unexpected(XtcError::from_io(to_start.error()));

    std::vector<std::uint64_t> offsets;
    std::uint64_t largest_payload = 0;
    std::optional<std::uint64_t> ended;
    auto walked = walk_index(offsets, largest_payload, ended);
    if (walked) {
        // Reserving for the largest payload now means that later reads of indexed frames need no
        // larger payload buffer.
        if (largest_payload > payload_.capacity() &&
            !try_reserve(payload_, static_cast<std::size_t>(largest_payload))) {
            walked = std::unexpected(XtcError::storage_limit(kSaturated, memory_limit_));
        }
    }
    if (walked) {
        // The walk may have left spare capacity; the estimate below, like index_bytes, counts just
        // the entries.
        offsets.shrink_to_fit();
        const std::uint64_t resident = resident_bytes(n_atoms_, payload_.capacity(), sat_mul(8, offsets.size()));
        if (resident > memory_limit_) walked = std::unexpected(XtcError::storage_limit(resident, memory_limit_));
    }
    if (auto back = file_.seek(resume); !back) return std::unexpected(XtcError::from_io(back.error()));
    if (!walked) {
        // Only a memory refusal rules out later attempts; after an I/O failure the next call walks
        // the file again.
        if (walked.error().kind == XtcError::Kind::StorageLimit) sequential_ = true;
        return std::unexpected(walked.error());
    }
    // Past a damaged frame the count is unknown.
    if (!damage_) n_frames_ = offsets.size();
    index_ = std::make_shared<const std::vector<std::uint64_t>>(std::move(offsets));
    // An end noted during sequential reading is replaced. This comes after index_ is set, because
    // note_ended takes its frame count from the index.
    if (ended) {
        data_end_.reset();
        note_ended(*ended);
    }
    return {};
}

std::expected<FrameIndex, XtcError> XtcReader::frame_index() {
    if (auto built = ensure_index(); !built) return std::unexpected(built.error());
    // An index that ends at a damaged frame does not describe the file.
    if (damage_) return std::unexpected(*damage_);
    // The atom count and the length and modification time from opening go with the offsets, which
    // lets adopt_frame_index compare them with another reader's own.
    auto index = FrameIndex::create(kXtcTag, n_atoms_, stamp_.len, stamp_.modified_nanos, *index_);
    if (!index) return std::unexpected(XtcError::from_index(index.error()));
    return std::move(*index);
}

// Both checks come before any change, so a refused index leaves the reader as it was. The memory
// test counts the index as held by this reader even though the offsets are shared.
std::expected<void, XtcError> XtcReader::adopt_frame_index(const FrameIndex& index) {
    if (auto fits = index.check_describes(kXtcTag, n_atoms_, stamp_); !fits) {
        return std::unexpected(XtcError::from_index(fits.error()));
    }
    const std::uint64_t resident = resident_bytes(n_atoms_, payload_.capacity(), index.memory_bytes());
    if (resident > memory_limit_) return std::unexpected(XtcError::storage_limit(resident, memory_limit_));
    index_ = index.shared_offsets();
    n_frames_ = index_->size();
    return {};
}

std::expected<bool, TrajectoryError> XtcReader::read_next(Timestep& frame) {
    auto read = read_next_frame(frame);
    if (!read) return std::unexpected(read.error().to_trajectory_error());
    return *read;
}

std::expected<bool, TrajectoryError> XtcReader::read_next_into(Timestep& frame, std::span<Vec3f> positions) {
    // Unlike read_next_frame_into, where an empty span selects the frame's own positions, this
    // call insists on exactly one entry per atom.
    if (positions.size() != n_atoms_) {
        return std::unexpected(TrajectoryError::atom_count_mismatch(n_atoms_, positions.size()));
    }
    auto read = read_next_frame_into(frame, positions);
    if (!read) return std::unexpected(read.error().to_trajectory_error());
    return *read;
}

std::expected<bool, TrajectoryError> XtcReader::read_next_bounded(Timestep& frame, std::uint64_t limit) {
    // When the read is refused for memory the file returns to the start of that frame, so a caller
    // can try again with a larger limit.
    return with_lowered_limit(memory_limit_, limit, [&] { return read_next(frame); });
}

std::expected<void, TrajectoryError> XtcReader::seek(std::uint64_t index) {
    if (sequential_) return std::unexpected(TrajectoryError::random_access_unsupported());
    if (auto built = ensure_index(); !built) return std::unexpected(built.error().to_trajectory_error());
    const std::vector<std::uint64_t>& offsets = *index_;
    const std::uint64_t n = offsets.size();
    // Frames past a damaged one cannot be found; the damaged frame itself is
    // read (and refused) again.
    if (damage_ && index > n) return std::unexpected(damage_->to_trajectory_error());
    // An index past the last frame is clamped to the end. With 10 frames, index 4 goes to
    // offsets[4] with 4 frames counted as read, while index 25 gives m = 10 and the next read
    // reports the end, if no frame is damaged.
    const std::uint64_t m = std::min(index, n);
    previous_time_.reset();
    // The header of the frame before the target is read for its time alone, so that the next frame
    // gets the same dt as in a sequential read. Frame 0 has no predecessor and gets none.
    if (m > 0) {
        if (auto to = file_.seek(offsets[m - 1]); !to) {
            return std::unexpected(TrajectoryError::io("xtc", io_kind_of(to.error())));
        }
        auto header = read_xtc_header(file_);
        if (!header) return std::unexpected(xtc_record_io(header.error()).to_trajectory_error());
        if (std::isfinite(header->time)) previous_time_ = static_cast<double>(header->time);
    }
    // Past the indexed frames the target is the damaged frame if there is one, otherwise the start
    // of a cut frame, otherwise the end of the file.
    const std::uint64_t target = index < n ? offsets[m] : damage_ ? damage_offset_ : data_end_.value_or(file_len_);
    if (auto to = file_.seek(target); !to) return std::unexpected(TrajectoryError::io("xtc", io_kind_of(to.error())));
    // Updated only once the file has moved, so that a failed seek does not change the recorded
    // frame number or offset.
    current_offset_ = target;
    frames_read_ = m;
    return {};
}

// May walk the whole file to build the index. Any failure, including a damaged frame, becomes an
// empty result, and a memory refusal also leaves the reader Sequential.
std::optional<FrameIndex> XtcReader::share_index() {
    auto index = frame_index();
    if (!index) return std::nullopt;
    return std::move(*index);
}

bool XtcReader::adopt_index(const FrameIndex& index) { return adopt_frame_index(index).has_value(); }

}  // namespace korvalin::traj

/*
 * Indexes a TNG file held in memory and decodes number blocks on request. Container::open walks
 * the blocks once from front to back, checks each hash, and records the frame sets together with
 * the place of their data blocks, without decoding any values. frame_set_of and next_frame_with
 * answer from that index, and read_range goes back to the stored bytes to inflate, swap and
 * convert them. The order of blocks matters: general info decides how molecules are read, and a
 * data block belongs to the frame set most recently seen. The caller must keep the bytes alive as
 * long as the container.
 */
#include "traj/formats/tng/tng_container.hpp"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>

namespace korvalin::traj::tng {

namespace {

using FailKind = ContainerFailure::Kind;

std::unexpected<ContainerFailure> failure(FailKind kind, std::string text) {
    return std::unexpected(ContainerFailure{kind, std::move(text)});
}
std::unexpected<ContainerFailure> critical(std::string text) { return failure(FailKind::Critical, std::move(text)); }

constexpr std::int64_t kGeneralInfo = 0;
constexpr std::int64_t kMolecules = 1;
constexpr std::int64_t kFrameSet = 2;
// Ids from here on are data blocks. Lower ids that open does not name are stepped over after their
// hash check.
constexpr std::int64_t kFirstDataBlock = 0x10000000;
// The limit includes the terminating zero, so a string has at most 1023 characters.
constexpr std::size_t kMaxString = 1024;

// A bounded cursor over a byte range; every read checks the bounds.
class Cursor {
public:
    Cursor(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t end, bool swap)
        : bytes_(bytes), at_(at), end_(end), swap_(swap) {}

    // Copies through memcpy because fields follow strings of any length and need not be aligned. A
    // failed read leaves the position unchanged.
    bool i64(std::int64_t& out) {
        if (end_ - at_ < 8) return false;
        std::uint64_t v;
        std::memcpy(&v, bytes_.data() + at_, 8);
        if (swap_) v = __builtin_bswap64(v);
        std::memcpy(&out, &v, 8);
        at_ += 8;
        return true;
    }
    // Goes through i64 so that the bytes are swapped as an integer before they are taken as a
    // double.
    bool f64(double& out) {
        std::int64_t raw;
        if (!i64(raw)) return false;
        std::memcpy(&out, &raw, 8);
        return true;
    }
    bool u8(std::uint8_t& out) {
        if (at_ >= end_) return false;
        out = bytes_[at_++];
        return true;
    }
    // Fails when no terminator occurs before the end of the range or within the length limit; the
    // position then stays where it was.
    bool text(std::string& out) {
        const std::size_t limit = std::min(end_, at_ + kMaxString);
        for (std::size_t i = at_; i < limit; ++i) {
            if (bytes_[i] == 0) {
                out.assign(reinterpret_cast<const char*>(bytes_.data() + at_), i - at_);
                at_ = i + 1;
                return true;
            }
        }
        return false;
    }
    std::size_t at() const { return at_; }
    std::size_t left() const { return end_ - at_; }

private:
    std::span<const std::uint8_t> bytes_;
    // Must not exceed end_, since the remaining length is an unsigned subtraction that would wrap.
    std::size_t at_;
    std::size_t end_;
    bool swap_;
};

bool md5_matches(std::span<const std::uint8_t> contents, const std::uint8_t* expected) {
    static constexpr std::array<std::uint8_t, 16> kUnset{};
    if (std::memcmp(expected, kUnset.data(), 16) == 0) return true;  // no hash written
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // A digest that cannot be computed counts as a mismatch, so an OpenSSL setup that refuses MD5
    // rejects blocks that carry a hash.
    if (EVP_Digest(contents.data(), contents.size(), digest.data(), &length, EVP_md5(), nullptr) != 1 || length != 16) {
        return false;
    }
    return std::memcmp(digest.data(), expected, 16) == 0;
}

// Molecule counts times atoms per molecule.
Result<std::int64_t> read_molecules(Cursor& c, bool variable_atoms) {
    const auto bad = [] { return critical("block MOLECULES is malformed"); };
    std::int64_t molecules = 0;
    // Each molecule takes at least one byte, so a count above the bytes left cannot be real. The
    // same reasoning in fits bounds the loops below.
    if (!c.i64(molecules) || molecules < 0 || static_cast<std::uint64_t>(molecules) > c.left()) return bad();
    std::int64_t total = 0;
    std::string word;
    std::int64_t number = 0;
    const auto fits = [&c](std::int64_t n) { return n >= 0 && static_cast<std::uint64_t>(n) <= c.left(); };
    // Atoms: id, name, type. Residues: id, name, atom count, their atoms.
    const auto atoms_of = [&](std::int64_t n) {
        for (std::int64_t a = 0; a < n; ++a) {
            if (!c.i64(number) || !c.text(word) || !c.text(word)) return false;
        }
        return true;
    };
    const auto residues_of = [&](std::int64_t n) {
        for (std::int64_t r = 0; r < n; ++r) {
            std::int64_t residue_atoms = 0;
            if (!c.i64(number) || !c.text(word) || !c.i64(residue_atoms) || !fits(residue_atoms) ||
                !atoms_of(residue_atoms)) {
                return false;
            }
        }
        return true;
    };
    for (std::int64_t m = 0; m < molecules; ++m) {
        // The count stays 1 when the number of atoms is variable, because the field is then not
        // read.
        std::int64_t count = 1, chains = 0, residues = 0, atoms = 0;
        if (!c.i64(number) || !c.text(word) || !c.i64(number)) return bad();
        if (!variable_atoms && !c.i64(count)) return bad();
        if (!c.i64(chains) || !c.i64(residues) || !c.i64(atoms)) return bad();
        if (count < 0 || !fits(chains) || !fits(residues) || !fits(atoms)) return bad();
        // Only the outermost level present is walked: chains contain their residues and residues
        // contain their atoms. Walking a lower level again would read past this molecule's entry.
        // The walk just moves the cursor; the total uses the atoms field.
        if (chains > 0) {
            for (std::int64_t k = 0; k < chains; ++k) {
                std::int64_t chain_residues = 0;
                if (!c.i64(number) || !c.text(word) || !c.i64(chain_residues) || !fits(chain_residues) ||
                    !residues_of(chain_residues)) {
                    return bad();
                }
            }
        } else if (residues > 0) {
            if (!residues_of(residues)) return bad();
        } else if (!atoms_of(atoms)) {
            return bad();
        }
        std::int64_t bonds = 0;
        // A bond is two 64-bit atom indices, hence 16 bytes each.
        if (!c.i64(bonds) || bonds < 0 || static_cast<std::uint64_t>(bonds) > c.left() / 16) return bad();
        for (std::int64_t b = 0; b < 2 * bonds; ++b) {
            if (!c.i64(number)) return bad();
        }
        // Tests the product and then the sum before computing them. For example, 100 molecules of
        // 3 atoms and 1 of 20 add up to 320.
        if (atoms != 0 && count > std::numeric_limits<std::int64_t>::max() / atoms) return bad();
        if (total > std::numeric_limits<std::int64_t>::max() - count * atoms) return bad();
        total += count * atoms;
    }
    return total;
}

// Reads the header fields of a data block in stored order; several exist only under conditions set
// by earlier ones, so no read may be moved. The result holds the place of the payload, not its
// values.
Result<DataBlock> read_data_block(Cursor& c, std::int64_t id, const std::string& name, const FrameSet* set,
                                  std::size_t end) {
    const auto bad = [&name] { return critical("block " + name + " is malformed"); };
    DataBlock b;
    b.id = id;
    b.name = name;
    std::uint8_t sparse = 0;
    if (!c.u8(b.datatype) || !c.u8(b.dependency)) return bad();
    // Bit 0 of dependency means values per frame, bit 1 values per particle.
    const bool frame_dependent = (b.dependency & 1) != 0;
    const bool particle_dependent = (b.dependency & 2) != 0;
    if (frame_dependent && !c.u8(sparse)) return bad();
    if (!c.i64(b.values_per_item) || !c.i64(b.codec)) return bad();
    if (b.codec != 0 && !c.f64(b.multiplier)) return bad();
    if (frame_dependent) {
        if (sparse != 0) {
            if (!c.i64(b.first_frame) || !c.i64(b.stride)) return bad();
        } else {
            // A block that is not sparse stores every frame, beginning with the first of its set.
            b.first_frame = set ? set->first_frame : 0;
            b.stride = 1;
        }
        if (b.stride < 1) return bad();
        std::int64_t span = set ? set->frames : 1;
        if (set) {
            // A first frame just behind the set's last is accepted and yields zero stored frames.
            if (b.first_frame < set->first_frame || b.first_frame - set->first_frame > set->frames) return bad();
            span = set->frames - (b.first_frame - set->first_frame);
        }
        // Rounds up, since the first frame is always stored: a span of 10 with stride 4 stores
        // offsets 0, 4 and 8, so 10 / 4 = 2 plus 1. Adding the remainder test avoids the overflow
        // that span + stride - 1 could cause.
        b.stored_frames = span / b.stride + (span % b.stride != 0 ? 1 : 0);
    }
    if (particle_dependent && (!c.i64(b.first_particle) || !c.i64(b.particles))) return bad();
    if (b.values_per_item < 0 || b.particles < 0 || b.first_particle < 0 || b.stored_frames < 0) return bad();
    // The offset counts from the start of the file, as read_range takes it from the full byte
    // span.
    b.data_offset = c.at();
    b.data_size = end - c.at();
    return b;
}

// Bytes per value: type 1 is a 64-bit integer, 2 a float and 3 a double, as read_range converts
// them. Zero marks a type that holds no numbers.
std::size_t datatype_size(std::uint8_t type) {
    switch (type) {
        case 1:
        case 3: return 8;
        case 2: return 4;
        default: return 0;
    }
}

}  // namespace

std::string codec_name(std::int64_t codec) {
    switch (codec) {
        case 0: return "uncompressed";
        case 1: return "XTC compression";
        case 2: return "TNG compression";
        case 3: return "gzip";
        default: return "unknown";
    }
}

Result<Container> Container::open(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 8) return failure(FailKind::Io, "file is shorter than a block header");
    // The byte order: the first header's size is small in the file's own order.
    std::uint64_t first;
    std::memcpy(&first, bytes.data(), 8);
    // A header size of 64 in the other byte order reads as 0x4000000000000000, above 2^20, and
    // becomes 64 when swapped, so swapping is chosen. If neither reading is small, the bytes stay
    // as they are and the size checks below decide.
    const bool swap = first > (1u << 20) && __builtin_bswap64(first) <= (1u << 20);
    Container out;
    out.bytes_ = bytes;
    out.swap_ = swap;
    bool have_general = false;
    bool variable_atoms = false;
    std::size_t at = 0;
    while (at < bytes.size()) {
        Cursor header(bytes, at, bytes.size(), swap);
        std::int64_t header_size = 0, contents_size = 0, id = 0, version = 0;
        if (!header.i64(header_size) || !header.i64(contents_size) || !header.i64(id)) {
            return critical("block header at byte " + std::to_string(at) + " is truncated");
        }
        // The smallest header has three 64-bit fields, a 16-byte hash, an empty name with its
        // terminator and a 64-bit version, 49 bytes in all. The header size is compared first so
        // that the subtraction in the last test cannot wrap.
        if (header_size < 24 + 16 + 1 + 8 || contents_size < 0 ||
            static_cast<std::uint64_t>(header_size) > bytes.size() - at ||
            static_cast<std::uint64_t>(contents_size) > bytes.size() - at - static_cast<std::uint64_t>(header_size)) {
            return critical("block at byte " + std::to_string(at) + " runs past the end of the file");
        }
        const std::uint8_t* hash = bytes.data() + at + 24;
        Cursor names(bytes, at + 40, at + static_cast<std::size_t>(header_size), swap);
        std::string name;
        if (!names.text(name) || !names.i64(version)) {
            return critical("block header at byte " + std::to_string(at) + " is malformed");
        }
        // Contents start where the header size says, so extra bytes after the version are ignored.
        const std::size_t start = at + static_cast<std::size_t>(header_size);
        const std::size_t end = start + static_cast<std::size_t>(contents_size);
        if (!md5_matches(bytes.subspan(start, end - start), hash)) {
            return critical("block " + name + " at byte " + std::to_string(at) + " does not match its MD5 hash");
        }
        Cursor c(bytes, start, end, swap);
        if (id == kGeneralInfo) {
            std::string word;
            std::int64_t number = 0;
            std::uint8_t flag = 0;
            bool ok = true;
            // These strings and numbers are read only to reach the flag and the exponent.
            for (int k = 0; k < 9 && ok; ++k) ok = c.text(word);
            ok = ok && c.i64(number) && c.u8(flag);
            for (int k = 0; k < 5 && ok; ++k) ok = c.i64(number);
            if (!ok) return critical("block GENERAL INFO is malformed");
            // Must be known before the molecules block, where it decides whether a count field is
            // present.
            variable_atoms = flag != 0;
            // The exponent is optional; a block that ends before it leaves the default in place.
            if (c.left() >= 8 && !c.i64(out.exponent_)) return critical("block GENERAL INFO is malformed");
            have_general = true;
        } else if (id == kMolecules) {
            auto particles = read_molecules(c, variable_atoms);
            if (!particles) return std::unexpected(particles.error());
            out.particles_ = *particles;
        } else if (id == kFrameSet) {
            FrameSet set;
            std::int64_t skip = 0;
            // Ensures that first_frame + frames fits in 64 bits, which the overlap test and
            // frames() rely on.
            if (!c.i64(set.first_frame) || !c.i64(set.frames) || set.first_frame < 0 || set.frames < 0 ||
                set.frames > std::numeric_limits<std::int64_t>::max() - set.first_frame) {
                return critical("block TRAJECTORY FRAME SET is malformed");
            }
            if (variable_atoms) return critical("files with a variable number of atoms are not supported");
            // Six 64-bit fields lie between the frame count and the times.
            for (int k = 0; k < 6; ++k) {
                if (!c.i64(skip)) return critical("block TRAJECTORY FRAME SET is malformed");
            }
            // The two times are read together or not at all; a shorter block keeps the defaults.
            if (c.left() >= 16) {
                c.f64(set.first_frame_time);
                c.f64(set.time_per_frame);
            }
            if (!out.frame_sets_.empty()) {
                const FrameSet& last = out.frame_sets_.back();
                // Gaps are allowed, overlaps are not: after a set of frames 0 to 99 the next may
                // start at 100 or later. This order lets frames() look at the last set alone and
                // gives a frame at most one set.
                if (set.first_frame < last.first_frame + last.frames) {
                    return failure(FailKind::Constraint, "frame sets overlap or are out of order");
                }
            }
            out.frame_sets_.push_back(std::move(set));
        } else if (id >= kFirstDataBlock) {
            // Fetched anew for each block because adding a frame set can move the vector's
            // elements. A data block before the first frame set is still parsed but not kept.
            FrameSet* set = out.frame_sets_.empty() ? nullptr : &out.frame_sets_.back();
            auto block = read_data_block(c, id, name, set, end);
            if (!block) return std::unexpected(block.error());
            // The first positions block with codec 1 or 2 sets the precision for the file; later
            // ones do not change it.
            if (id == kPositions && (block->codec == 1 || block->codec == 2) && !out.precision_seen_) {
                out.precision_ = block->multiplier;
                out.precision_seen_ = true;
            }
            if (set) set->blocks.push_back(std::move(*block));
        }
        at = end;
    }
    if (!have_general) return critical("the file has no GENERAL INFO block");
    return out;
}

// One past the last frame number, not a count of stored frames: sets covering 0 to 99 and 200 to
// 299 give 300.
std::int64_t Container::frames() const {
    if (frame_sets_.empty()) return 0;
    return frame_sets_.back().first_frame + frame_sets_.back().frames;
}

// The pointer refers to an element owned by this container. A frame in a gap between sets gives
// NotFound.
Result<const FrameSet*> Container::frame_set_of(std::int64_t frame) const {
    for (const FrameSet& set : frame_sets_) {
        if (frame >= set.first_frame && frame - set.first_frame < set.frames) return &set;
    }
    return failure(FailKind::NotFound, "no frame set holds frame " + std::to_string(frame));
}

Result<std::int64_t> Container::next_frame_with(std::int64_t current, std::int64_t id) const {
    for (const FrameSet& set : frame_sets_) {
        for (const DataBlock& b : set.blocks) {
            if (b.id != id || (b.dependency & 1) == 0) continue;
            // The first stored frame after `current`.
            std::int64_t k = 0;
            // With first_frame 10 and stride 5, a current of 12 gives k = 2 / 5 + 1 = 1 and so
            // frame 15. A current below 10 keeps k at 0 and returns frame 10 itself.
            if (current >= b.first_frame) k = (current - b.first_frame) / b.stride + 1;
            if (k < b.stored_frames) {
                const std::int64_t frame = b.first_frame + k * b.stride;
                if (frame - set.first_frame < set.frames) return frame;
            }
        }
    }
    return failure(FailKind::NotFound, "no frame after " + std::to_string(current) + " holds the block");
}

// Returns the values of the stored frames within first to last as doubles, frame after frame. The
// whole block is inflated even for a short range. NotFound is reported before any other check, so
// callers can treat a missing block as optional.
Result<RangeValues> Container::read_range(const FrameSet& set, std::int64_t id, std::int64_t first,
                                          std::int64_t last) const {
    const DataBlock* block = nullptr;
    for (const DataBlock& b : set.blocks) {
        if (b.id != id || (b.dependency & 1) == 0) continue;
        // One block per id and set is assumed by the offset arithmetic below, so a second match is
        // an error.
        if (block) return critical("block " + b.name + " is split over several blocks, which is not supported");
        block = &b;
    }
    if (!block) return failure(FailKind::NotFound, "the frame set has no such block");
    const DataBlock& b = *block;
    if (b.codec != 0 && b.codec != 3) {
        return failure(FailKind::Unsupported,
                       "block " + b.name + ": codec " + std::to_string(b.codec) + " (" + codec_name(b.codec) + ")");
    }
    const std::size_t item = datatype_size(b.datatype);
    if (item == 0) return critical("block " + b.name + " does not hold numbers");
    // Values are returned without particle indices, so a partial block could not be assigned
    // correctly.
    if ((b.dependency & 2) != 0 && (b.first_particle != 0 || b.particles != particles_)) {
        return critical("block " + b.name + " does not cover every particle");
    }
    // An item has at most 8 bytes, so a count up to this limit can still be multiplied by the item
    // size without overflow.
    const std::uint64_t per_frame_max = std::numeric_limits<std::uint64_t>::max() / 8;
    const auto items = static_cast<std::uint64_t>(b.particles);
    const auto values = static_cast<std::uint64_t>(b.values_per_item);
    const auto frames = static_cast<std::uint64_t>(b.stored_frames);
    if ((items != 0 && values > per_frame_max / items) ||
        (items * values != 0 && frames > per_frame_max / (items * values))) {
        return critical("block " + b.name + " is too large");
    }
    const std::uint64_t count = frames * items * values;
    const std::uint64_t expected = count * item;
    std::span<const std::uint8_t> stored = bytes_.subspan(b.data_offset, b.data_size);
    std::vector<std::uint8_t> inflated;
    if (b.codec == 3) {
        // zlib streams (and gzip members) inflate at most about 1032:1.
        if (expected / 1100 > stored.size() + 64) return critical("block " + b.name + " does not inflate to its size");
        inflated.resize(static_cast<std::size_t>(expected));
        z_stream z{};
        // 15 is the largest window, and adding 32 makes zlib detect a zlib or gzip header by
        // itself.
        if (inflateInit2(&z, 15 + 32) != Z_OK) return critical("zlib cannot start");
        z.next_in = const_cast<Bytef*>(stored.data());
        z.avail_in = static_cast<uInt>(std::min<std::size_t>(stored.size(), std::numeric_limits<uInt>::max()));
        z.next_out = inflated.data();
        // zlib counts in uInt, so a larger expected size cannot be filled by this single call and
        // ends in the error below.
        z.avail_out = static_cast<uInt>(std::min<std::uint64_t>(expected, std::numeric_limits<uInt>::max()));
        const int status = inflate(&z, Z_FINISH);
        const std::uint64_t produced = z.total_out;
        // Released before the result is tested, so the error path frees the zlib state too.
        inflateEnd(&z);
        if (status != Z_STREAM_END || produced != expected) {
            return critical("block " + b.name + " does not inflate to its size");
        }
        // stored now points into inflated, which is declared outside this branch to outlive the
        // conversion loop.
        stored = inflated;
    } else if (stored.size() < expected) {
        return critical("block " + b.name + " holds fewer bytes than its values need");
    }
    // The stored frames inside first..last.
    std::int64_t from = 0;
    // The start rounds up and the end rounds down to stored frames. With first_frame 0, stride 5
    // and a range of 7 to 21, from is 2 and to is 4, which selects frames 10, 15 and 20 if that
    // many are stored.
    if (first > b.first_frame) {
        const std::int64_t past = first - b.first_frame;
        from = past / b.stride + (past % b.stride != 0 ? 1 : 0);
    }
    const std::int64_t to =
        last < b.first_frame ? -1 : std::min<std::int64_t>((last - b.first_frame) / b.stride, b.stored_frames - 1);
    RangeValues out;
    out.stride = b.stride;
    // A range between stored frames is no failure; the caller sees an empty list and judges the
    // size.
    if (to < from) return out;
    const std::uint64_t per_frame = items * values;
    out.values.resize(static_cast<std::size_t>((to - from + 1) * per_frame));
    const std::uint8_t* source = stored.data() + static_cast<std::uint64_t>(from) * per_frame * item;
    for (std::size_t k = 0; k < out.values.size(); ++k) {
        const std::uint8_t* at = source + k * item;
        std::uint64_t raw = 0;
        std::memcpy(&raw, at, item);
        // The swap must match the item width, as a 64-bit swap would carry a 4-byte value into the
        // upper half, which the cast below drops.
        if (swap_) raw = item == 8 ? __builtin_bswap64(raw) : __builtin_bswap32(static_cast<std::uint32_t>(raw));
        if (b.datatype == 2) {
            float f;
            std::uint32_t r32 = static_cast<std::uint32_t>(raw);
            std::memcpy(&f, &r32, 4);
            out.values[k] = f;
        } else if (b.datatype == 3) {
            double d;
            std::memcpy(&d, &raw, 8);
            out.values[k] = d;
        } else {
            // Integers beyond 2^53 in magnitude may be rounded by the conversion to double.
            out.values[k] = static_cast<double>(static_cast<std::int64_t>(raw));
        }
    }
    return out;
}

}  // namespace korvalin::traj::tng

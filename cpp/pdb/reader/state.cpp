#include "pdb/reader/state.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/chunk/decoded_columns.hpp"
#include "core/diagnostic/registry.hpp"
#include "core/util/assert.hpp"
#include "pdb/fixed/element.hpp"
#include "pdb/fixed/fields.hpp"
#include "pdb/fixed/packed.hpp"
#include "pdb/hybrid36/codec.hpp"
#include "pdb/reader/named_elements.hpp"

namespace korvalin::pdb::reader {
namespace {

// The cache of short interned texts starts small, as the many small models of
// an ensemble need no more, and grows eightfold up to kSymbolCacheSlots once
// it has missed more texts than it has slots.
constexpr std::size_t kFirstSymbolCacheSlots = 64;
constexpr std::size_t kSymbolCacheSlots = 4096;

core::Diagnostic at_line(core::Code code, const SourceLine& source) { return core::Diagnostic(code).at(source.span()); }

// Occupancy and B-factor of an atom line, as 32-bit floats; both absent in a
// PQR read, whose columns there hold the charge and the radius.
std::pair<std::optional<float>, std::optional<float>> occupancy_and_b(const AtomNumbers& numbers,
                                                                      core::Format dialect) noexcept {
    if (dialect == core::Format::Pqr) return {};
    return {numbers.value(AtomNumbers::kOccupancy, numbers.occupancy),
            numbers.value(AtomNumbers::kBFactor, numbers.b_factor)};
}

// A residue number as the residue table stores it; the absent marker when it
// does not fit 32 bits.
std::int32_t stored_number(std::int64_t number) noexcept {
    return number >= std::numeric_limits<std::int32_t>::min() && number <= std::numeric_limits<std::int32_t>::max()
               ? static_cast<std::int32_t>(number)
               : core::NO_SEQUENCE_NUMBER;
}

// Whether a record of this key (fixed::record_key of the line) can be
// coordinate-like: its name is "ATOM" and more. Most records are not, and
// need no look at their text.
bool may_be_coordinate_keyword(std::uint64_t key) noexcept {
    return (key & 0xFFFF'FFFFull) == fixed::pack("ATOM") && key > 0xFFFF'FFFFull;
}

// The residue name of an atom line: columns 18-21, trimmed. wwPDB files
// leave column 21 blank; CHARMM, OpenMM and ParmEd write names of four
// characters there (TIP3, POPC).
std::string_view residue_name_of(std::string_view line) noexcept { return fixed::field(line, 18, 21); }

bool is_ascii_space(char c) noexcept {
    constexpr std::uint64_t kSpaces = (1ull << ' ') | (1ull << '\t') | (1ull << '\n') | (1ull << '\f') | (1ull << '\r');
    const auto byte = static_cast<unsigned char>(c);
    return byte <= ' ' && ((kSpaces >> byte) & 1u) != 0;
}

}  // namespace

bool starts_with_coordinate_keyword(std::string_view line) noexcept {
    const std::string_view name = fixed::record_name(line);
    if (name.size() <= 4 || !name.starts_with("ATOM")) return false;
    const std::string_view rest = fixed::trim(name.substr(4));
    if (rest.empty()) return false;
    for (char c : rest) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

VariantValues variant_fields(std::string_view line, core::Format dialect, std::size_t* first) noexcept {
    if (first != nullptr) *first = line.size();
    if (dialect != core::Format::Pqr && dialect != core::Format::Pdbqt) return {};
    // The last three tokens, read from the end, with where each starts.
    std::array<std::string_view, 3> tokens;
    std::array<std::size_t, 3> starts{};
    std::size_t found = 0;
    std::size_t end = line.size();
    while (found < 3) {
        while (end > 0 && is_ascii_space(line[end - 1])) --end;
        if (end == 0) break;
        std::size_t start = end;
        while (start > 0 && !is_ascii_space(line[start - 1])) --start;
        starts[found] = start;
        tokens[found++] = line.substr(start, end - start);
        end = start;
    }
    auto number = [&](std::size_t i) -> std::optional<double> {
        return i < found ? fixed::parse_decimal(tokens[i]) : std::nullopt;
    };
    auto first_of = [&](std::size_t i) {
        if (first != nullptr && i < found) *first = starts[i];
    };
    if (dialect == core::Format::Pqr) {
        // An element symbol after the radius: letters only, a symbol.
        const bool element =
            found == 3 && !number(0) && tokens[0].size() <= 2 &&
            std::ranges::all_of(tokens[0], [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }) &&
            core::Element::from_symbol(tokens[0]).has_value();
        if (element) {
            first_of(2);
            return {number(2), number(1), tokens[0]};
        }
        first_of(1);
        return {number(1), number(0), std::nullopt};
    }
    first_of(1);
    std::optional<std::string_view> type;
    if (found > 0) type = tokens[0];
    return {number(1), std::nullopt, type};
}

ReadState::ReadState(const core::ReadOptions& read_options, core::Format read_dialect, std::uint64_t text_lines)
    : options(&read_options),
      dialect(read_dialect),
      data(core::StructureData::empty()),
      keeps_anisou_(read_options.categories.keeps_record("ANISOU")),
      keeps_every_record_(read_options.categories.kind() == core::CategoryFilter::Kind::All) {
    // A text of a few lines holds no more names than lines: caches of twice
    // as many slots (and at least 16) take as few misses as the full ones,
    // whose clearing costs a small read more than its lines do.
    const auto cache_bits = [&](unsigned most) {
        if (text_lines == 0) return most;
        return std::clamp(static_cast<unsigned>(std::bit_width(std::min<std::uint64_t>(text_lines, 1u << 20) * 2)), 4u,
                          most);
    };
    const unsigned name_bits = cache_bits(kNameCacheBits);
    name_shift_ = 32 - name_bits;
    name_cache_.use(std::size_t{1} << name_bits, NameSlot{0, 0, false});
    const unsigned residue_bits = cache_bits(kResidueNameCacheBits);
    residue_name_shift_ = 64 - residue_bits;
    residue_name_cache_.use(std::size_t{1} << residue_bits, ResidueNameSlot{0, 0});
    first_symbol_slots_ = std::size_t{1} << cache_bits(std::bit_width(kFirstSymbolCacheSlots) - 1);
}

core::SymbolId ReadState::intern(std::string_view text) {
    if (const auto id = try_intern(text)) return *id;
    dictionary_refused_ = true;
    findings.push(core::Diagnostic(core::Code::error(1901)).with_message("the identifier dictionary is full"));
    return 0;
}

std::optional<core::SymbolId> ReadState::try_intern(std::string_view text) {
    std::uint64_t key = 0;
    CachedSymbol* slot = nullptr;
    if (text.size() <= 7) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            key |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])) << (8 * i);
        }
        key |= static_cast<std::uint64_t>(text.size()) << 56;
        if (symbol_cache_.empty()) symbol_cache_.resize(first_symbol_slots_);
        const std::uint64_t mixed = key * 0x9E3779B97F4A7C15ull;
        slot = &symbol_cache_[(mixed >> 40) & (symbol_cache_.size() - 1)];
        if (slot->key == key && slot->id != core::NO_SYMBOL) return slot->id;
        if (++symbol_cache_misses_ > symbol_cache_.size() && symbol_cache_.size() < kSymbolCacheSlots) {
            symbol_cache_.assign(std::min(symbol_cache_.size() * 8, kSymbolCacheSlots), CachedSymbol{});
            symbol_cache_misses_ = 0;
            slot = &symbol_cache_[(mixed >> 40) & (symbol_cache_.size() - 1)];
        }
    }
    auto id = data.symbols.intern(text);
    if (!id) return std::nullopt;
    if (slot != nullptr) *slot = CachedSymbol{key, *id};
    return *id;
}

std::uint32_t ReadState::first_model_rows() const noexcept { return data.atom_count(); }

void ReadState::share_records() {
    KORVALIN_ASSERT(!shared_ && !atoms_seen, "records are shared once, before any atom");
    auto records = std::make_shared<SharedRecords>();
    records->findings = std::exchange(findings, core::Diagnostics());
    records->connections = std::exchange(connections, ConnectionList());
    records->connections.seal();
    records->endpoint_keys = std::exchange(endpoint_keys, EndpointKeys());
    records->link_requests = std::exchange(link_requests, LinkList());
    endpoint_atoms.assign(records->endpoint_keys.size(), std::nullopt);
    if (!headers.empty()) {
        // Every HELIX before every SHEET, each in file order.
        for (const bool helix : {true, false}) {
            const std::uint64_t wanted = header::PdbHeaderText::name_key(helix ? "HELIX" : "SHEET");
            for (std::size_t i = 0; i < headers.size(); ++i) {
                if (headers.key(i) != wanted) continue;
                if (const auto span = secondary_span(headers.line(i), helix)) {
                    records->secondary.add(*span, secondary_order(helix ? 0 : 2, i));
                }
            }
        }
        auto value = std::make_shared<const header::PdbHeaders>(std::exchange(headers, {}));
        records->resolution = value->resolution();
        records->header_value = std::move(value);
    }
    shared_ = std::move(records);
}

bool ReadState::has_room() const noexcept { return findings.size() < std::min(finding_room, findings.ceiling()); }

bool ReadState::builds_finding(core::Code code) {
    // A pass that has kept an atom never fails, so the room applies to it.
    const std::size_t limit = atoms_seen ? std::min(finding_room, findings.ceiling()) : findings.ceiling();
    if (findings.size() < limit) return true;
    // Past the room, findings of one code come in long runs (one per atom
    // line): its severity is looked up once a run.
    if (!counted_any_ || !(code == counted_code_)) {
        counted_any_ = true;
        counted_code_ = code;
        counted_severity_ = core::default_severity(code);
    }
    // An error past the room still takes the place of a lesser finding.
    if (counted_severity_ >= core::Severity::Invalidating && findings.keeps(counted_severity_)) return true;
    findings.count(counted_severity_);
    return false;
}

void ReadState::take_shared_findings() {
    if (!shared_ || shared_->findings.empty()) return;
    // A pass that fails gives them all, like a pass that read the records itself.
    const std::size_t room = atoms_seen ? finding_room : std::numeric_limits<std::size_t>::max();
    const auto& items = shared_->findings.items();
    const std::size_t kept = std::min(items.size(), room);
    // Room for what is kept, under the usual ceiling.
    auto merged = core::Diagnostics::with_capacity(std::min(kept + findings.size(), findings.ceiling()));
    for (std::size_t i = 0; i < kept; ++i) merged.push(items[i]);
    const std::uint64_t rest = (items.size() - kept) + shared_->findings.suppressed_count();
    if (rest != 0) merged.count(*shared_->findings.worst(), rest);
    merged.absorb(std::move(findings));
    findings = std::move(merged);
}

void ReadState::line(const SourceLine& source) {
    // Coordinate records are always kept and never header records.
    if (source.numbers != nullptr) return atom(source, *source.numbers);
    line(source, fixed::record_key(source.text));
}

void ReadState::other_line(const SourceLine& source, std::uint64_t key) {
    using fixed::pack;
    const std::string_view text = source.text;
    if (key == pack("ATOM") || key == pack("HETATM") ||
        (may_be_coordinate_keyword(key) && fixed::serial_in_record_name(text))) {
        AtomNumbers numbers{};
        decode_line(text, numbers);
        return atom(source, numbers);
    }
    // A PQR atom line whose serial runs into the record name ("ATOM 7 ..."),
    // when its words are those of an atom line.
    if (dialect == core::Format::Pqr && (text.starts_with("ATOM") || text.starts_with("HETATM"))) [[unlikely]] {
        if (const auto words = pqr_words(text)) return atom_from_words(source, *words);
    }
    if (dialect == core::Format::Pdbqt && key == pack("BRANCH")) ++branch_records;
    // The key of a name longer than eight bytes is 0: the name decides.
    if (!keeps_every_record_ && !options->categories.keeps_record(fixed::record_name(text))) {
        if (may_be_coordinate_keyword(key) && starts_with_coordinate_keyword(text)) ++unparsed_coordinate_records;
        return;
    }
    if (header::is_metadata_key(key)) {
        const bool secondary = key == pack("HELIX") || key == pack("SHEET");
        if (!secondary || (!first_model_closed && model_state != 2)) {
            const std::string_view record = fixed::record_name(text);
            // A kept name holds no 0 byte, so the key is the name's unless
            // 0 bytes trail the name (and are no part of the key).
            const bool exact = (static_cast<std::size_t>(std::bit_width(key)) + 7) / 8 == record.size();
            headers.push(record, text, exact ? key : 0);
        }
    }
    switch (key) {
        case pack("TER"): return close_chain();
        case pack("ENDMDL"):
            if (model_state == 1 && atom_index != 0) model_ended = true;
            return close_chain();
        case pack("LINK"): return link(source);
        case pack("MODEL"): return model(source);
        case pack("TITLE"): return append(data.metadata.title, fixed::field(text, 11, 80));
        case pack("CRYST1"): return cell(source);
        case pack("HEADER"): return header(source);
        case pack("EXPDTA"): return method(source);
        case pack("CONECT"): return conect(source);
        case pack("SSBOND"): return ssbond(source);
        case pack("END"):
            // Frame writers close each block of atoms with END and no MODEL
            // records: atoms after it are the next model.
            if (model_state == 1 && atom_index != 0) end_closed_model = true;
            return;
        default: break;
    }
    if (may_be_coordinate_keyword(key) && starts_with_coordinate_keyword(text)) ++unparsed_coordinate_records;
}

void ReadState::model(const SourceLine& source) {
    end_closed_model = false;
    start_model(model_serial_of(source));
}

void ReadState::model_after_end(const SourceLine& source) {
    end_closed_model = false;
    if (!end_frames_reported) {
        end_frames_reported = true;
        findings.push(
            at_line(core::Code::warning(1201), source).with_message("atom records after END start a new model"));
    }
    const std::int32_t last = model_serials.empty() ? previous_model_serial : model_serials.back();
    start_model(last == std::numeric_limits<std::int32_t>::max() ? last : last + 1);
}

void ReadState::start_model(std::int32_t value) {
    if (model_state == 2) return;
    if (model_state == 1) {
        if (options->first_model_only) {
            model_state = 2;
            return;
        }
        close_chain();
        if (first_model_closed) {
            finish_frame();
        } else {
            close_first_model();
        }
        current_residue.reset();
        current_chain.reset();
        atom_index = 0;
    }
    model_serial = value;
    model_serials.push_back(value);
    model_state = 1;
    model_ended = false;
}

std::int32_t ReadState::model_serial_of(const SourceLine& source) {
    auto in_range = [](std::optional<std::int64_t> n) -> std::optional<std::int32_t> {
        if (!n || *n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max()) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(*n);
    };
    const std::optional<std::int32_t> columns = in_range(fixed::integer(source.text, 11, 14));
    if (options->mode == core::ParseMode::Strict) {
        if (columns) return *columns;
        findings.push(at_line(core::Code::error(1202), source)
                          .with_message("MODEL serial is absent or outside the supported range"));
        return 0;
    }
    // Tools write the serial elsewhere on the line ("MODEL 1", or wider than
    // columns 11-14), or not at all. The serial only names the model: the
    // first word after the record name is taken when columns 11-14 hold no
    // number or only part of it, else the model is numbered after the last.
    const std::string_view text = source.text;
    std::size_t start = std::min<std::size_t>(5, text.size());
    while (start < text.size() && is_ascii_space(text[start])) ++start;
    std::size_t end = start;
    while (end < text.size() && !is_ascii_space(text[end])) ++end;
    const std::optional<std::int32_t> word = in_range(fixed::parse_integer(text.substr(start, end - start)));
    // A number that columns 11-14 cut: it reaches into them from either side.
    const bool cut = word && start < 14 && end > 10 && *word != columns;
    if (columns && !cut) return *columns;
    const std::int32_t last = model_serials.empty() ? previous_model_serial : model_serials.back();
    const std::int32_t value = word ? *word : (last == std::numeric_limits<std::int32_t>::max() ? last : last + 1);
    findings.push(at_line(core::Code::warning(1202), source)
                      .with_message("MODEL serial is absent or outside columns 11-14")
                      .with_context("serial", value)
                      .with_context("taken from", word ? "the first number after MODEL" : "the previous model"));
    return value;
}

void ReadState::close_first_model() {
    core::BuiltChunks built = std::move(atoms).finish();
    atoms = core::ChunkBuilder();
    const std::size_t rows = core::atom_count_of(built.chunks);
    data.chunks = core::SharedVec<core::AtomChunk>(std::move(built.chunks));
    // The block was sized for the whole file; a model of a many-model file
    // keeps only what it holds.
    if (built.coordinates.lane_capacity() > 2 * built.coordinates.lane_count() + 1) {
        core::CoordinateBlock fitted = core::CoordinateBlock::with_capacity(built.coordinates.len());
        for (const core::Vec3f& p : built.coordinates.positions()) fitted.push(p);
        built.coordinates = std::move(fitted);
    }
    frames.push_back(std::move(built.coordinates));
    coordinates = core::CoordinateBlock::with_capacity(rows);
    first_model_closed = true;

    // What later models are compared with: each chunk's columns decoded
    // whole (a row that cannot be read has no name, serial or values), the
    // residue's fields looked up once per residue.
    const auto& residues = data.topology.residues;
    first_model_.clear();
    first_model_.reserve(rows);
    std::optional<std::uint32_t> last_residue;
    AtomIdentity residue_part;
    core::DecodedColumns columns;
    // An atom whose record differs from its residue's keeps its record's flag.
    auto differs = hetero_differs.begin();
    for (const auto& chunk : data.chunks) {
        columns.view(chunk);
        for (std::uint32_t row = 0; row < chunk.rows(); ++row) {
            AtomIdentity identity;
            identity.name = columns.atom_name(row);
            identity.alt = columns.alt_id(row).raw();
            identity.serial = columns.atom_site_id(row);
            identity.element = columns.element(row).atomic_number();
            const auto [occupancy, occupancy_presence] = columns.occupancy(row);
            identity.occupancy = occupancy;
            identity.occupancy_absent = occupancy_presence != core::Presence::Present;
            const auto [b_factor, b_factor_presence] = columns.b_factor(row);
            identity.b_factor = b_factor;
            identity.b_factor_absent = b_factor_presence != core::Presence::Present;
            identity.component = columns.component_id(row);
            if (auto residue = chunk.residue(row, residues)) {
                const std::size_t r = residue->index();
                if (last_residue != r) {
                    last_residue = static_cast<std::uint32_t>(r);
                    residue_part = AtomIdentity{};
                    residue_part.component = residues.name[r];
                    residue_part.number = residues.number[r];
                    residue_part.insertion_code = residues.insertion_code[r];
                    residue_part.hetero = residues.is_hetero(*residue);
                    if (const auto row = chain_row_of(residue->value())) residue_part.chain = chain_rows[*row].author;
                }
                if (identity.component == core::NO_SYMBOL) identity.component = residue_part.component;
                identity.number = residue_part.number;
                identity.insertion_code = residue_part.insertion_code;
                identity.hetero = residue_part.hetero;
                identity.chain = residue_part.chain;
            }
            const std::uint32_t atom = chunk.first_atom() + row;
            while (differs != hetero_differs.end() && *differs < atom) ++differs;
            if (differs != hetero_differs.end() && *differs == atom) identity.hetero = !identity.hetero;
            first_model_.push_back(identity);
        }
    }
}

inline std::optional<core::Vec3f> ReadState::position_of(const SourceLine& source, const AtomNumbers& numbers) {
    constexpr auto kXyz = AtomNumbers::kX | AtomNumbers::kY | AtomNumbers::kZ;
    if ((numbers.present & kXyz) == kXyz) {
        // "nan", "inf" and numbers beyond the float range are no position:
        // their exponent bits are all set.
        constexpr std::uint32_t kExponent = 0x7F80'0000u;
#if defined(__SSE2__)
        // The three coordinates and the occupancy after them, judged at once;
        // the occupancy's lane is left out.
        static_assert(offsetof(AtomNumbers, y) == offsetof(AtomNumbers, x) + 4 &&
                      offsetof(AtomNumbers, z) == offsetof(AtomNumbers, x) + 8 &&
                      offsetof(AtomNumbers, occupancy) == offsetof(AtomNumbers, x) + 12);
        const __m128i exponents = _mm_set1_epi32(static_cast<int>(kExponent));
        const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&numbers.x));
        const __m128i full = _mm_cmpeq_epi32(_mm_and_si128(lanes, exponents), exponents);
        if ((_mm_movemask_ps(_mm_castsi128_ps(full)) & 0x7) == 0) return core::Vec3f{numbers.x, numbers.y, numbers.z};
#else
        const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v) & kExponent; };
        if (bits(numbers.x) != kExponent && bits(numbers.y) != kExponent && bits(numbers.z) != kExponent) {
            return core::Vec3f{numbers.x, numbers.y, numbers.z};
        }
#endif
    }
    return no_position(source);
}

std::nullopt_t ReadState::no_position(const SourceLine& source) {
    if (builds_finding(core::Code::error(1202))) {
        findings.push(at_line(core::Code::error(1202), source).with_message("a coordinate could not be read"));
    }
    return std::nullopt;
}

void ReadState::variant_error(const SourceLine& source, std::string_view message) {
    if (builds_finding(core::Code::error(1202))) {
        findings.push(at_line(core::Code::error(1202), source).with_message(message));
    }
}

namespace {

// A word of a line: where it starts and its length.
struct Word {
    const char* data;
    std::size_t size;
    std::string_view view() const noexcept { return {data, size}; }
};

// The white-space separated words of a line into `words`; their count, or one
// more than the room when there are more. Eight bytes at a time: the bytes
// where a word starts or ends are those whose kind (blank or not) differs
// from the byte before.
template <std::size_t N>
std::size_t split_words(std::string_view line, Word (&words)[N]) noexcept {
    using fixed::packed::kHighs;
    using fixed::packed::kOnes;
    using fixed::packed::zero_bytes;
    std::size_t count = 0;
    std::size_t start = 0;
    std::uint64_t inside = 0;  // 0x80 while in a word
    const char* const data = line.data();
    const std::size_t size = line.size();
    for (std::size_t base = 0; base < size; base += 8) {
        std::uint64_t chunk;
        if (size - base >= 8) {
            std::memcpy(&chunk, data + base, 8);
        } else {
            chunk = kOnes * ' ';  // blanks past the end
            std::memcpy(&chunk, data + base, size - base);
        }
        // Blanks: the space, and tab, line feed, form feed and carriage
        // return (bytes 9, 10, 12 and 13), found by their distance from 9.
        const std::uint64_t below = chunk ^ (kOnes * 0x08);
        const std::uint64_t blank = zero_bytes(chunk ^ (kOnes * ' ')) | zero_bytes(below ^ (kOnes * 0x01)) |
                                    zero_bytes(below ^ (kOnes * 0x02)) | zero_bytes(below ^ (kOnes * 0x04)) |
                                    zero_bytes(below ^ (kOnes * 0x05));
        const std::uint64_t word = ~blank & kHighs;
        for (std::uint64_t change = (word ^ ((word << 8) | inside)) & kHighs; change != 0; change &= change - 1) {
            const std::size_t at = base + static_cast<std::size_t>(std::countr_zero(change)) / 8;
            if (inside == 0) {
                start = at;
                inside = 0x80;
            } else {
                if (count == N) return N + 1;
                words[count++] = Word{data + start, at - start};
                inside = 0;
            }
        }
    }
    if (inside != 0) {
        if (count == N) return N + 1;
        words[count++] = Word{data + start, size - start};
    }
    return count;
}

// The words of a line of 16 to kShortLine - 1 bytes, as split_words gives
// them: its blank bytes are found 16 at a time (the last 16 bytes of the
// line for its tail), and the words read off the bit masks of where they
// start and end, as offsets into the line. The room holds every word such
// a line can have, so the words are stored without a count taken first.
constexpr std::size_t kShortLine = 128;

// The words of a short line: word k is bytes start[k] to end[k] - 1.
struct ShortLineWords {
    static constexpr std::size_t kRoom = kShortLine / 2;
    const char* data;
    std::uint8_t start[kRoom];
    std::uint8_t end[kRoom];
    Word operator[](std::size_t k) const noexcept {
        return {data + start[k], std::size_t{end[k]} - std::size_t{start[k]}};
    }
};

#if defined(__SSE2__)
std::size_t split_short_line(std::string_view line, ShortLineWords& words) noexcept {
    const char* const data = line.data();
    words.data = data;
    const std::size_t size = line.size();
    auto blanks_of = [](const char* at) -> std::uint64_t {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i blank = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))),
            _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\f'))),
                _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r'))));
        return static_cast<std::uint16_t>(_mm_movemask_epi8(blank));
    };
    // Most lines have no control byte: their blanks are their spaces. The
    // least byte of the line is kept on the way to tell.
    __m128i least = _mm_set1_epi8(-1);
    auto spaces_of = [&least](const char* at) -> std::uint64_t {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        least = _mm_min_epu8(least, bytes);
        return static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '))));
    };
    // The masks of the whole 16-byte pieces, then of the tail (read from
    // the 16 bytes that end the line), each shifted to its place.
    const std::size_t full = size / 16;
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    auto masks = [&](auto&& of) {
        low = 0;
        high = 0;
        if (full > 0) low |= of(data);
        if (full > 1) low |= of(data + 16) << 16;
        if (full > 2) low |= of(data + 32) << 32;
        if (full > 3) low |= of(data + 48) << 48;
        if (full > 4) high |= of(data + 64);
        if (full > 5) high |= of(data + 80) << 16;
        if (full > 6) high |= of(data + 96) << 32;
        if (const std::size_t rest = size % 16; rest != 0) {
            const std::uint64_t part = (of(data + size - 16) >> (16 - rest)) << (16 * (full % 4));
            (full < 4 ? low : high) |= part;
        }
    };
    masks(spaces_of);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(least, _mm_set1_epi8(' ')), least)) != 0xFFFF) {
        masks(blanks_of);
    }
    // Bytes past the line count as blanks.
    if (size < 64) {
        low |= ~std::uint64_t{0} << size;
        high = ~std::uint64_t{0};
    } else {
        high |= ~std::uint64_t{0} << (size - 64);
    }
    // Starts: a word byte after a blank (the byte before the line counts as
    // one); ends: a blank after a word byte. The bytes past the line are
    // blanks, so every word ends within the 128 bits, and the k-th end is
    // the k-th start's.
    const std::uint64_t starts[2] = {~low & ((low << 1) | 1), ~high & ((high << 1) | (low >> 63))};
    const std::uint64_t ends[2] = {low & (~low << 1), high & ((~high << 1) | (~low >> 63))};
    std::size_t count = 0;
    for (std::size_t half = 0; half < 2; ++half) {
        for (std::uint64_t bits = starts[half]; bits != 0; bits &= bits - 1) {
            words.start[count++] = static_cast<std::uint8_t>(64 * half + static_cast<unsigned>(std::countr_zero(bits)));
        }
    }
    std::size_t k = 0;
    for (std::size_t half = 0; half < 2; ++half) {
        for (std::uint64_t bits = ends[half]; bits != 0; bits &= bits - 1) {
            words.end[k++] = static_cast<std::uint8_t>(64 * half + static_cast<unsigned>(std::countr_zero(bits)));
        }
    }
    return count;
}
#endif

// The top `size` bytes of a 64-bit word, for size 0 to 8.
constexpr std::array<std::uint64_t, 9> kTopBytes = [] {
    std::array<std::uint64_t, 9> masks{};
    for (std::size_t size = 1; size <= 8; ++size) masks[size] = ~std::uint64_t{0} << (8 * (8 - size));
    return masks;
}();

// A decimal word of the usual form, an optional minus, digits with one
// point among them (one digit at least) and 8 bytes at most, read as the 8
// bytes of the line that end where it ends, without a branch on its digits:
// the bytes where its digits and its point are give the form, and the
// digits, moved past the point, the mantissa. `reach` is how far into the
// line the word ends: no byte before the line is read. The value is the one
// fixed::parse_decimal gives (the same mantissa and power of ten); false,
// and `out` untouched, for any other word or one too near the line's start.
[[gnu::always_inline]] inline bool packed_decimal(Word word, std::size_t reach, double& out) noexcept {
    using fixed::packed::kHighs;
    using fixed::packed::kOnes;
    const std::size_t size = word.size;
    if (size - 2 > 6 || reach < 8) return false;
    std::uint64_t bytes;
    std::memcpy(&bytes, word.data + size - 8, 8);
    // The word is the top `size` bytes. Digits become 0 to 9, the point
    // 0x1E, a minus 0x1D, anything else 0x0A or more, the bytes before the
    // word 0; the high bit of `other` marks each byte of the word that is no
    // digit. A byte past ASCII is marked by its own high bit; its carry can
    // only mark more bytes.
    const std::uint64_t x = (bytes ^ (kOnes * '0')) & kTopBytes[size];
    const std::uint64_t other = ((x + kOnes * 0x76) | x) & kHighs;
    // Past a minus in front (the lowest mark), one byte must be marked: the
    // point.
    const bool negative = *word.data == '-';
    const std::uint64_t point = other & (other - negative);
    if (point == 0 || (point & (point - 1)) != 0 || size < 2u + negative) return false;
    const std::uint64_t unit = point >> 7;  // 1 in the point's byte
    if ((x & (unit * 0xFF)) != unit * 0x1E) return false;
    // The digits before the point move up one byte, onto it: the bytes then
    // hold the mantissa's digits, right-aligned, zeros before them. The
    // digits after the point are the bytes above it.
    const std::uint64_t digits = x & ~((other >> 7) * 0xFF);
    const std::uint64_t packed = digits + (digits & (unit - 1)) * 0xFF;
    const auto fraction = static_cast<std::size_t>(std::countl_zero(point)) / 8;
    out = fixed::short_decimal(fixed::packed::eight_digits(packed), fraction, negative);
    return true;
}

// A decimal word: the common form (an optional sign, digits, a point and
// digits, 15 digits at most) read here, to the value fixed::parse_decimal
// gives; every other form read by it.
// False when the word is no decimal. (A value returned as an optional is
// written and read back through memory, which stalls.)
[[gnu::always_inline]] inline bool word_decimal(Word word, std::size_t reach, double& out) noexcept {
    if (packed_decimal(word, reach, out)) return true;
    const char* p = word.data;
    const char* const stop = p + word.size;
    const bool negative = p < stop && *p == '-';
    if (negative) ++p;
    std::uint64_t mantissa = 0;
    const char* const digits_start = p;
    p = fixed::gather_digits(p, stop, mantissa);
    const std::size_t whole = static_cast<std::size_t>(p - digits_start);
    if (whole != 0 && p < stop && *p == '.') {
        const char* const point = ++p;
        p = fixed::gather_digits(p, stop, mantissa);
        const std::size_t fraction = static_cast<std::size_t>(p - point);
        if (p == stop && whole + fraction <= 15) {
            out = fixed::short_decimal(mantissa, fraction, negative);
            return true;
        }
    }
    const std::optional<double> value = fixed::parse_decimal(word.view());
    if (!value) return false;
    out = *value;
    return true;
}

// An integer word: up to 18 digits after an optional minus read here, to
// the value fixed::parse_integer gives; every other form read by it.
[[gnu::always_inline]] inline bool word_integer(std::string_view word, std::int64_t& out) noexcept {
    const bool negative = !word.empty() && word[0] == '-';
    const std::size_t first = negative ? 1 : 0;
    if (word.size() > first && word.size() - first <= 18) {
        std::int64_t value = 0;
        std::size_t i = first;
        for (; i < word.size() && static_cast<unsigned char>(word[i] - '0') < 10; ++i)
            value = value * 10 + (word[i] - '0');
        if (i == word.size()) {
            out = negative ? -value : value;
            return true;
        }
    }
    const std::optional<std::int64_t> value = fixed::parse_integer(word);
    if (!value) return false;
    out = *value;
    return true;
}

// The same for a word that ends `reach` bytes into its line: one to eight
// digits read at once, as the 8 bytes of the line that end where the word
// ends (as packed_decimal reads a decimal).
[[gnu::always_inline]] inline bool word_integer(Word word, std::size_t reach, std::int64_t& out) noexcept {
    using fixed::packed::kHighs;
    using fixed::packed::kOnes;
    if (word.size - 1 < 8 && reach >= 8) {
        std::uint64_t bytes;
        std::memcpy(&bytes, word.data + word.size - 8, 8);
        // Digits become 0 to 9, the bytes before the word 0; a byte that is
        // no digit has its high bit set in `x` or, without it, after adding
        // 0x76 (no byte carries into the next).
        const std::uint64_t x = (bytes ^ (kOnes * '0')) & kTopBytes[word.size];
        if (((((x & ~kHighs) + kOnes * 0x76) | x) & kHighs) == 0) {
            out = fixed::packed::eight_digits(x);
            return true;
        }
    }
    return word_integer(word.view(), out);
}

// The fields of a PQR line of `count` words (words[k] is word k) into `out`.
template <class Words>
[[gnu::always_inline]] inline bool words_into(std::string_view line, const Words& words, std::size_t count,
                                              PqrWords& out) noexcept {
    out.element = {};
    // An element symbol after the radius ends the words of some writers.
    if (count == 11 || count == 12) {
        const std::string_view last_word = words[count - 1].view();
        const bool letters = last_word.size() <= 2 && std::ranges::all_of(last_word, [](char c) {
                                 return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
                             });
        if (letters && core::Element::from_symbol(last_word)) {
            out.element = last_word;
            --count;
        }
    }
    if (count != 10 && count != 11) return false;
    // ATOM or HETATM, as one word each.
    const Word record = words[0];
    std::uint32_t head = 0;
    if (record.size == 4 || record.size == 6) std::memcpy(&head, record.data, 4);
    if (record.size == 4 && head == fixed::pack("ATOM")) {
        out.hetero = false;
    } else if (record.size == 6 && head == fixed::pack("HETA") && record.data[4] == 'T' && record.data[5] == 'M') {
        out.hetero = true;
    } else {
        return false;
    }
    const Word serial = words[1];
    if (!word_integer(serial, static_cast<std::size_t>(serial.data - line.data()) + serial.size, out.serial))
        return false;
    out.name = words[2].view();
    out.residue = words[3].view();
    if (out.name.size() > 4 || out.residue.size() > 4) return false;
    const std::size_t last = count - 1;
    out.chain = {};
    if (count == 11) {
        out.chain = words[4].view();
        if (out.chain.size() != 1) return false;
    }
    Word number = words[last - 5];
    out.insertion = {};
    if (const char c = number.data[number.size - 1]; c < '0' || c > '9') {
        out.insertion = std::string_view(number.data + number.size - 1, 1);
        --number.size;
    }
    // The record word has four bytes or more and a blank comes before each
    // word after it, so every word from the residue name on ends ten bytes
    // or more into the line.
    constexpr std::size_t kFar = 10;
    if (!word_integer(number, kFar, out.number)) return false;
    return word_decimal(words[last - 4], kFar, out.position[0]) &&
           word_decimal(words[last - 3], kFar, out.position[1]) &&
           word_decimal(words[last - 2], kFar, out.position[2]) &&
           word_decimal(words[last - 1], kFar, out.charge_value) && word_decimal(words[last], kFar, out.radius_value);
}

// The same for any other line, out of line. The room holds the twelve words
// of the longest line words_into takes (eleven fields and an element), so a
// count of twelve is twelve words and more come back as thirteen.
[[gnu::noinline]] bool long_line_words_into(std::string_view line, PqrWords& out) noexcept {
    Word words[12];
    return words_into(line, words, split_words(line, words), out);
}

}  // namespace

bool pqr_words_into(std::string_view line, PqrWords& out) noexcept {
#if defined(__SSE2__)
    if (line.size() >= 16 && line.size() < kShortLine) {
        ShortLineWords words;
        return words_into(line, words, split_short_line(line, words), out);
    }
#endif
    return long_line_words_into(line, out);
}

std::optional<PqrWords> pqr_words(std::string_view line) noexcept {
    PqrWords out;
    if (!pqr_words_into(line, out)) return std::nullopt;
    return out;
}

namespace {

// Whether a line bears the marks of the fixed layout: a residue number that
// ends in column 26 beside a column 27 without a digit, blanks in columns
// 28-30 and coordinates that end in digits in columns 38, 46 and 54.
bool shows_fixed_layout(std::string_view line) noexcept {
    if (line.size() < 54) return false;
    auto digit = [&](std::size_t column) { return line[column - 1] >= '0' && line[column - 1] <= '9'; };
    return line[25] != ' ' && !digit(27) && line[27] == ' ' && line[28] == ' ' && line[29] == ' ' && digit(38) &&
           digit(46) && digit(54);
}

}  // namespace

bool ReadState::atom_from_words_alone(const SourceLine& source) {
    const std::string_view text = source.text;
    if (!(text.starts_with("ATOM") || text.starts_with("HETATM")) || shows_fixed_layout(text)) return false;
    PqrWords& words = pqr_words_;
    if (!pqr_words_into(text, words)) return false;
    // Column 27 holds a printable byte (mostly the residue number's last
    // digit) where the words have no insertion code: the columns differ.
    const unsigned char c27 = text.size() >= 27 ? static_cast<unsigned char>(text[26]) : 0;
    const bool differ = words.insertion.empty() && c27 > 0x20 && c27 < 0x80;
    if (!differ && fixed::column(text, 27) == words.insertion && fixed::field(text, 13, 16) == words.name) return false;
    atom_from_words(source, words);
    return true;
}

bool ReadState::pqr_atom(const SourceLine& source, const AtomNumbers& numbers) {
    const std::string_view text = source.text;
    constexpr auto kFixed = AtomNumbers::kX | AtomNumbers::kY | AtomNumbers::kZ | AtomNumbers::kResidueNumber;
    if ((numbers.present & kFixed) == kFixed && shows_fixed_layout(text)) return false;
    PqrWords& words = pqr_words_;
    if (!pqr_words_into(text, words)) return false;
    // A line in fixed columns has the same words where the columns are.
    const bool fixed_columns = (numbers.present & kFixed) == kFixed && numbers.residue_number == words.number &&
                               numbers.x == static_cast<float>(words.position[0]) &&
                               numbers.y == static_cast<float>(words.position[1]) &&
                               numbers.z == static_cast<float>(words.position[2]) &&
                               fixed::field(text, 13, 16) == words.name && fixed::column(text, 27) == words.insertion;
    if (fixed_columns) return false;
    atom_from_words(source, words);
    return true;
}

std::string_view ReadState::fixed_columns_of(const PqrWords& words) {
    std::string& line = pqr_line_;
    line.assign(27, ' ');
    // Every field ends within the 27 columns.
    auto put = [&](std::size_t column, std::string_view value) {
        if (!value.empty()) std::memcpy(line.data() + column - 1, value.data(), value.size());
    };
    // A number right-aligned in its columns, in hybrid-36 past its decimal width.
    auto put_number = [&](std::size_t column, std::uint32_t width, std::int64_t value) {
        char digits[24];
        const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
        const auto size = static_cast<std::size_t>(end - digits);
        if (error == std::errc() && size <= width) {
            put(column + width - size, std::string_view(digits, size));
        } else if (const auto text = hybrid36::encode(value, width)) {
            put(column, *text);
        }
    };
    put(1, words.hetero ? "HETATM" : "ATOM");
    put_number(7, hybrid36::kSerialWidth, words.serial);
    put(words.name.size() == 4 ? 13 : 14, words.name);
    put(18, words.residue);
    put(22, words.chain);
    put_number(23, hybrid36::kResidueWidth, words.number);
    put(27, words.insertion);
    return line;
}

core::Element ReadState::element_without_column(const SourceLine& source, std::string_view name_columns,
                                                std::string_view residue_columns, const AtomNumbers* judged) {
    const bool infer = options->missing_element == core::MissingElementPolicy::InferFromAtomName;
    core::ElementFromName named = judged != nullptr ? judged->named() : named_element(name_columns, residue_columns);
    // An element column that names a virtual site ("EP", "LP") rather than an element.
    if (named.kind != core::NamedElement::VirtualSite && dialect == core::Format::Pdb) {
        bool site = false;
        if (judged != nullptr) {
            site = judged->has(AtomNumbers::kSiteColumns);
        } else {
            const std::string_view column = fixed::field(source.text, 77, 78);
            site = column == "EP" || column == "LP";
        }
        if (site) named = {core::Element::unknown(), core::NamedElement::VirtualSite};
    }
    const core::Element element = infer ? named.element : core::Element::unknown();
    // A caller that drops the findings of a success does not need this one:
    // it is loose, so it cannot fail the read, and a read that fails is read
    // again with it.
    if (!options->builds_atom_findings) return element;
    // Below both the room and the ceiling a finding is built whatever the
    // pass: the common case, decided here without the call.
    if (findings.size() < std::min(finding_room, findings.ceiling()) || builds_finding(core::Code::warning(3203))) {
        // One per atom of a file without element columns, built in place,
        // with room taken at once for as many as the lines left (lines of 64
        // bytes or more: PQR and PDBQT lines are shorter than PDB's 81), and
        // never less than doubling.
        if (findings.size() == findings.items().capacity() && source.offset < text_bytes) {
            const std::size_t left = (text_bytes - source.offset) / 64 + 1;
            findings.reserve(findings.size() + std::max(left, findings.size()));
        }
        if (core::Diagnostic* finding = findings.emplace(core::Code::warning(3203))) {
            finding->span = source.span();
            if (const auto message = core::missing_element_message(options->missing_element, named.kind)) {
                finding->explicit_message.emplace(*message);
            }
            const std::string_view name = fixed::trim(name_columns);
            const std::string_view symbol = element.symbol();
            finding->context.emplace_made(
                [&] { return core::ContextItem{std::string("atom name"), std::string(name)}; });
            finding->context.emplace_made(
                [&] { return core::ContextItem{std::string("inferred"), std::string(symbol)}; });
        }
    }
    return element;
}

void ReadState::atom_from_words(const SourceLine& source, const PqrWords& words) {
    // The fields as the same line in fixed columns gives them: the name in
    // columns 13-16 (from 14 when shorter than four), the residue name in
    // 18-21, the chain in 22 and the insertion code in 27, each
    // trimmed; no alternate location, element or formal charge.
    if (end_closed_model) [[unlikely]]
        model_after_end(source);
    if (model_state == 2) return;
    if (model_state == 0) {
        model_state = 1;
        model_serials.push_back(model_serial);
    }
    // Words of one to four bytes, each read as four bytes (more words follow
    // them on the line) and cut to its length, over blanks.
    auto columns_of = [](std::string_view word, unsigned shift) {
        static constexpr std::uint32_t kKeep[5] = {0, 0xFF, 0xFFFF, 0xFF'FFFF, 0xFFFF'FFFF};
        std::uint32_t raw;
        std::memcpy(&raw, word.data(), 4);
        KORVALIN_DEBUG_ASSERT(!word.empty() && word.size() <= 4, "PQR name words have one to four bytes");
        const std::uint32_t keep = kKeep[word.size()];
        return (0x20202020u & ~(keep << shift)) | ((raw & keep) << shift);
    };
    const std::uint32_t name_bytes = columns_of(words.name, words.name.size() == 4 ? 0 : 8);
    char name_columns[4];
    std::memcpy(name_columns, &name_bytes, 4);
    const std::uint32_t residue_bytes = columns_of(words.residue, 0);
    char residue_columns[4];
    std::memcpy(residue_columns, &residue_bytes, 4);
    const std::string_view name_text(name_columns, 4);
    const std::string_view residue_text(residue_columns, 4);

    const std::uint32_t serial =
        words.serial >= 0 && words.serial <= 0xFFFF'FFFFll ? static_cast<std::uint32_t>(words.serial) : 0;
    // A read that neither infers elements nor keeps per-atom findings takes
    // the unknown element at once.
    const std::optional<core::Element> given =
        words.element.empty() ? std::nullopt : core::Element::from_symbol(words.element);
    const core::Element element =
        given ? *given
        : options->missing_element != core::MissingElementPolicy::InferFromAtomName && !options->builds_atom_findings
            ? core::Element::unknown()
            : element_without_column(source, name_text, residue_text);
    if (element.atomic_number() == 1 && options->discard_hydrogens) {
        if (serial != 0 && !first_model_closed) discarded_serials_.insert(serial);
        return;
    }
    // The residue words repeat from atom to atom: their symbols are taken
    // over from the line before when they are the same.
    std::uint32_t residue_key;
    std::memcpy(&residue_key, residue_columns, 4);
    const std::uint64_t key =
        residue_key | (words.chain.empty() ? 0 : std::uint64_t{static_cast<unsigned char>(words.chain[0])}) << 32 |
        (words.insertion.empty() ? 0 : std::uint64_t{static_cast<unsigned char>(words.insertion[0])}) << 40 |
        std::uint64_t{1} << 48;
    WordColumns& last = word_columns_;
    const bool same = last.key == key;
    const core::SymbolId chain = same ? last.chain : intern(fixed::column(words.chain, 1));
    core::SymbolId insertion = core::NO_SYMBOL;
    if (same) {
        insertion = last.insertion;
    } else if (const std::string_view insertion_text = fixed::column(words.insertion, 1); !insertion_text.empty()) {
        insertion = intern(insertion_text);
    }
    const core::SymbolId name = cached_name(name_bytes, name_text);
    const core::SymbolId residue_name = same ? last.residue_name : intern(fixed::trim(residue_text));
    if (!same) last = dictionary_refused_ ? WordColumns{} : WordColumns{key, chain, insertion, residue_name};

    AtomNumbers numbers{};
    numbers.x = static_cast<float>(words.position[0]);
    numbers.y = static_cast<float>(words.position[1]);
    numbers.z = static_cast<float>(words.position[2]);
    numbers.serial = serial;
    numbers.residue_number = words.number;
    numbers.present = AtomNumbers::kX | AtomNumbers::kY | AtomNumbers::kZ | AtomNumbers::kResidueNumber |
                      (words.hetero ? AtomNumbers::kHetero : 0);
    const VariantValues values{words.charge_value, words.radius_value, std::nullopt};
    word_values_ = &values;
    // LINK and SSBOND endpoints are matched on the columns of the line.
    SourceLine at = source;
    if (!endpoint_atoms.empty()) at.text = fixed_columns_of(words);
    if (first_model_closed) {
        later_model_atom(at, numbers, element, chain, words.number, insertion, name, residue_name, core::AltId());
    } else {
        first_model_atom(at, numbers, element, chain, words.number, insertion, name, residue_name, core::AltId());
    }
    word_values_ = nullptr;
}

namespace {

// The value of a field that fills its columns with hexadecimal digits, or
// nothing.
std::optional<std::int64_t> hexadecimal_field(std::string_view field, std::size_t width) {
    if (field.size() != width) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : field) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

}  // namespace

std::uint32_t ReadState::vmd_serial(const SourceLine& source, std::uint32_t read) {
    const std::optional<std::int64_t> hex = hexadecimal_field(fixed::field(source.text, 7, 11), 5);
    const auto value = static_cast<std::uint32_t>(hex.value_or(0));
    // A run goes on while the hexadecimal reading counts on from the line
    // before; it starts where a field past 99999 reads no other way.
    const bool follows = hex && value == serial_before + 1;
    if (!follows || (!hexadecimal_serials && (read != 0 || serial_before < 99999))) {
        hexadecimal_serials = false;
        return read;
    }
    if (!hexadecimal_serials && !hexadecimal_reported) {
        hexadecimal_reported = true;
        findings.push(at_line(core::Code::warning(1201), source)
                          .with_message("atom serials past 99999 are read as hexadecimal, as VMD writes them"));
    }
    hexadecimal_serials = true;
    return value;
}

std::optional<std::int64_t> ReadState::vmd_residue(const SourceLine& source, std::optional<std::int64_t> read) {
    const std::optional<std::int64_t> hex = hexadecimal_field(fixed::field(source.text, 23, 26), 4);
    if (!hex) {
        hexadecimal_residues = false;
        return read;
    }
    const std::int64_t value = *hex;
    // Inside a run the numbers go up (residue after residue, a gap where
    // residues are missing); a field that reads no other way stays in it.
    if (hexadecimal_residues) {
        if (value >= residue_before || !read) return value;
        hexadecimal_residues = false;
        return read;
    }
    // A run starts past 9999 at the number after the one before, where the
    // field reads no other way or reads as a number below it.
    if (residue_before < 9999 || value != residue_before + 1 || (read && *read >= residue_before)) return read;
    if (!hexadecimal_residues_reported) {
        hexadecimal_residues_reported = true;
        findings.push(at_line(core::Code::warning(1201), source)
                          .with_message("residue numbers past 9999 are read as hexadecimal, as VMD writes them"));
    }
    hexadecimal_residues = true;
    return value;
}

std::optional<std::int64_t> ReadState::blank_residue_number(const SourceLine& source) {
    const std::string_view text = source.text;
    if (text.size() < 26 || !fixed::field(text, 23, 26).empty()) return std::nullopt;
    if (!blank_residues_reported) {
        blank_residues_reported = true;
        findings.push(at_line(core::Code::warning(1202), source)
                          .with_message("residue numbers are blank; the records of one residue name and chain that "
                                        "follow each other are read as one residue without a number"));
    }
    return kBlankResidueNumber;
}

void ReadState::atom(const SourceLine& source, const AtomNumbers& given) {
    if (end_closed_model) [[unlikely]]
        model_after_end(source);
    AtomNumbers adjusted;
    const AtomNumbers* read = &given;
    if ((hexadecimal_serials || serial_before >= 99999) && dialect == core::Format::Pdb) [[unlikely]] {
        adjusted = given;
        adjusted.serial = vmd_serial(source, given.serial);
        read = &adjusted;
    }
    const AtomNumbers& numbers = *read;
    serial_before = numbers.serial;
    const std::string_view text = source.text;
    std::optional<core::Element> element = numbers.element_value();
    // A PQR line may be read from its words; read from its columns, it must
    // end in its charge and radius (and perhaps an element) after the
    // coordinates, or it is cut short and left out.
    const bool pqr = dialect == core::Format::Pqr;
    if (pqr) [[unlikely]] {
        if (pqr_atom(source, numbers)) return;
        if (model_state == 2) return;
        std::size_t first = 0;
        pqr_values_ = variant_fields(text, dialect, &first);
        const auto& [charge, radius, symbol] = pqr_values_;
        if (!charge || !radius || first < 54) {
            variant_error(source, "PQR charge or radius could not be read; the line is left out");
            return;
        }
        element.reset();
        if (symbol) element = core::Element::from_symbol(*symbol);
    }
    if (model_state == 2) return;
    if (model_state == 0) {
        model_state = 1;
        model_serials.push_back(model_serial);
    }

    if (!element) {
        // A read that neither infers elements nor keeps per-atom findings
        // takes the unknown element without looking at the name columns.
        // Without the finding, what the columns give, when it was judged
        // with the line's decoding, is the element here (unless columns
        // 77-78 name a virtual site); the finding is built out of line.
        const bool infer = options->missing_element == core::MissingElementPolicy::InferFromAtomName;
        if (!options->builds_atom_findings && (!infer || numbers.has(AtomNumbers::kNamed))) {
            const bool site = dialect == core::Format::Pdb && numbers.has(AtomNumbers::kSiteColumns);
            element = infer && !site ? core::Element(numbers.named_element) : core::Element::unknown();
        } else {
            element = element_without_column(source, fixed::raw_field(text, 13, 16), fixed::raw_field(text, 18, 21),
                                             numbers.has(AtomNumbers::kNamed) ? &numbers : nullptr);
        }
    }
    if (element->atomic_number() == 1 && options->discard_hydrogens) {
        if (numbers.serial != 0 && !first_model_closed) discarded_serials_.insert(numbers.serial);
        return;
    }

    // Columns 17-27 (alternate location, residue name, chain, residue number,
    // insertion code) repeat from atom to atom within a residue: when they
    // are plain ASCII and equal to the last atom line's, so are their
    // symbols, which are taken over rather than interned again. Interning
    // otherwise keeps the order of the fields below.
    ResidueColumns columns;
    const bool plain_columns = columns.load(text);
    const bool same_columns = plain_columns && residue_columns_.same_bytes(columns);
    // A new residue mostly keeps the last line's chain, alternate location
    // and insertion code, and their symbols with them.
    const ResidueColumns::Kept kept =
        plain_columns && !same_columns ? residue_columns_.kept(columns) : ResidueColumns::Kept{};
    std::optional<std::int64_t> number = numbers.residue_number_value();
    if ((!number || hexadecimal_residues || residue_before >= 9999) && dialect == core::Format::Pdb) [[unlikely]]
        number = vmd_residue(source, number);
    const core::SymbolId chain = same_columns || kept.chain ? residue_columns_.chain : intern(fixed::column(text, 22));
    if (!number) [[unlikely]] {
        number = blank_residue_number(source);
        if (!number) {
            ++rejected_atom_lines;
            if (builds_finding(core::Code::error(1202))) {
                findings.push(
                    at_line(core::Code::error(1202), source).with_message("residue number could not be read"));
            }
            return;
        }
    } else {
        residue_before = *number;
    }
    core::SymbolId insertion = core::NO_SYMBOL;
    if (same_columns || kept.insertion) {
        insertion = residue_columns_.insertion;
    } else if (const std::string_view insertion_text = fixed::column(text, 27); !insertion_text.empty()) {
        insertion = intern(insertion_text);
    }
    const core::SymbolId name = atom_name(text);
    const core::SymbolId residue_name = same_columns    ? residue_columns_.residue_name
                                        : plain_columns ? cached_residue_name(columns, text)
                                                        : intern(residue_name_of(text));
    core::AltId alt;
    if (same_columns) {
        alt = residue_columns_.alt;
    } else {
        residue_columns_.valid = false;
        if (kept.alt) {
            alt = residue_columns_.alt;
        } else if (const std::string_view alt_text = fixed::column(text, 17); !alt_text.empty()) {
            const core::SymbolId label = intern(alt_text);
            if (label == core::NO_SYMBOL) {
                findings.push(core::Diagnostic(core::Code::error(1901))
                                  .with_message("alternate-location identifier exceeds its encoding"));
                return;
            }
            alt = core::AltId::from_label(label);
        }
        if (plain_columns && !dictionary_refused_) {
            columns.chain = chain;
            columns.insertion = insertion;
            columns.residue_name = residue_name;
            columns.alt = alt;
            columns.valid = true;
            residue_columns_ = columns;
        }
    }
    if (pqr) word_values_ = &pqr_values_;
    if (first_model_closed) {
        later_model_atom(source, numbers, *element, chain, *number, insertion, name, residue_name, alt);
    } else {
        first_model_atom(source, numbers, *element, chain, *number, insertion, name, residue_name, alt);
    }
    word_values_ = nullptr;
}

inline core::SymbolId ReadState::atom_name(std::string_view text) {
    // Columns 13-16 (and the byte after them, which a multi-byte character
    // there would empty the field with) in plain ASCII decide the name.
    if (text.size() >= 17) {
        // One word read whole (columns 10-17): the key is its top five bytes.
        std::uint64_t word;
        std::memcpy(&word, text.data() + 9, 8);
        const std::uint64_t bytes = word >> 24;
        if ((bytes & 0x8080808080ull) == 0) {
            return cached_name(static_cast<std::uint32_t>(bytes), std::string_view(text.data() + 12, 4));
        }
    }
    return intern(fixed::field(text, 13, 16));
}

inline core::SymbolId ReadState::cached_name(std::uint32_t key, std::string_view columns) {
    if ((key & 0x80808080u) == 0) {
        const NameSlot& slot = name_cache_[(key * 0x9E3779B1u) >> name_shift_];
        if (slot.valid && slot.key == key) return slot.id;
    }
    return uncached_name(key, columns);
}

core::SymbolId ReadState::uncached_name(std::uint32_t key, std::string_view columns) {
    if ((key & 0x80808080u) != 0) return intern(fixed::trim(columns));
    NameSlot& slot = name_cache_[(key * 0x9E3779B1u) >> name_shift_];
    const core::SymbolId id = intern(fixed::trim(columns));
    if (!dictionary_refused_) slot = NameSlot{key, id, true};
    return id;
}

core::SymbolId ReadState::cached_residue_name(const ResidueColumns& columns, std::string_view text) {
    // Columns 18-21 and a mark that the slot is taken.
    const std::uint64_t key = ((columns.low >> 8) & 0xFFFF'FFFFull) | (std::uint64_t{1} << 32);
    ResidueNameSlot& slot = residue_name_cache_[(key * 0x9E3779B97F4A7C15ull) >> residue_name_shift_];
    if (slot.key == key) return slot.id;
    const core::SymbolId id = intern(residue_name_of(text));
    if (!dictionary_refused_) slot = ResidueNameSlot{key, id};
    return id;
}

void ReadState::first_model_atom(const SourceLine& source, const AtomNumbers& numbers, core::Element element,
                                 core::SymbolId chain, std::int64_t number, core::SymbolId insertion,
                                 core::SymbolId name, core::SymbolId residue_name, core::AltId alt) {
    const bool hetero = numbers.hetero();
    const std::string_view text = source.text;
    if (dialect == core::Format::Pqr || dialect == core::Format::Pdbqt) {
        const auto [charge, radius, type] = word_values_ != nullptr ? *word_values_ : variant_fields(text, dialect);
        if (charges.empty()) reserve_dialect_values();
        charges.push_back({charge.value_or(0.0), !charge});
        if (dialect == core::Format::Pqr) {
            radii.push_back({radius.value_or(0.0), !radius});
            if (!charge || !radius) variant_error(source, "PQR charge or radius could not be read");
        } else {
            atom_types.push_back({type ? intern(*type) : core::SymbolId{0}, !type});
            if (!charge || !type) variant_error(source, "PDBQT charge or atom type could not be read");
        }
    }

    // Segment identifier, columns 73-76 (CHARMM, NAMD and VMD write them);
    // where the chain column is blank, a new segment starts a new chain.
    const core::SymbolId segment = dialect == core::Format::Pdb ? segment_of(text) : core::NO_SYMBOL;
    const bool segment_changes = segment != current_segment && (text.size() < 22 || text[21] == ' ');
    if (!current_chain || *current_chain != chain || segment_changes) {
        close_chain();
        current_chain = chain;
        chain_first_residue = residue_count;
    }
    current_segment = segment;
    auto& residues = data.topology.residues;
    bool opens = !current_residue || std::get<0>(*current_residue) != number ||
                 std::get<1>(*current_residue) != chain || std::get<2>(*current_residue) != insertion;
    // Another name under the same number is another residue, unless
    // alternate locations make it another identity of the same residue.
    if (!opens && residue_name != residue_opened_as && alt.raw() == 0 && !residue_has_alt) opens = true;
    if (opens) {
        close_residue();
        current_residue = std::tuple{number, chain, insertion};
        residue_opened_as = residue_name;
        residue_has_alt = false;
        const std::int32_t stored = stored_number(number);
        core::ResidueRecord row{residue_name, residue_name, stored, stored, insertion, hetero};
        if (residue_count == 0 && residues.empty()) reserve_residues(residues);
        if (residues.push(row, atom_index, atom_index)) {
            ++residue_count;
            residue_hetero = hetero;
        } else {
            findings.push(core::Diagnostic(core::Code::error(3001)));
        }
    }
    if (residue_count == 0) {
        findings.push(
            at_line(core::Code::error(1901), source).with_message("atom row could not be assigned to a residue"));
        return;
    }
    const std::uint32_t residue_row = residue_count - 1;

    core::AtomRecord record;
    record.position = position_of(source, numbers);
    const auto [occupancy, b] = occupancy_and_b(numbers, dialect);
    record.occupancy = occupancy.value_or(1.0f);
    record.occupancy_presence = occupancy ? core::Presence::Present : core::Presence::Absent;
    record.b_factor = b.value_or(0.0f);
    record.b_factor_presence = b ? core::Presence::Present : core::Presence::Absent;

    const core::SymbolId row_component = residues.name[residue_row];
    record.component_id = core::NO_SYMBOL;
    if (row_component != residue_name) {
        findings.push(at_line(core::Code::warning(3012), source)
                          .with_context("component", data.symbols.resolve(row_component).value_or(""))
                          .with_context("alternate component", data.symbols.resolve(residue_name).value_or("")));
        record.component_id = residue_name;
    }

    const std::uint32_t serial = numbers.serial;
    if (serial != 0) {
        remember_serial(serial, atom_index);
        last_serial = serial;
    }
    if (dialect == core::Format::Pdb) {
        const auto charge = numbers.charge_value();
        record.formal_charge = charge.value_or(0);
        record.formal_charge_presence = charge ? core::Presence::Present : core::Presence::Absent;
    }
    record.name = name;
    record.auth_name = name;
    record.alt_id = alt;
    if (alt.raw() != 0) residue_has_alt = true;
    record.residue = core::ResidueIndex(residue_row);
    record.atom_site_id = serial;
    record.element = element;
    if (hetero != residue_hetero) [[unlikely]]
        hetero_differs.push_back(atom_index);
    atoms.push(record);
    if (segment != core::NO_SYMBOL || !segments.empty()) [[unlikely]] {
        // Where atoms have segments, mostly every atom has one: room at once
        // for one per line of the text.
        if (segments.capacity() == 0) segments.reserve(segment_room() + atom_index);
        if (segments.size() < atom_index) segments.resize(atom_index, core::NO_SYMBOL);
        // emplace_back is inlined here, where push_back was called out of line.
        segments.emplace_back(segment);
    }

    if (!endpoint_atoms.empty() && !named_by_no_key(name)) {
        fill_endpoints(text, core::AtomIndex(atom_index), element, name);
    }
    ++atom_index;
    atoms_seen = true;
}

core::SymbolId ReadState::uncached_segment(std::string_view text, std::uint32_t key) {
    const std::string_view field = fixed::field(text, 73, 76);
    if (field.empty()) return core::NO_SYMBOL;
    const core::SymbolId id = intern(field);
    segment_key_ = dictionary_refused_ ? 0 : key;
    segment_symbol_ = id;
    return id;
}

void ReadState::reserve_dialect_values() {
    // Room at once for one value per line of the text (PQR and PDBQT lines
    // have 64 bytes or more), so that the values do not grow by copying.
    const std::size_t rows = std::min<std::uint64_t>(text_bytes / 64, 1u << 22) + 16;
    charges.reserve(rows);
    if (dialect == core::Format::Pqr) {
        radii.reserve(rows);
    } else {
        atom_types.reserve(rows);
    }
}

void ReadState::reserve_residues(core::ResidueTable& residues) const {
    // Room at once for the residues of a text of typical entries (eight or
    // more of its lines per residue, waters aside), so that the columns do
    // not grow by copying residue after residue.
    // At least the room the table gives its first row anyway, which would
    // otherwise take the place of a smaller one.
    const std::size_t rows = std::max<std::size_t>(std::min<std::uint64_t>(text_bytes / (81 * 6), 1u << 20) + 16, 64);
    residues.first_atom.mut().reserve(rows);
    residues.atom_count.mut().reserve(rows);
    residues.name.mut().reserve(rows);
    residues.auth_name.mut().reserve(rows);
    residues.number.mut().reserve(rows);
    residues.auth_number.mut().reserve(rows);
    residues.insertion_code.mut().reserve(rows);
}

void ReadState::later_model_atom(const SourceLine& source, const AtomNumbers& numbers, core::Element element,
                                 core::SymbolId chain, std::int64_t number, core::SymbolId insertion,
                                 core::SymbolId name, core::SymbolId residue_name, core::AltId alt) {
    const bool hetero = numbers.hetero();
    const std::string_view text = source.text;
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    const std::optional<core::Vec3f> read_position = position_of(source, numbers);
    const core::Vec3f position = read_position.value_or(core::Vec3f{kNaN, kNaN, kNaN});
    const auto [occupancy, b] = occupancy_and_b(numbers, dialect);
    const std::uint32_t serial = numbers.serial;

    // The models share the first model's position marks: an atom without a
    // position here makes this model its own structure.
    bool mismatch = !read_position || atom_index >= first_model_.size();
    if (!mismatch) {
        const AtomIdentity& first = first_model_[atom_index];
        const bool occupancy_differs =
            first.occupancy_absent != !occupancy || (occupancy && *occupancy != first.occupancy);
        const bool b_differs = first.b_factor_absent != !b || (b && *b != first.b_factor);
        if ((occupancy_differs || b_differs) && !frame_values_open) open_frame_values();
        const std::int32_t stored = stored_number(number);
        // The serial only numbers the line: a model whose serials are
        // shifted (normal-mode ensembles number on from the last model)
        // holds the same atoms.
        if (first.serial != serial) serials_differ = true;
        mismatch = first.element != element.atomic_number() || first.name != name || first.alt != alt.raw() ||
                   first.component != residue_name || first.number != stored || first.insertion_code != insertion ||
                   first.hetero != hetero || first.chain != chain;
    }
    if (dialect == core::Format::Pqr || dialect == core::Format::Pdbqt) {
        const auto [charge, radius, type] = word_values_ != nullptr ? *word_values_ : variant_fields(text, dialect);
        if (dialect == core::Format::Pqr) {
            if (!charge || !radius) variant_error(source, "PQR charge or radius could not be read");
        } else if (!charge || !type) {
            variant_error(source, "PDBQT charge or atom type could not be read");
        }
        if (atom_index >= charges.size()) {
            mismatch = true;
        } else {
            const auto& c = charges[atom_index];
            if (c.absent != !charge || (charge && *charge != c.value)) mismatch = true;
            if (dialect == core::Format::Pqr) {
                const auto& r = radii[atom_index];
                if (r.absent != !radius || (radius && *radius != r.value)) mismatch = true;
            } else {
                const auto& t = atom_types[atom_index];
                if (t.absent != !type) {
                    mismatch = true;
                } else if (type && data.symbols.resolve(t.value).value_or("") != *type) {
                    mismatch = true;
                }
            }
        }
    }
    if (mismatch) models_differ = true;
    if (frame_values_open) {
        frame_occupancy.push_back(occupancy.value_or(kNaN));
        frame_b_factor.push_back(b.value_or(kNaN));
    }
    coordinates.push(position);
    ++atom_index;
    atoms_seen = true;
}

void ReadState::open_frame_values() {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    frame_values_open = true;
    frame_occupancy.clear();
    frame_b_factor.clear();
    frame_occupancy.reserve(first_model_.size());
    frame_b_factor.reserve(first_model_.size());
    for (std::uint32_t k = 0; k < atom_index && k < first_model_.size(); ++k) {
        const AtomIdentity& first = first_model_[k];
        frame_occupancy.push_back(first.occupancy_absent ? kNaN : first.occupancy);
        frame_b_factor.push_back(first.b_factor_absent ? kNaN : first.b_factor);
    }
}

void ReadState::remember_other_serial(std::uint32_t serial, std::uint32_t row) {
    constexpr std::uint32_t kUnset = kUnsetRow;
    // Serials that start far from 0 (a model of a ragged ensemble, a window
    // cut from a large entry) count from the first: the dense table then
    // holds them, not a map node per atom.
    if (serial_dense_.empty() && serial_sparse_.empty() && serial > 4096u) serial_base_ = serial;
    const std::uint32_t slot = serial - serial_base_;
    // Dense while serials stay near the atom count, a map beyond.
    if (slot < serial_dense_.size() || slot <= 2u * row + 4096u) {
        serial = slot;
        if (serial >= serial_dense_.size()) {
            // Room at once for about as many serials as the text has lines,
            // so that growing does not copy the table again and again.
            if (serial_dense_.capacity() == 0) reserve_serials();
            // Half again the serial, but no further than the room while the
            // serial is inside it.
            std::size_t size = std::size_t{serial} + 1 + serial / 2;
            if (serial < serial_dense_.capacity()) size = std::min(size, serial_dense_.capacity());
            serial_dense_.resize(size, kUnset);
        }
        if (serial_dense_[serial] == kUnset &&
            (serial_sparse_.empty() || !serial_sparse_.contains(serial + serial_base_))) {
            serial_dense_[serial] = row;
            push_serial(serial + serial_base_);
        }
        return;
    }
    if (serial_sparse_.try_emplace(serial, row).second) push_serial(serial);
}

void ReadState::grow_serials() {
    // Within the room taken while there is some, so that the table is not copied.
    const std::size_t size = std::max<std::size_t>(16, 2 * serials_.size());
    serials_.resize(serials_.size() < serials_.capacity() ? std::min(size, serials_.capacity()) : size);
}

void ReadState::reserve_serials() {
    // Room at once for about as many serials as the text has lines, so that
    // growing does not copy the tables again and again.
    if (serial_dense_.capacity() != 0) return;
    const std::uint64_t lines = text_lines != 0 ? text_lines : text_bytes / 81;
    const std::size_t room = std::min<std::uint64_t>(lines, 1u << 24) + 16;
    serial_dense_.reserve(room);
    serials_.reserve(room);
}

std::size_t ReadState::segment_room() const noexcept {
    const std::uint64_t lines = text_lines != 0 ? text_lines : text_bytes / 64;
    return std::min<std::uint64_t>(lines, 1u << 24) + 16;
}

void ReadState::reserve_segments(std::string_view text) {
    if (dialect != core::Format::Pdb || segments.capacity() != 0) return;
    // The first atom line within the first megabyte.
    const std::string_view head = text.substr(0, std::size_t{1} << 20);
    for (std::size_t at = 0; at < head.size();) {
        const std::size_t end = std::min(head.find('\n', at), head.size());
        const std::string_view line = head.substr(at, end - at);
        if (line.starts_with("ATOM  ") || line.starts_with("HETATM")) {
            if (!fixed::field(line, 73, 76).empty()) segments.reserve(segment_room());
            return;
        }
        at = end + 1;
    }
}

std::vector<std::pair<const void*, std::size_t>> ReadState::atom_room() const {
    const auto bytes = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
    return {atoms.coordinate_room(),
            {serial_dense_.data(), bytes(serial_dense_)},
            {serials_.data(), bytes(serials_)},
            {segments.data(), bytes(segments)}};
}

std::optional<std::uint32_t> ReadState::atom_of_serial(std::uint32_t serial) const {
    if (const std::uint32_t slot = serial - serial_base_; slot < serial_dense_.size()) {
        if (serial_dense_[slot] != 0xFFFF'FFFFu) return serial_dense_[slot];
    }
    if (serial_sparse_.empty()) return std::nullopt;
    const auto it = serial_sparse_.find(serial);
    if (it == serial_sparse_.end()) return std::nullopt;
    return it->second;
}

}  // namespace korvalin::pdb::reader

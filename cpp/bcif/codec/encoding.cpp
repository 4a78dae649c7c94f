/*
 * Writes encoding steps as MessagePack and reads them back from either a map or an array. Both
 * directions share the kind and key tables below, whose order is at once the order on the wire and
 * the field index used while reading. A read settles the kind first, starts from a default step of
 * that kind and fills it field by field; the lists inside a StringArray come back through the same
 * entry points with `nested` set. The reader is consumed strictly forward, a header before its
 * payload or elements, and a container read to its end is closed with leave(). The first refusal
 * ends the read and is handed up as text.
 */
#include "bcif/codec/encoding.hpp"

#include <array>

#include "bcif/messagepack/fields.hpp"

namespace korvalin::bcif::codec {
namespace {

namespace mp = messagepack;
using mp::Form;
using mp::Header;
using mp::Reader;
using mp::Result;

// Must stand in the order of the alternatives of Encoding::step: serialize indexes it with
// step.index(), and read_kind turns a position found here into the kind that blank and keys_of
// switch on.
constexpr std::array<std::string_view, kKindCount> kKindNames = {
    "ByteArray", "FixedPoint", "IntervalQuantization", "RunLength", "Delta", "IntegerPacking", "StringArray"};

// In this and the following key tables, a key's position is the index read_field receives and the
// turn in which serialize puts the field. Swapping "factor" and "srcType" in one table alone would
// send the factor to read_data_type, so table, reader and writer change together.
constexpr std::array<std::string_view, 1> kByteArrayKeys = {"type"};
constexpr std::array<std::string_view, 2> kFixedPointKeys = {"factor", "srcType"};
constexpr std::array<std::string_view, 4> kIntervalKeys = {"min", "max", "numSteps", "srcType"};
constexpr std::array<std::string_view, 2> kRunLengthKeys = {"srcType", "srcSize"};
constexpr std::array<std::string_view, 2> kDeltaKeys = {"origin", "srcType"};
constexpr std::array<std::string_view, 3> kPackingKeys = {"byteCount", "isUnsigned", "srcSize"};
constexpr std::array<std::string_view, 4> kStringArrayKeys = {"dataEncoding", "stringData", "offsetEncoding",
                                                              "offsets"};

// Kind 6 and any higher number get the StringArray keys. The readers here pass kinds that
// read_kind has already held below kKindCount.
std::span<const std::string_view> keys_of(std::size_t kind) noexcept {
    switch (kind) {
        case 0: return kByteArrayKeys;
        case 1: return kFixedPointKeys;
        case 2: return kIntervalKeys;
        case 3: return kRunLengthKeys;
        case 4: return kDeltaKeys;
        case 5: return kPackingKeys;
        default: return kStringArrayKeys;
    }
}

// The default-valued step of a kind.
[[gnu::noinline]] Encoding blank(std::size_t kind) {
    // The alternative made here decides which branch of read_field handles the values, so the
    // cases must follow the variant order; a mismatch would check one kind's keys and fill another
    // kind's fields.
    switch (kind) {
        case 0: return {ByteArray{}};
        case 1: return {FixedPoint{}};
        case 2: return {IntervalQuantization{}};
        case 3: return {RunLength{}};
        case 4: return {Delta{}};
        case 5: return {IntegerPacking{}};
        default: return {StringArray{}};
    }
}

template <typename T>
Result<T> fail(std::string text) {
    return std::unexpected(std::move(text));
}

// The codes in the text are written out by hand and match the cases of data_type_of. A new code
// has to be added in both places.
std::string code_message(std::uint8_t code) {
    return "invalid value: " + std::to_string(code) + ", expected one of: 1, 2, 3, 4, 5, 6, 32, 33";
}

// Two refusals are possible: that of read_u8 passes through unchanged, while a number that is no
// type code, such as 7, gives "invalid value: 7, expected one of: ...".
Result<DataType> read_data_type(Reader& reader, const Header& h) {
    auto code = mp::read_u8(reader, h);
    if (!code) return fail<DataType>(std::move(code.error()));
    if (auto type = data_type_of(*code)) return *type;
    return fail<DataType>(code_message(*code));
}

// Sets `target` from a read result; false (with `error` set) on a refusal.
template <typename T, typename U>
bool assign(Result<T> value, U& target, std::string& error) {
    // The target is written only on success, so a refused value leaves the field at its default.
    // The cast lets the type a read function returns differ from that of the field.
    if (!value) {
        error = std::move(value.error());
        return false;
    }
    target = static_cast<U>(*value);
    return true;
}

// Reads the value of field `index` of the step into it.
Result<void> read_field(Reader& reader, const Header& h, Encoding& encoding, std::size_t index) {
    // The variant alternative picks the branch and `index` the field within it. The last field of
    // each kind is the fall-through return, so a larger index would land there too; callers keep
    // it below the number of keys. The visitor returns bool for all kinds and leaves the error
    // text in `error`.
    std::string error;
    bool ok = std::visit(
        [&](auto& step) -> bool {
            using T = std::decay_t<decltype(step)>;
            if constexpr (std::is_same_v<T, ByteArray>) {
                return assign(read_data_type(reader, h), step.type, error);
            } else if constexpr (std::is_same_v<T, FixedPoint>) {
                if (index == 0) return assign(mp::read_f64(reader, h), step.factor, error);
                return assign(read_data_type(reader, h), step.src_type, error);
            } else if constexpr (std::is_same_v<T, IntervalQuantization>) {
                if (index == 0) return assign(mp::read_f64(reader, h), step.min, error);
                if (index == 1) return assign(mp::read_f64(reader, h), step.max, error);
                if (index == 2) return assign(mp::read_u32(reader, h), step.num_steps, error);
                return assign(read_data_type(reader, h), step.src_type, error);
            } else if constexpr (std::is_same_v<T, RunLength>) {
                if (index == 0) return assign(read_data_type(reader, h), step.src_type, error);
                return assign(mp::read_count(reader, h), step.src_size, error);
            } else if constexpr (std::is_same_v<T, Delta>) {
                if (index == 0) return assign(mp::read_i64(reader, h), step.origin, error);
                return assign(read_data_type(reader, h), step.src_type, error);
            } else if constexpr (std::is_same_v<T, IntegerPacking>) {
                if (index == 0) return assign(mp::read_u8(reader, h), step.byte_count, error);
                if (index == 1) return assign(mp::read_bool(reader, h), step.is_unsigned, error);
                return assign(mp::read_count(reader, h), step.src_size, error);
            } else {
                // Both lists are read with `nested` true whatever this step's own setting, so
                // everything below a StringArray follows the stricter rules of read_kind and
                // deserialize_list.
                if (index == 0) return assign(deserialize_list(reader, h, true), step.data_encoding, error);
                if (index == 1) return assign(mp::read_text(reader, h), step.string_data, error);
                if (index == 2) return assign(deserialize_list(reader, h, true), step.offset_encoding, error);
                return assign(mp::read_owned_bytes(reader, h), step.offsets, error);
            }
        },
        encoding.step);
    if (!ok) return std::unexpected(std::move(error));
    return {};
}

// The kind a "kind" value selects.
[[gnu::noinline]] Result<std::size_t> read_kind(Reader& reader, const Header& h, bool nested) {
    // A name may come as text or as binary; both are compared byte for byte with the table,
    // without a UTF-8 check. That is why the message below puts the bytes through lossy_utf8
    // before quoting them.
    if (h.form == Form::Str || h.form == Form::Bin) {
        auto bytes = reader.payload(h.length);
        if (!bytes) return fail<std::size_t>(std::move(bytes.error()));
        const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (const std::size_t k = kind_of_name(text); k < kKindCount) return k;
        std::string message = "unknown variant `" + mp::lossy_utf8(*bytes) + "`, expected one of ";
        for (std::size_t k = 0; k < kKindCount; ++k) {
            if (k > 0) message += ", ";
            message += '`';
            message += kKindNames[k];
            message += '`';
        }
        return fail<std::size_t>(std::move(message));
    }
    // The number form matters as well as the value: 3 written as uint 16 selects RunLength at the
    // top level but is refused as a wrong kind inside a StringArray.
    const bool position = h.is_unsigned_form() && !(nested && (h.form == Form::Uint16 || h.form == Form::Uint32));
    if (!position) return fail<std::size_t>(mp::wrong_kind(reader, h, "variant identifier"));
    // Checked before the cast, because the result is used unguarded as an index into kKindNames
    // and as the case for blank and keys_of.
    if (h.unsigned_value >= kKindCount) {
        return fail<std::size_t>(mp::invalid_value(mp::describe(h), "variant index 0 <= i < 7"));
    }
    return static_cast<std::size_t>(h.unsigned_value);
}

// The refusal of an array form with `present` values for `fields` fields.
[[gnu::noinline]] std::string wrong_length(std::size_t kind, std::size_t present, std::size_t fields) {
    // Too few and too many values read differently. FixedPoint has 2 fields: one value gives
    // "invalid length 1, expected struct variant Encoding::FixedPoint with 2 elements", three give
    // "invalid length 3, expected 2 elements in sequence". The kind itself is not counted in
    // either number.
    if (present < fields) {
        return "invalid length " + std::to_string(present) +
               ", expected struct variant Encoding::" + std::string(kKindNames[kind]) + " with " +
               std::to_string(fields) + (fields == 1 ? " element" : " elements");
    }
    return "invalid length " + std::to_string(present) + ", expected " + std::to_string(fields) +
           (fields == 1 ? " element in sequence" : " elements in sequence");
}

bool is_kind_key(const Header& h, mp::Bytes key) noexcept {
    return (h.form == Form::Str || h.form == Form::Bin) &&
           std::string_view(reinterpret_cast<const char*>(key.data()), key.size()) == "kind";
}

// Where a map entry begins, at its key, and the reader's depth there: what Reader::at needs to
// read the entry again.
struct KeptEntry {
    std::size_t position;
    std::uint32_t depth;
};

// Reads the map form in two passes, because "kind" may stand anywhere among the entries and the
// other values cannot be interpreted before it is known. The first pass finds the kind and skips
// the rest while noting where each entry starts; the second reads those entries as fields of that
// kind.
Result<Encoding> read_keyed(Reader& reader, const Header& map, bool nested) {
    std::optional<std::size_t> kind;
    // Held in place for the usual handful of entries.
    std::array<KeptEntry, 8> inline_kept;
    std::size_t inline_count = 0;
    std::vector<KeptEntry> more_kept;
    const auto keep = [&](const KeptEntry& entry) {
        // The ninth entry moves the first eight into the vector and is appended there; from then
        // on the vector is not empty and takes all later ones. Either store thus holds the
        // complete list in map order, and `kept` below needs to look at just one of them.
        if (inline_count < inline_kept.size() && more_kept.empty()) {
            inline_kept[inline_count++] = entry;
        } else {
            if (more_kept.empty()) more_kept.assign(inline_kept.begin(), inline_kept.begin() + inline_count);
            more_kept.push_back(entry);
        }
    };
    for (std::uint32_t i = 0; i < map.length; ++i) {
        // Taken before the key's header is read, so that the replay meets the key again and not
        // its value.
        const KeptEntry entry{reader.position(), reader.depth()};
        auto key = reader.next();
        if (!key) return fail<Encoding>(std::move(key.error()));
        if (key->form == Form::Str || key->form == Form::Bin) {
            auto bytes = reader.payload(key->length);
            if (!bytes) return fail<Encoding>(std::move(bytes.error()));
            if (is_kind_key(*key, *bytes)) {
                // A second "kind" is refused before its value is looked at, even if it repeats the
                // first.
                if (kind) return fail<Encoding>(mp::duplicate_field("kind"));
                auto value = reader.next();
                if (!value) return fail<Encoding>(std::move(value.error()));
                auto selected = read_kind(reader, *value, nested);
                if (!selected) return fail<Encoding>(std::move(selected.error()));
                // A kind given as a container is refused above, so no level
                // is left open here.
                kind = *selected;
                continue;
            }
        } else if (auto skipped = reader.skip_rest(*key); !skipped) {
            // A key that is neither text nor binary is passed over here but still kept, which
            // leaves the verdict on it to read_key in the second pass.
            return fail<Encoding>(std::move(skipped.error()));
        }
        // The key has been consumed by now, so this passes over the entry's value. Without it the
        // next turn would take the value for a key.
        if (auto skipped = reader.skip(); !skipped) return fail<Encoding>(std::move(skipped.error()));
        keep(entry);
    }
    // The map is closed before the replay starts: `reader` has passed all entries and already
    // stands where the caller goes on.
    reader.leave();
    const std::span<const KeptEntry> kept = more_kept.empty()
                                                ? std::span<const KeptEntry>(inline_kept.data(), inline_count)
                                                : std::span<const KeptEntry>(more_kept);
    if (!kind) return fail<Encoding>(mp::missing_field("kind"));

    // Second pass: the held-back entries, replayed from where they stand.
    Encoding encoding = blank(*kind);
    const auto keys = keys_of(*kind);
    // Four flags cover the largest key tables, those of IntervalQuantization and StringArray. A
    // kind with five keys needs a larger array.
    std::array<bool, 4> seen{};
    for (const KeptEntry& entry : kept) {
        // A separate Reader value per entry, so no read below is made on `reader`.
        Reader replay = reader.at(entry.position, entry.depth);
        auto key = replay.next();
        if (!key) return fail<Encoding>(std::move(key.error()));
        auto field = mp::read_key(replay, *key, keys, true);
        if (!field) return fail<Encoding>(std::move(field.error()));
        // A key outside the table is ignored together with its value. The value can stay unread
        // because this replay reader is dropped.
        if (*field == mp::kUnnamedKey) continue;
        const auto index = static_cast<std::size_t>(*field);
        if (seen[index]) return fail<Encoding>(mp::duplicate_field(keys[index]));
        seen[index] = true;
        auto value = replay.next();
        if (!value) return fail<Encoding>(std::move(value.error()));
        if (auto read = read_field(replay, *value, encoding, index); !read) {
            return fail<Encoding>(std::move(read.error()));
        }
    }
    // Goes in table order, so a FixedPoint map with neither field reports "factor". The defaults
    // set by blank never stand in for an absent field.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!seen[i]) return fail<Encoding>(mp::missing_field(keys[i]));
    }
    return encoding;
}

// Reads the array form in a single pass: the kind leads, so each value's meaning is known when it
// is reached.
Result<Encoding> read_positional(Reader& reader, const Header& array, bool nested) {
    if (array.length == 0) return fail<Encoding>(mp::missing_field("kind"));
    auto head = reader.next();
    if (!head) return fail<Encoding>(std::move(head.error()));
    auto kind = read_kind(reader, *head, nested);
    if (!kind) return fail<Encoding>(std::move(kind.error()));
    Encoding encoding = blank(*kind);
    const std::size_t fields = keys_of(*kind).size();
    // An empty array was refused above, so the subtraction cannot wrap.
    const std::size_t present = array.length - 1;
    // Stops at the smaller of the two counts, and the length is judged only afterwards. A bad
    // value in a known field is therefore reported ahead of a wrong length: a RunLength array with
    // three values has two read, then fails on the count with the third unread.
    for (std::size_t i = 0; i < present && i < fields; ++i) {
        auto value = reader.next();
        if (!value) return fail<Encoding>(std::move(value.error()));
        if (auto read = read_field(reader, *value, encoding, i); !read) return fail<Encoding>(std::move(read.error()));
    }
    if (present != fields) return fail<Encoding>(wrong_length(*kind, present, fields));
    reader.leave();
    return encoding;
}

mp::WriteResult write_type(mp::Writer& w, DataType type) { return w.unsigned_integer(static_cast<std::uint8_t>(type)); }

}  // namespace

// The code is compared at its full 64 bits before it is narrowed, so 257 yields none and does not
// turn into 1.
std::optional<DataType> data_type_of(std::uint64_t code) noexcept {
    switch (code) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 32:
        case 33: return static_cast<DataType>(code);
        default: return std::nullopt;
    }
}

std::string_view name(DataType type) noexcept {
    switch (type) {
        case DataType::Int8: return "Int8";
        case DataType::Int16: return "Int16";
        case DataType::Int32: return "Int32";
        case DataType::Uint8: return "Uint8";
        case DataType::Uint16: return "Uint16";
        case DataType::Uint32: return "Uint32";
        case DataType::Float32: return "Float32";
        case DataType::Float64: return "Float64";
    }
    return "Int8";
}

bool is_float(DataType type) noexcept { return type == DataType::Float32 || type == DataType::Float64; }

std::size_t width(DataType type) noexcept {
    switch (type) {
        case DataType::Int8:
        case DataType::Uint8: return 1;
        case DataType::Int16:
        case DataType::Uint16: return 2;
        case DataType::Float64: return 8;
        // Int32, Uint32 and Float32.
        default: return 4;
    }
}

std::string_view kind_name(std::size_t kind) noexcept { return kind < kKindCount ? kKindNames[kind] : ""; }

std::size_t kind_of_name(std::string_view name) noexcept {
    // Names compare their lengths first: one byte comparison at most for a
    // kind, seven length checks for none.
    std::size_t k = 0;
    while (k < kKindCount && kKindNames[k] != name) ++k;
    return k;
}

std::span<const std::string_view> kind_keys(std::size_t kind) noexcept { return keys_of(kind); }

// Kind and fields go out in the same order in both forms; only the keys differ. A FixedPoint with
// factor 100 and Float32 becomes a map of 3 entries (kind, factor, srcType) or the array
// "FixedPoint", 100.0, 32. The header's count is one more than the number of keys, for the kind.
mp::WriteResult serialize(const Encoding& encoding, mp::Writer& w) {
    const std::size_t kind = encoding.kind();
    const auto keys = keys_of(kind);
    const bool named = w.named_fields();
    if (auto head = named ? w.map_header(static_cast<std::uint32_t>(1 + keys.size()))
                          : w.array_header(static_cast<std::uint32_t>(1 + keys.size()));
        !head) {
        return head;
    }
    if (named) {
        if (auto r = w.str("kind"); !r) return r;
    }
    if (auto r = w.str(kKindNames[kind]); !r) return r;
    std::size_t field = 0;
    // Each call takes the next key of the table, so the branches below must call it exactly once
    // per key and in table order. Otherwise values would go out under the wrong key, or the
    // header's count would not hold.
    auto put = [&](auto&& write_value) -> mp::WriteResult {
        if (named) {
            if (auto r = w.str(keys[field]); !r) return r;
        }
        ++field;
        return write_value();
    };
    return std::visit(
        [&](const auto& step) -> mp::WriteResult {
            using T = std::decay_t<decltype(step)>;
            mp::WriteResult r;
            if constexpr (std::is_same_v<T, ByteArray>) {
                r = put([&] { return write_type(w, step.type); });
            } else if constexpr (std::is_same_v<T, FixedPoint>) {
                // Each result but the last is tested at once, since the next put would overwrite
                // `r` and lose the failure.
                if (!(r = put([&] { return w.float64(step.factor); }))) return r;
                r = put([&] { return write_type(w, step.src_type); });
            } else if constexpr (std::is_same_v<T, IntervalQuantization>) {
                if (!(r = put([&] { return w.float64(step.min); }))) return r;
                if (!(r = put([&] { return w.float64(step.max); }))) return r;
                if (!(r = put([&] { return w.unsigned_integer(step.num_steps); }))) return r;
                r = put([&] { return write_type(w, step.src_type); });
            } else if constexpr (std::is_same_v<T, RunLength>) {
                if (!(r = put([&] { return write_type(w, step.src_type); }))) return r;
                r = put([&] { return w.unsigned_integer(step.src_size); });
            } else if constexpr (std::is_same_v<T, Delta>) {
                if (!(r = put([&] { return w.signed_integer(step.origin); }))) return r;
                r = put([&] { return write_type(w, step.src_type); });
            } else if constexpr (std::is_same_v<T, IntegerPacking>) {
                if (!(r = put([&] { return w.unsigned_integer(step.byte_count); }))) return r;
                if (!(r = put([&] { return w.boolean(step.is_unsigned); }))) return r;
                r = put([&] { return w.unsigned_integer(step.src_size); });
            } else {
                // The nested steps go to the same writer, so its named_fields setting governs them
                // as well.
                if (!(r = put([&] { return serialize_list(step.data_encoding, w); }))) return r;
                if (!(r = put([&] { return w.str(step.string_data); }))) return r;
                if (!(r = put([&] { return serialize_list(step.offset_encoding, w); }))) return r;
                r = put([&] { return w.bin(step.offsets); });
            }
            return r;
        },
        encoding.step);
}

mp::WriteResult serialize_list(std::span<const Encoding> encodings, mp::Writer& w) {
    if (auto head = w.array_header(static_cast<std::uint32_t>(encodings.size())); !head) return head;
    for (const Encoding& encoding : encodings) {
        if (auto r = serialize(encoding, w); !r) return r;
    }
    return {};
}

Result<Encoding> deserialize(Reader& reader, const Header& h, bool nested) {
    if (h.form == Form::Map) return read_keyed(reader, h, nested);
    if (h.form == Form::Array) return read_positional(reader, h, nested);
    return fail<Encoding>(mp::wrong_kind(reader, h, "internally tagged enum Encoding"));
}

Result<std::vector<Encoding>> deserialize_list(Reader& reader, const Header& h, bool nested) {
    using List = std::vector<Encoding>;
    // A non-empty bin always fails: its first byte counts as the first list element, and a number
    // is no descriptor. The header is built by hand just to word the refusal, with bytes up to
    // 0x7f described as a positive fixint and higher ones as uint 8. An empty bin is an empty
    // list.
    if (h.form == Form::Bin && !nested) {
        auto bytes = reader.payload(h.length);
        if (!bytes) return fail<List>(std::move(bytes.error()));
        if (bytes->empty()) return List{};
        Header first;
        first.form = (*bytes)[0] <= 0x7f ? Form::PositiveFixint : Form::Uint8;
        first.unsigned_value = (*bytes)[0];
        return fail<List>(mp::invalid_type(mp::describe(first), "internally tagged enum Encoding"));
    }
    // A bin inside a StringArray also ends here, even an empty one.
    if (h.form != Form::Array) return fail<List>(mp::wrong_kind(reader, h, "a sequence"));
    List list;
    // The count comes from the input before any element has been seen, so the reservation goes
    // through capped_reserve and the list grows as elements really arrive.
    list.reserve(mp::capped_reserve<Encoding>(h.length));
    for (std::uint32_t i = 0; i < h.length; ++i) {
        auto element = reader.next();
        if (!element) return fail<List>(std::move(element.error()));
        auto encoding = deserialize(reader, *element, nested);
        if (!encoding) return fail<List>(std::move(encoding.error()));
        list.push_back(std::move(*encoding));
    }
    reader.leave();
    return list;
}

}  // namespace korvalin::bcif::codec

/*
 * Turns MessagePack bytes into File, Group and Entity records and writes those records back as
 * MessagePack maps. Decoding starts in guarded, which makes one Reader and passes it down through
 * the read_ functions; each of them takes a header Item and then consumes the rest of that value,
 * so the order of calls is the order of the bytes. A key's position in its name table ties the two
 * directions together: the readers switch on it and the encoders index by it. Helpers report bad
 * input by throwing DecodeFailure, which guarded turns into an error text. The packed columns stay
 * raw bytes here, and the declared counts are stored without being compared with them.
 */
#include "pdb/mmtf/schema.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "core/span/utf8.hpp"
#include "pdb/mmtf/msgpack.hpp"

namespace korvalin::pdb::mmtf::schema {

// The index of a name is its meaning everywhere else: the case number in file_field, the slot in
// the array form, the integer key in the map form and the literal index in encode_fields. Moving
// or inserting a name shifts all of these, and required_key as well.
const std::array<std::string_view, kKeyCount> kKeys = {
    "mmtfVersion",    "mmtfProducer",        "structureId",       "title",         "unitCell",
    "spaceGroup",     "experimentalMethods", "resolution",        "numBonds",      "numAtoms",
    "numGroups",      "numChains",           "numModels",         "groupList",     "bondAtomList",
    "bondOrderList",  "bondResonanceList",   "xCoordList",        "yCoordList",    "zCoordList",
    "bFactorList",    "atomIdList",          "altLocList",        "occupancyList", "groupIdList",
    "groupTypeList",  "insCodeList",         "sequenceIndexList", "chainIdList",   "chainNameList",
    "groupsPerChain", "chainsPerModel",      "entityList"};

namespace {

using msgpack::DecodeFailure;
using msgpack::Item;
using msgpack::Kind;
using msgpack::Reader;

// Indexes match the cases of group_field and the kRequired list of read_group; positions 3 to 5
// must stay consecutive because the encoder reaches them as 3 + k.
constexpr std::array<std::string_view, 9> kGroupKeys = {"formalChargeList", "atomNameList",     "elementList",
                                                        "bondAtomList",     "bondOrderList",    "bondResonanceList",
                                                        "groupName",        "singleLetterCode", "chemCompType"};
constexpr std::array<std::string_view, 4> kEntityKeys = {"chainIndexList", "description", "type", "sequence"};
constexpr std::array<std::string_view, 2> kAssemblyKeys = {"transformList", "name"};
constexpr std::array<std::string_view, 2> kTransformKeys = {"chainIndexList", "matrix"};
// Kept out of kKeys, so the list has no position: it can be named in the map form only, and
// key_position reports it as unknown.
constexpr std::string_view kAssemblyListKey = "bioAssemblyList";

// Positions 0, 1, 8-13, 17-19, 24, 25, 28, 30, 31.
constexpr bool required_key(std::size_t pos) noexcept {
    // These sixteen positions are the ones encode_fields writes unconditionally, which is where
    // the 16 in its map header count comes from. Changing a field between required and optional
    // means changing both places.
    return pos <= 1 || (pos >= 8 && pos <= 13) || (pos >= 17 && pos <= 19) || pos == 24 || pos == 25 || pos == 28 ||
           pos == 30 || pos == 31;
}

// Unwinds through every nested reader at once, up to guarded or to the catch in
// read_assembly_list.
[[noreturn]] void fail(std::string text) { throw DecodeFailure{std::move(text)}; }

// Being noreturn lets value functions end with this call and no return statement after it.
[[noreturn]] void expected_kind(std::string_view what, const Item& item) {
    fail(std::string("expected ") + std::string(what) + ", found " + std::string(msgpack::kind_name(item.kind)));
}

// Reserve for at most 1 MiB worth of elements before they arrive.
template <typename T>
void reserve_bounded(std::vector<T>& v, std::size_t declared) {
    // The declared count comes from a header of a few bytes and may be far larger than the input.
    // For 4-byte integers the cap is 1048576 / 4 = 262144 elements; a longer list still loads, as
    // push_back grows the vector once elements really arrive.
    v.reserve(std::min<std::size_t>(declared, (std::size_t{1} << 20) / sizeof(T)));
}

// A view of the item's bytes with no copy and no UTF-8 check, so it suits comparing keys; text
// that is stored goes through text_value.
std::string_view as_text(std::span<const std::uint8_t> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

bool is_integer(const Item& item) { return item.kind == Kind::UInt || item.kind == Kind::Int; }

// Accepts both integer kinds, as the same number may arrive as either. The range test comes before
// the cast, so 2147483647 passes and 2147483648 fails instead of wrapping to a negative count.
std::int32_t int_value(const Item& item) {
    if (item.kind == Kind::UInt) {
        if (item.u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            fail("integer " + std::to_string(item.u) + " is outside the 32-bit integer range");
        }
        return static_cast<std::int32_t>(item.u);
    }
    if (item.kind == Kind::Int) {
        if (item.i < std::numeric_limits<std::int32_t>::min() || item.i > std::numeric_limits<std::int32_t>::max()) {
            fail("integer " + std::to_string(item.i) + " is outside the 32-bit integer range");
        }
        return static_cast<std::int32_t>(item.i);
    }
    expected_kind("a 32-bit integer", item);
}

// Integers are accepted where a float is expected. The result has float precision, so an integer
// above 2^24 may be rounded: 16777217 becomes 16777216. Nil is refused like any other kind.
float float_value(const Item& item) {
    switch (item.kind) {
        case Kind::F32:
        case Kind::F64: return static_cast<float>(item.f);
        case Kind::UInt: return static_cast<float>(item.u);
        case Kind::Int: return static_cast<float>(item.i);
        default: expected_kind("a float", item);
    }
}

// A byte string is accepted as text too, and both kinds pass the same UTF-8 check before the bytes
// are copied out.
std::string text_value(const Item& item) {
    if (item.kind != Kind::Str && item.kind != Kind::Bin) expected_kind("a text", item);
    const std::string_view text = as_text(item.bytes);
    if (!core::is_valid_utf8(text)) fail("a text is not valid UTF-8");
    return std::string(text);
}

std::int32_t read_int(Reader& r) { return int_value(r.next()); }
std::string read_text(Reader& r) { return text_value(r.next()); }

// An array (or bin) whose elements come from `element`; `bin_ok` decides
// what a bin stands for.
template <typename T, typename Element, typename FromBin>
std::vector<T> read_list(Reader& r, const Item& item, std::string_view what, Element element, FromBin from_bin) {
    std::vector<T> out;
    // A byte string has no element items to step through, so it is converted from the bytes
    // already in the item, without enter, leave or further reads.
    if (item.kind == Kind::Bin) return from_bin(item);
    if (item.kind != Kind::Array) expected_kind(what, item);
    // Enter and leave bracket the elements of a container. When an element throws, leave is not
    // reached; that does no harm because the catching function drops the Reader.
    r.enter();
    reserve_bounded(out, item.count);
    for (std::uint32_t k = 0; k < item.count; ++k) out.push_back(element(r));
    r.leave();
    return out;
}

std::vector<std::int32_t> int_list(Reader& r, const Item& item) {
    // A byte string stands for a list of unsigned bytes, so the two bytes 1 and 255 give the
    // integers 1 and 255, not 1 and -1.
    return read_list<std::int32_t>(r, item, "a list of integers", read_int, [](const Item& b) {
        return std::vector<std::int32_t>(b.bytes.begin(), b.bytes.end());
    });
}

std::vector<float> float_list(Reader& r, const Item& item) {
    return read_list<float>(
        r, item, "a list of floats", [](Reader& rr) { return float_value(rr.next()); },
        [](const Item& b) {
            std::vector<float> v;
            v.reserve(b.bytes.size());
            for (std::uint8_t x : b.bytes) v.push_back(static_cast<float>(x));
            return v;
        });
}

template <typename T>
std::vector<T> empty_bin_only(const Item& b, std::string_view what) {
    // A byte cannot be a text or a record, so an empty byte string can stand for an empty list,
    // while one with content is an error.
    if (!b.bytes.empty()) fail("expected " + std::string(what) + ", found a non-empty byte string");
    return {};
}

std::vector<std::string> text_list(Reader& r, const Item& item) {
    return read_list<std::string>(r, item, "a list of texts", read_text,
                                  [](const Item& b) { return empty_bin_only<std::string>(b, "a list of texts"); });
}

// A column may come as a byte string, as a text or as an array of integers. Text is copied byte
// for byte with no UTF-8 check, since the content is binary.
Bytes bytes_value(Reader& r, const Item& item) {
    if (item.kind == Kind::Bin || item.kind == Kind::Str) return Bytes(item.bytes.begin(), item.bytes.end());
    if (item.kind != Kind::Array) expected_kind("a byte string", item);
    r.enter();
    Bytes out;
    // A declared count reserves at most 4096 bytes up front; longer arrays grow as their elements
    // are read.
    out.reserve(std::min<std::uint32_t>(item.count, 4096));
    for (std::uint32_t k = 0; k < item.count; ++k) {
        const Item e = r.next();
        if (!is_integer(e)) expected_kind("a byte", e);
        // The two integer kinds are tested in their own fields: a signed item needs both bounds,
        // an unsigned one just the upper. 255 passes, 256 and -1 fail.
        if (e.kind == Kind::Int ? (e.i < 0 || e.i > 255) : e.u > 255) fail("a byte string element is outside 0 to 255");
        out.push_back(static_cast<std::uint8_t>(e.kind == Kind::Int ? e.i : static_cast<std::int64_t>(e.u)));
    }
    r.leave();
    return out;
}

// Identifies a record key: the field position, `names.size()` for a key
// that names nothing.
std::size_t key_position(const Item& key, std::span<const std::string_view> names) {
    // A key may be a name or an unsigned position: in the file table both "numBonds" and 8 give
    // position 8. An unknown name or a position past the end gives names.size(), which callers
    // skip, whereas a key of another kind, a negative integer included, is an error.
    switch (key.kind) {
        case Kind::Str:
        case Kind::Bin: {
            const std::string_view text = as_text(key.bytes);
            for (std::size_t k = 0; k < names.size(); ++k) {
                if (names[k] == text) return k;
            }
            return names.size();
        }
        case Kind::UInt: return key.u < names.size() ? static_cast<std::size_t>(key.u) : names.size();
        default: expected_kind("a key", key);
    }
}

// Reads a map or positional-array record. `field(position, item)` reads one
// value whose header was taken. `min_len` is the shortest accepted array.
template <typename Record, typename Field, typename Finish>
Record read_record(Reader& r, const Item& item, std::string_view record, std::span<const std::string_view> names,
                   Field field, Finish finish, std::size_t min_len) {
    // Tracks positions, not key spellings, so a field given once by name and once by number counts
    // as a duplicate.
    std::vector<bool> seen(names.size(), false);
    Record out{};
    if (item.kind == Kind::Map) {
        r.enter();
        for (std::uint32_t k = 0; k < item.count; ++k) {
            const Item key = r.next();
            const std::size_t pos = key_position(key, names);
            if (pos == names.size()) {
                // The value of an unknown key has to be consumed, or the next turn of the loop
                // would read it as a key.
                r.skip_value();
                continue;
            }
            if (seen[pos]) fail("duplicate key \"" + std::string(names[pos]) + "\" in " + std::string(record));
            seen[pos] = true;
            // Takes the value's header here and leaves the contents to `field`, which must consume
            // them completely so that the Reader stands at the next key.
            field(out, pos, r.next());
        }
        r.leave();
    } else if (item.kind == Kind::Array || item.kind == Kind::Bin) {
        // A byte string stands for an array of its bytes as unsigned integers.
        const bool bin = item.kind == Kind::Bin;
        const std::size_t n = bin ? item.bytes.size() : item.count;
        // The array form is held to its shortest length here, the map form by `finish`. With nine
        // names and a min_len of 9, a Group array has to hold exactly nine elements.
        if (n < min_len) fail(std::string(record) + " array is too short");
        if (!bin) r.enter();
        const std::size_t used = std::min(n, names.size());
        for (std::size_t k = 0; k < used; ++k) {
            Item e;
            if (bin) {
                // Each byte is wrapped as an unsigned integer item, so a field that wants a list
                // or a text refuses it. An empty byte string therefore gives an Entity with
                // default fields, as its min_len is 0, while one with any bytes fails at the first
                // field.
                e.kind = Kind::UInt;
                e.u = item.bytes[k];
            } else {
                e = r.next();
            }
            seen[k] = true;
            field(out, k, e);
        }
        // Checked after the named positions are read, so a bad field is reported in preference to
        // the excess length.
        if (n > names.size()) fail(std::string(record) + " array is too long");
        if (!bin) r.leave();
    } else {
        expected_kind("a " + std::string(record) + " record", item);
    }
    // Runs for both forms once all fields are in, so it can check missing keys and conditions on
    // the finished record.
    finish(out, seen);
    return out;
}

void group_field(Reader& r, Group& g, std::size_t pos, const Item& v) {
    switch (pos) {
        case 0: g.formal_charges = int_list(r, v); break;
        case 1: g.atom_names = text_list(r, v); break;
        case 2:
            // Nil is accepted for the element list alone and means absent, which differs from an
            // empty list. The other fields of a group refuse nil, so an array-form group without
            // bonds gives empty lists at positions 3 to 5.
            if (v.kind == Kind::Nil) g.elements.reset();
            else g.elements = text_list(r, v);
            break;
        case 3: g.bond_atoms = int_list(r, v); break;
        case 4: g.bond_orders = int_list(r, v); break;
        case 5: g.bond_resonances = int_list(r, v); break;
        case 6: g.group_name = text_value(v); break;
        case 7: g.single_letter_code = text_value(v); break;
        default: g.chem_comp_type = text_value(v); break;
    }
}

Group read_group(Reader& r, const Item& item) {
    // The element and bond lists, positions 2 to 5, may be left out of a map; the encoder leaves
    // them out in the same way.
    static constexpr std::array<std::size_t, 5> kRequired = {0, 1, 6, 7, 8};
    auto field = [&r](Group& g, std::size_t pos, const Item& v) { group_field(r, g, pos, v); };
    auto finish = [](Group&, const std::vector<bool>& seen) {
        for (std::size_t pos : kRequired) {
            if (!seen[pos]) fail("missing key \"" + std::string(kGroupKeys[pos]) + "\" in Group");
        }
    };
    return read_record<Group>(r, item, "Group", kGroupKeys, field, finish, 9);
}

Entity read_entity(Reader& r, const Item& item) {
    auto field = [&r](Entity& e, std::size_t pos, const Item& v) {
        switch (pos) {
            case 0: e.chain_indices = int_list(r, v); break;
            case 1: e.description = text_value(v); break;
            case 2: e.type = text_value(v); break;
            default: e.sequence = text_value(v); break;
        }
    };
    // No key is required: whatever an entity leaves out keeps its default value.
    auto finish = [](Entity&, const std::vector<bool>&) {};
    return read_record<Entity>(r, item, "Entity", kEntityKeys, field, finish, 0);
}

template <typename T, typename One>
std::vector<T> record_list(Reader& r, const Item& item, std::string_view what, One one) {
    // Each element's header is taken here and handed to `one`, which reads the rest of that
    // record.
    return read_list<T>(
        r, item, what, [&](Reader& rr) { return one(rr, rr.next()); },
        [&](const Item& b) { return empty_bin_only<T>(b, what); });
}

// Keeps the full width of a 64-bit value, where float_value would narrow it.
double double_value(const Item& item) {
    switch (item.kind) {
        case Kind::F32:
        case Kind::F64: return item.f;
        case Kind::UInt: return static_cast<double>(item.u);
        case Kind::Int: return static_cast<double>(item.i);
        default: expected_kind("a float", item);
    }
}

AssemblyTransform read_transform(Reader& r, const Item& item) {
    auto field = [&r](AssemblyTransform& t, std::size_t pos, const Item& v) {
        if (pos == 0) {
            t.chain_indices = int_list(r, v);
        } else {
            t.matrix = read_list<double>(
                r, v, "a list of floats", [](Reader& rr) { return double_value(rr.next()); },
                [](const Item& b) { return empty_bin_only<double>(b, "a list of floats"); });
        }
    };
    auto finish = [](AssemblyTransform& t, const std::vector<bool>& seen) {
        for (std::size_t pos = 0; pos < kTransformKeys.size(); ++pos) {
            if (!seen[pos]) fail("missing key \"" + std::string(kTransformKeys[pos]) + "\" in Transform");
        }
        // Comes after the missing-key test, so an absent matrix is named as missing. An empty byte
        // string is read as an empty list and fails here with 0 values.
        if (t.matrix.size() != 16)
            fail("a Transform matrix holds " + std::to_string(t.matrix.size()) + " values, not 16");
    };
    return read_record<AssemblyTransform>(r, item, "Transform", kTransformKeys, field, finish, 2);
}

BioAssembly read_assembly(Reader& r, const Item& item) {
    auto field = [&r](BioAssembly& a, std::size_t pos, const Item& v) {
        if (pos == 0)
            a.transforms = record_list<AssemblyTransform>(r, v, "a list of Transform records", read_transform);
        else a.name = text_value(v);
    };
    auto finish = [](BioAssembly&, const std::vector<bool>& seen) {
        for (std::size_t pos = 0; pos < kAssemblyKeys.size(); ++pos) {
            if (!seen[pos]) fail("missing key \"" + std::string(kAssemblyKeys[pos]) + "\" in BioAssembly");
        }
    };
    return read_record<BioAssembly>(r, item, "BioAssembly", kAssemblyKeys, field, finish, 2);
}

// The assembly list on its own bytes: a list that does not decode is left
// out with its reason, and the rest of the file is read as before.
void read_assembly_list(Reader& r, File& f) {
    // Takes the whole value from the main Reader first, so the outer read goes on at the next key
    // however the list turns out. The call is outside the try: a DecodeFailure thrown by it ends
    // the read of the file.
    const std::span<const std::uint8_t> bytes = r.value_bytes();
    try {
        // A second Reader over just these bytes keeps a failure halfway through a record from
        // leaving the main Reader in the middle of the list.
        Reader list(bytes);
        const Item item = list.next();
        // Nil leaves both the list and the failure text unset, so a later key of the same name
        // would still be read.
        if (item.kind == Kind::Nil) return;
        f.bio_assemblies = record_list<BioAssembly>(list, item, "a list of BioAssembly records", read_assembly);
    } catch (DecodeFailure& failure) {
        // Afterwards either the list or the failure text is set, not both, and no partly read list
        // remains.
        f.bio_assemblies.reset();
        f.bio_assembly_failure = std::move(failure.text);
    }
}

void file_field(Reader& r, File& f, std::size_t pos, const Item& v) {
    // Nil is handled before the switch, so no case has to deal with it at the top level. The
    // caller has already marked the key as seen: an optional key given as nil still makes a second
    // one a duplicate.
    if (v.kind == Kind::Nil) {
        if (required_key(pos)) fail("expected a value for \"" + std::string(kKeys[pos]) + "\", found nil");
        return;  // an optional key given as nil stays absent
    }
    // The case numbers are indexes into kKeys, and default is position 32, the entity list.
    // Callers pass positions below kKeyCount only, so nothing unknown ends up there.
    switch (pos) {
        case 0: f.mmtf_version = text_value(v); break;
        case 1: f.mmtf_producer = text_value(v); break;
        case 2: f.structure_id = text_value(v); break;
        case 3: f.title = text_value(v); break;
        case 4: f.unit_cell = float_list(r, v); break;
        case 5: f.space_group = text_value(v); break;
        case 6: f.experimental_methods = text_list(r, v); break;
        case 7: f.resolution = float_value(v); break;
        case 8: f.num_bonds = int_value(v); break;
        case 9: f.num_atoms = int_value(v); break;
        case 10: f.num_groups = int_value(v); break;
        case 11: f.num_chains = int_value(v); break;
        case 12: f.num_models = int_value(v); break;
        case 13: f.group_list = record_list<Group>(r, v, "a list of Group records", read_group); break;
        case 14: f.bond_atom_list = bytes_value(r, v); break;
        case 15: f.bond_order_list = bytes_value(r, v); break;
        case 16: f.bond_resonance_list = bytes_value(r, v); break;
        case 17: f.x_coord_list = bytes_value(r, v); break;
        case 18: f.y_coord_list = bytes_value(r, v); break;
        case 19: f.z_coord_list = bytes_value(r, v); break;
        case 20: f.b_factor_list = bytes_value(r, v); break;
        case 21: f.atom_id_list = bytes_value(r, v); break;
        case 22: f.alt_loc_list = bytes_value(r, v); break;
        case 23: f.occupancy_list = bytes_value(r, v); break;
        case 24: f.group_id_list = bytes_value(r, v); break;
        case 25: f.group_type_list = bytes_value(r, v); break;
        case 26: f.ins_code_list = bytes_value(r, v); break;
        case 27: f.sequence_index_list = bytes_value(r, v); break;
        case 28: f.chain_id_list = bytes_value(r, v); break;
        case 29: f.chain_name_list = bytes_value(r, v); break;
        case 30: f.groups_per_chain = int_list(r, v); break;
        case 31: f.chains_per_model = int_list(r, v); break;
        default: f.entity_list = record_list<Entity>(r, v, "a list of Entity records", read_entity); break;
    }
}

File read_file(Reader& r) {
    const Item top = r.next();
    // Unlike the nested records, a file given as a byte string is refused.
    if (top.kind != Kind::Map && top.kind != Kind::Array) expected_kind("a File map", top);
    std::array<bool, kKeyCount> seen{};
    File f;
    r.enter();
    if (top.kind == Kind::Map) {
        for (std::uint32_t k = 0; k < top.count; ++k) {
            const Item key = r.next();
            const std::size_t pos = key_position(key, kKeys);
            if (pos == kKeyCount) {
                const bool list =
                    (key.kind == Kind::Str || key.kind == Kind::Bin) && as_text(key.bytes) == kAssemblyListKey;
                // The first list that was decoded or failed stands; further ones are skipped
                // rather than reported as duplicates, unlike the keys of the table.
                if (list && !f.bio_assemblies && !f.bio_assembly_failure) read_assembly_list(r, f);
                else r.skip_value();
                continue;
            }
            if (seen[pos]) fail("duplicate key \"" + std::string(kKeys[pos]) + "\" in File");
            seen[pos] = true;
            file_field(r, f, pos, r.next());
        }
    } else {
        // The array may stop early if the positions left out are optional. Position 31 is
        // required, so 32 elements suffice and leave the entity list absent, 31 fail naming
        // "chainsPerModel", and 34 fail as too long after the first 33 are read.
        const std::size_t n = std::min<std::size_t>(top.count, kKeyCount);
        for (std::size_t k = 0; k < n; ++k) {
            seen[k] = true;
            file_field(r, f, k, r.next());
        }
        for (std::size_t k = n; k < kKeyCount; ++k) {
            if (required_key(k)) fail("File array ends before \"" + std::string(kKeys[k]) + "\"");
        }
        if (top.count > kKeyCount) fail("File array is longer than 33 elements");
    }
    r.leave();
    // Matters for the map form, where keys come in any order and absence shows only at the end;
    // the array form has passed the same test by length.
    for (std::size_t k = 0; k < kKeyCount; ++k) {
        if (required_key(k) && !seen[k]) fail("missing key \"" + std::string(kKeys[k]) + "\" in File");
    }
    return f;
}

template <typename T, typename Read>
std::expected<T, std::string> guarded(std::span<const std::uint8_t> input, Read read) {
    // The boundary where the internal exception becomes a returned error. DecodeFailure alone is
    // caught, so others, such as a failed allocation, pass through to the caller.
    try {
        Reader r(input);
        return read(r);
    } catch (DecodeFailure& failure) {
        return std::unexpected(std::move(failure.text));
    }
}

// ---- encoding ----

void put_int_list(std::string& out, std::span<const std::int32_t> values) {
    msgpack::put_array_header(out, values.size());
    for (std::int32_t v : values) msgpack::put_int(out, v);
}

void put_text_list(std::string& out, std::span<const std::string> values) {
    msgpack::put_array_header(out, values.size());
    for (const std::string& v : values) msgpack::put_str(out, v);
}

void put_key(std::string& out, std::string_view key) { msgpack::put_str(out, key); }

void put_text_entry(std::string& out, std::string_view key, std::string_view text) {
    put_key(out, key);
    msgpack::put_str(out, text);
}

// Appends every key of the file in table order, calling `flush` after each.
template <typename Flush>
void encode_fields(std::string& out, const File& f, Flush flush) {
    // A MessagePack map states its entry count before its entries, so the optional fields are
    // counted first. This list must match the conditional writes below, or a reader would stop
    // early or run past the map.
    std::size_t present = 0;
    auto count = [&](const auto& opt) { present += opt.has_value() ? 1 : 0; };
    count(f.structure_id);
    count(f.title);
    count(f.unit_cell);
    count(f.space_group);
    count(f.experimental_methods);
    count(f.resolution);
    count(f.bond_atom_list);
    count(f.bond_order_list);
    count(f.bond_resonance_list);
    count(f.b_factor_list);
    count(f.atom_id_list);
    count(f.alt_loc_list);
    count(f.occupancy_list);
    count(f.ins_code_list);
    count(f.sequence_index_list);
    count(f.chain_name_list);
    count(f.entity_list);
    count(f.bio_assemblies);
    // For example, a file with just a title and a resolution gets 16 + 2 = 18 entries. The most is
    // 16 + 18 = 34: the 33 table keys and the assembly list.
    msgpack::put_map16_header(out, static_cast<std::uint16_t>(16 + present));
    auto text = [&](std::size_t pos, std::string_view v) { put_text_entry(out, kKeys[pos], v); };
    auto opt_text = [&](std::size_t pos, const std::optional<std::string>& v) {
        if (v) text(pos, *v);
    };
    auto integer = [&](std::size_t pos, std::int32_t v) {
        put_key(out, kKeys[pos]);
        msgpack::put_int(out, v);
    };
    auto bytes = [&](std::size_t pos, const Bytes& v) {
        put_key(out, kKeys[pos]);
        msgpack::put_bin(out, v);
        // Columns are the large entries, so a chance to drain follows each one; `out` may be empty
        // afterwards, and nothing below may rely on earlier content.
        flush();
    };
    auto opt_bytes = [&](std::size_t pos, const std::optional<Bytes>& v) {
        if (v) bytes(pos, *v);
    };
    text(0, f.mmtf_version);
    text(1, f.mmtf_producer);
    opt_text(2, f.structure_id);
    opt_text(3, f.title);
    if (f.unit_cell) {
        put_key(out, kKeys[4]);
        msgpack::put_array_header(out, f.unit_cell->size());
        for (float v : *f.unit_cell) msgpack::put_f32(out, v);
    }
    opt_text(5, f.space_group);
    if (f.experimental_methods) {
        put_key(out, kKeys[6]);
        put_text_list(out, *f.experimental_methods);
    }
    if (f.resolution) {
        put_key(out, kKeys[7]);
        msgpack::put_f32(out, *f.resolution);
    }
    integer(8, f.num_bonds);
    integer(9, f.num_atoms);
    integer(10, f.num_groups);
    integer(11, f.num_chains);
    integer(12, f.num_models);
    put_key(out, kKeys[13]);
    msgpack::put_array_header(out, f.group_list.size());
    // Groups are appended without a flush between them, so the buffer holds the full group list
    // before it can drain.
    for (const Group& g : f.group_list) encode(out, g);
    flush();
    opt_bytes(14, f.bond_atom_list);
    opt_bytes(15, f.bond_order_list);
    opt_bytes(16, f.bond_resonance_list);
    bytes(17, f.x_coord_list);
    bytes(18, f.y_coord_list);
    bytes(19, f.z_coord_list);
    opt_bytes(20, f.b_factor_list);
    opt_bytes(21, f.atom_id_list);
    opt_bytes(22, f.alt_loc_list);
    opt_bytes(23, f.occupancy_list);
    bytes(24, f.group_id_list);
    bytes(25, f.group_type_list);
    opt_bytes(26, f.ins_code_list);
    opt_bytes(27, f.sequence_index_list);
    bytes(28, f.chain_id_list);
    opt_bytes(29, f.chain_name_list);
    put_key(out, kKeys[30]);
    put_int_list(out, f.groups_per_chain);
    put_key(out, kKeys[31]);
    put_int_list(out, f.chains_per_model);
    if (f.entity_list) {
        put_key(out, kKeys[32]);
        msgpack::put_array_header(out, f.entity_list->size());
        for (const Entity& e : *f.entity_list) encode(out, e);
    }
    // Written last under its own name, as it has no table position. An undecodable list leaves
    // only its failure text in the File, and that text is not written.
    if (f.bio_assemblies) {
        put_key(out, kAssemblyListKey);
        msgpack::put_array_header(out, f.bio_assemblies->size());
        for (const BioAssembly& assembly : *f.bio_assemblies) {
            msgpack::put_map_header(out, 2);
            put_key(out, kAssemblyKeys[0]);
            msgpack::put_array_header(out, assembly.transforms.size());
            for (const AssemblyTransform& t : assembly.transforms) {
                msgpack::put_map_header(out, 2);
                put_key(out, kTransformKeys[0]);
                put_int_list(out, t.chain_indices);
                put_key(out, kTransformKeys[1]);
                msgpack::put_array_header(out, t.matrix.size());
                // Matrix values are doubles in memory but go out as 32-bit floats, so 0.1 reads
                // back as the nearest float and not as the same double.
                for (const double v : t.matrix) msgpack::put_f32(out, static_cast<float>(v));
            }
            put_text_entry(out, kAssemblyKeys[1], assembly.name);
        }
    }
    flush();
}

}  // namespace

std::size_t GroupHash::operator()(const Group& g) const noexcept {
    // Each step xors and then multiplies, so the order of values affects the result. Two groups
    // with equal fields hash alike because nothing but field contents goes in; a field added to
    // Group's comparison may be left out here, but one the comparison ignores must not be added.
    std::size_t h = 1469598103934665603ull;
    auto mix = [&h](std::size_t v) { h = (h ^ v) * 1099511628211ull; };
    auto ints = [&](const std::vector<std::int32_t>& v) {
        // Mixing the length first marks where one list ends and the next begins: bond atoms {1, 2}
        // with no orders and bond atoms {1} with orders {2} feed different sequences.
        mix(v.size());
        for (std::int32_t x : v) mix(static_cast<std::uint32_t>(x));
    };
    auto texts = [&](const std::vector<std::string>& v) {
        mix(v.size());
        for (const auto& s : v) mix(std::hash<std::string>{}(s));
    };
    ints(g.formal_charges);
    texts(g.atom_names);
    // Tells an absent element list from a present but empty one.
    mix(g.elements.has_value());
    if (g.elements) texts(*g.elements);
    ints(g.bond_atoms);
    ints(g.bond_orders);
    ints(g.bond_resonances);
    mix(std::hash<std::string>{}(g.group_name));
    mix(std::hash<std::string>{}(g.single_letter_code));
    mix(std::hash<std::string>{}(g.chem_comp_type));
    return h;
}

std::expected<File, std::string> deserialize(std::span<const std::uint8_t> input) {
    return guarded<File>(input, [](Reader& r) { return read_file(r); });
}

std::expected<Group, std::string> deserialize_group(std::span<const std::uint8_t> input) {
    return guarded<Group>(input, [](Reader& r) { return read_group(r, r.next()); });
}

std::expected<Entity, std::string> deserialize_entity(std::span<const std::uint8_t> input) {
    return guarded<Entity>(input, [](Reader& r) { return read_entity(r, r.next()); });
}

void encode(std::string& out, const Group& g) {
    // The count has to agree with the conditions on the writes below. A group with elements, bond
    // atoms and bond orders but no resonances has 5 + 1 + 1 + 1 = 8 entries.
    const std::size_t n = 5 + (g.elements ? 1 : 0) + (g.bond_atoms.empty() ? 0 : 1) + (g.bond_orders.empty() ? 0 : 1) +
                          (g.bond_resonances.empty() ? 0 : 1);
    msgpack::put_map_header(out, n);
    put_key(out, kGroupKeys[0]);
    put_int_list(out, g.formal_charges);
    put_key(out, kGroupKeys[1]);
    put_text_list(out, g.atom_names);
    if (g.elements) {
        put_key(out, kGroupKeys[2]);
        put_text_list(out, *g.elements);
    }
    const std::array<const std::vector<std::int32_t>*, 3> bonds = {&g.bond_atoms, &g.bond_orders, &g.bond_resonances};
    for (std::size_t k = 0; k < 3; ++k) {
        // An empty list is left out, and reading a map without the key gives an empty list again.
        // Elements are tested for presence instead, so an empty element list is written and stays
        // distinct from an absent one.
        if (bonds[k]->empty()) continue;
        put_key(out, kGroupKeys[3 + k]);
        put_int_list(out, *bonds[k]);
    }
    put_text_entry(out, kGroupKeys[6], g.group_name);
    put_text_entry(out, kGroupKeys[7], g.single_letter_code);
    put_text_entry(out, kGroupKeys[8], g.chem_comp_type);
}

void encode(std::string& out, const Entity& e) {
    // All four keys are written even when their values are empty, so the count is fixed.
    msgpack::put_map_header(out, 4);
    put_key(out, kEntityKeys[0]);
    put_int_list(out, e.chain_indices);
    put_text_entry(out, kEntityKeys[1], e.description);
    put_text_entry(out, kEntityKeys[2], e.type);
    put_text_entry(out, kEntityKeys[3], e.sequence);
}

void encode(std::string& out, const File& file) {
    // The flush does nothing, so the whole encoded file collects in `out`, after whatever it
    // already held.
    encode_fields(out, file, [] {});
}

std::expected<void, std::string> serialize(const File& file, core::ByteWriter& sink) {
    std::string buffer;
    std::optional<std::string> failure;
    auto flush = [&] {
        // Chunks go to the sink once 65536 bytes have gathered, which avoids a write per column
        // for small files. After a failed write this returns at once: the sink gets nothing more
        // and the first error is the one reported.
        if (failure || buffer.size() < (std::size_t{1} << 16)) return;
        if (auto w = sink.write_all(buffer); !w) failure = std::string(w.error().message());
        buffer.clear();
    };
    encode_fields(buffer, file, flush);
    // Writes the rest that stayed under the threshold; a file smaller than 64 KiB is written
    // entirely here.
    if (!failure && !buffer.empty()) {
        if (auto w = sink.write_all(buffer); !w) failure = std::string(w.error().message());
    }
    // Chunks written before the failure are not taken back, so on an error the sink may hold the
    // beginning of a file.
    if (failure) return std::unexpected(std::move(*failure));
    return {};
}

}  // namespace korvalin::pdb::mmtf::schema

/*
 * Checks the MMTF schema layer at byte level: what the encoder writes, what the decoder accepts
 * and the text it gives when it refuses. The file-map tests start from a small valid file, which
 * split cuts into raw key and value bytes; a test changes or adds entries, join puts them behind a
 * fresh map header, and decode_failure reports the outcome. A case therefore differs from a good
 * file in just the entries it touches. The record tests apply the same steps to hand-written Group
 * maps and also feed in arrays whose values are taken by position.
 */
#include <gtest/gtest.h>

#include "mmtf_fixture.hpp"
#include "pdb/mmtf/msgpack.hpp"

namespace korvalin::pdb::mmtf {
namespace {

using namespace testing;

// A literal with its embedded zero bytes.
template <std::size_t N>
std::string raw(const char (&text)[N]) {
    // N counts the terminating zero, so N - 1 keeps just the written bytes. Building from the
    // pointer alone would stop at the first zero: raw("\x91\x00") has two bytes, not one.
    return std::string(text, N - 1);
}

// The raw key and value bytes of every entry of an encoded map.
using Entries = std::vector<std::pair<std::string, std::string>>;

// The input must begin with a map header, since header.count is used without looking at the kind.
// skip_value passes over one whole value, nested containers included, so the offsets before and
// after it bound the raw bytes of a key or a value.
Entries split(const std::string& map) {
    const std::vector<std::uint8_t> input = bytes(map);
    msgpack::Reader r(input);
    const auto header = r.next();
    Entries out;
    auto offset = [&] { return map.size() - r.remaining(); };
    for (std::uint32_t k = 0; k < header.count; ++k) {
        const std::size_t key_start = offset();
        r.skip_value();
        const std::size_t value_start = offset();
        r.skip_value();
        out.emplace_back(map.substr(key_start, value_start - key_start),
                         map.substr(value_start, offset() - value_start));
    }
    return out;
}

// The header is written from the number of entries, so erasing or adding entries keeps the count
// right. Order and repeated keys go out as they stand, which the duplicate-key cases need.
std::string join(const Entries& entries) {
    std::string out;
    msgpack::put_map_header(out, entries.size());
    for (const auto& [key, value] : entries) out += key + value;
    return out;
}

std::string str_key(std::string_view key) {
    std::string out;
    msgpack::put_str(out, key);
    return out;
}

// Compares encoded text keys, so a key written as an integer is not found. The callers dereference
// the result at once: the key must be present.
Entries::iterator find(Entries& entries, std::string_view key) {
    return std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == str_key(key); });
}

// Without the entity list the map holds nothing but the required keys, sixteen of them, as the
// first test reads from the header.
schema::File required_only() {
    schema::File f = make_file({water()}, {{{"A", {0}}}});
    f.entity_list.reset();
    return f;
}

// Gives the word "decoded" on success and the decoder's message otherwise, so one string
// comparison covers both outcomes.
std::string decode_failure(const std::string& input) {
    auto decoded = schema::deserialize(bytes(input));
    return decoded ? "decoded" : decoded.error();
}

TEST(MmtfFileMap, RequiredKeysAloneRoundTripAsMap16) {
    const std::string text = encoded(required_only());
    ASSERT_GE(text.size(), 3u);
    // 0xde opens a map with a 16-bit big-endian count, here 0x0010 = 16, one more than the short
    // form can hold. The explicit length 3 keeps the zero byte.
    EXPECT_EQ(text.substr(0, 3), std::string("\xde\x00\x10", 3));
    // 0xab announces a string of 11 bytes, the length of "mmtfVersion", so the version is the
    // first key written.
    EXPECT_EQ(text.substr(3, 12),
              "\xab"
              "mmtfVersion");
    auto decoded = schema::deserialize(bytes(text));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_FALSE(decoded->structure_id || decoded->title || decoded->unit_cell || decoded->b_factor_list ||
                 decoded->entity_list || decoded->chain_name_list || decoded->bond_atom_list);
    EXPECT_EQ(encoded(*decoded), text);
    // Bytes after the map are not read.
    EXPECT_TRUE(schema::deserialize(bytes(text + "\xc1garbage")));
}

// Keys may be text or a non-negative position counted from zero. Unknown keys of either form are
// skipped with their values, while a key of another type fails the whole map.
TEST(MmtfFileMap, KeyForms) {
    const Entries base = split(encoded(required_only()));
    {
        Entries e = base;
        find(e, "xCoordList")->first = "\x11";  // positive fixint 17
        EXPECT_EQ(decode_failure(join(e)), "decoded");
    }
    {
        Entries e = base;
        e.emplace_back("\x21", "\x81\xa1k\x90");  // key 33 with a nested map: skipped
        // An unknown key may even occur twice: duplicates are refused for known fields alone.
        e.emplace_back("\xa5other", "\x81\xa1k\x90");
        e.emplace_back("\xa5other", "\xc0");
        EXPECT_EQ(decode_failure(join(e)), "decoded");
    }
    // The bytes are -1, 5 in the signed 8-bit form, and a float. The second shows that the encoded
    // type decides and not the value, as a plain 5 would be a valid position.
    for (const std::string& key : {std::string("\xff"), std::string("\xd0\x05"), std::string("\xca\0\0\0\0", 5)}) {
        Entries e = base;
        e.emplace_back(key, "\xc0");
        EXPECT_NE(decode_failure(join(e)), "decoded") << key;
    }
    {
        Entries e = base;
        // A nil value still counts as the key having been seen, so the second title is a
        // duplicate.
        e.emplace_back(str_key("title"), "\xc0");
        e.emplace_back(str_key("title"), "\xa1t");
        EXPECT_EQ(decode_failure(join(e)), "duplicate key \"title\" in File");
    }
    {
        Entries e = base;
        e.emplace_back("\x03", "\xa1t");  // "title" by position, after the text key below
        e.insert(e.begin(), {str_key("title"), "\xa1t"});
        EXPECT_EQ(decode_failure(join(e)), "duplicate key \"title\" in File");
    }
    {
        Entries e = base;
        // Key names are matched by case. The renamed key becomes an unknown one and is skipped,
        // and the field then counts as missing.
        find(e, "xCoordList")->first = str_key("XCoordList");
        EXPECT_EQ(decode_failure(join(e)), "missing key \"xCoordList\" in File");
    }
    {
        Entries e = base;
        e.erase(find(e, "numAtoms"));
        e.erase(find(e, "groupList"));
        EXPECT_EQ(decode_failure(join(e)), "missing key \"numAtoms\" in File");
    }
}

TEST(MmtfFileMap, AssemblyListDecodesEncodesAndFailsAlone) {
    schema::File f = required_only();
    schema::AssemblyTransform placement;
    placement.chain_indices = {0};
    // Sixteen values row by row: a half turn about z, with the shift of 34.5 along x and 30.75
    // along y in the fourth column.
    placement.matrix = {-1, 0, 0, 34.5, 0, -1, 0, 30.75, 0, 0, 1, 0, 0, 0, 0, 1};
    f.bio_assemblies = std::vector<schema::BioAssembly>{{"1", {placement}}};
    const std::string text = encoded(f);
    auto decoded = schema::deserialize(bytes(text));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->bio_assemblies, f.bio_assemblies);
    EXPECT_EQ(encoded(*decoded), text);

    // A list that does not decode leaves its reason; the file reads on.
    Entries e = split(encoded(required_only()));
    // One assembly holding a name but no transform list. The literal is split because "\xa11"
    // would be read as a single, longer hex escape.
    e.emplace_back(str_key("bioAssemblyList"),
                   "\x91\x81\xa4name\xa1"
                   "1");
    decoded = schema::deserialize(bytes(join(e)));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_FALSE(decoded->bio_assemblies);
    EXPECT_EQ(decoded->bio_assembly_failure, "missing key \"transformList\" in BioAssembly");
}

TEST(MmtfFileMap, ValueRules) {
    const Entries base = split(encoded(required_only()));
    struct Case {
        std::string key;
        std::string value;
        bool decodes;
    };
    // The first value exceeds the signed 32-bit maximum of 2,147,483,647. A float is no count and
    // nil no version. One binary byte passes as a list of integers, and a string passes for
    // coordinates, so their content is not decoded at this step.
    const Case cases[] = {
        {"numAtoms", raw("\xce\xb2\xd0\x5e\x00"), false},  // 3,000,000,000
        {"numAtoms", raw("\xca\x41\x48\x00\x00"), false},  // 12.5
        {"mmtfVersion", "\xc0", false},
        {"groupsPerChain", "\xc4\x01\x01", true},
        {"xCoordList",
         "\xa3"
         "abc",
         true},
    };
    for (const Case& c : cases) {
        Entries e = base;
        find(e, c.key)->second = c.value;
        EXPECT_EQ(decode_failure(join(e)) == "decoded", c.decodes) << c.key;
    }
    Entries e = base;
    e.emplace_back(str_key("resolution"), "\x02");
    // Six binary bytes become six floats, each byte taken as unsigned: 0xff gives 255 and not -1.
    e.emplace_back(str_key("unitCell"), std::string("\xc4\x06\x00\x01\x02\x03\x04\xff", 8));
    auto decoded = schema::deserialize(bytes(join(e)));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->resolution, 2.0f);
    EXPECT_EQ(*decoded->unit_cell, (std::vector<float>{0, 1, 2, 3, 4, 255}));
}

TEST(MmtfFileMap, TopLevelFormsAndBadInput) {
    EXPECT_NE(decode_failure(""), "decoded");
    EXPECT_NE(decode_failure("\x05"), "decoded");
    // Nesting: 1,023 levels pass, 1,024 fail.
    auto nested = [](int levels) {
        // Makes levels - 1 arrays of one element around an empty array. The map adds a level, so
        // nested(1022) is 1,023 deep; it passes, and the complaint is then about the first missing
        // key.
        std::string inner(static_cast<std::size_t>(levels - 1), '\x91');
        inner += '\x90';
        return std::string("\x81\xa1q") + inner;  // top-level map holding an unknown key
    };
    EXPECT_EQ(decode_failure(nested(1022)), "missing key \"mmtfVersion\" in File");
    EXPECT_EQ(decode_failure(nested(1023)), "containers nest more than 1023 levels deep");
}

TEST(MmtfFileMap, ReadReportsDecodingFailures) {
    auto r = reader::read_mmtf_bytes(bytes("\x81\xabmmtfVersion\xc0"), {});
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().diagnostics.size(), 1u);
    EXPECT_EQ(summary(r.error().diagnostics.front()),
              "E1401 MMTF MessagePack could not be decoded | decoder=expected a value for \"mmtfVersion\", found nil");
}

TEST(MmtfFileMap, WrittenForms) {
    std::string out;
    // Each integer takes its shortest form: 200 needs the unsigned 8-bit form cc c8, -33 lies just
    // below the one-byte negatives and becomes d0 df, and 100 is the single byte 64.
    msgpack::put_int(out, 200);
    msgpack::put_int(out, -33);
    msgpack::put_int(out, 100);
    msgpack::put_f32(out, 1.0f);
    EXPECT_EQ(out, std::string("\xcc\xc8\xd0\xdf\x64\xca\x3f\x80\x00\x00", 10));
    schema::Group bare = group("X", {"A"}, {});
    bare.elements.reset();
    bare.bond_orders.clear();
    std::string g;
    schema::encode(g, bare);
    // The low four bits of the first byte count the keys: 5 when the optional lists are left out,
    // 9 when every list is there. An entity writes its four keys even when they are empty.
    EXPECT_EQ(static_cast<std::uint8_t>(g[0]), 0x85);
    std::string full;
    schema::Group all = water();
    all.bond_resonances = {0, 0};
    schema::encode(full, all);
    EXPECT_EQ(static_cast<std::uint8_t>(full[0]), 0x89);
    std::string entity;
    schema::encode(entity, schema::Entity{});
    EXPECT_EQ(static_cast<std::uint8_t>(entity[0]), 0x84);
    EXPECT_EQ(*schema::deserialize_group(bytes(full)), all);
}

// ---- group and entity records ----

std::string group_map(const Entries& entries) { return join(entries); }

// The keys a group cannot do without. Their order matters to the tests, as one of them erases
// groupName by its index 2.
Entries five_keys() {
    return {{str_key("formalChargeList"), raw("\x91\x00")},
            {str_key("atomNameList"), "\x91\xa1O"},
            {str_key("groupName"), "\xa3HOH"},
            {str_key("singleLetterCode"), "\xa1?"},
            {str_key("chemCompType"), "\xa5other"}};
}

// An element list that is absent and one that is nil mean the same, but an empty list is a state
// of its own and must not compare equal to them.
TEST(MmtfRecords, ElementListStatesAndDefaults) {
    Entries five = five_keys();
    std::reverse(five.begin(), five.end());  // key order does not matter
    auto absent = schema::deserialize_group(bytes(group_map(five)));
    ASSERT_TRUE(absent) << absent.error();
    EXPECT_FALSE(absent->elements);
    EXPECT_TRUE(absent->bond_atoms.empty() && absent->bond_orders.empty() && absent->bond_resonances.empty());
    Entries with_nil = five;
    with_nil.emplace_back(str_key("elementList"), "\xc0");
    EXPECT_EQ(*schema::deserialize_group(bytes(group_map(with_nil))), *absent);
    Entries with_empty = five;
    with_empty.emplace_back(str_key("elementList"), "\x90");
    auto empty = schema::deserialize_group(bytes(group_map(with_empty)));
    ASSERT_TRUE(empty);
    ASSERT_TRUE(empty->elements);
    EXPECT_TRUE(empty->elements->empty());
    EXPECT_NE(*empty, *absent);
    EXPECT_EQ(schema::deserialize_entity(bytes("\x80")), schema::Entity{});
}

TEST(MmtfRecords, MissingAndDuplicateKeys) {
    EXPECT_EQ(schema::deserialize_group(bytes("\x80")).error(), "missing key \"formalChargeList\" in Group");
    Entries no_name = five_keys();
    no_name.erase(no_name.begin() + 2);
    // The capital G makes the key unknown. Its nested map is skipped whole, and the failure is the
    // missing groupName, not a wrong value type.
    no_name.emplace_back(str_key("GroupName"), "\x81\xa1k\x90");
    EXPECT_EQ(schema::deserialize_group(bytes(group_map(no_name))).error(), "missing key \"groupName\" in Group");
    Entries twice = five_keys();
    twice.emplace_back(str_key("groupName"), "\xa3HOH");
    EXPECT_EQ(schema::deserialize_group(bytes(group_map(twice))).error(), "duplicate key \"groupName\" in Group");
    Entries by_index = five_keys();
    // groupName is field 6 counted from zero, so the position and the text name the same field
    // twice.
    by_index.emplace_back("\x06", "\xa3HOH");
    EXPECT_EQ(schema::deserialize_group(bytes(group_map(by_index))).error(), "duplicate key \"groupName\" in Group");
    Entries signed_key = five_keys();
    signed_key.emplace_back("\xff", "\xa3HOH");
    EXPECT_FALSE(schema::deserialize_group(bytes(group_map(signed_key))));
}

TEST(MmtfRecords, PositionalForms) {
    // Nine values in declaration order, like the map form.
    const std::string nine = raw("\x99\x91\x00\x91\xa1O\xc0\x90\x90\x90\xa3HOH\xa1?\xa5other");
    auto g = schema::deserialize_group(bytes(nine));
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ(g->group_name, "HOH");
    // An array of three stops before groupName and other required fields, so it is refused. An
    // entity array may be short, since its fields have defaults, but five values are one more than
    // it has.
    EXPECT_FALSE(schema::deserialize_group(bytes("\x93\x90\x90\xc0")));
    auto e =
        schema::deserialize_entity(bytes(raw("\x92\x91\x00\xa1"
                                             "d")));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->chain_indices, std::vector<std::int32_t>{0});
    EXPECT_EQ(e->description, "d");
    EXPECT_FALSE(schema::deserialize_entity(bytes("\x95\x90\xa0\xa0\xa0\xa0")));
}

}  // namespace
}  // namespace korvalin::pdb::mmtf

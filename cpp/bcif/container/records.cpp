/*
 * Turns MessagePack into an EncodedFile in one descent: the file record is read here, its blocks
 * through the shared record::read_block, and each column's encoding list and bytes through
 * read_data. The record helpers drive the descent and call back with the position of a key, and
 * the callback stores the value in the matching member. The first error ends the read and is
 * passed up, so a partly filled record is not returned.
 */
#include "bcif/container/records.hpp"

#include <array>
#include <span>
#include <string_view>

#include "bcif/codec/encoding.hpp"
#include "bcif/container/record_reader.hpp"
#include "bcif/messagepack/fields.hpp"

namespace korvalin::bcif::container {
namespace {

namespace mp = messagepack;
using mp::Form;
using mp::Header;
using mp::Reader;
using mp::Result;
using record::fail;
using record::read_list;
using record::read_record;
using record::RecordShape;
using record::store;

// The order within each list matters: the callbacks choose a member by position, so moving
// "version" behind "encoder" here would swap the two texts without any error.
constexpr std::array<std::string_view, 3> kFileKeys = {"version", "encoder", "dataBlocks"};
constexpr std::array<std::string_view, 2> kBlockKeys = {"header", "categories"};
constexpr std::array<std::string_view, 3> kCategoryKeys = {"name", "rowCount", "columns"};
constexpr std::array<std::string_view, 3> kColumnKeys = {"name", "data", "mask"};
constexpr std::array<std::string_view, 2> kDataKeys = {"encoding", "data"};

constexpr RecordShape kFile{"struct EncodedFile", "struct EncodedFile with 3 elements", kFileKeys, 3};
constexpr RecordShape kBlock{"struct EncodedBlock", "struct EncodedBlock with 2 elements", kBlockKeys, 2};
constexpr RecordShape kCategory{"struct EncodedCategory", "struct EncodedCategory with 3 elements", kCategoryKeys, 3};
constexpr RecordShape kColumn{"struct EncodedColumn", "struct EncodedColumn with 3 elements", kColumnKeys, 2};
constexpr RecordShape kData{"struct EncodedData", "struct EncodedData with 2 elements", kDataKeys, 2};

Result<codec::EncodedData> read_data(Reader& reader, const Header& h) {
    codec::EncodedData data;
    // Position 0 is "encoding" and the other position is "data", as listed in kDataKeys. A key
    // added there needs its own branch, because the last return takes whatever is left.
    auto read = read_record(reader, h, kData, [&](Reader& r, const Header& v, std::size_t at) -> Result<void> {
        if (at == 0) return store(codec::deserialize_list(r, v, false), data.encoding);
        return store(mp::read_owned_bytes(r, v), data.data);
    });
    if (!read) return fail<codec::EncodedData>(std::move(read.error()));
    return data;
}

constexpr record::Shapes kShapes{kBlock, kCategory, kColumn};

Result<EncodedBlock> read_block(Reader& reader, const Header& h) {
    return record::read_block<EncodedBlock>(reader, h, kShapes, read_data);
}

}  // namespace

Result<EncodedFile> read_encoded_file(Reader& reader) {
    auto h = reader.next();
    if (!h) return fail<EncodedFile>(std::move(h.error()));
    EncodedFile file;
    // The lambda fills `file` by reference, so `file` must outlive the call, and it is returned
    // only once the whole record has been read.
    auto read = read_record(reader, *h, kFile, [&](Reader& r, const Header& v, std::size_t at) -> Result<void> {
        if (at == 0) return store(mp::read_text(r, v), file.version);
        if (at == 1) return store(mp::read_text(r, v), file.encoder);
        return store(read_list<EncodedBlock>(r, v, read_block), file.data_blocks);
    });
    if (!read) return fail<EncodedFile>(std::move(read.error()));
    return file;
}

}  // namespace korvalin::bcif::container

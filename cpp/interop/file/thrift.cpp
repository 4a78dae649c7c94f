#include "interop/file/thrift.hpp"

namespace korvalin::interop::file {

void put_varint(std::string& out, std::uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

void CompactWriter::raw_binary(std::string_view bytes) {
    varint(bytes.size());
    out_.append(bytes);
}

void CompactWriter::field(std::int16_t id, Type type) {
    std::int16_t delta = static_cast<std::int16_t>(id - last_.back());
    if (delta > 0 && delta <= 15) {
        out_.push_back(static_cast<char>((delta << 4) | type));
    } else {
        out_.push_back(static_cast<char>(type));
        varint(zigzag(id));
    }
    last_.back() = id;
}

void CompactWriter::begin_list(std::int16_t id, Type element, std::size_t size) {
    field(id, kList);
    if (size < 15) {
        out_.push_back(static_cast<char>((size << 4) | element));
    } else {
        out_.push_back(static_cast<char>(0xF0 | element));
        varint(size);
    }
}

}  // namespace korvalin::interop::file

#pragma once
// Builds MTZ bytes from records and values for the reader tests: the
// preamble in either byte order, the data block, the header records and the
// records after END, each padded to 80 bytes.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace korvalin::xtal::testing {

struct MtzFile {
    std::size_t columns = 3;
    std::vector<float> data;          // row after row
    std::vector<std::string> header;  // up to and including END
    std::vector<std::string> after{"MTZENDOFHEADERS"};
    bool big_endian = false;
    bool wide_position = false;  // -1 at bytes 4-7, the position at 12-19
    unsigned char stamp[2] = {0x44, 0x41};

    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out(80, 0);
        std::memcpy(out.data(), "MTZ ", 4);
        const auto put = [&](std::size_t at, std::uint64_t value, int size) {
            for (int k = 0; k < size; ++k) {
                const int shift = big_endian ? 8 * (size - 1 - k) : 8 * k;
                out[at + k] = static_cast<std::uint8_t>(value >> shift);
            }
        };
        const std::uint64_t position = data.size() + 21;
        if (wide_position) {
            put(4, 0xFFFFFFFFu, 4);
            put(12, position, 8);
        } else {
            put(4, position, 4);
        }
        out[8] = big_endian ? 0x11 : stamp[0];
        out[9] = big_endian ? 0x11 : stamp[1];
        for (float value : data) {
            out.resize(out.size() + 4);
            put(out.size() - 4, std::bit_cast<std::uint32_t>(value), 4);
        }
        for (const auto* records : {&header, &after}) {
            for (std::string record : *records) {
                record.resize(80, ' ');
                out.insert(out.end(), record.begin(), record.end());
            }
        }
        return out;
    }
};

// A merged P 1 file of H, K, L and F over the rows (four values each).
inline MtzFile p1_file(std::vector<float> data, std::vector<std::string> extra = {}) {
    MtzFile file;
    file.columns = 4;
    const std::size_t rows = data.size() / 4;
    file.data = std::move(data);
    file.header = {"VERS MTZ:V1.1",
                   "TITLE small test",
                   "NCOL 4 " + std::to_string(rows) + " 0",
                   "CELL 10 20 30 90 90 90",
                   "SORT 1 2 3 0 0",
                   "SYMINF 1 1 P 1 'P 1' PG1",
                   "SYMM X,  Y,  Z",
                   "VALM NAN",
                   "COLUMN H H 0 1 0",
                   "COLUMN K H 0 1 0",
                   "COLUMN L H 0 1 0",
                   "COLUMN FP F 0 1 1",
                   "PROJECT 1 proj",
                   "CRYSTAL 1 xtal",
                   "DATASET 1 data",
                   "DCELL 1 10 20 30 90 90 90",
                   "DWAVEL 1 1.5"};
    file.header.insert(file.header.end(), extra.begin(), extra.end());
    file.header.push_back("END");
    return file;
}

}  // namespace korvalin::xtal::testing

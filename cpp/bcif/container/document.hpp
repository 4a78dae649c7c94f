#pragma once
// The BinaryCIF container read whole: data blocks of categories of encoded
// columns, owned (texts and payloads are copied out of the input), and its
// conversion into a generic CIF text document.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bcif/codec/decode.hpp"
#include "cif/document/document.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/io/input_buffer.hpp"
#include "core/io/limits.hpp"

namespace korvalin::bcif::container {

// A column of the container (not the encoded column of an atom chunk).
struct EncodedColumn {
    std::string name;
    codec::EncodedData data;
    std::optional<codec::EncodedData> mask;  // per row: 0 value, 1 ".", 2 "?"

    friend bool operator==(const EncodedColumn&, const EncodedColumn&) = default;
};

struct EncodedCategory {
    std::string name;  // usually with its leading underscore: "_atom_site"
    std::uint64_t row_count = 0;
    std::vector<EncodedColumn> columns;

    friend bool operator==(const EncodedCategory&, const EncodedCategory&) = default;
};

struct EncodedBlock {
    std::string header;
    std::vector<EncodedCategory> categories;

    friend bool operator==(const EncodedBlock&, const EncodedBlock&) = default;
};

struct EncodedFile {
    std::string version;
    std::string encoder;
    std::vector<EncodedBlock> data_blocks;

    friend bool operator==(const EncodedFile&, const EncodedFile&) = default;
};

// The validated container of one BinaryCIF input. Immutable once parsed.
class BinaryDocument {
public:
    // Reads one container from the start of `bytes` (bytes after it are
    // ignored), keyed or positional, under the "input bytes" and "rows per
    // category" limits (E1901 with "limit" and "value"), then checks every
    // declared element count against its category's row count. A MessagePack
    // or record failure is E1401 (E1402 for an unknown encoding kind) with
    // the reader's text as message.
    static std::expected<BinaryDocument, core::Diagnostic> parse(std::span<const std::uint8_t> bytes,
                                                                 const core::Limits& limits);

    // Decodes every column into a new document: one data block per block in
    // file order, category names without their leading underscores (a name
    // seen again in a block replaces the earlier one's columns at the earlier
    // position), columns appended by name, masked rows as "." and "?".
    std::expected<cif::Document, core::Diagnostic> to_document() const;

    const EncodedFile& file() const noexcept { return file_; }

private:
    explicit BinaryDocument(EncodedFile file) : file_(std::move(file)) {}
    EncodedFile file_;
};

// Parses the whole (already decompressed) buffer with `limits`.
std::expected<BinaryDocument, core::Diagnostic> read_document(const core::InputBuffer& input,
                                                              const core::Limits& limits);

// The largest element count a declared size may have during the conversion
// to a text document, whatever the limits of the parse (2^28).
inline constexpr std::uint64_t kConversionBound = std::uint64_t{1} << 28;

}  // namespace korvalin::bcif::container

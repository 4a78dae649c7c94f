/*
 * Turns the bytes of a grid or rotamer container into an in-memory table. Both decodes first have
 * open_container check the magic and cut the bytes into header and body, then pass the header to
 * chem::read_table, and only then walk the body record by record under its leading count byte. The
 * grid path maps value bytes through one shared density table; the rotamer path advances a
 * BodyReader and expands run-length payloads under a cell budget shared by the whole container.
 * Decoding stops at the first fault and returns it, so no partly filled table gets out.
 */
#include "validate/builtin/reference_data.hpp"

#include <cmath>
#include <cstring>

#include "chem/tables/table_text.hpp"
#include "core/span/utf8.hpp"

namespace korvalin::validate::builtin {

namespace {

using chem::TableTextError;

constexpr std::size_t kGridReserved = 8;
// Distance in bytes from one grid record to the next: 8 + 32400 = 32408.
constexpr std::size_t kGridRecord = kGridReserved + kRamaCells;

std::unexpected<TableTextError> fail(std::string_view what, std::string message, std::uint64_t line = 0) {
    return std::unexpected(TableTextError{std::move(message), what, line});
}

// Position at + 1 must lie inside `bytes`; nothing is checked here. Going through unsigned char
// keeps bytes from 0x80 up from sign-extending where char is signed. Bytes 2C 01 give 0x2C + (0x01
// << 8) = 300.
std::uint16_t u16_at(std::string_view bytes, std::size_t at) noexcept {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8));
}

std::uint32_t u32_at(std::string_view bytes, std::size_t at) noexcept {
    std::uint32_t value = 0;
    // Widening each byte before the shift lets the top one reach bit 31 without passing through a
    // signed int.
    for (std::size_t k = 0; k < 4; ++k) value |= std::uint32_t{static_cast<unsigned char>(bytes[at + k])} << (8 * k);
    return value;
}

// The header text and the body of a container of `magic`, after the checks
// every container shares.
struct Container {
    std::string_view header;
    std::string_view body;
};

std::expected<Container, TableTextError> open_container(std::string_view bytes, std::string_view magic,
                                                        std::string_view what) {
    if (bytes.size() < 4 || bytes.substr(0, 4) != magic) return fail(what, "not a table of this kind");
    if (bytes.size() < 6) return fail(what, "truncated before the header length");
    const std::size_t length = u16_at(bytes, 4);
    // The size is at least 6 here, so the subtraction cannot wrap. A header that ends exactly with
    // the bytes passes and leaves an empty body, which the decoders refuse themselves.
    if (bytes.size() - 6 < length) return fail(what, "truncated inside the header");
    const auto text = chem::text_of(what, bytes.substr(6, length));
    if (!text) return std::unexpected(text.error());
    return Container{*text, bytes.substr(6 + length)};
}

// The Ramachandran header reader: cut-off keys, no rows.
class ThresholdLines final : public chem::TableLines {
public:
    // A missing key raises no error while the lines are read, so RamaGrids::decode checks
    // afterwards that both cut-offs arrived.
    ThresholdHeader thresholds;

    std::expected<bool, TableTextError> header(std::uint64_t line, std::string_view key,
                                               std::string_view value) override {
        return thresholds.header(line, key, value);
    }
    std::expected<void, TableTextError> row(std::uint64_t line, std::string_view) override {
        return fail(RamaGrids::label, "the header takes no rows", line);
    }
};

// The byte-to-density table, built once.
const std::array<float, 256>& density_table() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> values{};
        // Starts at 1 because byte 0 keeps its initial zero and b - 1 would wrap for it. For byte
        // 128 the exponent is 127 * 6 / 254 - 6 = -3, a density of 0.001.
        for (std::size_t b = 1; b < values.size(); ++b) {
            const double exponent = static_cast<double>(b - 1) * 6.0 / 254.0 - 6.0;
            values[b] = static_cast<float>(std::pow(10.0, exponent));
        }
        return values;
    }();
    return table;
}

// One unsigned LEB128 number at `at`, moving `at` past it; none when the
// payload ends inside it or it runs past ten bytes.
std::optional<std::uint64_t> varint(std::string_view payload, std::size_t& at) noexcept {
    std::uint64_t value = 0;
    // Low groups come first: bytes 8A 01 give 10 + (1 << 7) = 138. Ten groups put the last shift
    // at 63, still within 64 bits.
    for (unsigned k = 0; k < 10; ++k) {
        if (at >= payload.size()) return std::nullopt;
        const auto byte = static_cast<unsigned char>(payload[at++]);
        value |= std::uint64_t{byte & 0x7Fu} << (7 * k);
        if ((byte & 0x80u) == 0) return value;
    }
    return std::nullopt;
}

// A reader over the rotamer body; every step fails when it would leave it.
struct BodyReader {
    std::string_view body;
    // Must not exceed body.size(), or the subtraction in take would wrap. A failed take leaves it
    // where it was.
    std::size_t at = 0;

    std::optional<std::string_view> take(std::size_t count) noexcept {
        if (body.size() - at < count) return std::nullopt;
        const std::string_view piece = body.substr(at, count);
        at += count;
        return piece;
    }
};

// One rotamer record of at most `budget` cells, or none when it is damaged.
std::optional<std::pair<std::string_view, RotamerTable>> read_record(BodyReader& reader, std::uint64_t budget) {
    // The fields are read strictly in stored order, since each length tells where the next field
    // starts. The returned name views the body while the cells are owned. After a failure the
    // reader may stand in mid-record, so decoding cannot resume from it.
    const auto name_length = reader.take(1);
    if (!name_length) return std::nullopt;
    const auto name = reader.take(static_cast<unsigned char>((*name_length)[0]));
    if (!name || core::find_utf8_error(*name)) return std::nullopt;
    const auto axis_count = reader.take(1);
    if (!axis_count) return std::nullopt;
    RotamerTable table;
    const std::size_t axes = static_cast<unsigned char>((*axis_count)[0]);
    table.axes.reserve(axes);
    // Starting at 1 means a record without axes needs exactly one cell, so its payload cannot be
    // empty.
    std::uint64_t cells = 1;
    for (std::size_t k = 0; k < axes; ++k) {
        const auto axis = reader.take(3);
        if (!axis) return std::nullopt;
        const std::uint64_t bins = u16_at(*axis, 0);
        table.axes.emplace_back(bins, static_cast<unsigned char>((*axis)[2]) == 1 ? 180.0 : 360.0);
        // Tested before multiplying, because a wrapped product could slip under the budget. An
        // axis of 0 bins skips the division and holds the product at 0, so such a record must
        // expand to no cells.
        if (bins != 0 && cells > UINT64_MAX / bins) return std::nullopt;
        cells *= bins;
    }
    const auto payload_length = reader.take(4);
    if (!payload_length) return std::nullopt;
    const auto payload = reader.take(u32_at(*payload_length, 0));
    if (!payload) return std::nullopt;
    // A few payload bytes can claim a huge run, so the size is capped before anything is allocated
    // for the cells.
    if (cells > budget) return std::nullopt;

    // Two passes: the runs are checked against the cell count before any cell
    // is stored.
    std::uint64_t total = 0;
    for (std::size_t at = 0; at < payload->size();) {
        const auto number = varint(*payload, at);
        if (!number) return std::nullopt;
        // `total` is at most `cells`, which the budget caps, and one run is below 2^62, so the sum
        // cannot wrap before it is tested. The number 138 stands for 34 cells of class 2.
        total += *number >> 2;
        if (total > cells) return std::nullopt;
    }
    // A shortfall is refused too, or the axes would describe cells that do not exist.
    if (total != cells) return std::nullopt;
    table.cells.reserve(cells);
    for (std::size_t at = 0; at < payload->size();) {
        // Dereferenced unchecked because the first pass already decoded these same bytes; the two
        // loops must keep stepping alike.
        const std::uint64_t number = *varint(*payload, at);
        table.cells.insert(table.cells.end(), number >> 2, static_cast<std::uint8_t>(number & 3u));
    }
    return std::pair{*name, std::move(table)};
}

}  // namespace

std::expected<float, TableTextError> cutoff(std::uint64_t line, std::string_view text) {
    const chem::Row row{RamaGrids::label, line};
    const auto value = row.finite(text);
    if (!value) return value;
    // Negative zero passes, because -0.0 < 0.0 is false.
    if (*value < 0.0f) return fail(RamaGrids::label, chem::concat({"`", text, "` is not a non-negative number"}), line);
    return value;
}

std::expected<bool, TableTextError> ThresholdHeader::header(std::uint64_t line, std::string_view key,
                                                            std::string_view value) {
    if (key == "favoured") {
        const auto parsed = cutoff(line, value);
        if (!parsed) return std::unexpected(parsed.error());
        favoured = *parsed;
        return true;
    }
    if (key != "outlier") return false;
    const std::vector<std::string_view> tokens = chem::split_whitespace(value);
    std::array<float, kRamaCategories> values{};
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        // Stops a seventh token before it could be written past the array. Tokens are judged from
        // the left, so a bad number among the first six is reported ahead of the surplus.
        if (k == kRamaCategories) return fail(RamaGrids::label, "`outlier` has more than six cut-offs", line);
        const auto parsed = cutoff(line, tokens[k]);
        if (!parsed) return std::unexpected(parsed.error());
        values[k] = *parsed;
    }
    if (tokens.size() < kRamaCategories) {
        return fail(RamaGrids::label, "`outlier` needs six cut-offs, one per category code", line);
    }
    // Stored only once all six have parsed, so a faulty line does not leave a half-replaced set.
    outlier = values;
    return true;
}

// The index needs no range check: a byte covers exactly the 256 entries.
float rama_density_of_byte(std::uint8_t byte) noexcept { return density_table()[byte]; }

std::expected<chem::Provided<RamaGrids>, TableTextError> RamaGrids::decode(std::string_view bytes,
                                                                           chem::TableIdentity) {
    const auto container = open_container(bytes, "KVR2", label);
    if (!container) return std::unexpected(container.error());
    ThresholdLines lines;
    auto identity = chem::read_table(container->header, label, lines);
    if (!identity) return std::unexpected(std::move(identity.error()));
    if (!lines.thresholds.favoured || !lines.thresholds.outlier) {
        return fail(label, "the header must give `favoured` and `outlier` cut-offs");
    }
    const std::string_view body = container->body;
    if (body.empty()) return fail(label, "no grid count");
    const std::size_t count = static_cast<unsigned char>(body[0]);

    chem::Provided<RamaGrids> out{std::move(*identity), RamaGrids{}};
    out.table.favoured = *lines.thresholds.favoured;
    out.table.outlier = *lines.thresholds.outlier;
    out.table.grids.reserve(count);
    const std::array<float, 256>& density = density_table();
    for (std::size_t i = 0; i < count; ++i) {
        // Tests for the whole record before touching it: the first grid needs 1 + 32408 = 32409
        // bytes, six need 194449. A count byte that promises more than the body holds fails here.
        if (body.size() < 1 + kGridRecord * (i + 1)) return fail(label, "a grid is truncated");
        // Steps over the count byte, the earlier records and the reserved bytes, which are not
        // examined. Reading as unsigned char keeps the cell values usable as indexes.
        const auto* cells = reinterpret_cast<const unsigned char*>(body.data() + 1 + kGridRecord * i + kGridReserved);
        std::vector<float>& grid = out.table.grids.emplace_back(kRamaCells);
        for (std::size_t c = 0; c < kRamaCells; ++c) grid[c] = density[cells[c]];
    }
    // Judged after the loop, so a container that is both short of grids and truncated reports the
    // truncation. A count of 0 skips the loop and ends here.
    if (count < kRamaCategories) return fail(label, "fewer than six grids");
    return out;
}

std::expected<chem::Provided<RotamerTables>, TableTextError> RotamerTables::decode(std::string_view bytes,
                                                                                   chem::TableIdentity) {
    const auto container = open_container(bytes, "KVT2", label);
    if (!container) return std::unexpected(container.error());
    chem::IdentityOnly lines;
    auto identity = chem::read_table(container->header, label, lines);
    if (!identity) return std::unexpected(std::move(identity.error()));
    if (container->body.empty()) return fail(label, "no table count");

    chem::Provided<RotamerTables> out{std::move(*identity), RotamerTables{}};
    const std::size_t count = static_cast<unsigned char>(container->body[0]);
    // Position 1 is just past the count byte and within the body, which was found non-empty above.
    BodyReader reader{container->body, 1};
    std::uint64_t budget = kMaxCells;
    for (std::size_t i = 0; i < count; ++i) {
        auto record = read_record(reader, budget);
        if (!record) return fail(label, "a table is damaged");
        // Cannot wrap, since read_record refuses a table larger than the remaining budget. It has
        // to come before the move below takes the cells away.
        budget -= record->second.cells.size();
        // The name is copied because the record only views the input bytes. On a duplicate,
        // emplace inserts nothing and its false flag becomes the error.
        if (!out.table.tables.emplace(std::string(record->first), std::move(record->second)).second) {
            return fail(label, "a table name is repeated");
        }
    }
    return out;
}

}  // namespace korvalin::validate::builtin

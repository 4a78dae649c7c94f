/*
 * Writes a table's header and rows as one text, and reads such a text back into its identity,
 * recorded source digest and row count. Both directions share the same prefix for the source
 * digest line, so what `table_text` records `read_back` can find.
 */
#include "engine/data/render.hpp"

#include "chem/tables/table_text.hpp"
#include "engine/data/convert.hpp"

namespace korvalin::engine::data {

namespace {

constexpr std::string_view kDigestPrefix = "# source-sha256: ";

// Takes every header and counts the rows.
class RowCounter final : public chem::TableLines {
public:
    std::uint64_t rows = 0;

    std::expected<bool, chem::TableTextError> header(std::uint64_t, std::string_view, std::string_view) override {
        return true;
    }
    std::expected<void, chem::TableTextError> row(std::uint64_t, std::string_view) override {
        ++rows;
        return {};
    }
};

}  // namespace

std::string source_digest(const Entry& entry) {
    std::string out = entry.sha256;
    // Only ASCII letters A to F matter in a hex digest; the plain range test keeps the result
    // independent of the locale.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string table_text(const Entry& entry, std::span<const std::string> rows) {
    std::string out;
    out.append("# SPDX-License-Identifier: ").append(entry.licence).append("\n");
    out.append("format: 1\n");
    out.append("name: ").append(entry.name).append("\n");
    out.append("version: ").append(entry.version).append("\n");
    out.append("source: ").append(entry.source ? *entry.source : entry.url).append("\n");
    out.append("licence: ").append(entry.licence).append("\n");
    out.append(kDigestPrefix).append(source_digest(entry)).append("\n");
    // The rows are joined before the header is complete because their digest stands above them.
    // Rows `a` and `b` give the body "a\nb\n", and that exact text is hashed and then appended.
    std::string body;
    for (const std::string& row : rows) body.append(row).append("\n");
    out.append(chem::kRowsDigestPrefix).append(chem::rows_digest(body)).append("\n");
    out.append("\n");
    out.append(body);
    return out;
}

std::expected<Stored, chem::TableTextError> read_back(std::string_view text) {
    RowCounter counter;
    auto identity = chem::read_table(text, kStoredTable, counter);
    if (!identity) return std::unexpected(std::move(identity.error()));
    return Stored{std::move(*identity), chem::recorded_after(text, kDigestPrefix), counter.rows};
}

std::vector<std::string> bare_rows(std::string_view text) {
    std::vector<std::string> rows = tab_rows(text);
    // The colon test drops header lines such as "format: 1", which would otherwise count as data
    // when a stored table is appended. A data row holding a colon is dropped too.
    std::erase_if(rows, [](const std::string& row) { return row.find(':') != std::string::npos; });
    return rows;
}

}  // namespace korvalin::engine::data

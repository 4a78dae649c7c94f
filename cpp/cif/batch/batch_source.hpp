#pragma once
// Streams the atom rows of an mmCIF file as bounded structure batches without
// holding the file in memory: the file is read window by window, the first
// atom_site loop of the first data block is found, and each complete row
// becomes one record of a StructureBatch. The rows are the ones the direct
// reader lowers: values are read with the same typing and views, a loop ends
// where the CIF parser ends it, and hydrogens and later models are dropped by
// the same rules.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cif/document/value.hpp"
#include "cif/syntax/lexer.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/io/read_options.hpp"
#include "core/io/source.hpp"
#include "core/io/structure_batch_pool.hpp"

namespace korvalin::cif {

namespace batch {

// The atom_site items a batch carries, by slot.
enum class Field : std::uint8_t {
    GroupPdb = 0,
    Id = 1,
    TypeSymbol = 2,
    LabelAtomId = 3,
    LabelAltId = 4,
    LabelCompId = 5,
    LabelAsymId = 6,
    LabelSeqId = 7,
    InsCode = 8,
    CartnX = 9,
    CartnY = 10,
    CartnZ = 11,
    Occupancy = 12,
    BIso = 13,
    FormalCharge = 14,
    ModelNum = 15,
    // The chain of a row whose label_asym_id is absent.
    AuthAsymId = 16,
};
inline constexpr std::size_t kFieldCount = 17;
inline constexpr std::uint8_t kNoSlot = 255;

// The slot of a tag (exact, with "_atom_site."), or none.
std::optional<Field> field_of_tag(std::string_view tag) noexcept;

// Where a token ends in `bytes`, which start at the token.
struct TokenEnd {
    enum class Kind : std::uint8_t { Length, NeedsMore, Unterminated } kind = Kind::Length;
    std::size_t length = 0;
};
TokenEnd token_end(std::string_view bytes, bool at_line_start, bool at_eof) noexcept;

// A token's value text and how it was quoted.
struct TrimmedToken {
    std::string_view text;
    QuoteStyle quote = QuoteStyle::Bare;
};
TrimmedToken trim_token(std::string_view token, bool at_line_start) noexcept;

// The values of one row, owned, with their quoting.
class AtomRow {
public:
    void clear() noexcept { present_.fill(false); }
    void set(Field field, std::string_view text, QuoteStyle quote);
    bool present(Field field) const noexcept { return present_[static_cast<std::size_t>(field)]; }

    // The value typed as the CIF parser types it.
    CifValueRef value(Field field) const noexcept;

private:
    std::array<std::string, kFieldCount> texts_;
    std::array<QuoteStyle, kFieldCount> quotes_{};
    std::array<bool, kFieldCount> present_{};
};

// Loop recognition and the row being read.
struct ParserState {
    std::vector<std::uint8_t> slots;  // per column of the current loop
    std::uint64_t column = 0;
    bool ended = false;
    std::uint8_t phase = 0;  // 0 looking for loop_, 1 loop header, 2 atom_site body, 3 after it
    bool block_started = false;
};

// The typed value of each field of one row (Unknown for an item the row lacks).
using RowValues = std::function<CifValueRef(Field)>;

// The batch record of one row, or none when the read options drop it: a
// hydrogen with `discard_hydrogens`, a row of another model than the first
// with `first_model_only` (a row without a model number continues an open
// model from 2 on). Numbers are read as the whole-file readers read them;
// identifier texts of numbers are written into `scratch`, which the record
// borrows.
std::optional<core::BatchAtomRow> record(const RowValues& values, std::optional<std::int64_t>& current_model,
                                         const core::ReadOptions& options, std::array<std::string, 5>& scratch);

}  // namespace batch

class MmcifBatchSource final : public core::BatchSource {
public:
    // Bytes of one batch beyond its rows, and bytes per row.
    static constexpr std::uint64_t kFixedBytes = 65'536;
    static constexpr std::uint64_t kRowBytes = 128;

    // `window` is the byte length of every window read; a token must fit in one.
    MmcifBatchSource(std::unique_ptr<core::SourceBytes> source, std::size_t window, const core::ReadOptions& options,
                     core::StructureBatchPool pool = {});

    core::BatchOutcome next_batch(std::uint64_t max_rows, std::uint64_t max_bytes,
                                  const core::ExecutionContext& context) override;

    std::uint64_t rows_delivered() const noexcept { return rows_delivered_; }
    std::uint64_t batches_delivered() const noexcept { return batch_index_; }

private:
    struct ScanState {
        std::uint64_t cursor = 0;
        bool at_line_start = true;
        bool in_comment = false;
        batch::ParserState parser;
        std::optional<std::int64_t> current_model;
    };
    std::expected<void, core::StructureBatchError> ensure_cursor();
    std::expected<void, core::StructureBatchError> load_window(std::uint64_t offset);
    std::expected<bool, core::StructureBatchError> reaches_end();
    // For a text field starting at `start` that passes the window: E1102 at
    // its line when no line of the rest of the input closes it, else none
    // (the field is only longer than the window).
    std::expected<std::optional<core::StructureBatchError>, core::StructureBatchError> unterminated_text_field(
        std::uint64_t start);
    // E1102 "multiline CIF value was not terminated" at the line of the text
    // field starting at `start` (the error when the input cannot be read).
    std::expected<core::StructureBatchError, core::StructureBatchError> unterminated_finding(std::uint64_t start);
    // Runs the scanner until `capacity` rows are pushed or the loop ends.
    std::expected<void, core::StructureBatchError> fill(core::StructureBatchBuilder& builder, std::uint64_t capacity);
    // Feeds one token; true when a row is complete.
    bool feed(batch::TrimmedToken token);

    std::unique_ptr<core::SourceBytes> source_;
    std::string buffer_;
    std::uint64_t buffer_start_ = 0;
    bool buffer_loaded_ = false;
    bool buffer_at_eof_ = false;
    std::size_t window_;
    core::ReadOptions options_;
    core::StructureBatchPool pool_;
    ScanState state_;
    batch::AtomRow row_;
    std::array<std::string, 5> scratch_;  // identifier views of numbers
    std::uint64_t dataset_ = 0;
    std::uint64_t batch_index_ = 0;
    std::uint64_t rows_delivered_ = 0;
    std::uint8_t last_end_ = 0;
};

}  // namespace korvalin::cif

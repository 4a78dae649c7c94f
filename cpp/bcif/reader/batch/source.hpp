#pragma once
// The batch source of a BinaryCIF file: the offset index, one column stream
// per atom_site column the batch rows carry, one decoded chunk per stream
// and the saved stream states. Each batch saves the states, decodes its rows
// of every column into the chunks and assembles them into atom rows with the
// rules of the mmCIF batch reader; a failed or oversized batch puts the
// states back, so the same rows can be decoded again, or fewer of them.
// What the source keeps between batches is reserved against the budget.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bcif/reader/batch/stream.hpp"
#include "bcif/reader/index/index.hpp"
#include "cif/batch/batch_source.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/memory.hpp"
#include "core/io/read_options.hpp"
#include "core/io/source.hpp"
#include "core/io/structure_batch_pool.hpp"

namespace korvalin::bcif::reader::batch {

// The batch slot of an atom_site item (exact): the slots of the mmCIF batch
// reader, auth_asym_id included; nothing for other items.
std::optional<std::size_t> field_index(std::string_view item) noexcept;

struct ColumnStream {
    std::optional<IntegerStream> mask;
    ValueStream value;
    std::string name;

    // The longest dictionary entry of a text stream, else 0.
    std::uint32_t max_text_width() const noexcept;
    // Bytes kept between batches.
    std::uint64_t retained_bytes() const noexcept;
};

// The decoded rows of one column for one batch. Text rows hold dictionary
// indices, kMissingIndex for none.
struct DecodedChunk {
    static constexpr std::uint32_t kMissingIndex = 0xFFFF'FFFFu;
    std::variant<std::vector<std::int64_t>, std::vector<float>, std::vector<std::uint32_t>> values;
    std::optional<std::vector<std::uint8_t>> mask;

    // Grows (exactly) to room for `rows`; E1902 "BinaryCIF decode workspace
    // allocation failed" ("reason") when the allocator refuses.
    std::expected<void, core::Diagnostic> ensure_capacity(std::size_t rows);
    std::uint64_t capacity_bytes() const noexcept;
};

// The saved states of every stream: resume positions and expansions.
class ColumnCheckpoints {
public:
    explicit ColumnCheckpoints(const std::vector<ColumnStream>& streams);
    void capture(const std::vector<ColumnStream>& streams);
    void restore(std::vector<ColumnStream>& streams) const;

private:
    struct Saved {
        std::uint64_t value_position = 0;
        std::vector<Expansion> value_expansions;
        bool has_mask = false;
        std::uint64_t mask_position = 0;
        std::vector<Expansion> mask_expansions;
    };
    std::vector<Saved> entries_;
};

// A column failure re-issued as "BinaryCIF column <name>: <inner one-line
// form>" with the inner code and ("item", name).
core::Diagnostic column_error(std::string_view name, const core::Diagnostic& inner);

class BcifBatchSource final : public core::BatchSource {
public:
    static constexpr std::uint64_t kFixedBytes = 65'536;
    static constexpr std::uint64_t kRowBytes = 128;

    // Indexes the file and builds the streams. Fails with the index's
    // failures, E1401 "BinaryCIF atom_site contains a duplicate column"
    // ("item"), a column's stream failure (wrapped), or the budget's refusal.
    static std::expected<std::unique_ptr<BcifBatchSource>, core::StructureBatchError> open(
        std::unique_ptr<core::SourceBytes> source, std::size_t window, const core::ReadOptions& options,
        const core::ExecutionContext& context, core::StructureBatchPool pool = {});

    core::BatchOutcome next_batch(std::uint64_t max_rows, std::uint64_t max_bytes,
                                  const core::ExecutionContext& context) override;

    std::uint64_t rows_remaining() const noexcept { return remaining_; }
    std::uint32_t text_width() const noexcept { return text_width_; }

private:
    BcifBatchSource(std::unique_ptr<core::SourceBytes> source, const core::ReadOptions& options,
                    index::BcifOffsetIndex index, core::StructureBatchPool pool)
        : source_(std::move(source)),
          options_(options),
          index_(std::move(index)),
          pool_(std::move(pool)),
          checkpoints_(streams_) {}

    // Decodes `rows` rows of every stream into the chunks.
    std::expected<void, core::Diagnostic> decode(std::size_t rows);
    // Appends the kept rows to the builder.
    std::expected<void, core::StructureBatchError> append(core::StructureBatchBuilder& builder, std::size_t rows);

    std::unique_ptr<core::SourceBytes> source_;
    core::ReadOptions options_;
    index::BcifOffsetIndex index_;
    core::StructureBatchPool pool_;
    std::array<std::uint8_t, cif::batch::kFieldCount> slots_{};
    std::vector<ColumnStream> streams_;
    std::vector<DecodedChunk> chunks_;
    ColumnCheckpoints checkpoints_;
    core::MemoryReservation reservation_;
    std::optional<std::int64_t> current_model_;
    std::array<std::string, 5> scratch_;
    std::uint64_t remaining_ = 0;
    std::uint64_t rows_delivered_ = 0;
    std::uint64_t batch_index_ = 0;
    std::uint32_t text_width_ = 0;
};

}  // namespace korvalin::bcif::reader::batch

/*
 * Carries a provider failure as a plain value: a kind, up to three numbers and a text, from which
 * `message` makes the sentence on demand. The static factories put their arguments in the slots
 * that sentence expects, so building through them keeps both in step.
 */
#pragma once
// Failures of the structure data provider (datasets of chunked structure
// storage), as shown inside structure batch errors.

#include <cstdint>
#include <string>
#include <string_view>

namespace korvalin::core {

struct ProviderError {
    // A new kind needs a factory here and a case in `message`; without the case, the message falls
    // back to the bond topology text.
    enum class Kind : std::uint8_t {
        DatasetWithoutChunks,
        ZeroRowChunkSize,
        IdentityOverflow,
        DuplicateDataset,
        ChunkInSeveralDatasets,
        UnknownDataset,
        ChunkOutsideDataset,
        RowOutsideDataset,
        RowOutsideChunk,
        ChunkRowMismatch,
        ChunkUnavailable,
        NoCoordinateBlock,
        UnknownProperty,
        PropertyLengthMismatch,
        BondTopologyUnavailable,
        BondRowsOutOfRange,
    };

    // A default-constructed error is thus the same value as `bond_topology_unavailable()`.
    Kind kind = Kind::BondTopologyUnavailable;
    // Numbers of the case, in the order its factory takes them.
    std::uint64_t first = 0;
    // Left at 0 by kinds with fewer numbers: `RowOutsideDataset` uses `first` and `second`, and
    // only `BondRowsOutOfRange` fills `third`.
    std::uint64_t second = 0;
    std::uint64_t third = 0;
    // IdentityOverflow: what overflowed; UnknownProperty, PropertyLengthMismatch: the property name.
    std::string text;

    static ProviderError dataset_without_chunks(std::uint64_t dataset, std::uint64_t rows);
    static ProviderError zero_row_chunk_size(std::uint64_t dataset);
    static ProviderError identity_overflow(std::uint64_t dataset, std::string_view what);
    static ProviderError duplicate_dataset(std::uint64_t dataset);
    static ProviderError chunk_in_several_datasets(std::uint64_t chunk);
    static ProviderError unknown_dataset(std::uint64_t dataset);
    static ProviderError chunk_outside_dataset(std::uint64_t dataset, std::uint64_t chunk);
    static ProviderError row_outside_dataset(std::uint64_t dataset, std::uint64_t row);
    static ProviderError row_outside_chunk(std::uint32_t local_row, std::uint32_t chunk_rows);
    static ProviderError chunk_row_mismatch(std::uint32_t declared_rows, std::uint32_t payload_rows);
    static ProviderError chunk_unavailable(std::uint64_t chunk);
    static ProviderError no_coordinate_block(std::uint32_t model);
    static ProviderError unknown_property(std::string_view name);
    static ProviderError property_length_mismatch(std::uint32_t structure_rows, std::uint32_t property_rows,
                                                  std::string_view name);
    static ProviderError bond_topology_unavailable();
    static ProviderError bond_rows_out_of_range(std::uint64_t start, std::uint64_t end, std::uint64_t retained);

    std::string message() const;

    // Compares all members, unused slots included, so a value filled by hand should leave those at
    // their defaults.
    friend bool operator==(const ProviderError&, const ProviderError&) = default;
};

}  // namespace korvalin::core

/*
 * Builds provider failures and words them. Each factory goes through one helper that fills a kind,
 * up to three numbers and a text; `message` later picks the sentence for the kind and reads those
 * slots back by position. Factory and sentence therefore have to agree on what each slot holds,
 * and changing the order in one means changing the other.
 */
#include "core/io/provider_error.hpp"

namespace korvalin::core {
namespace {

// Slots a case does not use stay 0 or empty, so two errors built by the same factory from the same
// arguments compare equal. The text is copied, so the caller's view need not outlive the call.
ProviderError make(ProviderError::Kind kind, std::uint64_t a = 0, std::uint64_t b = 0, std::uint64_t c = 0,
                   std::string_view text = {}) {
    return ProviderError{kind, a, b, c, std::string(text)};
}

std::string n(std::uint64_t value) { return std::to_string(value); }

}  // namespace

using K = ProviderError::Kind;

ProviderError ProviderError::dataset_without_chunks(std::uint64_t dataset, std::uint64_t rows) {
    return make(K::DatasetWithoutChunks, dataset, rows);
}
ProviderError ProviderError::zero_row_chunk_size(std::uint64_t dataset) { return make(K::ZeroRowChunkSize, dataset); }
// `what` lands in the middle of the sentence: dataset 7 with "row count" reads "dataset 7 row
// count overflows 64-bit provider identity".
ProviderError ProviderError::identity_overflow(std::uint64_t dataset, std::string_view what) {
    return make(K::IdentityOverflow, dataset, 0, 0, what);
}
ProviderError ProviderError::duplicate_dataset(std::uint64_t dataset) { return make(K::DuplicateDataset, dataset); }
ProviderError ProviderError::chunk_in_several_datasets(std::uint64_t chunk) {
    return make(K::ChunkInSeveralDatasets, chunk);
}
ProviderError ProviderError::unknown_dataset(std::uint64_t dataset) { return make(K::UnknownDataset, dataset); }
ProviderError ProviderError::chunk_outside_dataset(std::uint64_t dataset, std::uint64_t chunk) {
    return make(K::ChunkOutsideDataset, dataset, chunk);
}
ProviderError ProviderError::row_outside_dataset(std::uint64_t dataset, std::uint64_t row) {
    return make(K::RowOutsideDataset, dataset, row);
}
ProviderError ProviderError::row_outside_chunk(std::uint32_t local_row, std::uint32_t chunk_rows) {
    return make(K::RowOutsideChunk, local_row, chunk_rows);
}
// Declared rows go first and payload rows second, though the sentence names them the other way
// round: (100, 90) reads "chunk payload has 90 rows but its descriptor declares 100".
ProviderError ProviderError::chunk_row_mismatch(std::uint32_t declared_rows, std::uint32_t payload_rows) {
    return make(K::ChunkRowMismatch, declared_rows, payload_rows);
}
ProviderError ProviderError::chunk_unavailable(std::uint64_t chunk) { return make(K::ChunkUnavailable, chunk); }
ProviderError ProviderError::no_coordinate_block(std::uint32_t model) { return make(K::NoCoordinateBlock, model); }
ProviderError ProviderError::unknown_property(std::string_view name) { return make(K::UnknownProperty, 0, 0, 0, name); }
ProviderError ProviderError::property_length_mismatch(std::uint32_t structure_rows, std::uint32_t property_rows,
                                                      std::string_view name) {
    return make(K::PropertyLengthMismatch, structure_rows, property_rows, 0, name);
}
ProviderError ProviderError::bond_topology_unavailable() { return make(K::BondTopologyUnavailable); }
ProviderError ProviderError::bond_rows_out_of_range(std::uint64_t start, std::uint64_t end, std::uint64_t retained) {
    return make(K::BondRowsOutOfRange, start, end, retained);
}

std::string ProviderError::message() const {
    switch (kind) {
        case K::DatasetWithoutChunks: return "dataset " + n(first) + " has " + n(second) + " rows but no chunks";
        case K::ZeroRowChunkSize: return "dataset " + n(first) + " has a zero-row chunk size";
        case K::IdentityOverflow: return "dataset " + n(first) + " " + text + " overflows 64-bit provider identity";
        case K::DuplicateDataset: return "dataset identity " + n(first) + " is duplicated";
        case K::ChunkInSeveralDatasets: return "chunk " + n(first) + " belongs to more than one dataset";
        case K::UnknownDataset: return "dataset " + n(first) + " is not present in the catalog";
        // The factory stores the dataset first, so the chunk named at the start comes from
        // `second`.
        case K::ChunkOutsideDataset: return "chunk " + n(second) + " does not belong to dataset " + n(first);
        case K::RowOutsideDataset: return "logical row " + n(second) + " lies outside dataset " + n(first);
        case K::RowOutsideChunk: return "local row " + n(first) + " lies outside a chunk of " + n(second) + " rows";
        case K::ChunkRowMismatch:
            return "chunk payload has " + n(second) + " rows but its descriptor declares " + n(first);
        case K::ChunkUnavailable: return "structure storage chunk " + n(first) + " is unavailable";
        case K::NoCoordinateBlock: return "structure model " + n(first) + " has no direct coordinate block";
        case K::UnknownProperty: return "structure has no atom property named " + text;
        case K::PropertyLengthMismatch:
            return "property " + text + " has " + n(second) + " rows but the structure has " + n(first);
        case K::BondTopologyUnavailable: return "structure bond topology is unavailable";
        // The range is half-open: start 10, end 25 and 20 retained rows read "bond rows [10, 25)
        // exceed the retained table of 20 rows".
        case K::BondRowsOutOfRange:
            return "bond rows [" + n(first) + ", " + n(second) + ") exceed the retained table of " + n(third) + " rows";
    }
    // Reached only when `kind` holds a value outside the enumerators; the text matches that of a
    // default-constructed error.
    return "structure bond topology is unavailable";
}

}  // namespace korvalin::core

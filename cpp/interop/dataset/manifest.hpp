#pragma once
// Datasets: structure files with what is known of each without loading it,
// read from a JSON manifest, validated entry by entry, and seen through an
// ordered selection so that filters, subsets, batches and splits share one
// entry array.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "interop/dataset/filtering.hpp"
#include "seq/align/types.hpp"

namespace korvalin::interop::dataset {

// One structure of a dataset.
struct ManifestEntry {
    std::string id;
    std::filesystem::path path;
    std::uint64_t atom_count = 0;
    std::optional<float> resolution;
    std::optional<std::string> method;
    std::optional<std::string> deposition_date;
    std::optional<std::string> sequence;
    std::optional<std::string> structure_cluster;
    std::vector<std::string> tags;
    std::map<std::string, double> statistics;
};

// The one error of the dataset operations and of splitting.
struct DatasetError {
    enum class Kind : std::uint8_t {
        AlignmentFailed,
        Io,
        Json,
        InvalidEntry,
        DuplicateIdentifier,
        IndexOutOfBounds,
        InvalidSplitRatios,
        MissingSplitField,
        InvalidIdentityThreshold,
        InvalidBatchSize,
        InvalidFilter,
    };
    Kind kind = Kind::Io;
    std::string text;                                         // I/O or reader text, reason, identifier
    std::uint64_t index = 0;                                  // InvalidEntry, IndexOutOfBounds
    std::string field;                                        // MissingSplitField
    std::string path;                                         // the manifest file, for every failure of from_manifest
    seq::AlignError alignment = seq::AlignError::OutOfRange;  // AlignmentFailed

    static DatasetError make(Kind kind, std::string text = {}, std::uint64_t index = 0) {
        DatasetError e;
        e.kind = kind;
        e.text = std::move(text);
        e.index = index;
        return e;
    }

    // The split's alignment failed: the error of the sequence library.
    static DatasetError alignment_failed(seq::AlignError error) {
        DatasetError e = make(Kind::AlignmentFailed);
        e.alignment = error;
        return e;
    }

    std::string message() const;
    std::uint16_t code() const noexcept;
    core::Diagnostic to_diagnostic() const;
};

// A shared, immutable entry array seen through an ordered selection.
class Dataset {
public:
    Dataset()
        : entries_(std::make_shared<const std::vector<ManifestEntry>>()),
          selection_(std::make_shared<const std::vector<std::uint64_t>>()) {}

    // Validates every entry and selects all of them in order.
    static std::expected<Dataset, DatasetError> create(std::vector<ManifestEntry> entries);
    // Reads a JSON manifest (an array of entries, or an object with
    // "entries"); relative entry paths are joined to the manifest's folder.
    static std::expected<Dataset, DatasetError> from_manifest(const std::filesystem::path& path);
    // Reads a manifest document from memory; relative entry paths are joined
    // to `folder` (as written, may be empty).
    static std::expected<Dataset, DatasetError> from_json(std::string_view text, const std::string& folder);

    std::expected<Dataset, DatasetError> filter(const DatasetFilter& filter) const;
    // Shares the entries; `indices` are entry indices below the entry count.
    Dataset subset(std::vector<std::uint64_t> indices) const;
    std::expected<std::vector<Dataset>, DatasetError> batches(std::uint64_t size) const;

    std::size_t size() const noexcept { return selection_->size(); }
    const std::vector<std::uint64_t>& selection() const noexcept { return *selection_; }
    const ManifestEntry& at(std::size_t position) const { return (*entries_)[(*selection_)[position]]; }
    const std::shared_ptr<const std::vector<ManifestEntry>>& entries() const noexcept { return entries_; }
    const std::shared_ptr<const std::vector<std::uint64_t>>& shared_selection() const noexcept { return selection_; }

private:
    Dataset(std::shared_ptr<const std::vector<ManifestEntry>> entries,
            std::shared_ptr<const std::vector<std::uint64_t>> selection)
        : entries_(std::move(entries)), selection_(std::move(selection)) {}

    std::shared_ptr<const std::vector<ManifestEntry>> entries_;
    std::shared_ptr<const std::vector<std::uint64_t>> selection_;
};

// "YYYY-MM-DD" with a real calendar day (years 0000 to 9999).
bool valid_date(std::string_view text) noexcept;

}  // namespace korvalin::interop::dataset

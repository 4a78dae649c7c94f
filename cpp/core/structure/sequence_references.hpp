#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/structure/extensions.hpp"

namespace korvalin::core {

// One reference-database sequence of an entity (a struct_ref row).
struct ReferenceSequence {
    std::string id;
    std::string entity_id;
    std::optional<std::string> db_name;
    std::optional<std::string> db_code;
    std::optional<std::string> pdbx_db_accession;
    std::optional<std::string> pdbx_seq_one_letter_code;

    friend bool operator==(const ReferenceSequence&, const ReferenceSequence&) = default;
};

// How a stretch of a reference sequence aligns to the model (a struct_ref_seq
// row).
struct ReferenceAlignment {
    std::string align_id;
    std::string ref_id;
    // pdbx_strand_id split at commas, each piece trimmed, empty pieces dropped.
    std::vector<std::string> strand_ids;
    std::optional<std::int64_t> seq_align_beg;
    std::optional<std::int64_t> seq_align_end;
    std::optional<std::int64_t> db_align_beg;
    std::optional<std::int64_t> db_align_end;

    friend bool operator==(const ReferenceAlignment&, const ReferenceAlignment&) = default;
};

// The reference sequences of a structure and their alignments.
class SequenceReferences final : public ExtensionValue {
public:
    static constexpr std::string_view kExtensionKey = "korvalin.sequence.references.v1";

    std::vector<ReferenceSequence> references;
    std::vector<ReferenceAlignment> alignments;

    friend bool operator==(const SequenceReferences& a, const SequenceReferences& b) {
        return a.references == b.references && a.alignments == b.alignments;
    }
};

}  // namespace korvalin::core

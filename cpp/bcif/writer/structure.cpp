/*
 * Turns one structure into a BinaryCIF byte stream, with the file map spelled out by hand because
 * the atom table is encoded while it is being written. write_into prepares the projection, row
 * count, metadata and connections, then parks them in a StreamingFile that write_file empties in
 * file order: metadata, atoms, connections, extra. MessagePack containers state their size before
 * their content, so the category, row and column counts are settled first and must match what
 * follows. Messagepack calls report writer errors and the rest reports diagnostics; the code
 * converts between the two where they meet.
 */
#include "bcif/writer/structure.hpp"

#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "bcif/messagepack/emit.hpp"
#include "bcif/writer/atoms.hpp"
#include "bcif/writer/connections.hpp"
#include "bcif/writer/diagnostics.hpp"
#include "bcif/writer/metadata.hpp"
#include "core/structure/chain_labels.hpp"

namespace korvalin::bcif::writer::structure {
namespace {

using messagepack::Consuming;
using messagepack::Writer;
using messagepack::WriteResult;
using Category = container::EncodedCategory;

constexpr std::string_view kMetadataWritten = "BinaryCIF metadata was already serialized";
constexpr std::string_view kConnectionsWritten = "BinaryCIF connections were already serialized";
constexpr std::string_view kExtraWritten = "BinaryCIF extra categories were already serialized";

// The file of one write; writing it moves its categories out, so it is
// written once.
struct StreamingFile {
    std::string encoder;
    // Borrowed from write_into, whose projection has to outlive the write.
    const cif::write::CanonicalProjection* projection;
    std::uint64_t atom_rows;
    std::uint32_t category_count;
    Consuming<std::vector<Category>> metadata;
    // Two levels of empty: an empty take means the value was already consumed, while an empty
    // optional inside it means the structure has no connections category.
    Consuming<std::optional<Category>> connections;
    Consuming<std::vector<Category>> extra;
};

// Writes each category and releases it right after its bytes.
WriteResult write_categories(std::vector<Category> categories, Writer& writer) {
    for (Category& category : categories) {
        Consuming<Category> one(std::move(category));
        if (auto w = messagepack::write_category(one, writer); !w) return w;
    }
    return {};
}

WriteResult write_file(StreamingFile& file, Writer& writer) {
    // With named fields a struct is a map and each value follows its key; without them it is an
    // array whose order alone identifies the values, so the key writes nothing.
    auto key = [&](std::string_view k) -> WriteResult {
        if (writer.named_fields()) return writer.str(k);
        return {};
    };
    auto head = [&](std::uint32_t n) { return writer.named_fields() ? writer.map_header(n) : writer.array_header(n); };
    // The 3 counts version, encoder and dataBlocks, and the head(2) below counts header and
    // categories. Adding a field means raising the matching number. Once a step fails, each later
    // one is skipped and the first error is returned.
    WriteResult w = head(3);
    if (w) w = key("version");
    if (w) w = writer.str(kVersion);
    if (w) w = key("encoder");
    if (w) w = writer.str(file.encoder);
    if (w) w = key("dataBlocks");
    if (w) w = writer.array_header(1);
    if (w) w = head(2);
    if (w) w = key("header");
    if (w) w = writer.str(file.projection->block_id);
    if (w) w = key("categories");
    // This announces the number of categories before any is written, so the writes below must
    // produce exactly that many.
    if (w) w = writer.array_header(file.category_count);
    if (!w) return w;

    auto metadata = file.metadata.take();
    if (!metadata) return std::unexpected(messagepack::writer_error(kMetadataWritten));
    if (w = write_categories(std::move(*metadata), writer); !w) return w;
    if (w = AtomCategory{file.projection, file.atom_rows}.serialize(writer); !w) return w;
    auto connections = file.connections.take();
    if (!connections) return std::unexpected(messagepack::writer_error(kConnectionsWritten));
    if (*connections) {
        Consuming<Category> one(std::move(**connections));
        // Moving the category out leaves the optional engaged, so the reset destroys the leftover
        // before the bytes are written.
        connections->reset();
        if (w = messagepack::write_category(one, writer); !w) return w;
    }
    auto extra = file.extra.take();
    if (!extra) return std::unexpected(messagepack::writer_error(kExtraWritten));
    return write_categories(std::move(*extra), writer);
}

WriteOutcome write_into(const core::Structure& given, const cif::write::CifWriteOptions& options,
                        std::vector<Category> extra, std::uint64_t workspace_limit, core::ByteWriter& target) {
    // Kept as a named local because the reference below may point into it until the write ends.
    const std::optional<core::Structure> relabelled = core::with_distinct_labels(given);
    const core::Structure& structure = relabelled ? *relabelled : given;
    auto projection = cif::write::canonical_projection(structure, options);
    if (!projection) return std::unexpected(projection_diagnostic(projection.error()));
    auto rows = atom_rows(*projection->structure);
    if (!rows) return std::unexpected(std::move(rows).error());
    // Runs before the metadata and connections are encoded, so an oversized structure fails
    // without that work.
    if (auto fits = check_workspace(*rows, workspace_limit); !fits) return fits;
    auto metadata = metadata::encode(*projection);
    if (!metadata) return std::unexpected(std::move(metadata).error());
    auto connections = connections::encode(*projection);
    if (!connections) return std::unexpected(std::move(connections).error());

    // The sizes are read before the moves below empty their sources. The 1 is the atom table,
    // which is always written: 12 metadata categories, connections and 2 extra ones give 12 + 1 +
    // 1 + 2 = 16. The sum is 64-bit so that the range check precedes the narrowing cast.
    const std::uint64_t count = std::uint64_t{metadata->size()} + 1 + (connections->has_value() ? 1 : 0) + extra.size();
    if (count > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(encoding_diagnostic(messagepack::writer_error("too many BinaryCIF categories")));
    }
    StreamingFile file{std::string(kEncoder),
                       &*projection,
                       *rows,
                       static_cast<std::uint32_t>(count),
                       Consuming<std::vector<Category>>(std::move(*metadata)),
                       Consuming<std::optional<Category>>(std::move(*connections)),
                       Consuming<std::vector<Category>>(std::move(extra))};
    Writer writer(target, true);
    // A failure here can come after part of the file has reached the target, since atom columns
    // are encoded during the write.
    if (auto written = write_file(file, writer); !written) {
        return std::unexpected(encoding_diagnostic(written.error()));
    }
    return {};
}

}  // namespace

// The head states the column count for the given charge setting, and visit_columns must then emit
// exactly that many columns from the same projection.
WriteResult AtomCategory::serialize(Writer& writer) const {
    const bool charges = projection->carries_formal_charge();
    if (auto w = messagepack::write_category_head("_atom_site", row_count, atoms::column_count(charges), writer); !w) {
        return w;
    }
    // visit_columns expects diagnostics from its callback, so a writer error is wrapped here and
    // the whole result is turned back into a writer error below.
    auto emit = [&](container::EncodedColumn column) -> std::expected<void, core::Diagnostic> {
        Consuming<container::EncodedColumn> holder(std::move(column));
        if (auto w = messagepack::write_column(holder, writer); !w)
            return std::unexpected(encoding_diagnostic(w.error()));
        return {};
    };
    if (auto visited = atoms::visit_columns(*projection, row_count, emit); !visited) {
        return std::unexpected(messagepack::writer_error(visited.error()));
    }
    return {};
}

std::expected<std::uint64_t, core::Diagnostic> atom_rows(const core::Structure& structure) {
    std::uint64_t rows = 0;
    // Set by the callback so that an overflow is reported as such, whatever error the walk itself
    // returns.
    bool overflow = false;
    auto walked = cif::write::for_each_canonical_row(
        structure, [&](const cif::write::CanonicalAtomRow&) -> std::expected<void, cif::write::CifWriteError> {
            if (rows == std::numeric_limits<std::uint64_t>::max()) {
                overflow = true;
                return std::unexpected(cif::write::CifWriteError::row_count_overflow());
            }
            ++rows;
            return {};
        });
    if (!walked) {
        if (overflow) {
            return std::unexpected(projection_diagnostic(cif::write::CifWriteError::row_count_overflow()));
        }
        return std::unexpected(projection_diagnostic(walked.error()));
    }
    return rows;
}

std::expected<void, core::Diagnostic> check_workspace(std::uint64_t rows, std::uint64_t limit) {
    std::uint64_t required = 0;
    // The builtin returns true when the product does not fit, and the estimate then becomes the
    // largest value. With the default limit, 2,500,000 rows need exactly 100,000,000 bytes and
    // pass, while one more row needs 100,000,040 and fails.
    if (__builtin_mul_overflow(rows, kWorkspaceBytesPerRow, &required))
        required = std::numeric_limits<std::uint64_t>::max();
    // The separate test for 0 matters for a structure without rows, where 0 > 0 would let it
    // through.
    if (limit == 0 || required > limit) return std::unexpected(memory_diagnostic(required, limit));
    return {};
}

WriteOutcome write_with_extra(const core::Structure& structure, const cif::write::CifWriteOptions& options,
                              std::vector<container::EncodedCategory> extra, std::uint64_t workspace_limit,
                              std::vector<std::uint8_t>& out) {
    messagepack::VectorWriter target(out);
    return write_into(structure, options, std::move(extra), workspace_limit, target);
}

WriteOutcome write_with_extra(const core::Structure& structure, const cif::write::CifWriteOptions& options,
                              std::vector<container::EncodedCategory> extra, std::uint64_t workspace_limit,
                              core::ByteWriter& sink) {
    return write_into(structure, options, std::move(extra), workspace_limit, sink);
}

WriteOutcome write_with_extra(const core::Structure& structure, const cif::write::CifWriteOptions& options,
                              std::uint64_t workspace_limit, core::ByteWriter& sink) {
    return write_into(structure, options, {}, workspace_limit, sink);
}

}  // namespace korvalin::bcif::writer::structure

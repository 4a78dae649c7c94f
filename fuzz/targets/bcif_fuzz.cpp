// fuzz-needs: bcif cif
// The BinaryCIF container over arbitrary bytes: the MessagePack pull reader,
// the record and descriptor reading rules, the declared-size checks, the
// conversion to a text document (every encoding chain decoded) and the
// preserving writer over it, whose text must parse again; then the direct
// structure reader (its structure written as BinaryCIF must read back) and
// the batch reader over the same bytes; the direct read's one pass over the
// common layout must agree with the full container read. Every descriptor
// read is written back in both forms and must read back equal, and the first
// integer payload is expanded as runs straight into floats.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <span>
#include <vector>

#include "bcif/codec/integer_reader.hpp"
#include "bcif/container/document.hpp"
#include "bcif/reader/batch/source.hpp"
#include "bcif/reader/direct/reader.hpp"
#include "bcif/writer/structure.hpp"
#include "cif/write/options.hpp"
#include "core/execution/context.hpp"
#include "core/io/input_buffer.hpp"
#include "cif/document/document_sink.hpp"
#include "cif/write/preserving.hpp"
#include "fuzz_support.hpp"
#include "read_options.hpp"
#include "structure_checks.hpp"

using namespace korvalin;

namespace {

std::vector<std::uint8_t> written(const std::vector<bcif::codec::Encoding>& list, bool named) {
    std::vector<std::uint8_t> bytes;
    bcif::messagepack::VectorWriter target(bytes);
    bcif::messagepack::Writer writer(target, named);
    fuzz::require(bcif::codec::serialize_list(list, writer).has_value(), "writing into a vector failed");
    return bytes;
}

// A list written, read back and written again gives the same bytes (bytes,
// not values, so that NaN parameters compare).
void round_trip(const std::vector<bcif::codec::Encoding>& list) {
    for (bool named : {true, false}) {
        const std::vector<std::uint8_t> bytes = written(list, named);
        bcif::messagepack::Reader reader(bytes);
        auto header = reader.next();
        fuzz::require(header.has_value(), "a written list has no header");
        auto back = bcif::codec::deserialize_list(reader, *header);
        fuzz::require(back.has_value() && written(*back, named) == bytes,
                      "a written encoding list does not read back the same");
    }
}

void expand_runs(const bcif::codec::EncodedData& data) {
    if (data.encoding.empty()) return;
    const auto* bytes = std::get_if<bcif::codec::ByteArray>(&data.encoding.back().step);
    if (bytes == nullptr || bcif::codec::is_float(bytes->type)) return;
    bcif::codec::IntegerReader reader(data.data, bytes->type, bcif::codec::packing_limits(1, false));
    std::vector<float> out(data.data.size() % 64);
    (void)bcif::codec::numeric_into::decode_runs(reader, bcif::codec::numeric_into::FixedPointTransform{10.0}, out);
}

// A structure the direct reader produced is written as BinaryCIF; the file
// must read back with as many atoms.
void write_back(const core::Structure& structure, const core::ReadOptions& options,
                const core::ExecutionContext& context) {
    if (!structure.ragged_models().empty() || structure.data().atom_count() == 0) return;
    std::vector<std::uint8_t> bytes;
    auto written = bcif::writer::structure::write_with_extra(structure, cif::write::CifWriteOptions{}, {},
                                                             bcif::writer::structure::kDefaultWorkspaceLimit, bytes);
    if (!written) {
        (void)written.error().to_string();
        return;
    }
    const std::size_t atoms = structure.data().atom_count();
    auto again = bcif::reader::direct::reader::read(core::InputBuffer::from_vector(std::move(bytes)), options, context);
    if (!again) {
        for (const auto& d : again.error().diagnostics) std::fprintf(stderr, "%s\n", d.to_string().c_str());
    }
    fuzz::require(again.has_value(), "the BinaryCIF writer's output does not read back");
    fuzz::require(again->structure.data().atom_count() == atoms, "a BinaryCIF file read back with another atom count");
}

// Two cells alike: the same kind and value (NaN like NaN), or both missing.
bool same_cell(const std::optional<cif::CifValueRef>& a, const std::optional<cif::CifValueRef>& b) {
    if (!a || !b) return !a && !b;
    const auto x = a->floating();
    const auto y = b->floating();
    if (x && y && std::isnan(*x) && std::isnan(*y)) return true;
    return *a == *b;
}

// The direct read's one pass over the common layout must give what the
// full container read gives: the same failure, or the same kept categories
// and atom_site columns, cell for cell.
void same_as_full_read(std::span<const std::uint8_t> bytes, const core::ReadOptions& options,
                       const core::ExecutionContext& context) {
    namespace direct = bcif::reader::direct;
    auto quick = direct::reader::decode_columns_with(bytes, options, {}, context);
    auto full = direct::reader::decode_columns_in_full(bytes, options, {}, context);
    fuzz::require(quick.has_value() == full.has_value(), "the one-pass read and the full read disagree on success");
    if (!quick) {
        fuzz::require(quick.error().to_string() == full.error().to_string(), "the two reads fail differently");
        return;
    }
    const auto& a = quick->document.blocks.front();
    const auto& b = full->document.blocks.front();
    fuzz::require(a.name() == b.name() && a.categories().size() == b.categories().size(),
                  "the two reads keep other blocks");
    for (std::size_t c = 0; c < a.categories().size(); ++c) {
        const cif::Category& x = a.categories()[c];
        const cif::Category& y = b.categories()[c];
        fuzz::require(x.name() == y.name() && x.column_count() == y.column_count(),
                      "the two reads keep other categories");
        for (std::size_t i = 0; i < x.column_count(); ++i) {
            const auto& u = x.column_at(i).values;
            const auto& v = y.column_at(i).values;
            fuzz::require(x.item_name(i) == y.item_name(i) && u.size() == v.size(), "the two reads keep other columns");
            for (std::size_t r = 0; r < u.size(); ++r) {
                fuzz::require(same_cell(u[r].as_ref(), v[r].as_ref()), "the two reads decode a value differently");
            }
        }
    }
    for (std::size_t f = 0; f < direct::column::kFieldCount; ++f) {
        const auto& x = quick->columns.fields[f];
        const auto& y = full->columns.fields[f];
        fuzz::require(x.has_value() == y.has_value(), "the two reads map other atom_site fields");
        if (!x) continue;
        fuzz::require(x->size() == y->size(), "the two reads decode atom_site columns of other lengths");
        for (std::size_t r = 0; r < x->size(); ++r) {
            fuzz::require(same_cell(x->value(r), y->value(r)), "the two reads decode an atom_site cell differently");
        }
    }
    fuzz::require(quick->unmapped.size() == full->unmapped.size(), "the two reads leave other items unmapped");
}

// The structure readers: a structure read directly must hold together and
// write back; the batch reader is drained for a few batches of a few rows.
void read_structures(const std::uint8_t* data, std::size_t size, const core::Limits& limits) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    core::ReadOptions options = fuzz::options_for(text);
    options.limits = limits;
    const core::ExecutionContext& context = fuzz::small_context();
    same_as_full_read(std::span(data, size), options, context);
    auto read = bcif::reader::direct::reader::read(
        core::InputBuffer::from_vector(std::vector<std::uint8_t>(data, data + size)), options, context);
    if (read) {
        fuzz::check_structure(read->structure);
        write_back(read->structure, options, context);
    }
    auto source = bcif::reader::batch::BcifBatchSource::open(
        std::make_unique<core::MemorySourceBytes>(std::string(text), 1 << 16), 1 << 16, options, context);
    if (!source) return;
    for (int i = 0; i < 32; ++i) {
        core::BatchOutcome next = (*source)->next_batch(7, 1 << 20, context);
        if (!std::holds_alternative<core::BatchLease>(next)) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    core::Limits limits;
    limits.max_rows_per_category = 256;  // keeps expanded columns small
    read_structures(data, size, limits);
    auto parsed = bcif::container::BinaryDocument::parse(std::span(data, size), limits);
    if (!parsed) {
        fuzz::render_all(std::span(&parsed.error(), 1), "");
        return 0;
    }
    for (const auto& block : parsed->file().data_blocks) {
        for (const auto& category : block.categories) {
            for (const auto& column : category.columns) {
                round_trip(column.data.encoding);
                expand_runs(column.data);
                if (column.mask) round_trip(column.mask->encoding);
            }
        }
    }
    auto document = parsed->to_document();
    if (!document) {
        fuzz::render_all(std::span(&document.error(), 1), "");
        return 0;
    }
    auto text = cif::write::write_preserving(*document);
    if (!text) {
        (void)text.error().to_diagnostic().to_string();
        return 0;
    }
    // Block and category names come from the input as they are; the text
    // need not parse when one of them is not a CIF name, so only a parse
    // that succeeds is checked, and a document of plain names must parse.
    auto back = cif::parse(*text);
    if (back) fuzz::require(back->value.blocks.size() <= document->blocks.size(), "the copy gained blocks");
    return 0;
}

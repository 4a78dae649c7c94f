/*
 * Turns the atoms of a structure into Arrow record batches, one per atom chunk and model, and
 * wraps row windows of them as C streams. The constructor fixes the schema and the model count;
 * batch() then pushes its columns in exactly the schema's field order, because columns and fields
 * are matched by position. Coordinates and the chunks' own occupancies and B-factors go out as
 * buffers tied to owner_, while the other columns are filled into new memory. The first batch()
 * call fills the dictionary cell that copies of the table share, and later calls only look up keys
 * in it.
 */
#include "interop/columnar/atoms.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/contract/digest.hpp"
#include "core/structure/structure_data.hpp"
#include "interop/columnar/dictionary.hpp"
#include "interop/columnar/extension.hpp"
#include "interop/columnar/stream.hpp"

namespace korvalin::interop::columnar {

// The dictionaries of one table.
struct AtomDictionaries {
    SymbolDictionary atom_name;
    // Keyed by the raw alternate-location code. Code 0 is never marked, so rows that carry it come
    // out null.
    SymbolDictionary altloc;
    // Keyed by the stored element number, not by a symbol id.
    SymbolDictionary element;
    SymbolDictionary chain_id;
    SymbolDictionary label_asym_id;
    SymbolDictionary resname;
    // One key per residue row (-1: none).
    std::vector<std::int32_t> residue_chain_id;
    // The three residue vectors have the same length, one entry for each row of the residue table,
    // so one residue index serves them all.
    std::vector<std::int32_t> residue_label_asym_id;
    std::vector<std::int32_t> residue_resname;
};

// Filled once, by the first batch of any stream of the table.
struct AtomDictionaryCell {
    std::once_flag once;
    // The placeholder error stands until call_once assigns the real result. A failed build is
    // stored too, so later batches return the same error without building again; only an exception
    // leaves the flag open for another try.
    std::expected<AtomDictionaries, arrow::ArrowError> value = std::unexpected(arrow::ArrowError{});
};

namespace {

arrow::ArrowError invalid(const char* message) { return arrow::ArrowError::invalid_argument(message); }

// Null both when the annotation is missing and when it does not hold real numbers. The schema adds
// its plddt field only for a non-null result.
const core::AnnotationColumn<double>* plddt_column(const core::StructureData& data) noexcept {
    const core::AtomAnnotation* annotation = data.annotations.get("plddt");
    return annotation == nullptr ? nullptr : annotation->get_if<core::RealColumn>();
}

// The chain identifier of a chain row: its author identifier, else its label.
std::optional<core::SymbolId> chain_identifier(const core::ChainTable& chains, std::size_t c) noexcept {
    // The size checks allow either column to be shorter than the chain table. A missing or
    // NO_SYMBOL author identifier falls through to the label, and a chain with neither has no
    // identifier.
    if (c < chains.auth_label.size() && chains.auth_label[c] != core::NO_SYMBOL) return chains.auth_label[c];
    if (c < chains.label.size() && chains.label[c] != core::NO_SYMBOL) return chains.label[c];
    return std::nullopt;
}

// Works in two phases: mark every code in use, then let finish() assign the keys. Keys can be
// asked for only after finish(), which fixes the order of the steps below. It walks every atom row
// of the structure, hence one run per table and not one per batch.
std::expected<AtomDictionaries, arrow::ArrowError> build_dictionaries(const core::Structure& structure) {
    const core::StructureData& data = structure.data();
    Occurrences names, altlocs, elements, chain_ids, labels, resnames;
    for (const core::AtomChunk& chunk : data.chunks.span()) {
        const auto& stored_names = chunk.columns().atom_name;
        // Plainly stored names are marked straight from their values, without a lookup for each
        // row. Any other encoding is read row by row in the loop below.
        const auto* plain = std::get_if<core::EncodedColumn<std::uint32_t>::Plain>(&stored_names.form());
        if (plain != nullptr) {
            for (std::uint32_t symbol : plain->values.span()) names.mark(symbol);
        }
        for (std::uint32_t row = 0; row < chunk.rows(); ++row) {
            if (plain == nullptr) {
                if (auto name = chunk.atom_name(row)) names.mark(*name);
            }
            // Code 0 is left out here and in batch() alike; the two tests must stay the same, or
            // rows would ask for a key that was never made.
            if (auto alt = chunk.alt_id(row); alt && alt->raw() != 0) altlocs.mark(alt->raw());
            if (auto element = chunk.columns().element.get(row)) elements.mark(*element);
            // An alternate location of another residue identity names its own.
            if (const core::SymbolId own = chunk.component_id(row); own != core::NO_SYMBOL) resnames.mark(own);
        }
    }
    const core::ChainTable& chains = data.topology.chains;
    for (std::size_t c = 0; c < chains.size(); ++c) {
        // Labels and identifiers are marked apart because they feed different columns: a chain
        // with author identifier X and label B puts X in chain_id and B in label_asym_id.
        if (chains.label[c] != core::NO_SYMBOL) labels.mark(chains.label[c]);
        if (auto id = chain_identifier(chains, c)) chain_ids.mark(*id);
    }
    auto symbols = [&](std::uint32_t code) { return symbol_text(structure, code); };
    auto chain_id = chain_ids.finish(symbols);
    if (!chain_id) return std::unexpected(std::move(chain_id.error()));
    auto label_asym_id = labels.finish(symbols);
    if (!label_asym_id) return std::unexpected(std::move(label_asym_id.error()));

    const core::ResidueTable& residues = data.topology.residues;
    const std::size_t residue_rows = residues.size();
    // Both start at -1, so a residue that no chain range reaches stays null in the two chain
    // columns.
    std::vector<std::int32_t> residue_chain_id(residue_rows, -1), residue_label_asym_id(residue_rows, -1);
    for (std::size_t c = 0; c < chains.size(); ++c) {
        auto range = core::child_range_of(chains.first_residue.span(), chains.residue_count.span(), c);
        if (!range) continue;
        auto id = chain_identifier(chains, c);
        std::int32_t chain_key = id ? chain_id->key_of(*id).value_or(-1) : -1;
        // A chain without a label was not marked above, and value_or turns the missing key into
        // -1.
        std::int32_t label_key = label_asym_id->key_of(chains.label[c]).value_or(-1);
        // The second bound keeps the writes inside the vectors when a chain claims more residues
        // than the table has: range [8, 12) with 10 residue rows writes only 8 and 9. Where ranges
        // overlap, the later chain wins.
        for (std::uint32_t r = range->first; r < range->end && r < residue_rows; ++r) {
            residue_chain_id[r] = chain_key;
            residue_label_asym_id[r] = label_key;
        }
    }
    // Residue names join the component names marked during the chunk scan, so finish() has to
    // follow both. One dictionary then serves a row whether its name comes from the residue or
    // from the atom's own component.
    for (core::SymbolId name : residues.name.span()) {
        if (name != core::NO_SYMBOL) resnames.mark(name);
    }
    auto resname = resnames.finish(symbols);
    if (!resname) return std::unexpected(std::move(resname.error()));
    std::vector<std::int32_t> residue_resname(residue_rows, -1);
    // Resolving the key once per residue leaves batch() with a plain index lookup per atom.
    for (std::size_t r = 0; r < residue_rows; ++r) residue_resname[r] = resname->key_of(residues.name[r]).value_or(-1);
    auto atom_name = names.finish(symbols);
    if (!atom_name) return std::unexpected(std::move(atom_name.error()));
    // Alternate-location codes have their own text lookup; the symbol lookup used for the other
    // names does not apply to them.
    auto altloc = altlocs.finish([&](std::uint32_t code) { return altloc_text(structure, code); });
    if (!altloc) return std::unexpected(std::move(altloc.error()));
    auto element =
        elements.finish([](std::uint32_t code) { return std::optional<std::string_view>(element_text(code)); });
    if (!element) return std::unexpected(std::move(element.error()));
    // The initialisers follow the declaration order of AtomDictionaries. Six members share one
    // type and three share another, so a swapped pair would still compile and put the wrong text
    // in a column.
    return AtomDictionaries{
        std::move(*atom_name),     std::move(*altloc),  std::move(*element),         std::move(*chain_id),
        std::move(*label_asym_id), std::move(*resname), std::move(residue_chain_id), std::move(residue_label_asym_id),
        std::move(residue_resname)};
}

// A bitmap of n bits, LSB first, with bit i set where `set(i)`; counts the
// cleared bits.
template <class Set>
std::pair<std::vector<std::uint8_t>, std::int64_t> bitmap(std::size_t n, Set set) {
    // Rounded up to whole bytes, so 10 bits take 2 bytes. The spare bits at the end stay 0.
    std::vector<std::uint8_t> bits((n + 7) / 8, 0);
    std::int64_t cleared = 0;
    // Asks `set` exactly once per index, in rising order. Callers depend on this, since some of
    // them store the row's value from inside the callback. Index 10 lands in byte 1, bit 2.
    for (std::size_t i = 0; i < n; ++i) {
        if (set(i)) bits[i >> 3] |= static_cast<std::uint8_t>(1u << (i & 7));
        else ++cleared;
    }
    return {std::move(bits), cleared};
}

// The float column of a chunk as a zero-copy view, valid where the value is
// present, and its "unknown" companion flags.
std::expected<std::pair<arrow::Array, arrow::Array>, arrow::ArrowError> presence_arrays(
    std::uint32_t rows, std::span<const float> values, const core::ValidityMask& mask,
    const std::shared_ptr<const SnapshotAllocation>& owner) {
    // Rows past the end of the stored values count as Absent, and the mask is not asked about
    // them.
    auto state = [&](std::size_t i) {
        if (i >= values.size()) return core::Presence::Absent;
        return mask.get(static_cast<std::uint32_t>(i));
    };
    // Three states are spread over two columns: Present gives a valid value and a false flag,
    // Unknown a null and a true flag, and anything else a null and a false flag. A reader needs
    // both columns to tell unknown from absent.
    auto [valid, nulls] = bitmap(rows, [&](std::size_t i) { return state(i) == core::Presence::Present; });
    auto unknown = bitmap(rows, [&](std::size_t i) { return state(i) == core::Presence::Unknown; }).first;
    auto value_array =
        arrow::Array::primitive(arrow::DataType::float32(), f32_buffer(values.data(), values.size(), owner), rows,
                                arrow::Buffer::adopt(std::move(valid)), nulls);
    if (!value_array) return std::unexpected(std::move(value_array.error()));
    // The flags carry no validity bitmap and a null count of 0: a row always has a definite true
    // or false here, even where its value is null.
    auto flags = arrow::Array::boolean(arrow::Buffer::adopt(std::move(unknown)), rows, std::nullopt, 0);
    if (!flags) return std::unexpected(std::move(flags.error()));
    return std::pair(std::move(*value_array), std::move(*flags));
}

// A model's own values of rows [b0, b0 + rows) (NaN: none) as a new array,
// valid where there is a value, and its all-false "unknown" flags.
std::expected<std::pair<arrow::Array, arrow::Array>, arrow::ArrowError> own_value_arrays(std::uint32_t rows,
                                                                                         std::span<const float> own,
                                                                                         std::uint32_t b0) {
    // Rows without a value keep 0, so the NaN marker of the source does not reach the value
    // buffer.
    std::vector<float> values(rows, 0.0f);
    auto [valid, nulls] = bitmap(rows, [&](std::size_t i) {
        const std::size_t atom = b0 + i;
        // `own` is indexed by atom over the whole model, while i counts from the start of the
        // chunk: with b0 = 100, row 3 reads own[103]. An array that ends early gives nulls for the
        // atoms beyond it.
        if (atom >= own.size() || std::isnan(own[atom])) return false;
        values[i] = own[atom];
        return true;
    });
    auto value_array = arrow::Array::primitive(arrow::DataType::float32(), arrow::Buffer::adopt(std::move(values)),
                                               rows, arrow::Buffer::adopt(std::move(valid)), nulls);
    if (!value_array) return std::unexpected(std::move(value_array.error()));
    // NaN is the only marker for a missing value in this source, so unknown and absent cannot be
    // told apart and no flag is set.
    auto flags = arrow::Array::boolean(arrow::Buffer::adopt(std::vector<std::uint8_t>((rows + 7) / 8, 0)), rows,
                                       std::nullopt, 0);
    if (!flags) return std::unexpected(std::move(flags.error()));
    return std::pair(std::move(*value_array), std::move(*flags));
}

// The residue row of every atom row of [b0, b1).
std::expected<std::vector<std::uint32_t>, arrow::ArrowError> residue_indices(const core::ResidueTable& residues,
                                                                             std::uint32_t b0, std::uint32_t b1) {
    std::vector<std::uint32_t> out;
    // Returning early for an empty range also keeps b1 - 1 from wrapping round when b1 is 0.
    if (b0 >= b1) return out;
    const std::size_t n = b1 - b0;
    out.reserve(n);
    // The residues of the first and last atom bound the loop, so the work grows with the chunk and
    // not with the whole residue table.
    auto first = residues.containing(core::AtomIndex(b0));
    if (!first) return std::unexpected(invalid("first atom has no containing residue"));
    auto last = residues.containing(core::AtomIndex(b1 - 1));
    if (!last) return std::unexpected(invalid("last atom has no containing residue"));
    for (std::uint32_t r = first->value(); r <= last->value(); ++r) {
        auto range = residues.atoms(core::ResidueIndex(r));
        if (!range) return std::unexpected(invalid("residue atom range absent"));
        // A residue can begin before the chunk or end after it, so its range is clipped. With
        // residue 4 on atoms [10, 13), residue 5 on [13, 18) and a chunk of [11, 15), the result
        // is 4, 4, 5, 5.
        std::uint32_t from = std::max(range->first, b0);
        std::uint32_t to = std::min(range->end, b1);
        if (from >= to) continue;
        // Tested before the insert, so the output never grows beyond one entry per atom row.
        if (out.size() + (to - from) > n) return std::unexpected(invalid("residue ranges overlap within atom chunk"));
        out.insert(out.end(), to - from, r);
    }
    // A shorter result would leave the residue_index column with fewer rows than the batch, so it
    // is an error.
    if (out.size() != n) return std::unexpected(invalid("residue ranges do not cover atom chunk"));
    return out;
}

// The field order is a contract with batch(), which pushes its arrays in the same sequence; a
// field added, moved or removed here needs the same change there.
arrow::SchemaRef atom_schema(const core::StructureData& data) {
    namespace ext = extension_name;
    auto dictionary = [](const char* name) {
        return field(name, dictionary_type(), true, std::nullopt, ExportCost::Decode);
    };
    auto schema = std::make_shared<arrow::Schema>();
    schema->fields = {
        decoded("atom_index", arrow::DataType::uint32(), ext::atom_index),
        decoded("residue_index", arrow::DataType::uint32(), ext::residue_index),
        dictionary("chain_id"),
        dictionary("label_asym_id"),
        dictionary("resname"),
        unit(field("coordinates", arrow::DataType::fixed_size_list_f32x3(), true, ext::coordinates3f,
                   ExportCost::ZeroCopy),
             "angstrom"),
        decoded("element", arrow::DataType::uint8(), ext::element),
        dictionary("element_symbol"),
        dictionary("atom_name"),
        dictionary("altloc"),
        unit(field("occupancy", arrow::DataType::float32(), true, std::nullopt, ExportCost::ZeroCopy), "fraction"),
        decoded("occupancy_unknown", arrow::DataType::boolean(), ext::validity),
        unit(field("b_factor", arrow::DataType::float32(), true, std::nullopt, ExportCost::ZeroCopy), "angstrom^2"),
        decoded("b_factor_unknown", arrow::DataType::boolean(), ext::validity),
        field("model", arrow::DataType::int32(), false, std::nullopt, ExportCost::Decode),
    };
    // The optional field goes last, which keeps the positions of the others fixed and lets batch()
    // detect it from the field count alone.
    if (plddt_column(data) != nullptr) {
        schema->fields.push_back(
            unit(field("plddt", arrow::DataType::float32(), true, std::nullopt, ExportCost::Decode), "score_0_100"));
    }
    arrow::Metadata& m = schema->metadata;
    m.emplace_back("korvalin:schema_version", kAtomSchemaVersion);
    m.emplace_back("korvalin:producer", kProducer);
    m.emplace_back("korvalin:table", "atoms");
    // Counts the atoms of one model, not the table's rows: 100 atoms in 3 dense models give 100
    // here and 300 rows.
    m.emplace_back("korvalin:atom_count", std::to_string(data.atom_count()));
    m.emplace_back("korvalin:units", kUnitsJson);
    // Every model's rows follow one another; "model" tells them apart.
    m.emplace_back("korvalin:model_count", std::to_string(data.coordinates.model_count()));
    // Entries from the structure's metadata are written only where a value exists, so a reader
    // must expect any of these keys to be missing.
    if (data.metadata.id) m.emplace_back("korvalin:entry_id", *data.metadata.id);
    if (data.metadata.method) m.emplace_back("korvalin:method", *data.metadata.method);
    if (data.metadata.input_name) m.emplace_back("korvalin:input_name", *data.metadata.input_name);
    if (data.metadata.input_sha256)
        m.emplace_back("korvalin:input_sha256",
                       "sha256:" + core::contract::ContentDigest{*data.metadata.input_sha256}.hex());
    return schema;
}

}  // namespace

// Works on its own copy of the field and returns it. Replacing an existing entry keeps the key
// from appearing twice in the metadata.
arrow::Field unit(arrow::Field field, std::string_view unit) {
    for (auto& [key, value] : field.metadata) {
        if (key == "korvalin:unit") {
            value = unit;
            return field;
        }
    }
    field.metadata.emplace_back("korvalin:unit", unit);
    return field;
}

// Members are initialised in declaration order, so structure_ comes first and the others read it
// rather than the moved-from parameter. Per-model coordinates count as at least one model, which
// keeps models_ from ever being 0.
AtomTable::AtomTable(core::Structure structure)
    : structure_(std::move(structure)),
      schema_(atom_schema(structure_.data())),
      models_(structure_->coordinates.is_per_model() ? std::max<std::size_t>(1, structure_->coordinates.model_count())
                                                     : 1),
      owner_(std::make_shared<const SnapshotAllocation>(SnapshotAllocation{structure_})),
      dictionaries_(std::make_shared<AtomDictionaryCell>()) {}

std::size_t AtomTable::row_count() const noexcept { return structure_->atom_count() * models_; }
std::size_t AtomTable::batch_count() const noexcept { return structure_->chunks.size() * models_; }

// The bounds test also covers a structure without chunks, where the modulo and division would be
// by zero. Example: with 2 chunks and 100 atoms, k = 3 is chunk 1 of model 1, so a chunk on atoms
// [60, 100) gives rows [160, 200).
std::pair<std::size_t, std::size_t> AtomTable::batch_rows(std::size_t k) const noexcept {
    const std::size_t chunks = structure_->chunks.size();
    if (k >= chunks * models_) return {0, 0};
    const core::AtomChunk& chunk = structure_->chunks[k % chunks];
    const std::size_t base = (k / chunks) * structure_->atom_count();
    return {base + chunk.first_atom(), base + chunk.end_atom()};
}

// Here m is a position counted from 0, so position 2 without an entry in the model table becomes
// number 3.
std::int32_t AtomTable::model_number(std::size_t m) const noexcept {
    const auto& numbers = structure_->topology.models.number;
    return m < numbers.size() ? numbers[m] : static_cast<std::int32_t>(m + 1);
}

// Checks everything that the zero-copy views rely on first, then builds the arrays and pushes them
// in schema order. The call changes nothing but the dictionary cell, and that only once.
std::expected<arrow::RecordBatch, arrow::ArrowError> AtomTable::batch(std::uint64_t k) const {
    const core::StructureData& data = structure_.data();
    // Without chunks every k fails here, so the modulo below never sees a zero divisor.
    if (k >= data.chunks.size() * models_) return std::unexpected(invalid("atom chunk index is out of bounds"));
    const std::size_t model = data.chunks.empty() ? 0 : k / data.chunks.size();
    const core::AtomChunk& chunk = data.chunks[k % data.chunks.size()];
    const std::uint32_t b0 = chunk.first_atom(), b1 = chunk.end_atom();
    const core::CoordinateBlock* block = models_ > 1 ? data.coordinates.model_block(static_cast<std::uint32_t>(model))
                                                     : data.coordinates.current_block();
    std::span<const core::Vec3f> positions = block != nullptr ? block->positions() : std::span<const core::Vec3f>();
    // The views below point straight into the positions, so a missing block or one that ends
    // before b1 must stop the batch here.
    if (b1 < b0 || block == nullptr || positions.size() < b1) {
        return std::unexpected(invalid("chunk coordinates absent"));
    }
    // A view needs the values lying in memory as plain floats. Columns stored in another form are
    // refused, not decoded.
    auto occupancies = chunk.occupancies_plain();
    if (!occupancies) return std::unexpected(invalid("occupancies require decode"));
    auto b_factors = chunk.b_factors_plain();
    if (!b_factors) return std::unexpected(invalid("temperature factors require decode"));
    const std::uint32_t n = b1 - b0;

    // Atom indices start again with each model: the first row of every model holds the same index,
    // and the model column tells the rows apart.
    std::vector<std::uint32_t> atom_index(n);
    for (std::uint32_t i = 0; i < n; ++i) atom_index[i] = b0 + i;
    auto residue_index = residue_indices(data.topology.residues, b0, b1);
    if (!residue_index) return std::unexpected(std::move(residue_index.error()));

    const core::ValidityMask& position_mask = chunk.position_validity();
    // Position validity belongs to the chunk, so all models share the same null rows. A mask that
    // reports all present still covers only its own size, and rows beyond that are null.
    auto [position_bits, position_nulls] = bitmap(n, [&](std::size_t i) {
        return position_mask.is_all_present() ? i < position_mask.size() : position_mask.present_bits().test(i);
    });
    // Each atom takes three floats, so atom b0 starts at float 3 * b0: b0 = 100 and n = 50 cover
    // floats 300 to 449. The factors are widened to 64 bits before multiplying, since a 32-bit
    // product could overflow.
    auto items = arrow::Array::primitive(
        arrow::DataType::float32(),
        f32_buffer(positions.data()->data() + std::size_t{3} * b0, std::size_t{3} * n, owner_), std::int64_t{3} * n);
    if (!items) return std::unexpected(std::move(items.error()));
    // The bitmap is attached only when some position is null.
    auto coordinates = arrow::Array::fixed_size_list_f32x3(
        *items, n, position_nulls > 0 ? std::optional(arrow::Buffer::adopt(std::move(position_bits))) : std::nullopt,
        position_nulls);
    if (!coordinates) return std::unexpected(std::move(coordinates.error()));

    // Copies of the table share this cell, so simultaneous first batches wait for a single build
    // and then all read the same dictionaries.
    std::call_once(dictionaries_->once, [&] { dictionaries_->value = build_dictionaries(structure_); });
    // The error is copied, not moved, because it stays in the shared cell for the next caller.
    if (!dictionaries_->value) return std::unexpected(dictionaries_->value.error());
    const AtomDictionaries& dict = *dictionaries_->value;

    std::vector<arrow::Array> columns;
    columns.reserve(schema_->fields.size());
    auto u32 = [](std::vector<std::uint32_t> values) {
        return arrow::Array::adopt(arrow::DataType::uint32(), std::move(values));
    };
    columns.push_back(u32(std::move(atom_index)));
    std::vector<std::uint32_t> residues = std::move(*residue_index);
    // Spreads per-residue keys over the atom rows. A key of -1, or a residue beyond the vector,
    // leaves the row null.
    auto per_residue = [&](const std::vector<std::int32_t>& keys, const SymbolDictionary& dictionary) {
        std::vector<std::optional<std::int32_t>> row_keys(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            std::uint32_t r = residues[i];
            if (r < keys.size() && keys[r] >= 0) row_keys[i] = keys[r];
            // The residue name of an atom is its own component, where it has one.
            if (&dictionary == &dict.resname) {
                // With a residue named SER and an alternate location THR, atoms whose component is
                // THR get the key of THR. That key exists because build_dictionaries() marked the
                // components too.
                if (const core::SymbolId own = chunk.component_id(i); own != core::NO_SYMBOL) {
                    row_keys[i] = dictionary.key_of(own);
                }
            }
        }
        return dictionary.array(row_keys);
    };
    // Passes a copy, since per_residue still reads `residues` through its reference capture.
    columns.push_back(u32(residues));
    // Pointers keep the identity of the dictionaries, which per_residue needs for its address
    // comparison with dict.resname. The order is that of the schema.
    for (auto [keys, dictionary] : {std::pair{&dict.residue_chain_id, &dict.chain_id},
                                    std::pair{&dict.residue_label_asym_id, &dict.label_asym_id},
                                    std::pair{&dict.residue_resname, &dict.resname}}) {
        auto array = per_residue(*keys, *dictionary);
        if (!array) return std::unexpected(std::move(array.error()));
        columns.push_back(std::move(*array));
    }
    columns.push_back(std::move(*coordinates));

    // An atom without an element reads 0 in the numeric column, which has no nulls, and null in
    // element_symbol.
    std::vector<std::uint8_t> elements(n, 0);
    std::vector<std::optional<std::int32_t>> element_keys(n), name_keys(n), alt_keys(n);
    const auto* plain_names = std::get_if<core::EncodedColumn<std::uint32_t>::Plain>(&chunk.columns().atom_name.form());
    for (std::uint32_t i = 0; i < n; ++i) {
        // The stored number, also above 118.
        if (auto element = chunk.columns().element.get(i)) {
            elements[i] = *element;
            element_keys[i] = dict.element.key_of(elements[i]);
        }
        std::optional<core::SymbolId> name;
        if (plain_names != nullptr) {
            // Rows past the end of the stored names keep no name and come out null.
            if (i < plain_names->values.size()) name = plain_names->values[i];
        } else {
            name = chunk.atom_name(i);
        }
        if (name) name_keys[i] = dict.atom_name.key_of(*name);
        if (auto alt = chunk.alt_id(i); alt && alt->raw() != 0) alt_keys[i] = dict.altloc.key_of(alt->raw());
    }
    columns.push_back(arrow::Array::adopt(arrow::DataType::uint8(), std::move(elements)));
    // Same order as the schema: element_symbol, atom_name, altloc.
    for (auto [keys, dictionary] : {std::pair{&element_keys, &dict.element}, std::pair{&name_keys, &dict.atom_name},
                                    std::pair{&alt_keys, &dict.altloc}}) {
        auto array = dictionary->array(*keys);
        if (!array) return std::unexpected(std::move(array.error()));
        columns.push_back(std::move(*array));
    }
    // A later model's own occupancies and B-factors, where it keeps them.
    const core::ModelAtomValues* own = data.coordinates.model_values(static_cast<std::uint32_t>(model));
    // Each round adds two columns, the values and their unknown flags, first for occupancy and
    // then for the B-factor.
    for (auto [values, mask, own_values] :
         {std::tuple{*occupancies, &chunk.occupancy_validity(),
                     own != nullptr ? own->occupancy.span() : std::span<const float>()},
          std::tuple{*b_factors, &chunk.b_factor_validity(),
                     own != nullptr ? own->b_factor.span() : std::span<const float>()}}) {
        // A model's own values replace the chunk's as a whole: a NaN among them becomes null and
        // does not fall back to the chunk's value. They are indexed by atom over the model, hence
        // b0, while the chunk's values start at the chunk's first row.
        auto arrays =
            own_values.empty() ? presence_arrays(n, values, *mask, owner_) : own_value_arrays(n, own_values, b0);
        if (!arrays) return std::unexpected(std::move(arrays.error()));
        columns.push_back(std::move(arrays->first));
        columns.push_back(std::move(arrays->second));
    }
    columns.push_back(arrow::Array::adopt(arrow::DataType::int32(), std::vector<std::int32_t>(n, model_number(model))));
    // Only the optional plddt field can make the schema longer than the columns pushed so far.
    if (schema_->fields.size() > columns.size()) {
        // pLDDT scores, narrowed to single precision.
        const core::RealColumn* plddt = plddt_column(data);
        std::vector<float> scores(n, 0.0f);
        // Scores are looked up by atom, so every model repeats the same ones. The callback fills
        // the score while it reports whether there is one, and null rows keep 0.
        auto [present, nulls] = bitmap(n, [&](std::size_t i) {
            std::optional<double> value =
                plddt != nullptr ? plddt->value(b0 + static_cast<std::uint32_t>(i)) : std::nullopt;
            if (value) scores[i] = static_cast<float>(*value);
            return value.has_value();
        });
        auto array = arrow::Array::primitive(arrow::DataType::float32(), arrow::Buffer::adopt(std::move(scores)), n,
                                             arrow::Buffer::adopt(std::move(present)), nulls);
        if (!array) return std::unexpected(std::move(array.error()));
        columns.push_back(std::move(*array));
    }
    return arrow::RecordBatch::make(schema_, std::move(columns));
}

// The bounds count table rows across all models: with 100 atoms per model, row 150 is atom 50 of
// the second model.
std::expected<ArrowArrayStream, arrow::ArrowError> AtomTable::arrow_stream_rows(std::uint64_t start,
                                                                                std::uint64_t end) const {
    return window_stream(*this, start, end);
}

namespace {

// The same atoms of several models: one row window per model, read one
// after the other.
struct ModelWindows {
    // Held by value, so the stream has its own shares of the structure and the dictionary cell and
    // can outlive the table it was made from.
    AtomTable table;
    std::vector<RowWindow<AtomTable>> windows;

    arrow::SchemaRef schema() const { return table.schema(); }
    std::size_t batch_count() const noexcept {
        std::size_t n = 0;
        for (const auto& w : windows) n += w.batch_count;
        return n;
    }
    // Here k counts through the windows in turn: with 2 batches in the first and 3 in the second,
    // k = 4 leaves 2 after the first window and picks the third batch of the second.
    std::expected<arrow::RecordBatch, arrow::ArrowError> batch(std::size_t k) const {
        for (const auto& w : windows) {
            if (k >= w.batch_count) {
                k -= w.batch_count;
                continue;
            }
            const std::size_t b = w.first_batch + k;
            const auto [b0, b1] = table.batch_rows(b);
            auto built = table.batch(b);
            if (!built) return built;
            // The batch is built whole and then cut to the window, with offsets counted from the
            // batch's first row. Batch rows [160, 200) and a window of [170, 300) give a slice at
            // offset 10 with 30 rows.
            const std::size_t from = std::max(b0, w.start_row);
            const std::size_t to = std::min(w.end_row, b1);
            return built->slice(static_cast<std::int64_t>(from - b0), static_cast<std::int64_t>(to - from));
        }
        return std::unexpected(invalid("atom chunk index is out of bounds"));
    }
};

}  // namespace

// Atom positions become table rows by adding the model's base: atoms [10, 20) of model 2, with 100
// atoms per model, are rows [210, 220).
std::expected<ArrowArrayStream, arrow::ArrowError> AtomTable::arrow_stream_atoms(
    std::uint32_t first, std::uint32_t end, std::optional<std::uint32_t> model) const {
    const std::size_t atoms = structure_->atom_count();
    if (end < first || end > atoms) return std::unexpected(invalid("row window lies outside the table"));
    if (model) {
        if (*model >= models_) return std::unexpected(invalid("row window lies outside the table"));
        // The model is widened before the multiplication, so the row base is not computed in 32
        // bits.
        const std::size_t base = std::size_t{*model} * atoms;
        return window_stream(*this, base + first, base + end);
    }
    // Without a model the wanted rows are not contiguous unless all atoms are asked for, so each
    // model gets a window of its own.
    ModelWindows source{*this, {}};
    source.windows.reserve(models_);
    for (std::size_t m = 0; m < models_; ++m) {
        auto window = RowWindow<AtomTable>::create(*this, m * atoms + first, m * atoms + end);
        if (!window) return std::unexpected(std::move(window.error()));
        source.windows.push_back(std::move(*window));
    }
    return table_stream(std::move(source));
}

}  // namespace korvalin::interop::columnar

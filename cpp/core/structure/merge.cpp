/*
 * Builds one structure out of several by appending each input's tables in turn and shifting its
 * row indices past the rows already there. merge_structures checks all inputs first, then calls
 * Merger::append once per input in span order and Merger::finish once at the end. Symbols belong
 * to the table that interned them, so each one is resolved to text and interned again in the
 * result. The appends fill entities, residues, chains, atoms, bonds and anisotropy. Annotations,
 * later models, cell and model table need a view across all inputs and are made in finish, which
 * walks the inputs in the same order so that atom rows line up.
 */
#include "core/structure/merge.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "core/chunk/chunk_builder.hpp"
#include "core/structure/model_values.hpp"
#include "core/structure/validate.hpp"

namespace korvalin::core {
namespace {

using Failure = std::vector<Diagnostic>;
// Kept as a 64-bit value so that sums and table sizes are compared before they are narrowed to 32
// bits.
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Moves the diagnostic into the vector; an initializer list would copy it.
Failure one(Diagnostic d) {
    Failure out;
    out.push_back(std::move(d));
    return out;
}
Diagnostic internal() { return Diagnostic(Code::error(9001)); }
Diagnostic too_many_rows() { return Diagnostic(Code::error(1901)).with_context("limit", "u32 table rows"); }

// a + b when it fits 32 bits.
std::expected<std::uint32_t, Failure> offset(std::uint64_t a, std::uint64_t b) {
    // The sum is taken in 64 bits, so it cannot wrap for the 32-bit sized values used here. With a
    // = 4294967290, b = 5 still fits (4294967295), while b = 6 is refused.
    if (a + b > kU32Max) return std::unexpected(one(too_many_rows()));
    return static_cast<std::uint32_t>(a + b);
}

// A shared store counts as one model, just like a per-model store with a single block, so the two
// can be merged with each other.
std::uint32_t model_count_of(const CoordinateStore& store) {
    return store.is_shared() ? 1u : static_cast<std::uint32_t>(store.blocks().size());
}

// Single-use accumulator: append runs for each input in the order of inputs_, then finish moves
// everything out. After a failed append the tables hold part of an input, so the object must be
// dropped, as merge_structures does.
class Merger {
public:
    Merger(std::span<const Structure> inputs, std::uint32_t model_count) : inputs_(inputs), model_count_(model_count) {}

    std::optional<Failure> append(const StructureData& in);
    std::expected<Structure, Failure> finish() &&;

private:
    // Wraps the single diagnostic of remap_symbol in the list that the other steps return.
    // NO_SYMBOL is an error here, so use it for required names only.
    std::expected<SymbolId, Failure> remap(const StructureData& in, SymbolId id) {
        auto out = remap_symbol(in, id, data_.symbols);
        if (!out) return std::unexpected(one(std::move(out.error())));
        return *out;
    }
    // Lets NO_SYMBOL through as a legitimate "not given"; a symbol that is set but does not
    // resolve still fails.
    std::expected<SymbolId, Failure> remap_optional(const StructureData& in, SymbolId id) {
        if (id == NO_SYMBOL) return NO_SYMBOL;
        return remap(in, id);
    }
    std::optional<Failure> merge_annotations();

    // A view, not a copy: the caller's structures must outlive the merger, because finish reads
    // them again.
    std::span<const Structure> inputs_;
    std::uint32_t model_count_;
    ChunkBuilder builder_;
    // The result under construction. Its symbols member is the target of every remap, so ids
    // stored in its tables must come from there and not from an input.
    StructureData data_;
    BondTableBuilder bonds_;
    AnisotropyTableBuilder anisotropy_;
    // Rows contributed by the inputs before the current one. The three offsets stay fixed during
    // an append and move together at its end.
    std::uint64_t atom_offset_ = 0;
    std::uint64_t residue_offset_ = 0;
    std::uint64_t entity_offset_ = 0;
    // Unlike the offsets, this grows with each chain pushed; finish uses it as the end of every
    // model's chain range.
    std::uint64_t chain_count_ = 0;
};

// Declares var from an expected, or returns its error from the enclosing function. It expands to
// several statements, so it needs a braced scope, and var must be unique there because var_result
// is declared too.
#define KORVALIN_TRY_ASSIGN(var, expr)                         \
    auto var##_result = (expr);                                \
    if (!var##_result) return std::move(var##_result.error()); \
    auto var = *var##_result

std::optional<Failure> Merger::append(const StructureData& in) {
    // Entities.
    const EntityTable& entities = in.topology.entities;
    // The bound keeps the index within 32 bits. A table with more rows than that is rejected
    // before the offsets advance.
    for (std::size_t e = 0; e < entities.kind.size() && e <= kU32Max; ++e) {
        // Columns may be shorter than kind. A missing id is an error, whereas a missing
        // description just reads as NO_SYMBOL.
        const SymbolId raw_id = e < entities.id.size() ? entities.id[e] : NO_SYMBOL;
        if (raw_id == NO_SYMBOL) return one(internal());
        KORVALIN_TRY_ASSIGN(id, remap(in, raw_id));
        const SymbolId raw_desc = e < entities.description.size() ? entities.description[e] : NO_SYMBOL;
        KORVALIN_TRY_ASSIGN(description, remap_optional(in, raw_desc));
        std::vector<SymbolId> sequence;
        if (e < entities.sequence_range.size()) {
            auto [start, end] = entities.sequence_range[e];
            // An empty range, or one that reaches past the stored monomers, leaves the sequence
            // empty instead of failing the merge.
            if (start < end && end <= entities.sequence.size()) {
                sequence.reserve(end - start);
                for (std::uint32_t k = start; k < end; ++k) {
                    KORVALIN_TRY_ASSIGN(monomer, remap(in, entities.sequence[k]));
                    sequence.push_back(monomer);
                }
            }
        }
        if (!data_.topology.entities.push_with_optional_id(id, entities.kind[e], description, sequence,
                                                           entities.source_of(e)))
            return one(internal());
    }

    // Residues.
    const ResidueTable& residues = in.topology.residues;
    // Checked ahead of the loop because the row number is cast to 32 bits for ResidueIndex.
    if (residues.name.size() > kU32Max) return one(internal());
    for (std::size_t r = 0; r < residues.name.size(); ++r) {
        auto range = residues.atoms(ResidueIndex(static_cast<std::uint32_t>(r)));
        if (!range) return one(internal());
        // Atom ranges are half-open and local to the input. After 100 atoms from earlier inputs, a
        // residue covering 0 to 8 becomes 100 to 108.
        KORVALIN_TRY_ASSIGN(first, offset(range->first, atom_offset_));
        KORVALIN_TRY_ASSIGN(end, offset(range->end, atom_offset_));
        ResidueRecord record;
        KORVALIN_TRY_ASSIGN(name, remap(in, residues.name[r]));
        record.name = name;
        // Optional columns that end before this row read as "not given": NO_SYMBOL for text,
        // NO_SEQUENCE_NUMBER for numbers.
        KORVALIN_TRY_ASSIGN(auth_name,
                            remap_optional(in, r < residues.auth_name.size() ? residues.auth_name[r] : NO_SYMBOL));
        record.auth_name = auth_name;
        KORVALIN_TRY_ASSIGN(
            code, remap_optional(in, r < residues.insertion_code.size() ? residues.insertion_code[r] : NO_SYMBOL));
        record.insertion_code = code;
        record.number = r < residues.number.size() ? residues.number[r] : NO_SEQUENCE_NUMBER;
        record.auth_number = r < residues.auth_number.size() ? residues.auth_number[r] : NO_SEQUENCE_NUMBER;
        record.hetero = residues.hetero.test(r);
        if (!data_.topology.residues.push(record, first, end)) return one(internal());
    }

    // Chains.
    const ChainTable& chains = in.topology.chains;
    for (std::size_t c = 0; c < chains.label.size() && c <= kU32Max; ++c) {
        auto range = chains.residues(ChainIndex(static_cast<std::uint32_t>(c)));
        // The entity is required for a chain, so a row beyond the entity column fails instead of
        // taking a default.
        if (!range || c >= chains.entity.size()) return one(internal());
        KORVALIN_TRY_ASSIGN(first, offset(range->first, residue_offset_));
        KORVALIN_TRY_ASSIGN(end, offset(range->end, residue_offset_));
        // Entities are appended without being unified, so a plain shift finds the right row:
        // entity 1 of an input that follows 3 entities becomes 4.
        KORVALIN_TRY_ASSIGN(entity, offset(chains.entity[c], entity_offset_));
        ChainRecord record;
        KORVALIN_TRY_ASSIGN(label, remap(in, chains.label[c]));
        record.label = label;
        KORVALIN_TRY_ASSIGN(auth_label,
                            remap_optional(in, c < chains.auth_label.size() ? chains.auth_label[c] : NO_SYMBOL));
        record.auth_label = auth_label;
        record.entity = entity;
        record.polymer_kind = chains.polymer_kind_of(ChainIndex(static_cast<std::uint32_t>(c)));
        if (!data_.topology.chains.push(record, first, end)) return one(internal());
        // Tested before the increment, so the count still fits when finish narrows it to 32 bits.
        if (chain_count_ == kU32Max) return one(too_many_rows());
        ++chain_count_;
    }

    // Atoms, with their model-0 positions.
    const CoordinateBlock* block = in.coordinates.is_ragged() ? nullptr : in.coordinates.current_block();
    // An incomplete block is ignored as a whole, and every atom of this input is then recorded
    // without a position.
    if (block && !block->is_complete()) block = nullptr;
    for (const AtomChunk& chunk : in.chunks) {
        for (std::uint32_t g = chunk.first_atom(); g < chunk.end_atom(); ++g) {
            std::optional<Vec3f> position;
            if (block && g < block->len())
                if (const Vec3f* p = block->position(g)) position = *p;
            // The record is looked up with the input's own residue table, so its residue index and
            // all its symbols are still local to the input. They have to be translated below
            // before the builder sees them.
            auto record = chunk.record(g - chunk.first_atom(), residues, position);
            if (!record) return one(internal());
            KORVALIN_TRY_ASSIGN(name, remap(in, record->name));
            record->name = name;
            KORVALIN_TRY_ASSIGN(auth_name, remap_optional(in, record->auth_name));
            record->auth_name = auth_name;
            KORVALIN_TRY_ASSIGN(component, remap_optional(in, record->component_id));
            record->component_id = component;
            if (auto label = record->alt_id.label()) {
                KORVALIN_TRY_ASSIGN(alt, remap(in, *label));
                // A label must be a real symbol before it becomes an AltId, since NO_SYMBOL would
                // not name a location.
                if (alt == NO_SYMBOL) return one(internal());
                record->alt_id = AltId::from_label(alt);
            }
            KORVALIN_TRY_ASSIGN(residue, offset(record->residue.value(), residue_offset_));
            record->residue = ResidueIndex(residue);
            builder_.push(*record);
        }
    }

    // Bonds and anisotropy.
    for (std::size_t i = 0; i < in.bonds.size(); ++i) {
        // Works on a copy of the row; the input is const and stays as it was.
        BondRecord bond = in.bonds.row(i);
        if (auto kind = bond.kind.get()) {
            KORVALIN_TRY_ASSIGN(mapped, remap(in, *kind));
            bond.kind = OptionalSymbol(mapped);
        }
        KORVALIN_TRY_ASSIGN(a, offset(bond.atom_a.value(), atom_offset_));
        KORVALIN_TRY_ASSIGN(b, offset(bond.atom_b.value(), atom_offset_));
        // Keeps the lower atom first. Adding the same offset to both ends does not change their
        // order, so this matters for a bond stored high to low: 7 and 3 with offset 100 become 103
        // and 107.
        bond.atom_a = AtomIndex(std::min(a, b));
        bond.atom_b = AtomIndex(std::max(a, b));
        bonds_.push(bond);
    }
    // Atoms and tensors are paired by position, so entries of the longer list without a partner
    // are left out.
    const std::size_t tensors = std::min(in.anisotropy.atoms().size(), in.anisotropy.tensors().size());
    for (std::size_t j = 0; j < tensors; ++j) {
        KORVALIN_TRY_ASSIGN(atom, offset(in.anisotropy.atoms()[j].value(), atom_offset_));
        anisotropy_.push(AnisotropicDisplacement{in.anisotropy.tensors()[j], AtomIndex(atom)});
    }

    // Advance.
    if (residues.name.size() > kU32Max || entities.kind.size() > kU32Max) return one(internal());
    // The offsets move only after all rows of this input are in, because each shift above needs
    // the input's starting row. All three sums are checked before the first is stored.
    KORVALIN_TRY_ASSIGN(atoms, offset(atom_offset_, in.atom_count()));
    KORVALIN_TRY_ASSIGN(res, offset(residue_offset_, residues.name.size()));
    KORVALIN_TRY_ASSIGN(ents, offset(entity_offset_, entities.kind.size()));
    atom_offset_ = atoms;
    residue_offset_ = res;
    entity_offset_ = ents;
    return std::nullopt;
}

// Builds one annotation column for the whole result, with one row per atom, input after input in
// the order the atoms were appended.
template <typename T>
std::optional<Failure> merge_column(std::string_view name, std::span<const Structure> inputs, StructureData& out) {
    using Column = AnnotationColumn<T>;
    std::vector<std::pair<T, Presence>> entries;
    for (const Structure& input : inputs) {
        const AtomAnnotation* annotation = input->annotations.get(name);
        if (annotation == nullptr) {
            // An input without this annotation still adds one absent row per atom, or later rows
            // would slide onto wrong atoms. With inputs of 3 and 2 atoms and the column only in
            // the second, rows 0 to 2 are absent and rows 3 and 4 hold its values.
            entries.insert(entries.end(), input->atom_count(), {T{}, Presence::Absent});
            continue;
        }
        const Column* column = annotation->template get_if<Column>();
        // T was chosen from the first input that has the name, so a null here means a later input
        // stores it with another type.
        if (column == nullptr) return annotation_type_error(name);
        for (std::uint32_t row = 0; row < column->row_count(); ++row) {
            T value = row < column->values.size() ? static_cast<T>(column->values[row]) : T{};
            if constexpr (std::is_same_v<T, SymbolId>) {
                auto mapped = remap_symbol(input.data(), value, out.symbols);
                if (!mapped) return one(std::move(mapped.error()));
                value = *mapped;
            }
            entries.emplace_back(value, column->presence(row));
        }
    }
    auto built = Column::from_entries(std::move(entries));
    if (!built) return one(internal());
    out.annotations.insert(name, AtomAnnotation(std::move(*built)));
    return std::nullopt;
}

// Takes the union of annotation names, so a name found in a single input is enough to create a
// column in the result.
std::optional<Failure> Merger::merge_annotations() {
    // A sorted set visits each name once and in an order that does not depend on the inputs'
    // order.
    std::set<std::string, std::less<>> names;
    for (const Structure& input : inputs_)
        for (const auto& [name, column] : input->annotations) names.insert(name);
    for (const std::string& name : names) {
        AnnotationKind kind{};
        for (const Structure& input : inputs_) {
            if (const AtomAnnotation* a = input->annotations.get(name)) {
                // The first input that has the name fixes the type. If it is Integer there and
                // Real in a later input, merge_column fails with the type error; values are not
                // converted.
                kind = a->kind();
                break;
            }
        }
        std::optional<Failure> failed;
        switch (kind) {
            case AnnotationKind::Boolean: failed = merge_column<bool>(name, inputs_, data_); break;
            case AnnotationKind::Integer: failed = merge_column<std::int64_t>(name, inputs_, data_); break;
            case AnnotationKind::Real: failed = merge_column<double>(name, inputs_, data_); break;
            case AnnotationKind::Symbol: failed = merge_column<SymbolId>(name, inputs_, data_); break;
        }
        if (failed) return failed;
    }
    return std::nullopt;
}

// Callable only on an rvalue because it moves the builders and data_ away. The chunks must be
// stored before the later models' values are handled, since those are compared with the merged
// rows.
std::expected<Structure, Failure> Merger::finish() && {
    if (auto failed = merge_annotations()) return std::unexpected(std::move(*failed));
    BuiltChunks built = std::move(builder_).finish();
    data_.chunks = SharedVec<AtomChunk>(std::move(built.chunks));

    // One input whose bonds are not available makes the merged bonds count as not available too,
    // as the list would be incomplete. Anisotropy follows the same rule separately.
    bool bonds_known = true, anisotropy_known = true;
    for (const Structure& input : inputs_) {
        bonds_known = bonds_known && input->bonds.available();
        anisotropy_known = anisotropy_known && input->anisotropy.available();
    }
    data_.bonds = std::move(bonds_).finish_with_availability(bonds_known);
    data_.anisotropy = std::move(anisotropy_).finish_with_availability(anisotropy_known);

    if (model_count_ == 1) {
        data_.coordinates = CoordinateStore::shared(std::move(built.coordinates));
    } else {
        std::vector<CoordinateBlock> blocks;
        // Model 0 comes from the builder, which received its positions atom by atom in append. The
        // later models are joined straight from the inputs' blocks.
        blocks.push_back(std::move(built.coordinates));
        for (std::uint32_t m = 1; m < model_count_; ++m) {
            CoordinateBlock block;
            for (const Structure& input : inputs_) {
                const CoordinateBlock* source = input->coordinates.model_block(m);
                // merge_structures required equal model counts, so with more than one model no
                // input is shared here and each adds its own positions.
                if (source == nullptr || input->coordinates.is_shared()) continue;
                for (const Vec3f& p : source->positions()) block.push(p);
            }
            blocks.push_back(std::move(block));
        }
        data_.coordinates = CoordinateStore::per_model(std::move(blocks));
        // The models' own occupancies and B-factors, input after input.
        for (std::uint32_t m = 1; m < model_count_; ++m) {
            // If no input has values of its own for model m, nothing is stored and the merged
            // chunk rows serve that model.
            if (!std::ranges::any_of(
                    inputs_, [m](const Structure& input) { return input->coordinates.model_values(m) != nullptr; }))
                continue;
            // Indexed by the numeric value of ModelValue; the call below relies on occupancy being
            // 0 and B-factor being 1.
            std::vector<float> columns[2];
            for (const Structure& input : inputs_) {
                if (input->coordinates.model_block(m) == nullptr || input->coordinates.is_shared()) continue;
                for (const ModelValue which : {ModelValue::Occupancy, ModelValue::BFactor}) {
                    // For an input without own values this falls back to its chunk rows, so that
                    // its atoms still fill their stretch of the column.
                    const std::vector<float> own = model_value_column(input.data(), m, which);
                    columns[static_cast<int>(which)].insert(columns[static_cast<int>(which)].end(), own.begin(),
                                                            own.end());
                }
            }
            // Stores only a column that differs from the merged rows, and therefore needs
            // data_.chunks and the new per-model store to be in place already.
            data_.coordinates.set_model_values(
                m, differing_values(data_.chunks.span(), std::move(columns[0]), std::move(columns[1])));
        }
    }

    const auto& first = inputs_.front();
    // The result gets a cell only if every input has one and all six parameters are exactly equal.
    // There is no tolerance: lengths of 50.0 and 50.001 leave the result without a cell.
    bool same_cell = first->cell.has_value();
    for (const Structure& input : inputs_) {
        if (!same_cell) break;
        if (!input->cell) {
            same_cell = false;
            break;
        }
        const UnitCell& a = *first->cell;
        const UnitCell& b = *input->cell;
        same_cell =
            a.a == b.a && a.b == b.b && a.c == b.c && a.alpha == b.alpha && a.beta == b.beta && a.gamma == b.gamma;
    }
    if (same_cell) data_.cell = first->cell;

    const ModelTable& first_models = first->topology.models;
    for (std::uint32_t m = 0; m < model_count_; ++m) {
        // Model numbers are taken from the first input alone. Each model spans all merged chains,
        // from 0 to chain_count_.
        if (m >= first_models.number.size()) return std::unexpected(one(internal()));
        if (!data_.topology.models.push(first_models.number[m], 0, static_cast<std::uint32_t>(chain_count_)))
            return std::unexpected(one(internal()));
    }

    // Checks the finished tables as a whole, and any finding replaces the result.
    auto findings = validate(data_);
    if (!findings.empty()) return std::unexpected(std::move(findings));
    return Structure(std::move(data_));
}

#undef KORVALIN_TRY_ASSIGN

}  // namespace

std::expected<SymbolId, Diagnostic> remap_symbol(const StructureData& source, SymbolId id, Interner& target) {
    if (id == NO_SYMBOL) return std::unexpected(internal());
    // Goes through the text because ids mean nothing outside their own table: "CA" may be 5 in the
    // source and 12 in the target.
    auto text = source.symbols.resolve(id);
    if (!text) return std::unexpected(internal());
    auto mapped = target.intern(*text);
    if (!mapped) {
        return std::unexpected(Diagnostic(Code::error(1901))
                                   .with_context("limit", "dictionary entries")
                                   .with_context("identifier", *text));
    }
    return *mapped;
}

std::vector<Diagnostic> annotation_type_error(std::string_view name) {
    return one(Diagnostic(Code::error(3013)).with_context("annotation", name));
}

std::expected<Structure, std::vector<Diagnostic>> merge_structures(std::span<const Structure> inputs) {
    if (inputs.empty()) return Structure(StructureData::empty());
    // Returns ahead of the checks below, so a lone structure with extensions is accepted although
    // it could not be merged with another.
    if (inputs.size() == 1) return inputs.front();

    Failure findings;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // Findings of all inputs are collected before giving up, each tagged with the input's
        // position in the span.
        for (Diagnostic& d : validate(inputs[i].data()))
            findings.push_back(std::move(d).with_context("merge source", i));
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const ExtensionStore& store = inputs[i]->extensions;
        if (store.empty()) continue;
        std::string keys;
        for (const auto& [key, value] : store) {
            if (!keys.empty()) keys += ',';
            keys += key;
        }
        // Extensions are not combined: an input with even one entry stops the merge. The
        // diagnostic lists the keys joined by commas, such as "a,b".
        findings.push_back(
            Diagnostic(Code::error(3014)).with_context("merge source", i).with_context("extensions", std::move(keys)));
    }
    if (!findings.empty()) return std::unexpected(std::move(findings));

    const std::uint32_t model_count = model_count_of(inputs.front()->coordinates);
    for (const Structure& input : inputs) {
        // Models are joined by position, so every input needs the same number. One model and 20
        // models do not combine, and ragged stores are refused whatever their count.
        if (input->coordinates.is_ragged() || model_count_of(input->coordinates) != model_count)
            return std::unexpected(one(Diagnostic(Code::error(3012))));
    }

    Merger merger(inputs, model_count);
    for (const Structure& input : inputs)
        if (auto failed = merger.append(input.data())) return std::unexpected(std::move(*failed));
    return std::move(merger).finish();
}

}  // namespace korvalin::core

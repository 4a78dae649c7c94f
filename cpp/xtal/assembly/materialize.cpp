#include "xtal/assembly/materialize.hpp"

#include <exception>

#include "core/structure/validate.hpp"
#include "core/topology/child_ranges.hpp"

namespace korvalin::xtal {
namespace {

constexpr std::uint64_t kRowLimit = core::MAX_TABLE_ROWS;

core::Diagnostic invariant() { return core::Diagnostic(core::Code::error(9001)); }

template <typename V>
bool try_reserve(V& v, std::uint64_t n) {
    try {
        v.reserve(static_cast<std::size_t>(n));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The residue range [first, first + count) of a chain; none when the chain
// is outside either column or the end passes 32 bits.
std::optional<core::ChildRange> residue_rows(const core::ChainTable& chains, std::uint32_t chain) {
    return core::child_range_of(chains.first_residue.span(), chains.residue_count.span(), chain);
}

// The positions copies are read from: the source's first coordinate block.
const core::CoordinateBlock* first_block(const core::StructureData& data) {
    return data.coordinates.current_block();
}

}  // namespace

// The decoded atom rows of the last source chain copied, reused by every
// further copy of the same range.
struct Materializer::DecodedChain {
    bool valid = false;
    std::uint32_t chain = 0;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::vector<core::AtomRecord> rows;           // in source order, residue field unset
    std::vector<std::uint32_t> residue_atoms;     // atoms per source residue
};

core::Diagnostic capacity(std::string_view limit) {
    return core::Diagnostic(core::Code::error(1901)).with_context("limit", limit);
}

std::expected<Materializer, core::Diagnostic> Materializer::create(const AssemblyView& view, LabelLedger ledger,
                                                                   std::uint32_t atom_offset) {
    const core::StructureData& source = view.structure().data();
    const std::span<const InstanceRecord> records = view.instances();
    std::uint64_t atoms = 0;
    for (const InstanceRecord& record : records) {
        const std::uint64_t length = record.atom_end > record.atom_start ? record.atom_end - record.atom_start : 0;
        if (__builtin_add_overflow(atoms, length, &atoms)) return std::unexpected(capacity("atoms"));
    }
    std::uint64_t residues = 0;
    for (const InstanceRecord& record : records) {
        const auto rows = residue_rows(source.topology.chains, record.chain.value());
        if (!rows) return std::unexpected(invariant());
        if (__builtin_add_overflow(residues, std::uint64_t{rows->size()}, &residues)) {
            return std::unexpected(capacity("residues"));
        }
    }
    Materializer m(view, std::move(ledger), atom_offset);
    if (!source.secondary_structure.empty() && !try_reserve(m.secondary_codes_, residues)) {
        return std::unexpected(capacity("secondary rows"));
    }
    if (!source.secondary_source.empty() && !try_reserve(m.secondary_sources_, residues)) {
        return std::unexpected(capacity("secondary rows"));
    }
    m.target_.cell = source.cell;
    m.target_.metadata = source.metadata;
    m.target_.topology.entities = source.topology.entities;
    m.target_.symbols = source.symbols;
    if (!try_reserve(m.spans_, records.size())) return std::unexpected(capacity("assembly instances"));
    // A total of 2^32 atoms or more is refused where the copy passes it.
    if (atoms < kRowLimit && (!try_reserve(m.source_atoms_, atoms) || !try_reserve(m.instance_ids_, atoms))) {
        return std::unexpected(capacity("atoms"));
    }
    m.total_atoms_ = atoms;
    m.builder_.reserve(static_cast<std::size_t>(atoms < kRowLimit ? atoms : 0));
    return m;
}

std::expected<void, core::Diagnostic> Materializer::decode_chain(const InstanceRecord& record,
                                                                 DecodedChain& cache) const {
    const core::StructureData& source = view_->structure().data();
    const core::ResidueTable& residues = source.topology.residues;
    const std::span<const core::AtomChunk> chunks = source.chunks.span();
    const core::CoordinateBlock* block = first_block(source);
    const auto rows = residue_rows(source.topology.chains, record.chain.value());
    if (!rows) return std::unexpected(invariant());

    cache.valid = false;
    cache.rows.clear();
    cache.residue_atoms.clear();
    std::size_t chunk = core::find_chunk_index(chunks, record.atom_start);
    std::uint32_t cursor = record.atom_start;
    for (std::uint32_t r = rows->first; r < rows->end; ++r) {
        const auto atoms = core::child_range_of(residues.first_atom.span(), residues.atom_count.span(), r);
        if (!atoms) return std::unexpected(invariant());
        for (std::uint32_t a = atoms->first; a < atoms->end; ++a) {
            if (a != cursor) return std::unexpected(invariant());
            while (chunk < chunks.size() && chunks[chunk].end_atom() <= a) ++chunk;
            if (chunk >= chunks.size() || !chunks[chunk].contains(a)) return std::unexpected(invariant());
            const core::AtomChunk& c = chunks[chunk];
            std::optional<core::Vec3f> position;
            if (block != nullptr) {
                if (const core::Vec3f* p = block->position(a)) position = *p;
            }
            const std::uint32_t row = a - c.first_atom();
            if (c.position_presence(row) != core::Presence::Present) position.reset();
            std::optional<core::AtomRecord> atom = c.record(row, residues, position);
            if (!atom) return std::unexpected(invariant());
            cache.rows.push_back(*atom);
            ++cursor;
        }
        cache.residue_atoms.push_back(atoms->size());
    }
    if (cursor != record.atom_end) return std::unexpected(invariant());
    cache.valid = true;
    cache.chain = record.chain.value();
    cache.start = record.atom_start;
    cache.end = record.atom_end;
    return {};
}

std::expected<void, core::Diagnostic> Materializer::append_instance(const InstanceRecord& record,
                                                                    DecodedChain& cache) {
    const core::Structure& structure = view_->structure();
    const core::StructureData& source = structure.data();
    if (record.atom_start > record.atom_end || record.transform >= view_->transforms().size()) {
        return std::unexpected(invariant());
    }
    const auto rows = residue_rows(source.topology.chains, record.chain.value());
    if (!rows) return std::unexpected(invariant());
    core::ResidueTable& residues = target_.topology.residues;
    if (residues.size() >= kRowLimit) return std::unexpected(capacity("residues"));
    if (source_atoms_.size() >= kRowLimit) return std::unexpected(capacity("atoms"));
    if (!cache.valid || cache.chain != record.chain.value() || cache.start != record.atom_start ||
        cache.end != record.atom_end) {
        if (auto decoded = decode_chain(record, cache); !decoded) return decoded;
    }
    const geom::Rigid& t = view_->transforms()[record.transform];
    const auto target_chain_start = static_cast<std::uint32_t>(residues.size());
    const auto target_atom_start = static_cast<std::uint32_t>(source_atoms_.size());
    std::size_t k = 0;
    std::uint32_t source_atom = record.atom_start;
    for (std::uint32_t i = 0; i < cache.residue_atoms.size(); ++i) {
        const std::uint32_t r = rows->first + i;
        if (residues.size() >= kRowLimit) return std::unexpected(capacity("residues"));
        const core::ResidueIndex target_residue(static_cast<std::uint32_t>(residues.size()));
        const auto first_atom = static_cast<std::uint32_t>(source_atoms_.size());
        for (std::uint32_t n = 0; n < cache.residue_atoms[i]; ++n, ++k, ++source_atom) {
            if (source_atoms_.size() >= kRowLimit - 1) return std::unexpected(capacity("atoms"));
            core::AtomRecord atom = cache.rows[k];
            if (atom.position) {
                const geom::Vec3 q = t.apply(geom::widen(*atom.position));
                atom.position = core::Vec3f{static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2])};
            }
            atom.residue = target_residue;
            std::uint32_t serial = 0;
            if (__builtin_add_overflow(atom_offset_, static_cast<std::uint32_t>(source_atoms_.size()), &serial) ||
                __builtin_add_overflow(serial, 1u, &serial)) {
                return std::unexpected(capacity("atoms"));
            }
            atom.atom_site_id = serial;
            builder_.push(atom);
            source_atoms_.push_back(source_atom);
            instance_ids_.push_back(record.instance_id);
        }
        core::ResidueRecord row;
        row.name = source.topology.residues.name[r];
        row.auth_name = r < source.topology.residues.auth_name.size() ? source.topology.residues.auth_name[r]
                                                                       : core::NO_SYMBOL;
        row.number = r < source.topology.residues.number.size() ? source.topology.residues.number[r]
                                                                 : core::NO_SEQUENCE_NUMBER;
        row.auth_number = r < source.topology.residues.auth_number.size() ? source.topology.residues.auth_number[r]
                                                                           : core::NO_SEQUENCE_NUMBER;
        row.insertion_code = r < source.topology.residues.insertion_code.size()
                                 ? source.topology.residues.insertion_code[r]
                                 : core::NO_SYMBOL;
        row.hetero = source.topology.residues.is_hetero(core::ResidueIndex(r));
        auto pushed = residues.push(row, first_atom, static_cast<std::uint32_t>(source_atoms_.size()));
        if (!pushed) {
            return std::unexpected(capacity("residues").with_context("cause", pushed.error().message()));
        }
        if (!source.secondary_structure.empty()) {
            if (r >= source.secondary_structure.size()) return std::unexpected(invariant());
            secondary_codes_.push_back(source.secondary_structure[r]);
        }
        if (!source.secondary_source.empty()) {
            if (r >= source.secondary_source.size()) return std::unexpected(invariant());
            secondary_sources_.push_back(source.secondary_source[r]);
        }
    }

    const core::SymbolId label = source.topology.chains.label[record.chain.index()];
    const std::optional<std::string_view> text = structure.resolve(label);
    if (!text) return std::unexpected(invariant());
    auto symbol = ledger_.assign(target_.symbols, label, *text);
    if (!symbol) return std::unexpected(std::move(symbol.error()));
    core::ChainRecord chain;
    chain.label = *symbol;
    chain.auth_label = *symbol;
    chain.entity = record.chain.index() < source.topology.chains.entity.size()
                       ? source.topology.chains.entity[record.chain.index()]
                       : 0;
    chain.polymer_kind = source.topology.chains.polymer_kind_of(record.chain);
    auto pushed = target_.topology.chains.push(chain, target_chain_start, static_cast<std::uint32_t>(residues.size()));
    if (!pushed) return std::unexpected(capacity("chains").with_context("cause", pushed.error().message()));
    spans_.push_back(CopySpan{t, record.atom_start, record.atom_end, record.chain.value(), target_atom_start});
    return {};
}

std::expected<Materializer::Built, std::vector<core::Diagnostic>> Materializer::build() && {
    const auto fail = [](core::Diagnostic d) { return std::unexpected(std::vector<core::Diagnostic>{std::move(d)}); };
    DecodedChain cache;
    for (const InstanceRecord& record : view_->instances()) {
        if (auto appended = append_instance(record, cache); !appended) return fail(std::move(appended.error()));
    }
    core::BuiltChunks built = std::move(builder_).finish();
    target_.chunks = core::SharedVec<core::AtomChunk>(std::move(built.chunks));
    if (auto done = finish_coordinates(std::move(built.coordinates)); !done) return fail(std::move(done.error()));
    if (auto done = copy_annotations(); !done) return fail(std::move(done.error()));
    if (auto done = copy_bonds(); !done) return fail(std::move(done.error()));
    if (auto done = add_models(); !done) return fail(std::move(done.error()));
    target_.secondary_structure = core::SharedVec<core::SecondaryStructure>(std::move(secondary_codes_));
    target_.secondary_source = core::SharedVec<core::SecondarySource>(std::move(secondary_sources_));
    std::vector<core::Diagnostic> findings = core::validate(target_);
    if (!findings.empty()) return std::unexpected(std::move(findings));
    return Built{core::Structure(std::move(target_)), std::move(ledger_)};
}

std::expected<core::Structure, std::vector<core::Diagnostic>> AssemblyView::materialize() const {
    if (structure().data().coordinates.is_ragged()) {
        return std::unexpected(std::vector<core::Diagnostic>{core::Diagnostic(core::Code::error(6003))});
    }
    auto m = Materializer::create(*this, LabelLedger{}, 0);
    if (!m) return std::unexpected(std::vector<core::Diagnostic>{std::move(m.error())});
    auto built = std::move(*m).build();
    if (!built) return std::unexpected(std::move(built.error()));
    return std::move(built->structure);
}

}  // namespace korvalin::xtal

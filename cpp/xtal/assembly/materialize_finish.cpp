// The second half of a materialisation: coordinates of further models,
// annotations, bonds and models of the copied structure.

#include <array>
#include <bit>
#include <map>
#include <type_traits>

#include "core/annotation/atom_annotations.hpp"
#include "xtal/assembly/materialize.hpp"

namespace korvalin::xtal {
namespace {

core::Diagnostic invariant() { return core::Diagnostic(core::Code::error(9001)); }

core::Diagnostic column_too_long() {
    return invariant().with_context("cause", "annotation column exceeds its supported capacity");
}

using TransformWords = std::array<std::uint64_t, 12>;

TransformWords words_of(const geom::Rigid& t) {
    TransformWords w{};
    for (int i = 0; i < 9; ++i) w[i] = std::bit_cast<std::uint64_t>(t.rotation[i]);
    for (int i = 0; i < 3; ++i) w[9 + i] = std::bit_cast<std::uint64_t>(t.translation[i]);
    return w;
}

core::Vec3f moved(const geom::Rigid& t, const core::Vec3f& p) {
    const geom::Vec3 q = t.apply(geom::widen(p));
    return {static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2])};
}

// The column gathered through `sources`: row i takes source row sources[i].
template <typename Column>
std::expected<Column, core::Diagnostic> gather(const Column& column, std::span<const std::uint32_t> sources) {
    Column out;
    std::vector<typename Column::Stored> values;
    try {
        values.reserve(sources.size());
    } catch (const std::exception&) {
        return std::unexpected(capacity("annotation rows"));
    }
    const bool all_present = column.validity.is_all_present();
    std::vector<core::Presence> states;
    if (!all_present) states.reserve(sources.size());
    for (const std::uint32_t s : sources) {
        if (s >= column.values.size() || s >= column.validity.size()) return std::unexpected(invariant());
        values.push_back(column.values[s]);
        if (!all_present) states.push_back(column.validity.get(s));
    }
    if (all_present) {
        if (sources.size() > 0xFFFF'FFFFu) return std::unexpected(column_too_long());
        out.validity = core::ValidityMask::all_present(static_cast<std::uint32_t>(sources.size()));
    } else {
        std::optional<core::ValidityMask> mask = core::ValidityMask::try_from_iter(states);
        if (!mask) return std::unexpected(column_too_long());
        out.validity = std::move(*mask);
    }
    out.values = core::SharedVec<typename Column::Stored>(std::move(values));
    return out;
}

}  // namespace

std::expected<core::BondRecord, core::Diagnostic> remap_bond(const core::BondRecord& bond, const CopySpan& first,
                                                             const CopySpan& second) {
    const std::uint32_t a = bond.atom_a.value();
    const std::uint32_t b = bond.atom_b.value();
    if (a < first.source_start || a >= first.source_end || b < second.source_start || b >= second.source_end) {
        return std::unexpected(invariant());
    }
    std::uint32_t ta = 0;
    std::uint32_t tb = 0;
    if (__builtin_add_overflow(a - first.source_start, first.target_start, &ta) ||
        __builtin_add_overflow(b - second.source_start, second.target_start, &tb)) {
        return std::unexpected(capacity("atoms"));
    }
    core::BondRecord out = bond;
    out.atom_a = core::AtomIndex(ta);
    out.atom_b = core::AtomIndex(tb);
    return out;
}

std::expected<void, core::Diagnostic> Materializer::finish_coordinates() {
    core::CoordinateBlock first = core::CoordinateBlock::from_positions(positions_);
    const core::Structure& structure = view_->structure();
    const core::CoordinateStore& store = structure.data().coordinates;
    const std::size_t models = store.model_count();
    if (store.is_shared() || models == 1) {
        target_.coordinates = core::CoordinateStore::shared(std::move(first));
        return {};
    }
    if (models == 0) return std::unexpected(invariant());
    std::vector<core::CoordinateBlock> blocks;
    try {
        blocks.reserve(models);
    } catch (const std::exception&) {
        return std::unexpected(capacity("models"));
    }
    blocks.push_back(std::move(first));
    const std::size_t atoms = source_atoms_.size();
    for (std::size_t k = 1; k < models; ++k) {
        if (k > 0xFFFF'FFFFu) return std::unexpected(capacity("models"));
        const auto positions = structure.model_positions(static_cast<std::uint32_t>(k));
        if (!positions) return std::unexpected(invariant());
        core::CoordinateBlock block = core::CoordinateBlock::with_capacity(atoms);
        for (const CopySpan& span : spans_) {
            for (std::uint32_t a = span.source_start; a < span.source_end; ++a) {
                if (a >= positions->size()) return std::unexpected(invariant());
                block.push(moved(span.rigid, (*positions)[a]));
            }
        }
        blocks.push_back(std::move(block));
    }
    target_.coordinates = core::CoordinateStore::per_model(std::move(blocks));
    return {};
}

std::expected<void, core::Diagnostic> Materializer::copy_annotations() {
    const core::AtomAnnotations& annotations = view_->structure().data().annotations;
    for (const auto& [name, annotation] : annotations) {
        std::expected<core::AtomAnnotation, core::Diagnostic> column = std::visit(
            [&](const auto& c) -> std::expected<core::AtomAnnotation, core::Diagnostic> {
                auto gathered = gather(c, source_atoms_);
                if (!gathered) return std::unexpected(std::move(gathered.error()));
                return core::AtomAnnotation(std::move(*gathered));
            },
            annotation.column());
        if (!column) return std::unexpected(std::move(column.error()));
        target_.annotations.insert(name, std::move(*column));
    }
    if (instance_ids_.size() > 0xFFFF'FFFFu) return std::unexpected(column_too_long());
    core::IntegerColumn ids;
    ids.validity = core::ValidityMask::all_present(static_cast<std::uint32_t>(instance_ids_.size()));
    ids.values = core::SharedVec<std::int64_t>(std::move(instance_ids_));
    target_.annotations.insert(kInstanceIdAnnotation, core::AtomAnnotation(std::move(ids)));
    return {};
}

std::expected<void, core::Diagnostic> Materializer::copy_bonds() {
    const core::StructureData& source = view_->structure().data();
    // Spans grouped by bit-identical transforms, groups in the order of
    // their transform words; in each group the spans of every source chain.
    std::map<TransformWords, std::map<std::uint32_t, std::vector<std::size_t>>> by_words;
    for (std::size_t s = 0; s < spans_.size(); ++s) {
        by_words[words_of(spans_[s].rigid)][spans_[s].source_chain].push_back(s);
    }
    std::vector<const std::map<std::uint32_t, std::vector<std::size_t>>*> groups;
    groups.reserve(by_words.size());
    for (const auto& entry : by_words) groups.push_back(&entry.second);

    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::size_t>> pair_groups;
    core::BondTableBuilder bonds;
    const core::BondTable& table = source.bonds;
    const std::size_t count = std::min({table.atom_a().size(), table.atom_b().size(), table.order().size(),
                                        table.provenance().size(), table.kind().size()});
    const auto chain_of = [&](core::AtomIndex atom) -> std::optional<std::uint32_t> {
        const auto residue = source.topology.residues.containing(atom);
        if (!residue) return std::nullopt;
        const auto chain = source.topology.chains.containing(*residue);
        if (!chain) return std::nullopt;
        return chain->value();
    };
    for (std::size_t i = 0; i < count && !groups.empty(); ++i) {
        const core::BondRecord bond = table.row(i);
        const auto ca = chain_of(bond.atom_a);
        const auto cb = chain_of(bond.atom_b);
        if (!ca || !cb) return std::unexpected(invariant());
        const auto key = std::minmax(*ca, *cb);
        auto cached = pair_groups.find(key);
        if (cached == pair_groups.end()) {
            std::vector<std::size_t> holding;
            for (std::size_t g = 0; g < groups.size(); ++g) {
                if (groups[g]->contains(*ca) && groups[g]->contains(*cb)) holding.push_back(g);
            }
            cached = pair_groups.emplace(key, std::move(holding)).first;
        }
        for (const std::size_t g : cached->second) {
            const std::vector<std::size_t>& first = groups[g]->at(*ca);
            const std::vector<std::size_t>& second = groups[g]->at(*cb);
            if (*ca == *cb) {
                for (const std::size_t s : first) {
                    auto remapped = remap_bond(bond, spans_[s], spans_[s]);
                    if (!remapped) return std::unexpected(std::move(remapped.error()));
                    bonds.push(*remapped);
                }
                continue;
            }
            for (const std::size_t s : first) {
                for (const std::size_t t : second) {
                    auto remapped = remap_bond(bond, spans_[s], spans_[t]);
                    if (!remapped) return std::unexpected(std::move(remapped.error()));
                    bonds.push(*remapped);
                }
            }
        }
    }
    target_.bonds = std::move(bonds).finish_with_availability(table.available());
    return {};
}

std::expected<void, core::Diagnostic> Materializer::add_models() {
    const core::StructureData& source = view_->structure().data();
    const std::size_t chains = target_.topology.chains.size();
    if (chains > 0xFFFF'FFFFu - 1) return std::unexpected(capacity("chains"));
    const core::CoordinateStore& store = source.coordinates;
    const std::size_t models = store.is_shared() ? 1 : store.model_count();
    for (std::size_t k = 0; k < models; ++k) {
        if (k > 0xFFFF'FFFFu - 1) return std::unexpected(capacity("models"));
        if (k >= source.topology.models.number.size()) {
            return std::unexpected(core::Diagnostic(core::Code::error(4105))
                                       .with_context("model", k)
                                       .with_context("required", "explicit source model number"));
        }
        auto pushed =
            target_.topology.models.push(source.topology.models.number[k], 0, static_cast<std::uint32_t>(chains));
        if (!pushed) return std::unexpected(capacity("models").with_context("cause", pushed.error().message()));
    }
    return {};
}

}  // namespace korvalin::xtal

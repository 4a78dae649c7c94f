/*
 * Holds a structure's data behind a shared pointer to const and answers questions about its
 * models. Changes never touch a payload someone else holds: they work on a copy, or on the payload
 * itself once it has been taken from its sole owner. Model queries branch on the coordinate store,
 * since a ragged ensemble keeps a whole structure per model while other stores keep coordinate
 * blocks over one atom axis. Calls that need that shared axis go through require_resolved_model
 * first.
 */
#include "core/structure/structure.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>

#include "core/structure/model_values.hpp"
#include "core/structure/structure_data.hpp"
#include "core/util/assert.hpp"
#include "core/util/block_pool.hpp"

namespace korvalin::core {
namespace {

constexpr std::string_view kRaggedSentence =
    "ragged ensemble: its models hold different atoms and have no shared atom axis; iterate "
    "`ragged_models` (Python `structure.ragged_models`, C++ `Structure::ragged_models()`) and "
    "analyse each model on its own";

}  // namespace

// made_here_ records that the payload was created as a non-const object, which into_data needs to
// know before it may move from it.
Structure::Structure()
    : data_(std::allocate_shared<StructureData>(PooledAllocator<StructureData>{})), made_here_(true) {}

Structure::Structure(const StructureData& data)
    : data_(std::allocate_shared<StructureData>(PooledAllocator<StructureData>{}, data)), made_here_(true) {}

Structure::Structure(StructureData&& data)
    : data_(std::allocate_shared<StructureData>(PooledAllocator<StructureData>{}, std::move(data))), made_here_(true) {}

// Leaves this structure without a payload. The contents are moved out only when this was the last
// holder of an object created here; with another holder, moving would empty the data under it, so
// they are copied.
StructureData Structure::into_data() && {
    std::shared_ptr<const StructureData> held = std::move(data_);
    if (made_here_ && held.use_count() == 1) {
        // Made by allocate_shared<StructureData> above: the object itself is not const.
        return std::move(const_cast<StructureData&>(*held));
    }
    return *held;
}

// The edit runs on data this call owns, so no other holder sees it, and a sole owner pays for no
// deep copy.
Structure Structure::edited_copy(void (*apply)(StructureData&, void*), void* change) && {
    StructureData data = std::move(*this).into_data();
    apply(data, change);
    return Structure(std::move(data));
}

Structure::Structure(std::shared_ptr<const StructureData> data) : data_(std::move(data)) {
    KORVALIN_ASSERT(data_ != nullptr, "a structure needs a payload");
}

std::optional<std::string_view> Structure::resolve(SymbolId id) const noexcept { return data().symbols.resolve(id); }

std::span<const Vec3f> Structure::positions() const noexcept {
    const CoordinateBlock* block = data_->coordinates.current_block();
    return block == nullptr ? std::span<const Vec3f>{} : block->positions();
}

// Unlike positions(), which gives an empty span when there is no block, this tells a missing model
// (none) from a model without atoms (an empty span).
std::optional<std::span<const Vec3f>> Structure::model_positions(std::uint32_t m) const noexcept {
    const CoordinateBlock* block = data_->coordinates.model_block(m);
    if (block == nullptr) return std::nullopt;
    return block->positions();
}

// A ragged model is a structure of its own, so its index inside the result is 0; otherwise the
// whole structure is returned with index m.
std::optional<std::pair<Structure, ModelIndex>> Structure::model_snapshot(std::uint32_t m) const {
    const CoordinateStore& store = data().coordinates;
    if (store.is_ragged()) {
        const auto models = store.ragged_models();
        if (m < models.size()) return std::pair{models[m], ModelIndex(0)};
        return std::nullopt;
    }
    if (m < data_->topology.models.size()) return std::pair{*this, ModelIndex(m)};
    // A structure whose topology lists no models still answers for model 0 when one block holds
    // its coordinates.
    if (m == 0 && (store.is_shared() || store.blocks().size() == 1)) {
        return std::pair{*this, ModelIndex(0)};
    }
    return std::nullopt;
}

std::span<const Structure> Structure::ragged_models() const noexcept { return data().coordinates.ragged_models(); }

std::expected<Structure, Diagnostic> Structure::require_resolved_model() const {
    const CoordinateStore& store = data_->coordinates;
    if (!store.is_ragged()) return *this;
    return std::unexpected(Diagnostic(Code::error(6003))
                               .with_message(kRaggedSentence)
                               .with_context("reason", kRaggedSentence)
                               .with_context("models", store.ragged_models().size()));
}

std::expected<EnsemblePositions, Diagnostic> Structure::ensemble_positions(
    std::optional<std::span<const std::uint32_t>> models) const {
    if (auto resolved = require_resolved_model(); !resolved) {
        return std::unexpected(std::move(resolved).error());
    }
    const std::span<const CoordinateBlock> blocks = data_->coordinates.blocks();
    // A shared store counts as one model here, so asking it for model 1 ends in missing_model.
    const std::size_t model_count = data_->coordinates.is_shared() ? 1 : blocks.size();
    const std::uint32_t atoms = blocks.empty() ? 0 : blocks.front().len();
    const std::size_t requested = models ? models->size() : model_count;

    auto too_large = [&] {
        return Diagnostic(Code::error(7001))
            .with_message("ensemble coordinates exceed addressable memory")
            .with_context("models", requested)
            .with_context("atoms", atoms);
    };
    const std::size_t per_model = std::size_t{atoms} * 3;
    // Dividing the limit avoids the overflow that multiplying first could cause, and the zero test
    // guards the division for a structure without atoms.
    if (per_model != 0 && requested > std::numeric_limits<std::size_t>::max() / per_model) {
        return std::unexpected(too_large());
    }
    EnsemblePositions out;
    out.models = requested;
    out.atoms = atoms;
    try {
        // Reserving the full size turns a failed allocation into a diagnostic here, and the
        // appends below then never need to grow the array.
        out.values.reserve(requested * per_model);
    } catch (const std::bad_alloc&) {
        return std::unexpected(too_large());
    } catch (const std::length_error&) {
        return std::unexpected(too_large());
    }
    for (std::size_t k = 0; k < requested; ++k) {
        // A given list sets the order of the output, and a model listed twice is copied twice.
        const std::size_t index = models ? (*models)[k] : k;
        if (index >= model_count) {
            return std::unexpected(missing_model(index, model_count));
        }
        // One contiguous copy per model. A block shorter than the first (which
        // validation refuses) still gives a dense array, its missing atoms NaN.
        const std::span<const Vec3f> positions = blocks[index].positions();
        const std::size_t copied = std::min<std::size_t>(positions.size(), atoms);
        if (copied != 0) {
            // The positions are read as one flat run of floats, which relies on Vec3f being three
            // floats without padding.
            const float* first = positions.front().data();
            out.values.insert(out.values.end(), first, first + 3 * copied);
        }
        // With 5 atoms and a block of 3, 9 floats are copied and 6 are filled, so model k always
        // starts at k * 15.
        out.values.resize(out.values.size() + 3 * (atoms - copied), std::numeric_limits<float>::quiet_NaN());
    }
    return out;
}

// The value goes into a copy of the payload, so this structure keeps its own extensions unchanged.
Structure Structure::with_extension_value(std::string key, std::shared_ptr<const ExtensionValue> value) const {
    StructureData copy = data();
    copy.extensions.insert(std::move(key), std::move(value));
    return Structure(std::move(copy));
}

const ExtensionStore& Structure::extension_store() const noexcept { return data().extensions; }

std::string to_string(const Structure& structure) {
    const StructureData& data = structure.data();
    const std::size_t models = data.coordinates.model_count();
    return "Structure(models=" + std::to_string(models) + ", chains=" + std::to_string(data.topology.chains.size()) +
           ", residues=" + std::to_string(data.topology.residues.size()) +
           ", atoms=" + std::to_string(data.atom_count()) + ")";
}

}  // namespace korvalin::core

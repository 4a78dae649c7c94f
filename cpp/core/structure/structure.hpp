#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/coords/coordinate_block.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/memory.hpp"
#include "core/index/typed_index.hpp"
#include "core/structure/extensions.hpp"
#include "core/symbol/symbol_id.hpp"

namespace korvalin::core {

struct StructureData;

class CoordinateEditor;
class ExecutionContext;
class Structure;

// All models' positions as one flat array: models × atoms × (x, y, z),
// model-major, atoms in index order within a model.
struct EnsemblePositions {
    std::vector<float> values;
    std::size_t models = 0;
    std::uint32_t atoms = 0;
};

// A shared, reference-counted handle to one immutable structure payload.
// Copying a Structure copies a pointer; every change produces a new Structure
// whose payload shares the unchanged columns with this one (a structure still
// being built is the exception: see edited).
class Structure {
public:
    // The structure of an empty payload.
    Structure();
    // The payload is copied or moved straight into its shared home, so a
    // moved-in payload leaves one emptied shell behind, not two.
    explicit Structure(const StructureData& data);
    explicit Structure(StructureData&& data);
    explicit Structure(std::shared_ptr<const StructureData> data);

    const StructureData& data() const { return *shared_data(); }
    // The payload as a value to build the next structure from: moved out
    // when this handle made it and is its only owner (a structure still
    // being built, which no other handle or weak reference can reach), else
    // a copy. The handle is left without a payload: assign or drop it.
    StructureData into_data() &&;
    // This structure changed by `change(StructureData&)`: in place when this
    // handle made the payload and is its only owner (the condition under
    // which into_data moves it out), else on into_data's copy. Only for a
    // structure still being built: an analysis that has seen the payload
    // keeps its results under a weak reference to it, which an in-place
    // change would leave pointing at changed values.
    template <class Change>
    Structure edited(Change&& change) && {
        if (made_here_ && data_.use_count() == 1) {
            // Made by allocate_shared<StructureData>: the object itself is not const.
            change(const_cast<StructureData&>(*data_));
            return std::move(*this);
        }
        using F = std::remove_reference_t<Change>;
        return std::move(*this).edited_copy([](StructureData& data, void* f) { (*static_cast<F*>(f))(data); },
                                            const_cast<void*>(static_cast<const void*>(std::addressof(change))));
    }
    const StructureData* operator->() const { return shared_data().get(); }
    const std::shared_ptr<const StructureData>& shared_data() const { return data_; }
    bool shares_payload_with(const Structure& other) const { return shared_data() == other.shared_data(); }

    // The text of a symbol in this structure's symbol table.
    std::optional<std::string_view> resolve(SymbolId id) const noexcept;

    // The positions of the current block: the shared block, or the first block
    // of a per-model store; empty for a ragged store.
    std::span<const Vec3f> positions() const noexcept;
    // The positions of model m (by position from 0); none for a ragged store.
    std::optional<std::span<const Vec3f>> model_positions(std::uint32_t m) const noexcept;
    // The structure and model row through which model m is read.
    std::optional<std::pair<Structure, ModelIndex>> model_snapshot(std::uint32_t m) const;
    // The per-model structures of a ragged ensemble; empty otherwise.
    std::span<const Structure> ragged_models() const noexcept;
    // This structure when its models share one atom axis; E6003 for a ragged
    // ensemble.
    std::expected<Structure, Diagnostic> require_resolved_model() const;
    // Every requested model's positions (all models when none are named).
    std::expected<EnsemblePositions, Diagnostic> ensemble_positions(
        std::optional<std::span<const std::uint32_t>> models = std::nullopt) const;

    // A new structure with the value stored under its type's key.
    template <ExtensionType T>
    Structure with_extension(T value) const {
        return with_extension_value(std::string(T::kExtensionKey), std::make_shared<const T>(std::move(value)));
    }
    template <ExtensionType T>
    Structure with_extension(std::shared_ptr<const T> value) const {
        return with_extension_value(std::string(T::kExtensionKey), std::move(value));
    }
    Structure with_extension_value(std::string key, std::shared_ptr<const ExtensionValue> value) const;
    // The extension value of type T; null when absent or of another type.
    template <ExtensionType T>
    std::shared_ptr<const T> extension() const {
        return extension_store().template get<T>();
    }
    const ExtensionStore& extension_store() const noexcept;

    // Opens a coordinate editor whose blocks are copies charged to the
    // context's memory budget (core/structure/coordinate_editor.hpp).
    std::expected<CoordinateEditor, MemoryBudgetError> edit_coordinates(const ExecutionContext& context) const;

private:
    // The copy edited's change is made on (StructureData is complete only
    // where the structure's own code is).
    Structure edited_copy(void (*apply)(StructureData&, void*), void* change) &&;

    std::shared_ptr<const StructureData> data_;
    // Whether the payload was made by this class, so that it is not a const
    // object and may be moved out of by its only owner.
    bool made_here_ = false;
};

// "Structure(models=M, chains=C, residues=R, atoms=A)".
std::string to_string(const Structure& structure);

}  // namespace korvalin::core

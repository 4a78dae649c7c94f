// The DLPack coordinate tensor.
#include "interop/tensor/dlpack.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/structure/structure_data.hpp"
#include "core/diagnostic/render.hpp"

namespace korvalin::interop::tensor {
namespace {

std::atomic<std::uint64_t> live_tensors{0};

// What manager_ctx points to: the arrays the tensor's pointers refer to.
struct ManagerContext {
    // Counting in the constructor and destructor ties the counter to the life of the arrays.
    // Relaxed order is enough because no other data is published through the counter.
    ManagerContext() noexcept { live_tensors.fetch_add(1, std::memory_order_relaxed); }
    ~ManagerContext() { live_tensors.fetch_sub(1, std::memory_order_relaxed); }
    ManagerContext(const ManagerContext&) = delete;
    ManagerContext& operator=(const ManagerContext&) = delete;

    std::vector<float> data;
    std::int64_t shape[2] = {0, 3};
};

// The data address of an empty tensor: never dereferenced, aligned for float.
alignas(float) float empty_placeholder = 0.0f;

}  // namespace

core::Diagnostic DlpackError::to_diagnostic() const {
    return core::Diagnostic(core::Code::error(5102))
        .with_message(kMessage)
        .with_context(core::kRemedyLabel,
                      "choose one model with model=, or export the models of a ragged ensemble one by one "
                      "(Structure.ragged_models)");
}

std::uint64_t live_tensor_count() noexcept { return live_tensors.load(std::memory_order_relaxed); }

extern "C" void delete_managed(DLManagedTensor* tensor) {
    if (tensor == nullptr) return;
    // The context goes first because its address is read from the tensor. This also frees the
    // shape and coordinates that the tensor points to.
    delete static_cast<ManagerContext*>(tensor->manager_ctx);
    delete tensor;
}

std::expected<DlpackTensor, DlpackError> DlpackTensor::coordinates(const core::Structure& structure) {
    const auto positions = structure.positions();
    const std::uint32_t atom_count = structure->atom_count();
    if (positions.size() != atom_count) return std::unexpected(DlpackError{});
    auto context = std::make_unique<ManagerContext>();
    // The vector gets its final size before its address is taken below; a later resize could leave
    // t.data dangling.
    context->data.resize(3 * positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        // Rows are packed without gaps, so the y of atom 2 lands at index 3 * 2 + 1 = 7.
        context->data[3 * i] = positions[i][0];
        context->data[3 * i + 1] = positions[i][1];
        context->data[3 * i + 2] = positions[i][2];
    }
    context->shape[0] = static_cast<std::int64_t>(positions.size());
    auto managed = std::make_unique<DLManagedTensor>();
    DLTensor& t = managed->dl_tensor;
    // data() of an empty vector may be null, so zero atoms get the placeholder address with shape
    // (0, 3).
    t.data = context->data.empty() ? static_cast<void*>(&empty_placeholder) : context->data.data();
    t.device = DLDevice{kDLCPU, 0};
    t.ndim = 2;
    t.dtype = DLDataType{kDLFloat, 32, 1};
    // This points into the heap-allocated context, so the address stays valid after this function
    // returns.
    t.shape = context->shape;
    // In DLPack, null strides mean a compact row-major array.
    t.strides = nullptr;
    t.byte_offset = 0;
    // Ownership is released only after both allocations have succeeded; until then the unique
    // pointers free everything if one throws.
    managed->manager_ctx = context.release();
    managed->deleter = &delete_managed;
    return DlpackTensor(managed.release());
}

}  // namespace korvalin::interop::tensor

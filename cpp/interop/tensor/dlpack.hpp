#pragma once
// The coordinates of one structure as a DLPack managed tensor: a private
// (atoms, 3) float32 copy in host memory with the deleter that frees it.
// The unversioned form (DLManagedTensor): no version record, no flags.

#include <cstdint>
#include <expected>

#include <dlpack/dlpack.h>

#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/structure.hpp"

namespace korvalin::interop::tensor {

// The export's one failure: no single dense coordinate set covers every atom.
struct DlpackError {
    // "DLPack coordinate export requires one dense model"
    static constexpr const char* kMessage = "DLPack coordinate export requires one dense model";
    // E5102 with that message.
    core::Diagnostic to_diagnostic() const;
};

// The deleter of every tensor made here; a null address does nothing.
extern "C" void delete_managed(DLManagedTensor* tensor);

// The tensors made here whose deleter has not run yet (for leak checks).
std::uint64_t live_tensor_count() noexcept;

// Sole owner of one DLManagedTensor until release() hands it over; the
// new holder calls its deleter exactly once.
class DlpackTensor {
public:
    // Copies the first model's positions in atom order. Takes no lock; may
    // run without the interpreter lock. Throws std::bad_alloc when the copy
    // cannot be allocated.
    static std::expected<DlpackTensor, DlpackError> coordinates(const core::Structure& structure);

    DlpackTensor(DlpackTensor&& other) noexcept : tensor_(other.tensor_) { other.tensor_ = nullptr; }
    DlpackTensor& operator=(DlpackTensor&&) = delete;
    DlpackTensor(const DlpackTensor&) = delete;
    ~DlpackTensor() { delete_managed(tensor_); }

    const DLManagedTensor* get() const noexcept { return tensor_; }
    DLManagedTensor* release() noexcept {
        DLManagedTensor* out = tensor_;
        tensor_ = nullptr;
        return out;
    }

private:
    explicit DlpackTensor(DLManagedTensor* tensor) noexcept : tensor_(tensor) {}
    DLManagedTensor* tensor_ = nullptr;
};

}  // namespace korvalin::interop::tensor

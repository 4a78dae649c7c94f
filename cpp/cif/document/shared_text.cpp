#include "cif/document/shared_text.hpp"

#include <cstring>
#include <new>

namespace korvalin::cif {

SharedText::SharedText(std::string_view text) {
    if (text.empty()) return;
    void* memory = ::operator new(sizeof(Rep) + text.size());
    rep_ = new (memory) Rep{{1}, text.size()};
    std::memcpy(reinterpret_cast<char*>(rep_ + 1), text.data(), text.size());
}

void SharedText::release() noexcept {
    if (rep_ == nullptr) return;
    if (rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        rep_->~Rep();
        ::operator delete(rep_);
    }
    rep_ = nullptr;
}

}  // namespace korvalin::cif

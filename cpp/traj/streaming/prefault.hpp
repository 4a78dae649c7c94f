#pragma once
// Backs fresh memory with pages in one request to the kernel instead of one
// fault per page as it is first written: for a large buffer that is about
// to be filled whole, where a fault per 4 KiB page costs more than the
// filling itself. A hint only: where the kernel cannot (before Linux 5.14),
// the pages fault in as they are written.

#include <cstddef>

namespace korvalin::traj {

void prefault_for_writing(void* data, std::size_t bytes) noexcept;

}  // namespace korvalin::traj

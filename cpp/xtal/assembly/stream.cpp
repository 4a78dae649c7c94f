/*
 * Cuts a view's record list into consecutive slices and builds each slice on demand. A call to
 * next picks a slice, wraps it in a temporary view over the same transforms, builds it, and
 * commits the new record cursor, serial offset and ledger only when the build succeeds. The first
 * failure parks the cursor at the end, so the stream cannot be resumed.
 */
#include "xtal/assembly/stream.hpp"

#include <limits>

#include "xtal/assembly/materialize.hpp"

namespace korvalin::xtal {

AssemblyChunks AssemblyView::chunks(std::uint64_t max_atoms) const { return AssemblyChunks(*this, max_atoms); }

std::optional<AssemblyChunks::Item> AssemblyChunks::next() {
    const std::span<const InstanceRecord> records = view_.instances();
    if (next_instance_ >= records.size()) return std::nullopt;
    const auto end_stream = [&](std::vector<core::Diagnostic> findings) -> std::optional<Item> {
        next_instance_ = records.size();
        ledger_.reset();
        return Item(std::unexpected(std::move(findings)));
    };
    if (view_.structure().data().coordinates.is_ragged()) {
        return end_stream({core::Diagnostic(core::Code::error(6003))});
    }

    // Whole operator instances until the budget is met.
    std::uint64_t total = 0;
    std::size_t end = next_instance_;
    // A run is never split, so the budget is a threshold rather than a cap: with max_atoms_ 1000
    // and runs of 600 atoms, the loop takes two runs and counts 1200. At least one run is taken,
    // which guarantees progress.
    while (end < records.size()) {
        const std::uint64_t transform = records[end].transform;
        while (end < records.size() && records[end].transform == transform) {
            const InstanceRecord& r = records[end];
            const std::uint64_t length = r.atom_end > r.atom_start ? r.atom_end - r.atom_start : 0;
            if (__builtin_add_overflow(total, length, &total)) total = std::numeric_limits<std::uint64_t>::max();
            ++end;
        }
        if (total >= max_atoms_) break;
    }
    const AssemblyView chunk =
        view_.with_records(std::vector<InstanceRecord>(records.begin() + static_cast<std::ptrdiff_t>(next_instance_),
                                                       records.begin() + static_cast<std::ptrdiff_t>(end)));
    LabelLedger ledger = ledger_ ? std::move(*ledger_) : LabelLedger{};
    ledger_.reset();
    auto m = Materializer::create(chunk, std::move(ledger), atom_offset_);
    if (!m) return end_stream({std::move(m.error())});
    auto built = std::move(*m).build();
    if (!built) return end_stream(std::move(built.error()));
    const std::uint64_t n = built->structure.data().atom_count();
    // Added in 64 bits and tested before the offset moves, since a 32-bit sum would wrap.
    if (std::uint64_t{atom_offset_} + n > std::numeric_limits<std::uint32_t>::max()) {
        return end_stream({capacity("atoms")});
    }
    atom_offset_ += static_cast<std::uint32_t>(n);
    ledger_ = std::move(built->ledger);
    next_instance_ = end;
    return Item(std::move(built->structure));
}

}  // namespace korvalin::xtal

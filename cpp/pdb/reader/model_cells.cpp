#include "pdb/reader/model_cells.hpp"

namespace korvalin::pdb::reader {

std::vector<std::optional<core::UnitCell>> ModelCells::resolve(std::size_t models) const {
    std::vector<std::optional<core::UnitCell>> cells;
    if (records_.empty()) return cells;
    cells.resize(models);
    const Record& first = records_.front();
    if (first.after_end && first.next_model >= 1) {
        // A cell follows its model: the first after model k's end and before
        // model k + 1's atoms.
        std::vector<bool> taken(models, false);
        for (const Record& record : records_) {
            if (!record.after_end || record.next_model == 0) continue;
            const std::size_t k = record.next_model - 1;
            if (k >= models || taken[k]) continue;
            taken[k] = true;
            cells[k] = record.cell;
        }
        return cells;
    }
    // A cell precedes its model and holds for the models after it until the next.
    std::size_t r = 0;
    std::optional<core::UnitCell> current;
    for (std::size_t k = 0; k < models; ++k) {
        while (r < records_.size() && records_[r].next_model <= k) current = records_[r++].cell;
        cells[k] = current;
    }
    return cells;
}

}  // namespace korvalin::pdb::reader

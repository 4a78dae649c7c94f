/*
 * Sorts atom_site rows by model number in two steps: model_ranges cuts the rows into consecutive
 * runs, and ModelRows gathers for each number in those runs the rows its builder must read.
 */
#include "cif/lower/ensemble.hpp"

namespace korvalin::cif::lower {

std::vector<ModelRange> model_ranges(const Category& atom_site) {
    std::vector<ModelRange> out;
    const std::size_t rows = atom_site.row_count();
    const Column* numbers = atom_site.column("pdbx_PDB_model_num");
    for (std::size_t r = 0; r < rows; ++r) {
        std::int64_t model = 1;
        if (numbers != nullptr && r < numbers->size())
            if (auto n = numbers->values[r].as_integer()) model = *n;
        if (!out.empty() && out.back().model == model) out.back().end = r + 1;
        else out.push_back(ModelRange{model, r, r + 1});
    }
    return out;
}

ModelRows::ModelRows(const AtomSiteColumns& columns, const std::vector<ModelRange>& runs) {
    // Every wanted number gets its entry before the pass, which only looks entries up, so the
    // pointers kept below stay valid.
    for (const ModelRange& run : runs) rows_.try_emplace(run.model);
    const Column* numbers = columns.column(Field::ModelNum);
    std::vector<std::uint32_t>* unnumbered = nullptr;  // model 1's rows
    if (auto it = rows_.find(1); it != rows_.end()) unnumbered = &it->second;
    std::vector<std::vector<std::uint32_t>*> open;  // models from 2 up whose first row was seen
    std::unordered_map<std::int64_t, bool> opened;
    for (std::size_t r = 0; r < columns.row_count(); ++r) {
        const auto row = static_cast<std::uint32_t>(r);
        std::optional<std::int64_t> number;
        if (numbers != nullptr && r < numbers->size()) number = numbers->values[r].as_ref().as_integer();
        // With the model numbers 1, ?, 2, ? model 1 gets rows 0, 1 and 3, and model 2 gets rows 2
        // and 3.
        if (!number) {
            if (unnumbered != nullptr) unnumbered->push_back(row);
            for (std::vector<std::uint32_t>* rows : open) rows->push_back(row);
            continue;
        }
        auto it = rows_.find(*number);
        if (it == rows_.end()) continue;
        it->second.push_back(row);
        // Model 1 stays off the open list because it already takes each unnumbered row and would
        // get it twice.
        if (*number >= 2 && opened.try_emplace(*number, true).second) open.push_back(&it->second);
    }
}

// The span views a vector inside rows_, so it must not outlive this object.
std::span<const std::uint32_t> ModelRows::of(std::int64_t model) const noexcept {
    auto it = rows_.find(model);
    if (it == rows_.end()) return {};
    return it->second;
}

}  // namespace korvalin::cif::lower

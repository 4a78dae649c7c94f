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
        if (!out.empty() && out.back().model == model)
            out.back().end = r + 1;
        else
            out.push_back(ModelRange{model, r, r + 1});
    }
    return out;
}

}  // namespace korvalin::cif::lower

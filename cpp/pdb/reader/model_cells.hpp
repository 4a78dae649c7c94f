#pragma once
// The cell of each model of a multi-model PDB text. Simulation tools write one
// CRYST1 per frame: before each MODEL record (GROMACS, VMD) or after each
// ENDMDL; the records are collected with where they stand among the models and
// given to the models once the models are known.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/structure/unit_cell.hpp"

namespace korvalin::pdb::reader {

class ModelCells {
public:
    // A CRYST1 record naming `cell` (none: a record that names no cell, such
    // as the zero-length placeholder), read when the atoms to come belong to
    // model `next_model` (from 0), and when the model before them has ended
    // (ENDMDL, or END after its atoms) or not.
    void record(std::optional<core::UnitCell> cell, std::uint32_t next_model, bool after_end) {
        records_.push_back(Record{cell, next_model, after_end});
    }
    bool empty() const noexcept { return records_.empty(); }

    // One cell per model of `models`. When the text's first CRYST1 comes after
    // the end of a model (one model, then its cell), each model takes the
    // first CRYST1 after its end; otherwise each model takes the last CRYST1
    // before its atoms. Empty when the text has no CRYST1.
    std::vector<std::optional<core::UnitCell>> resolve(std::size_t models) const;

private:
    struct Record {
        std::optional<core::UnitCell> cell;
        std::uint32_t next_model = 0;
        bool after_end = false;
    };
    std::vector<Record> records_;
};

}  // namespace korvalin::pdb::reader

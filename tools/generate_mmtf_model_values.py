"""Writes tests/data/pdb/model_values.mmtf and model_values_oracle.json: the
15-model NMR entry 6QYR of the MDAnalysisTests data package, decoded with
mmtf-python, given B-factors and occupancies that differ between models,
and encoded again with mmtf-python. Models 1 and 3 keep the same values,
model 2 has other B-factors, model 5 other occupancies for its first ten
atoms; the others shift the B-factors by their model index. The JSON holds
every model's values as mmtf-python decodes them from the written file. Run
once by hand; the tests only read the two files."""

import importlib.util
from importlib.metadata import version
import json
import pathlib

import mmtf
from mmtf.api.mmtf_writer import MMTFEncoder

OUT = pathlib.Path(__file__).resolve().parent.parent / "tests" / "data" / "pdb"


def data_dir():
    spec = importlib.util.find_spec("MDAnalysisTests")
    return pathlib.Path(list(spec.submodule_search_locations)[0]) / "data"


def main():
    d = mmtf.parse_gzip(str(data_dir() / "6QYR.mmtf.gz"))
    n = d.num_atoms // d.num_models
    b, occupancy = [], []
    for i in range(d.num_atoms):
        model, atom = divmod(i, n)
        shift = 0.0 if model in (0, 2, 4) else 1.25 * model
        b.append(round(10.0 + (atom % 7) * 0.5 + shift, 2))
        occupancy.append(0.5 if model == 4 and atom < 10 else 1.0)
    d.b_factor_list = b
    d.occupancy_list = occupancy
    encoder = MMTFEncoder()
    d.pass_data_on(encoder)
    encoder.write_file(str(OUT / "model_values.mmtf"))
    back = mmtf.parse(str(OUT / "model_values.mmtf"))
    models = back.num_models
    oracle = {
        "generated_by": "tools/generate_mmtf_model_values.py with mmtf-python " + version("mmtf-python"),
        "models": models,
        "atoms": n,
        "b_factor": [[float(x) for x in back.b_factor_list[m * n:(m + 1) * n]] for m in range(models)],
        "occupancy": [[float(x) for x in back.occupancy_list[m * n:(m + 1) * n]] for m in range(models)],
    }
    (OUT / "model_values_oracle.json").write_text(json.dumps(oracle) + "\n")


if __name__ == "__main__":
    main()

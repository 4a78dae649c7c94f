"""Writes tests/data/pdb/mmtf_oracle.json from the real MMTF files of the
MDAnalysisTests data package, decoded with mmtf-python: per file the counts,
the chain identifiers and group names of the first model, and the first and
last three atoms of every model (name, element, position, B-factor,
occupancy). Run once by hand; the tests only read the JSON."""

import importlib.util
import json
import pathlib

import mmtf

FILES = ["173D.mmtf", "1ubq-less-optional.mmtf", "3NJW-onlyrequired.mmtf", "5KIH.mmtf.gz", "6QYR.mmtf.gz"]


def data_dir():
    spec = importlib.util.find_spec("MDAnalysisTests")
    return pathlib.Path(list(spec.submodule_search_locations)[0]) / "data"


def describe(path):
    d = mmtf.parse_gzip(str(path)) if path.suffix == ".gz" else mmtf.parse(str(path))
    atoms = []  # (model, name, element) in file order
    groups = []  # (model, group name)
    chain_ids = []
    chain = group = 0
    for model, n_chains in enumerate(d.chains_per_model):
        for _ in range(n_chains):
            if model == 0:
                chain_ids.append(d.chain_id_list[chain])
            for _ in range(d.groups_per_chain[chain]):
                g = d.group_list[d.group_type_list[group]]
                if model == 0:
                    groups.append(g["groupName"])
                for name, element in zip(g["atomNameList"], g["elementList"]):
                    atoms.append((model, name, element))
                group += 1
            chain += 1
    models = []
    for model in range(len(d.chains_per_model)):
        rows = [i for i, a in enumerate(atoms) if a[0] == model]
        picked = rows[:3] + rows[-3:]
        models.append({
            "atoms": len(rows),
            "sample": [{
                "name": atoms[i][1],
                "element": atoms[i][2],
                "position": [float(d.x_coord_list[i]), float(d.y_coord_list[i]), float(d.z_coord_list[i])],
                "b_factor": float(d.b_factor_list[i]) if len(d.b_factor_list) else None,
                "occupancy": float(d.occupancy_list[i]) if len(d.occupancy_list) else None,
            } for i in picked],
        })
    return {
        "version": d.mmtf_version,
        "num_atoms": d.num_atoms,
        "num_models": d.num_models,
        "num_chains": d.num_chains,
        "num_groups": d.num_groups,
        "num_bonds": d.num_bonds,
        "chain_ids": chain_ids,
        "group_names": groups,
        "models": models,
    }


def main():
    out = {"generated_by": "tools/generate_mmtf_oracle.py with mmtf-python " + getattr(mmtf, "__version__", "1.1.3"),
           "files": {name: describe(data_dir() / name) for name in FILES}}
    target = pathlib.Path(__file__).resolve().parent.parent / "tests" / "data" / "pdb" / "mmtf_oracle.json"
    target.write_text(json.dumps(out, indent=1) + "\n")


if __name__ == "__main__":
    main()

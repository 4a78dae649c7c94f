"""Reading a predicted model with its ModelCIF categories: korvalin.read beside
gemmi and the modelcif package, in one process on the same file.

    python bench/bench_modelcif_read.py [--residues 1000] [--repeat 3] [--rounds 2]

Writes an AlphaFold-style mmCIF file of one chain of `--residues` residues
(four backbone atoms each) and a water, with pLDDT and PAE metrics,
ma_qa_metric_local per residue and the full pairwise loop (residues^2 rows;
10^6 at the default), then times in alternating rounds, at one worker:
- `korvalin.read(path)`: the structure, the ModelCIF categories and the dense
  PAE matrix;
- `korvalin.read(path, options=ReadOptions(coordinates_only=True))`: the
  structure alone;
- gemmi: `cif.read(path)` and the pairwise metric_value column as a NumPy
  array (and, for reference, `cif.read` alone);
- modelcif: `modelcif.reader.read(file)` (every ModelCIF object; run once per
  round, it is slow).
Prints the best wall time of each, the peers' time over korvalin's at one
worker, what the projection adds over coordinates_only, and `korvalin.read`
with every worker for reference. The machine's load average is
printed beside the figures.
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import alternating_rounds, best_of  # noqa: E402

import numpy as np  # noqa: E402

import korvalin  # noqa: E402

COMPONENTS = ("MET", "GLY", "SER", "ALA", "LEU")
ONE_LETTER = {"MET": "M", "GLY": "G", "SER": "S", "ALA": "A", "LEU": "L"}


def pae_value(i: int, j: int) -> str:
    # One decimal, 0.0 to 31.9: the layout stores it exactly.
    return str(((i * 7 + j * 13) % 320) / 10)


def write(path: str, n: int) -> None:
    """The layout of tests/data/modelcif/predicted_small.cif at n residues."""
    comps = [COMPONENTS[k % len(COMPONENTS)] for k in range(n)]
    out = []
    out.append("data_PRED\n#\n_entry.id PRED\n#\nloop_\n_entity.id\n_entity.type\n_entity.pdbx_description\n"
               "1 polymer 'Generated peptide'\n2 water water\n#\n")
    out.append("_entity_poly.entity_id 1\n_entity_poly.type polypeptide(L)\n_entity_poly.pdbx_seq_one_letter_code_can\n;"
               + "".join(ONE_LETTER[c] for c in comps) + "\n;\n#\n")
    out.append("loop_\n_entity_poly_seq.entity_id\n_entity_poly_seq.num\n_entity_poly_seq.mon_id\n"
               "_entity_poly_seq.hetero\n")
    out.extend(f"1 {k + 1} {c} n\n" for k, c in enumerate(comps))
    out.append("#\nloop_\n" + "".join(f"_atom_site.{item}\n" for item in (
        "group_PDB", "id", "type_symbol", "label_atom_id", "label_alt_id", "label_comp_id", "label_asym_id",
        "label_entity_id", "label_seq_id", "pdbx_PDB_ins_code", "Cartn_x", "Cartn_y", "Cartn_z", "occupancy",
        "B_iso_or_equiv", "auth_seq_id", "auth_comp_id", "auth_asym_id", "auth_atom_id", "pdbx_PDB_model_num")))
    serial = 0
    plddt = [f"{50 + (k * 37) % 50}.{k % 100:02d}" for k in range(n)]
    for k, c in enumerate(comps):
        for a, (name, element) in enumerate((("N", "N"), ("CA", "C"), ("C", "C"), ("O", "O"))):
            serial += 1
            x, y, z = 3.8 * k + 0.5 * a, 1.0 + 0.3 * a, (k % 7) * 0.4
            out.append(f"ATOM {serial} {element} {name} . {c} A 1 {k + 1} ? {x:.3f} {y:.3f} {z:.3f} 1.00 "
                       f"{plddt[k]} {k + 1} {c} A {name} 1\n")
    serial += 1
    out.append(f"HETATM {serial} O O . HOH B 2 . ? 0.000 -5.000 0.000 1.00 30.00 {n + 101} HOH A O 1\n#\n")
    out.append("loop_\n_ma_model_list.ordinal_id\n_ma_model_list.model_id\n_ma_model_list.model_group_id\n"
               "_ma_model_list.model_name\n_ma_model_list.model_group_name\n_ma_model_list.data_id\n"
               "_ma_model_list.model_type\n1 1 1 'Top ranked model' 'Generated models' 1 'Ab initio model'\n#\n")
    out.append("loop_\n_ma_qa_metric.id\n_ma_qa_metric.name\n_ma_qa_metric.description\n_ma_qa_metric.type\n"
               "_ma_qa_metric.mode\n_ma_qa_metric.type_other_details\n_ma_qa_metric.software_group_id\n"
               "1 pLDDT 'Predicted lddt' pLDDT global . .\n2 pLDDT 'Predicted lddt' pLDDT local . .\n"
               "3 PAE 'Predicted aligned error' PAE local-pairwise . .\n#\n")
    out.append("_ma_qa_metric_global.ordinal_id 1\n_ma_qa_metric_global.model_id 1\n"
               "_ma_qa_metric_global.metric_id 1\n_ma_qa_metric_global.metric_value 75.00\n#\n")
    with open(path, "w") as f:
        f.write("".join(out))
        f.write("loop_\n" + "".join(f"_ma_qa_metric_local_pairwise.{item}\n" for item in (
            "ordinal_id", "model_id", "label_asym_id_1", "label_comp_id_1", "label_seq_id_1", "label_asym_id_2",
            "label_comp_id_2", "label_seq_id_2", "metric_id", "metric_value")))
        ordinal = 0
        for i in range(n):
            rows = []
            for j in range(n):
                ordinal += 1
                rows.append(f"{ordinal} 1 A {comps[i]} {i + 1} A {comps[j]} {j + 1} 3 {pae_value(i, j)}\n")
            f.write("".join(rows))
        f.write("#\nloop_\n" + "".join(f"_ma_qa_metric_local.{item}\n" for item in (
            "ordinal_id", "model_id", "label_asym_id", "label_comp_id", "label_seq_id", "metric_id", "metric_value")))
        f.write("".join(f"{k + 1} 1 A {c} {k + 1} 2 {plddt[k]}\n" for k, c in enumerate(comps)))
        f.write("#\n_ma_software_group.ordinal_id 1\n_ma_software_group.group_id 1\n"
                "_ma_software_group.software_id 1\n#\n")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--residues", type=int, default=1000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--skip-modelcif", action="store_true", help="leave the modelcif package out")
    args = parser.parse_args()
    import gemmi
    import modelcif.reader

    one = korvalin.ExecutionContext(workers=1)
    coordinates_only = korvalin.ReadOptions(coordinates_only=True)
    n = args.residues
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "predicted.cif")
        write(path, n)
        size = os.path.getsize(path)

        def by_gemmi():
            block = gemmi.cif.read(path).sole_block()
            column = block.find_values("_ma_qa_metric_local_pairwise.metric_value")
            return np.array(column, dtype=np.float32)

        def by_modelcif():
            with open(path) as f:
                return modelcif.reader.read(f)

        reference = by_gemmi()
        assert reference.shape == (n * n,)
        structure = korvalin.read(path, context=one)
        matrix = korvalin.modelcif.pae(structure)
        if matrix is None:
            print("note: korvalin.modelcif.pae gives None in this build; the matrix is not checked")
        else:
            assert matrix.size == n and matrix.is_exact
            assert np.array_equal((matrix.array() / np.float32(matrix.denominator)).ravel(), reference)

        def ours():
            return {
                "read": best_of(args.repeat, lambda: korvalin.read(path, context=one)),
                "coordinates_only": best_of(args.repeat,
                                            lambda: korvalin.read(path, context=one, options=coordinates_only)),
                "all workers": best_of(args.repeat, lambda: korvalin.read(path)),
            }

        peer_calls = {
            "gemmi cif.read + numpy": (by_gemmi, args.repeat),
            # For reference: the parse alone, without the column conversion.
            "gemmi cif.read alone": (lambda: gemmi.cif.read(path), args.repeat),
        }
        if not args.skip_modelcif:
            peer_calls["modelcif reader"] = (by_modelcif, 1)
        mine, peers = alternating_rounds(args.rounds, ours, peer_calls)
        load = os.getloadavg()
        print(f"{n} residues, {n * n} pairwise rows, {size / 1e6:.1f} MB, 1 worker, "
              f"load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} on {os.cpu_count()} cores")
        read_s = mine["read"]
        only_s = mine["coordinates_only"]
        print(f"  korvalin read                    {read_s * 1e3:9.1f} ms")
        print(f"  korvalin coordinates_only        {only_s * 1e3:9.1f} ms   projection adds "
              f"{(read_s / only_s - 1) * 100:5.1f} %")
        print(f"  korvalin read, all workers       {mine['all workers'] * 1e3:9.1f} ms")
        for name, seconds in peers.items():
            print(f"  {name:<32} {seconds * 1e3:9.1f} ms   {seconds / read_s:6.1f}x")


if __name__ == "__main__":
    main()

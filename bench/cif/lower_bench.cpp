// Lowering a parsed mmCIF document into a structure: the atom builder over
// the atom_site rows, then the metadata categories.
//
//   build/bench/korvalin_bench_cif --benchmark_filter=Lower --benchmark_counters_tabular=true
//
// items_per_second is the atom rate; bytes_per_second the rate in mmCIF text.

#include <benchmark/benchmark.h>

#include <string>

#include "cif/document/document_sink.hpp"
#include "cif/lower/entry.hpp"
#include "cif/reader/direct_reader.hpp"
#include "core/execution/context.hpp"
#include "generated_mmcif.hpp"

namespace {

using namespace korvalin;

// One benchmark input: the text, the document parsed from it and the atom count that scales the
// item rate. The document stays empty when the parse fails.
struct Input {
    std::string text;
    cif::Document document;
    std::size_t atoms = 0;
};

const Input& input() {
    // Built on the first call and kept for the whole run. Callers fetch it before their timed
    // loop, so generating and parsing the text are not measured.
    static const Input in = [] {
        Input out;
        out.text = bench::generate_mmcif(20 * 1000 * 1000);
        auto parsed = cif::parse(out.text);
        if (parsed) out.document = std::move(parsed->value);
        // The generated text has a single data block, so block 0 is the one to search; after a
        // failed parse there is no block and the atom count stays 0.
        if (const cif::Category* atoms =
                out.document.blocks.empty() ? nullptr : out.document.blocks[0].find("atom_site"))
            out.atoms = atoms->row_count();
        return out;
    }();
    return in;
}

// Lowers the parsed document of an input once per iteration.
void lower_document(benchmark::State& state, const Input& in) {
    const core::ReadOptions options;
    for (auto _ : state) {
        auto lowered = cif::lower::lower(in.document, options);
        if (!lowered) state.SkipWithError("lowering failed");
        // Makes the result count as used, so the compiler cannot drop the lowering as dead work.
        benchmark::DoNotOptimize(lowered->structure.shared_data().get());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * in.atoms));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.text.size()));
}

void BM_LowerDocument(benchmark::State& state) { lower_document(state, input()); }

// Works on the same text as BM_LowerDocument but parses it again in each iteration, so the gap
// between the two times is roughly the cost of building the document.
void BM_ParseAndLower(benchmark::State& state) {
    const Input& in = input();
    const core::ReadOptions options;
    for (auto _ : state) {
        auto parsed = cif::parse(in.text);
        if (!parsed) state.SkipWithError("parse failed");
        auto lowered = cif::lower::lower(parsed->value, options);
        if (!lowered) state.SkipWithError("lowering failed");
        benchmark::DoNotOptimize(lowered->structure.shared_data().get());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * in.atoms));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.text.size()));
}

// A ragged ensemble: 200 models of one 120-residue chain, each model without
// one of the residues, with entity_poly_seq, struct_conn, struct_conf and
// atom_site_anisotrop loops that every model takes over.
const Input& ragged_input() {
    static const Input in = [] {
        constexpr int kModels = 200;
        constexpr int kResidues = 120;
        std::string text = "data_RAGGED\n_entry.id RAGGED\nloop_\n_entity.id\n_entity.type\n1 polymer\n";
        text += "loop_\n_entity_poly_seq.entity_id\n_entity_poly_seq.num\n_entity_poly_seq.mon_id\n";
        // The sequence declares all 120 residues, so the residue a model leaves out is a gap
        // against it and not a shorter chain.
        for (int r = 1; r <= kResidues; ++r) text += "1 " + std::to_string(r) + " CYS\n";
        text += "loop_\n_struct_asym.id\n_struct_asym.entity_id\nA 1\n";
        text +=
            "loop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n_atom_site.label_atom_id\n"
            "_atom_site.label_comp_id\n_atom_site.label_asym_id\n_atom_site.label_entity_id\n"
            "_atom_site.label_seq_id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
            "_atom_site.pdbx_PDB_model_num\n";
        int serial = 1;
        for (int m = 1; m <= kModels; ++m) {
            for (int r = 1; r <= kResidues; ++r) {
                // Model 1 drops residue 2, model 119 drops 120, model 120 wraps round to drop 1
                // and model 200 drops 81. Each model thus keeps 119 residues of 6 atoms, which is
                // 714 rows.
                if (r == 1 + m % kResidues) continue;
                for (const char* name : {"N", "CA", "C", "O", "CB", "SG"}) {
                    // The element is the first letter of the atom name, so SG gives S. Residue 5
                    // of model 3 lies at x 5.5, y 3.25, z 0.5. The serial runs on across models,
                    // which keeps the ids unique for the anisotropic rows below.
                    text += "ATOM " + std::to_string(serial++) + " " + std::string(name).substr(0, 1) + " " + name +
                            " CYS A 1 " + std::to_string(r) + " " + std::to_string(r) + ".5 " + std::to_string(m) +
                            ".25 0.5 " + std::to_string(m) + "\n";
                }
            }
        }
        text +=
            "loop_\n_struct_conn.id\n_struct_conn.conn_type_id\n_struct_conn.ptnr1_label_asym_id\n"
            "_struct_conn.ptnr1_label_comp_id\n_struct_conn.ptnr1_label_seq_id\n_struct_conn.ptnr1_label_atom_id\n"
            "_struct_conn.ptnr2_label_asym_id\n_struct_conn.ptnr2_label_comp_id\n_struct_conn.ptnr2_label_seq_id\n"
            "_struct_conn.ptnr2_label_atom_id\n";
        // Residues pair up as 1-2, 3-4 and so on to 119-120. Each residue is in exactly one of
        // these 60 bonds, so the residue missing from a model breaks exactly one bond there.
        for (int r = 1; r + 1 <= kResidues; r += 2)
            text += "d" + std::to_string(r) + " disulf A CYS " + std::to_string(r) + " SG A CYS " +
                    std::to_string(r + 1) + " SG\n";
        text +=
            "loop_\n_struct_conf.conf_type_id\n_struct_conf.beg_label_asym_id\n_struct_conf.beg_label_seq_id\n"
            "_struct_conf.end_label_asym_id\n_struct_conf.end_label_seq_id\n";
        // Helices cover residues 1-5, 7-11 and so on to 115-119, with one free residue between
        // neighbours, so no two ranges overlap.
        for (int r = 1; r + 4 <= kResidues; r += 6)
            text += "HELX_P A " + std::to_string(r) + " A " + std::to_string(r + 4) + "\n";
        text +=
            "loop_\n_atom_site_anisotrop.id\n_atom_site_anisotrop.U[1][1]\n_atom_site_anisotrop.U[2][2]\n"
            "_atom_site_anisotrop.U[3][3]\n_atom_site_anisotrop.U[1][2]\n_atom_site_anisotrop.U[1][3]\n"
            "_atom_site_anisotrop.U[2][3]\n";
        // Every seventh atom gets a row: ids 1, 8, 15 up to 142794, which is 20400 rows for 142800
        // atoms.
        for (int id = 1; id < serial; id += 7) text += std::to_string(id) + " 0.1 0.2 0.3 0 0 0\n";
        Input out;
        out.text = std::move(text);
        // The serial already stands one past the last id written: 200 models of 714 atoms leave it
        // at 142801.
        out.atoms = static_cast<std::size_t>(serial - 1);
        auto parsed = cif::parse(out.text);
        if (parsed) out.document = std::move(parsed->value);
        return out;
    }();
    return in;
}

void BM_LowerRaggedEnsemble(benchmark::State& state) { lower_document(state, ragged_input()); }

// Goes from text to structure in each iteration, where BM_LowerRaggedEnsemble starts from the
// parsed document. The context is built once outside the loop and asks for one worker, so the time
// does not depend on the number of cores.
void BM_ReadRaggedEnsemble(benchmark::State& state) {
    const Input& in = ragged_input();
    core::ReadOptions options;
    options.mode = core::ParseMode::Recover;  // the connections of each model's missing residue do not resolve
    const core::ExecutionContext context = core::ExecutionContext::builder().workers(1).finish();
    for (auto _ : state) {
        auto read = cif::reader::read(std::string_view(in.text), options, context);
        if (!read) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(read->structure.shared_data().get());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * in.atoms));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.text.size()));
}

}  // namespace

BENCHMARK(BM_LowerDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndLower)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerRaggedEnsemble)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRaggedEnsemble)->Unit(benchmark::kMillisecond);

// read_files: reads the structure files named on the command line and times each read.
//
//     read_files [--road direct|facade|enrich] [--workers N] [--repeat K] [--cpu] [--lean] [--dump DIR] FILE...
//     read_files --serve [--road ROAD] [--cpu] [--lean]
//
// Each file (plain, .gz or .zst: the compression is recognised by content) is
// opened and read K times (default 1), along one of three roads:
//   direct  the format detected as the library detects it (content first,
//           then the file name) and the matching reader called: mmCIF, PDBML,
//           PDB, PQR or PDBQT (the default);
//   facade  the library's read entry without perception (`read_buffer_in`),
//           which dispatches by format and attaches the file's extensions;
//   enrich  the same entry with perception: standard components, the
//           bonds and the secondary structure left pending (the timed reads
//           never touch them; --dump resolves them).
// With one worker every read runs on one worker of the pool, where nested
// parallel loops run serially, so that the readers of the facade (which run
// under a default context of their own) use one thread too. One line per file
// gives the format, the atoms, models, chains and residues of the structure
// (summed over the models of a ragged ensemble), the number of findings, the
// worst severity and the best wall time in milliseconds, to the microsecond
// (opening and detection included). A failed read prints its first finding
// instead. The exit status is 1 when any read failed.
//
// --lean reads as the Python `read` does when it drops the findings: the
// loose findings about single atoms (one per atom of a file without
// element columns) are not built.
//
// --dump DIR writes, for the first read of each file, DIR/<path with "/" as
// "_">.txt: the findings, then the whole structure (metadata, hierarchy,
// per-residue secondary structure, every atom with its columns and position
// bits, bonds, annotations and the canonical mmCIF text), so that two builds
// can be compared file by file with diff.

#include <algorithm>
#include <bit>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <expected>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cif/pdbml/pdbml.hpp"
#include "cif/reader/direct_reader.hpp"
#include "cif/write/canonical.hpp"
#include "core/diagnostic/code.hpp"
#include "core/execution/context.hpp"
#include "core/io/format.hpp"
#include "core/io/input_buffer.hpp"
#include "core/io/read_options.hpp"
#include "core/parallel/shared_pool.hpp"
#include "core/structure/structure_data.hpp"
#include "driver_args.hpp"
#include "engine/facade/read.hpp"
#include "pdb/reader/entry.hpp"

namespace {

using namespace korvalin;

std::string_view severity_word(const std::vector<core::Diagnostic>& findings) {
    if (findings.empty()) return "none";
    core::Severity worst = core::Severity::Info;
    for (const auto& d : findings) worst = std::max(worst, d.severity);
    switch (worst) {
        case core::Severity::Info: return "note";
        case core::Severity::Loose:
        case core::Severity::Strict: return "warning";
        case core::Severity::Invalidating:
        case core::Severity::Breaking: return "error";
    }
    return "error";
}

std::string first_finding(const std::vector<core::Diagnostic>& findings) {
    return findings.empty() ? std::string("no finding") : findings.front().to_string();
}

enum class Road { Direct, Facade, Enrich };

// One read: the structure and its findings, or the findings of the failure.
std::expected<core::ReadOutcome, std::vector<core::Diagnostic>> read_as(const core::InputBuffer& input,
                                                                        core::Format format,
                                                                        const core::ReadOptions& options,
                                                                        const core::ExecutionContext& context) {
    switch (format) {
        case core::Format::Mmcif: {
            auto read = cif::reader::read(input, options, context);
            if (!read) return std::unexpected(std::move(read.error().diagnostics));
            return std::move(*read);
        }
        case core::Format::Pdbml: {
            auto read = cif::pdbml::read_pdbml(input.as_text(), options);
            if (!read) return std::unexpected(read.error().to_diagnostics());
            return core::ReadOutcome{std::move(read->structure), std::move(read->findings)};
        }
        case core::Format::Pdb:
        case core::Format::Pqr:
        case core::Format::Pdbqt: {
            auto read = pdb::reader::read_as(input, options, format, context);
            if (!read) return std::unexpected(std::move(read.error().diagnostics));
            return std::move(*read);
        }
        default:
            return std::unexpected(std::vector<core::Diagnostic>{
                core::Diagnostic(core::Code::error(1001))
                    .with_message("no reader for the format " + std::string(core::format_word(format)))});
    }
}

struct Counts {
    std::uint64_t atoms = 0;
    std::uint64_t models = 0;
    std::uint64_t chains = 0;
    std::uint64_t residues = 0;
};

// The counts of a structure; a ragged ensemble adds up its models.
Counts counts_of(const core::StructureData& data) {
    const auto ragged = data.coordinates.ragged_models();
    if (!data.coordinates.is_ragged()) {
        return {data.atom_count(), data.topology.models.size(), data.topology.chains.size(),
                data.topology.residues.size()};
    }
    Counts total;
    total.models = ragged.size();
    for (const core::Structure& model : ragged) {
        const Counts one = counts_of(*model.operator->());
        total.atoms += one.atoms;
        total.chains += one.chains;
        total.residues += one.residues;
    }
    return total;
}

// The dump of one read (see the header comment).
class Dump {
public:
    void findings(const std::vector<core::Diagnostic>& list) {
        line("findings %zu", list.size());
        for (const core::Diagnostic& d : list) {
            out_ += d.to_string();
            line(" severity=%d", static_cast<int>(d.severity));
            if (d.span) {
                line("  span %" PRIu64 ":%" PRIu64 ":%" PRIu64 "..%" PRIu64, d.span->start.byte_offset,
                     d.span->start.line, d.span->start.column, d.span->end);
            }
            if (d.category) line("  category %s", d.category->c_str());
            if (d.field) line("  field %s", d.field->c_str());
            if (d.row_present) line("  row %" PRIu64, d.row);
            for (const auto& item : d.context)
                line("  context %.*s = %.*s", static_cast<int>(std::string_view(item.label).size()),
                     std::string_view(item.label).data(), static_cast<int>(std::string_view(item.value).size()),
                     std::string_view(item.value).data());
        }
    }

    void structure(const core::Structure& read, const std::string& prefix = "") {
        const core::StructureData& data = *read.operator->();
        if (data.coordinates.is_ragged()) {
            line("%sragged %zu", prefix.c_str(), data.coordinates.ragged_models().size());
            std::size_t m = 0;
            for (const core::Structure& model : data.coordinates.ragged_models()) {
                structure(model, prefix + "model " + std::to_string(m++) + ": ");
            }
        }
        auto sym = [&](core::SymbolId id) -> std::string {
            if (id == core::NO_SYMBOL) return "<none>";
            const auto text = data.symbols.resolve(id);
            if (!text) return "<unresolved " + std::to_string(id) + ">";
            std::string quoted(1, '\'');
            quoted.append(*text);
            quoted.push_back('\'');
            return quoted;
        };
        const char* p = prefix.c_str();
        const auto& meta = data.metadata;
        line("%smetadata id=%s title=%s method=%s resolution=%s space_group=%s", p, meta.id.value_or("-").c_str(),
             meta.title.value_or("-").c_str(), meta.method.value_or("-").c_str(),
             meta.resolution ? std::to_string(std::bit_cast<std::uint32_t>(*meta.resolution)).c_str() : "-",
             meta.space_group.value_or("-").c_str());
        if (data.cell) {
            line("%scell %.9g %.9g %.9g %.9g %.9g %.9g", p, data.cell->a, data.cell->b, data.cell->c, data.cell->alpha,
                 data.cell->beta, data.cell->gamma);
        }
        for (const auto& [key, value] : data.extensions) line("%sextension %s", p, key.c_str());
        const auto& t = data.topology;
        for (std::size_t i = 0; i < t.models.size(); ++i) {
            line("%smodel %zu number=%d chains=%u+%u", p, i, t.models.number[i], t.models.first_chain[i],
                 t.models.chain_count[i]);
        }
        for (std::size_t i = 0; i < t.chains.size(); ++i) {
            line("%schain %zu label=%s auth=%s entity=%u residues=%u+%u kind=%d", p, i, sym(t.chains.label[i]).c_str(),
                 sym(t.chains.auth_label[i]).c_str(), t.chains.entity[i], t.chains.first_residue[i],
                 t.chains.residue_count[i], static_cast<int>(t.chains.polymer_kind[i]));
        }
        for (std::size_t i = 0; i < t.entities.size(); ++i) {
            line("%sentity %zu kind=%d id=%s description=%s", p, i, static_cast<int>(t.entities.kind[i]),
                 sym(t.entities.id[i]).c_str(), sym(t.entities.description[i]).c_str());
        }
        for (std::size_t i = 0; i < t.residues.size(); ++i) {
            line("%sresidue %zu %s/%s %d/%d ins=%s hetero=%d atoms=%u+%u", p, i, sym(t.residues.name[i]).c_str(),
                 sym(t.residues.auth_name[i]).c_str(), t.residues.number[i], t.residues.auth_number[i],
                 sym(t.residues.insertion_code[i]).c_str(),
                 static_cast<int>(t.residues.is_hetero(core::ResidueIndex(static_cast<std::uint32_t>(i)))),
                 t.residues.first_atom[i], t.residues.atom_count[i]);
        }
        // The per-residue secondary structure: class and source codes.
        const auto classes = data.secondary.structure().span();
        const auto sources = data.secondary.source().span();
        line("%ssecondary %zu %zu", p, classes.size(), sources.size());
        for (std::size_t i = 0; i < std::max(classes.size(), sources.size()); ++i) {
            line("%ssecondary %zu %d/%d", p, i, i < classes.size() ? static_cast<int>(classes[i]) : -1,
                 i < sources.size() ? static_cast<int>(sources[i]) : -1);
        }
        for (const core::AtomChunk& chunk : data.chunks) {
            const core::ChunkSummary& s = chunk.summary();
            auto f = [](std::optional<float> v) { return v ? std::bit_cast<std::uint32_t>(*v) : 0xDEADu; };
            line("%schunk %u..%u b=%x,%x occ=%x,%x el=%x,%x,%x,%x res=%u..%u alt=%d absent=%d h=%d", p,
                 chunk.first_atom(), chunk.end_atom(), f(s.b_factor_min), f(s.b_factor_max), f(s.occupancy_min),
                 f(s.occupancy_max), s.elements[0], s.elements[1], s.elements[2], s.elements[3], s.residue_min,
                 s.residue_max, s.has_alt_ids, s.has_absent_positions, s.has_hydrogen);
            const core::CoordinateBlock* block = data.coordinates.current_block();
            for (std::uint32_t row = 0; row < chunk.rows(); ++row) {
                const std::uint32_t atom = chunk.first_atom() + row;
                const auto occ = chunk.occupancy(row);
                const auto b = chunk.b_factor(row);
                const auto charge = chunk.formal_charge(row);
                const auto residue = chunk.residue(row, t.residues);
                std::string pos = "-";
                if (block != nullptr && atom < block->len()) {
                    const core::Vec3f v = block->positions()[atom];
                    char buf[64];
                    std::snprintf(buf, sizeof buf, "%08x %08x %08x", std::bit_cast<std::uint32_t>(v[0]),
                                  std::bit_cast<std::uint32_t>(v[1]), std::bit_cast<std::uint32_t>(v[2]));
                    pos = buf;
                }
                line(
                    "%satom %u name=%s auth=%s comp=%s alt=%u res=%d el=%d occ=%x/%d b=%x/%d q=%d/%d serial=%d "
                    "pos=%s/%d",
                    p, atom, sym(chunk.atom_name(row).value_or(core::NO_SYMBOL)).c_str(),
                    sym(chunk.auth_name(row)).c_str(), sym(chunk.component_id(row)).c_str(),
                    chunk.alt_id(row) ? chunk.alt_id(row)->raw() : 0xFFFFFFFFu,
                    residue ? static_cast<int>(residue->index()) : -1,
                    chunk.element(row) ? chunk.element(row)->atomic_number() : -1,
                    occ ? std::bit_cast<std::uint32_t>(occ->first) : 0xDEADu, occ ? static_cast<int>(occ->second) : -1,
                    b ? std::bit_cast<std::uint32_t>(b->first) : 0xDEADu, b ? static_cast<int>(b->second) : -1,
                    charge ? charge->first : -99, charge ? static_cast<int>(charge->second) : -1,
                    chunk.atom_site_id(row) ? static_cast<int>(*chunk.atom_site_id(row)) : -1, pos.c_str(),
                    static_cast<int>(chunk.position_presence(row)));
            }
        }
        const auto blocks = data.coordinates.blocks();
        for (std::size_t m = 1; m < blocks.size(); ++m) {
            std::string frame;
            for (const core::Vec3f& v : blocks[m].positions()) {
                char buf[40];
                std::snprintf(buf, sizeof buf, " %08x%08x%08x", std::bit_cast<std::uint32_t>(v[0]),
                              std::bit_cast<std::uint32_t>(v[1]), std::bit_cast<std::uint32_t>(v[2]));
                frame += buf;
            }
            line("%sframe %zu%s", p, m, frame.c_str());
        }
        for (std::size_t i = 0; i < data.bonds.size(); ++i) {
            const core::BondRecord bond = data.bonds.row(i);
            line("%sbond %u %u kind=%s order=%d provenance=%d", p, bond.atom_a.value(), bond.atom_b.value(),
                 sym(bond.kind.raw()).c_str(), static_cast<int>(bond.order), static_cast<int>(bond.provenance));
        }
        for (const auto& [name, annotation] : data.annotations) {
            line("%sannotation %s %.*s rows=%u", p, std::string(name).c_str(),
                 static_cast<int>(annotation.kind_word().size()), annotation.kind_word().data(),
                 annotation.row_count());
            std::visit(
                [&](const auto& column) {
                    std::string values;
                    for (std::uint32_t row = 0; row < column.row_count(); ++row) {
                        const auto v = column.value(row);
                        values += ' ';
                        if (!v) {
                            values += std::to_string(static_cast<int>(column.presence(row)));
                        } else if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, double>) {
                            char buf[32];
                            std::snprintf(buf, sizeof buf, "%a", *v);
                            values += buf;
                        } else {
                            values += std::to_string(*v);
                        }
                    }
                    line("%s %s", p, values.c_str());
                },
                annotation.column());
        }
        std::string text;
        if (auto written = cif::write::write_canonical_to(text, read, cif::write::CifWriteOptions{}); !written) {
            line("%scanonical mmCIF failed", p);
        }
        out_ += text;
    }

    void save(const std::string& directory, const std::string& path) const {
        std::string name = path;
        std::replace(name.begin(), name.end(), '/', '_');
        std::ofstream(directory + "/" + name + ".txt", std::ios::binary) << out_;
    }

private:
    template <typename... Args>
    void line(const char* format, Args... args) {
        const int n = std::snprintf(nullptr, 0, format, args...);
        std::string buf(static_cast<std::size_t>(n) + 1, '\0');
        std::snprintf(buf.data(), buf.size(), format, args...);
        buf.back() = '\n';
        out_ += buf;
    }

    std::string out_;
};

// Whether reads leave the per-atom loose findings unbuilt (--lean).
bool lean_reads = false;

// Milliseconds of wall time, or of the process's CPU time.
double now_ms(bool cpu) {
    if (cpu) return bench::cpu_ms();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int usage() {
    std::fputs(
        "usage: read_files [--road direct|facade|enrich] [--workers N] [--repeat K] [--cpu] [--lean] [--dump DIR] "
        "FILE...\n"
        "       read_files --serve [--road ROAD] [--cpu] [--lean]\n",
        stderr);
    return 2;
}

// The input read along the road: the format's reader, or the library's read
// entry without or with perception.
std::expected<core::ReadOutcome, std::vector<core::Diagnostic>> read_along(Road road, const core::InputBuffer& input,
                                                                           const std::string& path,
                                                                           const core::ReadOptions& options,
                                                                           const core::ExecutionContext& context) {
    if (road == Road::Direct) {
        const auto format = core::detect_format(options.format, input, path);
        if (!format) return std::unexpected(std::vector<core::Diagnostic>{format.error()});
        return read_as(input, *format, options, context);
    }
    core::ReadOptions road_options = options;
    road_options.perceive = road == Road::Enrich;
    auto read = engine::facade::read_buffer_in(input, path, road_options, context);
    if (!read) return std::unexpected(std::move(read.error().diagnostics));
    return std::move(*read);
}

// Runs `job` on one worker of the pool, where nested parallel loops run
// serially; on the calling thread when the pool has no workers.
template <class Job>
void on_one_worker(Job&& job) {
    const auto& pool = core::SharedPool::global();
    if (!pool->has_workers()) return job();
    core::JobGroup group;
    pool->spawn(group, 1, [&] { job(); });
    group.wait();
}

// Reads one file `repeat` times along the road and prints its line; false
// when a read failed.
bool run_file(const std::string& path, Road road, std::size_t repeat, const core::ExecutionContext& context, bool cpu,
              const std::string& dump_directory) {
    core::ReadOptions options;
    options.builds_atom_findings = !lean_reads;
    double best = std::numeric_limits<double>::infinity();
    std::string format_text = "-";
    std::string line;
    bool ok = true;
    for (std::size_t k = 0; k < repeat; ++k) {
        // The input outlives the timing, so that unmapping it is not timed.
        std::optional<core::InputBuffer> input;
        std::optional<std::expected<core::ReadOutcome, std::vector<core::Diagnostic>>> read;
        double ms = 0;
        auto timed = [&] {
            const double start = now_ms(cpu);
            auto opened = core::InputBuffer::open(path, options.limits);
            if (opened) {
                input = std::move(*opened);
                read = read_along(road, *input, path, options, context);
            } else {
                read = std::unexpected(std::vector<core::Diagnostic>{std::move(opened.error())});
            }
            ms = now_ms(cpu) - start;
        };
        if (context.workers() == 1) {
            on_one_worker(timed);
        } else {
            timed();
        }
        if (!input) {
            line = "failed: " + first_finding(read->error());
            ok = false;
            break;
        }
        best = std::min(best, ms);
        if (const auto format = core::detect_format(options.format, *input, path)) {
            format_text = core::format_word(*format);
        }
        if (!*read) {
            line = "failed: " + first_finding(read->error());
            ok = false;
            if (!dump_directory.empty() && k == 0) {
                Dump dump;
                dump.findings(read->error());
                dump.save(dump_directory, path);
            }
            break;
        }
        const core::ReadOutcome& outcome = **read;
        if (!dump_directory.empty() && k == 0) {
            Dump dump;
            dump.findings(outcome.findings);
            dump.structure(outcome.structure);
            dump.save(dump_directory, path);
        }
        const Counts counts = counts_of(*outcome.structure.operator->());
        char buf[256];
        std::snprintf(buf, sizeof buf, "%10llu %6llu %6llu %9llu %8zu %8s",
                      static_cast<unsigned long long>(counts.atoms), static_cast<unsigned long long>(counts.models),
                      static_cast<unsigned long long>(counts.chains), static_cast<unsigned long long>(counts.residues),
                      outcome.findings.size(), std::string(severity_word(outcome.findings)).c_str());
        line = buf;
    }
    char time[32] = "-";
    if (best != std::numeric_limits<double>::infinity()) std::snprintf(time, sizeof time, "%.3f", best);
    std::printf("%-40s %-6s %s %10s\n", path.c_str(), format_text.c_str(), line.c_str(), time);
    return ok;
}

// An execution context with `workers` workers (0: every worker of the pool).
core::ExecutionContext context_for(std::size_t workers) {
    auto builder = core::ExecutionContext::builder();
    if (workers != 0) builder.workers(workers);
    return builder.finish();
}

// --serve: one request per input line, "WORKERS REPEAT PATH" (WORKERS 0 for
// every worker), answered by the file's line, flushed at once, so that a
// benchmark can take turns with a peer in its own process file by file.
int serve(Road road, bool cpu) {
    std::map<std::size_t, core::ExecutionContext> contexts;
    char request[4096];
    while (std::fgets(request, sizeof request, stdin) != nullptr) {
        std::string_view text(request);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        const std::size_t first = text.find(' ');
        const std::size_t second = first == std::string_view::npos ? first : text.find(' ', first + 1);
        std::size_t workers = 0;
        std::size_t repeat = 0;
        const std::string workers_text(text.substr(0, first));
        const std::string repeat_text(second == std::string_view::npos ? std::string_view()
                                                                       : text.substr(first + 1, second - first - 1));
        if (second == std::string_view::npos ||
            !(workers_text == "0" || bench::parse_count(workers_text.c_str(), workers)) ||
            !bench::parse_count(repeat_text.c_str(), repeat)) {
            std::printf("bad request\n");
            std::fflush(stdout);
            continue;
        }
        auto it = contexts.find(workers);
        if (it == contexts.end()) it = contexts.emplace(workers, context_for(workers)).first;
        run_file(std::string(text.substr(second + 1)), road, repeat, it->second, cpu, "");
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t workers = 0;
    std::size_t repeat = 1;
    bool cpu = false;
    bool serving = false;
    Road road = Road::Direct;
    std::string dump_directory;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--road" && i + 1 < argc) {
            const std::string_view word(argv[++i]);
            if (word == "direct") {
                road = Road::Direct;
            } else if (word == "facade") {
                road = Road::Facade;
            } else if (word == "enrich") {
                road = Road::Enrich;
            } else {
                return usage();
            }
        } else if ((arg == "--workers" || arg == "--repeat") && i + 1 < argc) {
            std::size_t& target = arg == "--workers" ? workers : repeat;
            if (!bench::parse_count(argv[++i], target)) return usage();
        } else if (arg == "--dump" && i + 1 < argc) {
            dump_directory = argv[++i];
        } else if (arg == "--cpu") {
            cpu = true;
        } else if (arg == "--lean") {
            lean_reads = true;
        } else if (arg == "--serve") {
            serving = true;
        } else if (arg.starts_with("--")) {
            return usage();
        } else {
            paths.emplace_back(arg);
        }
    }
    if (serving) return serve(road, cpu);
    if (paths.empty()) return usage();

    const core::ExecutionContext context = context_for(workers);
    std::printf("%-40s %-6s %10s %6s %6s %9s %8s %8s %10s\n", "file", "format", "atoms", "models", "chains", "residues",
                "findings", "worst", "ms");
    int status = 0;
    for (const std::string& path : paths) {
        if (!run_file(path, road, repeat, context, cpu, dump_directory)) status = 1;
    }
    return status;
}

// korvalin.formats: the structure writers. Structures render to PDB, mmCIF or
// BinaryCIF in memory, or are written to a file in a format named by an
// argument or by the file name; preserve_mmcif copies a CIF-family document
// (mmCIF, PDBML or BinaryCIF, decoded column by column) as mmCIF text,
// category for category, without lowering it to a structure.
//
// Every call runs on the calling thread with the interpreter lock released
// around the library work; nothing here can be cancelled. The PDB-family
// writers format the atom records of a large structure on the workers of the
// call's context as well. Writes to files go
// through an output sink, which writes a temporary file beside the
// destination and renames it over the destination only when the write has
// succeeded: a failed write leaves whatever was at the path as it was.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include "bcif/container/document.hpp"
#include "cif/document/document_sink.hpp"
#include "cif/pdbml/pdbml.hpp"
#include "cif/write/preserving.hpp"
#include "core/contract/policy_fields.hpp"
#include "core/diagnostic/render.hpp"
#include "core/io/format.hpp"
#include "core/io/format_words.hpp"
#include "core/io/input_buffer.hpp"
#include "core/io/output_sink.hpp"
#include "core/io/replacement_file.hpp"
#include "core/span/utf8.hpp"
#include "engine/facade/unsupported.hpp"
#include "engine/facade/write.hpp"
#include "engine/structure/handle.hpp"
#include "python/common/arguments.hpp"
#include "python/common/error.hpp"
#include "python/bindings.hpp"
#include "python/root/execution.hpp"
#include "python/root/structure.hpp"

namespace nb = nanobind;

namespace korvalin::python {
namespace {

using engine::facade::WriteOptions;

// The PDB decisions of one call. A namespace word other than the three is
// Python's own ValueError, whatever the format.
pdb::writer::PdbOptions pdb_options(const core::Structure& structure, bool hybrid36,
                                    const std::optional<nb::dict>& chain_map, const std::string& word) {
    pdb::writer::PdbOptions options;
    if (!pdb::writer::set_namespace(options, word, structure)) {
        std::string message = "namespace must be 'auto', 'auth' or 'label', not ";
        core::contract::append_debug_quoted(message, word);
        throw nb::value_error(message.c_str());
    }
    if (chain_map) {
        for (auto [key, value] : *chain_map) {
            options.chain_map.emplace(nb::cast<std::string>(key), nb::cast<std::string>(value));
        }
    }
    options.hybrid36 = hybrid36;
    return options;
}

// chain_map: a dict of str to str, else TypeError naming it.
std::optional<nb::dict> chain_map_argument(nb::handle value) {
    if (value.is_none()) return std::nullopt;
    bool ok = PyDict_Check(value.ptr());
    if (ok) {
        for (auto [key, item] : nb::borrow<nb::dict>(value)) {
            if (!PyUnicode_Check(key.ptr()) || !PyUnicode_Check(item.ptr())) ok = false;
        }
    }
    if (!ok) throw nb::type_error("argument 'chain_map' must be a dict of str to str");
    return nb::borrow<nb::dict>(value);
}

// The context a PDB-family write runs under: the caller's, else the default
// one (every worker of the pool). Writes are never cancelled: the context only
// lends workers and a memory budget.
core::ExecutionContext write_context(nb::handle context) {
    const PyExecutionContext* given = execution::context_from(context);
    return given != nullptr ? given->build(given->cancelled) : core::ExecutionContextBuilder().finish();
}

cif::write::CifWriteOptions cif_options(std::optional<std::string> block_id, bool generated_connections) {
    cif::write::CifWriteOptions options;
    options.block_id = std::move(block_id);
    options.generated_connections = generated_connections;
    return options;
}

// The format named by the path's last component; E1001 "format could not be
// determined" with ("name", the whole path) when none is.
std::expected<core::Format, core::Findings> format_of_name(const std::string& path) {
    const std::filesystem::path p(path);
    const std::string name = p.has_filename() ? p.filename().string() : std::string();
    if (!name.empty() && name != "." && name != ".." && core::is_valid_utf8(name)) {
        if (auto format = core::format_from_name(name)) return *format;
    }
    return std::unexpected(core::Findings(
        core::Diagnostic(core::Code::error(1001))
            .with_context("name", core::path_display(p))
            .with_context(core::kRemedyLabel,
                          "pass format=, or end the path in the extension of a format korvalin writes: .cif, .bcif, "
                          ".mmtf, .pdb, .pqr, .pdbqt or .sdf, optionally followed by .gz or .zst")));
}

// The job of one write, once the interpreter lock is released. On failure the
// sink is dropped, which discards its temporary file; the path is never
// removed, so a file already there keeps its bytes. `warnings` receives what
// the format wrote other than the structure holds it.
std::expected<void, core::Findings> write_file(const std::string& path, std::optional<core::Format> named,
                                               const core::Structure& structure, const WriteOptions& options,
                                               const core::ExecutionContext& context,
                                               std::vector<core::Diagnostic>& warnings) {
    core::Format format;
    if (named) {
        format = *named;
    } else {
        auto inferred = format_of_name(path);
        if (!inferred) return std::unexpected(std::move(inferred.error()));
        format = *inferred;
    }
    auto sink = core::OutputSink::create(path, options.memory_limit);
    if (!sink) return std::unexpected(core::Findings(std::move(sink.error())));
    sink->watch(context.cancellation());
    if (auto written = engine::facade::write_stream(*sink, structure, format, options, &context, &warnings); !written) {
        // A write the cancellation stopped says so, whatever the writer made
        // of the sink's refusal.
        if (sink->failure() && sink->failure()->is_cancelled()) {
            return std::unexpected(core::Findings(core::output_error_name(sink->path_text(), *sink->failure())));
        }
        return std::unexpected(std::move(written.error()));
    }
    if (auto finished = sink->finish(); !finished) return std::unexpected(core::Findings(std::move(finished.error())));
    return {};
}

// A WriteWarning for each finding of a write that did not stop it: what the
// format drops or rewrites.
void warn_written(std::span<const core::Diagnostic> findings) {
    for (const core::Diagnostic& finding : findings) error::warn("WriteWarning", finding);
}

// The document behind a CIF-family source, or the findings of reading it.
std::expected<cif::Document, core::Findings> preserved_document(const std::string& source,
                                                                const core::ExecutionContext& ctx) {
    auto input = core::InputBuffer::open(source, core::InputBounds::of(ctx));
    if (!input) return std::unexpected(core::Findings(std::move(input.error())));
    const std::filesystem::path p(source);
    std::optional<std::string> name;
    if (p.has_filename()) {
        std::string last = p.filename().string();
        if (last != "." && last != ".." && core::is_valid_utf8(last)) name = std::move(last);
    }
    auto format =
        core::detect_format(core::Format::Auto, *input, name ? std::optional<std::string_view>(*name) : std::nullopt);
    if (!format) return std::unexpected(core::Findings(std::move(format.error())));
    switch (*format) {
        case core::Format::Mmcif: {
            auto parsed = cif::parse(*input);
            if (!parsed) return std::unexpected(std::move(parsed.error()));
            return std::move(parsed->value);
        }
        case core::Format::Pdbml: {
            const auto bytes = input->as_bytes();
            auto parsed = cif::pdbml::parse_pdbml_document(
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            if (!parsed) {
                return std::unexpected(core::Findings(
                    parsed.error().with_offset(core::Diagnostic(core::Code::error(1102))
                                                   .with_message(parsed.error().message())
                                                   .with_context("remedy", cif::pdbml::kDecodingRemedy))));
            }
            return std::move(*parsed);
        }
        case core::Format::BinaryCif: {
            auto container = bcif::container::read_document(*input, core::Limits{});
            if (!container) return std::unexpected(core::Findings(std::move(container.error())));
            auto document = container->to_document();
            if (!document) return std::unexpected(core::Findings(std::move(document.error())));
            return std::move(*document);
        }
        default: return std::unexpected(core::Findings(engine::facade::unsupported(*format)));
    }
}

// Writes `text` through the writers' replacement file (a private temporary
// file beside `destination`, moved over it with the replaced file's
// permissions; a device or FIFO written into), so a failure leaves an
// existing destination as it was. E7101 (destination, ": ", the system's
// text) on failure.
void replace_file(const std::string& destination, const std::string& text) {
    const auto fail = [&](const core::IoError& error) {
        const std::string reason = error.os_code() != 0
                                       ? std::error_code(error.os_code(), std::generic_category()).message()
                                       : error.message();
        return error::kernel(
            core::Diagnostic(core::Code::error(7101)).with_message(core::path_display(destination) + ": " + reason));
    };
    std::expected<void, core::IoError> written;
    {
        nb::gil_scoped_release unlocked;
        auto file = core::ReplacementFile::create(destination);
        if (!file) {
            written = std::unexpected(std::move(file.error()));
        } else if (written = file->write_all(std::string_view(text)); written) {
            written = file->commit();
        }
    }
    if (!written) throw fail(written.error());
}

nb::str text_result(const std::string& text) { return nb::str(text.data(), text.size()); }

}  // namespace

void bind_formats(nb::module_& m) {
    m.def(
        "to_mmcif",
        [](const PyStructure& structure, std::optional<std::string> block_id, bool generated_connections) {
            const core::Structure held = structure.handle;
            const cif::write::CifWriteOptions options = cif_options(std::move(block_id), generated_connections);
            std::expected<engine::facade::WrittenText, core::Findings> written;
            {
                nb::gil_scoped_release unlocked;
                written = engine::facade::write_mmcif_with_findings(held, options);
            }
            if (!written) throw error::findings_error(written.error().diagnostics);
            warn_written(written->findings);
            return text_result(written->text);
        },
        nb::arg("structure"), nb::kw_only(), nb::arg("block_id").none() = nb::none(),
        nb::arg("generated_connections") = true,
        nb::sig("def to_mmcif(structure: korvalin.Structure, *, block_id: str | None = None, generated_connections: "
                "bool = True) -> str"),
        "Renders the structure as mmCIF text.\n\n"
        "The space group, resolution, assemblies, non-crystallographic operators,\n"
        "secondary structure and connections the structure holds are written; what the\n"
        "format cannot hold is named by a `korvalin.errors.WriteWarning`.");

    m.def(
        "preserve_mmcif",
        [](nb::handle source_argument, nb::handle destination_argument) {
            const std::string source = arguments::text_path(source_argument, "source");
            const std::string destination = arguments::text_path(destination_argument, "destination");
            std::expected<std::string, core::Findings> text;
            // On a worker of the call, so that Ctrl-C reaches the read.
            execution::run(nb::none(), [&](core::ExecutionContext& ctx) {
                auto document = preserved_document(source, ctx);
                if (!document) {
                    text = std::unexpected(std::move(document.error()));
                } else if (auto rendered = cif::write::write_preserving(*document); !rendered) {
                    text = std::unexpected(core::Findings(rendered.error().to_diagnostic()));
                } else {
                    text = std::move(*rendered);
                }
            });
            if (!text) throw error::findings_error(text.error().diagnostics);
            replace_file(destination, *text);
        },
        nb::arg("source"), nb::arg("destination"),
        nb::sig("def preserve_mmcif(source: str | os.PathLike[str], destination: str | "
                "os.PathLike[str]) -> None"),
        "Copies an mmCIF, PDBML or BinaryCIF document to `destination` as mmCIF text,\n"
        "category for category, in order.\n\n"
        "This is the lossless route: nothing is lowered to a structure, so nothing the\n"
        "structure model does not hold can be dropped.");

    m.def(
        "to_pdb",
        [](const PyStructure& structure, bool hybrid36, nb::handle chain_map, std::string namespace_word,
           nb::handle context_argument) {
            const auto map = chain_map_argument(chain_map);
            execution::context_from(context_argument);  // refuses a wrong type before any work
            const pdb::writer::PdbOptions options = pdb_options(structure.handle, hybrid36, map, namespace_word);
            const core::ExecutionContext context = write_context(context_argument);
            const core::Structure held = structure.handle;
            std::expected<engine::facade::WrittenText, core::Findings> written;
            {
                nb::gil_scoped_release unlocked;
                written = engine::facade::write_pdb(held, options, &context);
            }
            if (!written) throw error::findings_error(written.error().diagnostics);
            warn_written(written->findings);
            return text_result(written->text);
        },
        nb::arg("structure"), nb::kw_only(), nb::arg("hybrid36") = false, nb::arg("chain_map").none() = nb::none(),
        nb::arg("namespace") = "auto", nb::arg("context").none() = nb::none(),
        nb::sig("def to_pdb(structure: korvalin.Structure, *, hybrid36: bool = False, chain_map: dict[str, str] | None "
                "= None, namespace: str = \"auto\", context: korvalin.ExecutionContext | None = None) -> str"),
        "Renders the structure as legacy PDB text, refusing what the format cannot hold.\n\n"
        "What it writes without (a later model's connections, for one) is named by a\n"
        "`korvalin.errors.WriteWarning`.\n\n"
        "`context` (an `ExecutionContext`) lends its workers to the atom records of a\n"
        "large structure; the text is the same with any number of workers.");

    m.def(
        "to_bcif",
        [](const PyStructure& structure, std::optional<std::string> block_id, bool generated_connections,
           bool transport) {
            core::Structure held = structure.handle;
            if (transport) {
                auto rewritten = engine::structure::with_transport_identifiers(held);
                if (!rewritten) throw error::kernel(rewritten.error());
                held = std::move(*rewritten);
            }
            const cif::write::CifWriteOptions options = cif_options(std::move(block_id), generated_connections);
            std::expected<engine::facade::WrittenText, core::Findings> written;
            {
                nb::gil_scoped_release unlocked;
                written = engine::facade::write_bcif_with_findings(held, options);
            }
            if (!written) throw error::findings_error(written.error().diagnostics);
            warn_written(written->findings);
            return nb::bytes(written->text.data(), written->text.size());
        },
        nb::arg("structure"), nb::kw_only(), nb::arg("block_id").none() = nb::none(),
        nb::arg("generated_connections") = true, nb::arg("transport") = false,
        nb::sig("def to_bcif(structure: korvalin.Structure, *, block_id: str | None = None, "
                "generated_connections: bool = True, transport: bool = False) -> bytes"),
        "Renders the structure as deterministic `BinaryCIF` bytes.");

    m.def(
        "write",
        [](const PyStructure& structure, nb::handle path_argument, std::optional<std::string> format_word,
           bool hybrid36, nb::handle chain_map, std::string namespace_word, std::optional<std::string> block_id,
           bool generated_connections, nb::handle memory_limit, nb::handle context_argument) {
            const std::string path = arguments::text_path(path_argument, "path");
            const auto map = chain_map_argument(chain_map);
            const auto limit = arguments::optional_unsigned64(memory_limit, "memory_limit");
            execution::context_from(context_argument);  // refuses a wrong type before any work
            std::optional<core::Format> named;
            if (format_word) {
                auto parsed = core::format_from_word(*format_word);
                if (!parsed) throw error::kernel(parsed.error());
                if (*parsed != core::Format::Auto) named = *parsed;
            }
            WriteOptions options;
            options.pdb = pdb_options(structure.handle, hybrid36, map, namespace_word);
            options.cif = cif_options(std::move(block_id), generated_connections);
            if (limit) options.memory_limit = *limit;
            const core::Structure held = structure.handle;
            std::expected<void, core::Findings> written;
            std::vector<core::Diagnostic> warnings;
            // On a worker, so that Ctrl-C reaches the write: before the file
            // is replaced it stops the write (KeyboardInterrupt, the old file
            // kept), after it the call returns and the interrupt follows.
            std::atomic<bool> committed{false};
            execution::run_replacing(
                execution::context_from(context_argument),
                [&](core::ExecutionContext& ctx) {
                    written = write_file(path, named, held, options, ctx, warnings);
                    committed.store(written.has_value(), std::memory_order_release);
                },
                committed);
            if (!written) throw error::findings_error(written.error().diagnostics);
            warn_written(warnings);
        },
        nb::arg("structure"), nb::arg("path"), nb::kw_only(), nb::arg("format").none() = nb::none(),
        nb::arg("hybrid36") = false, nb::arg("chain_map").none() = nb::none(), nb::arg("namespace") = "auto",
        nb::arg("block_id").none() = nb::none(), nb::arg("generated_connections") = true,
        nb::arg("memory_limit").none() = nb::none(), nb::arg("context").none() = nb::none(),
        nb::sig("def write(structure: korvalin.Structure, path: str | os.PathLike[str], *, format: str | None = None, "
                "hybrid36: bool = False, chain_map: dict[str, str] | None = None, namespace: str = \"auto\", block_id: "
                "str | None = None, generated_connections: bool = True, memory_limit: int | None = None, context: "
                "korvalin.ExecutionContext | None = None) -> None"),
        "Writes the structure to `path`, choosing the format from `format` or the\n"
        "file name.\n\n"
        "A `.gz` or `.zst` suffix applies deterministic compression. `hybrid36` and\n"
        "`chain_map` and `namespace` are the PDB decisions of `to_pdb`; `block_id` and\n"
        "`generated_connections` are the `mmCIF` and `BinaryCIF` decisions of `to_mmcif`;\n"
        "`memory_limit` bounds, in bytes, the working memory the writer may keep;\n"
        "`context` (an `ExecutionContext`) lends its workers to the PDB, PQR and PDBQT\n"
        "records of a large structure, which are the same with any number of workers.\n\n"
        "SDF states every atom's formal charge: an atom whose charge the structure does\n"
        "not know (a MOL2 atom) is written neutral, with a UserWarning that names the\n"
        "atoms (KORVALIN-W4101).\n\n"
        "A file already at `path` is replaced only once the new one is complete. Ctrl-C\n"
        "(or `cancel()` of the context) that comes before that stops the write: the\n"
        "partial file is removed, the old file is kept and `write` raises\n"
        "KeyboardInterrupt (`Cancelled` for `cancel()`). One that comes after it lets\n"
        "`write` return normally, the new file in place, and KeyboardInterrupt is raised\n"
        "as soon as it has returned. A FIFO or device is written into directly: what was\n"
        "sent before the interrupt stays sent.");
}

}  // namespace korvalin::python

// korvalin._testing: private helpers of the test suite (the operation
// catalogue and its check, fixtures, the exception bridge, runner probes).
// Nothing here is part of the public surface.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/diagnostic/diagnostic.hpp"
#include "core/io/output_sink.hpp"
#include "core/parallel/shared_pool.hpp"
#include "interop/arrow/c_export.hpp"
#include "python/root/analysis_result.hpp"
#include "python/common/arguments.hpp"
#include "python/common/array.hpp"
#include "python/common/backend.hpp"
#include "python/common/error.hpp"
#include "python/interop/atom_tables.hpp"
#include "python/root/structure.hpp"
#include "core/structure/structure_data.hpp"
#include "python/root/execution.hpp"
#include "python/common/governed.hpp"
#include "python/root/native_source.hpp"
#include "python/catalog.hpp"
#include "python/bindings.hpp"
#include "python/testing/fillers.hpp"
#include "python/root/policy.hpp"
#include "python/root/selection.hpp"
#include "python/root/table.hpp"
#include "python/common/radius_tables.hpp"
#include "python/trajectory/ensembles.hpp"
#include "chem/tables/table_store.hpp"

namespace nb = nanobind;

namespace korvalin::python {
namespace {

// (number, warning, message or None, (start, end) or None, [(label, value)], severity or None)
core::Diagnostic diagnostic_from(nb::handle spec) {
    auto number = nb::cast<std::uint16_t>(spec[0]);
    core::Diagnostic d(nb::cast<bool>(spec[1]) ? core::Code::warning(number) : core::Code::error(number));
    if (!spec[2].is_none()) d.with_message(nb::cast<std::string>(spec[2]));
    if (!spec[3].is_none()) {
        core::ByteSpan span;
        span.start.byte_offset = nb::cast<std::uint64_t>(spec[3][0]);
        span.end = nb::cast<std::uint64_t>(spec[3][1]);
        d.at(span);
    }
    for (nb::handle item : spec[4]) d.with_context(nb::cast<std::string>(item[0]), nb::cast<std::string>(item[1]));
    if (!spec[5].is_none()) d.with_severity(static_cast<core::Severity>(nb::cast<int>(spec[5])));
    return d;
}

std::vector<core::Diagnostic> diagnostics_from(nb::handle specs) {
    std::vector<core::Diagnostic> out;
    for (nb::handle spec : specs) out.push_back(diagnostic_from(spec));
    return out;
}

}  // namespace

void bind_testing(nb::module_& m) {
    bind_governed_probes(m);
    m.def("catalogue", [] {
        nb::list rows;
        for (const catalog::Group& group : catalog::groups()) {
            for (const catalog::Operation& op : group.rows) {
                rows.append(nb::make_tuple(op.name, op.space, op.family, op.inputs, op.output, op.resources, op.code1,
                                           op.code2, op.registered, op.code4));
            }
        }
        return nb::tuple(rows);
    });
    m.def("catalogue_not_built", [] {
        nb::list names;
        for (std::string_view entry : catalog::not_built()) names.append(nb::str(entry.data(), entry.size()));
        return nb::tuple(names);
    });
    m.def("validate_registration", [](nb::handle root) { catalog::validate_registration(root); }, nb::arg("root"));

    // kind: "f64", "f32" or "u32"; each column given as (name, kind, values).
    // kind "object" stores the value itself as the column (any object).
    m.def("table_for_tests", [](std::size_t rows, nb::list columns, nb::dict applied) {
        TableBuilder builder(rows);
        for (nb::handle item : columns) {
            auto name = nb::cast<std::string>(item[0]);
            auto kind = nb::cast<std::string>(item[1]);
            if (kind == "f64") builder.doubles(name, nb::cast<std::vector<double>>(item[2]));
            else if (kind == "f32") builder.singles(name, nb::cast<std::vector<float>>(item[2]));
            else if (kind == "object") builder.column(name, nb::borrow(item[2]));
            else builder.indices(name, nb::cast<std::vector<std::uint32_t>>(item[2]));
        }
        for (auto [role, identity] : applied)
            builder.applied(nb::cast<std::string>(role), nb::cast<std::string>(identity));
        return builder.finish();
    });
    // Arrow C streams made and not yet released (capsule release checks).
    m.def("arrow_live_streams", [] { return korvalin::interop::arrow::live_stream_count(); });
    bind_interop_testing(m);
    // The exception bridge, driven by diagnostic specs (see diagnostic_from).
    m.def("raise_diagnostic", [](nb::handle spec) { throw error::kernel(diagnostic_from(spec)); });
    m.def("raise_findings", [](nb::handle specs, std::string message) {
        std::vector<core::Diagnostic> list = diagnostics_from(specs);
        throw error::from_findings(list, std::move(message));
    });
    // A structure of chains without residues, one per polymer-kind code
    // (an empty structure for no codes).
    m.def("chains_structure", [](std::vector<std::uint8_t> kinds) {
        core::StructureData data;
        for (std::uint8_t kind : kinds) {
            core::ChainRecord record;
            record.polymer_kind = static_cast<core::PolymerKind>(kind);
            if (!data.topology.chains.push(record, 0, 0)) throw nb::value_error("chain refused");
        }
        return PyStructure::wrap(core::Structure(std::move(data)));
    });
    // A structure without atoms carrying one real annotation column (two
    // rows, the second absent) per name.
    m.def("annotated_structure", [](std::vector<std::string> names) {
        core::StructureData data;
        for (const std::string& name : names) {
            auto column =
                core::RealColumn::from_entries({{1.5, core::Presence::Present}, {0.0, core::Presence::Absent}});
            if (!column) throw nb::value_error("column refused");
            data.annotations.insert(name, core::AtomAnnotation(std::move(*column)));
        }
        return PyStructure::wrap(core::Structure(std::move(data)));
    });
    // A copy of `structure` with an integer annotation column (one value per
    // atom, all present) under `name`, such as the polymer atom roles.
    m.def("with_integer_annotation",
          [](const PyStructure& structure, std::string name, std::vector<std::int64_t> values) {
              std::vector<std::pair<std::int64_t, core::Presence>> entries;
              for (std::int64_t v : values) entries.emplace_back(v, core::Presence::Present);
              auto column = core::IntegerColumn::from_entries(entries);
              if (!column) throw nb::value_error("column refused");
              core::StructureData data = structure.handle.data();
              data.annotations.insert(name, core::AtomAnnotation(std::move(*column)));
              return PyStructure::wrap(core::Structure(std::move(data)));
          });
    // A structure without atoms carrying a real "plddt" column; None marks
    // an absent row.
    m.def("plddt_structure", [](std::vector<std::optional<double>> values) {
        std::vector<std::pair<double, core::Presence>> entries;
        for (const auto& v : values)
            entries.emplace_back(v.value_or(0.0), v ? core::Presence::Present : core::Presence::Absent);
        auto column = core::RealColumn::from_entries(std::move(entries));
        if (!column) throw nb::value_error("column refused");
        core::StructureData data;
        data.annotations.insert("plddt", core::AtomAnnotation(std::move(*column)));
        return PyStructure::wrap(core::Structure(std::move(data)));
    });
    // A structure without atom chunks for the capsule layout: residues of
    // 2, 0 and 1 atoms in one chain of one model, an aromatic bond 0-1 and a
    // single bond 1-2 of kind METALC.
    m.def("source_fixture", [] {
        core::StructureData data;
        auto& t = data.topology;
        const std::pair<std::uint32_t, std::uint32_t> runs[] = {{0, 2}, {2, 2}, {2, 3}};  // (first, end)
        for (auto [first, end] : runs) {
            if (!t.residues.push(core::ResidueRecord{}, first, end)) throw nb::value_error("residue refused");
        }
        if (!t.chains.push(core::ChainRecord{}, 0, 3) || !t.models.push(1, 0, 1)) throw nb::value_error("refused");
        auto metalc = data.symbols.intern("METALC");
        if (!metalc) throw nb::value_error("symbol refused");
        core::BondTableBuilder bonds;
        bonds.push(core::BondRecord{core::AtomIndex(0), core::AtomIndex(1), core::OptionalSymbol::none(),
                                    core::BondOrder::Aromatic, core::BondProvenance::File});
        bonds.push(core::BondRecord{core::AtomIndex(1), core::AtomIndex(2), core::OptionalSymbol(*metalc),
                                    core::BondOrder::Single, core::BondProvenance::File});
        data.bonds = std::move(bonds).finish_with_availability(true);
        return PyStructure::wrap(core::Structure(std::move(data)));
    });
    // How often a structure-source capsule compiled and evaluated a query.
    m.def("source_counters", [](nb::handle capsule) {
        auto [compilations, evaluations] = native_source::counters(capsule);
        return nb::make_tuple(compilations, evaluations);
    });
    // A structure without atoms whose file stated this cell.
    m.def("cell_structure", [](double a, double b, double c, double alpha, double beta, double gamma) {
        core::StructureData data;
        data.cell = core::UnitCell{a, b, c, alpha, beta, gamma};
        return PyStructure::wrap(core::Structure(std::move(data)));
    });
    m.def("findings_error", [](nb::handle specs) {
        std::vector<core::Diagnostic> list = diagnostics_from(specs);
        nb::python_error e = error::findings_error(list);
        return nb::borrow(e.value());
    });
    // The radius-table requests: the declared name of the table each loads.
    m.def(
        "radii_under",
        [](std::optional<std::string> radii, nb::handle policy_argument) {
            std::optional<core::AnalysisPolicy> policy;
            if (!policy_argument.is_none()) policy = policy::from_argument(policy_argument);
            return tables::radii_under(radii, policy ? &*policy : nullptr).table->identity.name;
        },
        nb::arg("radii").none(), nb::arg("policy").none());
    m.def(
        "radius_source", [](std::optional<std::string> radii) { return tables::radius_source(radii)->identity.name; },
        nb::arg("radii").none());
    // Issues findings as query warnings rendered against `source`.
    m.def("issue_query_warnings",
          [](nb::handle specs, std::string source) { selection::issue_warnings(diagnostics_from(specs), source); });
    m.def("insert_table", [](std::string name, std::string kind_word, std::string text) {
        chem::TableStore::global()->insert_table(name, kind_word, std::move(text));
    });
    m.def("covalent_radii", [] { return tables::covalent_radii()->identity.name; });
    // The shared index conversion: the indices and whether they were read in
    // place from the caller's array.
    m.def("indices", [](nb::handle value) {
        const arguments::IndexList indices = arguments::IndexList::convert(value, "indices");
        return nb::make_tuple(indices.to_vector(), indices.borrowed());
    });
    m.def("raise_plain",
          [](std::string class_name, std::string message) { throw error::plain(class_name, std::move(message)); });
    m.def("diagnostic_list", [](nb::handle specs) { return error::diagnostic_list(diagnostics_from(specs)); });
    m.def("class_for_code", [](unsigned number) { return std::string(error::class_for_code(number)); });

    // The number of call bodies begun on worker threads so far; safe to call
    // from any Python thread while another waits on a long call.
    m.def("calls_started", [] { return execution::started_on_workers(); });
    // The worker threads of the process-wide pool (built by this call if it
    // was not yet).
    m.def("pool_threads", [] { return core::SharedPool::global()->threads(); });
    // A context of exactly `workers` workers, on a pool of its own whatever
    // the processors the process may use.
    m.def(
        "context_on_own_pool",
        [](std::uint64_t workers, std::optional<std::uint64_t> memory_budget) {
            PyExecutionContext value;
            value.workers = workers;
            value.memory_budget = memory_budget;
            value.pool = core::SharedPool::with_workers(static_cast<std::size_t>(workers));
            value.validate();
            return value;
        },
        nb::arg("workers"), nb::arg("memory_budget") = nb::none());

    // A file replacement run through the replacing runner: `text` is written
    // to `path` through an output sink, and the body waits for its token
    // (up to a minute) before the sink replaces the file ("before") or after
    // it has ("after"). Raises the sink's error (E1904 once cancelled before
    // the replacement).
    m.def(
        "replace_probe",
        [](const std::string& path, const std::string& text, const std::string& hold, nb::handle context) {
            std::atomic<bool> committed{false};
            std::optional<core::Diagnostic> failure;
            const auto wait_for_token = [](const core::ExecutionContext& ctx) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
                while (!ctx.is_cancelled() && std::chrono::steady_clock::now() < until) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            };
            execution::run_replacing(
                execution::context_from(context),
                [&](core::ExecutionContext& ctx) {
                    auto sink = core::OutputSink::create(path, 1 << 20);
                    if (!sink) {
                        failure = std::move(sink.error());
                        return;
                    }
                    sink->watch(ctx.cancellation());
                    if (auto written = sink->write_all(text); !written) {
                        failure = core::output_error_name(sink->path_text(), written.error());
                        return;
                    }
                    if (hold == "before") wait_for_token(ctx);
                    auto finished = sink->finish();
                    if (!finished) {
                        failure = std::move(finished.error());
                        return;
                    }
                    committed.store(true, std::memory_order_release);
                    if (hold == "after") wait_for_token(ctx);
                },
                committed);
            if (failure) throw error::kernel(*failure);
        },
        nb::arg("path"), nb::arg("text"), nb::arg("hold"), nb::arg("context") = nb::none());

    // A probe operation run through the worker-thread runner. kind:
    //   "sleep": returns after `ms` milliseconds (ignores cancellation);
    //   "watch": waits up to `ms` milliseconds for its token, raising
    //            Cancelled (E1904) when it is set;
    //   "throw": throws a C++ exception after `ms` milliseconds.
    // Returns whether the token was set when the operation ended.
    m.def(
        "run_probe",
        [](const std::string& kind, int ms, nb::handle context) {
            enum class Outcome { finished, cancelled };
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            auto outcome = execution::run(context, [&](core::ExecutionContext& ctx) {
                if (kind == "watch") {
                    while (std::chrono::steady_clock::now() < until) {
                        if (ctx.is_cancelled()) return Outcome::cancelled;
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                    }
                    return ctx.is_cancelled() ? Outcome::cancelled : Outcome::finished;
                }
                std::this_thread::sleep_until(until);
                if (kind == "throw") throw std::runtime_error("probe failure");
                return ctx.is_cancelled() ? Outcome::cancelled : Outcome::finished;
            });
            if (kind == "watch" && outcome == Outcome::cancelled) {
                throw error::kernel(core::Diagnostic(core::Code::error(1904)));
            }
            return outcome == Outcome::cancelled;
        },
        nb::arg("kind"), nb::arg("ms"), nb::arg("context") = nb::none());

    // A policy field by its name; an unknown name is a value error.
    auto policy_field = [](nb::handle name) {
        const auto text = nb::cast<std::string>(name);
        const auto field = core::contract::field_from_name(text);
        if (!field) throw error::plain("KorvalinValueError", "unknown policy field: " + text);
        return *field;
    };

    // An Analysis of a float value. `reason` None with `value` None makes an
    // indeterminate outcome whose record holds no reason text.
    m.def(
        "analysis_for_tests",
        [policy_field](std::optional<double> value, std::optional<std::string> reason, int status, nb::tuple coverage,
                       nb::handle warnings, nb::list assumptions, nb::handle estimand, nb::handle policy_reads,
                       std::optional<std::vector<std::uint32_t>> atom_origin) {
            namespace contract = core::contract;
            auto outcome =
                value ? contract::Outcome<double>::determinate(*value)
                      : contract::Outcome<double>::indeterminate(contract::Indeterminacy::reason(reason.value_or("")));
            contract::Provenance provenance{core::AnalysisPolicy{}};
            if (nb::isinstance<nb::str>(estimand)) {
                provenance.set_parameter("estimand", contract::ParameterValue::text(nb::cast<std::string>(estimand)));
            } else if (!estimand.is_none()) {
                provenance.set_parameter("estimand",
                                         contract::ParameterValue::integer(nb::cast<std::int64_t>(estimand)));
            }
            if (!policy_reads.is_none()) {
                std::vector<contract::PolicyField> fields;
                for (nb::handle name : policy_reads) fields.push_back(policy_field(name));
                provenance = std::move(provenance).with_policy_reads(fields);
            }
            std::vector<contract::Assumption> assumed;
            for (nb::handle a : assumptions) {
                contract::Assumption item;
                item.field = policy_field(a[0]);
                item.value = nb::cast<std::string>(a[1]);
                item.source = static_cast<contract::AssumptionSource>(nb::cast<int>(a[2]));
                auto impact = nb::cast<std::string>(a[3]);
                if (impact == "inert") item.impact = contract::Impact::inert();
                else if (impact == "measured") item.impact = contract::Impact::of({"rmsd", nb::cast<double>(a[4]), 3});
                assumed.push_back(std::move(item));
            }
            contract::Analysis<double> analysis{
                std::move(outcome),
                static_cast<contract::AnalysisStatus>(status),
                contract::Coverage{nb::cast<std::uint32_t>(coverage[0]), nb::cast<std::uint32_t>(coverage[1]),
                                   nb::cast<std::uint32_t>(coverage[2]), nb::cast<std::uint32_t>(coverage[3])},
                diagnostics_from(warnings),
                std::move(assumed),
                std::move(provenance),
                std::move(atom_origin)};
            std::optional<nb::object> held;
            if (analysis.is_determinate()) held = nb::float_(analysis.value.value());
            PyAnalysis record = PyAnalysis::create(analysis, std::move(held));
            if (!value && !reason) record.indeterminacy.reset();
            return std::move(record).finish();
        },
        nb::arg("value").none(), nb::arg("reason").none() = nb::none(), nb::arg("status") = 0,
        nb::arg("coverage") = nb::make_tuple(0, 0, 0, 0), nb::arg("warnings") = nb::list(),
        nb::arg("assumptions") = nb::list(), nb::arg("estimand").none() = nb::none(),
        nb::arg("policy_reads").none() = nb::none(), nb::arg("atom_origin").none() = nb::none());

    // An Analysis with a chosen value (None: indeterminate), recorded policy
    // reads (None: none recorded), estimand and input name, for the audit tests.
    m.def(
        "analysis_for_tests",
        [](nb::object value, std::optional<std::vector<std::string>> reads, std::optional<std::string> estimand,
           nb::handle policy_argument, std::optional<std::string> source) {
            core::contract::Provenance provenance(policy::from_argument(policy_argument));
            if (source) provenance = std::move(provenance).with_source(core::contract::SourceRef::named(*source));
            if (reads) {
                std::vector<core::contract::PolicyField> fields;
                for (const std::string& name : *reads) fields.push_back(*core::contract::field_from_name(name));
                provenance = std::move(provenance).with_policy_reads(fields);
            }
            if (estimand) {
                provenance.set_parameter(core::contract::Provenance::kEstimand,
                                         core::contract::ParameterValue::text(*estimand));
            }
            std::optional<nb::object> held;
            if (!value.is_none()) held = value;
            return PyAnalysis::from_parts(nullptr, held ? "determinate" : "indeterminate", core::contract::Coverage{},
                                          {}, {}, provenance, std::nullopt, std::move(held))
                .finish();
        },
        nb::arg("value").none(), nb::arg("reads").none() = nb::none(), nb::arg("estimand").none() = nb::none(),
        nb::arg("policy").none() = nb::none(), nb::arg("source").none() = nb::none());
    m.def("parse_backend", [](const std::string& word) { return static_cast<int>(backend::parse(word)); });
    m.def("trajectory_indeterminate_for_tests", [] { return trajectory::indeterminate_clustering_for_tests(); });

    // kind as above; ndim 1 or 2 (2 only for f32 and u32).
    m.def("check_array", [](nb::handle value, const std::string& kind, int ndim) {
        if (kind == "f64") array::check<double, 1>(value);
        else if (kind == "f32") array::check<float, 2>(value);
        else if (ndim == 1) array::check<std::uint32_t, 1>(value);
        else array::Array<std::uint32_t, 2>::from(value);
    });
}

}  // namespace korvalin::python

// Test probes of the governed runner: a trivial kernel run by governed::run
// with a step after the body that panics, raises an interrupt first, or
// waits until the call is cancelled. Part of the private korvalin._testing
// submodule; not part of the public surface.
#include <Python.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "analysis/governed/kernel.hpp"
#include "core/structure/structure_data.hpp"
#include "python/common/arguments.hpp"
#include "python/common/governed.hpp"
#include "python/root/policy.hpp"
#include "python/testing/fillers.hpp"

namespace nb = nanobind;

namespace korvalin::python {
namespace {

std::atomic<bool> probe_started{false};
std::atomic<bool> probe_finished{false};

// Waits until the call's token is set (at most 30 s, so that a broken test
// cannot hang the suite).
void wait_for_cancellation(const core::ExecutionContext& context) {
    for (int k = 0; k < 30000 && !context.is_cancelled(); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

void bind_governed_probes(nb::module_& m) {
    m.def(
        "governed_probe",
        [](nb::handle structure, const std::string& mode, nb::handle policy, nb::handle context) {
            const PyStructure& s = arguments::instance<PyStructure>(structure, "Structure", "structure");
            const core::AnalysisPolicy chosen = policy::from_argument(policy);
            const auto kernel = analysis::governed::closure_kernel<double, core::Diagnostic>(
                analysis::governed::AnalysisDescriptor::named("runner-probe"),
                [](const core::Structure& frame, const core::AnalysisPolicy&, const core::ExecutionContext&)
                    -> std::expected<analysis::governed::FrameKernelResult<double>, core::Diagnostic> {
                    return analysis::governed::plain_result(static_cast<double>(frame->atom_count()), frame);
                });
            probe_started = false;
            probe_finished = false;
            auto after = [&mode](const core::ExecutionContext& ctx) {
                if (mode == "panic") throw std::runtime_error("probe panic");
                if (mode == "interrupt-then-panic") {
                    PyErr_SetInterrupt();
                    wait_for_cancellation(ctx);
                    throw std::runtime_error("probe panic");
                }
                if (mode == "wait") {
                    probe_started = true;
                    wait_for_cancellation(ctx);
                    probe_finished = true;
                }
            };
            return governed::run(s, chosen, kernel, context, [](double v) { return nb::float_(v); }, after);
        },
        nb::arg("structure"), nb::arg("mode"), nb::arg("policy").none() = nb::none(),
        nb::arg("context").none() = nb::none());
    m.def("governed_probe_state", [] { return nb::make_tuple(probe_started.load(), probe_finished.load()); });
}

}  // namespace korvalin::python

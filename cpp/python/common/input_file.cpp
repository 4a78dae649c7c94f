#include "python/common/input_file.hpp"

#include <optional>

#include <nanobind/nanobind.h>

#include "python/common/error.hpp"
#include "python/root/execution.hpp"

namespace nb = nanobind;

namespace korvalin::python::input_file {

core::InputBuffer open(const std::string& path) {
    // On a worker of the call, so that Ctrl-C reaches a read that waits on a
    // FIFO or takes in a stream; the automatic budget bounds it.
    std::optional<std::expected<core::InputBuffer, core::Diagnostic>> opened;
    execution::run(nb::none(), [&](core::ExecutionContext& ctx) {
        opened.emplace(core::InputBuffer::open(path, core::InputBounds::of(ctx)));
    });
    if (*opened) return std::move(**opened);
    core::Diagnostic failure = std::move(opened->error());
    if (failure.code.number == 7101) {
        for (const core::ContextItem& item : failure.context) {
            if (item.label == "reason") {
                failure.with_message(path + ": " + item.value);
                break;
            }
        }
    }
    throw error::from_diagnostic(failure);
}

}  // namespace korvalin::python::input_file

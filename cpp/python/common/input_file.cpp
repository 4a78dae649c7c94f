#include "python/common/input_file.hpp"

#include <optional>

#include <nanobind/nanobind.h>

#include "python/common/error.hpp"

namespace nb = nanobind;

namespace korvalin::python::input_file {

core::InputBuffer open(const std::string& path) {
    std::optional<std::expected<core::InputBuffer, core::Diagnostic>> opened;
    {
        nb::gil_scoped_release unlocked;
        opened.emplace(core::InputBuffer::open(path, core::Limits{}));
    }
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

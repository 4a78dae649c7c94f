// Entry point of the korvalin._native extension module.
#include <nanobind/nanobind.h>

namespace nb = nanobind;

NB_MODULE(_native, m) {
    m.attr("__version__") = KORVALIN_VERSION;
}

// Declared modules of Python classes.
//
// A class created with nanobind::class_ in the scope returned here gets the
// declared module as its __module__ and "module.Name" as its type name; with
// no declared module (nullptr) the type name is the bare class name and no
// module text is set. The class is then attached to its real module with
// `attach`, so attribute order follows registration order.
//
//     nb::class_<PyTable> cls(declared_scope("korvalin"), "Table", doc);
//     attach(m, cls);
#pragma once

#include <nanobind/nanobind.h>

namespace korvalin::python {

nanobind::handle declared_scope(const char* module_text);

inline void attach(nanobind::module_& target, nanobind::handle cls) {
    target.attr(nanobind::getattr(cls, "__name__")) = cls;
}

}  // namespace korvalin::python

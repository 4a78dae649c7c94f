/*
 * Creates stand-alone module objects that serve only as scopes for class creation, and caches one
 * per module name.
 */
#include "python/common/class_scope.hpp"

#include <map>
#include <string>

namespace nb = nanobind;

namespace korvalin::python {

nb::handle declared_scope(const char* module_text) {
    // Scopes live for the process, like the type objects made in them.
    static std::map<std::string, PyObject*> scopes;
    std::string key = module_text == nullptr ? std::string() : std::string(module_text);
    if (auto it = scopes.find(key); it != scopes.end()) return it->second;
    PyObject* scope = PyModule_New(module_text == nullptr ? "_" : module_text);
    if (scope == nullptr) throw nb::python_error();
    // Python names each new module, so the name is removed here to leave classes in this scope
    // without module text.
    if (module_text == nullptr && PyObject_DelAttrString(scope, "__name__") != 0) {
        Py_DECREF(scope);
        throw nb::python_error();
    }
    scopes.emplace(key, scope);
    return scope;
}

}  // namespace korvalin::python

// The compiled-in catalogue of the operations the submodules publish, and the
// import-time check that every catalogued function is really there.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <nanobind/nanobind.h>

namespace korvalin::python::catalog {

struct Operation {
    const char* name;       // Python function name
    const char* space;      // submodule holding it
    const char* family;     // group word (differs from space only for modelcif rows)
    const char* inputs;     // the parameter list of the signature: "a,b?,*,c?"
    const char* output;     // result type in words
    const char* resources;  // cpu, spatial, memory, temp, network, io
    std::uint8_t code1;
    std::uint8_t code2;
    std::uint8_t registered;  // 1: the check must find the function
    std::uint8_t code4;
};

struct Group {
    const char* family;
    std::span<const Operation> rows;
};

// The 15 groups in catalogue order.
std::span<const Group> groups();

// Catalogued operations whose bindings are not part of the build yet, as
// "submodule.name". The check skips exactly these. Remove a line when the
// function is bound; this list only ever shrinks.
std::span<const std::string_view> not_built();

bool is_not_built(std::string_view space, std::string_view name);

// Looks every catalogued function up on `root` (groups and rows in order, the
// submodule fetched afresh for each row); throws the interpreter's own
// AttributeError of the first failed lookup.
void validate_registration(nanobind::handle root);

}  // namespace korvalin::python::catalog

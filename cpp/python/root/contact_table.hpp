// ContactTable: an atom-contact result held in shared ownership, with its
// three columns as read-only NumPy views into the shared storage and an
// Arrow C stream over the same table.
#pragma once

#include <memory>

#include <nanobind/nanobind.h>

#include "interop/contact_table.hpp"

namespace korvalin::python::contact_table {

// A new Python ContactTable over `table`. The views copy nothing; their base
// keeps the table alive after the ContactTable itself is gone. Throws the
// Python error of a failed object creation.
nanobind::object from_shared(std::shared_ptr<const korvalin::interop::ContactTable> table);

}  // namespace korvalin::python::contact_table

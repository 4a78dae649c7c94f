// Registration of the batch classes (StructureBatch, StructureBatches) and of
// open_structure_batches, called by the read bindings in their order.
#pragma once

#include <nanobind/nanobind.h>

namespace korvalin::python {

void bind_batch_classes(nanobind::module_& m);
void bind_batch_functions(nanobind::module_& m);

}  // namespace korvalin::python

#pragma once
// Writing a structure read from MMTF back as an MMTF map. The structure must
// carry the MMTF metadata extension and still agree with it; every refusal
// is one E4105 finding and nothing is written.

#include <expected>

#include "core/diagnostic/diagnostic.hpp"
#include "core/io/output_sink.hpp"
#include "core/structure/structure.hpp"
#include "pdb/mmtf/schema.hpp"

namespace korvalin::pdb::mmtf::writer {

std::expected<schema::File, core::Diagnostic> build(const core::Structure& structure);

// Refuses a ragged ensemble, builds the file and encodes it into the writer.
// An encoding failure is E7901 "MMTF MessagePack could not be encoded" with
// ("encoder", the failure text).
std::expected<void, core::Diagnostic> write_mmtf(const core::Structure& structure, core::ByteWriter& out);

}  // namespace korvalin::pdb::mmtf::writer

#pragma once
// Reading the container records from MessagePack, keyed or positional.
// Every refusal is one text; the caller turns it into a diagnostic.

#include "bcif/container/document.hpp"
#include "bcif/messagepack/reader.hpp"

namespace korvalin::bcif::container {

// Reads one EncodedFile from the start of the reader.
messagepack::Result<EncodedFile> read_encoded_file(messagepack::Reader& reader);

}  // namespace korvalin::bcif::container

#pragma once
// The motif definition checks shared by the targets that read its TOML
// and JSON forms: a document is validated into the model, and every refusal
// carries a description.

#include <expected>
#include <string>

#include "fuzz_support.hpp"
#include "fx/config/document.hpp"
#include "fx/motif/model.hpp"

namespace korvalin::fuzz {

inline void check_motif_document(const std::expected<fx::Document, std::string>& document) {
    if (!document) {
        require(!document.error().empty(), "a motif document refused without a description");
        return;
    }
    const auto definition = fx::validate(*document);
    if (!definition) require(!definition.error().message().empty(), "a motif refused without a message");
}

}  // namespace korvalin::fuzz

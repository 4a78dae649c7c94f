#pragma once
// The motif specification checks shared by the targets that read its TOML
// and JSON forms: a document is validated into the model, and every refusal
// carries a description.

#include <expected>
#include <string>

#include "fuzz_support.hpp"
#include "fx/config/document.hpp"
#include "fx/specification/model.hpp"

namespace korvalin::fuzz {

inline void check_motif_document(const std::expected<fx::Document, std::string>& document) {
    if (!document) {
        require(!document.error().empty(), "a motif document refused without a description");
        return;
    }
    const auto specification = fx::validate(*document);
    if (!specification) require(!specification.error().message().empty(), "a motif refused without a message");
}

}  // namespace korvalin::fuzz

#pragma once
// Options of every PDB-family writer (PDB, PQR, PDBQT) and the target dialect.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/util/text_hash.hpp"

namespace korvalin::core {
class Structure;
}

namespace korvalin::pdb::writer {

// Which identifiers of a structure a writer shows: the label ones or the
// author ones.
enum class IdNamespace : unsigned char { Label = 0, Auth = 1 };

// "label" or "auth".
std::string_view to_string(IdNamespace ns) noexcept;

// The dialect a writer produces. Only Pqr changes the capacity check: its
// records carry charge and radius where the others carry occupancy and B factor.
enum class WriteDialect : unsigned char { Pdb = 0, Pqr = 1, Pdbqt = 2 };

using ChainMap = std::unordered_map<std::string, std::string, core::TextHash, std::equal_to<>>;

struct PdbOptions {
    // Written on CRYST1 when the structure carries no space group itself.
    std::optional<std::string> space_group;
    // Ready-made header lines, written after the SCALE records.
    std::optional<std::string> extra_records;
    // Replaces a source chain name on every record that shows a chain.
    ChainMap chain_map;
    // Serials and residue numbers that do not fit as decimals use hybrid-36.
    bool hybrid36 = false;
    IdNamespace id_namespace = IdNamespace::Auth;
    // An atom or component name the chosen namespace lacks is taken from the
    // other one (what "auto" asks for: a structure read from MMTF has author
    // chains and numbers but only one atom name).
    bool name_fallback = false;
    // The namespace every chain identifier is written in, when it is not
    // `id_namespace` (set by "auto" when some chain lacks a name there and
    // every chain has one in the other namespace).
    std::optional<IdNamespace> chain_namespace;

    // The text `chain_map` maps the name to, else the name itself.
    std::string_view label_for(std::string_view name) const noexcept;
};

// "auth" when every residue has an author sequence number (in every model of
// a ragged ensemble), "label" otherwise; a chain without a name in the chosen
// namespace is written under its other name.
IdNamespace automatic_namespace(const core::Structure& structure) noexcept;

// Sets the options' namespace from a keyword: "auth", "label", or "auto"
// (decided by `automatic_namespace`, names falling back to the other
// namespace, chains written in one namespace for all of them). Any other word is refused with
// "namespace must be 'auto', 'auth' or 'label', not '<word>'".
std::expected<void, std::string> set_namespace(PdbOptions& options, std::string_view word,
                                               const core::Structure& structure);

}  // namespace korvalin::pdb::writer

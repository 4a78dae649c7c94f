#pragma once
// The struct_conn loop of the canonical writer: which bonds are written as
// connections, the label identity of each partner atom, and the rows.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cif/write/options.hpp"
#include "cif/write/repeated_names.hpp"
#include "core/bond/bond_table.hpp"
#include "core/io/text_output.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::cif::write::bonds {

// One resolved partner of a connection.
struct Endpoint {
    std::optional<std::int32_t> label_seq_id;
    std::optional<std::int32_t> auth_seq_id;
    std::string_view label_asym_id;
    std::string_view label_comp_id;
    std::string_view label_atom_id;
    std::optional<std::string_view> alt_id;
};

// Connections are the bonds not inferred from distance, in table order.
inline bool is_connection(const core::BondRecord& bond) noexcept {
    return bond.provenance != core::BondProvenance::InferredDistance;
}
bool has_connections(const core::StructureData& data) noexcept;
// The same for any model of a ragged ensemble (else the structure itself).
bool has_connections(const core::Structure& structure) noexcept;

// One row of the struct_conn loop: a connection of one model and its partners.
struct Connection {
    const core::StructureData* data = nullptr;
    core::BondRecord bond;
    Endpoint first;
    Endpoint second;
};

// Partner `partner` (1 or 2) of connection k, or MissingEndpointItem(k,
// partner, item) naming the first item that cannot be resolved. The atom's
// label name is the one `labels` gives it, when it gives one.
std::expected<Endpoint, CifWriteError> endpoint(const core::Structure& structure, const core::StructureData& data,
                                                std::uint32_t atom, std::uint64_t k, std::uint32_t partner,
                                                const RepeatedNameLabels* labels = nullptr);

// The rows of the struct_conn loop, in order: every connection of the
// structure (of the first model of a ragged ensemble), then each connection
// of a later model that no model before gave (the same partners, kind and
// order), so that every model's connections are written once: a reader
// applies each row to every model that holds both partners. Fails at the
// first connection whose atom or partner item cannot be resolved.
std::expected<std::vector<Connection>, CifWriteError> connections(const core::Structure& structure,
                                                                  const RepeatedNameLabels* labels = nullptr);

// The projection's connection checks: ConnectionIdsNotGenerated when there is
// a connection and identifiers may not be generated, then every connection's
// atoms and partners in order.
std::expected<void, CifWriteError> check_connections(const core::Structure& structure, const CifWriteOptions& options);

// Appends the struct_conn loop (header and rows, without the closing "#"
// line) of `connections`; nothing without connections. Each row goes to
// `out` once formatted.
std::expected<void, CifWriteError> write_struct_conn(core::TextOutput& out, const core::Structure& structure,
                                                     const RepeatedNameLabels* labels = nullptr);

}  // namespace korvalin::cif::write::bonds

#pragma once
// Options and failures shared by the canonical mmCIF writer and every other
// writer that renders a structure through the canonical projection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/diagnostic/diagnostic.hpp"
#include "core/io/io_error.hpp"

namespace korvalin::cif::write {

struct CifWriteOptions {
    // The data block name; the entry id when unset.
    std::optional<std::string> block_id;
    // Categories produced elsewhere (symmetry, assemblies, NCS operators),
    // written verbatim just before atom_site.
    std::optional<std::string> extra_cif;
    // Whether struct_conn identifiers may be generated for the bonds.
    bool generated_connections = false;

    CifWriteOptions& with_block_id(std::string id) & {
        block_id = std::move(id);
        return *this;
    }
    CifWriteOptions&& with_block_id(std::string id) && {
        block_id = std::move(id);
        return std::move(*this);
    }
};

// Why a structure cannot be written canonically. Each kind has one fixed
// message; the payload fields it uses are named beside it.
struct CifWriteError {
    enum class Kind : std::uint8_t {
        MissingBlockId,             // -
        InvalidBlockId,             // text
        MissingModelNumber,         // first (model position)
        ModelPositionOutOfRange,    // first (model position)
        RowCountOverflow,           // -
        MissingAtomItem,            // first (atom), item
        MissingSourceId,            // first (atom)
        AbsentBondAtom,             // first (connection), second (atom)
        MissingEndpointItem,        // first (connection), second (partner), item
        ConnectionIdsNotGenerated,  // -
        // A text value that no CIF form reads back unchanged: text is where
        // it was found.
        UnfaithfulText,
    };

    Kind kind = Kind::MissingBlockId;
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    std::string_view item;  // a static item name
    std::string text;

    static CifWriteError make(Kind k, std::uint64_t a = 0, std::uint64_t b = 0, std::string_view i = {},
                              std::string t = {}) {
        CifWriteError e;
        e.kind = k;
        e.first = a;
        e.second = b;
        e.item = i;
        e.text = std::move(t);
        return e;
    }
    static CifWriteError missing_block_id() { return make(Kind::MissingBlockId); }
    static CifWriteError invalid_block_id(std::string_view id) {
        return make(Kind::InvalidBlockId, 0, 0, {}, std::string(id));
    }
    static CifWriteError missing_model_number(std::uint32_t m) { return make(Kind::MissingModelNumber, m); }
    static CifWriteError model_position_out_of_range(std::uint64_t m) { return make(Kind::ModelPositionOutOfRange, m); }
    static CifWriteError row_count_overflow() { return make(Kind::RowCountOverflow); }
    static CifWriteError missing_atom_item(std::uint32_t atom, std::string_view item) {
        return make(Kind::MissingAtomItem, atom, 0, item);
    }
    static CifWriteError missing_source_id(std::uint32_t atom) { return make(Kind::MissingSourceId, atom); }
    static CifWriteError absent_bond_atom(std::uint64_t k, std::uint32_t atom) {
        return make(Kind::AbsentBondAtom, k, atom);
    }
    static CifWriteError missing_endpoint_item(std::uint64_t k, std::uint32_t partner, std::string_view item) {
        return make(Kind::MissingEndpointItem, k, partner, item);
    }
    static CifWriteError connection_ids_not_generated() { return make(Kind::ConnectionIdsNotGenerated); }
    static CifWriteError unfaithful_text(std::string_view where) {
        return make(Kind::UnfaithfulText, 0, 0, {}, std::string(where));
    }

    std::string message() const;
    // E4105 with the message, also as the context item "reason".
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(const CifWriteError&, const CifWriteError&) = default;
};

// The failure of a canonical write: the structure could not be projected, or
// the output failed (its first error).
struct CifWriteToError {
    std::variant<CifWriteError, core::IoError> error;

    bool is_projection() const noexcept { return error.index() == 0; }
    const CifWriteError* projection() const noexcept { return std::get_if<CifWriteError>(&error); }
    const core::IoError* output() const noexcept { return std::get_if<core::IoError>(&error); }

    std::string message() const;
    // A projection failure as E4105, an output failure as E7901 naming the
    // destination; each with the message as the context item "reason".
    core::Diagnostic to_diagnostic(std::string_view destination) const;
};

}  // namespace korvalin::cif::write

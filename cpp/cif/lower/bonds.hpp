#pragma once
// struct_conn rows lowered to the bond table. Each partner of a connection is
// named twice, by label and by author identifiers; it resolves to an atom when
// exactly one atom carries the label key (else the author key). Connections
// to symmetry images are reported (W3013) and partners that match no single
// atom (W3016) only lose their bond.
//
// The rows are read once per block into a `ConnectionPlan` whose partner keys
// hold texts; each model of the block then matches its atoms against them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cif/document/document.hpp"
#include "core/bond/bond_table.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/structure_data.hpp"
#include "cif/lower/text_table.hpp"

namespace korvalin::cif::lower {

enum class PartnerSide : std::uint8_t { Label, Author };

// The operator texts of the block: operation_xyz of space_group_symop, else
// pos_as_xyz of symmetry_equiv (text values only, in row order).
std::vector<std::string> symmetry_operators(const DataBlock& block);

// Whether a ptnrN_symmetry value names the identity ("1_555", "1", an
// operator written x,y,z).
bool is_identity_symmetry(const CifValue* value, const std::vector<std::string>& operators);

// pdbx_value_order (text, ASCII case ignored) as a bond order.
core::BondOrder bond_order_of(const CifValue* value) noexcept;
// details (text, exact) as a bond provenance.
core::BondProvenance bond_provenance_of(const CifValue* value) noexcept;

class FindingSink;

// The struct_conn rows of a block, read once. A partner key names its chain,
// component and atom by text and keeps its sequence number; keys equal in
// these four form a group, and a key with an alternate location is a pair of
// its group and that text.
class ConnectionPlan {
public:
    explicit ConnectionPlan(const DataBlock& block);

    // Whether the block has struct_conn.
    bool present() const noexcept { return present_; }

    // Replaces the model's bond table (nothing happens without struct_conn),
    // interning the connection types in row order, exactly as reading the
    // category for this model would.
    void apply(core::StructureData& data, FindingSink& findings) const;

    static constexpr std::uint32_t kNone = 0xFFFF'FFFFu;

private:
    struct Endpoint {
        std::uint32_t group = kNone;  // none: the side names no key
        std::uint32_t alt = kNoText;  // the alternate location text, if any
        std::uint32_t pair = kNone;   // the (group, alt) pair, when alt is given
    };
    struct Row {
        std::uint32_t row = 0;
        std::uint32_t type = kNoText;    // into types_
        std::uint32_t symmetry = kNone;  // into symmetry_
        core::BondOrder order = core::BondOrder::Unknown;
        core::BondProvenance provenance = core::BondProvenance::File;
        std::array<std::array<Endpoint, 2>, 2> partners;  // [partner][label, author]
    };
    struct GroupKey {
        std::uint32_t asym = 0;
        std::uint32_t comp = 0;
        std::uint32_t atom = 0;
        std::int64_t seq = 0;  // kNoSeq for none
        friend bool operator==(const GroupKey&, const GroupKey&) = default;
    };
    struct GroupKeyHash {
        std::size_t operator()(const GroupKey& k) const noexcept;
    };
    struct Side {
        std::unordered_map<GroupKey, std::uint32_t, GroupKeyHash> groups;
        std::vector<GroupKey> keys;                              // by group
        std::unordered_map<std::uint64_t, std::uint32_t> pairs;  // (group << 32 | alt text) -> pair
        std::unordered_set<std::uint64_t> residues;              // wanted (chain, sequence number) pairs, hashed
        std::uint32_t pair_count = 0;
    };

    static std::uint64_t residue_key(std::uint32_t asym, std::optional<std::int32_t> seq) noexcept;
    // How a finding names the partner one side of a row names; none when the
    // side names no atom.
    std::optional<std::string> partner_text(const Endpoint& endpoint, std::size_t side) const;

    bool present_ = false;
    TextTable texts_;                                                // partner texts
    TextTable types_;                                                // connection types, in order of their first rows
    std::vector<std::uint32_t> first_type_row_;                      // by type
    std::unordered_map<std::uint32_t, std::uint32_t> type_of_text_;  // partner text that is also a type
    std::vector<Row> rows_;
    std::vector<std::pair<std::string, std::string>> symmetry_;  // (item, code)
    std::array<Side, 2> sides_;                                  // label, author
    // Per side and group, the rows whose first partner names that group.
    std::array<std::vector<std::vector<std::uint32_t>>, 2> first_partner_rows_;
    std::uint64_t symmetric_rows_ = 0;  // rows reported with W3013
    // What interning the types into a symbol table last gave, handed to the
    // next model that brings the same table: the models of an ensemble share
    // one, which thus grows once instead of being copied for each model.
    struct TypeSymbols {
        core::Interner before;
        core::Interner after;
        std::vector<core::SymbolId> symbols;  // by type
        std::vector<bool> added;              // by type: the text became a symbol at its first row
    };
    mutable std::optional<TypeSymbols> type_symbols_;
};

}  // namespace korvalin::cif::lower

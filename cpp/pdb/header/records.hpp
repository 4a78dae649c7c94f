#pragma once
// The header records a PDB read keeps verbatim, in file order, as the
// structure extension "korvalin.pdb.headers.v1", and the readers over them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/structure/extensions.hpp"

namespace korvalin::pdb::header {

// One kept record: its trimmed name and the whole line without its line end.
struct PdbHeaderRecord {
    std::string name;
    std::string line;

    friend bool operator==(const PdbHeaderRecord&, const PdbHeaderRecord&) = default;
};

// A non-crystallographic symmetry operator from MTRIX1-3.
struct MtrixOperator {
    std::uint32_t serial = 0;
    bool given = false;
    std::array<std::array<double, 3>, 3> rotation{};
    std::array<double, 3> translation{};

    friend bool operator==(const MtrixOperator&, const MtrixOperator&) = default;
};

// One BIOMT operator of REMARK 350.
struct Biomt {
    std::array<std::array<double, 3>, 3> rotation{};
    std::array<double, 3> translation{};
    std::uint32_t serial = 0;

    friend bool operator==(const Biomt&, const Biomt&) = default;
};

// Chains and the operators applied to them.
struct BiomtGroup {
    std::vector<std::string> chains;
    std::vector<Biomt> operators;

    friend bool operator==(const BiomtGroup&, const BiomtGroup&) = default;
};

struct Biomolecule {
    std::uint32_t number = 0;
    std::vector<BiomtGroup> groups;

    friend bool operator==(const Biomolecule&, const Biomolecule&) = default;
};

// Whether a trimmed record name is one of the 43 kept header records.
bool is_metadata_record(std::string_view name) noexcept;
// The same by the packed record name (fixed::pack of the trimmed name).
bool is_metadata_key(std::uint64_t key) noexcept;

class PdbHeaders : public core::ExtensionValue {
public:
    static constexpr std::string_view kExtensionKey = "korvalin.pdb.headers.v1";

    PdbHeaders() = default;
    explicit PdbHeaders(std::vector<PdbHeaderRecord> records) : records_(std::move(records)) {}

    const std::vector<PdbHeaderRecord>& records() const noexcept { return records_; }

    // The resolution of the first REMARK 2 "RESOLUTION." record with a number.
    std::optional<double> resolution() const;
    // The complete MTRIX operators, in order of first appearance.
    std::vector<MtrixOperator> mtrix() const;
    // The REMARK 350 biomolecules, in file order.
    std::vector<Biomolecule> biomolecules() const;

private:
    std::vector<PdbHeaderRecord> records_;
};

}  // namespace korvalin::pdb::header

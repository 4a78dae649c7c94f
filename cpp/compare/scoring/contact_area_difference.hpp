#pragma once
// The contact-area-difference (CAD) score: for every residue-residue contact
// of the reference, the model loses the absolute difference of its area for
// the same pair, capped at the reference area. Also the residue contact
// areas of a structure, from the per-atom-pair contact areas of the surface.

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "compare/alignment/seed_search.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/context.hpp"
#include "surface/exposure/sasa_error.hpp"

namespace korvalin::compare {

// One residue-pair contact; tables may hold either order and repeats.
struct ContactArea {
    double area = 0.0;
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    friend bool operator==(const ContactArea&, const ContactArea&) = default;
};

struct CadContact {
    double reference_area = 0.0;
    double model_area = 0.0;
    double lost_area = 0.0;
    std::uint32_t first = 0;  // first < second
    std::uint32_t second = 0;
    friend bool operator==(const CadContact&, const CadContact&) = default;
};

struct CadResidueScore {
    std::uint32_t residue = 0;
    double reference_area = 0.0;
    double lost_area = 0.0;
    double score = 1.0;
    friend bool operator==(const CadResidueScore&, const CadResidueScore&) = default;
};

struct CadResult {
    std::vector<CadContact> contacts;    // ascending by (first, second)
    std::vector<CadResidueScore> local;  // ascending by residue
    double score = 1.0;
    double reference_area = 0.0;
    double lost_area = 0.0;
};

// A contact joining a residue with itself, or a negative or non-finite area.
struct CadError {
    // "CAD contact areas must be finite, non-negative and join two residues"
    std::string message() const;
    core::Diagnostic to_diagnostic() const;  // E5101
    friend bool operator==(const CadError&, const CadError&) = default;
};

struct CadConstructionError {
    enum class Kind : std::uint8_t { UnequalLengths, Surface };
    Kind kind = Kind::UnequalLengths;
    surface::SasaError surface{};  // Surface

    std::string message() const;
    core::Diagnostic to_diagnostic() const;  // E5102, or E5101 for Surface
};

using NormalizedContacts = std::map<std::pair<std::uint32_t, std::uint32_t>, double>;

// Sums the areas per (lower, higher) residue pair.
std::expected<NormalizedContacts, CadError> normalize(std::span<const ContactArea> contacts);

// Adds (reference, lost) to the residue's running sums.
void accumulate_local(double reference_area, double lost_area, std::map<std::uint32_t, std::pair<double, double>>& sums,
                      std::uint32_t residue);

// The reference table is validated first; contacts only in the model cost
// nothing.
std::expected<CadResult, CadError> cad_score(std::span<const ContactArea> reference,
                                             std::span<const ContactArea> model);

// Residue-pair contact areas, first < second, ascending; contacts within a
// residue and of zero area are dropped.
std::expected<std::vector<ContactArea>, CadConstructionError> cad_contact_areas(Points positions,
                                                                                std::span<const float> radii,
                                                                                std::span<const std::uint32_t> residues,
                                                                                float probe, float density,
                                                                                const core::ExecutionContext& context);

}  // namespace korvalin::compare

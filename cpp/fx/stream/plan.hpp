#pragma once
// The mapping plan of one motif in one structure: one level per component
// (in component-name order) with its candidates, and the distance links
// through which a choice at an earlier level restricts a later one. Built
// once, immutable, shared by reference count; counts and streams of one plan
// may run on any number of threads at once.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "chem/provider/component_provider.hpp"
#include "core/contract/policy.hpp"
#include "core/execution/cancellation.hpp"
#include "core/structure/structure.hpp"
#include "fx/mapping/candidates.hpp"
#include "fx/motif/model.hpp"
#include "fx/stream/grid.hpp"

namespace korvalin::fx {

// Which distance tests prune: none; every distance constraint's own target
// and tolerance; or those and the range the profile's rules accept, for the
// distance constraints some rule bounds.
struct PlanAdmission {
    enum class Kind : std::uint8_t { All, Constraints, Profile };
    Kind kind = Kind::All;
    const VerdictProfile* profile = nullptr;  // Profile

    static PlanAdmission all() noexcept { return {}; }
    static PlanAdmission constraints() noexcept { return {Kind::Constraints, nullptr}; }
    static PlanAdmission by_profile(const VerdictProfile& profile) noexcept { return {Kind::Profile, &profile}; }
};

// One distance constraint as the plan uses it.
struct SitePair {
    const AtomSite* first = nullptr;
    const AtomSite* second = nullptr;
    std::size_t first_level = 0;
    std::size_t second_level = 0;
    AdmittedDistance admitted;
};

class MappingStream;

// a + b, or 2^64 - 1 when the sum does not fit: how counts add up.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept;

class MappingPlan {
public:
    // Only MappingError::Chemistry can arise. Reads the policy's atom
    // equivalence decision alone; keeps nothing of the structure, provider or
    // policy.
    static std::expected<MappingPlan, MappingError> build_admitting(const core::Structure& structure,
                                                                    const Motif& motif,
                                                                    const chem::ComponentProvider* provider,
                                                                    const core::AnalysisPolicy& policy,
                                                                    PlanAdmission admission);

    // The usable distance constraints in document order.
    static std::vector<SitePair> constrain(const Motif& motif, std::span<const std::string> components,
                                           PlanAdmission admission);

    // The number of admitted mappings (saturating at 2^64 - 1), or Cancelled
    // when the token is set before the call or found set at a periodic test.
    std::expected<std::uint64_t, MappingError> count(const core::CancellationToken& token) const;

    // The admitted candidate indices of `level` given the choices of the
    // levels before it (ascending); none when the level has no links.
    std::optional<std::vector<std::uint32_t>> options(std::size_t level, std::span<const std::uint32_t> chosen) const;

    // A new stream positioned before the first mapping; it shares the plan.
    static MappingStream stream(std::shared_ptr<const MappingPlan> plan);

    // The materialised mapping of one row of this plan's stream.
    MappedMotif mapping(std::span<const std::uint32_t> row) const;

    std::size_t levels() const noexcept { return components_.size(); }
    const std::vector<std::string>& components() const noexcept { return components_; }
    const std::vector<std::vector<Candidate>>& candidates() const noexcept { return candidates_; }
    const std::vector<std::vector<Link>>& links() const noexcept { return links_; }

private:
    MappingPlan() = default;

    void filter_internal(const core::Structure& structure, const SitePair& pair);
    void add_link(const core::Structure& structure, const SitePair& pair);
    // Whether candidate c of `level` fills a residue an earlier level chose.
    bool reused(std::size_t level, std::uint32_t c, std::span<const std::uint32_t> chosen) const noexcept;
    // The admitted mappings of the last level under the choices so far.
    std::uint64_t count_last(std::span<const std::uint32_t> chosen,
                             const std::optional<std::vector<std::uint32_t>>& admitted) const;

    std::vector<std::string> components_;
    std::vector<std::vector<Candidate>> candidates_;
    std::vector<std::vector<Link>> links_;

    friend class MappingStream;
};

// The resumable depth-first walk over a plan's admitted mappings, in
// lexicographic order of their candidate indices. One caller at a time.
class MappingStream {
public:
    // Writes the next mapping (one residue index per level) and returns true;
    // false at the end (the buffer untouched); Cancelled when the token is set
    // before the first step or at a test every 2048 steps, after which a call
    // resumes where the walk stopped.
    std::expected<bool, MappingError> next_into(std::span<std::uint32_t> row, const core::CancellationToken& token);

    const std::shared_ptr<const MappingPlan>& plan() const noexcept { return plan_; }

private:
    friend class MappingPlan;
    explicit MappingStream(std::shared_ptr<const MappingPlan> plan);

    std::vector<std::optional<std::vector<std::uint32_t>>> options_;
    std::vector<std::size_t> cursors_;
    std::vector<std::uint32_t> chosen_;
    std::shared_ptr<const MappingPlan> plan_;
    std::size_t depth_ = 0;
    std::uint64_t steps_ = 0;
    bool started_ = false;
    bool finished_ = false;
};

}  // namespace korvalin::fx

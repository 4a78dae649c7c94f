#pragma once
// Peptide links between consecutive backbone records.

#include <cstddef>
#include <span>
#include <vector>

#include "chem/secondary/options.hpp"

namespace korvalin::chem::secondary {

// Which consecutive records are linked: records k and k + 1 share model and
// chain, C(k) and N(k + 1) are present and at most 2.5 Å apart (squared
// distance in single precision).
class BackboneLinks {
public:
    explicit BackboneLinks(std::span<const DsspBackbone> backbones);

    std::size_t size() const noexcept { return breaks_.size() - 1; }
    // Records k and k + 1 are linked (false past the last record).
    bool linked(std::size_t k) const noexcept { return k + 1 < size() && breaks_[k + 1] == breaks_[k]; }
    // linked(k) for every k in [a, b); a <= b < size().
    bool no_break(std::size_t a, std::size_t b) const noexcept { return breaks_[b] == breaks_[a]; }

private:
    // breaks_[k]: how many of the records before k are not linked to their
    // successor; one entry per record and a closing one.
    std::vector<std::size_t> breaks_;
};

}  // namespace korvalin::chem::secondary

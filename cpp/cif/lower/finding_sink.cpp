/*
 * Passes a finding on while there is room for it and otherwise only counts its severity.
 */
#include "cif/lower/finding_sink.hpp"

namespace korvalin::cif::lower {

void FindingSink::push(core::Diagnostic finding) {
    if (!keeps()) {
        count(finding.severity);
        return;
    }
    // The unbounded value stands for no limit and is never counted down.
    if (own_room_ != kUnbounded) --own_room_;
    out_->push(std::move(finding));
}

}  // namespace korvalin::cif::lower

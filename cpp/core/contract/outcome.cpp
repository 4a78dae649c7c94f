/*
 * Builds, copies, compares and prints the reasons why a result has no value. An InFrame reason
 * owns another reason, so reasons form a chain that ends in one of the other kinds. Copying and
 * comparing recurse along that chain, while printing walks it in a loop.
 */
#include "core/contract/outcome.hpp"

#include "core/contract/text_append.hpp"

namespace korvalin::core::contract {

using detail::append_decimal;

Indeterminacy Indeterminacy::rejected_inputs(std::uint32_t missing, std::uint32_t ambiguous) {
    Indeterminacy out(Kind::RejectedInputs);
    out.missing_ = missing;
    out.ambiguous_ = ambiguous;
    return out;
}

Indeterminacy Indeterminacy::no_consistent_conformer() { return Indeterminacy(Kind::NoConsistentConformer); }

Indeterminacy Indeterminacy::in_frame(std::uint64_t frame, Indeterminacy cause) {
    Indeterminacy out(Kind::InFrame);
    out.frame_ = frame;
    // A class cannot hold itself by value, so the cause lives behind a pointer. Moving it in hands
    // over the whole chain without a deep copy.
    out.cause_ = std::make_unique<Indeterminacy>(std::move(cause));
    return out;
}

Indeterminacy Indeterminacy::reason(std::string text) {
    Indeterminacy out(Kind::Reason);
    out.text_ = std::move(text);
    return out;
}

// Written out because the unique_ptr member rules out a default copy. Each nested frame adds one
// level of recursion.
Indeterminacy::Indeterminacy(const Indeterminacy& other)
    : kind_(other.kind_),
      missing_(other.missing_),
      ambiguous_(other.ambiguous_),
      frame_(other.frame_),
      cause_(other.cause_ ? std::make_unique<Indeterminacy>(*other.cause_) : nullptr),
      text_(other.text_) {}

Indeterminacy& Indeterminacy::operator=(const Indeterminacy& other) {
    // The copy is finished before the old state is released, so assigning an object its own cause
    // works, and a failed allocation leaves the target unchanged.
    if (this != &other) *this = Indeterminacy(other);
    return *this;
}

const Indeterminacy& Indeterminacy::cause() const {
    // The kind alone is not enough: a moved-from InFrame keeps its kind but has lost its cause.
    KORVALIN_ASSERT(kind_ == Kind::InFrame && cause_, "indeterminacy has no cause");
    return *cause_;
}

bool operator==(const Indeterminacy& a, const Indeterminacy& b) noexcept {
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
        case Indeterminacy::Kind::RejectedInputs: return a.missing_ == b.missing_ && a.ambiguous_ == b.ambiguous_;
        case Indeterminacy::Kind::NoConsistentConformer: return true;
        // Frame numbers are compared first, so differing frames end the comparison without
        // descending into the causes.
        case Indeterminacy::Kind::InFrame: return a.frame_ == b.frame_ && *a.cause_ == *b.cause_;
        case Indeterminacy::Kind::Reason: return a.text_ == b.text_;
    }
    return false;
}

std::string to_string(const Indeterminacy& indeterminacy) {
    std::string out;
    // Nested frames are written iteratively: "frame 3: frame 1: <innermost>".
    const Indeterminacy* current = &indeterminacy;
    while (current->kind() == Indeterminacy::Kind::InFrame) {
        out += "frame ";
        append_decimal(out, current->frame());
        out += ": ";
        current = &current->cause();
    }
    switch (current->kind()) {
        case Indeterminacy::Kind::RejectedInputs:
            out += "the policy rejects ";
            append_decimal(out, current->missing());
            out += " missing and ";
            append_decimal(out, current->ambiguous());
            out += " ambiguous inputs";
            break;
        case Indeterminacy::Kind::NoConsistentConformer:
            out += "the alternate-conformation rule selected no consistent atoms";
            break;
        case Indeterminacy::Kind::Reason: out += current->text(); break;
        // The loop above has already stepped past the frames; the case keeps the switch complete.
        case Indeterminacy::Kind::InFrame: break;
    }
    return out;
}

}  // namespace korvalin::core::contract

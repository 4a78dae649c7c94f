#pragma once
// The value of a governed result: a determinate value, or an explicit
// statement (Indeterminacy) that the policy admits no single answer.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "core/util/assert.hpp"

namespace korvalin::core::contract {

// Why a result has no value. Copies are deep.
class Indeterminacy {
public:
    enum class Kind : std::uint32_t {
        RejectedInputs = 0,         // missing, ambiguous
        NoConsistentConformer = 1,  // no payload
        InFrame = 2,                // frame, cause
        Reason = 3,                 // text
    };

    static Indeterminacy rejected_inputs(std::uint32_t missing, std::uint32_t ambiguous);
    static Indeterminacy no_consistent_conformer();
    static Indeterminacy in_frame(std::uint64_t frame, Indeterminacy cause);
    static Indeterminacy reason(std::string text);

    Indeterminacy(const Indeterminacy& other);
    Indeterminacy& operator=(const Indeterminacy& other);
    Indeterminacy(Indeterminacy&&) noexcept = default;
    Indeterminacy& operator=(Indeterminacy&&) noexcept = default;
    ~Indeterminacy() = default;

    Kind kind() const noexcept { return kind_; }
    std::uint32_t missing() const noexcept { return missing_; }
    std::uint32_t ambiguous() const noexcept { return ambiguous_; }
    std::uint64_t frame() const noexcept { return frame_; }
    // The cause of an InFrame; asserts the kind.
    const Indeterminacy& cause() const;
    // The text of a Reason (empty for other kinds).
    const std::string& text() const noexcept { return text_; }

    friend bool operator==(const Indeterminacy& a, const Indeterminacy& b) noexcept;

private:
    explicit Indeterminacy(Kind kind) noexcept : kind_(kind) {}

    Kind kind_;
    std::uint32_t missing_ = 0;
    std::uint32_t ambiguous_ = 0;
    std::uint64_t frame_ = 0;
    std::unique_ptr<Indeterminacy> cause_;
    std::string text_;
};

// "the policy rejects 2 missing and 0 ambiguous inputs",
// "the alternate-conformation rule selected no consistent atoms",
// "frame 3: <cause>", or the reason text.
std::string to_string(const Indeterminacy& indeterminacy);

// A determinate T or an Indeterminacy.
template <typename T>
class Outcome {
public:
    static Outcome determinate(T value) { return Outcome(std::in_place_index<0>, std::move(value)); }
    static Outcome indeterminate(Indeterminacy why) { return Outcome(std::in_place_index<1>, std::move(why)); }

    bool is_determinate() const noexcept { return state_.index() == 0; }

    const T& value() const& {
        KORVALIN_ASSERT(is_determinate(), "outcome is indeterminate");
        return std::get<0>(state_);
    }
    T&& value() && {
        KORVALIN_ASSERT(is_determinate(), "outcome is indeterminate");
        return std::get<0>(std::move(state_));
    }
    const Indeterminacy& indeterminacy() const& {
        KORVALIN_ASSERT(!is_determinate(), "outcome is determinate");
        return std::get<1>(state_);
    }
    Indeterminacy&& indeterminacy() && {
        KORVALIN_ASSERT(!is_determinate(), "outcome is determinate");
        return std::get<1>(std::move(state_));
    }

private:
    template <std::size_t I, typename U>
    Outcome(std::in_place_index_t<I> tag, U&& value) : state_(tag, std::forward<U>(value)) {}

    std::variant<T, Indeterminacy> state_;
};

}  // namespace korvalin::core::contract

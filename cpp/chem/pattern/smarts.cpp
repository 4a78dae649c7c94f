// The pattern's copy, fingerprint bytes and diagnostic forms.

#include "chem/pattern/smarts.hpp"

#include <string>

namespace korvalin::chem::pattern {
namespace {

// Shifting puts the lowest byte first whatever the host's byte order, so 258 becomes 02 01 and six
// zero bytes on any machine.
void put_word(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFU));
}

void put_byte(std::string& out, std::uint8_t value) { out.push_back(static_cast<char>(value)); }

}  // namespace

// Every list is preceded by its length, which keeps different nestings apart: `[C,N]` is one part
// of two alternatives, `[C;N]` two parts of one. `out` is appended to, never cleared, and `plan`
// is not written, so a pattern encodes alike with or without it. Changing the order or width of a
// field changes the fingerprints.
void SmartsPattern::encode(std::string& out) const {
    put_word(out, atoms.size());
    for (const AtomExpression& atom : atoms) {
        put_word(out, atom.size());
        for (const Part& part : atom) {
            put_word(out, part.size());
            for (const Alternative& alternative : part) {
                put_word(out, alternative.size());
                for (const SignedAtomTest& signed_test : alternative) {
                    const AtomTest& test = signed_test.test;
                    put_byte(out, signed_test.negated ? 1 : 0);
                    put_word(out, static_cast<std::uint64_t>(test.kind));
                    switch (test.kind) {
                        case AtomTestKind::AtomicNumber:
                        case AtomTestKind::Degree:
                        case AtomTestKind::Connectivity:
                        case AtomTestKind::HydrogenCount:
                        case AtomTestKind::Charge:
                        case AtomTestKind::Valence:
                        // A charge goes out as its two's-complement byte, so -1 is written as FF.
                        case AtomTestKind::RingConnectivity: put_byte(out, test.value); break;
                        case AtomTestKind::RingMembership:
                        case AtomTestKind::RingSize:
                        case AtomTestKind::ImplicitHydrogenCount:
                            // The flag word keeps a bare `R` apart from `R0`: the first writes a
                            // zero word and stops, the second a one and then the byte 0.
                            put_word(out, test.has_value ? 1 : 0);
                            if (test.has_value) put_byte(out, test.value);
                            break;
                        case AtomTestKind::Aliphatic:
                            // Implied by an upper-case symbol: it needs no
                            // annotation, so it hashes apart from `A`.
                            if (test.has_value) put_byte(out, 1);
                            break;
                        case AtomTestKind::Chirality: put_word(out, test.value); break;
                        case AtomTestKind::Recursive:
                            // The inner pattern writes its own atom and bond counts, so its bytes
                            // need no end mark. Recursion goes as deep as the patterns nest, which
                            // `parse` limits to kMaxNesting.
                            if (test.inner) test.inner->encode(out);
                            break;
                        // Any and Aromatic end here, as the kind already says everything.
                        default: break;
                    }
                }
            }
        }
    }
    put_word(out, bonds.size());
    for (const PatternBond& bond : bonds) {
        // Bonds keep their stored order and direction, so 0-1 and 1-0 give different bytes.
        put_word(out, bond.first);
        put_word(out, bond.second);
        put_word(out, static_cast<std::uint64_t>(bond.expression.kind));
        // Default and Any carry no payload; one set on them by hand does not reach the bytes.
        if (bond.expression.kind == BondExpressionKind::Order || bond.expression.kind == BondExpressionKind::NotOrder) {
            put_word(out, bond.expression.payload);
        } else if (bond.expression.kind == BondExpressionKind::Ring) {
            put_byte(out, bond.expression.payload);
        }
    }
}

core::Diagnostic SmartsError::to_diagnostic() const {
    const std::string at = std::to_string(position);
    return core::Diagnostic(core::Code::error(1301))
        .with_message("SMARTS error at byte " + at + ": " + message)
        .with_context("position", at);
}

// The views point at string literals, so they stay valid after the call.
std::string_view message_of(SmartsDataError error) noexcept {
    switch (error) {
        case SmartsDataError::Connectivity: return "resolved connectivity is unavailable";
        case SmartsDataError::Aromatic: return "aromatic atom annotations are unavailable";
        case SmartsDataError::FormalCharge: return "formal-charge annotations are unavailable";
        case SmartsDataError::Stereo: return "stereochemical annotations are unavailable";
    }
    // Reached only by a value that is none of the enumerators, such as one made by a cast.
    return "";
}

namespace {

// "3-5, 9": ascending atoms as runs, the first kShownRuns of them.
std::string atom_runs(const std::vector<std::size_t>& atoms) {
    // The limit counts runs, not atoms: a hundred consecutive atoms take up one run.
    constexpr std::size_t kShownRuns = 8;
    std::string out;
    std::size_t runs = 0;
    // The step is at the bottom, where `k` jumps past the run. For 3, 4, 5, 9 the first pass stops
    // with `end` at 2 and writes "3-5", then `k` is 3 and the second writes "9".
    for (std::size_t k = 0; k < atoms.size();) {
        std::size_t end = k;
        while (end + 1 < atoms.size() && atoms[end + 1] == atoms[end] + 1) ++end;
        // Tested once a further run has been found, so exactly eight runs end without the dots.
        if (runs == kShownRuns) {
            out += ", ...";
            break;
        }
        if (runs > 0) out += ", ";
        out += std::to_string(atoms[k]);
        if (end > k) out += "-" + std::to_string(atoms[end]);
        ++runs;
        k = end + 1;
    }
    return out;
}

}  // namespace

// The three atom facts only fill in `what` and `unknown` and share the return at the end. The bond
// fact returns from its own case, since it names two atoms and adds the "bond" context.
core::Diagnostic UndecidedAromaticity::to_diagnostic() const {
    std::string what;
    std::string unknown;
    switch (fact) {
        case UnknownFact::Aromaticity:
            what = " is of unknown aromaticity";
            unknown = "aromaticity";
            // Without exhausted atoms the whole clause is dropped, so the message never shows an
            // empty list.
            if (!exhausted.empty()) {
                what += " (the aromaticity search ran out of its step budget on the ring system of atoms " +
                        atom_runs(exhausted) + ")";
            }
            break;
        case UnknownFact::FormalCharge:
            what = " has no known formal charge";
            unknown = "formal charge";
            break;
        case UnknownFact::HydrogenCount:
            what = " has no known hydrogen count";
            unknown = "hydrogen count";
            break;
        case UnknownFact::BondAromaticity: {
            std::string budget;
            if (!exhausted.empty()) {
                budget = " (the aromaticity search ran out of its step budget on the ring system of atoms " +
                         atom_runs(exhausted) + ")";
            }
            // The matcher stores the smaller index in `atom`, so a bond reads "4-7" whichever way
            // round the structure holds it.
            const std::string bond = std::to_string(atom) + "-" + std::to_string(other);
            return core::Diagnostic(core::Code::warning(4004))
                .with_message("the bond between atoms " + std::to_string(atom) + " and " + std::to_string(other) +
                              " is of unknown aromaticity" + budget + "; " + std::to_string(left_out) +
                              (left_out == 1 ? " possible SMARTS match through such bonds was left out"
                                             : " possible SMARTS matches through such bonds were left out"))
                .with_context("atom", std::to_string(atom))
                .with_context("bond", bond)
                .with_context("left_out", std::to_string(left_out))
                .with_context("unknown", "bond aromaticity");
        }
    }
    return core::Diagnostic(core::Code::warning(4004))
        .with_message("atom " + std::to_string(atom) + what + "; " + std::to_string(left_out) +
                      (left_out == 1 ? " possible SMARTS match through such atoms was left out"
                                     : " possible SMARTS matches through such atoms were left out"))
        .with_context("atom", std::to_string(atom))
        .with_context("left_out", std::to_string(left_out))
        .with_context("unknown", unknown);
}

// An error, where undecided matches give a warning: this one is returned in place of the matches,
// the other comes along with them.
core::Diagnostic to_diagnostic(SmartsDataError error) {
    return core::Diagnostic(core::Code::error(4003)).with_message(message_of(error));
}

}  // namespace korvalin::chem::pattern

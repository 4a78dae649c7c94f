/*
 * Validates a structure as a whole, or model by model when ragged_models returns any, then reads
 * through the positions of whatever it validated.
 */
#include "structure_checks.hpp"

#include "core/structure/structure_data.hpp"
#include "core/structure/validate.hpp"
#include "fuzz_support.hpp"

namespace korvalin::fuzz {

namespace {

void check_one(const core::Structure& structure) {
    const std::vector<core::Diagnostic> problems = core::validate(structure.data());
    // The findings are printed before the require below, since its fixed message cannot say which
    // problems were found.
    if (!problems.empty()) {
        std::string text;
        for (const auto& p : problems) text += p.to_string() + "\n";
        std::fprintf(stderr, "%s", text.c_str());
    }
    require(problems.empty(), "the reader produced a structure that does not validate");
    // Writing to a volatile keeps the compiler from dropping these reads as unused.
    volatile float sum = 0;
    for (const auto& p : structure.positions()) sum = sum + p[0];
    (void)structure.ensemble_positions();
}

}  // namespace

void check_structure(const core::Structure& structure) {
    const auto ragged = structure.ragged_models();
    if (ragged.empty()) {
        check_one(structure);
        return;
    }
    for (const core::Structure& model : ragged) check_one(model);
}

}  // namespace korvalin::fuzz

// korvalin.chemistry.smarts: every mapping of a SMARTS pattern onto a
// structure.

#include <string>
#include <vector>

#include <nanobind/stl/string.h>

#include "chem/pattern/smarts.hpp"
#include "python/chemistry.hpp"
#include "python/error.hpp"

namespace nb = nanobind;

namespace korvalin::python::chemistry {

// The pattern is parsed before any matching, so a malformed pattern raises ParseError whatever
// data the structure carries; a failure of the match itself raises ConversionError.
void register_smarts(nb::module_& m) {
    publish(m, "smarts");
    m.def(
        "smarts",
        [](nb::handle structure, nb::handle pattern) {
            const core::Structure handle = structure_argument(structure, "structure");
            const std::string text = geometry::text(pattern, "pattern");
            auto parsed = chem::pattern::parse(text);
            if (!parsed) {
                const core::Diagnostic d = parsed.error().to_diagnostic();
                // The span covers just the one local diagnostic, so d has to stay alive until the
                // exception has been built.
                throw error::from_findings_as("ParseError", std::span(&d, 1), std::string(d.message()));
            }
            std::expected<std::vector<chem::pattern::SmartsMatch>, chem::pattern::SmartsDataError> found;
            {
                // Matching uses only the parsed pattern and the native structure, so other Python
                // threads can run meanwhile. The scope ends before the error is raised or a list
                // is built, since both need the lock.
                nb::gil_scoped_release released;
                found = chem::pattern::find_structure_matches(*parsed, handle);
            }
            if (!found) {
                const core::Diagnostic d = chem::pattern::to_diagnostic(found.error());
                throw error::from_findings_as("ConversionError", std::span(&d, 1), std::string(d.message()));
            }
            // No match is not an error: the loop does not run and the caller gets an empty list.
            nb::list out;
            for (const chem::pattern::SmartsMatch& match : *found) {
                nb::list row;
                for (const std::size_t atom : match) row.append(atom);
                out.append(row);
            }
            return out;
        },
        nb::arg("structure"), nb::arg("pattern"), nb::sig("def smarts(structure, pattern)"),
        "Every mapping of a SMARTS pattern onto the structure, one list of atom indices per\n"
        "match in pattern atom order. The structure must carry the data the pattern's\n"
        "primitives use (a bond graph; aromaticity, formal charges or stereochemistry where\n"
        "the pattern asks for them); a missing one is refused rather than guessed.");
}

}  // namespace korvalin::python::chemistry

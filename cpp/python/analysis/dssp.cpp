// korvalin.analysis.dssp: DSSP-style secondary structure of every residue.
#include <expected>
#include <string>
#include <vector>

#include "analysis/secondary/secondary_structure_assignment.hpp"
#include "core/diagnostic/registry.hpp"
#include "core/structure/handles.hpp"
#include "python/analysis/fillers.hpp"
#include "python/common/arguments.hpp"
#include "python/common/error.hpp"
#include "python/root/secondary.hpp"
#include "python/root/structure.hpp"
#include "python/root/table.hpp"

namespace nb = nanobind;

namespace korvalin::python {

namespace {

// The settings the enrichment step's assignment uses too.
chem::secondary::DsspOptions dssp_settings() {
    // 27.888 is 0.42 * 0.20 * 332, the charge product and unit factor of the DSSP hydrogen-bond
    // energy, which makes that energy a value in kcal/mol. The cutoff of -0.5 is in the same unit,
    // so scaling one without the other changes which bonds count.
    chem::secondary::DsspOptions o;
    o.coupling_constant = 27.888;
    o.energy_cutoff = -0.5;
    o.min_separation = 1;
    // Strides count residues along the chain between the two ends of a helix's hydrogen bond: 4
    // for alpha, 3 for three-ten, 5 for pi.
    o.alpha_stride = 4;
    o.three_ten_stride = 3;
    o.pi_stride = 5;
    o.turn_strides = {3, 5};
    o.nh_length = 1.0f;
    o.bend_angle = 70.0f;
    return o;
}

// One korvalin.errors.AnalysisWarning (W5004) naming the residues, by row and name, whose
// backbone has a position that is not finite; the first 20 are listed.
void warn_not_finite(const core::Structure& structure, const std::vector<core::ResidueIndex>& residues) {
    // The cap bounds only the list of names; the message still opens with the full count.
    constexpr std::size_t kListed = 20;
    std::string names;
    for (std::size_t k = 0; k < residues.size() && k < kListed; ++k) {
        if (k != 0) names += ", ";
        names += std::to_string(residues[k].value());
        // The name is optional, so a residue without one is listed by its row alone, as in "4
        // (ALA), 9".
        const std::optional<std::string_view> name = core::ResidueRef(structure.data(), residues[k]).name();
        if (name) names += " (" + std::string(*name) + ")";
    }
    // The guard also keeps the unsigned subtraction from wrapping. With 23 residues the text ends
    // in " and 3 more"; with exactly 20 nothing is added.
    if (residues.size() > kListed) names += " and " + std::to_string(residues.size() - kListed) + " more";
    const core::Diagnostic finding =
        core::Diagnostic(core::Code::warning(5004))
            .with_message(std::to_string(residues.size()) +
                          " residue(s) with an N, CA, C or O position that is not finite have kind 0: " + names);
    // The remedy comes from the registry's hint for this code; a code with no entry gives an empty
    // remedy instead of a null dereference.
    const core::CodeEntry* entry = core::find_code_entry(finding.code);
    nb::dict kwargs;
    // Spelled out by hand, so it has to change together with the 5004 given to the diagnostic
    // above.
    kwargs["code"] = "KORVALIN-W5004";
    kwargs["remedy"] = entry != nullptr ? std::string(entry->hint) : std::string();
    nb::object warning = error::call_class("AnalysisWarning", finding.to_string(), kwargs);
    // Under a Python filter that turns warnings into errors this call raises, and dssp then ends
    // with that exception and returns no table. The stack level makes the warning point at the
    // caller's line.
    nb::module_::import_("warnings").attr("warn")(warning, nb::arg("stacklevel") = error::caller_stack_level());
}

nb::object dssp(nb::handle structure) {
    // The Python object is unwrapped here, while the GIL is still held; the search below works
    // only on this C++ handle.
    core::Structure handle =
        PyStructure::require_resolved(arguments::instance<PyStructure>(structure, "Structure", "structure"));
    // Declared outside the block so that the result outlives the scope that releases the GIL.
    std::expected<analysis::secondary::SecondaryStructureAssignment, analysis::secondary::SecondaryStructureError>
        assigned;
    {
        // Nothing in this scope may touch a Python object. The GIL is taken back at the closing
        // brace, before the error, the warning and the table are made.
        nb::gil_scoped_release unlocked;
        assigned = analysis::secondary::secondary_structure(handle, dssp_settings());
    }
    if (!assigned) throw error::plain("KorvalinValueError", assigned.error().message_for(handle.data()));
    // Residues with positions that are not finite do not fail the call: they are reported here and
    // still get their row in the table.
    if (!assigned->not_finite.empty()) warn_not_finite(handle, assigned->not_finite);
    // `codes` and `residues` are read in parallel, one entry per row, so both need n entries. With
    // n at 0 the loop is skipped and the columns are empty.
    const std::size_t n = assigned->codes.size();
    std::vector<std::uint32_t> residues(n), kinds(n);
    for (std::size_t r = 0; r < n; ++r) {
        residues[r] = assigned->residues[r].value();
        // The stored code is not written out as it is; it is first mapped to the value that the
        // Python SecondaryStructure members use.
        kinds[r] = secondary::structure_value_from_stored(static_cast<std::uint8_t>(assigned->codes[r]));
    }
    TableBuilder builder(n);
    builder.indices("residue", residues).indices("kind", kinds);
    return builder.finish();
}

}  // namespace

void bind_dssp(nb::module_& m) {
    // `.none()` lets None past nanobind's own argument check, so it reaches the conversion in
    // dssp, which knows the argument's name.
    m.def("dssp", &dssp, nb::arg("structure").none(),
          nb::sig("def dssp(structure: korvalin.Structure) -> korvalin.Table"),
          "DSSP-style secondary structure of every residue, found through the backbone atom\n"
          "roles: a Table of \"residue\" rows and their \"kind\" (SecondaryStructure values).\n"
          "\n"
          "A residue takes part in backbone hydrogen bonds when it has the backbone atoms N,\n"
          "CA, C and O, modified amino acids of a protein chain (a HETATM residue such as a\n"
          "phosphorylated or oxidised one) among them; the two residues of a bridge lie at\n"
          "least three apart in the sequence, as in DSSP. A proline donates no backbone\n"
          "hydrogen bond: a residue named PRO, however much of its ring the model keeps, or\n"
          "one whose nitrogen is bonded to two heavy atoms of its own residue. A residue\n"
          "whose N, CA, C or O position is not finite takes kind 0, and one AnalysisWarning\n"
          "(KORVALIN-W5004) names such residues by row.\n"
          "\n"
          "`kind` holds the integer values of `korvalin.SecondaryStructure`, whose members\n"
          "compare equal to them; the DSSP letter of each code:\n"
          "\n"
          "    0 Unknown (no complete backbone)  blank    6 PiHelix      I\n"
          "    1 Coil                            blank    7 OtherHelix   (not assigned)\n"
          "    2 AlphaHelix                      H        8 BetaBridge   B\n"
          "    3 Strand                          E        9 Bend         S\n"
          "    4 Turn                            T       10 PolyProline  P\n"
          "    5 ThreeTenHelix                   G\n"
          "\n"
          "The members by code:\n"
          "\n"
          "    members = {int(m): m for m in vars(korvalin.SecondaryStructure).values()\n"
          "               if isinstance(m, korvalin.SecondaryStructure)}\n"
          "\n"
          "The first chain as a DSSP string (a letter per residue, indexed by code):\n"
          "\n"
          "    kinds = korvalin.analysis.dssp(structure)[\"kind\"]\n"
          "    print(\"\".join(\"  HETGI BSP\"[kinds[r.index]] for r in structure.chains[0].residues))");
}

}  // namespace korvalin::python

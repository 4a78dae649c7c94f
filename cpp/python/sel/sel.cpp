// The `sel` submodule: ready-made queries built without parsing text.
#include <iterator>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>

#include "python/common/arguments.hpp"
#include "python/bindings.hpp"
#include "python/root/selection.hpp"
#include "query/api/column_builder.hpp"
#include "query/language/vocabulary.hpp"

namespace nb = nanobind;

namespace korvalin::python {
namespace {

using query::MacroKind;

// Builds the `Query` objects that the parser would otherwise make from text, and registers one
// Python function for each ready-made query. The functions without arguments hold a finished
// expression node, which for the table entries is a macro node. `chain`, `residue` and `atom` go
// through column() and a column builder, while `within` and `residues_within` start from a copy of
// the caller's `Query`. Each path ends in selection::wrap_query, which makes the Python object.
// bind_sel runs once over the table at registration, and the queries themselves are built anew on
// each call.
struct Named {
    const char* function;
    MacroKind macro;
    const char* selects;
};

// In registration order, after all() and none().
constexpr Named k_macros[] = {
    {"protein", MacroKind::Protein, "the atoms of protein residues"},
    {"backbone", MacroKind::Backbone, "the protein backbone atoms (N, CA, C and O by their polymer atom role)"},
    {"sidechain", MacroKind::Sidechain, "the protein side-chain atoms other than hydrogen"},
    {"nucleic", MacroKind::Nucleic, "the atoms of nucleic-acid residues"},
    {"nucleic_backbone", MacroKind::NucleicBackbone, "the phosphate and sugar backbone atoms of nucleic acids"},
    {"nucleic_base", MacroKind::NucleicBase, "the base atoms of nucleic acids"},
    {"nucleic_sugar", MacroKind::NucleicSugar, "the sugar atoms of nucleic acids"},
    {"water", MacroKind::Water, "the atoms of water molecules"},
    {"ions", MacroKind::Ion, "the atoms of ion components"},
    {"lipids", MacroKind::Lipid, "the atoms of lipid components"},
    {"glycans", MacroKind::Saccharide, "the atoms of saccharide components"},
    {"hetero", MacroKind::Hetero, "the atoms of HETATM residues"},
    {"hydrogen", MacroKind::Hydrogen, "the hydrogen atoms"},
    {"polar_hydrogen", MacroKind::PolarHydrogen, "the hydrogens bonded to nitrogen, oxygen or sulfur (needs bonds)"},
    {"nonpolar_hydrogen", MacroKind::NonpolarHydrogen,
     "the hydrogens not bonded to nitrogen, oxygen or sulfur (needs bonds)"},
    {"heavy", MacroKind::Heavy, "every atom but hydrogen"},
    {"polymer", MacroKind::Polymer, "the atoms of polymer residues"},
    {"ligands", MacroKind::Ligand, "the atoms of ligand and other non-polymer components"},
    {"aromatic", MacroKind::Aromatic, "the atoms of aromatic rings"},
    {"helix", MacroKind::Helix, "the atoms of residues in any helix (alpha, 3-10, pi, other, polyproline)"},
    {"strand", MacroKind::Strand, "the atoms of residues in a beta strand"},
    {"sheet", MacroKind::Sheet, "the atoms of residues in a beta strand or bridge"},
    {"alpha_helix", MacroKind::AlphaHelix, "the atoms of residues in an alpha helix"},
    {"helix_310", MacroKind::Helix310, "the atoms of residues in a 3-10 helix"},
    {"pi_helix", MacroKind::PiHelix, "the atoms of residues in a pi helix"},
    {"polyproline", MacroKind::Polyproline, "the atoms of residues in a polyproline helix"},
    {"bridge", MacroKind::Bridge, "the atoms of residues in an isolated beta bridge"},
    {"turn", MacroKind::Turn, "the atoms of residues in a turn"},
    {"bend", MacroKind::Bend, "the atoms of residues in a bend"},
    {"coil", MacroKind::Coil, "the atoms of coil residues"},
};

// `value` is handed on as the argument name for the converter's error message, so it has to match
// the name in the Python signatures of the three callers.
nb::object column(const query::ColumnBuilder& builder, nb::handle value) {
    return selection::wrap_query(builder.query(arguments::text(value, "value")));
}

// Shared by `within` and `residues_within`; the second one widens the result to whole residues
// afterwards.
query::Query within(nb::handle radius, nb::handle target) {
    const auto r = static_cast<float>(arguments::real(radius, "radius"));
    // query_argument returns a reference to the query inside the caller's Python object. Working
    // on a copy keeps that object unchanged, so one target can serve several calls.
    query::Query copy = selection::query_argument(target, "target");
    // The copy is local and not needed again, so it is given up to within() as an rvalue instead
    // of being copied a second time.
    return std::move(copy).within(r);
}

}  // namespace

// Signatures are written out by hand because the arguments are plain handles, from which the
// binding could not derive types such as `str` or `float`.
void bind_sel(nb::module_& m) {
    // `all` and `none` stand outside the table because they have expression nodes of their own,
    // All and Nothing, and no MacroKind.
    m.def(
        "all", [] { return selection::wrap_query(query::Query("all", query::Expr(query::node::All{}), {})); },
        nb::sig("def all() -> korvalin.Query"), "The `Query` \"all\": every atom.");
    m.def(
        "none", [] { return selection::wrap_query(query::Query("none", query::Expr(query::node::Nothing{}), {})); },
        nb::sig("def none() -> korvalin.Query"), "The `Query` \"none\": no atom.");
    // The binding keeps a pointer to each signature and docstring: the texts
    // live for the process.
    static std::vector<std::string> texts;
    // The loop adds two strings per entry, so this reserve covers them all. Without it a growing
    // vector would move the strings, which breaks the references below and the pointers already
    // handed to the binding.
    texts.reserve(2 * std::size(k_macros));
    for (const Named& named : k_macros) {
        // A copy of the enum value for the lambda to capture, so that each registered function
        // carries its own macro.
        const MacroKind macro = named.macro;
        const std::string& signature =
            texts.emplace_back(std::string("def ") + named.function + "() -> korvalin.Query");
        // The quoted text comes from macro_keyword, as does the text of the query built below, and
        // not from the Python name, which may differ. `selects` is set between a colon and a full
        // stop, so a table entry starts in lower case and has no final stop.
        const std::string& doc = texts.emplace_back("The `Query` \"" + std::string(query::macro_keyword(macro)) +
                                                    "\": " + named.selects + ".");
        // For the first entry this registers `protein` with the signature "def protein() ->
        // korvalin.Query".
        m.def(
            named.function,
            [macro] {
                return selection::wrap_query(
                    query::Query(std::string(query::macro_keyword(macro)), query::Expr(query::node::Macro{macro}), {}));
            },
            nb::sig(signature.c_str()), doc.c_str());
    }
    // `.none()` lets None pass the binding's own check, so that it reaches the converter in
    // column() like any other wrong value.
    m.def(
        "chain", [](nb::handle value) { return column(query::kChainBuilder, value); }, nb::arg("value").none(),
        nb::sig("def chain(value: str) -> korvalin.Query"),
        "The `Query` \"chain <value>\": the atoms of the chains whose author label matches `value`\n"
        "(a label, or a glob such as \"A*\").");
    m.def(
        "residue", [](nb::handle value) { return column(query::kResidueNameBuilder, value); }, nb::arg("value").none(),
        nb::sig("def residue(value: str) -> korvalin.Query"),
        "The `Query` \"resname <value>\": the atoms of the residues whose name matches `value`\n"
        "(a name, or a glob such as \"HI*\").");
    m.def(
        "atom", [](nb::handle value) { return column(query::kAtomNameBuilder, value); }, nb::arg("value").none(),
        nb::sig("def atom(value: str) -> korvalin.Query"),
        "The `Query` \"name <value>\": the atoms whose name matches `value` (a name, or a glob\n"
        "such as \"C*\").");
    m.def(
        "within", [](nb::handle radius, nb::handle target) { return selection::wrap_query(within(radius, target)); },
        nb::arg("radius").none(), nb::arg("target").none(),
        nb::sig("def within(radius: float, target: korvalin.Query) -> korvalin.Query"),
        "The `Query` \"within <radius> of (<target>)\": the atoms within `radius` ångström of\n"
        "an atom the `Query` `target` selects.");
    // by_residue() is applied last, to the finished distance query. Applied to the target instead,
    // it would widen the atoms measured from and not the atoms found.
    m.def(
        "residues_within",
        [](nb::handle radius, nb::handle target) { return selection::wrap_query(within(radius, target).by_residue()); },
        nb::arg("radius").none(), nb::arg("target").none(),
        nb::sig("def residues_within(radius: float, target: korvalin.Query) -> korvalin.Query"),
        "The `Query` \"byres (within <radius> of (<target>))\": the whole residues that have an\n"
        "atom within `radius` ångström of an atom the `Query` `target` selects.");
}

}  // namespace korvalin::python

/*
 * Holds a single string constant of user documentation and no matching code, so an edit here
 * changes what users read and not how a pattern matches. The text runs from the primitives and
 * ring counts, through atoms whose aromaticity, charge or hydrogen count is unknown, to the
 * supported subset and what is left out. A change to the matching rules therefore needs the same
 * change in these words.
 */
#pragma once
// How SMARTS patterns are read and matched, told alike by chemistry.smarts
// and by the `smarts` keyword of the selection language.

namespace korvalin::python {

// Adjacent literals are joined with nothing between them, so each piece carries its own \n, and a
// lone "\n" makes the blank line between paragraphs. The last piece has none, so text appended
// after it must bring its own. Quotes and backslashes inside the text have to stay escaped. As an
// inline constant it is one object for every source that includes the header. Two figures worked
// out: a benzene carbon reaches valence 4 from two aromatic bonds that count 3 together plus one
// hydrogen, and benzene's six ring electrons fit 4n + 2 with n = 1.
inline constexpr const char* k_smarts_rules =
    "Primitives mean what they mean to Daylight and RDKit. An upper-case element\n"
    "symbol, bare or in brackets (`C`, `[C]`, `[CH2]`, `Cl`), matches aliphatic atoms of\n"
    "that element only, a lower-case one (`c`, `n`, `[se]`) aromatic atoms only, and\n"
    "`[#6]` either; `a` and `A`, bare or in brackets, are any aromatic and any\n"
    "aliphatic atom, and `[H]` alone is a hydrogen atom. `D` counts the explicit\n"
    "neighbours, `X` every connection (implicit hydrogens too), `H` the hydrogens\n"
    "(implicit and bonded), `h` the implicit ones (`[h]`: at least one), and `v` is the\n"
    "total bond order with the implicit hydrogens, a bond stored as aromatic counting\n"
    "so that a benzene carbon has valence 4 (Kekule bonds count as stored). Two atoms\n"
    "written without a bond symbol match a single, aromatic or unknown-order bond.\n"
    "`R<n>` counts the smallest rings the atom belongs to, on the ring set RDKit uses\n"
    "for it (the symmetrised smallest set of smallest rings: every ring that is not a\n"
    "sum of smaller ones, so cubane's atoms are in three rings, a spiro atom in two);\n"
    "`R` alone is any ring atom, `r<n>` the size of the smallest ring through the atom\n"
    "and `x<n>` its ring bonds.\n"
    "\n"
    "An atom on no ring is aliphatic. A ring atom is aromatic when its \"aromatic\"\n"
    "annotation says so or its bonds prove it (a ring of single and double bonds with\n"
    "4n + 2 electrons), aliphatic when the annotation says so or when no ring through\n"
    "it could be aromatic: saturated rings and rings whose electron count rules it out.\n"
    "Any other ring atom (where the conservative perception proves nothing: 2-pyridone,\n"
    "unknown charges, selenium) has unknown aromaticity. It matches `#6` and `*` but\n"
    "neither `C`, `c`, `a`, `A` nor their negations, a ring bond through it matches no\n"
    "bond symbol that depends on aromaticity, and when that keeps a match out a\n"
    "QueryWarning (KORVALIN-W4004) names the atom. Charges and hydrogen counts are read\n"
    "alike: on an atom without a known formal charge (MOL2 atoms) every charge test and\n"
    "its negation is neither true nor false, and so are `H`, `h`, `X` and `v` on an atom\n"
    "whose implicit hydrogen count is not known (outside the valence model of MOL and\n"
    "SDF reads); the warning names the atom and what it lacks.\n"
    "\n"
    "`a`, `A` and lower-case symbols need the \"aromatic\" atom annotation (MOL/SDF/MOL2\n"
    "reads and `chemistry.annotate` give it; upper-case symbols do not), charges the\n"
    "\"formalcharge\" one and `@`/`@@` the \"chirality\" one. The subset supported: bare\n"
    "and bracket atoms, `*`, `#n`, `a`, `A`, `D`, `X`, `H`, `h`, `+`/`-` charges, `R`,\n"
    "`r`, `v`, `x`, `@`, `@@`, `!`, `&`, `,`, `;` and recursive `$(...)` in brackets;\n"
    "bonds `-`, `=`, `#`, `:`, `~` and `@`, each also after `!`; branches, ring closures\n"
    "(a digit or `%nn`) and `.`. Not supported: isotopes, atom maps, hybridisation,\n"
    "bond logic, and the direction of `/` and `\\` (read as single bonds). `Cc` reads\n"
    "as one element symbol (write `C(c)`), and elements whose symbol starts with A, D,\n"
    "H, R or X are written `[#n]` in brackets.";

}  // namespace korvalin::python

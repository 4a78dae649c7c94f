// The diagnostic code registry. One row per code, sorted by (kind, number);
// the order is checked at compile time below and by the registry test.
// Titles are the default messages of the system and are kept byte for byte.

#include "core/diagnostic/registry.hpp"

#include <array>

namespace korvalin::core {
namespace {

// Short row constructors for the table below. They have to be constexpr, because kRegistry is a
// constant expression and every check after it runs while compiling. The kind set here is part of
// the code's identity: E(1201) and W(1201) share a number and even a title, yet they are two codes
// with separate rows, hints and severities.
constexpr Code E(std::uint16_t n) { return Code::error(n); }
// Picks the warning kind, not a severity, which each row states on its own. W(1210) is Strict
// while W(1002) is Info, and E(2003) is Strict as well, so the letter of a code does not tell how
// severe its finding is.
constexpr Code W(std::uint16_t n) { return Code::warning(n); }
// Unqualified names for the severities, so that a table row stays short. Info, Loose and Strict
// rank below the point where Diagnostics::has_errors() begins to answer true, so a finding left at
// one of these defaults does not mark a read as having errors.
constexpr Severity Info = Severity::Info;
constexpr Severity Loose = Severity::Loose;
// Strict is the highest default that a warning row carries in this table. Three error rows carry
// it too: E2003, E2005 and E3009. These are labelled as error codes, but at their default severity
// has_errors() stays false for them.
constexpr Severity Strict = Severity::Strict;
// The lowest severity that has_errors() counts, and the lowest that may displace a retained
// finding once a Diagnostics buffer is at its ceiling. Moving a row from Strict to Invalidating
// therefore changes both what callers see as failure and which findings survive a flood of them.
constexpr Severity Invalidating = Severity::Invalidating;
// The top of the scale, and also the severity that a Diagnostic gets when its code has no row
// here.
constexpr Severity Breaking = Severity::Breaking;

// Shared by E3002, E3003 and E3004, whose findings leave the user nothing to correct in the input.
// E3001 and E9001 spell out longer hints that contain the same request, so a change of this
// wording has to be repeated there by hand.
constexpr std::string_view kBugHint = "report this as a korvalin bug";

// Each row is positional: title, hint, code, default severity. The first two are both text, so
// swapping them still compiles and none of the checks below notices. A new row goes to its sorted
// place, and the array size and the registered count of its kind change with it. A row's severity
// also decides how its findings are sorted and kept by Diagnostics. The hint of W1901 quotes
// 10,000, the value of Diagnostics::kMinimumCeiling, so those two have to change together.
constexpr std::array<CodeEntry, 144> kRegistry{{
    // 10xx: format detection and file framing
    {"format could not be determined",
     "pass the format explicitly, or give the file an extension the reader recognises", E(1001), Breaking},
    // 11xx: CIF text syntax
    {"unterminated quoted value",
     "close the quote before the end of the line; a value that needs line breaks belongs in a semicolon text field",
     E(1101), Breaking},
    {"unterminated multi-line text field",
     "end the text field with a line that starts with a semicolon; the file may also be truncated", E(1102), Breaking},
    {"loop_ row count is not a multiple of the column count",
     "check the loop for a missing or extra value; values with blanks must be quoted", E(1103), Breaking},
    {"duplicate tag within a category", "remove the repeated item; each item may appear once per category", E(1104),
     Invalidating},
    {"value outside any category",
     "put the value after its tag or inside a loop_; a stray value usually means broken quoting", E(1105), Breaking},
    {"missing data_ block header", "start the file with a data_ line; the input may not be CIF at all", E(1106),
     Breaking},
    // 12xx: fixed-column records
    {"malformed fixed-column record", "check the record against the fixed column layout; columns are counted in bytes",
     E(1201), Invalidating},
    {"unparseable numeric field", "correct the number in the named columns; fields must hold plain decimal numbers",
     E(1202), Invalidating},
    {"atom serial exceeds format capacity and is not hybrid-36",
     "write serial numbers in hybrid-36 or use mmCIF; the fixed columns hold at most five characters", E(1203),
     Invalidating},
    // 13xx: SMARTS patterns
    {"substructure pattern is not valid SMARTS",
     "fix the pattern at the position named; brackets and ring closures must pair up", E(1301), Invalidating},
    // 14xx: binary encodings
    {"declared length disagrees with the encoded payload",
     "obtain a fresh copy of the file; the binary data is truncated or corrupt", E(1401), Breaking},
    {"unknown column encoding", "the file uses an encoding this version does not implement; upgrade korvalin", E(1402),
     Breaking},
    {"codec chain type mismatch", "obtain a fresh copy of the file; its encoding steps do not fit together", E(1403),
     Breaking},
    // 19xx: resource limits, windows, cancellation
    {"resource limit exceeded",
     "raise the limit deliberately if the input is genuinely this large; the default guards against decompression "
     "bombs and absurd declared row counts",
     E(1901), Breaking},
    {"source window exceeds the execution memory budget",
     "reduce the requested window or deliberately raise the execution memory budget", E(1902), Breaking},
    {"source window cannot be represented on this host",
     "request a smaller window or use a host whose address space can represent it", E(1903), Breaking},
    {"execution cancelled", "start a new execution with an uncancelled context when the result is still needed",
     E(1904), Breaking},
    // 20xx: dictionary conformance
    {"required category absent", "add the category to the input; the reader cannot build a structure without it",
     E(2001), Invalidating},
    {"required item absent", "add the item to its category; the reader cannot interpret the rows without it", E(2002),
     Invalidating},
    {"value outside the declared enumeration", "use one of the values the dictionary enumerates for this item", E(2003),
     Strict},
    {"value has the wrong type for its item",
     "write a value of the item's declared type; numbers must not carry units or text", E(2004), Invalidating},
    {"parent-child relationship violated",
     "make the child row refer to an existing parent row; identifiers are compared exactly", E(2005), Strict},
    // 21xx, 22xx: sequence data and reference tables
    {"sequence, alphabet, tree or substitution data is invalid",
     "correct the data the message names; residues must belong to the chosen alphabet", E(2101), Invalidating},
    {"reference table is malformed",
     "fix the line the message names; a table is accepted whole or not at all, and its header must give name, "
     "version, source and licence",
     E(2201), Invalidating},
    // 30xx: model consistency
    {"column length disagrees with the chunk length",
     "report this as a korvalin bug; a structure cannot be built this way from valid input", E(3001), Invalidating},
    {"child range exceeds the child table", kBugHint, E(3002), Invalidating},
    {"overlapping child ranges", kBugHint, E(3003), Invalidating},
    {"atom belongs to no residue", kBugHint, E(3004), Invalidating},
    {"chain references a nonexistent entity", "add the entity the chain names or correct the chain's entity identifier",
     E(3005), Invalidating},
    {"bond endpoint out of range",
     "remove the bond or the atom filter that dropped its endpoint; bonds must join atoms of the structure", E(3006),
     Invalidating},
    {"self-bond", "remove the bond; an atom cannot be bonded to itself", E(3007), Invalidating},
    {"non-finite coordinate without a validity mark",
     "mark the position as absent or give a finite coordinate; NaN and infinity are not positions", E(3008),
     Invalidating},
    {"occupancy outside the zero-to-one range",
     "correct the occupancy, or choose an occupancy policy that clamps or keeps such values", E(3009), Strict},
    {"models share a coordinate set but not an atom count",
     "give every model of a shared-topology ensemble the same atoms, or read the models separately", E(3010),
     Invalidating},
    {"custom annotation length disagrees with the atom count",
     "supply one annotation value per atom; use presence flags for atoms without a value", E(3011), Invalidating},
    {"structures cannot share one merged model axis",
     "merge structures with the same number of models, or select one model of each first", E(3012), Invalidating},
    {"custom annotation types disagree across structures",
     "give the annotation the same type in every structure, or rename one of them before merging", E(3013),
     Invalidating},
    {"domain extensions would be invalidated by a topology change",
     "drop the extensions first (StructureEditor.clear_extensions), or edit coordinates only; they describe the "
     "old topology",
     E(3014), Invalidating},
    {"residue boundary is not defined by the deposited identifiers",
     "give each residue distinct identifiers, or read with "
     "ReadOptions(ambiguous_residue_boundary=\"infer-from-file-order\") to start a new residue where an atom "
     "repeats",
     E(3015), Invalidating},
    // 32xx: chemistry reference data
    {"bundled chemistry reference data is invalid", "reinstall korvalin from a verified distribution", E(3201),
     Invalidating},
    // 34xx: topology against coordinates
    {"topology and coordinate atom counts disagree",
     "pair the trajectory with the topology it was written for; atom counts must match exactly", E(3401), Invalidating},
    // 40xx: atom-selection language
    {"selection syntax is invalid",
     "correct the query at the marked position; quote names that contain blanks or operators", E(4001), Invalidating},
    {"selection value is incompatible with its column",
     "compare the column with a value of its own type; numeric columns take numbers and ranges", E(4002), Invalidating},
    {"selection requires data this structure does not carry",
     "read the structure with the data the query needs, or select on a column it carries", E(4003), Invalidating},
    {"unknown selection keyword",
     "check the spelling against the keyword list; an annotation column can also be selected by its own name", E(4004),
     Invalidating},
    {"named query is not defined", "define the name before using it, or check its spelling; names are case-sensitive",
     E(4005), Invalidating},
    {"named query definitions refer to each other in a cycle",
     "break the cycle; a named query may not refer to itself, directly or through others", E(4006), Invalidating},
    {"named query nesting is too deep",
     "flatten the chain of definitions; each name may refer to at most a bounded depth of other names", E(4007),
     Invalidating},
    // 41xx: capacity of a writer's target format
    {"atom count exceeds legacy format capacity",
     "write mmCIF or BinaryCIF, or enable hybrid-36 serials explicitly (hybrid36=True)", E(4101), Invalidating},
    {"chain identifier cannot be represented in the target format",
     "shorten or rename the chain, or write mmCIF; the legacy format has a fixed-width chain column", E(4102),
     Invalidating},
    {"residue number exceeds legacy format capacity",
     "write mmCIF or BinaryCIF, or enable hybrid-36 residue numbers explicitly (hybrid36=True)", E(4103), Invalidating},
    {"coordinate magnitude exceeds the target field width",
     "recentre the coordinates or write mmCIF; fixed-width fields cannot hold this value", E(4104), Invalidating},
    {"the target format cannot express a required category",
     "choose a format that can carry this data, or remove it before writing", E(4105), Invalidating},
    // 50xx: geometry
    {"superposition is undefined for fewer than three non-collinear atoms",
     "select at least three atoms that do not lie on one line", E(5001), Invalidating},
    {"degenerate frame from collinear reference atoms",
     "choose reference atoms that do not lie on one line; a frame needs three independent directions", E(5002),
     Invalidating},
    {"empty selection where atoms are required",
     "widen the selection; check it against the structure before running the computation", E(5003), Invalidating},
    {"periodic query without a unit cell", "supply a unit cell, or run the query without periodic boundaries", E(5004),
     Invalidating},
    {"cutoff exceeds half the minimum box dimension under the minimum image convention",
     "lower the cutoff or enlarge the box; a larger cutoff would count an image twice", E(5005), Invalidating},
    // 51xx: numeric parameters
    {"numeric parameter is not finite or lies outside its valid range",
     "supply a finite value inside the documented range; no default is substituted for an invalid one", E(5101),
     Invalidating},
    {"paired inputs do not correspond in length or shape",
     "pass inputs of matching length and shape; one value per item on each side", E(5102), Invalidating},
    {"too few points or items for the computation",
     "supply more points or items; the computation is undefined below its minimum", E(5103), Invalidating},
    {"the configuration is degenerate or the numerical method did not converge",
     "check the input for coincident or collinear points; a different starting point may also help", E(5104),
     Invalidating},
    {"no valid correspondence or alignment could be established",
     "check that the inputs describe related molecules; give an explicit mapping if the automatic one fails", E(5105),
     Invalidating},
    // 60xx: policy, identifiers, assemblies
    {"unqualified identifier while the policy requires explicit namespaces",
     "qualify the identifier with its namespace, or choose a policy that accepts bare identifiers", E(6001),
     Invalidating},
    {"requested assembly does not exist", "list the structure's assemblies and pick one of their identifiers", E(6002),
     Invalidating},
    {"requested model does not exist",
     "check the model count; models are addressed by position, not by deposited number", E(6003), Invalidating},
    {"policy field combination is contradictory",
     "change one of the named fields; together they ask for incompatible treatments", E(6004), Invalidating},
    {"verdict profile not found", "list the registered profiles; profile names carry a version", E(6005), Invalidating},
    {"requested chain does not exist",
     "list the structure's chains and use one of their identifiers; identifiers are case-sensitive", E(6006),
     Invalidating},
    {"identifier is empty", "give a non-empty identifier", E(6007), Invalidating},
    {"a whole-ensemble coordinate edit requires shared topology",
     "edit one model at a time, or convert the ensemble to shared topology first", E(6008), Invalidating},
    {"an atom selected for editing does not exist",
     "give an index below the count the message names; atoms, models and entries are counted from 0", E(6009),
     Invalidating},
    {"assembly operator expression is malformed",
     "use comma-separated identifiers and integer ranges, with each product factor in parentheses", E(6010),
     Invalidating},
    {"assembly operator expression exceeds the instance limit",
     "request a smaller assembly or raise the instance limit deliberately; the limit guards against runaway "
     "products",
     E(6011), Invalidating},
    {"assembly category contains a malformed required value",
     "correct the named value in the assembly categories; matrices and vectors must be numeric", E(6012), Invalidating},
    {"assembly generator references an unknown definition",
     "make every generator name an existing assembly and operator", E(6013), Invalidating},
    {"non-crystallographic symmetry operator is malformed",
     "correct the operator's matrix and vector; every element must be a finite number", E(6014), Invalidating},
    {"crystallographic symmetry metadata or algebraic operation is malformed",
     "correct the space group, cell or operator text; operators are written as x,y,z triplets", E(6015), Invalidating},
    {"crystal neighbour search configuration is incomplete or invalid",
     "supply a unit cell, a space group and a positive search radius", E(6016), Invalidating},
    {"crystal neighbour search exceeds its candidate-image limit",
     "lower the search radius or raise the image limit of the execution context deliberately", E(6017), Invalidating},
    {"space-group setting is unknown or the bundled catalogue is invalid",
     "give the space group by number or standard symbol; reinstall korvalin if the catalogue is reported invalid",
     E(6018), Invalidating},
    // 61xx: workflows, execution, unsupported operations, vocabulary
    {"workflow graph is invalid",
     "fix the node the message names; every input must come from an earlier node and the graph must not loop", E(6101),
     Invalidating},
    {"execution context configuration is inconsistent",
     "give at least one worker, and a scratch or temporary-storage size that fits the memory budget", E(6102),
     Invalidating},
    {"the requested operation is unsupported for this input or policy",
     "choose another operation or policy; this combination is not implemented", E(6103), Invalidating},
    {"a policy value is not in the vocabulary of its decision",
     "use one of the documented words for that decision; names are kebab-case and an underscore is read as a "
     "hyphen",
     E(6104), Invalidating},
    {"analysis has no defensible answer under its policy",
     "read the status, coverage and assumptions instead of the value, or choose a policy that decides what was left "
     "open",
     E(6105), Invalidating},
    // 7xxx: memory and input/output
    {"operation exceeds the execution memory budget",
     "raise the memory budget with ExecutionContext(memory_budget=...) or the KORVALIN_MEMORY_BUDGET environment "
     "variable; otherwise narrow the selection, or process the input in smaller pieces",
     E(7001), Invalidating},
    {"input could not be read", "check the path, permissions and that the file is complete and in the expected format",
     E(7101), Invalidating},
    {"no reference table is available for the computation",
     "pass a table file or a cache entry name through the function's table keyword, name an entry in the profile, "
     "or store one in the data directory with korvalin.data.fetch; korvalin never downloads during a computation",
     E(7102), Invalidating},
    {"the reference table asked for conflicts with the one the policy names",
     "drop the table argument so the policy's table applies, or set the policy field to the table you pass", E(7103),
     Invalidating},
    {"output could not be written", "check the destination, permissions and available storage, then retry", E(7901),
     Invalidating},
    // 9001
    {"internal invariant violated",
     "report this as a korvalin bug with the input that produced it; no input should be able to cause this", E(9001),
     Breaking},

    // Warnings
    {"trailing content after the final block",
     "remove the trailing content, or ignore this if the file is deliberately concatenated", W(1001), Loose},
    {"non-standard whitespace or line ending", "normalise the line endings if the file is meant to be portable",
     W(1002), Info},
    {"the root's branch length was dropped", "no action needed; a rooted tree here has no branch above its root",
     W(1003), Info},
    {"text before the first record was dropped",
     "check the start of the file; lines before the first header belong to no record", W(1004), Loose},
    {"malformed fixed-column record",
     "no action needed if the reading the finding names is what the writing program meant (frames closed by END, "
     "hexadecimal numbers past the decimal columns); otherwise correct the records it names",
     W(1201), Loose},
    {"unparseable numeric field",
     "no action needed if the value the finding names is what the writing program meant; otherwise correct the "
     "number in the named columns",
     W(1202), Loose},
    {"map data section is longer than its header's grid",
     "check the header's MODE and its grid size NC, NR and NS; the values were read from the start of the data "
     "section as the header describes them, and may not be the map's",
     W(1210), Strict},
    {"map skew transformation was not applied",
     "no action needed for maps of current programs; a map whose grid needs its skew matrix and translation is "
     "placed by its cell alone",
     W(1211), Loose},
    {"further findings were suppressed",
     "no action needed; the findings kept (the first 10,000 at least, and every error in the place of a lesser "
     "finding) describe the problem, and the context counts those left out",
     W(1901), Info},
    {"unknown category retained but not interpreted",
     "no action needed; the category survives a preserving write untouched", W(2001), Info},
    {"unknown item retained but not interpreted", "no action needed; the item survives a preserving write untouched",
     W(2002), Info},
    {"deprecated item used",
     "write the item's current replacement; deprecated items may be dropped by later dictionaries", W(2003), Loose},
    {"values stated on another scale were converted to the one the toolkit uses",
     "no action needed; the file's own values stay in its data and are written back unchanged", W(2004), Info},
    {"a unit cell that could not be read was left out",
     "give the six cell items as numbers (lengths in angstrom, angles in degrees; a standard uncertainty in "
     "parentheses is read past); the structure has no cell until then",
     W(2005), Strict},
    {"self-bond", "no action needed; the record names one atom twice and gives no bond", W(3007), Loose},
    {"residue boundary was inferred from file order by explicit policy",
     "no action needed if the file order is trusted; otherwise give each residue distinct identifiers", W(3011), Info},
    {"an alternate location carries a different component identity",
     "check the alternate conformations; a policy that resolves alternate locations picks one identity", W(3012),
     Loose},
    {"connection partner lies on a symmetry image outside the asymmetric unit and was not lowered to a bond",
     "no action needed; the connection joins this molecule to a crystal neighbour, so the bond graph of one "
     "asymmetric unit has no atom to point at. The deposited row stays in the retained source document; analyse "
     "the crystallographic images to use it",
     W(3013), Loose},
    {"occupancy outside the zero-to-one range was clamped by explicit policy",
     "no action needed if clamping was intended; choose another occupancy policy to keep or reject such values",
     W(3014), Loose},
    {"occupancies or B-factors differ between models of one ensemble; the first model's values are kept",
     "read the models as separate structures if their per-model values matter", W(3015), Loose},
    {"a connection record names an atom the file does not contain and was not lowered to a bond",
     "no action needed if the atom was filtered out on purpose; otherwise correct the record's chain, residue "
     "number, or atom name. The record itself is kept in the retained headers",
     W(3016), Loose},
    {"atoms with subst_id 0 were read as belonging to no substructure",
     "no action needed; some writers give every atom of a ligand the subst_id 0, which names no substructure "
     "of the file's substructure table",
     W(3017), Info},
    {"a residue repeats atom names without alternate-location labels",
     "label the copies with alternate-location identifiers (A, B) so that an analysis policy can choose one; "
     "until then the k-th atom of a repeated name is taken as copy k, and bonds are made within each copy",
     W(3018), Loose},
    {"component not found in any chemical component provider",
     "layer the full public chemical component dictionary (the file components.cif.gz from the public wwPDB "
     "monomer download area) as the user dictionary or as the profile's `components:` cache entry, or embed "
     "chem_comp_atom and chem_comp_bond rows for this component in the input file; until then its atoms and bonds "
     "are not checked",
     W(3201), Loose},
    {"observed atoms are inconsistent with the component definition; file connectivity was used",
     "check the residue's atom names against its component definition; the file's bonds were trusted instead", W(3202),
     Strict},
    {"element inferred from the atom name", "fill the element column so that the element is stated rather than guessed",
     W(3203), Loose},
    {"unusual valence", "check the bonds and formal charge of the atom; the valence is rare for its element", W(3204),
     Loose},
    {"chirality was not assessed for a residue",
     "the reason is named in the finding: the component has no ideal coordinates, they do not align with the "
     "model, or its stereocentre geometry is degenerate; supply a dictionary with ideal coordinates to assess it. A "
     "centre that was assessed and disagrees is reported as a chirality outlier, not by this code",
     W(3205), Info},
    {"the component definitions embedded in the file are malformed and were ignored",
     "correct the chem_comp categories of the file, or rely on an external component dictionary", W(3206), Loose},
    {"bonds were not perceived because the profile names no bond-reach table",
     "add a `bond-reach: <name>` line to the profile with a `<name>.reach` table in the cache (korvalin.data.fetch "
     "stores one), or infer bonds from covalent radii with Structure.infer_bonds",
     W(3207), Loose},
    {"query or R-group atoms have no element",
     "no action needed if the record is a query or a template; the finding names each atom and what it stands for. "
     "Analyses that need elements leave such atoms out or refuse them; replace them with element symbols to analyse "
     "the molecule",
     W(3208), Loose},
    {"atoms expected by the component definition are absent from the model",
     "no action needed if the atoms were not modelled; analyses that need them report reduced coverage", W(3301), Info},
    {"chain break detected within a polymer",
     "check the residues around the break; analyses treat the pieces as separate segments", W(3302), Loose},
    {"no canonical sequence was read for a polymer chain; its completeness is unknown",
     "read a file that gives the chain's full sequence (mmCIF entity_poly_seq or PDB SEQRES records); the modelled "
     "residues alone cannot show which residues the model lacks",
     W(3303), Loose},
    {"unparenthesised mix of and and or",
     "parenthesise the expression; and binds more tightly than or, which may not be what was meant", W(4001), Loose},
    {"float equality comparison",
     "compare with a range or tolerance instead; stored values are rarely exactly equal to a decimal literal", W(4002),
     Loose},
    {"selection symbol not present in this structure",
     "check the spelling of the name; the query matches nothing for it in this structure", W(4003), Loose},
    {"an atom of unknown aromaticity, formal charge or hydrogen count was left out of a SMARTS match",
     "give the structure what the finding names (chemistry.annotate with a component dictionary for aromaticity and "
     "charges, or a MOL or SDF read with its formal charges and hydrogens) so that the test is decided; tests that "
     "do not ask for it (`#n`, `*`, `D`) match such an atom meanwhile",
     W(4004), Loose},
    {"metadata dropped by the target format", "write mmCIF to keep the metadata; the target format has no place for it",
     W(4101), Strict},
    {"identifier rewritten to stay unambiguous in the target format",
     "write mmCIF to keep the original identifiers; the rewritten ones are listed in the finding", W(4102), Strict},
    {"neighbour list rebuilt more often than expected",
     "increase the skin distance to trade memory for rebuild frequency", W(5001), Info},
    {"distance matrix requested for a large selection",
     "use a neighbour query instead; a full matrix grows with the square of the selection", W(5002), Info},
    {"analysis gave fewer dimensions than requested",
     "no action needed if the data cannot support more; add frames or items to resolve more dimensions", W(5003), Info},
    {"a residue's backbone position is not finite; its secondary structure is unknown",
     "check the N, CA, C and O coordinates of the residues named; they take kind 0 and make no hydrogen bond", W(5004),
     Info},
    {"per-atom highest occupancy may produce a conformation that was never modelled",
     "choose a per-residue or conformer-consistent altloc policy to keep modelled conformations together", W(6001),
     Strict},
    {"assembly generated multiple instances of a chain",
     "no action needed; the copies carry distinct chain identifiers in the generated assembly", W(6002), Info},
    {"analysis returned an indeterminate result",
     "read the assumptions and coverage; no defensible single answer exists under this policy", W(6003), Strict},
    {"a defaulted policy field materially affects this result",
     "set the field explicitly so the choice is recorded as yours rather than inherited", W(6004), Info},
    {"repeated symmetry operations were counted once",
     "no action needed; an operation listed twice acts once, so the group, its number and its reflection symmetry "
     "are those of the distinct operations",
     W(6005), Loose},
    {"space-group name disagrees with the symmetry operations",
     "correct the name or the operations; the operations decide the group, and the name of their group replaces "
     "the one written",
     W(6006), Strict},
    {"assembly category contains a malformed required value",
     "correct the file's assembly list to read its assemblies; the structure itself was read without them", W(6012),
     Loose},
}};

// Compares each row with the one before it, which is enough to prove the whole table ordered
// because the comparison is transitive. The kind weighs more than the number: E(9001) followed by
// W(1001) is in order although the number falls, since errors sort before warnings.
constexpr bool registry_is_sorted() {
    // Starts at 1 because each step looks back at row i - 1. A table of no rows or one row would
    // skip the loop and count as sorted.
    for (std::size_t i = 1; i < kRegistry.size(); ++i) {
        // Asks for strictly less, so two equal codes fail just as a wrong order does. Testing for
        // "greater" instead would let a duplicate through, and a second E(3001) directly after the
        // first would then go unnoticed.
        if (!(kRegistry[i - 1].code < kRegistry[i].code)) return false;
    }
    // Reached when no neighbouring pair was out of order or equal.
    return true;
}

// Counts the rows of one kind for the two count checks below. It runs over the whole table and
// does not use the fact that errors come first, so its result is right even while the order is
// broken and the messages of the other checks are being worked through.
constexpr std::size_t count_kind(CodeKind kind) {
    std::size_t n = 0;
    // The comparison binds more tightly than the conditional, so a row adds 1 when its kind
    // matches and 0 otherwise. The table gives 93 for errors and 51 for warnings, together the 144
    // of the array type.
    for (const auto& row : kRegistry) n += row.code.kind == kind ? 1 : 0;
    return n;
}

// The lookup below goes through an index and does not search, so it would work on unsorted rows.
// What it does need is the absence of duplicates: of two rows with one code, the later would
// overwrite the earlier in kRowOfCode, and the earlier could no longer be found by its code. The
// order itself matters to whoever walks code_registry(), which hands out the rows as they stand
// here.
static_assert(registry_is_sorted(), "diagnostic registry rows must be sorted by code without duplicates");

// Codes have four digits: a direct index (row + 1, 0 for none) per kind and
// number makes the lookup behind every finding's severity and title one load.
constexpr std::size_t kCodeNumbers = 10'000;
// A lambda called on the spot, so that a loop can fill the array and the result can still be
// constexpr. The index is thus part of the program's constant data: nothing is built at start-up,
// and a lookup made while another source file initialises its static objects already finds it
// complete. It holds 20,000 entries of two bytes, 40,000 bytes in all, as the price of a lookup
// without a search.
constexpr auto kRowOfCode = [] {
    // The braces set every entry to 0, the mark for "no row". Without them the entries would have
    // no defined value, and reading one of the many unused numbers could not be told from a hit.
    // Errors fill the first 10,000 entries and warnings the second.
    std::array<std::uint16_t, 2 * kCodeNumbers> rows{};
    // Counts positions from 0, while the value stored is the position plus one. The two must not
    // be mixed up when reading the table back.
    for (std::size_t i = 0; i < kRegistry.size(); ++i) {
        const Code code = kRegistry[i].code;
        // The kind picks the half and the number the place in it. E(1101) is the second row, i =
        // 1, so entry 1101 becomes 2. W(1001) follows the 93 errors, i = 93, so entry 10,000 +
        // 1001 = 11,001 becomes 94. This relies on the two kinds having the values 0 and 1: a
        // third kind would need a larger array, and an index past the end stops the build because
        // the loop runs as a constant expression. The narrowing cast loses nothing as long as the
        // table has at most 65,535 rows.
        rows[static_cast<std::size_t>(code.kind) * kCodeNumbers + code.number] = static_cast<std::uint16_t>(i + 1);
    }
    return rows;
}();

// Checks that each row stays within its own half of kRowOfCode. A separate function is needed
// because the sort check accepts large numbers: a five-digit code can be perfectly in order and
// still not fit the index.
constexpr bool numbers_fit() {
    for (const auto& row : kRegistry) {
        // The bound is the same constant that scales the kind in the index, so 9999 is the highest
        // number accepted and 10,000 is refused.
        if (row.code.number >= kCodeNumbers) return false;
    }
    return true;
}
// An error numbered 10,000 or more would not run past the array but into the warnings' half:
// E(11001) would share entry 11,001 with W(1001). The array bounds cannot catch that, so this
// check has to. A warning that large would already fail while kRowOfCode is computed, as its index
// would be 20,000 or higher.
static_assert(numbers_fit(), "diagnostic code numbers have four digits");
// Ties the table to the count constant, which must be 93 for the rows above. Adding or removing an
// error row without changing the constant stops the build here.
static_assert(count_kind(CodeKind::Error) == kRegisteredErrorCodes);
// The same tie for the 51 warnings. Counting the kinds separately catches more than the array size
// can: turning an E row into a W row keeps the total at 144 but makes both counts wrong.
static_assert(count_kind(CodeKind::Warning) == kRegisteredWarningCodes);

}  // namespace

// Gives a view of the table and copies no rows. The rows are constants that last as long as the
// program, so the span, and pointers or texts taken from it, may be kept without any care for
// lifetime. Rows come in table order, the errors by number and then the warnings by number.
std::span<const CodeEntry> code_registry() noexcept { return kRegistry; }

// The single place where a code is turned into its row; the title, hint and severity functions
// below all go through it. It reads constant data alone, allocates nothing and takes no lock, so
// it can be called from several threads at once and for each finding of a large read. Null means
// that the code is not registered, which is an ordinary answer that the caller must handle.
const CodeEntry* find_code_entry(Code code) noexcept {
    // Must come before the index is formed. The checks above cover the codes in the table, whereas
    // this argument can be a code built anywhere. Without the test, error 11,001 would return the
    // row of W1001, and warning 10,000 would read entry 20,000, one past the end.
    if (code.number >= kCodeNumbers) return nullptr;
    // The same formula as the one that filled the array; the two must change together, or codes
    // would be given the rows of others.
    const std::uint16_t row = kRowOfCode[static_cast<std::size_t>(code.kind) * kCodeNumbers + code.number];
    // Undoes the plus one of the index: E1101 reads 2 and gets kRegistry[1]. The test for 0 has to
    // come first, since 0 - 1u would wrap round to a huge position. The pointer refers to the
    // constant table, so it stays valid and must not be freed.
    return row == 0 ? nullptr : &kRegistry[row - 1u];
}

// Finds the default message of a code: for E6102 it is "execution context configuration is
// inconsistent". A finding's explicit message takes precedence over this title in
// Diagnostic::message(). The function itself knows nothing of that, as it sees the code and not
// the finding.
std::string_view code_title(Code code) noexcept {
    const CodeEntry* row = find_code_entry(code);
    // An unregistered code still gets a text, so callers can print the result without a test. To
    // tell whether a code is registered, use find_code_entry and its null result rather than
    // comparing titles.
    return row != nullptr ? row->title : kUnregisteredMessage;
}

// Works as code_title does, but for the advice to the user. The hint depends on the code alone, so
// several codes may give the same text, as E3002, E3003 and E3004 do. Each of these functions
// makes its own lookup; a caller that wants title, hint and severity together can call
// find_code_entry once and read the row.
std::string_view code_hint(Code code) noexcept {
    const CodeEntry* row = find_code_entry(code);
    // The fallback stands in for a missing row, not for an empty hint: a registered row's hint is
    // returned exactly as the table has it.
    return row != nullptr ? row->hint : kUnregisteredHint;
}

// Supplies the severity that a new Diagnostic starts with; a producer may replace it afterwards
// with with_severity(). Findings made through Diagnostics::emplace() keep the value, because the
// buffer has already counted it in its worst severity. A changed default in the table thus reaches
// every finding whose producer does not set a severity of its own.
Severity default_severity(Code code) noexcept {
    const CodeEntry* row = find_code_entry(code);
    // The fallback is Breaking, so a code used before its row is added makes has_errors() true and
    // sorts among the first findings. Forgetting the row is therefore loud: it cannot turn a
    // failure into a mere remark.
    return row != nullptr ? row->default_severity : kUnregisteredSeverity;
}

}  // namespace korvalin::core

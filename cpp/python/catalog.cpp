// Operation catalogue: one record per Python function of the submodules.
// Only name, submodule and the registered flag are read (by the import-time
// check); the other fields document each operation. `inputs` is the
// function's parameter list as its signature gives it (names in order, "?"
// after one with a default, "*" where the keyword-only ones start); the test
// suite compares every row with the bound function's signature.
#include "python/catalog.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace nb = nanobind;

namespace korvalin::python::catalog {
namespace {

// clang-format off
constexpr Operation k_analysis[] = {
    {"hydrogen_bond_candidates", "analysis", "analysis", "structure,start,end,*,options?,context?", "Table", "cpu,spatial,memory", 4, 0, 1, 0},
    {"heavy_atom_hydrogen_bonds", "analysis", "analysis", "structure,*,max_distance?,min_distance?,min_acceptor_angle?,covalent_distance?,include_same_residue?,include_sulfur?,role_table?,role_file?,backend?,context?", "Table", "cpu,spatial,memory", 4, 0, 1, 0},
    {"dssp", "analysis", "analysis", "structure", "Table", "cpu,spatial,memory", 4, 0, 1, 0},
    {"contact_potential", "analysis", "analysis", "structure,charges,spec,*,cutoff?", "ScalarGrid", "cpu,spatial,memory", 4, 0, 1, 0},
    {"atom_contacts", "analysis", "analysis", "value,cutoff,*,backend?,context?", "ContactTable", "cpu,spatial,memory", 4, 1, 1, 1},
    {"contacts", "analysis", "analysis", "structure,cutoff,*,backend?,policy?,context?", "Analysis<ContactTable>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"hydrogen_bonds", "analysis", "analysis", "structure,*,max_distance?,min_angle?,backend?,policy?,context?", "Analysis<Table>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"salt_bridges", "analysis", "analysis", "structure,*,max_distance?,backend?,policy?,context?", "Analysis<Table>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"contact_map", "analysis", "analysis", "structure,*,cutoff,min_separation,backend?,policy?,context?", "Analysis<Table>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"pi_stacking", "analysis", "analysis", "structure,*,max_centre_distance,max_parallel_angle,min_perpendicular_angle,policy?,context?", "Analysis<Table>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"cation_pi", "analysis", "analysis", "structure,*,max_distance,max_face_angle,policy?,context?", "Analysis<Table>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"water_bridges", "analysis", "analysis", "structure,*,max_distance,min_angle,backend?,policy?,context?", "Analysis<Table>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"chain_interface", "analysis", "analysis", "structure,*,first_chain,second_chain,cutoff,backend?,policy?,context?", "Analysis<Table>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"half_sphere_exposure", "analysis", "analysis", "structure,*,radius,backend?,policy?,context?", "Analysis<Table>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"nucleic_torsions", "analysis", "analysis", "structure,*,policy?,context?", "Analysis<Table>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"native_contacts", "analysis", "analysis", "reference,target,*,cutoff,tolerance?,match?,mapping?,backend?,policy?,context?", "Analysis<dict>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"leaflets", "analysis", "analysis", "structure,sites,*,connection_distance,backend?,policy?,context?", "Analysis<Table>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"radial_distribution", "analysis", "analysis", "structure,first,second,*,minimum_distance,maximum_distance,bins,volume,backend?,policy?,context?", "Analysis<Table>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"coordination_numbers", "analysis", "analysis", "structure,first,second,*,minimum_distance,maximum_distance,backend?,policy?,context?", "Analysis<Table>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"linear_density", "analysis", "analysis", "structure,*,axis,minimum,maximum,bins,weights?,policy?,context?", "Analysis<Table>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"density_map", "analysis", "analysis", "structure,*,origin,spacing,shape,weights?,policy?,context?", "Analysis<DensityGrid>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"pore_profile", "analysis", "analysis", "structure,*,axis_origin,axis_direction,start,end,samples,search_radius,grid_spacing,probe_radius?,radii?,memory_limit_bytes?,policy?,context?", "Analysis<Table>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"surface_contacts", "analysis", "analysis", "structure,*,tolerance,probe,surface_density,minimum_area,radii?,backend?,policy?,context?", "Analysis<Table>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"sasa", "analysis", "analysis", "structure,*,probe?,method?,n_points?,hetero?,metals?,radii?,policy?,context?", "Analysis<ndarray>", "cpu,memory", 4, 1, 1, 0},
    {"residue_sasa", "analysis", "analysis", "structure,*,probe?,method?,n_points?,hetero?,metals?,radii?,policy?,context?", "Analysis<ResidueAreas>", "cpu,memory", 4, 1, 1, 0},
    {"contacts_by_definition", "analysis", "analysis", "structure,*,backend?,surface_tolerance?,surface_density?,surface_minimum_area?,policy?,context?", "Analysis<ContactTable>", "cpu,spatial,memory", 4, 1, 1, 0},
};
// The table holds a single row but is still an array, because every group is walked as a range of
// rows. Its input list shows the notation at work: plan and analyse come before the "*" and may be
// passed by position, metric comes after it without a "?" and so must be given by keyword, and
// project is a keyword with a default. Dropping one "?" here would turn an optional argument into
// a required one in the documented signature.
constexpr Operation k_audit[] = {
    {"run", "audit", "audit", "plan,analyse,*,metric,project?", "AuditReport", "cpu,memory,io", 4, 1, 1, 0},
};
// Similar rows differ in what they require. The components argument has a default in
// partial_charges, carbohydrates and annotate, but apply_polymer_role_profile needs it, together
// with rules and the keyword profile_id. The result text carries distinctions too: read_sdf gives
// a list of molecules where read_mol gives one, and snfg_symbol may give None. Copying a
// neighbouring row as a template therefore means checking each "?" and the result, not just the
// name.
constexpr Operation k_chemistry[] = {
    {"apply_polymer_role_profile", "chemistry", "chemistry", "structure,components,rules,*,profile_id,version?", "Analysis<Structure>", "cpu,memory", 4, 1, 1, 0},
    {"partial_charges", "chemistry", "chemistry", "structure,components?,*,version?", "PartialCharges", "cpu,memory", 4, 0, 1, 0},
    {"element", "chemistry", "chemistry", "symbol", "Element", "cpu", 4, 0, 1, 0},
    {"vdw_radius", "chemistry", "chemistry", "symbol,*,radii?", "float", "cpu", 4, 0, 1, 0},
    {"vdw_radii", "chemistry", "chemistry", "structure,*,radii?", "ndarray", "cpu,memory", 4, 0, 1, 0},
    {"carbohydrates", "chemistry", "chemistry", "structure,components?,*,version?,spatial_fallback?", "CarbohydrateReport", "cpu,spatial,memory", 4, 0, 1, 0},
    {"snfg_symbol", "chemistry", "chemistry", "component", "SnfgSymbol | None", "cpu", 4, 0, 1, 0},
    {"annotate", "chemistry", "chemistry", "structure,components?,*,version?,polymer_links?", "Analysis<Structure>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"polymer_atom_roles", "chemistry", "chemistry", "", "dict[str,int]", "cpu", 4, 0, 1, 0},
    {"read_sdf", "chemistry", "chemistry", "source", "list[Molecule]", "cpu,memory,io", 4, 0, 1, 0},
    {"read_mol", "chemistry", "chemistry", "source", "Molecule", "cpu,memory,io", 4, 0, 1, 0},
    {"write_sdf", "chemistry", "chemistry", "molecules", "str", "cpu,io", 4, 0, 1, 0},
    {"molecule", "chemistry", "chemistry", "structure,*,name?", "Molecule", "cpu,memory", 4, 0, 1, 0},
    {"smarts", "chemistry", "chemistry", "structure,pattern", "SmartsPattern", "cpu", 4, 0, 1, 0},
};
// The mapped variants are stricter than their plain counterparts. mapped_dockq and mapped_qs_score
// add components, components_version, scoring, min_identity and automorphism_limit, all
// keyword-only and without defaults, and their result text names two types separated by a comma.
// In the same way tm_screen has the parameters of tm_scores plus a required threshold and an
// optional coarse_ratio. A parameter added to one member of such a pair does not reach the other
// by itself, since each row spells out its own list.
constexpr Operation k_compare[] = {
    {"tm_score", "compare", "compare", "model,reference", "TmScore", "cpu,memory", 4, 0, 1, 0},
    {"gdt_ts", "compare", "compare", "model,reference", "float", "cpu", 4, 0, 1, 0},
    {"gdt_ha", "compare", "compare", "model,reference", "float", "cpu", 4, 0, 1, 0},
    {"weighted_rmsd", "compare", "compare", "model,reference,weights", "float", "cpu", 4, 0, 1, 0},
    {"tm_scores", "compare", "compare", "structures,*,pairs?,context?", "list[TmScore]", "cpu,memory", 4, 0, 1, 0},
    {"tm_screen", "compare", "compare", "structures,*,threshold,coarse_ratio?,pairs?,context?", "list[TmScore]", "cpu,memory", 4, 0, 1, 0},
    {"distance_difference", "compare", "compare", "model,reference,*,inclusion_radius?,tolerances?,minimum_reference_distance?,context?", "Table", "cpu,memory", 4, 0, 1, 0},
    {"dockq", "compare", "compare", "model,native,*,receptor,ligand,contact_distance?,ligand_scale?,interface_scale?,chain_names?", "DockQ", "cpu,spatial,memory", 4, 0, 1, 0},
    {"qs_score", "compare", "compare", "model,native,*,first_chain,second_chain,contact_distance?,chain_names?", "QsScore", "cpu,spatial,memory", 4, 0, 1, 0},
    {"lddt", "compare", "compare", "model,reference,*,components,components_version,inclusion_radius?,tolerances?,sequence_separation?,symmetry?,automorphism_limit?,chain_names?,context?", "Lddt", "cpu,spatial,memory", 4, 0, 1, 0},
    {"mapped_dockq", "compare", "compare", "model,native,*,receptor,ligand,components,components_version,scoring,min_identity,automorphism_limit,contact_distance?,ligand_scale?,interface_scale?,chain_names?", "DockQ,MappedComparison", "cpu,spatial,memory", 4, 0, 1, 0},
    {"mapped_qs_score", "compare", "compare", "model,native,*,first_chain,second_chain,components,components_version,scoring,min_identity,automorphism_limit,contact_distance?,chain_names?", "QsScore,MappedComparison", "cpu,spatial,memory", 4, 0, 1, 0},
    {"ce_align", "compare", "compare", "reference,mobile,*,window_size?,max_gap?,max_paths?,fragment_threshold?,path_threshold?,significance?,memory_limit?,context?", "list[CeAlignment]", "cpu,memory", 4, 0, 1, 0},
    {"contact_areas", "compare", "compare", "positions,radii,residues,*,probe?,density?,context?", "Table", "cpu,spatial,memory", 4, 0, 1, 0},
    {"cad_score", "compare", "compare", "reference,model", "CadScore", "cpu,spatial,memory", 4, 0, 1, 0},
    {"contact_similarity", "compare", "compare", "first,second", "float", "cpu,spatial,memory", 4, 0, 1, 0},
    {"assign_chains", "compare", "compare", "reference,target,*,components,components_version,scoring,min_identity,chain_names?", "dict[str,str]", "cpu,memory", 4, 0, 1, 0},
    {"map_sequence_to_structure", "compare", "compare", "query,structure,*,components,components_version,scoring,chain_names?", "list[int | None]", "cpu,memory", 4, 0, 1, 0},
};
// The position of "*" matters in these rows. In assembly_chunks, max_atoms stands before it and
// can be passed by position, while max_instances stands after it and needs its keyword.
// ncs_chain_pairs has no "*" at all, so its three optional limits and switches can also be
// positional. Moving a name across the marker changes how Python callers may write the call, even
// when the names and defaults stay the same. The assembly and assembly_structure rows carry
// identical input lists, and each has to be edited separately.
constexpr Operation k_crystal[] = {
    {"assembly_covalent_links", "crystal", "crystal", "structure,id,*,model?,context?", "Table", "cpu,spatial,memory", 4, 0, 1, 0},
    {"assemblies", "crystal", "crystal", "structure", "list[Assembly]", "cpu", 4, 0, 1, 0},
    {"assembly", "crystal", "crystal", "structure,id,*,max_instances?", "Structure", "cpu,memory", 4, 0, 1, 0},
    {"normalizers", "crystal", "crystal", "cell,space_group,hkl,amplitudes,bins", "list[Operator]", "cpu", 4, 0, 1, 0},
    {"reduce_cell", "crystal", "crystal", "lengths,angles,*,epsilon?,iteration_limit?", "ReducedCell", "cpu", 4, 0, 1, 0},
    {"structure_factors", "crystal", "crystal", "structure,hkl,*,context?", "StructureFactors", "cpu,memory", 4, 0, 1, 0},
    {"read_mrc", "crystal", "crystal", "source", "DensityMap", "cpu,memory", 4, 0, 1, 0},
    {"read_mtz", "crystal", "crystal", "source", "ReflectionTable", "cpu,memory", 4, 0, 1, 0},
    {"space_group", "crystal", "crystal", "structure", "SpaceGroup | None", "cpu", 4, 0, 1, 0},
    {"assembly_chunks", "crystal", "crystal", "structure,id,max_atoms?,*,max_instances?", "AssemblyChunks", "cpu,memory", 4, 0, 1, 0},
    {"assembly_structure", "crystal", "crystal", "structure,id,*,max_instances?", "Structure", "cpu,memory", 4, 0, 1, 0},
    {"ncs_chain_pairs", "crystal", "crystal", "structure,max_rmsd?,include_generate?,pair_limit?", "list[tuple[str,str]]", "cpu", 4, 0, 1, 0},
    {"ncs_operators", "crystal", "crystal", "structure", "list[NcsOperator]", "cpu", 4, 0, 1, 0},
    {"ncs_structure", "crystal", "crystal", "structure", "Structure", "cpu,memory", 4, 0, 1, 0},
};
// One name here, list, is also a Python builtin. The check looks it up as an attribute of the
// submodule object, and attribute lookup on a module does not fall back to the builtins, so a
// missing binding is still noticed. In fetch, the required limits argument precedes the optional
// directory, whereas in verify directory follows the manifest directly; a caller passing arguments
// by position must not carry the order from one function to the other.
constexpr Operation k_data[] = {
    {"list", "data", "data", "manifest,directory?", "list[Status]", "cpu,io", 4, 0, 1, 0},
    {"verify", "data", "data", "manifest,directory?,*,name?", "Status", "cpu,io", 4, 0, 1, 0},
    {"fetch", "data", "data", "manifest,name,limits,directory?,*,replace?", "Fetched", "cpu,network", 4, 0, 1, 0},
};
// This group mixes two submodule names. The first five rows carry formats in both the second and
// the third string, while the last five, from pae to read_pae_json, carry modelcif in the second
// and formats in the third. The import-time check works from each row's own space field and not
// from the group it is listed under, so membership of this table alone does not say where a
// function is looked up. Keep both strings in mind when adding or moving a row.
constexpr Operation k_formats[] = {
    {"to_mmcif", "formats", "formats", "structure,*,block_id?,generated_connections?", "str", "cpu,memory", 4, 0, 1, 0},
    {"to_pdb", "formats", "formats", "structure,*,hybrid36?,chain_map?,namespace?,context?", "str", "cpu,memory", 4, 0, 1, 0},
    {"to_bcif", "formats", "formats", "structure,*,block_id?,generated_connections?,transport?", "bytes", "cpu,memory", 4, 0, 1, 0},
    {"write", "formats", "formats", "structure,path,*,format?,hybrid36?,chain_map?,namespace?,block_id?,generated_connections?,memory_limit?,context?", "Findings", "cpu,io", 4, 0, 1, 0},
    {"preserve_mmcif", "formats", "formats", "source,destination", "file", "cpu,memory", 3, 0, 1, 0},
    {"pae", "modelcif", "formats", "structure", "PaeMatrix", "cpu", 0, 0, 1, 0},
    {"plddt_band_colors", "modelcif", "formats", "", "uint8[4,3]", "cpu", 4, 0, 1, 0},
    {"plddt_band_names", "modelcif", "formats", "", "list[str]", "cpu", 4, 0, 1, 0},
    {"plddt_bands", "modelcif", "formats", "structure", "ndarray", "cpu", 4, 0, 1, 0},
    {"read_pae_json", "modelcif", "formats", "path,*,quantise?,max_bytes?", "PaeMatrix", "cpu,memory", 2, 0, 1, 0},
};
// Names need to be unique only within a submodule: rmsd appears here and again in the trajectory
// table, with different parameters and a different result. The lookup therefore always needs the
// pair of submodule and name. Two rows for nearly the same task also differ in calling form:
// distance_matrix takes everything but the array by keyword, while distance_matrix_blocks accepts
// block_rows by position as well.
constexpr Operation k_geometry[] = {
    {"centroid", "geometry", "geometry", "array", "coordinate", "cpu", 0, 0, 1, 1},
    {"distance_matrix", "geometry", "geometry", "array,*,dtype?,condensed?,context?", "ndarray", "cpu,memory", 4, 0, 1, 1},
    {"rmsd", "geometry", "geometry", "mobile,reference", "float", "cpu", 0, 0, 1, 1},
    {"distances", "geometry", "geometry", "left,right", "ndarray", "cpu,memory", 4, 0, 1, 0},
    {"angles", "geometry", "geometry", "first,vertex,third", "ndarray", "cpu,memory", 4, 0, 1, 0},
    {"dihedrals", "geometry", "geometry", "first,second,third,fourth", "ndarray", "cpu,memory", 4, 0, 1, 0},
    {"centre_of_mass", "geometry", "geometry", "positions,masses?", "coordinate", "cpu", 4, 0, 1, 0},
    {"radius_of_gyration", "geometry", "geometry", "positions,masses?", "float", "cpu", 4, 0, 1, 0},
    {"inertia_tensor", "geometry", "geometry", "positions,masses?", "float64[3,3]", "cpu", 4, 0, 1, 0},
    {"principal_axes", "geometry", "geometry", "positions,masses?", "float64[3,3]", "cpu", 4, 0, 1, 0},
    {"gyration_axes", "geometry", "geometry", "positions", "float64[3,3]", "cpu", 4, 0, 1, 0},
    {"asphericity", "geometry", "geometry", "positions", "float", "cpu", 4, 0, 1, 0},
    {"shape_parameter", "geometry", "geometry", "positions", "float", "cpu", 4, 0, 1, 0},
    {"best_fit_plane", "geometry", "geometry", "points", "Plane", "cpu", 4, 0, 1, 0},
    {"plane_deviation", "geometry", "geometry", "points", "ndarray", "cpu", 4, 0, 1, 0},
    {"rmsd_after_fit", "geometry", "geometry", "mobile,reference", "float", "cpu", 4, 0, 1, 0},
    {"superpose", "geometry", "geometry", "mobile,reference", "Superposition", "cpu", 4, 0, 1, 0},
    {"rmsf", "geometry", "geometry", "positions", "ndarray", "cpu,memory", 4, 0, 1, 0},
    {"backbone_torsions", "geometry", "geometry", "structure", "Table", "cpu,memory", 4, 0, 1, 0},
    {"internal_coordinates", "geometry", "geometry", "structure,*,model?", "InternalCoordinates", "cpu,memory", 4, 0, 1, 0},
    {"place_atom", "geometry", "geometry", "first,second,third,length,angle,torsion", "coordinate", "cpu", 4, 0, 1, 0},
    {"distance_matrix_blocks", "geometry", "geometry", "array,block_rows?,*,dtype?,context?", "DistanceBlocks", "cpu,memory", 4, 0, 1, 0},
};
// In the graph row, nodes, edges and direction follow the "*" without a "?", so a caller must name
// all three, while cutoff and neighbors both have defaults. The order of keyword-only names is
// kept as well, even though Python callers may pass them in any order: model comes after context
// here, and a row with the two swapped would no longer give the list in signature order. "None" as
// a result is plain text, like the other result entries.
constexpr Operation k_interop[] = {
    {"coordinates", "interop", "interop", "structure,*,model?", "DLPack tensor", "cpu,memory", 4, 0, 1, 0},
    {"graph", "interop", "interop", "structure,*,nodes,edges,direction,cutoff?,neighbors?,node_features?,edge_features?,missing?,backend?,periodic?,context?,model?", "Graph", "cpu,memory", 4, 0, 1, 0},
    {"write_atoms_ipc", "interop", "interop", "structure,path,*,metadata?", "None", "cpu,io", 4, 0, 1, 0},
    {"write_atoms_parquet", "interop", "interop", "structure,path,*,metadata?", "None", "cpu,io", 4, 0, 1, 0},
};
// The motif functions take the motif document (TOML or JSON) as their
// `definition` argument; the input lists name it as the Python API does.
constexpr Operation k_motif[] = {
    {"evaluate", "motif", "motif", "structure,definition,*,components?,version?,limits?,constrained?,policy?,context?", "Analysis<MotifMatches>", "cpu,memory", 4, 1, 1, 0},
    {"count", "motif", "motif", "structure,definition,*,components?,version?,constrained?,policy?,context?", "int", "cpu,memory", 0, 1, 1, 0},
    {"matches", "motif", "motif", "structure,definition,*,components?,version?,constrained?,limit?,policy?,context?", "list[MotifMatch]", "cpu,memory", 4, 1, 1, 0},
    {"first", "motif", "motif", "structure,definition,n,*,components?,version?,constrained?,policy?,context?", "MotifMatch | None", "cpu,memory", 4, 1, 1, 0},
    {"iter_matches", "motif", "motif", "structure,definition,*,chunk_size?,components?,version?,constrained?,policy?,context?", "Iterator[MotifMatch]", "cpu,memory", 4, 1, 1, 0},
};
// The query language's builders and completion: every public function of a
// submodule has its row.
constexpr Operation k_query[] = {
    {"complete", "query", "query", "source,cursor,aliases?,structure?", "tuple[int,int,list[tuple[str,str]]]", "cpu", 4, 0, 1, 0},
};
// The rows share one result, Query, and differ in name and arguments. Only the last five take
// arguments: chain, residue and atom take a value, and within and residues_within take a radius
// followed by a target. Names such as all would also exist as Python builtins, but the check reads
// them from the submodule object, so the builtin cannot stand in for a missing binding. The
// functions are only looked up during that check, not called.
constexpr Operation k_sel[] = {
    {"all", "sel", "sel", "", "Query", "cpu", 4, 0, 1, 0},
    {"none", "sel", "sel", "", "Query", "cpu", 4, 0, 1, 0},
    {"protein", "sel", "sel", "", "Query", "cpu", 4, 0, 1, 0},
    {"backbone", "sel", "sel", "", "Query", "cpu", 4, 0, 1, 0},
    {"sidechain", "sel", "sel", "", "Query", "cpu", 4, 0, 1, 0},
    {"nucleic", "sel", "sel", "", "Query", "cpu", 4, 0, 1, 0},
    {"nucleic_backbone", "sel", "sel", "", "Query", "cpu", 4, 0, 1, 0},
    {"nucleic_base", "sel", "sel", "", "Query", "cpu", 4, 0, 1, 0},
    {"nucleic_sugar", "sel", "sel", "", "Query", "cpu", 4, 0, 1, 0},
    {"water", "sel", "sel", "", "Query", "cpu", 4, 0, 1, 0},
    {"ions", "sel", "sel", "", "Query", "cpu", 4, 0, 1, 0},
    {"lipids", "sel", "sel", "", "Query", "cpu", 4, 0, 1, 0},
    {"glycans", "sel", "sel", "", "Query", "cpu", 4, 0, 1, 0},
    {"hetero", "sel", "sel", "", "Query", "cpu", 4, 0, 1, 0},
    {"hydrogen", "sel", "sel", "", "Query", "cpu", 4, 0, 1, 0},
    {"polar_hydrogen", "sel", "sel", "", "Query", "cpu", 4, 0, 1, 0},
    {"nonpolar_hydrogen", "sel", "sel", "", "Query", "cpu", 4, 0, 1, 0},
    {"heavy", "sel", "sel", "", "Query", "cpu", 4, 0, 1, 0},
    {"polymer", "sel", "sel", "", "Query", "cpu", 4, 0, 1, 0},
    {"ligands", "sel", "sel", "", "Query", "cpu", 4, 0, 1, 0},
    {"aromatic", "sel", "sel", "", "Query", "cpu", 4, 0, 1, 0},
    {"helix", "sel", "sel", "", "Query", "cpu", 4, 0, 1, 0},
    {"strand", "sel", "sel", "", "Query", "cpu", 4, 0, 1, 0},
    {"sheet", "sel", "sel", "", "Query", "cpu", 4, 0, 1, 0},
    {"alpha_helix", "sel", "sel", "", "Query", "cpu", 4, 0, 1, 0},
    {"helix_310", "sel", "sel", "", "Query", "cpu", 4, 0, 1, 0},
    {"pi_helix", "sel", "sel", "", "Query", "cpu", 4, 0, 1, 0},
    {"polyproline", "sel", "sel", "", "Query", "cpu", 4, 0, 1, 0},
    {"bridge", "sel", "sel", "", "Query", "cpu", 4, 0, 1, 0},
    {"turn", "sel", "sel", "", "Query", "cpu", 4, 0, 1, 0},
    {"bend", "sel", "sel", "", "Query", "cpu", 4, 0, 1, 0},
    {"coil", "sel", "sel", "", "Query", "cpu", 4, 0, 1, 0},
    {"chain", "sel", "sel", "value", "Query", "cpu", 4, 0, 1, 0},
    {"residue", "sel", "sel", "value", "Query", "cpu", 4, 0, 1, 0},
    {"atom", "sel", "sel", "value", "Query", "cpu", 4, 0, 1, 0},
    {"within", "sel", "sel", "radius,target", "Query", "cpu", 4, 0, 1, 0},
    {"residues_within", "sel", "sel", "radius,target", "Query", "cpu", 4, 0, 1, 0},
};
// Scoring is treated differently by the two aligners: align gives its scoring, matrix and gap
// arguments defaults, whereas msa requires scoring as a keyword. neighbor_joining and upgma have
// the same two inputs and the same result type, so swapping the two names would still leave rows
// that look consistent, and neither the presence check nor a comparison of parameter lists would
// tell them apart.
constexpr Operation k_sequence[] = {
    {"align", "sequence", "sequence", "left,right,*,mode?,scoring?,matrix?,gap_open?,gap_extend?,context?", "Alignment", "cpu,memory", 4, 0, 1, 0},
    {"parse_fasta", "sequence", "sequence", "text", "list[SequenceRecord]", "cpu,memory", 4, 0, 1, 0},
    {"write_fasta", "sequence", "sequence", "records", "str", "cpu", 4, 0, 1, 0},
    {"kmer_counts", "sequence", "sequence", "sequence,k", "dict[str,int]", "cpu,memory", 4, 0, 1, 0},
    {"msa", "sequence", "sequence", "sequences,*,scoring,refinement_passes?,memory_limit?,context?", "MultipleAlignment", "cpu,memory", 4, 0, 1, 0},
    {"neighbor_joining", "sequence", "sequence", "labels,distances", "str", "cpu,memory", 4, 0, 1, 0},
    {"upgma", "sequence", "sequence", "labels,distances", "str", "cpu,memory", 4, 0, 1, 0},
};
// The two pair searches require a cutoff, while knn requires k and leaves max_distance optional.
// neighbor_pairs_chunks takes the arguments of neighbor_pairs plus an optional chunk_size, and its
// result is an iterator of arrays instead of one array. A new option for the pair search therefore
// usually concerns both rows, and its place in the list has to follow each function's own
// signature.
constexpr Operation k_spatial[] = {
    {"cross_pairs", "spatial", "spatial", "first,second,cutoff,*,cell?,backend?,context?", "ndarray", "cpu,spatial,memory", 4, 0, 1, 0},
    {"knn", "spatial", "spatial", "points,k,*,query?,max_distance?,cell?,exclude_self?,backend?,context?", "ndarray", "cpu,spatial,memory", 4, 0, 1, 0},
    {"neighbor_pairs", "spatial", "spatial", "coordinates,cutoff,*,cell?,backend?,context?", "ndarray", "cpu,spatial,memory", 4, 0, 1, 0},
    {"neighbor_pairs_chunks", "spatial", "spatial", "coordinates,cutoff,*,chunk_size?,cell?,backend?,context?", "Iterator[ndarray]", "cpu,spatial,memory", 4, 0, 1, 0},
};
// These functions work on coordinates and radii, or on prepared points, and not on a structure.
// That is how sasa here differs from the row of the same name in the analysis table, which takes a
// structure and returns an Analysis. The sampling argument has a different name in each method:
// points in sasa, slices in lee_richards, samples in surface_points and density in
// surface_points_at_density. The two buried-surface rows likewise take in_first in one case and
// roles in the other, so the names cannot be made uniform in the table alone.
constexpr Operation k_surface[] = {
    {"native_surface", "surface", "surface", "coordinates,radii,rows,provider,*,context?", "MolecularSurface", "cpu,memory,temp", 4, 0, 1, 0},
    {"sasa", "surface", "surface", "coordinates,radii,*,probe?,points?,context?", "array", "cpu", 4, 0, 1, 0},
    {"lee_richards", "surface", "surface", "coordinates,radii,*,probe?,slices?,context?", "array", "cpu", 4, 0, 1, 0},
    {"cavities", "surface", "surface", "coordinates,radii,*,probe?,resolution?,max_cells?,max_workspace_bytes?,context?", "list", "cpu", 4, 0, 1, 0},
    {"surface_points", "surface", "surface", "coordinates,radii,*,probe?,samples?,context?", "SurfacePoints", "cpu,memory", 4, 0, 1, 0},
    {"surface_points_at_density", "surface", "surface", "coordinates,radii,*,probe?,density?,context?", "SurfacePoints", "cpu,memory", 4, 0, 1, 0},
    {"solvent_excluded_surface", "surface", "surface", "coordinates,radii,*,probe?,resolution?,max_cells?,max_workspace_bytes?,context?", "Mesh", "cpu,memory", 4, 0, 1, 0},
    {"buried_surface", "surface", "surface", "coordinates,radii,in_first,*,probe?,points?,context?", "BuriedSurface", "cpu", 4, 0, 1, 0},
    {"buried_solvent_excluded_surface", "surface", "surface", "coordinates,radii,roles,*,probe?,resolution?,max_cells?,max_workspace_bytes?,context?", "BuriedSurface", "cpu,memory", 4, 0, 1, 0},
    {"atom_depths", "surface", "surface", "atoms,surface,*,cell_size?,context?", "array", "cpu", 4, 0, 1, 0},
};
// The rows that read from a path repeat one run of options, from format through topology to
// context, in read, read_chunks, rmsd_stream, rmsf_stream, contact_counts_stream and
// run_analysis_stream. A reader option that is added, renamed or moved has to be changed in each
// of them. sasa_stream is the exception: topology is a required positional argument there, atoms
// and n_atoms are absent, and the surface options and policy come before the reader options. The
// other rows take arrays that are already in memory.
constexpr Operation k_trajectory[] = {
    {"read", "trajectory", "trajectory", "path,*,format?,frames?,atoms?,memory_limit?,group?,length_unit?,time_step?,n_atoms?,box?,topology?,context?", "Trajectory", "cpu,memory,io", 4, 0, 1, 0},
    {"rmsd", "trajectory", "trajectory", "positions,*,reference?,align?,policy?,context?", "Analysis<ndarray>", "cpu,memory", 4, 1, 1, 0},
    {"pairwise_rmsd", "trajectory", "trajectory", "positions,*,memory_limit?,policy?,context?", "Analysis<array>", "cpu,memory", 4, 1, 1, 0},
    {"pca", "trajectory", "trajectory", "positions,*,components,fit?,reference?,tolerance?,max_iterations?,memory_limit?,policy?,context?", "Analysis<Pca>", "cpu,memory", 4, 1, 1, 0},
    {"mean_structure", "trajectory", "trajectory", "positions,*,tolerance?,max_iterations?,policy?,context?", "Analysis<array>", "cpu", 4, 1, 1, 0},
    {"diffusion_map", "trajectory", "trajectory", "distances,*,epsilon,dimensions,time?,policy?,context?", "Analysis<DiffusionMap>", "cpu,memory", 4, 1, 1, 0},
    {"kmeans", "trajectory", "trajectory", "observations,*,initial_centres,maximum_iterations?,tolerance_squared?,policy?,context?", "Analysis<KMeans>", "cpu", 4, 1, 1, 0},
    {"agglomerative_clustering", "trajectory", "trajectory", "distances,*,clusters,linkage?,policy?,context?", "Analysis<Clustering>", "cpu", 4, 1, 1, 0},
    {"dbscan", "trajectory", "trajectory", "distances,*,epsilon,minimum_points,policy?", "Analysis<Clustering>", "cpu", 4, 1, 1, 0},
    {"medoid", "trajectory", "trajectory", "distances,members,*,policy?", "Analysis<int>", "cpu", 4, 1, 1, 0},
    {"msd", "trajectory", "trajectory", "positions,*,maximum_lag,atoms?,policy?,context?", "Analysis<MeanSquaredDisplacement>", "cpu", 4, 1, 1, 0},
    {"group_variance", "trajectory", "trajectory", "positions,groups,*,policy?", "Analysis<list>", "cpu", 4, 1, 1, 0},
    {"block_convergence", "trajectory", "trajectory", "values,*,block_size,remainder?,policy?", "Analysis<Convergence>", "cpu", 4, 1, 1, 0},
    {"harmonic_similarity", "trajectory", "trajectory", "first,second,*,regularization,memory_limit?,policy?", "Analysis<HarmonicSimilarity>", "cpu,memory", 4, 1, 1, 0},
    {"population_similarity", "trajectory", "trajectory", "first,second,*,clusters,policy?", "Analysis<float>", "cpu", 4, 1, 1, 0},
    {"path_similarity", "trajectory", "trajectory", "first,second,*,metric?,memory_limit?,context?", "PathSimilarity", "cpu,memory", 4, 0, 1, 0},
    {"read_chunks", "trajectory", "trajectory", "path,*,chunk_frames?,format?,frames?,atoms?,memory_limit?,group?,length_unit?,time_step?,n_atoms?,box?,topology?,context?", "Iterator[Trajectory]", "cpu,memory,io", 2, 0, 1, 0},
    {"rmsd_stream", "trajectory", "trajectory", "path,reference,*,align?,format?,frames?,atoms?,memory_limit?,group?,length_unit?,time_step?,n_atoms?,box?,topology?,context?", "FrameSeries", "cpu,memory", 2, 0, 1, 0},
    {"rmsf_stream", "trajectory", "trajectory", "path,*,format?,frames?,atoms?,memory_limit?,group?,length_unit?,time_step?,n_atoms?,box?,topology?,context?", "array", "cpu,memory", 2, 0, 1, 0},
    {"sasa_stream", "trajectory", "trajectory", "path,topology,*,probe?,method?,n_points?,hetero?,metals?,radii?,policy?,format?,frames?,memory_limit?,group?,length_unit?,time_step?,box?,context?", "Analysis<FrameSeries>", "cpu,memory", 2, 1, 1, 0},
    {"contact_counts_stream", "trajectory", "trajectory", "path,cutoff,*,backend?,format?,frames?,atoms?,memory_limit?,group?,length_unit?,time_step?,n_atoms?,box?,topology?,context?", "FrameSeries", "cpu,memory", 2, 0, 1, 0},
    {"run_analysis_stream", "trajectory", "trajectory", "path,callback,*,format?,frames?,atoms?,memory_limit?,group?,length_unit?,time_step?,n_atoms?,box?,topology?,context?", "int", "cpu,memory", 2, 0, 1, 0},
};
// Taking a policy does not settle the result type. clashes accepts one yet returns a ClashTable,
// while the other rows with a policy return Analysis<Table>; clashscore, geometry_z and the two
// conformation rows take none and return a ValidationReport. Thresholds vary as well: tolerance
// has a default in clashes and clashscore, but bond_length_deviations, altloc_occupancy_sums and
// ligand_geometry make the caller supply it.
constexpr Operation k_validation[] = {
    {"clashes", "validation", "validation", "structure,*,tolerance?,radii?,backend?,exclude_one_four?,perceive_bonds?,policy?,context?", "ClashTable", "cpu", 4, 0, 1, 0},
    {"bond_length_deviations", "validation", "validation", "structure,*,tolerance,policy?,context?", "Analysis<Table>", "cpu,memory", 4, 1, 1, 0},
    {"cis_peptides", "validation", "validation", "structure,*,threshold_degrees,policy?,context?", "Analysis<Table>", "cpu", 4, 1, 1, 0},
    {"quality_flags", "validation", "validation", "structure,*,policy?,context?", "Analysis<Table>", "cpu,memory", 4, 1, 1, 0},
    {"valence", "validation", "validation", "structure,*,policy?,context?", "Analysis<Table>", "cpu", 4, 1, 1, 0},
    {"planarity", "validation", "validation", "structure,*,max_deviation,policy?,context?", "Analysis<Table>", "cpu", 4, 1, 1, 0},
    {"completeness", "validation", "validation", "structure,*,policy?,context?", "Analysis<Table>", "cpu", 4, 1, 1, 0},
    {"altloc_occupancy_sums", "validation", "validation", "structure,*,expected_sum,tolerance,policy?,context?", "Analysis<Table>", "cpu", 4, 1, 1, 0},
    {"ligand_geometry", "validation", "validation", "structure,*,tolerance,policy?,context?", "Analysis<Table>", "cpu,memory", 4, 1, 1, 0},
    {"b_factor_distribution", "validation", "validation", "structure,*,outlier_standard_deviations,selection?,policy?,context?", "Analysis<Table>", "cpu", 4, 1, 1, 0},
    {"clashscore", "validation", "validation", "structure,*,tolerance?,radii?,hydrogens?,polar_margin?,context?", "ValidationReport", "cpu,spatial,memory", 4, 0, 1, 0},
    {"geometry_z", "validation", "validation", "structure,*,cutoff?,geometry_table?,chi_table?,context?", "ValidationReport", "cpu,memory", 4, 0, 1, 0},
    {"nucleic_conformation", "validation", "validation", "structure,*,nucleic_table?,context?", "ValidationReport", "cpu", 4, 0, 1, 0},
    {"protein_conformation", "validation", "validation", "structure,*,rama_table?,rotamer_table?,chi_table?,context?", "ValidationReport", "cpu", 4, 0, 1, 0},
};
// clang-format on

constexpr Group k_groups[] = {
    {"analysis", k_analysis},     {"audit", k_audit},     {"chemistry", k_chemistry}, {"compare", k_compare},
    {"crystal", k_crystal},       {"data", k_data},       {"formats", k_formats},     {"geometry", k_geometry},
    {"interop", k_interop},       {"motif", k_motif},     {"query", k_query},         {"sel", k_sel},
    {"sequence", k_sequence},     {"spatial", k_spatial}, {"surface", k_surface},     {"trajectory", k_trajectory},
    {"validation", k_validation},
};

// Not built yet: "space.name" entries (none left). Delete the entry of an
// operation once its binding exists.
constexpr std::array<std::string_view, 0> k_not_built{};

}  // namespace

// The span points straight at the constant table, so nothing is copied and the result stays valid
// for the whole run of the program. The elements are const, which keeps callers from changing the
// catalogue. A table of operations is visible through this function only once it has an entry in
// k_groups; defining the array is not enough.
std::span<const Group> groups() { return k_groups; }

// With the list at size zero this returns an empty span, which callers can loop over without a
// special case. The list is a std::array because standard C++ does not allow a built-in array of
// length zero. Its size is part of its type, so adding an entry means raising the 0 in the
// declaration too; otherwise the initialiser does not compile.
std::span<const std::string_view> not_built() { return k_not_built; }

// Tells whether the exact text "space.name" is in the list, without joining the two parts into a
// new string. The comparison is case-sensitive and covers the whole entry, so a submodule name
// alone or a longer operation name does not match. While the list is empty the answer is false for
// every argument, and validate_registration then skips a row only because of its registered flag.
bool is_not_built(std::string_view space, std::string_view name) {
    // The scan is linear and stops at the first match; on an empty range any_of returns false
    // without calling the lambda. Capturing by reference is fine because the lambda is used only
    // during this call, while space and name are still alive.
    return std::any_of(k_not_built.begin(), k_not_built.end(), [&](std::string_view entry) {
        // The length test has to come first. It guarantees that the index of the dot lies inside
        // the entry, and it stops the prefix and suffix from matching with extra text between
        // them. For space "data" and name "fetch" the entry must have 4 + 1 + 5 = 10 characters,
        // with the dot at index 4. Without the length test, "data.prefetch" would pass the other
        // three tests for the same pair, since it starts with "data", has its dot at index 4 and
        // ends with "fetch".
        return entry.size() == space.size() + 1 + name.size() && entry.starts_with(space) &&
               entry[space.size()] == '.' && entry.ends_with(name);
    });
}

// Confirms that the Python module tree offers what the catalogue lists, by looking up every row's
// submodule on root and then the function on that submodule. It has to run after the submodules
// and their functions have been bound, and with the interpreter's lock held, since it calls the
// Python C API. The first failed lookup ends it with an exception, so later gaps show up only
// after the first is mended. It tests presence alone: an attribute that is not callable, or has
// other parameters, passes.
void validate_registration(nb::handle root) {
    // The group's own name plays no part in the lookups; only its rows do. The order of the
    // groups, and of the rows within them, decides which missing name is reported when there are
    // several.
    for (const Group& group : k_groups) {
        // The check runs from the catalogue to the module and not the other way round. A function
        // that is bound but has no row here goes unnoticed by this loop, as does a row in a table
        // that k_groups does not list.
        for (const Operation& op : group.rows) {
            // PyObject_GetAttrString returns a new reference, and steal takes it over without
            // raising the count, so the object is released at the end of each pass; borrowing it
            // instead would leak one reference per row. The submodule is looked up again for every
            // row, because rows in one group may name different submodules. This comes before the
            // skip test below, so even a row that is skipped needs its submodule to exist.
            nb::object space = nb::steal(PyObject_GetAttrString(root.ptr(), op.space));
            // A null result means Python has already set an error, normally an AttributeError
            // naming the missing submodule. python_error picks up that pending error when it is
            // constructed, so no other Python call should come between the failed lookup and the
            // throw. Testing here also keeps a null pointer from reaching the second lookup.
            if (!space.is_valid()) throw nb::python_error();
            // A row is exempt from the function lookup if its flag is anything but 1 or if it is
            // on the not-built list; either reason is enough. The flag is tested first, so the
            // list is searched only for rows marked as registered. An entry left on the list after
            // its function is bound would keep switching off the check for that function.
            if (op.registered != 1 || is_not_built(op.space, op.name)) continue;
            // The lookup goes through the submodule object rather than root, so names shared
            // between submodules, such as sasa in analysis and surface, are each tested in their
            // own place. The reference is owned in the same way as the one above and is dropped
            // straight away, since only its existence matters.
            nb::object fn = nb::steal(PyObject_GetAttrString(space.ptr(), op.name));
            // As with the submodule, the pending Python error travels on unchanged, so the message
            // seen in Python comes from the failed attribute lookup itself. When this function
            // returns normally, every row that was not exempt had an attribute of its name on its
            // submodule.
            if (!fn.is_valid()) throw nb::python_error();
        }
    }
}

}  // namespace korvalin::python::catalog

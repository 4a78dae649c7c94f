// Operation catalogue: one record per Python function of the submodules.
// Only name, submodule and the registered flag are read (by the import-time
// check); the other fields document each operation.
#include "python/catalog.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace nb = nanobind;

namespace korvalin::python::catalog {
namespace {

// clang-format off
constexpr Operation k_analysis[] = {
    {"hydrogen_bond_candidates", "analysis", "analysis", "structure,start,end,options", "Table", "cpu,spatial,memory", 4, 0, 1, 0},
    {"heavy_atom_hydrogen_bonds", "analysis", "analysis", "structure,options", "Table", "cpu,spatial,memory", 4, 0, 1, 0},
    {"dssp", "analysis", "analysis", "structure", "Table", "cpu,spatial,memory", 4, 0, 1, 0},
    {"contact_potential", "analysis", "analysis", "structure,charges,grid", "ScalarGrid", "cpu,spatial,memory", 4, 0, 1, 0},
    {"atom_contacts", "analysis", "analysis", "structure|selection", "ContactTable", "cpu,spatial,memory", 4, 1, 1, 1},
    {"contacts", "analysis", "analysis", "structure,cutoff,backend", "Analysis<ContactTable>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"hydrogen_bonds", "analysis", "analysis", "structure,max_distance,min_angle,backend", "Analysis<Table>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"salt_bridges", "analysis", "analysis", "structure,max_distance,backend", "Analysis<Table>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"contact_map", "analysis", "analysis", "structure,cutoff,min_separation,backend", "Analysis<Table>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"pi_stacking", "analysis", "analysis", "structure,max_distance,backend", "Analysis<Table>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"cation_pi", "analysis", "analysis", "structure,max_distance,backend", "Analysis<Table>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"water_bridges", "analysis", "analysis", "structure,max_distance,min_angle,backend", "Analysis<Table>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"chain_interface", "analysis", "analysis", "structure,first_chain,second_chain,cutoff,backend", "Analysis<Table>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"half_sphere_exposure", "analysis", "analysis", "structure,radius,backend", "Analysis<Table>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"nucleic_torsions", "analysis", "analysis", "structure", "Analysis<Table>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"native_contacts", "analysis", "analysis", "reference,target,cutoff,tolerance,match,mapping,backend", "Analysis<dict>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"leaflets", "analysis", "analysis", "structure,sites,connection_distance,backend", "Analysis<Table>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"radial_distribution", "analysis", "analysis", "structure,first,second,minimum_distance,maximum_distance,bins,volume,backend", "Analysis<Table>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"coordination_numbers", "analysis", "analysis", "structure,first,second,minimum_distance,maximum_distance,backend", "Analysis<Table>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"linear_density", "analysis", "analysis", "structure,axis,minimum,maximum,bins,weights", "Analysis<Table>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"density_map", "analysis", "analysis", "structure,origin,spacing,shape,weights", "Analysis<DensityGrid>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"pore_profile", "analysis", "analysis", "structure,axis_origin,axis_direction,start,end,samples,search_radius,grid_spacing,probe_radius,radii,memory_limit_bytes", "Analysis<Table>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"surface_contacts", "analysis", "analysis", "structure,probe,n_points,backend", "Analysis<Table>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"sasa", "analysis", "analysis", "structure,probe,method,n_points,hetero,metals", "Analysis<ndarray>", "cpu,memory", 4, 1, 1, 0},
    {"residue_sasa", "analysis", "analysis", "structure,probe,method,n_points,hetero,metals", "Analysis<ResidueAreas>", "cpu,memory", 4, 1, 1, 0},
    {"contacts_by_definition", "analysis", "analysis", "structure,backend", "Analysis<ContactTable>", "cpu,spatial,memory", 4, 1, 1, 0},
};
constexpr Operation k_audit[] = {
    {"run", "audit", "audit", "structure,operations,directory", "AuditReport", "cpu,memory,io", 4, 1, 1, 0},
};
constexpr Operation k_chemistry[] = {
    {"apply_polymer_role_profile", "chemistry", "chemistry", "structure,profile", "Analysis<Structure>", "cpu,memory", 4, 1, 1, 0},
    {"partial_charges", "chemistry", "chemistry", "structure,components?", "PartialCharges", "cpu,memory", 4, 0, 1, 0},
    {"element", "chemistry", "chemistry", "symbol", "Element", "cpu", 4, 0, 1, 0},
    {"vdw_radius", "chemistry", "chemistry", "element,radii?", "float", "cpu", 4, 0, 1, 0},
    {"vdw_radii", "chemistry", "chemistry", "structure,radii?", "ndarray", "cpu,memory", 4, 0, 1, 0},
    {"carbohydrates", "chemistry", "chemistry", "structure, component dictionary", "CarbohydrateReport", "cpu,spatial,memory", 4, 0, 1, 0},
    {"snfg_symbol", "chemistry", "chemistry", "component identifier", "SnfgSymbol | None", "cpu", 4, 0, 1, 0},
    {"annotate", "chemistry", "chemistry", "structure,components?", "Analysis<Structure>", "cpu,spatial,memory", 4, 1, 1, 0},
    {"polymer_atom_roles", "chemistry", "chemistry", "none", "dict[str,int]", "cpu", 4, 0, 1, 0},
    {"read_sdf", "chemistry", "chemistry", "path or text", "list[Molecule]", "cpu,memory,io", 4, 0, 1, 0},
    {"read_mol", "chemistry", "chemistry", "path or text", "Molecule", "cpu,memory,io", 4, 0, 1, 0},
    {"write_sdf", "chemistry", "chemistry", "molecules,path?", "str", "cpu,io", 4, 0, 1, 0},
    {"molecule", "chemistry", "chemistry", "structure,selection?", "Molecule", "cpu,memory", 4, 0, 1, 0},
    {"smarts", "chemistry", "chemistry", "pattern", "SmartsPattern", "cpu", 4, 0, 1, 0},
};
constexpr Operation k_compare[] = {
    {"tm_score", "compare", "compare", "model,reference", "TmScore", "cpu,memory", 4, 0, 1, 0},
    {"gdt_ts", "compare", "compare", "model,reference", "float", "cpu", 4, 0, 1, 0},
    {"gdt_ha", "compare", "compare", "model,reference", "float", "cpu", 4, 0, 1, 0},
    {"weighted_rmsd", "compare", "compare", "model,reference,weights", "float", "cpu", 4, 0, 1, 0},
    {"tm_scores", "compare", "compare", "models,reference", "list[TmScore]", "cpu,memory", 4, 0, 1, 0},
    {"tm_screen", "compare", "compare", "query,targets,threshold", "list[TmScore]", "cpu,memory", 4, 0, 1, 0},
    {"distance_difference", "compare", "compare", "model,reference,cutoff", "Table", "cpu,memory", 4, 0, 1, 0},
    {"dockq", "compare", "compare", "model,native,receptor,ligand", "DockQ", "cpu,spatial,memory", 4, 0, 1, 0},
    {"qs_score", "compare", "compare", "model,native", "QsScore", "cpu,spatial,memory", 4, 0, 1, 0},
    {"lddt", "compare", "compare", "model,reference,radius,thresholds", "Lddt", "cpu,spatial,memory", 4, 0, 1, 0},
    {"mapped_dockq", "compare", "compare", "model,native,receptor,ligand,components,scoring,min_identity,automorphism_limit", "DockQ,MappedComparison", "cpu,spatial,memory", 4, 0, 1, 0},
    {"mapped_qs_score", "compare", "compare", "model,native,components,min_identity,automorphism_limit", "QsScore,MappedComparison", "cpu,spatial,memory", 4, 0, 1, 0},
    {"ce_align", "compare", "compare", "first,second,window,max_gap", "list[CeAlignment]", "cpu,memory", 4, 0, 1, 0},
    {"contact_areas", "compare", "compare", "structure,probe", "Table", "cpu,spatial,memory", 4, 0, 1, 0},
    {"cad_score", "compare", "compare", "model,reference", "CadScore", "cpu,spatial,memory", 4, 0, 1, 0},
    {"contact_similarity", "compare", "compare", "model,reference,cutoff", "float", "cpu,spatial,memory", 4, 0, 1, 0},
    {"assign_chains", "compare", "compare", "model,reference,min_identity", "dict[str,str]", "cpu,memory", 4, 0, 1, 0},
    {"map_sequence_to_structure", "compare", "compare", "sequence,structure,chain", "list[int | None]", "cpu,memory", 4, 0, 1, 0},
};
constexpr Operation k_crystal[] = {
    {"assembly_covalent_links", "crystal", "crystal", "structure,assembly", "Table", "cpu,spatial,memory", 4, 0, 1, 0},
    {"assemblies", "crystal", "crystal", "structure", "list[Assembly]", "cpu", 4, 0, 1, 0},
    {"assembly", "crystal", "crystal", "structure,identifier", "Structure", "cpu,memory", 4, 0, 1, 0},
    {"normalizers", "crystal", "crystal", "space group", "list[Operator]", "cpu", 4, 0, 1, 0},
    {"reduce_cell", "crystal", "crystal", "cell,space group?", "ReducedCell", "cpu", 4, 0, 1, 0},
    {"structure_factors", "crystal", "crystal", "structure,resolution,grid?", "StructureFactors", "cpu,memory", 4, 0, 1, 0},
    {"read_mrc", "crystal", "crystal", "path or bytes", "DensityMap", "cpu,memory", 4, 0, 1, 0},
    {"read_mtz", "crystal", "crystal", "path or bytes", "ReflectionTable", "cpu,memory", 4, 0, 1, 0},
    {"space_group", "crystal", "crystal", "symbol or number", "SpaceGroup | None", "cpu", 4, 0, 1, 0},
    {"assembly_chunks", "crystal", "crystal", "structure,identifier,chunk_atoms", "AssemblyChunks", "cpu,memory", 4, 0, 1, 0},
    {"assembly_structure", "crystal", "crystal", "structure,identifier", "Structure", "cpu,memory", 4, 0, 1, 0},
    {"ncs_chain_pairs", "crystal", "crystal", "structure", "list[tuple[str,str]]", "cpu", 4, 0, 1, 0},
    {"ncs_operators", "crystal", "crystal", "structure", "list[NcsOperator]", "cpu", 4, 0, 1, 0},
    {"ncs_structure", "crystal", "crystal", "structure", "Structure", "cpu,memory", 4, 0, 1, 0},
};
constexpr Operation k_data[] = {
    {"list", "data", "data", "manifest,directory?", "list[Status]", "cpu,io", 4, 0, 1, 0},
    {"verify", "data", "data", "manifest,name,directory?", "Status", "cpu,io", 4, 0, 1, 0},
    {"fetch", "data", "data", "manifest,name,limits,directory?,replace?", "Fetched", "cpu,network", 4, 0, 1, 0},
};
constexpr Operation k_formats[] = {
    {"to_mmcif", "formats", "formats", "structure,options?", "str", "cpu,memory", 4, 0, 1, 0},
    {"to_pdb", "formats", "formats", "structure,options?", "str", "cpu,memory", 4, 0, 1, 0},
    {"to_bcif", "formats", "formats", "structure,options?", "bytes", "cpu,memory", 4, 0, 1, 0},
    {"write", "formats", "formats", "structure,path,format?,options?", "Findings", "cpu,io", 4, 0, 1, 0},
    {"preserve_mmcif", "formats", "formats", "path, path", "file", "cpu,memory", 3, 0, 1, 0},
    {"pae", "modelcif", "formats", "structure", "PaeMatrix", "cpu", 0, 0, 1, 0},
    {"plddt_band_colors", "modelcif", "formats", "none", "uint8[4,3]", "cpu", 4, 0, 1, 0},
    {"plddt_band_names", "modelcif", "formats", "none", "list[str]", "cpu", 4, 0, 1, 0},
    {"plddt_bands", "modelcif", "formats", "structure", "ndarray", "cpu", 4, 0, 1, 0},
    {"read_pae_json", "modelcif", "formats", "path", "PaeMatrix", "cpu,memory", 2, 0, 1, 0},
};
constexpr Operation k_geometry[] = {
    {"centroid", "geometry", "geometry", "coordinates", "coordinate", "cpu", 0, 0, 1, 1},
    {"distance_matrix", "geometry", "geometry", "coordinates,dtype,condensed", "ndarray", "cpu,memory", 4, 0, 1, 1},
    {"rmsd", "geometry", "geometry", "mobile,reference", "float", "cpu", 0, 0, 1, 1},
    {"distances", "geometry", "geometry", "coordinates,pairs", "ndarray", "cpu,memory", 4, 0, 1, 0},
    {"angles", "geometry", "geometry", "coordinates,triples", "ndarray", "cpu,memory", 4, 0, 1, 0},
    {"dihedrals", "geometry", "geometry", "coordinates,quadruples", "ndarray", "cpu,memory", 4, 0, 1, 0},
    {"centre_of_mass", "geometry", "geometry", "coordinates,masses", "coordinate", "cpu", 4, 0, 1, 0},
    {"radius_of_gyration", "geometry", "geometry", "coordinates,masses?", "float", "cpu", 4, 0, 1, 0},
    {"inertia_tensor", "geometry", "geometry", "coordinates,masses", "float64[3,3]", "cpu", 4, 0, 1, 0},
    {"principal_axes", "geometry", "geometry", "coordinates,masses", "float64[3,3]", "cpu", 4, 0, 1, 0},
    {"gyration_axes", "geometry", "geometry", "coordinates,masses?", "float64[3,3]", "cpu", 4, 0, 1, 0},
    {"asphericity", "geometry", "geometry", "coordinates,masses?", "float", "cpu", 4, 0, 1, 0},
    {"shape_parameter", "geometry", "geometry", "coordinates,masses?", "float", "cpu", 4, 0, 1, 0},
    {"best_fit_plane", "geometry", "geometry", "coordinates", "Plane", "cpu", 4, 0, 1, 0},
    {"plane_deviation", "geometry", "geometry", "coordinates,plane", "ndarray", "cpu", 4, 0, 1, 0},
    {"rmsd_after_fit", "geometry", "geometry", "mobile,reference,weights?", "float", "cpu", 4, 0, 1, 0},
    {"superpose", "geometry", "geometry", "mobile,reference", "Superposition", "cpu", 4, 0, 1, 0},
    {"rmsf", "geometry", "geometry", "frames,reference?", "ndarray", "cpu,memory", 4, 0, 1, 0},
    {"backbone_torsions", "geometry", "geometry", "structure", "Table", "cpu,memory", 4, 0, 1, 0},
    {"internal_coordinates", "geometry", "geometry", "structure|coordinates", "InternalCoordinates", "cpu,memory", 4, 0, 1, 0},
    {"place_atom", "geometry", "geometry", "coordinates, internal coordinates", "coordinate", "cpu", 4, 0, 1, 0},
    {"distance_matrix_blocks", "geometry", "geometry", "coordinates,block_rows,dtype", "DistanceBlocks", "cpu,memory", 4, 0, 1, 0},
};
constexpr Operation k_interop[] = {
    {"coordinates", "interop", "interop", "structure", "DLPack tensor", "cpu,memory", 4, 0, 1, 0},
    {"graph", "interop", "interop", "structure,kind", "Graph", "cpu,memory", 4, 0, 1, 0},
    {"write_atoms_ipc", "interop", "interop", "structure,path,metadata", "None", "cpu,io", 4, 0, 1, 0},
    {"write_atoms_parquet", "interop", "interop", "structure,path,metadata", "None", "cpu,io", 4, 0, 1, 0},
};
// The motif functions take the motif document (TOML or JSON) as their
// `definition` argument; the input lists name it as the Python API does.
constexpr Operation k_motif[] = {
    {"evaluate", "motif", "motif", "structure,definition,components,version", "Analysis<MotifMatches>", "cpu,memory", 4, 1, 1, 0},
    {"count", "motif", "motif", "structure,definition,components,version", "int", "cpu,memory", 0, 1, 1, 0},
    {"matches", "motif", "motif", "structure,definition,components,version", "list[MotifMatch]", "cpu,memory", 4, 1, 1, 0},
    {"first", "motif", "motif", "structure,definition,components,version", "MotifMatch | None", "cpu,memory", 4, 1, 1, 0},
    {"iter_matches", "motif", "motif", "structure,definition,components,version", "Iterator[MotifMatch]", "cpu,memory", 4, 1, 1, 0},
};
constexpr Operation k_sequence[] = {
    {"align", "sequence", "sequence", "first,second,matrix,gap_open,gap_extend,mode", "Alignment", "cpu,memory", 4, 0, 1, 0},
    {"parse_fasta", "sequence", "sequence", "path or text", "list[SequenceRecord]", "cpu,memory", 4, 0, 1, 0},
    {"write_fasta", "sequence", "sequence", "records,width", "str", "cpu", 4, 0, 1, 0},
    {"kmer_counts", "sequence", "sequence", "sequence,k", "dict[str,int]", "cpu,memory", 4, 0, 1, 0},
    {"msa", "sequence", "sequence", "sequences,matrix,gap_open,gap_extend", "MultipleAlignment", "cpu,memory", 4, 0, 1, 0},
    {"neighbor_joining", "sequence", "sequence", "distances,names", "str", "cpu,memory", 4, 0, 1, 0},
    {"upgma", "sequence", "sequence", "distances,names", "str", "cpu,memory", 4, 0, 1, 0},
};
constexpr Operation k_spatial[] = {
    {"cross_pairs", "spatial", "spatial", "first,second,cutoff,backend", "ndarray", "cpu,spatial,memory", 4, 0, 1, 0},
    {"knn", "spatial", "spatial", "coordinates,queries,k,backend", "ndarray", "cpu,spatial,memory", 4, 0, 1, 0},
    {"neighbor_pairs", "spatial", "spatial", "coordinates,cutoff,backend", "ndarray", "cpu,spatial,memory", 4, 0, 1, 0},
    {"neighbor_pairs_chunks", "spatial", "spatial", "coordinates,cutoff,chunk_pairs,backend", "Iterator[ndarray]", "cpu,spatial,memory", 4, 0, 1, 0},
};
constexpr Operation k_surface[] = {
    {"native_surface", "surface", "surface", "coordinates, radii, rows, provider", "MolecularSurface", "cpu,memory,temp", 4, 0, 1, 0},
    {"sasa", "surface", "surface", "coordinates, radii", "array", "cpu", 4, 0, 1, 0},
    {"lee_richards", "surface", "surface", "coordinates, radii", "array", "cpu", 4, 0, 1, 0},
    {"cavities", "surface", "surface", "coordinates, radii", "list", "cpu", 4, 0, 1, 0},
    {"surface_points", "surface", "surface", "coordinates, radii", "SurfacePoints", "cpu,memory", 4, 0, 1, 0},
    {"surface_points_at_density", "surface", "surface", "coordinates, radii", "SurfacePoints", "cpu,memory", 4, 0, 1, 0},
    {"solvent_excluded_surface", "surface", "surface", "coordinates, radii", "Mesh", "cpu,memory", 4, 0, 1, 0},
    {"buried_surface", "surface", "surface", "coordinates, radii, in_first", "BuriedSurface", "cpu", 4, 0, 1, 0},
    {"buried_solvent_excluded_surface", "surface", "surface", "coordinates, radii, roles", "BuriedSurface", "cpu,memory", 4, 0, 1, 0},
    {"atom_depths", "surface", "surface", "atoms, surface", "array", "cpu", 4, 0, 1, 0},
};
constexpr Operation k_trajectory[] = {
    {"read", "trajectory", "trajectory", "path,format,frames,atoms,memory_limit", "Trajectory", "cpu,memory,io", 4, 0, 1, 0},
    {"rmsd", "trajectory", "trajectory", "trajectory,reference,atoms?", "Analysis<ndarray>", "cpu,memory", 4, 1, 1, 0},
    {"pairwise_rmsd", "trajectory", "trajectory", "positions", "Analysis<array>", "cpu,memory", 4, 1, 1, 0},
    {"pca", "trajectory", "trajectory", "positions", "Analysis<Pca>", "cpu,memory", 4, 1, 1, 0},
    {"mean_structure", "trajectory", "trajectory", "positions", "Analysis<array>", "cpu", 4, 1, 1, 0},
    {"diffusion_map", "trajectory", "trajectory", "distances", "Analysis<DiffusionMap>", "cpu,memory", 4, 1, 1, 0},
    {"kmeans", "trajectory", "trajectory", "observations", "Analysis<KMeans>", "cpu", 4, 1, 1, 0},
    {"agglomerative_clustering", "trajectory", "trajectory", "distances", "Analysis<Clustering>", "cpu", 4, 1, 1, 0},
    {"dbscan", "trajectory", "trajectory", "distances", "Analysis<Clustering>", "cpu", 4, 1, 1, 0},
    {"medoid", "trajectory", "trajectory", "distances,members", "Analysis<int>", "cpu", 4, 1, 1, 0},
    {"msd", "trajectory", "trajectory", "positions", "Analysis<MeanSquaredDisplacement>", "cpu", 4, 1, 1, 0},
    {"group_variance", "trajectory", "trajectory", "positions,groups", "Analysis<list>", "cpu", 4, 1, 1, 0},
    {"block_convergence", "trajectory", "trajectory", "values", "Analysis<Convergence>", "cpu", 4, 1, 1, 0},
    {"harmonic_similarity", "trajectory", "trajectory", "first,second", "Analysis<HarmonicSimilarity>", "cpu,memory", 4, 1, 1, 0},
    {"population_similarity", "trajectory", "trajectory", "first,second", "Analysis<float>", "cpu", 4, 1, 1, 0},
    {"path_similarity", "trajectory", "trajectory", "first,second", "PathSimilarity", "cpu,memory", 4, 0, 1, 0},
    {"read_chunks", "trajectory", "trajectory", "path,chunk_frames,format,frames,atoms,memory_limit", "Iterator[Trajectory]", "cpu,memory,io", 2, 0, 1, 0},
    {"rmsd_stream", "trajectory", "trajectory", "path,reference", "FrameSeries", "cpu,memory", 2, 0, 1, 0},
    {"rmsf_stream", "trajectory", "trajectory", "path", "array", "cpu,memory", 2, 0, 1, 0},
    {"sasa_stream", "trajectory", "trajectory", "path,topology,probe,n_points,hetero,metals", "Analysis<FrameSeries>", "cpu,memory", 2, 1, 1, 0},
    {"contact_counts_stream", "trajectory", "trajectory", "path,cutoff", "FrameSeries", "cpu,memory", 2, 0, 1, 0},
    {"run_analysis_stream", "trajectory", "trajectory", "path,callback", "int", "cpu,memory", 2, 0, 1, 0},
};
constexpr Operation k_validation[] = {
    {"clashes", "validation", "validation", "structure", "ClashTable", "cpu", 4, 0, 1, 0},
    {"bond_length_deviations", "validation", "validation", "structure,tolerance", "Analysis<Table>", "cpu,memory", 4, 1, 1, 0},
    {"cis_peptides", "validation", "validation", "structure,threshold_degrees", "Analysis<Table>", "cpu", 4, 1, 1, 0},
    {"quality_flags", "validation", "validation", "structure", "Analysis<Table>", "cpu,memory", 4, 1, 1, 0},
    {"valence", "validation", "validation", "structure", "Analysis<Table>", "cpu", 4, 1, 1, 0},
    {"planarity", "validation", "validation", "structure,max_deviation", "Analysis<Table>", "cpu", 4, 1, 1, 0},
    {"completeness", "validation", "validation", "structure", "Analysis<Table>", "cpu", 4, 1, 1, 0},
    {"altloc_occupancy_sums", "validation", "validation", "structure,expected_sum,tolerance", "Analysis<Table>", "cpu", 4, 1, 1, 0},
    {"ligand_geometry", "validation", "validation", "structure,tolerance", "Analysis<Table>", "cpu,memory", 4, 1, 1, 0},
    {"b_factor_distribution", "validation", "validation", "structure,outlier_standard_deviations,selection?", "Analysis<Table>", "cpu", 4, 1, 1, 0},
    {"clashscore", "validation", "validation", "structure,tolerance,radii?,hydrogens,polar_margin", "ValidationReport", "cpu,spatial,memory", 4, 0, 1, 0},
    {"geometry_z", "validation", "validation", "structure,cutoff,geometry_table?,chi_table?", "ValidationReport", "cpu,memory", 4, 0, 1, 0},
    {"nucleic_conformation", "validation", "validation", "structure,nucleic_table?", "ValidationReport", "cpu", 4, 0, 1, 0},
    {"protein_conformation", "validation", "validation", "structure,rama_table?,rotamer_table?,chi_table?", "ValidationReport", "cpu", 4, 0, 1, 0},
};
// clang-format on

constexpr Group k_groups[] = {
    {"analysis", k_analysis}, {"audit", k_audit},           {"chemistry", k_chemistry},
    {"compare", k_compare},   {"crystal", k_crystal},       {"data", k_data},
    {"formats", k_formats},   {"geometry", k_geometry},     {"interop", k_interop},
    {"motif", k_motif},       {"sequence", k_sequence},     {"spatial", k_spatial},
    {"surface", k_surface},   {"trajectory", k_trajectory}, {"validation", k_validation},
};

// Not built yet: "space.name" entries (none left). Delete the entry of an
// operation once its binding exists.
constexpr std::array<std::string_view, 0> k_not_built{};

}  // namespace

std::span<const Group> groups() { return k_groups; }

std::span<const std::string_view> not_built() { return k_not_built; }

bool is_not_built(std::string_view space, std::string_view name) {
    return std::any_of(k_not_built.begin(), k_not_built.end(), [&](std::string_view entry) {
        return entry.size() == space.size() + 1 + name.size() && entry.starts_with(space) &&
               entry[space.size()] == '.' && entry.ends_with(name);
    });
}

void validate_registration(nb::handle root) {
    for (const Group& group : k_groups) {
        for (const Operation& op : group.rows) {
            nb::object space = nb::steal(PyObject_GetAttrString(root.ptr(), op.space));
            if (!space.is_valid()) throw nb::python_error();
            if (op.registered != 1 || is_not_built(op.space, op.name)) continue;
            nb::object fn = nb::steal(PyObject_GetAttrString(space.ptr(), op.name));
            if (!fn.is_valid()) throw nb::python_error();
        }
    }
}

}  // namespace korvalin::python::catalog

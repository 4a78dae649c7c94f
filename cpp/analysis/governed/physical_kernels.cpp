/*
 * Binds six analyses to the governed kernel interface: each factory pairs a descriptor, which
 * records a name and settings, with a body that is called on a frame. A body carries the caller's
 * selections or per-row values over to the frame's atoms through atom_origin, runs the analysis on
 * the frame's positions and passes the outcome through analysed. The three selection-based bodies
 * also open a step crew and resolve the periodic box; the density and pore bodies use neither
 * policy nor context. Bodies point to the caller's inputs but hold copies of the settings.
 */
#include "analysis/governed/physical_kernels.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "analysis/governed/mapped.hpp"
#include "core/structure/unknown_elements.hpp"
#include "core/util/float_format.hpp"
#include "spatial/model/caller_share.hpp"

namespace korvalin::analysis::governed {

namespace {

// Brings an analysis error into the kernel's error type through analysis_failure, so that its
// kind() is AnalysisFailure and its own text and diagnostic survive. A value goes into
// plain_result together with the frame.
template <class T, class E>
MappedResult<T, E> analysed(std::expected<T, E> value, const core::Structure& frame) {
    if (!value) return std::unexpected(PhysicalKernelError<E>::analysis_failure(std::move(value.error())));
    return plain_result(std::move(*value), frame);
}

// The periodic box of the frame as a pointer for the analyses, or the
// kernel's failure.
struct FrameBox {
    // Owns the box that get() points into, so the FrameBox has to outlive the analysis that was
    // given the pointer. The bodies keep it in a local until they return.
    std::optional<spatial::PeriodicBox> box;
    const spatial::PeriodicBox* get() const noexcept { return box ? &*box : nullptr; }
};

// E cannot be deduced from the arguments, so the caller names the error type of its analysis and
// can then return the failure as it is.
template <class E>
std::expected<FrameBox, PhysicalKernelError<E>> frame_box(const core::Structure& frame,
                                                          const core::AnalysisPolicy& policy) {
    auto box = minimum_image_box(frame, policy.periodic);
    if (!box) return std::unexpected(PhysicalKernelError<E>(box.error()));
    return FrameBox{std::move(*box)};
}

// "[0.0, 0.5, -2.25]": each component in the shortest round-trip form.
ParameterValue float_list(const std::array<float, 3>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0) text += ", ";
        text += core::format_float_debug(values[i]);
    }
    text += ']';
    return ParameterValue::text(std::move(text));
}

// {64, 64, 32} gives "[64, 64, 32]".
ParameterValue count_list(const std::array<std::uint64_t, 3>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(values[i]);
    }
    text += ']';
    return ParameterValue::text(std::move(text));
}

// The threads of a frame's steps for `workers` workers on `pool`.
std::size_t frame_tasks(const core::SharedPool* pool, std::size_t workers) noexcept {
    // No pool means one task. Otherwise the pool's size is the ceiling: 16 workers on a pool of 8
    // threads give 8, while 4 workers give 4.
    return pool == nullptr ? 1 : std::min(workers, pool->threads());
}

// The context's other workers kept with this thread for the frame's steps
// (the index build, the pair blocks, the read-back): each short step then
// starts on every worker at once, rather than on workers woken as it
// begins, which on a busy or virtual machine often come only once its work
// is done.
spatial::StepCrew crew_for(const core::ExecutionContext& context) noexcept {
    core::SharedPool* pool = context.pool().get();
    return spatial::StepCrew(pool, frame_tasks(pool, context.workers()));
}

// Shared start of the three selection-based descriptors. The periodic decision is declared as read
// because their bodies consult the policy in frame_box, and nowhere else.
AnalysisDescriptor periodic_descriptor(std::string_view name) {
    AnalysisDescriptor descriptor = AnalysisDescriptor::named(name);
    descriptor.reads.push_back(PolicyField::Periodic);
    descriptor.cell_policy = core::contract::PeriodicPolicy::MinimumImage;
    return descriptor;
}

}  // namespace

MappedResult<std::vector<Leaflet>, spatial::SpatialError> LeafletsBody::operator()(
    const core::Structure& frame, std::span<const std::uint64_t> atom_origin, const core::AnalysisPolicy& policy,
    const core::ExecutionContext& context) const {
    // Held in a named local although nothing below refers to it: the crew lasts until the body
    // returns and so spans the mapping, the box and the analysis. A temporary would end with this
    // statement.
    const spatial::StepCrew crew = crew_for(context);
    // The sites are numbered by input row, not by this frame's atoms, so they must be mapped
    // before they can index the frame's positions.
    const core::AtomSelection mapped = mapped_selection(*sites, atom_origin);
    auto box = frame_box<spatial::SpatialError>(frame, policy);
    if (!box) return std::unexpected(std::move(box.error()));
    return analysed(
        identify_leaflets(frame_positions(frame), mapped, connection_distance, backend, box->get(), context), frame);
}

// Follows the order of LeafletsBody: crew, mapping, box, analysis. Each selection is mapped on its
// own, so `first` and `second` may point to one object, as when a group is measured against
// itself.
MappedResult<std::vector<RadialBin>, RadialError> RadialBody::operator()(const core::Structure& frame,
                                                                         std::span<const std::uint64_t> atom_origin,
                                                                         const core::AnalysisPolicy& policy,
                                                                         const core::ExecutionContext& context) const {
    const spatial::StepCrew crew = crew_for(context);
    const core::AtomSelection a = mapped_selection(*first, atom_origin);
    const core::AtomSelection b = mapped_selection(*second, atom_origin);
    auto box = frame_box<RadialError>(frame, policy);
    if (!box) return std::unexpected(std::move(box.error()));
    return analysed(radial_distribution(frame_positions(frame), a, b, options, box->get(), context), frame);
}

MappedResult<std::vector<std::uint32_t>, RadialError> CoordinationBody::operator()(
    const core::Structure& frame, std::span<const std::uint64_t> atom_origin, const core::AnalysisPolicy& policy,
    const core::ExecutionContext& context) const {
    const spatial::StepCrew crew = crew_for(context);
    const core::AtomSelection a = mapped_selection(*first, atom_origin);
    const core::AtomSelection b = mapped_selection(*second, atom_origin);
    auto box = frame_box<RadialError>(frame, policy);
    // A missing or refused box ends the frame here, before any distance is measured.
    if (!box) return std::unexpected(std::move(box.error()));
    return analysed(coordination_numbers(frame_positions(frame), a, b, options, box->get(), context), frame);
}

// Policy and context stay unnamed because neither affects the result: no box is resolved and no
// crew is opened. The descriptor built in density_map_kernel accordingly adds no policy field.
MappedResult<DensityGrid, DensityError> DensityMapBody::operator()(const core::Structure& frame,
                                                                   std::span<const std::uint64_t> atom_origin,
                                                                   const core::AnalysisPolicy&,
                                                                   const core::ExecutionContext&) const {
    auto values = aligned(weights, atom_origin);
    // The implicit constructor of PhysicalKernelError turns the bare failure into this analysis's
    // error type. The return must come before *values is read below, as there is nothing to
    // dereference after a failure.
    if (!values) return std::unexpected(PhysicalFailure::SideInputTooShort);
    return analysed(density_map(frame_positions(frame), *values, grid), frame);
}

MappedResult<std::vector<LinearDensityBin>, DensityError> LinearDensityBody::operator()(
    const core::Structure& frame, std::span<const std::uint64_t> atom_origin, const core::AnalysisPolicy&,
    const core::ExecutionContext&) const {
    auto values = aligned(weights, atom_origin);
    if (!values) return std::unexpected(PhysicalFailure::SideInputTooShort);
    return analysed(linear_density(frame_positions(frame), *values, options), frame);
}

// The length of the radii is checked before the elements, so an input that fails both is reported
// as SideInputTooShort. The element check covers the whole frame and applies even though the
// caller supplies the radii: one unknown atom is enough to refuse.
MappedResult<std::vector<PoreSample>, PoreError> PoreProfileBody::operator()(const core::Structure& frame,
                                                                             std::span<const std::uint64_t> atom_origin,
                                                                             const core::AnalysisPolicy&,
                                                                             const core::ExecutionContext&) const {
    auto values = aligned(radii, atom_origin);
    if (!values) return std::unexpected(PhysicalFailure::SideInputTooShort);
    // An atom of unknown element has no radius: a profile without it would
    // report a pore wider than it is.
    if (core::unknown_element_count(frame.data()) > 0) return std::unexpected(PhysicalFailure::UnknownElements);
    return analysed(pore_profile(frame_positions(frame), *values, options), frame);
}

// Sizes the crew by the same rule as crew_for, so the count matches the one the body asks for,
// provided its context runs on the global pool with the same number of workers. Without a given
// count, a pool of 8 threads yields 8.
void warm_frame_crew(std::optional<std::uint64_t> workers, const std::function<bool()>& stop) noexcept {
    core::SharedPool* pool = core::SharedPool::global().get();
    // frame_tasks caps the count at the pool's threads.
    spatial::warm_crew(pool, frame_tasks(pool, workers ? static_cast<std::size_t>(*workers) : pool->threads()), stop);
}

// The body keeps the address of `sites`, so a temporary selection must not be passed: it would be
// gone before the kernel runs.
LeafletsKernel leaflets_kernel(const core::AtomSelection& sites, float connection_distance,
                               spatial::SpatialBackend backend) {
    AnalysisDescriptor descriptor = periodic_descriptor("membrane-leaflets")
                                        .with_parameter("connection_distance", float_parameter(connection_distance))
                                        .with_parameter("spatial_backend", backend_parameter(backend));
    return {std::move(descriptor), LeafletsBody{&sites, connection_distance, backend}};
}

// The descriptor records the settings but not the selections. `options` is copied into the body,
// so later changes to the caller's object do not reach the kernel.
RadialKernel radial_distribution_kernel(const core::AtomSelection& first, const core::AtomSelection& second,
                                        const RadialOptions& options) {
    AnalysisDescriptor descriptor = periodic_descriptor("radial-distribution")
                                        .with_parameter("minimum_distance", float_parameter(options.minimum_distance))
                                        .with_parameter("maximum_distance", float_parameter(options.maximum_distance))
                                        .with_parameter("bins", count_parameter(options.bins))
                                        .with_parameter("volume", ParameterValue::floating(options.volume))
                                        .with_parameter("spatial_backend", backend_parameter(options.spatial_backend));
    return {std::move(descriptor), RadialBody{&first, &second, options}};
}

CoordinationKernel coordination_numbers_kernel(const core::AtomSelection& first, const core::AtomSelection& second,
                                               float minimum_distance, float maximum_distance,
                                               spatial::SpatialBackend backend) {
    AnalysisDescriptor descriptor = periodic_descriptor("coordination-numbers")
                                        .with_parameter("minimum_distance", float_parameter(minimum_distance))
                                        .with_parameter("maximum_distance", float_parameter(maximum_distance))
                                        .with_parameter("spatial_backend", backend_parameter(backend));
    // Both distances are floats passed by position, minimum first, so swapping them would still
    // compile.
    return {std::move(descriptor),
            CoordinationBody{&first, &second, CoordinationOptions{minimum_distance, maximum_distance, backend}}};
}

DensityMapKernel density_map_kernel(std::span<const double> weights, const DensityGridSpec& grid) {
    AnalysisDescriptor descriptor = AnalysisDescriptor::named("density-map")
                                        .with_parameter("origin", float_list(grid.origin))
                                        .with_parameter("spacing", float_list(grid.spacing))
                                        .with_parameter("shape", count_list(grid.shape));
    return {std::move(descriptor), DensityMapBody{weights, grid}};
}

// A new option that changes the result needs its own with_parameter line here; the body receives
// the whole options object, but the descriptor shows just what is listed.
LinearDensityKernel linear_density_kernel(std::span<const double> weights, const LinearDensityOptions& options) {
    AnalysisDescriptor descriptor =
        AnalysisDescriptor::named("linear-density")
            .with_parameter("axis", ParameterValue::text(std::string(axis_debug_name(options.axis))))
            .with_parameter("minimum", float_parameter(options.minimum))
            .with_parameter("maximum", float_parameter(options.maximum))
            .with_parameter("bins", count_parameter(options.bins));
    return {std::move(descriptor), LinearDensityBody{weights, options}};
}

// The memory limit is recorded beside the geometric settings, so runs that differ in that limit
// alone have different parameters, while runs that differ only in axis, start or end have equal
// ones.
PoreProfileKernel pore_profile_kernel(std::span<const float> radii, const PoreProfileOptions& options) {
    AnalysisDescriptor descriptor =
        AnalysisDescriptor::named("pore-profile")
            .with_parameter("samples", count_parameter(options.samples))
            .with_parameter("search_radius", float_parameter(options.search_radius))
            .with_parameter("grid_spacing", float_parameter(options.grid_spacing))
            .with_parameter("probe_radius", float_parameter(options.probe_radius))
            .with_parameter("memory_limit_bytes", count_parameter(options.memory_limit_bytes));
    return {std::move(descriptor), PoreProfileBody{radii, options}};
}

}  // namespace korvalin::analysis::governed

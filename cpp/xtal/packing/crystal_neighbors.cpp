/*
 * Finds the atom pairs between a model and its symmetry images within a cutoff. The collector
 * walks operations, source atoms and lattice shifts, and fills a batch of images whose size
 * follows from the memory budget. Each full batch, and the remainder at the end, goes to Search,
 * which runs a spatial query of the model atoms against the images. Every hit passes through a
 * test that compares the contact with its inverse description and keeps one of the two. Results
 * and cached inverses persist across batches, while the point list and index are rebuilt for each.
 */
#include "xtal/packing/crystal_neighbors.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "core/selection/atom_selection.hpp"
#include "spatial/queries/indices.hpp"
#include "spatial/queries/visit.hpp"
#include "xtal/packing/crystal_images.hpp"
#include "xtal/symmetry/diagnostics.hpp"

namespace korvalin::xtal {
namespace {

using Translation3 = std::array<std::int32_t, 3>;

core::Diagnostic neighbors_error(std::uint16_t code) { return core::Diagnostic(core::Code::error(code)); }

// One generated image (40 bytes).
struct CrystalImage {
    std::uint64_t operation = 0;
    std::uint32_t atom = 0;
    Translation3 translation{};
    std::array<float, 3> position{};
    std::uint32_t pad = 0;
};
// The batch reservation charges 40 bytes per image, so a change of layout has to change that
// figure too.
static_assert(sizeof(CrystalImage) == 40);

// The inverse of one operation as the canonical-side test needs it: the
// index u of the inverse operation and the lattice offset d0 of
// -W^-1 w against u's translation; for a translation n the inverse image is
// (u, d0 - W^-1 n).
struct Inverse {
    std::uint64_t operation = 0;
    Rotation rotation{};
    std::array<std::int64_t, 3> offset{};
};

// Builds W^-1 in integers and -W^-1 w in exact rationals, then looks for the listed operation that
// equals this inverse up to a lattice translation. For a two-fold screw with W = diag(-1, 1, -1)
// and w = (0, 1/2, 0), -W^-1 w is (0, -1/2, 0); the operation itself matches, with offset (0, -1,
// 0). Fails when the set lists no such operation.
std::expected<Inverse, core::Diagnostic> inverse_of(const SymmetrySet& symmetry, std::size_t o) {
    const SymmetryOperation& op = symmetry.operations[o];
    const Rotation& w = op.rotation;
    const __int128 det = determinant(w);
    // Only a determinant of 1 or -1 gives an integer matrix an integer inverse, and it makes the
    // division by d below exact.
    if (det != 1 && det != -1) return std::unexpected(symmetry_error("symmetry rotation has no integer inverse"));
    const auto d = static_cast<std::int64_t>(det);
    Rotation inv{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // The adjugate: the cofactor of (j, i).
            const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            // The cyclic row and column indices already carry the alternating sign of the
            // cofactor, so no separate sign factor is applied.
            const std::int64_t cofactor = std::int64_t{w[r0][c0]} * w[r1][c1] - std::int64_t{w[r0][c1]} * w[r1][c0];
            const std::int64_t value = cofactor / d;
            if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
                return std::unexpected(symmetry_capacity());
            }
            inv[i][j] = static_cast<std::int32_t>(value);
        }
    }
    Translation base{};
    for (int i = 0; i < 3; ++i) {
        Rational sum = Rational::integer(0);
        for (int j = 0; j < 3; ++j) {
            auto term = checked_mul(op.translation[j], inv[i][j]);
            if (!term) return std::unexpected(symmetry_capacity());
            auto next = checked_add(sum, *term);
            if (!next) return std::unexpected(symmetry_capacity());
            sum = *next;
        }
        auto negated = checked_sub(Rational::integer(0), sum);
        if (!negated) return std::unexpected(symmetry_capacity());
        base[i] = *negated;
    }
    for (std::size_t u = 0; u < symmetry.operations.size(); ++u) {
        const SymmetryOperation& candidate = symmetry.operations[u];
        // Several operations can share a rotation and differ in translation, as in a centred
        // lattice, so a rotation match alone does not end the search.
        if (candidate.rotation != inv) continue;
        Inverse out{u, inv, {}};
        bool whole = true;
        for (int i = 0; i < 3 && whole; ++i) {
            auto diff = checked_sub(base[i], candidate.translation[i]);
            if (!diff) return std::unexpected(symmetry_capacity());
            // A fractional difference means that this candidate is another operation, not a
            // lattice shift of the inverse. The loop then stops and the partly filled offset is
            // discarded.
            whole = diff->is_integer();
            out.offset[i] = diff->numerator;
        }
        if (whole) return out;
    }
    return std::unexpected(symmetry_error("explicit symmetry representatives are not closed under inversion"));
}

// The search state shared by the batches.
class Search {
public:
    // Keeps references to the symmetry set, prepared images, options and context, so all four must
    // outlive the search. The output reservation is owned and grows with the results.
    Search(const SymmetrySet& symmetry, const PreparedImages& prepared, const CrystalSearchOptions& options,
           const core::ExecutionContext& context, double cutoff, core::MemoryReservation output)
        : symmetry_(symmetry),
          prepared_(prepared),
          options_(options),
          context_(context),
          cutoff_(static_cast<float>(cutoff)),
          output_(std::move(output)),
          inverses_(symmetry.operations.size()) {}

    std::expected<void, core::Diagnostic> search_batch(std::span<const CrystalImage> images);
    // Callable only on an rvalue, since it empties the result list and ends the useful life of the
    // search.
    std::vector<CrystalNeighbor> take() && { return std::move(result_); }

private:
    void visit(std::uint32_t i, std::uint32_t j, float d2);
    std::expected<void, core::Diagnostic> decide(std::uint32_t source, const CrystalImage& image, float d2);
    std::expected<void, core::Diagnostic> grow();

    const SymmetrySet& symmetry_;
    const PreparedImages& prepared_;
    const CrystalSearchOptions& options_;
    const core::ExecutionContext& context_;
    float cutoff_;
    core::MemoryReservation output_;
    // One slot per operation, empty until the first contact through that operation needs its
    // inverse. A failure is cached like a success.
    std::vector<std::optional<std::expected<Inverse, core::Diagnostic>>> inverses_;
    std::vector<CrystalNeighbor> result_;
    // The batch being searched.
    std::span<const CrystalImage> images_;
    std::uint32_t sources_ = 0;
    // The first error raised inside the pair callback, which has no return value to report it
    // with.
    std::optional<core::Diagnostic> failure_;
};

// Makes room for at least 256 more records, or doubles the list, so capacity requests run 256,
// 512, 1024. The budget is charged before the allocation, and allocation exceptions become
// diagnostics instead of leaving the search.
std::expected<void, core::Diagnostic> Search::grow() {
    const std::size_t length = result_.size();
    const std::size_t more = std::max<std::size_t>(256, length);
    if (auto grown = output_.try_grow(40 * std::uint64_t{more}); !grown) {
        return std::unexpected(neighbors_error(1902).with_context("reason", grown.error().message()));
    }
    try {
        result_.reserve(length + more);
    } catch (const std::length_error&) {
        return std::unexpected(neighbors_error(1902).with_context(
            "reason", "memory allocation failed because the computed capacity exceeded the collection's maximum"));
    } catch (const std::bad_alloc&) {
        return std::unexpected(neighbors_error(1902).with_context(
            "reason", "memory allocation failed because the memory allocator returned an error"));
    }
    return {};
}

// Decides whether one hit is recorded. An image of atom m under (o, n) near atom l is the same
// contact as an image of l under the inverse (u, d) near m, so the two descriptions are compared
// and only the smaller one is stored.
std::expected<void, core::Diagnostic> Search::decide(std::uint32_t source, const CrystalImage& image, float d2) {
    const std::uint32_t l = prepared_.sources[source].atom;
    const std::uint32_t m = image.atom;
    // An atom that coincides with its own image, through the identity or on a special position, is
    // not a contact. Two different atoms at the same place still count as one.
    if (d2 <= 0x1p-52f && l == m) return {};
    auto& cached = inverses_[image.operation];
    if (!cached) cached = inverse_of(symmetry_, image.operation);
    if (!*cached) return std::unexpected(cached->error());
    const Inverse& inverse = **cached;
    Translation3 d{};
    for (int i = 0; i < 3; ++i) {
        std::int64_t v = inverse.offset[i];
        // Evaluates d = offset - W^-1 n in 64 bits, so the range can be tested before narrowing.
        // For the screw axis with offset (0, -1, 0), n = (0, 0, 0) gives d = (0, -1, 0), and n =
        // (0, -1, 0) gives d = (0, 0, 0).
        for (int j = 0; j < 3; ++j) v -= std::int64_t{inverse.rotation[i][j]} * image.translation[j];
        if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
            return std::unexpected(symmetry_capacity());
        }
        d[i] = static_cast<std::int32_t>(v);
    }
    const auto own = std::tie(l, image.operation, image.translation);
    const auto other = std::tie(m, inverse.operation, d);
    // Equality must pass: a contact that is its own inverse, such as an atom and its copy across a
    // two-fold axis, has just one description and would otherwise vanish. For an atom and its own
    // screw image, n = (0, -1, 0) is kept and n = (0, 0, 0) dropped. Within the unmoved model only
    // pairs with l < m remain.
    if (!(own <= other)) return {};
    // Growing here, before push_back, keeps the vector from reallocating on its own beyond the
    // memory charged for it.
    if (result_.size() == result_.capacity()) {
        if (auto grown = grow(); !grown) return grown;
    }
    result_.push_back(CrystalNeighbor{image.operation, static_cast<double>(d2), l, m, image.translation});
    return {};
}

// Runs once per pair the spatial search reports. Index i is a position in the source list, not an
// atom row, and j counts past the sources: with 1000 sources, j = 1005 is image 5 of the batch.
// After a failure the remaining pairs are ignored.
void Search::visit(std::uint32_t i, std::uint32_t j, float d2) {
    if (failure_) return;
    auto decided = decide(i, images_[j - sources_], d2);
    if (!decided) failure_ = std::move(decided.error());
}

// Searches one batch. Points are laid out as all sources followed by all images, and this order is
// what lets visit turn an index back into an image. The batch is only borrowed, so it must stay
// unchanged until the call returns.
std::expected<void, core::Diagnostic> Search::search_batch(std::span<const CrystalImage> images) {
    const std::uint64_t s = prepared_.sources.size();
    const std::uint64_t h = images.size();
    // Point indices are 32-bit, so sources and images together have to fit that range.
    if (s + h > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(neighbors_error(6017));
    auto points_reservation = reserve(context_, 12 * (s + h));
    if (!points_reservation) return std::unexpected(std::move(points_reservation.error()));
    std::vector<spatial::Position> points;
    points.reserve(s + h);
    for (const SourcePosition& source : prepared_.sources) points.push_back(source.position);
    // Only sources within the cutoff of the batch's box can meet its images.
    std::array<float, 3> lo{}, hi{};
    lo.fill(std::numeric_limits<float>::infinity());
    hi.fill(-std::numeric_limits<float>::infinity());
    for (const CrystalImage& image : images) {
        points.push_back(image.position);
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], image.position[k]);
            hi[k] = std::max(hi[k], image.position[k]);
        }
    }
    std::vector<std::uint32_t> near;
    for (std::uint32_t i = 0; i < s; ++i) {
        const auto& p = points[i];
        bool inside = true;
        // Cheap rejection by the batch's Cartesian box, widened by the cutoff on each side. It can
        // let through atoms without a contact but leaves the exact distance test to the spatial
        // search.
        for (int k = 0; k < 3 && inside; ++k) inside = p[k] >= lo[k] - cutoff_ && p[k] <= hi[k] + cutoff_;
        if (inside) near.push_back(i);
    }
    // The loop above collected the indices in ascending order, which from_sorted relies on.
    const core::AtomSelection queries = core::AtomSelection::from_sorted(std::move(near));
    const core::AtomSelection targets =
        core::AtomSelection::range(static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(s + h));
    auto workspace = spatial::IndexWorkspace::create(queries, targets, s + h, context_);
    if (!workspace) return std::unexpected(workspace.error().into_diagnostic());
    spatial::SpatialOptions spatial_options;
    spatial_options.backend = options_.backend;
    // Queries are sources and targets are images, so pairs of two sources or of two images are not
    // requested. Contacts inside the model still appear, through the images made by the identity
    // operation.
    const spatial::PairSearchRequest request{points, nullptr, queries, targets, context_, spatial_options, cutoff_};
    images_ = images;
    sources_ = static_cast<std::uint32_t>(s);
    auto visited = spatial::visit_indices(request, workspace->queries(), workspace->targets(),
                                          [this](std::uint32_t i, std::uint32_t j, float d2) { visit(i, j, d2); });
    if (!visited) return std::unexpected(visited.error().into_diagnostic());
    // Checked after the visit itself, because a failed decision does not stop the spatial search
    // or make it report an error.
    if (failure_) return std::unexpected(std::move(*failure_));
    return {};
}

}  // namespace

std::expected<std::vector<CrystalNeighbor>, core::Diagnostic> collect_crystal_neighbors(
    const core::Structure& structure, const SymmetrySet& symmetry, std::uint32_t model,
    const CrystalSearchOptions& options, const core::ExecutionContext& context, double cutoff) {
    // A zero-byte reservation that serves as the handle Search grows as results arrive.
    auto output = reserve(context, 0);
    if (!output) return std::unexpected(std::move(output.error()));
    auto prepared = prepare_images(structure, symmetry, model, context, cutoff);
    if (!prepared) return std::unexpected(std::move(prepared.error()));

    const std::uint64_t remaining = context.memory() ? context.memory()->available() : 0;
    // A batch may use a quarter of the budget left after the sources were charged, which leaves
    // the rest for points, index and results. With 4,000,000 bytes available that is 1,000,000
    // bytes, or 25,000 images unless kImageBatchLimit is lower. The floor of 40 bytes keeps room
    // for one image when little is left.
    const std::uint64_t bytes = std::max<std::uint64_t>(40, remaining / 4);
    const std::uint64_t capacity = std::min<std::uint64_t>(kImageBatchLimit, bytes / 40);
    auto batch_reservation = reserve(context, 40 * capacity);
    if (!batch_reservation) return std::unexpected(std::move(batch_reservation.error()));
    std::vector<CrystalImage> batch;
    // Reserved once at full capacity; the batch is emptied as soon as it reaches that size, so it
    // never reallocates past its charge.
    batch.reserve(capacity);

    Search search(symmetry, *prepared, options, context, cutoff, std::move(*output));
    const std::uint64_t s = prepared->sources.size();
    std::uint64_t candidates = 0;
    const CellTransform& cell = prepared->cell;
    for (std::size_t o = 0; o < symmetry.operations.size(); ++o) {
        const SymmetryOperation& op = symmetry.operations[o];
        Vector3 w{};
        for (int k = 0; k < 3; ++k) {
            w[k] =
                static_cast<double>(op.translation[k].numerator) / static_cast<double>(op.translation[k].denominator);
        }
        for (const SourcePosition& source : prepared->sources) {
            // Polled once per source atom and operation, not per lattice shift.
            if (context.is_cancelled()) {
                return std::unexpected(neighbors_error(1904).with_context("reason", "execution cancelled"));
            }
            Vector3 p{};
            for (int k = 0; k < 3; ++k) {
                p[k] = op.rotation[k][0] * source.fractional[0] + op.rotation[k][1] * source.fractional[1] +
                       op.rotation[k][2] * source.fractional[2] + w[k];
            }
            auto ranges = image_ranges(p, prepared->lower, prepared->upper, prepared->margin);
            if (!ranges) return std::unexpected(std::move(ranges.error()));
            const auto& [ra, rb, rc] = *ranges;
            // The counters are 64-bit so that a range ending at the 32-bit maximum can still step
            // past its end and terminate.
            for (std::int64_t a = ra.start; a <= ra.end; ++a) {
                for (std::int64_t b = rb.start; b <= rb.end; ++b) {
                    for (std::int64_t c = rc.start; c <= rc.end; ++c) {
                        // The limit counts candidate pairs, not images: each image adds the number
                        // of source atoms. With 1000 sources, 20 images make 20,000. The count is
                        // taken before the image is built, so an oversized search stops early.
                        if (__builtin_add_overflow(candidates, s, &candidates))
                            return std::unexpected(neighbors_error(6017));
                        if (candidates > options.limit) {
                            return std::unexpected(neighbors_error(6017).with_context("limit", options.limit));
                        }
                        // The shift is added in double precision, and only the final Cartesian
                        // position is narrowed to float for the spatial search.
                        const Vector3 shifted{p[0] + static_cast<double>(a), p[1] + static_cast<double>(b),
                                              p[2] + static_cast<double>(c)};
                        const Vector3 x = cell.to_cartesian(shifted);
                        batch.push_back(CrystalImage{
                            o,
                            source.atom,
                            {static_cast<std::int32_t>(a), static_cast<std::int32_t>(b), static_cast<std::int32_t>(c)},
                            {static_cast<float>(x[0]), static_cast<float>(x[1]), static_cast<float>(x[2])},
                            0});
                        if (batch.size() == capacity) {
                            auto searched = search.search_batch(batch);
                            if (!searched) return std::unexpected(std::move(searched.error()));
                            batch.clear();
                        }
                    }
                }
            }
        }
    }
    // The last batch is rarely full and would otherwise go unsearched.
    if (!batch.empty()) {
        auto searched = search.search_batch(batch);
        if (!searched) return std::unexpected(std::move(searched.error()));
    }
    // Records keep the order in which batches and the spatial search delivered them; they are not
    // sorted here.
    return std::move(search).take();
}

}  // namespace korvalin::xtal

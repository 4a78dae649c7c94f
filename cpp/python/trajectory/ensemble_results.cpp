// korvalin.trajectory result classes of the ensemble analyses: immutable
// objects around one copy of a result record. The large records (PCA,
// k-means, clusterings, diffusion maps, block and MSD series) are shared
// between the object and nothing else; every array property returns a new
// read-only copy, so a caller can never write into the record.
#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/common/repr_text.hpp"
#include "python/trajectory/ensembles.hpp"

namespace nb = nanobind;

namespace korvalin::python::trajectory {

namespace {

// A property read through this holder can't change the record, because the pointer is to const R.
// Copying the holder copies only the pointer, never the arrays behind it. Each alias below uses a
// different R and is therefore a distinct C++ type, which matters because nanobind maps one C++
// type to one Python class. Two results with the same record type could not have separate classes
// this way.
template <class R>
struct Shared {
    // Set once in share and dereferenced without a null check by every property below, so a holder
    // must not be built without a record.
    std::shared_ptr<const R> record;
    // Stays zero for the other records. The centres are one flat list, and table needs this count
    // to cut it into rows.
    std::size_t clusters = 0;  // k-means: the number of centre rows
};

using PyPca = Shared<traj::PcaResult>;
using PyKMeans = Shared<traj::KMeans>;
using PyClustering = Shared<traj::Clustering>;
using PyDiffusionMap = Shared<traj::DiffusionMap>;
using PyConvergence = Shared<std::vector<traj::ConvergenceBlock>>;
using PyMsd = Shared<std::vector<traj::MeanSquaredDisplacement>>;

// A small result held by value instead of through a shared record. Reading atoms converts the
// vector to a new Python list, so changing that list leaves the object as it was.
struct PyGroupVariance {
    std::vector<std::uint64_t> atoms;
    std::array<double, 3> variance_by_axis{};
    double rms_fluctuation = 0.0;
};
struct PyHarmonicSimilarity {
    traj::HarmonicSimilarity value;
};
struct PyPathSimilarity {
    traj::PathSimilarity value;
};

// Moves the record to the heap without copying its arrays, then lets nanobind move the small
// holder into a new Python instance. The cast needs the class for Shared<R> to be registered
// already, so add_ensemble_classes has to run before the first result is built. It creates a
// Python object, so the interpreter lock must be held.
template <class R>
nb::object share(R record, std::size_t clusters = 0) {
    return nb::cast(Shared<R>{std::make_shared<const R>(std::move(record)), clusters});
}

// A table of `rows` rows stored row-major; no rows give (0, 0).
nb::object table(std::size_t rows, const std::vector<double>& values) {
    // The column count comes from the data: six values in two rows give three columns. Testing
    // rows first avoids a division by zero. A remainder isn't lost silently: seven values in two
    // rows also give three columns, but matrix then compares six cells with seven values and
    // throws.
    const std::size_t columns = rows == 0 ? 0 : values.size() / rows;
    // With no rows an empty list is passed whatever values holds, so the size check in matrix sees
    // zero cells and zero values. Otherwise the by-value parameter of matrix makes the copy, and
    // the record keeps its own data.
    return matrix(rows, columns, rows == 0 ? std::vector<double>{} : values);
}

// One field of every row of a series, as a read-only array.
template <class Row, class Field>
nb::object column(const std::vector<Row>& rows, Field Row::* field) {
    // Field is deduced from the member pointer and selects the overload of vector, so a double
    // member gives a float64 array and a 64-bit unsigned member a uint64 array. A member of
    // another type would not compile until vector had an overload for it. Row order is kept, so
    // entry i of every column describes the same row.
    std::vector<Field> values;
    values.reserve(rows.size());
    for (const Row& row : rows) values.push_back(row.*field);
    return vector(std::move(values));
}

}  // namespace

// Taking the argument by value serves both kinds of caller: a field of a const record is copied,
// while a temporary or moved vector hands over its buffer without a copy.
nb::object vector(std::vector<double> values) {
    // The length is read before the move. Inside the call below the order of evaluation is not
    // fixed, and a moved-from vector would report the wrong length.
    const std::size_t n = values.size();
    return geometry::owned_readonly_array(std::move(values), {n});
}

// Used for labels, component numbers, frame lags and counts, which stay exact as integers where a
// double would round above 2^53.
nb::object vector(std::vector<std::uint64_t> values) {
    const std::size_t n = values.size();
    return geometry::owned_readonly_array(std::move(values), {n});
}

// The values are taken row by row and must fill the shape exactly: a 2 by 3 matrix accepts six
// values and nothing else. A shape with a zero side is accepted with an empty list.
nb::object matrix(std::size_t rows, std::size_t columns, std::vector<double> values) {
    std::size_t cells = 0;
    // The overflow test has to come first. With a 64-bit size, 2^32 rows of 2^32 columns wrap to
    // zero cells, which would otherwise match an empty list and export a huge shape over no
    // memory.
    if (__builtin_mul_overflow(rows, columns, &cells) || cells != values.size()) {
        throw nb::value_error("cannot reshape the values into the requested matrix");
    }
    return geometry::owned_readonly_array(std::move(values), {rows, columns});
}

nb::object pca_object(traj::PcaResult result) { return share(std::move(result)); }
// The caller must pass the true number of centre rows, because nothing here compares it with the
// record. Twelve stored values with a count of three read as three centres of four features; a
// wrong count of four would divide evenly too and read as four centres of three.
nb::object kmeans_object(traj::KMeans result, std::size_t clusters) { return share(std::move(result), clusters); }
nb::object clustering_object(traj::Clustering result) { return share(std::move(result)); }
nb::object diffusion_object(traj::DiffusionMap result) { return share(std::move(result)); }
nb::object convergence_object(std::vector<traj::ConvergenceBlock> blocks) { return share(std::move(blocks)); }
nb::object msd_object(std::vector<traj::MeanSquaredDisplacement> rows) { return share(std::move(rows)); }

// Only the atom list is worth moving; the three variances and the fluctuation are plain numbers
// and are copied. The values are matched to the fields of PyGroupVariance by position, so
// reordering that struct means reordering this line.
nb::object group_variance_object(traj::GroupVariance group) {
    return nb::cast(PyGroupVariance{std::move(group.atoms), group.variance_by_axis, group.rms_fluctuation});
}
nb::object harmonic_object(const traj::HarmonicSimilarity& value) { return nb::cast(PyHarmonicSimilarity{value}); }
nb::object path_object(const traj::PathSimilarity& value) { return nb::cast(PyPathSimilarity{value}); }

// Creates each class under the korvalin.trajectory scope and then hands it with the module to
// attach, in the same three steps throughout: construct, add properties, attach. The classes don't
// depend on one another, so the order of the blocks is free. None of them defines a constructor,
// so instances come only from the object functions above.
void add_ensemble_classes(nb::module_& m) {
    const nb::handle scope = declared_scope("korvalin.trajectory");

    // The array lambdas return nb::object, which nanobind would show in a generated signature as a
    // bare object. The nb::sig texts therefore carry the dtype, and must be changed by hand
    // together with the type of the field they describe.
    nb::class_<PyPca> pca(scope, "Pca", "Principal components of a set of observations.");
    // Each read of an array property allocates and copies, so Python code that loops over entries
    // should fetch the array once. The two tables take their row counts from different fields:
    // kept() for the components and frames for the projections. With five frames and ten
    // projection values, table derives two columns. If no component was kept, components has shape
    // (0, 0) and the feature count is visible only in the repr.
    pca.def_prop_ro(
           "mean", [](const PyPca& p) { return vector(p.record->mean); }, "The mean of every feature.",
           nb::sig("def mean(self, /) -> numpy.typing.NDArray[numpy.float64]"))
        .def_prop_ro(
            "eigenvalues", [](const PyPca& p) { return vector(p.record->eigenvalues); }, "Eigenvalues, largest first.",
            nb::sig("def eigenvalues(self, /) -> numpy.typing.NDArray[numpy.float64]"))
        .def_prop_ro(
            "components", [](const PyPca& p) { return table(p.record->kept(), p.record->components); },
            "One axis per component, `(components, features)`, each with a canonical sign.",
            nb::sig("def components(self, /) -> numpy.typing.NDArray[numpy.float64]"))
        .def_prop_ro(
            "projections",
            [](const PyPca& p) { return table(static_cast<std::size_t>(p.record->frames), p.record->projections); },
            "Each observation's coordinates on the components, `(observations, components)`.",
            nb::sig("def projections(self, /) -> numpy.typing.NDArray[numpy.float64]"))
        .def("__repr__", [](const PyPca& p) {
            // Reads the stored counts and builds no array, so printing a large result stays cheap.
            return "Pca(components=" + std::to_string(p.record->kept()) +
                   ", features=" + std::to_string(p.record->features) +
                   ", observations=" + std::to_string(p.record->frames) + ")";
        });
    attach(m, pca);

    // The record's graph_components list has one entry per observation, so its length also serves
    // as the observation count, both for the rows of coordinates and in the repr.
    nb::class_<PyDiffusionMap> diffusion(scope, "DiffusionMap", "A diffusion-map embedding of an affinity geometry.");
    diffusion
        .def_prop_ro(
            "eigenvalues", [](const PyDiffusionMap& d) { return vector(d.record->eigenvalues); },
            "Non-constant eigenvalues, largest first.",
            nb::sig("def eigenvalues(self, /) -> numpy.typing.NDArray[numpy.float64]"))
        .def_prop_ro(
            "coordinates",
            [](const PyDiffusionMap& d) { return table(d.record->graph_components.size(), d.record->coordinates); },
            "Observation coordinates after the diffusion time, `(observations, dimensions)`.",
            nb::sig("def coordinates(self, /) -> numpy.typing.NDArray[numpy.float64]"))
        .def_prop_ro(
            "graph_components", [](const PyDiffusionMap& d) { return vector(d.record->graph_components); },
            "The connected component of the affinity graph each observation lies in.",
            nb::sig("def graph_components(self, /) -> numpy.typing.NDArray[numpy.uint64]"))
        .def("__repr__", [](const PyDiffusionMap& d) {
            return "DiffusionMap(dimensions=" + std::to_string(d.record->dimensions()) +
                   ", observations=" + std::to_string(d.record->graph_components.size()) + ")";
        });
    attach(m, diffusion);

    // The row count of the centres comes from the holder, not from the record. The scalar
    // properties need no nb::sig, since nanobind derives their types from the lambda's return
    // type.
    nb::class_<PyKMeans> kmeans(scope, "KMeans", "A k-means partition.");
    kmeans
        .def_prop_ro(
            "labels", [](const PyKMeans& k) { return vector(k.record->labels); }, "The cluster of each observation.",
            nb::sig("def labels(self, /) -> numpy.typing.NDArray[numpy.uint64]"))
        .def_prop_ro(
            "centres", [](const PyKMeans& k) { return table(k.clusters, k.record->centres); },
            "The mean of each cluster, `(clusters, features)`.",
            nb::sig("def centres(self, /) -> numpy.typing.NDArray[numpy.float64]"))
        .def_prop_ro(
            "inertia", [](const PyKMeans& k) { return k.record->inertia; },
            "Sum of squared distances to the assigned centres.")
        .def_prop_ro(
            "iterations", [](const PyKMeans& k) { return k.record->iterations; }, "Iterations needed to converge.")
        .def("__repr__", [](const PyKMeans& k) {
            return "KMeans(clusters=" + std::to_string(k.clusters) +
                   ", observations=" + std::to_string(k.record->labels.size()) +
                   ", inertia=" + repr_text::number(k.record->inertia) +
                   ", iterations=" + std::to_string(k.record->iterations) + ")";
        });
    attach(m, kmeans);

    // The length of this object is its number of clusters, not of observations. Python also uses
    // it for truth testing, so a partition without clusters, such as a DBSCAN result that is all
    // noise, is false in an if statement.
    nb::class_<PyClustering> clustering(scope, "Clustering",
                                        "A partition into clusters, each with a medoid representative.");
    // The members and medoids come back as Python lists, built by nanobind's vector conversion on
    // every read, while the labels come back as a read-only array.
    clustering
        .def_prop_ro(
            "labels",
            [](const PyClustering& c) {
                // The record marks noise by an empty optional, which an integer array can't hold.
                // The labels are therefore turned into signed numbers with -1 for the empty ones:
                // cluster 0, noise, cluster 1 becomes 0, -1, 1.
                std::vector<std::int64_t> labels;
                labels.reserve(c.record->labels.size());
                // Labels are capped at the largest signed value. Without the cap, a label of 2^63
                // or more would turn negative in the cast, and 2^64 - 1 would read as -1, the
                // noise mark.
                constexpr std::uint64_t top = std::numeric_limits<std::int64_t>::max();
                for (const auto& label : c.record->labels) {
                    labels.push_back(label ? static_cast<std::int64_t>(std::min(*label, top)) : -1);
                }
                const std::size_t n = labels.size();
                // The vector overloads take only doubles and unsigned integers, so the signed
                // labels go to the array maker directly.
                return geometry::owned_readonly_array(std::move(labels), {n});
            },
            "The cluster of each observation; `-1` marks DBSCAN noise.",
            nb::sig("def labels(self, /) -> numpy.typing.NDArray[numpy.int64]"))
        .def_prop_ro(
            "members", [](const PyClustering& c) { return c.record->members; },
            "The sorted observation indices of each cluster.")
        .def_prop_ro(
            "medoids", [](const PyClustering& c) { return c.record->medoids; },
            "The member of each cluster with the least total distance to the others.")
        .def("__len__", [](const PyClustering& c) { return c.record->members.size(); })
        .def("__repr__", [](const PyClustering& c) {
            const auto& labels = c.record->labels;
            // The noise count is not stored; it is found by counting the empty labels on each
            // call, in time proportional to the observations.
            const auto noise = std::count_if(labels.begin(), labels.end(), [](const auto& l) { return !l; });
            return "Clustering(clusters=" + std::to_string(c.record->members.size()) +
                   ", observations=" + std::to_string(labels.size()) + ", noise=" + std::to_string(noise) + ")";
        });
    attach(m, clustering);

    // The record is a list of rows, one struct per lag, and each property gathers one field across
    // all rows. The three arrays therefore have equal length, which is also the length of the
    // object.
    nb::class_<PyMsd> msd(scope, "MeanSquaredDisplacement", "Mean squared displacement by frame lag.");
    msd.def_prop_ro(
           "lag", [](const PyMsd& s) { return column(*s.record, &traj::MeanSquaredDisplacement::lag); },
           "The frame lag of each row.", nb::sig("def lag(self, /) -> numpy.typing.NDArray[numpy.uint64]"))
        .def_prop_ro(
            "observations",
            [](const PyMsd& s) { return column(*s.record, &traj::MeanSquaredDisplacement::observations); },
            "How many atom-origin observations each row averages.",
            nb::sig("def observations(self, /) -> numpy.typing.NDArray[numpy.uint64]"))
        .def_prop_ro(
            "value", [](const PyMsd& s) { return column(*s.record, &traj::MeanSquaredDisplacement::value); },
            "Mean squared Cartesian displacement at each lag.",
            nb::sig("def value(self, /) -> numpy.typing.NDArray[numpy.float64]"))
        .def("__len__", [](const PyMsd& s) { return s.record->size(); })
        .def("__repr__",
             [](const PyMsd& s) { return "MeanSquaredDisplacement(lags=" + std::to_string(s.record->size()) + ")"; });
    attach(m, msd);

    // Laid out like the displacement series: a list of block structs read field by field. Entry i
    // of start, end, block_mean and cumulative_mean belongs to block i, and an empty series gives
    // four empty arrays and a length of zero.
    nb::class_<PyConvergence> convergence(scope, "Convergence", "Mean per-block and cumulative values of a series.");
    convergence
        .def_prop_ro(
            "start", [](const PyConvergence& c) { return column(*c.record, &traj::ConvergenceBlock::start); },
            "First observation of each block (inclusive).",
            nb::sig("def start(self, /) -> numpy.typing.NDArray[numpy.uint64]"))
        .def_prop_ro(
            "end", [](const PyConvergence& c) { return column(*c.record, &traj::ConvergenceBlock::end); },
            "Last observation of each block (exclusive).",
            nb::sig("def end(self, /) -> numpy.typing.NDArray[numpy.uint64]"))
        .def_prop_ro(
            "block_mean", [](const PyConvergence& c) { return column(*c.record, &traj::ConvergenceBlock::block_mean); },
            "The mean within each block.", nb::sig("def block_mean(self, /) -> numpy.typing.NDArray[numpy.float64]"))
        .def_prop_ro(
            "cumulative_mean",
            [](const PyConvergence& c) { return column(*c.record, &traj::ConvergenceBlock::cumulative_mean); },
            "The mean from the first observation through each block.",
            nb::sig("def cumulative_mean(self, /) -> numpy.typing.NDArray[numpy.float64]"))
        .def("__len__", [](const PyConvergence& c) { return c.record->size(); })
        .def("__repr__",
             [](const PyConvergence& c) { return "Convergence(blocks=" + std::to_string(c.record->size()) + ")"; });
    attach(m, convergence);

    nb::class_<PyGroupVariance> group(scope, "GroupVariance", "The coordinate variance of one atom group.");
    group
        .def_prop_ro(
            "atoms", [](const PyGroupVariance& g) { return g.atoms; }, "The atoms of the group, in the order given.")
        .def_prop_ro(
            "variance_by_axis",
            [](const PyGroupVariance& g) {
                // Copied into a vector because that is the container whose nanobind conversion is
                // included above. The result is a new Python list of three floats in the order x,
                // y, z.
                return std::vector<double>(g.variance_by_axis.begin(), g.variance_by_axis.end());
            },
            "Mean population variance along x, y and z over the group's atoms.")
        .def_prop_ro(
            "rms_fluctuation", [](const PyGroupVariance& g) { return g.rms_fluctuation; },
            "Square root of the sum of the three axis variances.")
        .def("__repr__", [](const PyGroupVariance& g) {
            return "GroupVariance(atoms=" + std::to_string(g.atoms.size()) +
                   ", rms_fluctuation=" + repr_text::number(g.rms_fluctuation) + ")";
        });
    attach(m, group);

    // All four numbers are read as stored. Nothing is recomputed here, so the relations the
    // property texts state between the terms, the distance and the similarity must already hold in
    // the record.
    nb::class_<PyHarmonicSimilarity> harmonic(scope, "HarmonicSimilarity",
                                              "A distance between two Gaussian models of an ensemble.");
    harmonic
        .def_prop_ro(
            "mean_term", [](const PyHarmonicSimilarity& h) { return h.value.mean_term; },
            "The mean-separation contribution to the distance.")
        .def_prop_ro(
            "covariance_term", [](const PyHarmonicSimilarity& h) { return h.value.covariance_term; },
            "The covariance-volume contribution to the distance.")
        .def_prop_ro(
            "distance", [](const PyHarmonicSimilarity& h) { return h.value.distance; },
            "The sum of the two terms (a Bhattacharyya distance).")
        .def_prop_ro(
            "similarity", [](const PyHarmonicSimilarity& h) { return h.value.similarity; },
            "`exp(-distance)`: one for identical models.")
        .def("__repr__", [](const PyHarmonicSimilarity& h) {
            return "HarmonicSimilarity(distance=" + repr_text::number(h.value.distance) +
                   ", similarity=" + repr_text::number(h.value.similarity) + ")";
        });
    attach(m, harmonic);

    // Holds two plain numbers by value and reads them as stored; neither the paths nor their
    // points are kept.
    nb::class_<PyPathSimilarity> path(scope, "PathSimilarity", "How far apart two paths are.");
    path.def_prop_ro(
            "hausdorff_distance", [](const PyPathSimilarity& p) { return p.value.hausdorff_distance; },
            "The Hausdorff distance between the paths in angstroms.")
        .def_prop_ro(
            "discrete_frechet_distance", [](const PyPathSimilarity& p) { return p.value.discrete_frechet_distance; },
            "The discrete Frechet distance between the paths in angstroms.")
        .def("__repr__", [](const PyPathSimilarity& p) {
            return "PathSimilarity(hausdorff_distance=" + repr_text::number(p.value.hausdorff_distance) +
                   ", discrete_frechet_distance=" + repr_text::number(p.value.discrete_frechet_distance) + ")";
        });
    attach(m, path);
}

}  // namespace korvalin::python::trajectory

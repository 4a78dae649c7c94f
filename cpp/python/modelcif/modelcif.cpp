// korvalin.modelcif: the confidence data of predicted models. PaeMatrix wraps
// a dense PAE matrix (zero-copy read-only views of its stored cells); the
// pLDDT functions classify a structure's per-atom "plddt" column into the
// four conventional bands.
#include <string_view>

#include "modelcif/dense/json.hpp"
#include "modelcif/dense/pae.hpp"
#include "modelcif/model/model_cif.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>

#include "core/annotation/atom_annotations.hpp"
#include "core/structure/structure_data.hpp"
#include "python/common/arguments.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/common/input_file.hpp"
#include "python/bindings.hpp"
#include "python/root/structure.hpp"

namespace nb = nanobind;

namespace korvalin::python {
namespace {

using modelcif::PaeElement;
using modelcif::PaeMatrix;

// A matrix moved into the object, or one a structure's ModelCIF value
// carries, held through that value.
struct PyPaeMatrix {
    // Gives Python access to predicted-error matrices and per-atom confidence bands, with as
    // little copying as the types allow. A matrix arrives either from read_pae_json, which parses
    // a file, or from pae, which points into the value a structure already holds. Both end in
    // wrap_shared, which places a shared pointer in a new Python object. Array views made from
    // that object keep it alive, and it in turn keeps the cells alive. bind_modelcif stores the
    // class in matrix_type, which must happen before a matrix is wrapped.
    std::shared_ptr<const PaeMatrix> matrix;
};

// Set once by bind_modelcif. It owns no reference, so the class object has to be kept alive
// elsewhere.
nb::handle matrix_type;

// Indexed by band code, 0 to 3, then by red, green and blue. The row order has to follow the codes
// plddt_bands returns.
constexpr std::uint8_t kColours[4][3] = {{255, 125, 69}, {255, 219, 19}, {101, 203, 243}, {0, 83, 214}};

// A read-only (n, n) view of the cells with `owner` as its base.
template <class T>
nb::object view_of(nb::handle owner, const PaeMatrix& m) {
    const std::size_t n = m.size();
    std::size_t shape[2] = {n, n};
    // The storage is reinterpreted, not converted, so T must have the width and format of the
    // stored element. cells_array ensures this by choosing T from element().
    const auto* data = reinterpret_cast<const T*>(m.storage().data());
    // The const element type makes the NumPy array read-only, and the reference policy prevents a
    // copy. With owner as the base, the Python matrix lives at least as long as the view, so the
    // data pointer stays valid.
    return nb::cast(nb::ndarray<nb::numpy, const T, nb::ndim<2>>(data, 2, shape, owner), nb::rv_policy::reference);
}

nb::object cells_array(nb::handle self) {
    // The method takes the raw handle and not a PyPaeMatrix reference because the view needs the
    // Python object itself as its owner.
    const PaeMatrix& m = *nb::cast<const PyPaeMatrix&>(self).matrix;
    switch (m.element()) {
        case PaeElement::Uint8: return view_of<std::uint8_t>(self, m);
        case PaeElement::Uint16: return view_of<std::uint16_t>(self, m);
        // The 16-bit cells are exported as uint16, and NumPy's own view method then reads the same
        // bits as float16. No value is converted and the memory is still shared.
        case PaeElement::Float16: return view_of<std::uint16_t>(self, m).attr("view")("float16");
        case PaeElement::Float32: return view_of<float>(self, m);
    }
    // Reached only if element() returns a value outside the four cases above.
    return nb::none();
}

// The element request of a quantise word.
std::uint8_t quantise_word(const std::optional<std::string>& word) {
    // No word and "exact" mean the same: the importer chooses the layout. The other words force
    // one. Matching is by exact spelling, so "UINT8" is refused.
    if (!word || *word == "exact") return modelcif::kAutomaticLayout;
    if (*word == "uint8") return static_cast<std::uint8_t>(PaeElement::Uint8);
    if (*word == "uint16") return static_cast<std::uint8_t>(PaeElement::Uint16);
    if (*word == "float16") return static_cast<std::uint8_t>(PaeElement::Float16);
    if (*word == "float32") return static_cast<std::uint8_t>(PaeElement::Float32);
    throw error::plain("KorvalinValueError", "quantise must be exact, uint8, uint16, float16 or float32, not " + *word);
}

// A new Python PaeMatrix sharing `matrix`.
nb::object wrap_shared(std::shared_ptr<const PaeMatrix> matrix) {
    // The storage is raw until the placement new has run, and only then may it be marked ready,
    // since that is what makes nanobind destroy the value with the object. Destroying it drops one
    // share of the matrix.
    nb::object object = nb::inst_alloc(matrix_type);
    new (nb::inst_ptr<PyPaeMatrix>(object)) PyPaeMatrix{std::move(matrix)};
    nb::inst_mark_ready(object);
    return object;
}

// A new Python PaeMatrix owning `matrix`.
nb::object wrap_matrix(PaeMatrix matrix) { return wrap_shared(std::make_shared<const PaeMatrix>(std::move(matrix))); }

nb::object read_pae_json(nb::handle path_argument, std::optional<std::string> quantise, nb::handle max_bytes) {
    const std::string path = arguments::text_path(path_argument, "path");
    // The default is 512 * 1024 * 1024 bytes, used when max_bytes is None.
    const std::uint64_t bound = arguments::optional_unsigned64(max_bytes, "max_bytes").value_or(536'870'912);
    // Resolved before the file is opened, so a misspelt word raises without any file access.
    const std::uint8_t request = quantise_word(quantise);
    // A missing or unreadable file: KorvalinIOError naming the path.
    const core::InputBuffer input = input_file::open(path);
    // Declared outside the unlocked block so that the result survives it; the optional allows it
    // to start empty and be assigned inside.
    std::optional<modelcif::Confidence<PaeMatrix>> imported;
    {
        // Parsing needs no Python object, so other threads can run meanwhile. The text comes from
        // input, which is declared outside this block and so outlives the parse.
        nb::gil_scoped_release unlocked;
        imported = modelcif::read_pae_json(input.as_text(), bound, request);
    }
    // The star unwraps the optional, which is filled by now, and the negation tests the import
    // result inside it. Leaving out the star would only test that the optional is filled and would
    // let failures through.
    if (!*imported) {
        // Text that is not a PAE document (an empty file included) is a
        // parse failure of the file, named with it; the other refusals are
        // about the values asked for.
        using Kind = modelcif::ConfidenceError::Kind;
        // The kind decides the Python exception type. Only the ParseError message gets the path
        // put in front of it.
        const Kind kind = imported->error().kind;
        if (kind == Kind::Json || kind == Kind::RowLength) {
            throw error::plain("ParseError", path + ": " + imported->error().message());
        }
        throw error::plain("KorvalinValueError", imported->error().message());
    }
    // Two unwrappings, the optional and then the result, reach the matrix, which is moved into the
    // new Python object so the cells are not duplicated.
    return wrap_matrix(std::move(**imported));
}

}  // namespace

void bind_modelcif(nb::module_& m) {
    nb::class_<PyPaeMatrix> cls(declared_scope("korvalin.modelcif"), "PaeMatrix",
                                "A square residue-pair predicted aligned error matrix, stored in its narrowest\n"
                                "exact layout. `array()` gives a read-only zero-copy view of the stored cells:\n"
                                "`uint8` or `uint16` fixed point (divide by `denominator`), or `float16` or\n"
                                "`float32` (`denominator` is 1).");
    // Must be set before a bound function can return a matrix, since wrap_shared allocates from
    // it.
    matrix_type = cls;
    // Returns a reference, so the getters below read the shared matrix without copying it. It
    // captures nothing, which lets each binding carry its own copy.
    auto of = [](const PyPaeMatrix& self) -> const PaeMatrix& { return *self.matrix; };
    cls.def_prop_ro(
           "size", [=](const PyPaeMatrix& s) { return of(s).size(); }, "Residues per side.")
        .def_prop_ro(
            "dtype", [=](const PyPaeMatrix& s) { return std::string(of(s).dtype()); },
            "`NumPy` dtype name of the stored cells.")
        .def_prop_ro(
            "denominator", [=](const PyPaeMatrix& s) { return of(s).denominator(); },
            "Fixed-point divisor of the stored cells; 1 for floating-point storage.")
        .def_prop_ro(
            "nbytes", [=](const PyPaeMatrix& s) { return of(s).nbytes(); }, "Bytes the cell buffer occupies.")
        .def_prop_ro(
            "is_exact", [=](const PyPaeMatrix& s) { return of(s).is_exact(); },
            "Whether every source value is reproduced exactly.")
        .def_prop_ro(
            "declared_maximum", [=](const PyPaeMatrix& s) { return of(s).declared_maximum(); },
            "Maximum error the producing model declared, when it stated one.")
        .def_prop_ro(
            "max_quantisation_error", [=](const PyPaeMatrix& s) { return of(s).max_quantisation_error(); },
            "Largest absolute difference between a source value and its stored value.")
        .def(
            "get",
            [=](const PyPaeMatrix& s, std::uint64_t row, std::uint64_t column) {
                // The lookup reports a position outside the matrix by an empty result, which
                // becomes an index error. That differs from row, which raises KorvalinValueError.
                auto value = of(s).get_f64(row, column);
                if (!value) throw error::index("PAE index out of range");
                return *value;
            },
            nb::arg("row"), nb::arg("column"), "The value at `(row, column)` as the source stated it.")
        .def(
            "row",
            [=](const PyPaeMatrix& s, std::uint64_t row) {
                const PaeMatrix& matrix = of(s);
                const std::uint64_t n = matrix.size();
                // The test has to come before the loop, which computes flat positions: with a size
                // of 3, row 3 would start at cell 9, one past the last.
                if (row >= n)
                    throw error::plain("KorvalinValueError", modelcif::ConfidenceError::outside(row, n, n).message());
                std::vector<float> values(n);
                // Cells lie row after row, so the flat position is row * n + c: for a size of 3,
                // row 1 and column 2 give cell 5.
                for (std::uint64_t c = 0; c < n; ++c) values[c] = matrix.decode_at(row * n + c);
                nb::list out;
                // Widening a float to double is exact, so the list holds the float32 values; a
                // source value of 0.1 shows as the float nearest to it.
                for (float v : values) out.append(nb::float_(static_cast<double>(v)));
                return out;
            },
            nb::arg("row"), nb::sig("def row(self, row: int) -> list[float]"),
            "Decodes row `row` to `float32`; this is a copy.")
        .def(
            "mean",
            [=](const PyPaeMatrix& s) {
                const auto n = of(s).size();
                // The whole matrix is the block with both ranges from 0 to n, so the mean shares
                // block_mean's handling of an empty range.
                return of(s).block_mean(0, n, 0, n);
            },
            "Mean over every cell.")
        .def(
            "block_mean",
            [=](const PyPaeMatrix& s, std::pair<std::uint64_t, std::uint64_t> rows,
                std::pair<std::uint64_t, std::uint64_t> columns) {
                // The ends are exclusive: rows (0, 2) and columns (2, 5) cover 2 * 3 = 6 cells.
                return of(s).block_mean(rows.first, rows.second, columns.first, columns.second);
            },
            nb::arg("rows"), nb::arg("columns"),
            "Mean of the rectangle `rows x columns` (half-open ranges), or None when empty.")
        .def("array", &cells_array,
             nb::sig("def array(self) -> numpy.typing.NDArray[numpy.uint8] | "
                     "numpy.typing.NDArray[numpy.uint16] | numpy.typing.NDArray[numpy.float16] | "
                     "numpy.typing.NDArray[numpy.float32]"),
             "The stored cells as a read-only `(size, size)` view, with no copy.")
        .def("__repr__", [=](const PyPaeMatrix& s) {
            const PaeMatrix& matrix = of(s);
            return "PaeMatrix(size=" + std::to_string(matrix.size()) + ", dtype=" + std::string(matrix.dtype()) +
                   ", nbytes=" + std::to_string(matrix.nbytes()) + ")";
        });
    attach(m, cls);

    m.def("read_pae_json", &read_pae_json, nb::arg("path"), nb::kw_only(), nb::arg("quantise").none() = nb::none(),
          nb::arg("max_bytes").none() = nb::none(),
          nb::sig("def read_pae_json(path: str | os.PathLike[str], *, quantise: str | None = None, "
                  "max_bytes: int | None = None) -> korvalin.modelcif.PaeMatrix"),
          "Imports an `AlphaFold`-style PAE JSON file as a dense matrix.\n\n"
          "`quantise` forces a narrower layout (`uint8`, `uint16`, `float16`,\n"
          "`float32`) and accepts the reported error; the default is the narrowest\n"
          "layout that reproduces every value exactly. `max_bytes` bounds the matrix.");
    m.def(
        "pae",
        [](const PyStructure& structure) -> nb::object {
            // The matrix is part of this value, so the pointer returned below uses the aliasing
            // constructor: it points at the matrix but shares ownership of the whole ModelCif. The
            // Python matrix therefore remains valid after the structure is gone.
            std::shared_ptr<const modelcif::ModelCif> model = modelcif::model_cif(structure.handle);
            // Having no ModelCIF value and having one without a matrix are both ordinary cases and
            // give None, not an exception.
            if (!model || !model->pae) return nb::none();
            // The matrix stays inside the structure's value: no copy.
            return wrap_shared(std::shared_ptr<const PaeMatrix>(model, &model->pae->matrix));
        },
        nb::arg("structure"), nb::sig("def pae(structure: korvalin.Structure) -> korvalin.modelcif.PaeMatrix | None"),
        "The dense PAE matrix a structure read from a `ModelCIF` file carries, or None.");
    m.def(
        "plddt_bands",
        [](const PyStructure& structure) -> nb::object {
            const core::AtomAnnotation* column = structure.handle.data().annotations.get("plddt");
            // A column named "plddt" that does not hold real numbers gives null here and is
            // treated like an absent one.
            const auto* real = column != nullptr ? column->get_if<core::RealColumn>() : nullptr;
            if (real == nullptr) return nb::none();
            // Put on the heap because the array returned to Python points straight into it and
            // outlives this call.
            auto* codes = new std::vector<std::uint8_t>(core::PlddtBand::codes(*real));
            // The capsule becomes the array's base and deletes the vector once the last array
            // using it is gone. The vector must not be resized after its data pointer has been
            // handed out.
            nb::capsule owner(codes, [](void* p) noexcept { delete static_cast<std::vector<std::uint8_t>*>(p); });
            std::size_t shape[1] = {codes->size()};
            return nb::cast(nb::ndarray<nb::numpy, std::uint8_t, nb::ndim<1>>(codes->data(), 1, shape, owner));
        },
        nb::arg("structure"),
        nb::sig("def plddt_bands(structure: korvalin.Structure) -> "
                "numpy.typing.NDArray[numpy.uint8] | None"),
        "Confidence band of every atom as `uint8`: 0 (`very_low`) to 3 (`very_high`), 255 unscored.\n\n"
        "Returns None when the structure carries no pLDDT; the classification runs natively.");
    m.def(
        "plddt_band_names",
        [] {
            nb::list out;
            // The length is passed explicitly because a string_view need not end in a null
            // character.
            for (std::string_view name : core::PlddtBand::names()) out.append(nb::str(name.data(), name.size()));
            return out;
        },
        nb::sig("def plddt_band_names() -> list[str]"), "Band names indexed by the codes `plddt_bands` returns.");
    m.def(
        "plddt_band_colors",
        [] {
            // A new block of 4 * 3 bytes for each call, so a caller who changes the array does not
            // alter the constant table.
            auto* colours = new std::uint8_t[12];
            // Flattens the table row by row: i = 7 gives row 2 and channel 1, so 203.
            for (int i = 0; i < 12; ++i) colours[i] = kColours[i / 3][i % 3];
            // The block was allocated with new[], so the deleter has to use delete[] on a pointer
            // of the same type.
            nb::capsule owner(colours, [](void* p) noexcept { delete[] static_cast<std::uint8_t*>(p); });
            std::size_t shape[2] = {4, 3};
            return nb::cast(nb::ndarray<nb::numpy, std::uint8_t, nb::ndim<2>>(colours, 2, shape, owner));
        },
        nb::sig("def plddt_band_colors() -> numpy.typing.NDArray[numpy.uint8]"),
        "Conventional sRGB colour of each band as a `(4, 3)` `uint8` array.");
    // Lets callers mask atoms without a score. The value lies outside the codes 0 to 3, so those
    // atoms have to be masked before codes are used to index the names or colours.
    m.attr("PLDDT_UNSCORED") = core::PlddtBand::UNSCORED;
}

}  // namespace korvalin::python

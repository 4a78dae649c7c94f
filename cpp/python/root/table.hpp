// Table: named, equal-length, read-only NumPy columns, and the builder every
// front end fills one with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nanobind/nanobind.h>

namespace korvalin::python {

// The values of a column held until its array is first asked for: the first
// array of a process imports NumPy, which costs far more than most analyses
// that return a table.
using HeldColumn = std::variant<std::monostate, std::vector<double>, std::vector<float>, std::vector<std::uint32_t>>;

struct TableRecord {
    // 1-D read-only arrays; an entry whose array is not made yet holds none,
    // and `held` at the same position holds its values.
    std::vector<std::pair<std::string, nanobind::object>> columns;
    std::vector<HeldColumn> held;
    std::vector<std::pair<std::string, std::string>> applied;  // role -> identity
    std::size_t rows = 0;
};

class TableBuilder {
public:
    explicit TableBuilder(std::size_t rows) { record_.rows = rows; }

    // Each call copies the values once; their read-only 1-D array is made
    // when the column is first asked for.
    TableBuilder& doubles(std::string name, std::span<const double> values);
    TableBuilder& singles(std::string name, std::span<const float> values);
    TableBuilder& indices(std::string name, std::span<const std::uint32_t> values);
    // Any ready-made one-dimensional array (for example uint8 or int64).
    TableBuilder& column(std::string name, nanobind::object array);
    TableBuilder& applied(std::string role, std::string identity);

    // The Python Table; the builder is left empty.
    nanobind::object finish();

private:
    TableRecord record_;
};

// A new read-only one-dimensional NumPy array holding a copy of `values`.
template <class T>
nanobind::object readonly_array(std::span<const T> values);

}  // namespace korvalin::python

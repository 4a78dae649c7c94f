// The Python enumerations SecondaryStructure and SecondarySource.
#pragma once

#include <cstdint>

#include <nanobind/nanobind.h>

namespace korvalin::python::secondary {

// The member objects are process-wide singletons: every call with the same
// value returns the same object. Values: SecondaryStructure 0..10,
// SecondarySource 0..3 (out-of-range values give Unknown / Unassigned).
nanobind::object structure_member(std::uint8_t python_value);
nanobind::object source_member(std::uint8_t python_value);

// Python value of a stored per-residue state code (the stored order differs).
std::uint8_t structure_value_from_stored(std::uint8_t stored_code);
nanobind::object structure_member_from_stored(std::uint8_t stored_code);

// SipHash-1-3 with zero keys over `value` as a 64-bit little-endian integer.
std::uint64_t siphash13_zero_key(std::uint64_t value);

}  // namespace korvalin::python::secondary

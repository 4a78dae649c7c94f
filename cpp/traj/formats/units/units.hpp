#pragma once
// Physical units written as text in trajectory files and options ("nm",
// "Angstrom ps-1", "kJ mol-1 nm-1", "eV/Angstrom", "10 fs", "nm^-1") and their
// factors into the units of every frame: angstrom, picosecond, angstrom per
// picosecond and kilojoule per mole per angstrom.

#include <optional>
#include <string_view>

namespace korvalin::traj {

// The quantities a frame holds.
enum class Quantity : unsigned char { Length, Time, Velocity, Force };

// The factor that turns a value in `unit` into the frame's unit of
// `quantity`; none when the text is not a unit of that quantity.
//
// A unit is a product of factors separated by blanks, "*" or "."; "/" divides
// by the factor that follows it; a factor is a number, or a symbol with an
// optional exponent ("ps-1", "nm^-1", "nm**2"). Symbols: m, cm, mm, um (or
// µm), nm, pm, fm, angstrom, Angstrom, A, Å, nanometer, nanometre; s, ms, us
// (or µs), ns, ps, fs, as, second, picosecond, femtosecond, nanosecond, AKMA
// (CHARMM's time unit, 0.04888821 ps); J, kJ,
// cal, kcal, eV, joule, kilojoule, kilocalorie; mol, mole. An energy without
// "per mole" is one particle's, and is taken per mole (x Avogadro's number).
std::optional<double> unit_factor(std::string_view unit, Quantity quantity);

}  // namespace korvalin::traj

/*
 * Turns a unit's text into one multiplier by splitting it into factors and folding each into a
 * running product and a running set of dimension exponents. The exponents then decide whether the
 * product fits the requested quantity, so a wrong kind of unit gives no value rather than a wrong
 * number. An energy per length without an amount is also accepted as a force, after scaling to a
 * mole.
 */
#include "traj/formats/units/units.hpp"

#include <array>
#include <cmath>
#include <string>

#include "traj/formats/dcd/dcd_format.hpp"
#include "traj/formats/text/text.hpp"

namespace korvalin::traj {

namespace {

constexpr double kAvogadro = 6.02214076e23;

// Exponents of length, time, energy and amount of substance.
struct Dimensions {
    int length = 0;
    int time = 0;
    int energy = 0;
    int amount = 0;
    friend bool operator==(const Dimensions&, const Dimensions&) = default;
};

struct Symbol {
    std::string_view text;
    double factor;  // into angstrom, picosecond, kilojoule or mole
    Dimensions dimensions;
};

// Initialisers follow the field order length, time, energy, amount; reordering the fields would
// silently change these and the literals in unit_factor.
constexpr Dimensions kL{1, 0, 0, 0};
constexpr Dimensions kT{0, 1, 0, 0};
constexpr Dimensions kE{0, 0, 1, 0};
constexpr Dimensions kN{0, 0, 0, 1};

// Names are compared whole and case-sensitively, so "m" does not catch "mm" and the order of
// entries does not matter. A new factor must lead into angstrom, picosecond, kilojoule or mole.
constexpr std::array kSymbols{
    Symbol{"m", 1e10, kL},
    Symbol{"cm", 1e8, kL},
    Symbol{"mm", 1e7, kL},
    Symbol{"um", 1e4, kL},
    Symbol{"\u00b5m", 1e4, kL},
    Symbol{"nm", 10.0, kL},
    Symbol{"pm", 1e-2, kL},
    Symbol{"fm", 1e-5, kL},
    Symbol{"A", 1.0, kL},
    Symbol{"\u00c5", 1.0, kL},
    Symbol{"angstrom", 1.0, kL},
    Symbol{"Angstrom", 1.0, kL},
    Symbol{"nanometer", 10.0, kL},
    Symbol{"nanometre", 10.0, kL},
    Symbol{"s", 1e12, kT},
    Symbol{"ms", 1e9, kT},
    Symbol{"us", 1e6, kT},
    Symbol{"\u00b5s", 1e6, kT},
    Symbol{"ns", 1e3, kT},
    Symbol{"ps", 1.0, kT},
    Symbol{"fs", 1e-3, kT},
    Symbol{"as", 1e-6, kT},
    Symbol{"second", 1e12, kT},
    Symbol{"picosecond", 1.0, kT},
    Symbol{"femtosecond", 1e-3, kT},
    Symbol{"nanosecond", 1e3, kT},
    // CHARMM's time unit (MDAnalysis writes H5MD times of CHARMM data in it).
    Symbol{"AKMA", kAkmaPicoseconds, kT},
    Symbol{"J", 1e-3, kE},
    Symbol{"kJ", 1.0, kE},
    Symbol{"cal", 4.184e-3, kE},
    Symbol{"kcal", 4.184, kE},
    Symbol{"eV", 1.602176634e-22, kE},
    Symbol{"joule", 1e-3, kE},
    Symbol{"kilojoule", 1.0, kE},
    Symbol{"kilocalorie", 4.184, kE},
    Symbol{"mol", 1.0, kN},
    Symbol{"mole", 1.0, kN},
};

// One factor: a symbol with its exponent, or a number.
bool apply_factor(std::string_view token, int sign, double& factor, Dimensions& dims) {
    // Numbers are tried first, otherwise the exponent scan below would cut digits off "10" or
    // "1e-3". Zero, negative and non-finite numbers fall through and fail, as no symbol has their
    // text.
    if (auto number = text::parse_f64(token); number && std::isfinite(*number) && *number > 0.0) {
        factor *= sign > 0 ? *number : 1.0 / *number;
        return true;
    }
    // The exponent: digits at the end, with an optional sign and "^" or "**".
    std::size_t end = token.size();
    while (end > 0 && token[end - 1] >= '0' && token[end - 1] <= '9') --end;
    int exponent = 1;
    std::string_view name = token;
    if (end < token.size()) {
        // For "nm^-1" the digits start at 4 and the sign moves the start to 3; the power is -1 and
        // the name "nm^" loses its caret.
        std::size_t start = end;
        if (start > 0 && (token[start - 1] == '-' || token[start - 1] == '+')) --start;
        const auto power = text::parse_signed<int>(token.substr(start));
        if (!power) return false;
        exponent = *power;
        name = token.substr(0, start);
        if (name.ends_with("**")) name.remove_suffix(2);
        if (name.ends_with("^")) name.remove_suffix(1);
    }
    for (const Symbol& symbol : kSymbols) {
        if (symbol.text != name) continue;
        // A division negates the written exponent: "/ps-1" gives -1 * -1 = 1, the same as "ps".
        const int power = sign * exponent;
        factor *= std::pow(symbol.factor, power);
        dims.length += symbol.dimensions.length * power;
        dims.time += symbol.dimensions.time * power;
        dims.energy += symbol.dimensions.energy * power;
        dims.amount += symbol.dimensions.amount * power;
        return true;
    }
    return false;
}

}  // namespace

std::optional<double> unit_factor(std::string_view unit, Quantity quantity) {
    double factor = 1.0;
    Dimensions dims;
    int sign = 1;
    bool divide_next = false;
    bool any = false;
    std::string token;
    // Applies the pending token and clears it. An empty token succeeds without touching
    // divide_next, so in "kJ / mol" the blank after the slash does not cancel the division.
    const auto flush = [&]() -> bool {
        if (token.empty()) return true;
        const bool ok = apply_factor(token, divide_next ? -sign : sign, factor, dims);
        divide_next = false;
        any = true;
        token.clear();
        return ok;
    };
    for (std::size_t i = 0; i < unit.size(); ++i) {
        const char c = unit[i];
        if (c == ' ' || c == '\t' || c == '*' || c == '.' || c == '/') {
            // "." separates factors, except inside a number ("1.5") or "**".
            if (c == '.' && !token.empty() && token.back() >= '0' && token.back() <= '9') {
                // The point stays in the token when a digit precedes it, which keeps "1.5" one
                // number.
                token.push_back(c);
                continue;
            }
            // Both asterisks are consumed together, so that "nm**2" reaches apply_factor as one
            // token.
            if (c == '*' && i + 1 < unit.size() && unit[i + 1] == '*') {
                token += "**";
                ++i;
                continue;
            }
            if (!flush()) return std::nullopt;
            // Set after the flush, because the flush finishes the factor before the slash and
            // resets the flag.
            if (c == '/') divide_next = true;
            continue;
        }
        token.push_back(c);
    }
    // The last factor has no separator behind it and is applied here; empty or blank text leaves
    // any false and gives none.
    if (!flush() || !any) return std::nullopt;
    // An energy of one particle is taken per mole.
    const Dimensions molar_force{-1, 0, 1, -1};
    const Dimensions particle_force{-1, 0, 1, 0};
    // Exponents must match exactly. "nm/ps" has length 1 and time -1, so it is a velocity with
    // factor 10 * 1 = 10, and none for any other quantity.
    switch (quantity) {
        case Quantity::Length: return dims == kL ? std::optional(factor) : std::nullopt;
        case Quantity::Time: return dims == kT ? std::optional(factor) : std::nullopt;
        case Quantity::Velocity: return dims == Dimensions{1, -1, 0, 0} ? std::optional(factor) : std::nullopt;
        case Quantity::Force:
            // "kJ mol-1 nm-1" matches here with 1 * 1 * 10^-1 = 0.1.
            if (dims == molar_force) return factor;
            // "eV/Angstrom" has no amount: 1.602176634e-22 * 6.02214076e23 is about 96.485 kJ/mol
            // per angstrom.
            if (dims == particle_force) return factor * kAvogadro;
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace korvalin::traj

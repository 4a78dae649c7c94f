// The PEOE iteration, its parameter table and the atom-typing rule.

#include "chem/peoe/peoe.hpp"

#include <cmath>

#include "core/contract/policy_fields.hpp"

namespace korvalin::chem::peoe {

// Turns typed atoms and a bond list into one partial charge per atom, and words the errors that
// can stop this. A caller first gets each atom's row from peoe_parameter_row, then passes those
// rows with starting charges to peoe_charges, which looks up a, b and c here. The row numbers
// returned by the typing rule are positions in this table, so reordering or inserting rows means
// changing both together. Failures come back as a PeoeError value, which to_string renders in a
// structured form and describe as a sentence.
const std::array<Coefficients, kParameterRows> kParameters = {{
    {7.17, 6.24, -0.56},     // 0 hydrogen
    {7.98, 9.18, 1.88},      // 1 carbon, single bonds only
    {8.79, 9.32, 1.51},      // 2 carbon, double or aromatic
    {10.39, 9.45, 0.73},     // 3 carbon, triple
    {11.54, 10.82, 1.36},    // 4 nitrogen, single bonds only
    {12.87, 11.15, 0.85},    // 5 nitrogen, double or aromatic
    {15.68, 11.70, -0.27},   // 6 nitrogen, triple
    {14.18, 12.92, 1.39},    // 7 oxygen, single bonds only
    {17.07, 13.79, 0.47},    // 8 oxygen, double, triple or aromatic
    {14.66, 13.85, 2.31},    // 9 fluorine
    {11.00, 9.69, 1.35},     // 10 chlorine
    {10.08, 8.47, 1.16},     // 11 bromine
    {9.90, 7.96, 0.96},      // 12 iodine
    {10.14, 9.13, 1.38},     // 13 sulfur without oxygen neighbour
    {10.14, 9.13, 1.38},     // 14 sulfur with one oxygen neighbour
    {12.00, 10.81, 1.20},    // 15 sulfur with two or more oxygen neighbours
    {10.88, 9.49, 1.33},     // 16 sulfur, aromatic or double-bonded without oxygen
    {8.90, 8.24, 0.96},      // 17 phosphorus, single bonds only
    {9.665, 8.53, 0.735},    // 18 phosphorus, multiple or aromatic
    {7.30, 6.567, 0.657},    // 19 silicon, single bonds only
    {7.905, 6.748, 0.443},   // 20 silicon, double or aromatic
    {9.065, 7.027, -0.002},  // 21 silicon, triple
    {5.98, 6.82, 1.605},     // 22 boron, single bonds only
    {6.42, 6.807, 1.322},    // 23 boron, multiple or aromatic
    {3.845, 6.755, 3.165},   // 24 beryllium, single bonds only
    {4.005, 6.725, 3.035},   // 25 beryllium, multiple or aromatic
    {3.30, 5.587, 2.447},    // 26 magnesium, single bonds only
    {3.565, 5.572, 2.197},   // 27 magnesium, double or aromatic
    {4.04, 5.472, 1.823},    // 28 magnesium, triple
    {5.375, 4.953, 0.867},   // 29 aluminium, single bonds only
    {5.795, 5.02, 0.695},    // 30 aluminium, multiple or aromatic
}};

std::optional<std::uint8_t> peoe_parameter_row(std::uint8_t atomic_number, bool aromatic, unsigned multiplicity,
                                               std::size_t oxygen_neighbours) noexcept {
    // An aromatic atom counts as multiple even when its highest multiplicity is given as 1.
    const bool multiple = aromatic || multiplicity >= 2;
    // Elements with single, double/aromatic and triple rows.
    const auto three = [&](std::uint8_t single) -> std::uint8_t {
        // Triple is tested first, so it wins over the aromatic flag: nitrogen with multiplicity 3
        // gives 4 + 2 = row 6. Only exactly 3 matches, which is why the multiplicity helper in
        // structure_charges.cpp maps quadruple bonds to 3 as well.
        if (multiplicity == 3) return single + 2;
        return aromatic || multiplicity == 2 ? single + 1 : single;
    };
    // Elements with a single row and one row for everything else.
    const auto two = [&](std::uint8_t single) -> std::uint8_t { return multiple ? single + 1 : single; };
    switch (atomic_number) {
        case 1: return 0;
        case 6: return three(1);
        case 7: return three(4);
        case 8: return two(7);
        case 9: return 9;
        case 17: return 10;
        case 35: return 11;
        case 53: return 12;
        case 16:
            // Sulfur is typed by its oxygen count once it has an oxygen neighbour, unless it is
            // aromatic. A double-bonded sulfur with two oxygens therefore skips row 16 and gets
            // row 15.
            if (aromatic || (multiplicity == 2 && oxygen_neighbours == 0)) return 16;
            return oxygen_neighbours == 0 ? 13 : oxygen_neighbours == 1 ? 14 : 15;
        case 15: return two(17);
        case 14: return three(19);
        case 5: return two(22);
        case 4: return two(24);
        case 12: return three(26);
        case 13: return two(29);
        // No fallback row is chosen here; inputs_of turns the empty result into an UnsupportedAtom
        // error.
        default: return std::nullopt;
    }
}

namespace {

// The finiteness tests reject infinity, which the range comparisons alone would let through for
// damping and tolerance. A factor of at most 1 keeps the damping from growing between iterations.
bool valid(const PeoeOptions& o) noexcept {
    return o.iterations >= 1 && std::isfinite(o.damping) && o.damping > 0.0 && std::isfinite(o.damping_factor) &&
           o.damping_factor > 0.0 && o.damping_factor <= 1.0 && std::isfinite(o.tolerance) && o.tolerance >= 0.0;
}

}  // namespace

// Every transfer adds to one atom what it takes from the other, so the total charge stays that of
// the inputs up to rounding. Without bonds the initial charges come back unchanged. A bond listed
// twice transfers twice, so callers must pass each bond once; ChargeGraph removes duplicates
// before calling.
std::expected<std::vector<double>, PeoeError> peoe_charges(std::span<const PeoeAtom> atoms,
                                                           std::span<const PeoeBond> bonds,
                                                           const PeoeOptions& options) {
    // A default PeoeError already has the kind InvalidOptions.
    if (!valid(options)) return std::unexpected(PeoeError{});
    const std::size_t n = atoms.size();
    // All bonds are checked before any is used as an index, and the first faulty one in list order
    // is reported. The self-bond test comes first, so a bond 9-9 among 5 atoms is a SelfBond.
    for (const PeoeBond& bond : bonds) {
        PeoeError error;
        if (bond.first == bond.second) {
            error.kind = PeoeError::Kind::SelfBond;
            error.atom = bond.first;
            return std::unexpected(error);
        }
        if (bond.first >= n || bond.second >= n) {
            error.kind = PeoeError::Kind::BondIndexOutsideAtomArray;
            error.atom = bond.first >= n ? bond.first : bond.second;
            error.atom_count = n;
            return std::unexpected(error);
        }
    }
    std::vector<Coefficients> coefficients(n);
    std::vector<double> cation(n);
    std::vector<double> charge(n);
    std::vector<double> chi(n);
    std::vector<double> delta(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Keeps the lookup inside the table: a row number past the end is treated as row 0,
        // including its cation value below.
        const std::size_t row = atoms[i].parameter_row < kParameterRows ? atoms[i].parameter_row : 0;
        coefficients[i] = kParameters[row];
        // The divisor is the electronegativity polynomial at charge +1, which is a + b + c.
        // Hydrogen uses its own constant instead of the 12.85 its row would sum to.
        cation[i] =
            row == 0 ? kHydrogenCationElectronegativity : coefficients[i].a + coefficients[i].b + coefficients[i].c;
        charge[i] = atoms[i].initial_charge;
    }
    double damping = options.damping;
    for (std::size_t k = 0; k < options.iterations; ++k) {
        // Electronegativities are fixed for the whole step before any charge moves, and transfers
        // collect in delta, so the result does not depend on bond order beyond rounding.
        for (std::size_t i = 0; i < n; ++i) {
            const Coefficients& p = coefficients[i];
            chi[i] = (p.c * charge[i] + p.b) * charge[i] + p.a;
            delta[i] = 0.0;
        }
        for (const PeoeBond& bond : bonds) {
            const std::size_t i = bond.first;
            const std::size_t j = bond.second;
            const double d = chi[j] - chi[i];
            // The comparison includes equality, so atoms of equal electronegativity exchange
            // nothing even at tolerance 0.
            if (std::fabs(d) <= options.tolerance) continue;
            // The donor is the less electronegative end, and its cation value scales the transfer.
            // For neutral carbon (row 1) as i and hydrogen as j, d = 7.17 - 7.98 = -0.81, so
            // hydrogen donates and t = -0.81 * 0.5 / 20.02, about -0.020: carbon gains that
            // negative charge and hydrogen the matching positive one.
            const std::size_t donor = d < 0.0 ? j : i;
            const double t = d * damping / cation[donor];
            delta[i] += t;
            delta[j] -= t;
        }
        for (std::size_t i = 0; i < n; ++i) charge[i] += delta[i];
        // Shrinks after the step, so the first iteration uses options.damping as given.
        damping *= options.damping_factor;
    }
    return charge;
}

std::string PeoeError::to_string() const {
    std::string out;
    switch (kind) {
        case Kind::InvalidOptions: return "InvalidOptions";
        case Kind::DuplicateAtomName:
        case Kind::UnknownBondAtom:
            out = kind == Kind::DuplicateAtomName ? "DuplicateAtomName { atom_name: " : "UnknownBondAtom { atom_name: ";
            core::contract::append_debug_quoted(out, atom_name);
            return out + " }";
        case Kind::SelfBond: return "SelfBond { atom: " + std::to_string(atom) + " }";
        case Kind::BondIndexOutsideAtomArray:
            return "BondIndexOutsideAtomArray { atom: " + std::to_string(atom) +
                   ", atom_count: " + std::to_string(atom_count) + " }";
        case Kind::UnsupportedAtom: {
            out = "UnsupportedAtom { atom: " + std::to_string(atom) + ", element: Element(";
            // Atomic number 0 is printed as a word instead of asking the element for a symbol.
            out += element.atomic_number() == 0 ? std::string_view("unknown") : element.symbol();
            out += "), environment: ";
            core::contract::append_debug_quoted(out, environment);
            return out + " }";
        }
    }
    // Reached only when kind holds a value outside the enumeration.
    return out;
}

// The text is inserted unescaped, unlike the quoting in to_string, so the name O5' reads 'O5''.
std::string single_quoted(std::string_view text) {
    std::string out(1, '\'');
    out += text;
    out += '\'';
    return out;
}

std::string PeoeError::describe() const {
    switch (kind) {
        case Kind::InvalidOptions: return "the charge iteration options are invalid";
        case Kind::DuplicateAtomName:
            return "atom name " + single_quoted(atom_name) + " appears twice in one definition";
        case Kind::UnknownBondAtom:
            return "a bond of the definition names atom " + single_quoted(atom_name) + ", which the definition lacks";
        case Kind::SelfBond: return "a bond joins atom " + std::to_string(atom) + " to itself";
        case Kind::BondIndexOutsideAtomArray:
            return "a bond names atom " + std::to_string(atom) + " of only " + std::to_string(atom_count) + " atoms";
        case Kind::UnsupportedAtom: {
            const std::string symbol =
                element.atomic_number() == 0 ? std::string("unknown") : std::string(element.symbol());
            return "atom " + std::to_string(atom) + " (element " + symbol + ", environment " +
                   single_quoted(environment) + ") has no Gasteiger-Marsili parameters";
        }
    }
    return {};
}

}  // namespace korvalin::chem::peoe

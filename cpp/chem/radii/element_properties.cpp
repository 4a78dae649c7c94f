// The element reference table. Periods and groups follow from the atomic
// number; the valence electrons from the group (f-block elements count from
// the preceding noble gas); electronegativities are listed per element.

#include "chem/radii/element_properties.hpp"

#include <array>

#include "chem/radii/atomic_weights.hpp"

namespace korvalin::chem {

namespace {

// Pauling electronegativities by atomic number; 0 where none is tabulated.
constexpr std::array<float, 119> kElectronegativity = {
    0.0f,  2.2f,  0.0f,                                                                                    // H He
    0.98f, 1.57f, 2.04f, 2.55f, 3.04f, 3.44f, 3.98f, 0.0f,                                                 // Li-Ne
    0.93f, 1.31f, 1.61f, 1.9f,  2.19f, 2.58f, 3.16f, 0.0f,                                                 // Na-Ar
    0.82f, 1.0f,  1.36f, 1.54f, 1.63f, 1.66f, 1.55f, 1.83f, 1.88f, 1.91f, 1.9f,  1.65f,                    // K-Zn
    1.81f, 2.01f, 2.18f, 2.55f, 2.96f, 0.0f,                                                               // Ga-Kr
    0.82f, 0.95f, 1.22f, 1.33f, 1.6f,  2.16f, 2.1f,  2.2f,  2.28f, 2.2f,  1.93f, 1.69f,                    // Rb-Cd
    1.78f, 1.96f, 2.05f, 2.1f,  2.66f, 2.6f,                                                               // In-Xe
    0.79f, 0.89f, 1.1f,                                                                                    // Cs Ba La
    1.12f, 1.13f, 1.14f, 0.0f,  1.17f, 0.0f,  1.2f,  0.0f,  1.22f, 1.23f, 1.24f, 1.25f, 0.0f, 1.0f,        // Ce-Lu
    1.3f,  1.5f,  1.7f,  1.9f,  2.2f,  2.2f,  2.2f,  2.4f,  1.9f,                                          // Hf-Hg
    1.8f,  1.8f,  1.9f,  2.0f,  2.2f,  0.0f,                                                               // Tl-Rn
    0.7f,  0.9f,  1.1f,                                                                                    // Fr Ra Ac
    1.3f,  1.5f,  1.7f,  1.3f,  1.3f,  0.0f,  0.0f,  0.0f,  0.0f,  0.0f,  0.0f,  0.0f,  0.0f, 0.0f,        // Th-Lr
    0.0f,  0.0f,  0.0f,  0.0f,  0.0f,  0.0f,  0.0f,  0.0f,  0.0f,  0.0f,  0.0f,  0.0f,  0.0f, 0.0f, 0.0f,  // Rf-Og
};

// The first atomic number of each period 1 to 7, and one past the last.
constexpr std::array<unsigned, 8> kPeriodStart = {1, 3, 11, 19, 37, 55, 87, 119};

unsigned period_of(unsigned z) {
    unsigned p = 1;
    while (z >= kPeriodStart[p]) ++p;
    return p;
}

// The IUPAC group, 0 for the f-block.
unsigned group_of(unsigned z, unsigned period) {
    if (z == 1) return 1;
    if (z == 2) return 18;
    const unsigned offset = z - kPeriodStart[period - 1];  // 0-based position in the period
    switch (period) {
        case 2:
        case 3: return offset < 2 ? offset + 1 : offset + 11;
        case 4:
        case 5: return offset + 1;
        default:
            if (offset < 3) return offset + 1;  // alkali, alkaline earth, La / Ac
            if (offset < 17) return 0;          // Ce-Lu, Th-Lr
            return offset - 13;                 // Hf / Rf onwards: group 4
    }
}

}  // namespace

std::optional<ElementProperties> element_properties(core::Element element) noexcept {
    if (!element.is_known()) return std::nullopt;
    const unsigned z = element.atomic_number();
    ElementProperties out;
    out.element = element;
    out.atomic_weight = atomic_weight(element).value_or(0.0);
    if (kElectronegativity[z] != 0.0f) out.electronegativity = kElectronegativity[z];
    const unsigned period = period_of(z);
    const unsigned group = group_of(z, period);
    out.period = static_cast<std::uint8_t>(period);
    if (group != 0) out.group = static_cast<std::uint8_t>(group);
    if (z == 2) {
        out.valence_electrons = 2;
    } else if (group == 0) {
        out.valence_electrons = static_cast<std::uint8_t>(z - (period == 6 ? 54 : 86));
    } else {
        out.valence_electrons = static_cast<std::uint8_t>(group <= 12 ? group : group - 10);
    }
    return out;
}

}  // namespace korvalin::chem

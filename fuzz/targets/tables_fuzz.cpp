// fuzz-needs: chem
// Reference-table texts over arbitrary bytes, decoded as every element-keyed
// kind: van der Waals and covalent radii, bond reach, metal sites and ionic
// radii. A decoded table must keep its kind's bounds (radii and reaches in
// (0, 20], ionic rows finite and grouped by element, one range per element
// covering every row); a refused text must name a line inside the text. The
// metal tables decoded from the bytes then serve a radius policy over every
// element.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "chem/radii/bond_reach.hpp"
#include "chem/radii/element_radii.hpp"
#include "chem/radii/ionic_radii.hpp"
#include "chem/radii/metal_sites.hpp"
#include "chem/radii/radius_policy.hpp"
#include "chem/radii/radius_report.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace korvalin;
using fuzz::require;

bool in_bounds(float value) { return value > 0.0f && value <= 20.0f; }

// The number of lines of the text, as the table reader counts them.
std::uint64_t line_count(std::string_view text) {
  std::uint64_t lines = 1;
  for (const char c : text) lines += c == '\n' ? 1 : 0;
  return lines;
}

template <class K>
chem::SharedTable<K> decode(std::string_view text) {
  auto decoded = chem::decode_bytes<K>(text, "fuzz", chem::TableOrigin::Memory);
  if (!decoded) {
    const auto* malformed = decoded.error().template as<chem::TableError::Malformed>();
    require(malformed != nullptr, "a text decode that fails other than as malformed");
    require(malformed->error.line <= line_count(text), "a table error past the last line");
    (void)decoded.error().to_diagnostic().to_string();
    return nullptr;
  }
  return std::move(*decoded);
}

template <class K>
void check_radii(std::string_view text) {
  const chem::SharedTable<K> table = decode<K>(text);
  if (!table) return;
  std::size_t listed = 0;
  for (std::uint8_t z = 0; z <= core::Element::MAX_ATOMIC_NUMBER; ++z) {
    if (const auto r = table->table.radius(core::Element(z))) {
      require(in_bounds(*r), "a radius out of bounds");
      ++listed;
    }
  }
  require(listed == table->table.size() && listed > 0, "a radius table that miscounts its elements");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  check_radii<chem::VdwRadii>(text);
  check_radii<chem::CovalentRadii>(text);

  if (const auto reach = decode<chem::BondReach>(text)) {
    for (std::size_t z = 0; z <= core::Element::MAX_ATOMIC_NUMBER; ++z) {
      if (const auto r = reach->table.reach(z)) require(in_bounds(*r), "a reach out of bounds");
    }
    require(reach->table.size() > 0, "a reach table without elements");
  }

  const auto sites = decode<chem::MetalSites>(text);
  if (sites) {
    std::size_t listed = 0;
    for (std::size_t z = 0; z <= core::Element::MAX_ATOMIC_NUMBER; ++z) {
      if (const chem::MetalSite* site = sites->table.site(z)) {
        require(in_bounds(site->vdw_radius), "a metal-site radius out of bounds");
        ++listed;
      }
    }
    require(listed == sites->table.size() && listed > 0, "a metal-site table that miscounts its metals");
  }

  const auto ionic = decode<chem::IonicRadii>(text);
  if (ionic) {
    std::size_t covered = 0;
    for (std::size_t z = 0; z <= core::Element::MAX_ATOMIC_NUMBER; ++z) {
      const auto rows = ionic->table.rows(z);
      if (!rows.empty()) {
        require(rows.data() == ionic->table.rows().data() + covered, "ionic rows not grouped by element");
      }
      for (const chem::IonicRadius& row : rows) {
        require(std::isfinite(row.effective) && std::isfinite(row.crystal), "an ionic radius that is not finite");
      }
      covered += rows.size();
    }
    require(covered == ionic->table.rows().size() && covered > 0, "ionic rows outside every element's range");
  }

  if (sites) {
    chem::RadiusPolicy policy;
    policy.metals.sites = sites;
    policy.metals.ionic = ionic;
    policy.fallback = ionic ? chem::MetalFallback::Ionic : chem::MetalFallback::Vdw;
    for (std::uint8_t z = 0; z <= core::Element::MAX_ATOMIC_NUMBER; ++z) {
      if (const auto r = policy.radius(core::Element(z))) require(std::isfinite(*r), "a policy radius not finite");
    }
    (void)chem::AppliedRadiusPolicy::of(policy).text();
  }
  return 0;
}

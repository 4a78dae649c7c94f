// fuzz-needs: chem cif
// Component dictionaries and embedded component definitions over arbitrary
// bytes: the lazy provider (every indexed block looked up twice, with the
// same answer both times), the eager provider (its components must match the
// lazy provider's where the parser sees the blocks the index found), and the embedded definitions of the
// parsed text (a provider that is made must lower every definition it has).
// Every component handed out must keep the model's invariants.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chem/provider/embedded.hpp"
#include "chem/provider/lazy.hpp"
#include "chem/provider/memory_provider.hpp"
#include "cif/document/document_sink.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace korvalin;
using fuzz::require;

void check_component(const chem::Component& component) {
  std::set<std::string_view> ids;
  for (const chem::ComponentAtom& atom : component.atom_list())
    require(ids.insert(atom.atom_id).second, "a component with a repeated atom id");
  std::set<std::pair<std::string_view, std::string_view>> pairs;
  for (const chem::ComponentBond& bond : component.bond_list()) {
    require(ids.contains(bond.atom_id_1) && ids.contains(bond.atom_id_2), "a bond to an unknown atom");
    require(bond.atom_id_1 != bond.atom_id_2, "a bond from an atom to itself");
    require(pairs.emplace(std::min<std::string_view>(bond.atom_id_1, bond.atom_id_2),
                          std::max<std::string_view>(bond.atom_id_1, bond.atom_id_2))
                .second,
            "two bonds between one pair of atoms");
    require((bond.order == chem::BondOrder::Aromatic) == bond.aromatic, "aromatic order without the flag");
  }
  for (const auto* coordinates : {component.ideal_coordinates.get(), component.model_coordinates.get()}) {
    require(coordinates == nullptr || coordinates->size() == component.atom_list().size(),
            "coordinates that do not match the atoms");
  }
}

// The kind of an answer: a component, none, or a finding's code.
std::string outcome(const chem::ComponentAnswer& answer) {
  if (!answer) {
    fuzz::render_all(std::span<const core::Diagnostic>(&answer.error(), 1), "");
    return core::to_string(answer.error().code);
  }
  if (!*answer) return "none";
  check_component(**answer);
  return "component " + (*answer)->id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto lazy = chem::LazyCifProvider::create(
      core::InputBuffer::from_vector(std::vector<std::uint8_t>(data, data + size)), "fuzz");
  std::vector<std::string> names;
  for (const chem::BlockStart& start : chem::block_starts(text)) {
    require(start.offset + 5 + start.name.size() <= text.size(), "a block name past the end");
    names.emplace_back(start.name);
  }
  require(lazy->block_count() <= names.size(), "more blocks indexed than found");
  names.emplace_back("ALA");
  for (const std::string& name : names) {
    const std::string first = outcome(lazy->get(name));
    require(outcome(lazy->get(name)) == first, "a lazy lookup changed its answer");
  }

  // The index does not lex: where the parser sees other blocks (a quoted
  // value over several lines, a header not in the first column), the lazy
  // blocks differ from the eager ones and are not compared.
  auto parsed = cif::parse(text);
  bool same_blocks = parsed.has_value() && parsed->value.blocks.size() + 1 == names.size();
  for (std::size_t i = 0; same_blocks && i + 1 < names.size(); ++i)
    same_blocks = parsed->value.blocks[i].name() == names[i];

  auto eager = chem::read_ccd(core::InputBuffer::from_vector(std::vector<std::uint8_t>(data, data + size)), "fuzz");
  if (eager) {
    for (const auto& [id, component] : eager->provider->components()) {
      check_component(*component);
      require(component->id == id, "an eager component under another id");
    }
    for (const std::string& name : names) {
      if (!same_blocks) break;
      const chem::ComponentAnswer answer = lazy->get(name);
      if (answer && *answer) {
        const chem::ComponentAnswer same = eager->provider->get(name);
        require(same && *same && (*same)->atom_list().size() == (*answer)->atom_list().size() &&
                    (*same)->bond_list().size() == (*answer)->bond_list().size() && (*same)->kind == (*answer)->kind,
                "the eager and lazy providers disagree");
      }
    }
  }

  if (!parsed) return 0;
  auto embedded = chem::EmbeddedProvider::take_from(parsed->value, "embedded");
  if (!embedded) {
    require(!embedded.error().empty(), "a refusal without findings");
    fuzz::render_all(embedded.error(), "");
    return 0;
  }
  for (const chem::embedded::Source& source : (*embedded)->sources()) {
    for (const chem::embedded::Entry& entry : source.entries()) {
      const chem::ComponentAnswer answer = (*embedded)->get(entry.id.view());
      require(answer.has_value() && *answer != nullptr, "an accepted definition does not lower");
      check_component(**answer);
      require((*embedded)->get(entry.id.view())->get() == answer->get(), "a definition lowered twice");
    }
  }
  return 0;
}

// fuzz-needs: engine
// Reference-data texts over arbitrary bytes: the manifest loader in both
// syntaxes (an accepted manifest holds only entries that pass their checks,
// under distinct names), the stored-table reader, and the two row converters,
// whose rows must read back as exactly as many rows once rendered.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/data/convert.hpp"
#include "engine/data/manifest.hpp"
#include "engine/data/render.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace korvalin;
using namespace korvalin::engine::data;
using fuzz::require;

const Entry& sample_entry() {
  static const Entry entry = [] {
    Entry e;
    e.name = "fuzz";
    e.version = "1";
    e.url = "https://example.org/fuzz";
    e.licence = "CC0-1.0";
    e.sha256 = std::string(64, 'F');
    e.extension = "rows";
    return e;
  }();
  return entry;
}

void check_manifest(std::string_view path, std::string_view text) {
  auto manifest = Manifest::parse(path, text);
  if (!manifest) {
    require(manifest.error().message().starts_with("manifest "), "a manifest error without its prefix");
    return;
  }
  std::set<std::string_view> names;
  for (const Entry& entry : manifest->entries()) {
    require(!entry_fault(entry).has_value(), "an accepted entry that fails its checks");
    require(names.insert(entry.name).second, "an accepted manifest with a repeated name");
    require(manifest->entry(entry.name).value() == &entry, "a lookup that finds another entry");
  }
}

// Rendered rows without a colon read back one for one.
void check_rows(const std::vector<std::string>& rows) {
  auto stored = read_back(table_text(sample_entry(), rows));
  require(stored.has_value(), "rendered rows that do not read back");
  require(stored->rows == rows.size(), "rendered rows counted differently");
  require(stored->identity.name == "fuzz" && stored->source_sha256 == std::string(64, 'f'),
          "a rendered header read back differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  check_manifest("fuzz.toml", text);
  check_manifest("fuzz.json", text);

  if (auto stored = read_back(text)) {
    for (std::string_view value : {stored->identity.name, stored->identity.version, stored->identity.licence})
      require(!value.empty(), "a stored header without a value");
  } else {
    require(!stored.error().message.empty(), "a read-back error without a message");
  }

  const std::vector<std::string> tsv = tab_rows(text);
  const std::vector<std::string> bare = bare_rows(text);
  require(bare.size() <= tsv.size(), "more bare rows than rows");
  check_rows(bare);

  if (auto rows = stereo_chemical_props(text)) {
    std::vector<std::string> plain;
    for (const std::string& row : *rows) {
      require(row.starts_with("bond\t") || row.starts_with("angle\t"), "a parameter row of no section");
      if (row.find(':') == std::string::npos) plain.push_back(row);
    }
    check_rows(plain);
  }
  return 0;
}

#include "engine/facade/component_dictionary.hpp"

#include <utility>

#include "core/io/input_buffer.hpp"
#include "core/io/limits.hpp"

namespace korvalin::engine {

std::expected<chem::ReadCcd, core::Findings> read_component_dictionary(std::string_view path, std::string version) {
  auto read = [&]() -> std::expected<chem::ReadCcd, core::Findings> {
    auto input = core::InputBuffer::open(std::string(path), core::Limits{});
    if (!input) return std::unexpected(core::Findings(std::move(input.error())));
    auto provider = chem::read_ccd(*input, std::move(version));
    if (!provider) return std::unexpected(core::Findings(std::move(provider.error())));
    return std::move(*provider);
  };
  // The buffer lives only inside `read`: it is unmapped or freed before the
  // provider is handed over.
  return read();
}

}  // namespace korvalin::engine

#include "engine/facade/component_dictionary.hpp"

#include <utility>

#include "chem/provider/lazy.hpp"
#include "core/io/format.hpp"
#include "core/io/input_buffer.hpp"
#include "core/io/limits.hpp"

namespace korvalin::engine {

std::optional<core::Diagnostic> not_a_dictionary(const core::InputBuffer& input, std::string_view path) {
  if (!chem::block_starts(input.as_text()).empty()) return std::nullopt;
  const std::span<const std::uint8_t> bytes = input.as_bytes();
  std::string what = "it has no data_ block";
  if (core::format_recognises(core::Format::BinaryCif, bytes)) {
    what = "it is a BinaryCIF file";
  } else if (core::format_recognises(core::Format::Mmtf, bytes)) {
    what = "it is an MMTF file";
  } else if (bytes.empty()) {
    what = "it is empty";
  }
  return core::Diagnostic(core::Code::error(1106))
      .with_message(std::string(path) + " is not a component dictionary in CIF text: " + what)
      .with_context("path", path);
}

void name_dictionary(core::Diagnostic& failure, std::string_view path) {
  if (!failure.context_value("path")) failure.with_context("path", path);
}

std::expected<chem::ReadCcd, core::Findings> read_component_dictionary(std::string_view path, std::string version) {
  auto read = [&]() -> std::expected<chem::ReadCcd, core::Findings> {
    auto input = core::InputBuffer::open(std::string(path), core::Limits{});
    if (!input) return std::unexpected(core::Findings(std::move(input.error())));
    if (auto refused = not_a_dictionary(*input, path)) return std::unexpected(core::Findings(std::move(*refused)));
    auto provider = chem::read_ccd(*input, std::move(version));
    if (!provider) {
      for (core::Diagnostic& failure : provider.error()) name_dictionary(failure, path);
      return std::unexpected(core::Findings(std::move(provider.error())));
    }
    return std::move(*provider);
  };
  // The buffer lives only inside `read`: it is unmapped or freed before the
  // provider is handed over.
  return read();
}

}  // namespace korvalin::engine

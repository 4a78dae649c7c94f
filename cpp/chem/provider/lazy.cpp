#include "chem/provider/lazy.hpp"

#include <cstring>
#include <mutex>
#include <utility>

#include "chem/provider/lowering.hpp"
#include "cif/document/document_sink.hpp"
#include "core/span/utf8.hpp"

namespace korvalin::chem {

namespace {

bool ends_name(char c) noexcept { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

}  // namespace

std::vector<BlockStart> block_starts(std::string_view text) {
  std::vector<BlockStart> starts;
  // "data_" lines met inside the text field that is open now.
  std::vector<BlockStart> hidden;
  bool in_field = false;
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t line = 0;
  while (line < size) {
    const void* feed = std::memchr(data + line, '\n', size - line);
    const std::size_t line_end = feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - data) : size;
    const char first = data[line];
    if (first == ';') {
      if (in_field) hidden.clear();
      in_field = !in_field;
    } else if (first == 'd' && size - line >= 5 && std::memcmp(data + line, "data_", 5) == 0) {
      std::size_t stop = line + 5;
      while (stop < line_end && !ends_name(data[stop])) ++stop;
      const std::string_view name = text.substr(line + 5, stop - line - 5);
      if (core::is_valid_utf8(name)) (in_field ? hidden : starts).push_back(BlockStart{name, line});
    }
    line = line_end + 1;
  }
  // A field still open at the end hides nothing.
  starts.insert(starts.end(), hidden.begin(), hidden.end());
  return starts;
}

core::Diagnostic first_finding(std::vector<core::Diagnostic> findings) {
  if (findings.empty()) return core::Diagnostic(core::Code::error(2001)).with_category("chem_comp");
  return std::move(findings.front());
}

LazyCifProvider::LazyCifProvider(core::InputBuffer source, std::string version)
    : source_(std::move(source)), version_(std::move(version)) {
  const std::string_view text = source_.as_text();
  const std::vector<BlockStart> starts = block_starts(text);
  blocks_.reserve(starts.size());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1].offset : text.size();
    blocks_.try_emplace(starts[i].name, Range{starts[i].offset, end});
  }
}

std::shared_ptr<const LazyCifProvider> LazyCifProvider::create(core::InputBuffer source, std::string version) {
  return std::make_shared<const LazyCifProvider>(std::move(source), std::move(version));
}

std::optional<LazyCifProvider::Range> LazyCifProvider::block(std::string_view name) const {
  const auto found = blocks_.find(name);
  if (found == blocks_.end()) return std::nullopt;
  return found->second;
}

bool LazyCifProvider::cached(std::string_view id) const {
  if (cache_unusable_.load(std::memory_order_acquire)) return false;
  std::shared_lock hold(cache_lock_);
  return cache_.find(id) != cache_.end();
}

LazyCifProvider::Counters LazyCifProvider::counters() const noexcept {
  return Counters{index_lookups_.load(std::memory_order_relaxed), parses_.load(std::memory_order_relaxed)};
}

ComponentAnswer LazyCifProvider::get(std::string_view id) const {
  if (!cache_unusable_.load(std::memory_order_acquire)) {
    std::shared_lock hold(cache_lock_);
    if (const auto hit = cache_.find(id); hit != cache_.end()) return hit->second;
  }
  index_lookups_.fetch_add(1, std::memory_order_relaxed);
  const auto found = blocks_.find(id);
  ComponentAnswer answer = found == blocks_.end() ? ComponentAnswer(ComponentRef{}) : lower_block(id, found->second);
  if (answer) remember(id, *answer);
  return answer;
}

ComponentAnswer LazyCifProvider::lower_block(std::string_view id, Range range) const {
  const std::string_view text = source_.as_text();
  const std::string_view bytes =
      range.end < range.start || range.end > text.size() ? std::string_view{} : text.substr(range.start, range.end - range.start);
  parses_.fetch_add(1, std::memory_order_relaxed);
  auto parsed = cif::parse(bytes);
  if (!parsed) return std::unexpected(first_finding(std::move(parsed.error().diagnostics)));
  const cif::Document& document = parsed->value;
  if (document.blocks.empty()) {
    return std::unexpected(
        core::Diagnostic(core::Code::error(2001)).with_category("chem_comp").with_context("block", id));
  }
  lowering::Lowered lowered = lowering::component(document.blocks.front());
  if (!lowered) return std::unexpected(first_finding(std::move(lowered.error())));
  if (lowered->id != id) {
    return std::unexpected(core::Diagnostic(core::Code::error(2005))
                               .with_category("chem_comp")
                               .with_context("id", lowered->id)
                               .with_context("block", id));
  }
  return std::make_shared<const Component>(std::move(*lowered));
}

void LazyCifProvider::remember(std::string_view id, const ComponentRef& answer) const {
  if (cache_unusable_.load(std::memory_order_acquire)) return;
  try {
    std::unique_lock hold(cache_lock_);
    cache_.insert_or_assign(std::string(id), answer);
  } catch (...) {
    cache_unusable_.store(true, std::memory_order_release);
  }
}

}  // namespace korvalin::chem

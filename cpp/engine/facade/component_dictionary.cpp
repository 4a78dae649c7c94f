/*
 * Turns the path of a chemical component dictionary into a parsed provider, either read afresh or
 * taken from a small cache shared by the whole process. A fresh read opens the input, refuses
 * bytes without a CIF data block, parses the rest and puts the path on the parser's failures. The
 * cached road first takes a key from the file's stat data, looks it up, and falls back to the
 * fresh read on a miss. The cache's mutex is held for the lookup and for the insertion but not
 * while a file is read, so two threads that miss on one key both read it.
 */
#include "engine/facade/component_dictionary.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "chem/provider/lazy.hpp"
#include "core/diagnostic/render.hpp"
#include "core/io/format.hpp"
#include "core/io/input_buffer.hpp"
#include "core/io/limits.hpp"

namespace korvalin::engine {

namespace {

constexpr std::string_view kDictionaryRemedy =
    "pass a chemical component dictionary in CIF text: the public components.cif (plain, gzip or zstd) or the CIF "
    "of single components";

}  // namespace

std::optional<core::Diagnostic> not_a_dictionary(const core::InputBuffer& input, std::string_view path) {
    // One block start is enough to pass, whatever the block holds; what is missing inside it is
    // left to the parser. The format probes below therefore pick the wording of a refusal and
    // never cause one.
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
        .with_context("path", path)
        .with_context(core::kRemedyLabel, kDictionaryRemedy);
}

void name_dictionary(core::Diagnostic& failure, std::string_view path) {
    // A path already on the failure wins, so naming it a second time changes nothing.
    if (!failure.context_value("path")) failure.with_context("path", path);
    // The registry's hint for a missing category speaks of structures.
    if (failure.code == core::Code::error(2001) && !failure.context_value(core::kRemedyLabel)) {
        failure.with_context(core::kRemedyLabel,
                             "give each data_ block of the dictionary its chem_comp category, "
                             "as every component of the public dictionary has; " +
                                 std::string(kDictionaryRemedy));
    }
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

namespace {

// What names a file's content for the cache: path, version label and the
// file's identity and stamp.
struct DictionaryKey {
    std::string path;
    std::string version;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;

    // Defaulted, so a field added to the key joins the comparison by itself.
    friend bool operator==(const DictionaryKey&, const DictionaryKey&) = default;
};

// Gives no key when stat fails or the path is not a regular file, such as a pipe, whose content a
// size and time cannot identify. stat follows symbolic links, so the identity is the target's,
// while the path is compared as text: two spellings of one file make two keys.
std::optional<DictionaryKey> key_of(std::string_view path, const std::string& version) {
    DictionaryKey key{std::string(path), version};
    struct stat info{};
    if (::stat(key.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    key.device = static_cast<std::uint64_t>(info.st_dev);
    key.inode = static_cast<std::uint64_t>(info.st_ino);
    key.size = static_cast<std::int64_t>(info.st_size);
    key.modified_seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
    key.modified_nanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_nsec);
    return key;
}

struct KeptDictionaries {
    std::mutex lock;
    // A hit does not move its entry, so the order is that of insertion: with two places, reading A
    // and B, hitting A and then reading C drops A.
    std::deque<std::pair<DictionaryKey, chem::ReadCcd>> entries;  // oldest first
};

KeptDictionaries& kept() {
    static KeptDictionaries instance;
    return instance;
}

}  // namespace

std::expected<chem::ReadCcd, core::Findings> shared_component_dictionary(std::string_view path, std::string version) {
    const std::optional<DictionaryKey> key = key_of(path, version);
    if (!key) return read_component_dictionary(path, std::move(version));  // the reader reports why
    KeptDictionaries& cache = kept();
    {
        const std::lock_guard guard(cache.lock);
        for (const auto& [kept_key, read] : cache.entries) {
            if (kept_key == *key) return read;
        }
    }
    // `version` is moved from here on; the code below takes the label from the key, which holds
    // its own copy.
    auto read = read_component_dictionary(path, std::move(version));
    if (!read) return read;
    // Kept only when the file did not change while it was read.
    if (key_of(path, key->version) == key) {
        const std::lock_guard guard(cache.lock);
        // Another thread may have stored the same key during the read. Erasing it before the size
        // test keeps keys unique and avoids pushing out an unrelated dictionary. An entry for an
        // older stamp of the same path has a different key and stays until it is the oldest.
        std::erase_if(cache.entries, [&](const auto& entry) { return entry.first == *key; });
        if (cache.entries.size() == kKeptDictionaries) cache.entries.pop_front();
        cache.entries.emplace_back(*key, *read);
    }
    return read;
}

}  // namespace korvalin::engine

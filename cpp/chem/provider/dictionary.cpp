/*
 * Decodes dictionary text into a table that answers lookups lazily, and finds the table the
 * reference profile names. Decoding derives one version text and gives it to both the table
 * identity and the lazy provider, so the two agree. The profile path wraps the stored table in a
 * provider that shares its ownership.
 */
#include "chem/provider/dictionary.hpp"

#include <cstdint>
#include <utility>
#include <vector>

#include "chem/tables/table_file.hpp"
#include "chem/tables/table_store.hpp"
#include "core/io/input_buffer.hpp"

namespace korvalin::chem {

std::string dictionary_version(std::string_view source, std::string_view fallback_version) {
    std::string name = file_name(source);
    if (name.empty()) return std::string(fallback_version);
    const std::size_t dot = name.rfind('.');
    // Only the last dot cuts, so "a.b.cif" gives "a.b", while ".cif" stays whole because cutting
    // at index 0 would leave an empty version.
    if (dot != std::string::npos && dot != 0) name.resize(dot);
    return name;
}

std::expected<Provided<ComponentDictionary>, TableTextError> ComponentDictionary::decode(std::string_view bytes,
                                                                                         TableIdentity fallback) {
    std::string version = dictionary_version(fallback.source, fallback.version);
    const auto* first = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // The buffer owns a copy because lookups read the text after this call, when the caller's view
    // may have expired.
    core::InputBuffer buffer = core::InputBuffer::from_vector(std::vector<std::uint8_t>(first, first + bytes.size()));
    TableIdentity identity = TableIdentity::supplied(version, version, fallback.source, fallback.licence);
    return Provided<ComponentDictionary>{std::move(identity),
                                         ComponentDictionary{LazyCifProvider::create(std::move(buffer), version)}};
}

std::expected<SharedProvider, TableError> profile_dictionary(const TableStore& store) {
    std::expected<std::optional<std::string>, TableError> named = store.profile_entry(ComponentDictionary::profile_key);
    if (!named) return std::unexpected(std::move(named.error()));
    // Success can still carry a null provider, so callers must test the pointer as well as the
    // expected.
    if (!*named) return SharedProvider{};
    auto found = store.entry<ComponentDictionary>(**named, ComponentDictionary::option);
    if (!found) return std::unexpected(std::move(found.error()));
    return std::make_shared<const Selected>(std::move(found->table));
}

}  // namespace korvalin::chem

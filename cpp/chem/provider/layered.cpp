/*
 * Asks its members in order and passes on the first answer that settles the id; the version text
 * is joined once, in the constructor.
 */
#include "chem/provider/layered.hpp"

#include <utility>

#include "core/util/assert.hpp"

namespace korvalin::chem {

LayeredProvider::LayeredProvider(std::vector<SharedProvider> providers) : providers_(std::move(providers)) {
    for (std::size_t i = 0; i < providers_.size(); ++i) {
        KORVALIN_ASSERT(providers_[i] != nullptr, "a layered provider's members are never null");
        if (i != 0) version_.push_back('+');
        version_.append(providers_[i]->version());
    }
}

ComponentAnswer LayeredProvider::get(std::string_view id) const {
    for (const SharedProvider& provider : providers_) {
        ComponentAnswer answer = provider->get(id);
        // A null component means the member does not know the id, so the search goes on.
        if (!answer || *answer) return answer;
    }
    return ComponentRef{};
}

}  // namespace korvalin::chem

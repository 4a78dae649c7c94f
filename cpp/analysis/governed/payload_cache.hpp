#pragma once
// Values worked out from a structure and a key of their own, the last few
// kept across calls. A structure's payload never changes once built (only a
// structure still being built is changed in place, before any analysis sees
// it), so the same payload under an equal key gives the same value. An entry refers to
// its payload weakly: a payload that is gone matches nothing (its entry is
// dropped at the next look) and an entry never keeps a structure alive.
//
//   static auto* kept = new PayloadCache<core::AnalysisPolicy, Settled, 4>();
//   if (auto hit = kept->find(structure, policy)) return hit;

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/structure/structure.hpp"

namespace korvalin::analysis::governed {

template <class Key, class Value, std::size_t Entries>
class PayloadCache {
public:
    // The value kept for this payload and an equal key, made the most recent.
    std::shared_ptr<const Value> find(const core::Structure& structure, const Key& key) {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [](const Entry& entry) { return entry.payload.expired(); });
        for (std::size_t k = 0; k < entries_.size(); ++k) {
            if (!(entries_[k].key == key) || entries_[k].payload.lock() != structure.shared_data()) continue;
            const auto at = entries_.begin() + static_cast<std::ptrdiff_t>(k);
            std::rotate(entries_.begin(), at, at + 1);
            return entries_.front().value;
        }
        return nullptr;
    }

    // Keeps `value` as the most recent entry; the least recent goes past
    // `Entries`.
    void keep(const core::Structure& structure, Key key, std::shared_ptr<const Value> value) {
        std::lock_guard lock(mutex_);
        entries_.insert(entries_.begin(), Entry{structure.shared_data(), std::move(key), std::move(value)});
        if (entries_.size() > Entries) entries_.pop_back();
    }

private:
    struct Entry {
        std::weak_ptr<const core::StructureData> payload;
        Key key;
        std::shared_ptr<const Value> value;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;  // the most recent first
};

}  // namespace korvalin::analysis::governed

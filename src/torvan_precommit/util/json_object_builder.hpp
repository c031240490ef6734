// Builds an object of the value type from members read one after another, in
// time linear in their number. The order-keeping object finds a name by a
// linear search, so adding members to it one by one would be quadratic; here
// the members are collected in a plain vector and a repeated name is found
// through a hash table (made once the object grows past a few members).
// A repeated name keeps the place of its first occurrence and takes the value
// of its last, as the value type's own parser does.
#pragma once

#include "torvan_precommit/util/json.hpp"
#include "torvan_precommit/util/keyed_hash.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torvan_precommit::util::detail {

class ObjectBuilder {
  public:
    void add(std::string key, Json value) {
        const bool indexed = !slots_.empty() || members_.size() >= LINEAR_LIMIT;
        const std::size_t key_hash = indexed ? hash(key) : 0;
        if (const auto found = indexed ? find_indexed(key, key_hash) : find_linear(key)) {
            members_[*found].second = std::move(value);
            return;
        }
        members_.emplace_back(std::move(key), std::move(value));
        if (!indexed) {
            return;
        }
        if (slots_.empty()) {
            for (std::size_t i = 0; i + 1 < members_.size(); ++i) {
                hashes_.push_back(hash(members_[i].first));
            }
        }
        hashes_.push_back(key_hash);
        if (members_.size() * 2 > slots_.size()) {
            rehash(std::max<std::size_t>(slots_.size() * 2, 64));
        } else {
            place(members_.size() - 1);
        }
    }

    Json into_object() {
        Json object(Json::value_t::object);
        auto& target = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
        target.reserve(members_.size());
        for (auto& [key, value] : members_) {
            // Straight into the underlying vector: the names are already distinct.
            target.emplace_back(std::move(key), std::move(value));
        }
        members_.clear();
        hashes_.clear();
        slots_.clear();
        return object;
    }

  private:
    static constexpr std::size_t LINEAR_LIMIT = 8;

    // Keyed: names come from outside and must not be chosen to collide.
    static std::size_t hash(std::string_view key) { return keyed_hash(key); }

    std::optional<std::size_t> find_linear(std::string_view key) const {
        for (std::size_t i = 0; i < members_.size(); ++i) {
            if (members_[i].first == key) {
                return i;
            }
        }
        return std::nullopt;
    }

    // Open addressing over the member indexes (plus one; zero marks a free slot).
    std::optional<std::size_t> find_indexed(std::string_view key, std::size_t key_hash) const {
        if (slots_.empty()) {
            return find_linear(key);
        }
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t slot = key_hash & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
            const std::size_t index = slots_[slot] - 1;
            if (hashes_[index] == key_hash && members_[index].first == key) {
                return index;
            }
        }
        return std::nullopt;
    }

    void place(std::size_t index) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t slot = hashes_[index] & mask;
        while (slots_[slot] != 0) {
            slot = (slot + 1) & mask;
        }
        slots_[slot] = index + 1;
    }

    void rehash(std::size_t size) {
        slots_.assign(size, 0);
        for (std::size_t i = 0; i < members_.size(); ++i) {
            place(i);
        }
    }

    std::vector<std::pair<std::string, Json>> members_;
    std::vector<std::size_t> hashes_;  // of each member, once indexed
    std::vector<std::size_t> slots_;   // a power of two, at most half full
};

}  // namespace torvan_precommit::util::detail

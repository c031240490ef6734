// Builds an object of the value type from members read one after another, in
// time linear in their number. The order-keeping object finds a name by a
// linear search, so adding members to it one by one would be quadratic; here
// the members are collected in a plain vector and a repeated name is found
// through a hash index (made once the object grows past a few members).
// A repeated name keeps the place of its first occurrence and takes the value
// of its last, as the value type's own parser does.
#pragma once

#include "torvan_precommit/util/json.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace torvan_precommit::util::detail {

class ObjectBuilder {
  public:
    void add(std::string key, Json value) {
        if (const auto found = find(key)) {
            members_[*found].second = std::move(value);
            return;
        }
        members_.emplace_back(std::move(key), std::move(value));
        if (!index_.empty()) {
            index_.emplace(hash(members_.back().first), members_.size() - 1);
        } else if (members_.size() > LINEAR_LIMIT) {
            for (std::size_t i = 0; i < members_.size(); ++i) {
                index_.emplace(hash(members_[i].first), i);
            }
        }
    }

    bool empty() const { return members_.empty(); }

    Json into_object() {
        Json object(Json::value_t::object);
        auto& target = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
        target.reserve(members_.size());
        for (auto& [key, value] : members_) {
            // Straight into the underlying vector: the names are already distinct.
            target.emplace_back(std::move(key), std::move(value));
        }
        members_.clear();
        index_.clear();
        return object;
    }

  private:
    static constexpr std::size_t LINEAR_LIMIT = 8;

    static std::size_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

    std::optional<std::size_t> find(std::string_view key) const {
        if (index_.empty()) {
            for (std::size_t i = 0; i < members_.size(); ++i) {
                if (members_[i].first == key) {
                    return i;
                }
            }
            return std::nullopt;
        }
        const auto [first, last] = index_.equal_range(hash(key));
        for (auto it = first; it != last; ++it) {
            if (members_[it->second].first == key) {
                return it->second;
            }
        }
        return std::nullopt;
    }

    std::vector<std::pair<std::string, Json>> members_;
    std::unordered_multimap<std::size_t, std::size_t> index_;
};

}  // namespace torvan_precommit::util::detail

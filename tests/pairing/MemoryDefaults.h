/*
 * Keeps strings and string lists in one map, so a key holds one value of either kind and a later
 * write of the other kind replaces it. Every method takes the same mutex, which lets threads share
 * one object.
 */
#pragma once

#include "TavloCore/sender/UserDefaults.h"

#include <map>
#include <mutex>
#include <variant>

namespace tavlo::test {

// User defaults held in memory, counting writes so that a test can see when nothing was stored.
class MemoryDefaults : public UserDefaults {
public:
    std::optional<std::string> string(std::string_view key) override {
        std::lock_guard guard(lock_);
        auto found = values_.find(key);
        // A key that holds a list reads as absent here; without the type check std::get would
        // throw.
        if (found == values_.end() || !std::holds_alternative<std::string>(found->second))
            return std::nullopt;
        return std::get<std::string>(found->second);
    }
    std::optional<std::vector<std::string>> stringArray(std::string_view key) override {
        std::lock_guard guard(lock_);
        auto found = values_.find(key);
        if (found == values_.end() || !std::holds_alternative<std::vector<std::string>>(found->second))
            return std::nullopt;
        return std::get<std::vector<std::string>>(found->second);
    }
    void setString(std::string_view key, std::string value) override {
        std::lock_guard guard(lock_);
        values_.insert_or_assign(std::string(key), std::move(value));
        ++writes_;
    }
    void setStringArray(std::string_view key, std::vector<std::string> value) override {
        std::lock_guard guard(lock_);
        values_.insert_or_assign(std::string(key), std::move(value));
        ++writes_;
    }
    void remove(std::string_view key) override {
        std::lock_guard guard(lock_);
        if (auto found = values_.find(key); found != values_.end())
            values_.erase(found);
        // Removing a key that is not there counts as a write too.
        ++writes_;
    }
    int writes() {
        std::lock_guard guard(lock_);
        return writes_;
    }

private:
    std::mutex lock_;
    // The transparent comparison lets find() take a string_view without building a std::string.
    std::map<std::string, std::variant<std::string, std::vector<std::string>>, std::less<>> values_;
    int writes_ = 0;
};

} // namespace tavlo::test

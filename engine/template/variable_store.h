#pragma once
// User variables of one request: named, case-insensitive, each a set of
// numbered elements kept in order of creation.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kivora {

struct VariableElement {
    std::int32_t number = 0;
    std::string value;
};

struct UserVariable {
    std::string name;  // as first written
    std::vector<VariableElement> elements;

    const VariableElement* find(std::int32_t number) const;
};

class VariableStore {
public:
    // Stores a copy of `value` in element `number` of the variable `name`
    // (exact name; callers strip '#' and element suffixes first).
    void set(std::string_view name, std::string_view value, std::int32_t number);
    // The element's value, or nullptr when the variable or element is absent.
    const std::string* get(std::string_view name, std::int32_t number) const;
    const UserVariable* find(std::string_view name) const;
    const std::vector<UserVariable>& all() const { return variables_; }
    void clear();

private:
    std::vector<UserVariable> variables_;                  // in order of creation
    std::unordered_map<std::string, std::size_t> index_;   // lower-cased name -> slot
};

}  // namespace kivora

/*
 * Keeps user variables in a vector in order of creation, beside an unordered_map from each
 * lower-cased name to its slot in that vector. Lookups therefore ignore ASCII case, while all()
 * lists variables under the spelling first written. Each variable holds a short list of numbered
 * elements, searched one by one. Variables are never removed singly; clear empties both containers
 * together, so every index entry keeps pointing at an existing slot.
 */
#include "engine/template/variable_store.h"


namespace kivora {
namespace {

// Lowers only ASCII A-Z, so other bytes must match exactly; "Total" and "TOTAL" share the key
// "total".
std::string lowered(std::string_view name) {
    std::string key(name);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

}  // namespace

// A linear search; element numbers stay unique within a variable because set overwrites a matching
// element instead of adding another.
const VariableElement* UserVariable::find(std::int32_t number) const {
    for (const VariableElement& element : elements)
        if (element.number == number) return &element;
    return nullptr;
}

void VariableStore::set(std::string_view name, std::string_view value, std::int32_t number) {
    // The new slot number is taken as the current size before push_back, so the index entry and
    // the vector position agree.
    auto [it, inserted] = index_.try_emplace(lowered(name), variables_.size());
    if (inserted) {
        // A new variable keeps the name's original spelling and starts with just this one element.
        variables_.push_back({std::string(name), {{number, std::string(value)}}});
        return;
    }
    UserVariable& variable = variables_[it->second];
    for (VariableElement& element : variable.elements) {
        if (element.number == number) {
            // An existing element is overwritten in place, keeping its position in the list.
            element.value.assign(value);
            return;
        }
    }
    // New numbers are appended, so elements follow the order of first assignment, not numeric
    // order.
    variable.elements.push_back({number, std::string(value)});
}

const UserVariable* VariableStore::find(std::string_view name) const {
    auto it = index_.find(lowered(name));
    // Pointers handed out by find and get may be invalidated by a later set that grows either
    // vector, or by clear.
    return it == index_.end() ? nullptr : &variables_[it->second];
}

const std::string* VariableStore::get(std::string_view name, std::int32_t number) const {
    const UserVariable* variable = find(name);
    if (!variable) return nullptr;
    const VariableElement* element = variable->find(number);
    return element ? &element->value : nullptr;
}

void VariableStore::clear() {
    variables_.clear();
    index_.clear();
}

}  // namespace kivora

#include "interface/SystemLocale.hpp"

#include <cstdlib>
#include <string_view>

namespace tolvarine {

std::optional<std::string> processEnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string systemLocaleIdentifier(const EnvironmentLookup& environment) {
    // POSIX's order for LC_MESSAGES: LC_ALL overrides every category, LANG is the default of all.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const auto value = environment(name);
        if (!value || value->empty()) continue;
        std::string identifier = value->substr(0, value->find_first_of(".@"));
        if (identifier.empty() || identifier == "C" || identifier == "POSIX") return "en";
        return identifier;
    }
    return "en";
}

}  // namespace tolvarine

// The system's locale for interface texts, read from the POSIX locale variables.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tolvarine {

using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

/// The process's own environment.
std::optional<std::string> processEnvironmentValue(const char* name);

/// The locale of messages: the first non-empty of LC_ALL, LC_MESSAGES and LANG, without its encoding and
/// modifier ("zh_CN.UTF-8" gives "zh_CN"). Nothing set, "C" and "POSIX" give "en".
std::string systemLocaleIdentifier(const EnvironmentLookup& environment = processEnvironmentValue);

}  // namespace tolvarine

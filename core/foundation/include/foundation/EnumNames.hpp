// Exact case names for enumerations: one table per enum, lookups that never fall back silently.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tolvarine {

/// Specialised once per enumeration by TOLVARINE_ENUM_NAMES. The enum's cases must run from 0 in
/// declaration order, matching `names`.
template <typename E>
struct EnumTraits;

template <typename E>
concept NamedEnum = std::is_enum_v<E> && requires {
    EnumTraits<E>::names;
};

/// Thrown when text names no case of an enumeration.
class UnknownEnumName : public std::invalid_argument {
public:
    UnknownEnumName(std::string_view typeName, std::string_view text)
        : std::invalid_argument("unknown " + std::string(typeName) + " \"" + std::string(text) + "\"") {}
};

template <NamedEnum E>
constexpr std::string_view enumName(E value) {
    const auto index = static_cast<std::size_t>(value);
    const auto& names = EnumTraits<E>::names;
    return index < names.size() ? names[index] : std::string_view{};
}

/// The case with exactly this (case-sensitive) name, or nothing.
template <NamedEnum E>
constexpr std::optional<E> enumFromName(std::string_view text) {
    const auto& names = EnumTraits<E>::names;
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (names[index] == text) return static_cast<E>(index);
    }
    return std::nullopt;
}

/// The case with exactly this name; throws UnknownEnumName otherwise.
template <NamedEnum E>
E enumFromNameOrThrow(std::string_view text) {
    if (auto value = enumFromName<E>(text)) return *value;
    throw UnknownEnumName(EnumTraits<E>::typeName, text);
}

template <NamedEnum E>
std::vector<E> allCases() {
    std::vector<E> cases;
    cases.reserve(EnumTraits<E>::names.size());
    for (std::size_t index = 0; index < EnumTraits<E>::names.size(); ++index) cases.push_back(static_cast<E>(index));
    return cases;
}

template <NamedEnum E>
std::string enumString(E value) {
    return std::string(enumName(value));
}

}  // namespace tolvarine

/// Declares the case names of `Enum` (in declaration order). Use at namespace tolvarine scope.
#define TOLVARINE_ENUM_NAMES(Enum, ...)                                               \
    template <>                                                                       \
    struct EnumTraits<Enum> {                                                         \
        static constexpr std::string_view typeName = #Enum;                           \
        static constexpr auto names = std::to_array<std::string_view>({__VA_ARGS__}); \
    }

// Random version-4 and name-based version-8 identifiers written as canonical upper-case text.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvarine {

class Uuid {
public:
    /// The nil identifier (all zero bytes).
    constexpr Uuid() = default;
    explicit constexpr Uuid(const std::array<std::uint8_t, 16>& bytes) : m_bytes(bytes) {}

    /// A fresh random version-4 identifier from the system's secure random source.
    static Uuid random();

    /// The same identifier for the same name, every time: the first 16 bytes of the SHA-256 digest of
    /// the name, marked as a version-8 (custom, name-based) identifier. For records stored without an
    /// identifier, which must keep one identity across reads.
    static Uuid nameBased(std::string_view name);

    /// Parses the 8-4-4-4-12 hexadecimal form in either letter case; nothing for any other text.
    static std::optional<Uuid> parse(std::string_view text);

    /// Canonical 36-character text with upper-case hexadecimal digits.
    std::string text() const;

    const std::array<std::uint8_t, 16>& bytes() const { return m_bytes; }
    bool isNil() const;

    friend constexpr bool operator==(const Uuid&, const Uuid&) = default;
    friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> m_bytes{};
};

}  // namespace tolvarine

template <>
struct std::hash<tolvarine::Uuid> {
    std::size_t operator()(const tolvarine::Uuid& uuid) const noexcept;
};

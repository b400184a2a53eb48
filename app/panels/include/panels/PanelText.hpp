// How the panels write values: "—" for a value that is missing, parts joined by " · ", integers in plain
// decimal without grouping, costs as "$" and four decimals, identifiers cut to their first 8 or 12
// characters, times of day in the locale's short form. Numbers never depend on the C locale.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Uuid.hpp"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class QLocale;

namespace tolvarine {

struct PanelText {
    PanelText() = delete;

    /// U+2014, for a measure or a value that is missing.
    static constexpr std::string_view emDash = "\u2014";
    /// A space, U+00B7 MIDDLE DOT and a space: between the parts of a composed line.
    static constexpr std::string_view separator = " \u00B7 ";
    /// U+2026, the one character that ends a running or cut text.
    static constexpr std::string_view ellipsis = "\u2026";
    /// The lengths identifiers and fingerprints are cut to.
    static constexpr std::size_t shortIdentifierLength = 8;
    static constexpr std::size_t longIdentifierLength = 12;

    /// The text, or "—" when it is empty (or absent).
    static std::string orDash(std::string_view text);
    static std::string orDash(const std::string& text) { return orDash(std::string_view(text)); }
    static std::string orDash(const char* text) { return orDash(std::string_view(text)); }
    static std::string orDash(const std::optional<std::string>& text);

    /// The first `limit` parts (all of them by default) joined by " · ".
    static std::string joined(std::span<const std::string> parts, std::size_t limit = SIZE_MAX);

    /// Plain decimal, no grouping, a leading "-" for a negative number: "1234567".
    static std::string integer(std::int64_t value);
    /// `count` of `total`, with nothing between: "4/6".
    static std::string fraction(std::int64_t count, std::int64_t total);
    /// "$" and the amount with four decimals, whatever the locale: "$1.5000".
    static std::string cost(double amount);
    /// The cost, or "—" when there is none.
    static std::string cost(const std::optional<double>& amount);

    /// The first `length` characters (grapheme clusters) of an identifier or fingerprint; a shorter one whole.
    static std::string shortIdentifier(std::string_view identifier, std::size_t length = shortIdentifierLength);
    /// A UUID's upper-case text, cut the same way.
    static std::string shortIdentifier(const Uuid& identifier, std::size_t length = shortIdentifierLength);
    /// The cut identifier, or "—" when it is absent or empty.
    static std::string shortIdentifierOrDash(const std::optional<std::string>& identifier,
                                             std::size_t length = shortIdentifierLength);

    /// UTF-8 text as Qt holds it.
    static QString qt(std::string_view text) {
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }

    /// The time of day of `date`, in the local time zone, in `locale`'s short time format ("14:05").
    static QString timeOfDay(Date date, const QLocale& locale);
    /// The day and time of `date`, in the local time zone: `locale`'s short date and its time with seconds.
    static QString dateAndTime(Date date, const QLocale& locale);
};

}  // namespace tolvarine

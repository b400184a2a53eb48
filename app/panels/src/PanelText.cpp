/*
 * Turns values into the short strings the panels show, with a dash for what is missing or cannot
 * be written. Numbers go through std::to_chars and read the same in every locale, while the two
 * time functions follow the given locale and the machine's time zone. The overloads for optional
 * values handle the missing case and leave the rest to the plain ones.
 */
#include "panels/PanelText.hpp"

#include "foundation/Text.hpp"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>

namespace tolvarine {

std::string PanelText::orDash(std::string_view text) {
    return text.empty() ? std::string(emDash) : std::string(text);
}

std::string PanelText::orDash(const std::optional<std::string>& text) {
    return text ? orDash(std::string_view(*text)) : std::string(emDash);
}

// A limit above the number of parts takes them all, and no parts give an empty string, not a dash.
// What the limit cuts off leaves no mark: three parts with a limit of 2 give the first two and one
// separator.
std::string PanelText::joined(std::span<const std::string> parts, std::size_t limit) {
    std::string text;
    const std::size_t count = std::min(limit, parts.size());
    for (std::size_t index = 0; index < count; ++index) {
        if (index > 0) text += separator;
        text += parts[index];
    }
    return text;
}

std::string PanelText::integer(std::int64_t value) {
    // std::to_chars never groups digits and never reads the locale.
    std::array<char, 24> buffer{};
    // The longest 64-bit value, the minimum, takes 20 characters with its sign, so 24 suffice and
    // the error needs no check. to_chars writes no terminating null: the string ends at
    // result.ptr.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

// Nothing is divided, so a total of zero is allowed: 3 of 0 gives "3/0".
std::string PanelText::fraction(std::int64_t count, std::int64_t total) {
    return integer(count) + "/" + integer(total);
}

std::string PanelText::cost(double amount) {
    if (!std::isfinite(amount)) return std::string(emDash);
    std::array<char, 64> buffer{};
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), amount, std::chars_format::fixed, 4);
    // Fixed notation writes out each digit before the point, so a finite amount can still overrun
    // the buffer: 1e60 needs 61 digits, the point and 4 decimals, 66 characters. It gets the dash,
    // while 0.5 gives "$0.5000".
    if (result.ec != std::errc()) return std::string(emDash);
    return "$" + std::string(buffer.data(), result.ptr);
}

std::string PanelText::cost(const std::optional<double>& amount) {
    return amount ? cost(*amount) : std::string(emDash);
}

std::string PanelText::shortIdentifier(std::string_view identifier, std::size_t length) {
    return graphemePrefix(identifier, length);
}

std::string PanelText::shortIdentifier(const Uuid& identifier, std::size_t length) {
    return shortIdentifier(identifier.text(), length);
}

std::string PanelText::shortIdentifierOrDash(const std::optional<std::string>& identifier, std::size_t length) {
    if (!identifier || identifier->empty()) return std::string(emDash);
    return shortIdentifier(*identifier, length);
}

QString PanelText::timeOfDay(Date date, const QLocale& locale) {
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    return locale.toString(QDateTime::fromMSecsSinceEpoch(milliseconds).toLocalTime().time(), QLocale::ShortFormat);
}

QString PanelText::dateAndTime(Date date, const QLocale& locale) {
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(milliseconds).toLocalTime();
    // The locale's time format without its zone: hours, minutes and seconds.
    QString time = locale.timeFormat(QLocale::LongFormat);
    // Without its zone letter a format can end in a blank, as "HH:mm:ss t" does, hence the
    // trimming below.
    time.remove(QLatin1Char('t')).remove(QLatin1Char('T'));
    return locale.toString(local.date(), QLocale::ShortFormat) + QStringLiteral(", ") +
           locale.toString(local.time(), time.trimmed());
}

}  // namespace tolvarine

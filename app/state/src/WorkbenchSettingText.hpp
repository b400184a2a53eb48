// The hub's settings entries read as texts: the keys it names as UTF-8, and the entries that hold a text.
#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include <optional>
#include <string>
#include <string_view>

namespace tolvarine {

inline QString settingKey(std::string_view key) {
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

/// The settings entry when it holds a text, the empty text included; absent for anything else.
inline std::optional<std::string> storedSettingText(const QSettings& settings, std::string_view key) {
    const QVariant value = settings.value(settingKey(key));
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    return value.toString().toStdString();
}

}  // namespace tolvarine

// The one routine through which every interface text passes on its way to the screen: English as written,
// or its Simplified Chinese when the locale asks for it. Only interface texts go through it; patch lines,
// code, command output and agent transcripts are shown as they are.
#pragma once

#include "interface/UserInterfaceLanguage.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace tolvarine {

class WorkbenchLocalization {
public:
    using Pair = std::pair<std::string_view, std::string_view>;

    /// The interface builds it with `system` and the locale identifier of the widget's environment; a
    /// fixed language is honoured all the same.
    WorkbenchLocalization(UserInterfaceLanguage language, std::string systemLocale);

    UserInterfaceLanguage language() const { return m_language; }
    const std::string& systemLocale() const { return m_systemLocale; }
    /// The effective locale identifier: the system's, "zh-Hans" or "en".
    std::string locale() const;

    /// The translation of `source`: the table's text for an exact key, else the first pattern rule that
    /// applies, else `source` unchanged. Outside a Simplified Chinese locale always `source`. Never fails.
    std::string text(std::string_view source) const;
    /// A menu's title or entry, its access key marked in the English source by "&" before a letter ("&File",
    /// "&Check for Updates…"; "&&" is an ampersand), as the menu shows it: the translation of the text
    /// without the mark, every ampersand of it doubled, with the key marked again. English keeps the mark
    /// where the source has it; Chinese writes the key in parentheses after the words, before a closing
    /// ellipsis ("文件(&F)", "设置(&S)…").
    std::string menuText(std::string_view marked) const;
    /// The text a menu's marked source stands for ("File" for "&File"): the table's key.
    static std::string unmarkedMenuText(std::string_view marked);

    /// True for a text the system writes: a key of the table, or a sentence it composes around names, files
    /// and counts that a pattern rule knows by its fixed start or end. A view that shows in one place either
    /// such a text or content (a slice's outcome is the executor's sentence or the command's output)
    /// translates the text only then.
    static bool isSystemText(std::string_view source);
    /// The English-to-Chinese pairs in their fixed order.
    static std::span<const Pair> simplifiedChinesePairs();
    /// The table built from those pairs, once per process on first use; safe to call from any thread.
    static const std::unordered_map<std::string_view, std::string_view>& simplifiedChinese();

    friend bool operator==(const WorkbenchLocalization&, const WorkbenchLocalization&) = default;

private:
    static std::optional<std::string> translatedPattern(std::string_view source);

    UserInterfaceLanguage m_language;
    std::string m_systemLocale;
};

}  // namespace tolvarine

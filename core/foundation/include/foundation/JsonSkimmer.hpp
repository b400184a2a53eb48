// Reads a few members of a JSON text without building the document, for hot paths that look at one
// small part of many lines (an agent's streamed deltas).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvarine {

/// A cursor over JSON text that validates as it goes. It is deliberately conservative: anything
/// unusual (escapes in a key, a number with an exponent or many digits, deep nesting, a byte-order
/// mark) makes it give up, so a caller that gets to the end with `sure()` knows that the full parser
/// accepts the text and reads the same values from it. A caller that is not sure parses the text with
/// the full parser instead.
class JsonSkimmer {
public:
    explicit JsonSkimmer(std::string_view text);

    /// False once the skimmer met something it cannot vouch for; every call after that does nothing.
    bool sure() const { return m_sure; }

    /// The character the next value starts with (whitespace skipped), or 0 at the end.
    char peek();

    /// Enters an object; false (and unsure) unless one starts here.
    bool enterObject();
    /// The next key of the current object, positioned at its value; nothing at the object's end (which
    /// is consumed) or when unsure. Keys with escapes make the skimmer unsure.
    std::optional<std::string_view> nextKey();

    /// Reads a string value, decoding its escapes; nothing (and unsure) unless a valid string starts here.
    std::optional<std::string> stringValue();

    /// Validates and passes over one value of any kind.
    void skipValue();

    /// True when only whitespace is left and the skimmer is still sure.
    bool atEnd();

private:
    void skipWhitespace();
    void skipString();
    void skipNumber();
    void skipLiteral(std::string_view literal);
    void skipContainer(char open);
    bool giveUp();

    static constexpr std::size_t maximumDepth = 32;

    std::string_view m_text;
    std::size_t m_at = 0;
    bool m_sure = true;
    std::size_t m_depth = 0;
    // Per open object, by depth: no member read yet (else a comma must come before the next key).
    std::array<bool, maximumDepth + 1> m_awaitsFirstMember{};
};

}  // namespace tolvarine

// The last bytes an agent wrote to its standard error: enough to say why it stopped, bounded however
// long it runs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvarine {

class StderrTail {
public:
    static constexpr std::size_t limit = 24'000;

    /// Keeps only the last `limit` bytes of everything appended (the cut may fall inside a character).
    void append(const char* bytes, std::size_t count);
    const std::string& bytes() const { return m_bytes; }

    /// Tail bytes as text: from the first character that starts inside them, with every broken
    /// sequence replaced, so a cut through a character never loses the rest of the text.
    static std::string decoded(std::string_view bytes);

    /// What an error shows of the tail: decoded, redacted, without surrounding whitespace, and cut to
    /// its last `characters` characters, since a program's last words say why it stopped.
    static std::string lastWords(std::string_view bytes, std::size_t characters);

private:
    std::string m_bytes;
};

}  // namespace tolvarine

// Keeps a prompt out of the evidence of a command that was given it as an argument: the argument is shown
// as a placeholder, and the program's echoes of the prompt are masked in its output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

/// An immutable value; any number of threads may use one at once.
class PromptMask {
public:
    static constexpr std::string_view placeholder = "[prompt redacted]";
    /// A cut-off echo at the end of a truncated stream is masked from this many bytes on; a shorter tail
    /// that happens to begin the prompt is more likely a coincidence than an echo.
    static constexpr std::size_t minimumTailEchoBytes = 8;

    /// Masks the prompt as given and trimmed of whitespace and newlines (the text a program was given may
    /// be either), each also in its JSON-escaped form, which is how a program that prints JSON echoes it.
    /// A prompt that is blank once trimmed masks nothing.
    explicit PromptMask(std::string_view prompt);

    /// True when the word is the prompt, as given or trimmed (never for a blank prompt).
    bool isPrompt(std::string_view word) const;

    /// The words joined with single spaces, every word that `isPrompt` shown as the placeholder.
    std::string commandText(const std::vector<std::string>& words) const;

    /// The output with every echo of the prompt replaced by the placeholder, scanning from the start and
    /// taking the longest form at each place. A stream that the process runner truncated may end inside
    /// an echo: that cut-off echo (at least `minimumTailEchoBytes` long, a trailing U+FFFD of a cut
    /// character allowed) is masked too, and the runner's markers are kept.
    std::string masked(std::string_view output) const;

    /// The texts masked, longest first.
    const std::vector<std::string>& forms() const { return m_forms; }

private:
    std::vector<std::string> m_forms;
    std::string m_prompt;
    std::string m_trimmedPrompt;
};

}  // namespace tolvarine

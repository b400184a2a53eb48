// An agent's message that holds secrets, cut into the small pieces a model streams it in, and the check
// that a shown text holds no run of any secret's characters.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tolvarine::test {

struct StreamedSecrets {
    /// A run of this many characters of a secret counts as shown.
    static constexpr std::size_t runLength = 6;

    /// An "sk-proj-" key as a vendor issues them.
    std::string key;
    /// The base64 lines of a private-key block, without its begin and end markers.
    std::string keyBody;
    /// Prose, the key, more prose, the whole private-key block, prose again: each part longer than
    /// what a streamed entry holds back.
    std::string message;

    StreamedSecrets() {
        std::mt19937 random(20'260'512);
        const auto draw = [&random](std::string_view alphabet, std::size_t count) {
            std::string out;
            for (std::size_t i = 0; i < count; ++i)
                out += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random)];
            return out;
        };
        constexpr std::string_view base64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        key = "sk-proj-" + draw("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-", 156);
        keyBody = "MIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n";
        for (int line = 0; line < 26; ++line) keyBody += draw(base64, 64) + "\n";
        keyBody += draw(base64, 20) + "==\n";
        std::string prose;
        for (int sentence = 0; sentence < 17; ++sentence)
            prose += "The deployment reads its settings from the environment at start-up. ";
        message = "Here is what I found.\n" + prose + "\nUse " + key + " for the staging account.\n" + prose +
                  "\nThe signing key:\n-----BEGIN PRIVATE KEY-----\n" + keyBody + "-----END PRIVATE KEY-----\n" +
                  prose + "\nThat is all.";
        for (const std::string_view secret : {std::string_view(key), std::string_view(keyBody)}) {
            for (std::size_t at = 0; at + runLength <= secret.size(); ++at) runs.insert(runAt(secret, at));
        }
    }

    /// `text` cut into pieces of one to five bytes (the message is ASCII), the same ones every time.
    static std::vector<std::string> pieces(std::string_view text) {
        std::mt19937 random(7);
        std::vector<std::string> out;
        while (!text.empty()) {
            const auto size =
                std::min<std::size_t>(std::uniform_int_distribution<std::size_t>(1, 5)(random), text.size());
            out.emplace_back(text.substr(0, size));
            text.remove_prefix(size);
        }
        return out;
    }

    /// True when `text` holds `runLength` characters in a row of the key or of the key block's lines.
    bool shows(std::string_view text) const {
        for (std::size_t at = 0; at + runLength <= text.size(); ++at) {
            if (runs.contains(runAt(text, at))) return true;
        }
        return false;
    }

private:
    static std::uint64_t runAt(std::string_view text, std::size_t at) {
        std::uint64_t run = 0;
        for (std::size_t i = 0; i < runLength; ++i) run = run << 8 | static_cast<unsigned char>(text[at + i]);
        return run;
    }

    std::unordered_set<std::uint64_t> runs;
};

}  // namespace tolvarine::test

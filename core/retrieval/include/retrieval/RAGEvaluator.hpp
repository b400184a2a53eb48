// The offline retrieval evaluation: runs query cases over a freshly built index of a fixture project
// and audits the stored index for text that must never reach it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

struct RAGEvaluator {
    static constexpr std::string_view violationPrefix = "Persistent RAG state contains forbidden marker: ";
    /// A fake secret that evaluation fixtures plant; nothing in the system writes it.
    static constexpr std::string_view canary = "plain-canary-fixture-xy";
    /// The markers in the order they are reported.
    static constexpr std::array<std::string_view, 4> forbiddenMarkers = {"originalprompt", "assembledprompt", canary,
                                                                         "-----begin private key-----"};

    /// The findings of scanning a stored index file: the prefix and the marker for each marker its text
    /// contains without regard to letter case, in marker order. The last marker also stands for the
    /// begin lines of the other PEM private-key kinds (RSA, DSA, EC, OpenSSH, encrypted). The file is
    /// read as a stream, in bounded memory, as UTF-8 with invalid bytes replaced; none for no path or
    /// no file at it. A file that exists but cannot be read (a folder, a pipe or device, a read error)
    /// throws std::system_error.
    static std::vector<std::string> privacyAudit(const std::optional<std::string>& databasePath);
};

}  // namespace tolvarine

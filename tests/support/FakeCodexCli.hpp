// A temporary "codex" program that runs tests/support/fake-codex-cli with chosen behaviours, so tests
// drive the real process code against the real formats.
#pragma once

#include "TemporaryDirectory.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#include "TestPaths.hpp"

namespace tolvarine::test {

/// `program` runs the fake with `behaviour` (see the script's own help), a call log, a rendezvous folder,
/// a file for the process ids it records and, when given, `pluginCatalog` as the output of "plugin list".
struct FakeCodexCli {
    TemporaryDirectory folder;
    std::filesystem::path program;
    std::filesystem::path log;
    std::filesystem::path pids;

    explicit FakeCodexCli(const std::string& behaviour = {},
                          const std::optional<std::string>& pluginCatalog = std::nullopt) {
        log = folder.path() / "calls.log";
        pids = folder.path() / "pids";
        std::filesystem::create_directory(folder.path() / "rendezvous");
        std::string catalog;
        if (pluginCatalog)
            catalog = " FAKE_CODEX_PLUGIN_CATALOG='" + folder.write("catalog.json", *pluginCatalog).string() + "'";
        program =
            folder.writeExecutable("bin/codex", "#!/bin/sh\nFAKE_CODEX_BEHAVIOUR='" + behaviour + "' FAKE_CODEX_LOG='" +
                                                    log.string() + "' FAKE_CODEX_RENDEZVOUS='" + folder.string() +
                                                    "/rendezvous' FAKE_CODEX_PIDS='" + pids.string() + "'" + catalog +
                                                    " exec '" + test::supportDirectory() + "/fake-codex-cli' \"$@\"\n");
    }

    /// The arguments of every call so far, joined by spaces, in order.
    std::vector<std::string> calls() const {
        if (!std::filesystem::exists(log)) return {};
        std::vector<std::string> lines;
        const std::string text = readFile(log);
        for (std::size_t start = 0; start < text.size();) {
            const auto end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
};

}  // namespace tolvarine::test

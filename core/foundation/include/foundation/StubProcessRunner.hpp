// A process runner that answers from a table of canned results, for services under test.
#pragma once

#include "foundation/ProcessRunning.hpp"

#include <map>
#include <string>
#include <vector>

namespace tolvarine {

struct StubProcessRunner final : public ProcessRunning {
    /// Canned results by command line: the executable and the arguments joined by single spaces.
    std::map<std::string, ProcessResult> responses;

    StubProcessRunner() = default;
    explicit StubProcessRunner(std::map<std::string, ProcessResult> cannedResponses)
        : responses(std::move(cannedResponses)) {}

    /// The table key of a call: executable and arguments joined by single spaces, without quoting (an
    /// empty argument gives two adjacent spaces).
    static std::string commandLine(const std::string& executable, const std::vector<std::string>& arguments);

    using ProcessRunning::run;

    /// The stored result unchanged (its own `command` included) when the table holds the command line;
    /// otherwise exit code 127 with "No stub response for " and the command line in stderr. Ignores the
    /// working directory, every option and the stop token; never throws.
    ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::optional<std::string>& workingDirectory, const ProcessRunOptions& options,
                      std::stop_token stop) override;
};

}  // namespace tolvarine

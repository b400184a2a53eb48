// What the worktree suites share: the head of a folder, and runners that cannot start anything or that
// change a command's options or result on its way.
#pragma once

#include "orchestration/WorktreeLifecycleManager.hpp"

#include "foundation/ProcessRunner.hpp"

#include "RecordingProcessRunner.hpp"
#include "ScratchGitRepository.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvarine::test {

inline std::string headOf(const std::string& folder) {
    auto text = gitOutput(folder, {"rev-parse", "HEAD"});
    return text.substr(0, text.find('\n'));
}

/// A runner that cannot start anything, as when the program is missing.
class UnlaunchableRunner final : public ProcessRunning {
public:
    using ProcessRunning::run;
    ProcessResult run(const std::string&, const std::vector<std::string>&, const std::optional<std::string>&,
                      const ProcessRunOptions&, std::stop_token) override {
        throw std::runtime_error("No such file or directory");
    }
};

/// The real runner with a hook to change a command's options or its result.
class AlteringRunner final : public ProcessRunning {
public:
    std::function<void(const std::vector<std::string>&, ProcessRunOptions&)> alterOptions;
    std::function<void(ProcessResult&)> alterResult;

    using ProcessRunning::run;
    ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::optional<std::string>& workingDirectory, const ProcessRunOptions& options,
                      std::stop_token stop) override {
        auto given = options;
        if (alterOptions) alterOptions(arguments, given);
        auto result = m_real.run(executable, arguments, workingDirectory, given, std::move(stop));
        if (alterResult) alterResult(result);
        return result;
    }

private:
    ProcessRunner m_real;
};

inline bool hasWords(const std::vector<std::string>& arguments, std::initializer_list<std::string_view> words) {
    for (const auto word : words) {
        if (std::find(arguments.begin(), arguments.end(), word) == arguments.end()) return false;
    }
    return true;
}

}  // namespace tolvarine::test

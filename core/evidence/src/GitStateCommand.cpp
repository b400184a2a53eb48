#include "evidence/GitStateCommand.hpp"

namespace tolvarine {

namespace {

// Options of every diff the sources run: a configured external diff tool or text conversion would run
// an outside program chosen by the configuration, and colour would put escape codes in the text.
constexpr std::string_view diffPinning[] = {"--no-ext-diff", "--no-textconv", "--no-color"};

}  // namespace

std::vector<std::string> GitStateCommand::git(std::initializer_list<std::string_view> subcommand) {
    // Configuration given with -c overrides every configuration file. color.status and color.diff are
    // pinned as well as color.ui, since each overrides color.ui for its own commands; core.fsmonitor may
    // name a program that git would start on every status or diff.
    std::vector<std::string> words{"git",
                                   "--no-pager",
                                   "--no-optional-locks",
                                   "-c",
                                   "color.ui=false",
                                   "-c",
                                   "color.status=false",
                                   "-c",
                                   "color.diff=false",
                                   "-c",
                                   "core.quotePath=false",
                                   "-c",
                                   "core.fsmonitor=false"};
    for (const auto word : subcommand) words.emplace_back(word);
    return words;
}

GitStateCommand GitStateCommand::status() {
    return {"Git status", git({"status", "--short", "--branch"}), "Git status returned no output."};
}

GitStateCommand GitStateCommand::diffStat() {
    auto command = git({"diff", "--stat"});
    command.insert(command.end(), std::begin(diffPinning), std::end(diffPinning));
    return {"Git diff stat", std::move(command), "No working-tree diff stat."};
}

GitStateCommand GitStateCommand::changedFiles() {
    auto command = git({"diff", "--name-only"});
    command.insert(command.end(), std::begin(diffPinning), std::end(diffPinning));
    return {"Git changed files", std::move(command), "No changed files."};
}

std::vector<std::string> GitStateCommand::diffHunks() {
    auto command = git({"diff"});
    command.insert(command.end(), std::begin(diffPinning), std::end(diffPinning));
    for (const auto word : {"--src-prefix=a/", "--dst-prefix=b/", "--relative", "--unified=12"}) {
        command.emplace_back(word);
    }
    return command;
}

}  // namespace tolvarine

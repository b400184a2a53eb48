// The words every git command of the review road starts with, so that neither the user's nor the
// repository's configuration can change what is parsed or start a program: the evidence library's
// pinning (no pager, colour, optional locks or file-system monitor; unquoted UTF-8 paths), no signature
// lines in logs, and file arguments taken as literal paths, never as patterns.
#pragma once

#include "evidence/GitStateCommand.hpp"

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine::review_detail {

/// The arguments after the program's name: the pinning options, then `subcommand`.
inline std::vector<std::string> pinnedGitArguments(std::initializer_list<std::string_view> subcommand) {
    auto words = GitStateCommand::git({"--literal-pathspecs", "-c", "log.showSignature=false"});
    words.erase(words.begin());
    for (const auto word : subcommand) words.emplace_back(word);
    return words;
}

/// Options of every diff that is parsed: no external diff tool or text conversion (each would run a
/// program the configuration names), no colour, and the "a/" and "b/" prefixes whatever the configuration
/// says.
inline constexpr std::string_view diffPinning[] = {"--no-ext-diff", "--no-textconv", "--no-color", "--src-prefix=a/",
                                                   "--dst-prefix=b/"};

}  // namespace tolvarine::review_detail

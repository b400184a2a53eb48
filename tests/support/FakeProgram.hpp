// An executable script that runs one of the fake programs of tests/support with environment variables
// of a test's own, so that the program under test starts it as it would start the real one.
#pragma once

#include "TemporaryDirectory.hpp"

#include <filesystem>
#include <map>
#include <string>
#include "TestPaths.hpp"

namespace tolvarine::test {

/// An executable script at `name` in `folder` that runs the fake program of tests/support called
/// `fake` with the given environment variables added.
inline std::filesystem::path wrappedFakeProgram(const TemporaryDirectory& folder, const std::string& name,
                                                const std::string& fake,
                                                const std::map<std::string, std::string>& environment) {
    std::string script = "#!/bin/sh\n";
    for (const auto& [variable, value] : environment) script += "export " + variable + "='" + value + "'\n";
    script += "exec '" + test::supportDirectory() + "/" + fake + "' \"$@\"\n";
    return folder.writeExecutable(name, script);
}

}  // namespace tolvarine::test

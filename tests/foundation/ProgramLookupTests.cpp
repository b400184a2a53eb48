// Where the workbench finds git and gh: the first executable file of that name in a PATH folder, then the
// system's, which is also what is named when nothing is executable.
#include "foundation/ProgramLookup.hpp"

#include "TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

using namespace tolvarine;
using tolvarine::test::TemporaryDirectory;

namespace {

TEST(ProgramLookup, FindsGitAndGhOnThePathThenInTheSystemFolder) {
    struct Program {
        std::string name;
        std::string fallback;
        std::function<std::string(const std::map<std::string, std::string>&)> lookup;
    };
    const Program programs[] = {{"git", "/usr/bin/git", &ProgramLookup::gitPath},
                                {"gh", "/usr/bin/gh", &ProgramLookup::gitHubCLIPath}};
    for (const auto& program : programs) {
        const TemporaryDirectory folder;
        // A file that is not executable, a folder of the program's name, and then the program.
        folder.write("plain/" + program.name, "not a program\n");
        std::filesystem::create_directories(folder.path() / "folder" / program.name);
        const auto found = folder.writeExecutable("bin/" + program.name, "#!/bin/sh\n");
        const auto inFolder = [&](std::string_view name) { return (folder.path() / name).string(); };

        struct Case {
            std::map<std::string, std::string> environment;
            std::string path;
        };
        const Case cases[] = {
            {{{"PATH", inFolder("plain") + "::" + inFolder("folder") + ":" + inFolder("bin")}}, found.string()},
            {{{"PATH", inFolder("bin") + ":/usr/bin"}}, found.string()},
            {{{"PATH", inFolder("plain")}}, program.fallback},
            {{{"PATH", ""}}, program.fallback},
            {{}, program.fallback},
        };
        for (const auto& c : cases) {
            const auto searched = c.environment.contains("PATH") ? c.environment.at("PATH") : "(none)";
            EXPECT_EQ(program.lookup(c.environment), c.path) << program.name << " " << searched;
        }
    }
    // Nothing executable at all: the fallback is named all the same.
    EXPECT_EQ(ProgramLookup::onSearchPathOr({}, "no-such-program", "/nonexistent/no-such-program"),
              "/nonexistent/no-such-program");
}

}  // namespace

/*
 * Checks how the projects named in two JSON state files under a home folder, together with an
 * optional open project, become one sorted list of entries. The fixture keeps the home folder
 * apart from the folder that holds the projects. Tests write the state files first, then ask a
 * newly built reader and compare names, paths, sources and availability. The last test touches no
 * files and pins the JSON form of a single entry.
 */
#include "foundation/ExternalProjectCatalogReader.hpp"

#include "TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

using namespace tolvarine;
namespace fs = std::filesystem;
constexpr auto ownSource = ProjectCatalogSource::tolvarine;
constexpr auto codexSource = ProjectCatalogSource::codex;
constexpr auto claudeSource = ProjectCatalogSource::claudeCode;

namespace {

class ProjectCatalog : public ::testing::Test {
protected:
    // Built anew on each call, so a test can rewrite a state file between two calls without an
    // earlier reader playing a part.
    ExternalProjectCatalogReader reader() const { return ExternalProjectCatalogReader::inHomeFolder(home.string()); }
    // Creates the folder as well as naming it, so its entry is expected as available. Tests that
    // need a missing project join the path by hand instead.
    std::string folder(const std::string& relative) const {
        fs::create_directories(projects.path() / relative);
        return (projects.path() / relative).string();
    }
    void writeCodex(const std::string& text) const { home.write(".codex/.codex-global-state.json", text); }
    void writeClaude(const std::string& text) const { home.write(".claude.json", text); }

    test::TemporaryDirectory home;
    test::TemporaryDirectory projects;
};

// Gives a JSON string literal with its quotes and escapes, so a path holding a space, a line feed
// or a NUL can be pasted into the raw JSON texts below.
std::string quoted(const std::string& text) {
    return json::dump(Json(text));
}

TEST_F(ProjectCatalog, WithoutAgentFilesListsOnlyTheOpenProject) {
    EXPECT_TRUE(reader().projects().empty());
    const auto open = folder("Open Project");
    // The trailing slash is dropped from the path, and the name is the last path component.
    EXPECT_EQ(reader().projects(open + "/"),
              (std::vector<ProjectCatalogEntry>{{"Open Project", open, {ownSource}, true}}));
    // An open project whose folder is missing is still listed, but marked as not available.
    EXPECT_EQ(reader().projects(projects.string() + "/gone"),
              (std::vector<ProjectCatalogEntry>{{"gone", projects.string() + "/gone", {ownSource}, false}}));
    EXPECT_EQ(ExternalProjectCatalogReader::inHomeFolder("/home/u"),
              (ExternalProjectCatalogReader{"/home/u/.codex/.codex-global-state.json", "/home/u/.claude.json"}));
}

TEST_F(ProjectCatalog, MergesFoldersThatResolveToTheSamePath) {
    const auto open = folder("alpha");
    const auto beta = folder("beta");
    const auto gamma = folder("real-gamma");
    fs::create_directory_symlink(gamma, projects.path() / "link-gamma");
    // Project "one" gives its name to two roots, a blank or non-string name falls back to the
    // folder name, and white space around a root is trimmed. The "x" in "/x/../delta" never
    // exists, so that path has to be resolved by its text. Members of the wrong type are passed
    // over without losing their neighbours.
    writeCodex(R"({"local-projects":{
                     "one":{"name":"Alpha Renamed","rootPaths":[)" +
               quoted(open + "/") + "," + quoted(beta) + R"(]},
                     "two":{"name":"   ","rootPaths":[)" +
               quoted(" " + gamma + "/./\n") + R"(]},
                     "three":{"name":"No roots"},
                     "four":"not an object",
                     "five":{"name":7,"rootPaths":[)" +
               quoted(projects.string() + "/x/../delta") + R"(]},
                     "six":{"name":"Mixed","rootPaths":[)" +
               quoted(projects.string() + "/mixed") + R"(,3]}},
                   "electron-saved-workspace-roots":[)" +
               quoted(beta + "/sub/..") + R"(,"   "],
                   "active-workspace-roots":"not an array"})");
    // The key "link-gamma" is a symbolic link to "real-gamma", so it has to join the entry the
    // other file made for the target.
    writeClaude(R"({"projects":{)" + quoted(beta) + ":{}," + quoted(projects.string() + "/link-gamma") +
                R"(:{"history":[]}},"githubRepoPaths":[)" + quoted(open) + "]}");

    // The open project keeps its folder name "alpha" although "one" offers another, while beta
    // takes the offered name. Sources come out in the order own, claudeCode, codex. The folder
    // "mixed" is absent, because the 3 beside it discards its whole root list.
    const std::vector<ProjectCatalogEntry> expected{
        {"alpha", open, {ownSource, claudeSource, codexSource}, true},
        {"Alpha Renamed", beta, {claudeSource, codexSource}, true},
        {"real-gamma", gamma, {claudeSource, codexSource}, true},
        {"delta", projects.string() + "/delta", {codexSource}, false},
    };
    EXPECT_EQ(reader().projects(open), expected);
}

TEST_F(ProjectCatalog, ReadsRepositoryPathsFromAnObjectOrAnArrayAndKeepsRelativeKeys) {
    const auto one = folder("one");
    const auto two = folder("two");
    // A key with a NUL byte can name no folder, even though the text before it does.
    writeClaude(R"({"githubRepoPaths":{)" + quoted(one) + R"(:["x"]},"projects":{"relative/never-made":{},)" +
                quoted(one + std::string("\0/x", 3)) + ":{}}}");
    // In the object form the key is the path and the value adds no entry, which is why "x" does
    // not show up among the three.
    const auto fromObject = reader().projects();
    // Stops the test here on a wrong size, since the lines below index up to element 2.
    ASSERT_EQ(fromObject.size(), 3U);
    EXPECT_EQ(fromObject[0], (ProjectCatalogEntry{"one", one, {claudeSource}, true}));
    // A relative key is resolved against the working directory of the process, not the home
    // folder.
    EXPECT_EQ(fromObject[1].path, (fs::current_path() / "relative/never-made").string());
    EXPECT_FALSE(fromObject[1].isAvailable);
    // The explicit length 3 keeps the NUL and the text after it; without a length the string would
    // end at the NUL and be empty.
    EXPECT_EQ(fromObject[2].path, one + std::string("\0/x", 3));
    EXPECT_FALSE(fromObject[2].isAvailable);

    writeClaude(R"({"githubRepoPaths":[)" + quoted(two) + "]}");
    EXPECT_EQ(reader().projects(), (std::vector<ProjectCatalogEntry>{{"two", two, {claudeSource}, true}}));
}

TEST_F(ProjectCatalog, SortsAvailableFirstThenByNameWithNumbersByValueThenByPath) {
    const auto ten = folder("Project 10");
    const auto nine = folder("Project 9");
    const auto lower = folder("apple");
    const auto sameA = folder("a/Same");
    const auto sameB = folder("b/Same");
    const auto missing = projects.string() + "/Aardvark";
    // The keys are written out of order, 10 before 9 and b before a, so keeping the file's order
    // cannot pass.
    writeClaude(R"({"projects":{)" + quoted(missing) + ":{}," + quoted(ten) + ":{}," + quoted(sameB) + ":{}," +
                quoted(lower) + ":{}," + quoted(nine) + ":{}," + quoted(sameA) + ":{}}}");
    std::vector<std::string> order;
    for (const auto& entry : reader().projects()) order.push_back(entry.path);
    // Plain byte order would put "Project" before "apple" and 10 before 9. The two folders named
    // "Same" are told apart by path, and "Aardvark" comes last despite its name because it is
    // missing.
    EXPECT_EQ(order, (std::vector<std::string>{lower, nine, ten, sameA, sameB, missing}));
}

TEST_F(ProjectCatalog, UnusableAgentFilesContributeNothing) {
    const auto kept = folder("kept");
    const auto codexPath = home.path() / ".codex/.codex-global-state.json";
    const std::string codexProject = R"({"active-workspace-roots":[)" + quoted(kept) + "]}";
    // Each case leaves something unusable at the second file's path. Opening a fifo can block
    // until a writer comes, and /dev/zero never ends, so a reader that simply opened and read to
    // the end would hang on those two.
    const std::vector<std::pair<const char*, std::function<void()>>> claudeCases{
        {"syntax error", [&] { writeClaude(R"({"projects":{)" + quoted(kept) + ":{}"); }},
        {"array top level", [&] { writeClaude("[" + quoted(kept) + "]"); }},
        {"not text", [&] { writeClaude(std::string("\x00\xff\xfe{", 4)); }},
        {"invalid UTF-8", [&] { writeClaude(R"({"projects":{"/tmp/\xff":{}}})"); }},
        {"deep nesting", [&] { writeClaude(R"({"projects":)" + std::string(100000, '[') + "}"); }},
        {"folder", [&] { fs::create_directories(home.path() / ".claude.json"); }},
        {"fifo", [&] { ASSERT_EQ(mkfifo((home.path() / ".claude.json").c_str(), 0600), 0); }},
        {"device", [&] { fs::create_symlink("/dev/zero", home.path() / ".claude.json"); }},
        {"link loop", [&] { fs::create_symlink(home.path() / ".claude.json", home.path() / ".claude.json"); }},
        {"oversized",
         [&] {
             writeClaude(R"({"projects":{)" + quoted(kept) + ":{}}}");
             // Growing the file pads it with NUL bytes to one byte above the reader's limit.
             fs::resize_file(home.path() / ".claude.json", ExternalProjectCatalogReader::maxStateFileBytes + 1);
         }},
    };
    for (const auto& [name, arrange] : claudeCases) {
        SCOPED_TRACE(name);
        // The first file stays usable in each round, so the expected entry shows that a bad second
        // file neither adds a source nor stops the other from being read.
        home.write(".codex/.codex-global-state.json", codexProject);
        arrange();
        EXPECT_EQ(reader().projects(), (std::vector<ProjectCatalogEntry>{{"kept", kept, {codexSource}, true}}));
        // The next case needs the name free, as making a fifo or a link fails on an existing one.
        // Removing a link leaves its target alone.
        fs::remove_all(home.path() / ".claude.json");
    }

    fs::remove(codexPath);
    // Now the roles are swapped: the first file has an array at its top level and the second one
    // is usable.
    writeCodex("[" + quoted(kept) + "]");
    writeClaude(R"({"projects":{)" + quoted(kept) + ":{}}}");
    EXPECT_EQ(reader().projects(), (std::vector<ProjectCatalogEntry>{{"kept", kept, {claudeSource}, true}}));
}

TEST(ProjectCatalogEntry, HasAFixedJsonForm) {
    const ProjectCatalogEntry entry{"Name", "/p", {ownSource, claudeSource, codexSource}, false};
    const auto text =
        R"({"displayName":"Name","path":"/p","sources":["tolvarine","claudeCode","codex"],"isAvailable":false})";
    EXPECT_EQ(json::dump(json::encode(entry)), text);
    EXPECT_EQ(json::decode<ProjectCatalogEntry>(json::parse(text)), entry);
    // A missing isAvailable is an error, not a default of false.
    EXPECT_THROW(json::decode<ProjectCatalogEntry>(json::parse(R"({"displayName":"N","path":"/p","sources":[]})")),
                 JsonDecodeError);
    // Source names are matched with their case, so "Codex" is not "codex".
    EXPECT_THROW(json::decode<ProjectCatalogEntry>(
                     json::parse(R"({"displayName":"N","path":"/p","sources":["Codex"],"isAvailable":true})")),
                 JsonDecodeError);
    // The enum lists codex before claudeCode, whereas merged entries list claudeCode first, so the
    // order of sources does not follow the enum.
    EXPECT_EQ(allCases<ProjectCatalogSource>(), (std::vector{ownSource, codexSource, claudeSource}));
}

}  // namespace

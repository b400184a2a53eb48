/*
 * Checks how a harness is recognised by the files present in a project or in shared folders, and
 * what is made of it. Detection turns a root folder into a manifest of paths and verification
 * commands, and the command tests turn a manifest into argument lists for node. The tests build
 * small folder trees from the relative paths below and compare whole manifests, so an unexpected
 * extra path fails as well. The last test pins the manifest's JSON form.
 */
#include "foundation/HarnessAdapter.hpp"

#include "TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tolvarine;
namespace fs = std::filesystem;

namespace {

// Relative to the root being searched; the expected manifests join each of these to that root.
constexpr const char* skill = ".agents/skills/qob-coding-delivery/SKILL.md";
constexpr const char* reviewReference = ".agents/skills/qob-coding-delivery/references/review-and-eval.md";
constexpr const char* deliveryReference = ".agents/skills/qob-coding-delivery/references/delivery-contract.md";
constexpr const char* taskContract = "scripts/generate-agent-task-contract.mjs";
constexpr const char* verification = "scripts/agent-verify.mjs";
constexpr const char* skillChecker = "scripts/check-codex-skill.mjs";

}  // namespace

TEST(HarnessAdapter, DescribesTheFullHarnessOfTheProject) {
    test::TemporaryDirectory project;
    for (auto file : {skill, reviewReference, deliveryReference, taskContract, verification, skillChecker}) {
        // The files are empty, because detection goes by their presence and not by their content.
        project.write(file, "");
    }
    project.write("package.json", "{}");
    const auto root = project.string();
    // The manifest is filled by position: skill, task contract, verification, skill checker,
    // references, then commands. The review reference comes before the delivery one.
    const HarnessManifest expected{root + "/" + skill,
                                   root + "/" + taskContract,
                                   root + "/" + verification,
                                   root + "/" + skillChecker,
                                   {root + "/" + reviewReference, root + "/" + deliveryReference},
                                   {"npm test", "npm run check"}};
    // The trailing slash must not reach the results, or the paths would hold a double slash.
    EXPECT_EQ(HarnessAdapter{}.detect(root + "/"), expected);
}

TEST(HarnessAdapter, CountsOnlyTheSkillFileOrTheVerificationScript) {
    test::TemporaryDirectory project;
    test::TemporaryDirectory firstShared;
    test::TemporaryDirectory secondShared;
    // The order of this list matters, as the folders are tried from first to last once the project
    // itself has no harness.
    const HarnessAdapter adapter{{firstShared.string(), secondShared.string()}};

    project.write(taskContract, "");
    project.write(skillChecker, "");
    // Two scripts are present, yet neither makes a harness, so even their paths are left out. With
    // no package file to choose a test command, the git status command is the fallback.
    EXPECT_EQ(adapter.detect(project.string()), (HarnessManifest{{}, {}, {}, {}, {}, {"git status --short"}}));

    // The first shared folder with a harness wins, and everything in the manifest refers to it.
    secondShared.write(verification, "");
    firstShared.write(skill, "");
    firstShared.write(deliveryReference, "");
    firstShared.write("Package.swift", "");
    // The verification script of the second folder does not fill the gap in the first one's
    // manifest. The command follows the Package.swift of the shared folder, since the project has
    // none.
    EXPECT_EQ(adapter.detect(project.string()), (HarnessManifest{firstShared.string() + "/" + skill,
                                                                 {},
                                                                 {},
                                                                 {},
                                                                 {firstShared.string() + "/" + deliveryReference},
                                                                 {"swift test"}}));

    // A verification script alone makes the project's own harness; a folder at a file's place counts.
    fs::create_directories(project.path() / verification);
    project.write("Package.swift", "");
    project.write("package.json", "{}");
    // The skill path is empty although the first shared folder still has one, because manifests
    // are not merged. The two scripts that counted for nothing before are now listed. With both
    // package files present, Package.swift wins and the npm commands are left out.
    EXPECT_EQ(adapter.detect(project.string()), (HarnessManifest{{},
                                                                 project.string() + "/" + taskContract,
                                                                 project.string() + "/" + verification,
                                                                 project.string() + "/" + skillChecker,
                                                                 {},
                                                                 {"swift test"}}));
}

TEST(HarnessAdapter, BuildsScriptCommandsOnlyWhenTheScriptIsThere) {
    const HarnessAdapter adapter;
    const HarnessManifest none;
    // An empty manifest gives no command at all, rather than one with a blank script path.
    EXPECT_EQ(adapter.taskContractCommand("t", "s", none), std::nullopt);
    EXPECT_EQ(adapter.verificationCommand(true, none), std::nullopt);

    HarnessManifest harness;
    // The paths are set by hand and no file is created, so the commands depend on the manifest and
    // not on the disk.
    harness.taskContractScript = "/p/scripts/generate-agent-task-contract.mjs";
    harness.verificationScript = "/p/scripts/agent-verify.mjs";
    // The result is an argument list, not a shell line. Quotes, a semicolon or a line break in the
    // title or summary therefore stay inside one element, without any quoting.
    EXPECT_EQ(adapter.taskContractCommand("Fix \"it\"; rm -rf /", "two\nlines", harness),
              (std::vector<std::string>{"node", "/p/scripts/generate-agent-task-contract.mjs", "--title",
                                        "Fix \"it\"; rm -rf /", "--summary", "two\nlines"}));
    // True asks for "--run" and false for "--json"; the two are not combined.
    EXPECT_EQ(adapter.verificationCommand(true, harness),
              (std::vector<std::string>{"node", "/p/scripts/agent-verify.mjs", "--run"}));
    EXPECT_EQ(adapter.verificationCommand(false, harness),
              (std::vector<std::string>{"node", "/p/scripts/agent-verify.mjs", "--json"}));
}

TEST(HarnessManifest, LeavesOutAbsentPathsAndRequiresBothLists) {
    const HarnessManifest bare{{}, {}, {}, {}, {}, {"git status --short"}};
    // Absent paths leave out their keys instead of writing null, while an empty list is still
    // written.
    EXPECT_EQ(json::dump(json::encode(bare)),
              R"({"reviewReferences":[],"projectVerificationCommands":["git status --short"]})");
    const HarnessManifest full{"/s", "/t", "/v", "/c", {"/r"}, {"swift test"}};
    EXPECT_EQ(json::dump(json::encode(full)),
              R"({"skillPath":"/s","taskContractScript":"/t","verificationScript":"/v","skillCheckerScript":"/c",)"
              R"("reviewReferences":["/r"],"projectVerificationCommands":["swift test"]})");
    EXPECT_EQ(json::decode<HarnessManifest>(json::encode(full)), full);
    // When reading, an explicit null means the same as a missing path.
    EXPECT_EQ(json::decode<HarnessManifest>(
                  json::parse(R"({"skillPath":null,"reviewReferences":[],"projectVerificationCommands":[]})")),
              HarnessManifest{});
    // Each list is required on its own, so an empty one must be written as [] and cannot be left
    // out.
    EXPECT_THROW(json::decode<HarnessManifest>(json::parse(R"({"projectVerificationCommands":[]})")), JsonDecodeError);
    EXPECT_THROW(json::decode<HarnessManifest>(json::parse(R"({"reviewReferences":[]})")), JsonDecodeError);
}

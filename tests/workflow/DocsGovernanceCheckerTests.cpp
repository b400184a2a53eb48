// The documentation governance check on real project folders: the six governed documents, the extra ones
// a project lists in its metadata, the entries it refuses, and metadata files it cannot read.
#include "workflow/DocsGovernanceChecker.hpp"

#include "TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace tolvarine;
using tolvarine::test::TemporaryDirectory;

namespace {

// The tests build a throwaway project tree on disk, change one aspect of it and compare the
// complete, ordered list of issues the checker returns. A fixture starts from a tree that passes,
// so an issue in a result comes from the change the test made. The tree is read when the check is
// called, which means files, links and metadata must be in place before that call. Problems with
// the metadata or with its entries are reported under the metadata path, while an absent or
// unusable document is reported under its own path.
const std::string metadataPath = "docs/project-metadata.json";
const std::string undecodable(DocsGovernanceChecker::undecodableMetadataMessage);
const std::string invalidPath(DocsGovernanceChecker::invalidPathMessage);
const std::string missingFile(DocsGovernanceChecker::missingFileMessage);
const std::string linkedOut(DocsGovernanceChecker::linkedOutMessage);
const std::string notFileOrFolder(DocsGovernanceChecker::notFileOrFolderMessage);

// A project folder holding the six governed documents, the metadata file with the given text.
struct GovernedProject {
    TemporaryDirectory folder;

    // The default text is an empty JSON object, which lists no extra documents, so an untouched
    // fixture gives no issues.
    explicit GovernedProject(const std::string& metadata = "{}") {
        const DocsGovernanceChecker checker;
        for (const auto& path : checker.requiredFiles()) folder.write(path, "# governed\n");
        // Has to follow the loop: the metadata path is itself one of the required files, so the
        // loop has just put "# governed" there, which is not JSON. This write replaces it.
        folder.write(metadataPath, metadata);
    }

    // Replaces the whole metadata file, so a second call drops the earlier list instead of adding
    // to it. It is const because only the disk changes, which lets tests declare the project const
    // and still alter its files.
    void requireFiles(const Json& entries) const {
        folder.write(metadataPath, json::dump(Json{{"documentation", {{"requiredFiles", entries}}}}));
    }

    std::vector<DocsGovernanceIssue> check() const { return DocsGovernanceChecker().check(folder.path()); }
};

// Builds the expected issues from the checker's own list, so order and content follow that list;
// its literal value is pinned once, in the first test.
std::vector<DocsGovernanceIssue> missingDefaults(std::vector<std::string> except = {}) {
    std::vector<DocsGovernanceIssue> issues;
    const DocsGovernanceChecker checker;
    for (const auto& path : checker.requiredFiles()) {
        if (std::ranges::find(except, path) == except.end()) issues.push_back({path, missingFile});
    }
    return issues;
}

}  // namespace

TEST(DocsGovernanceChecker, RequiresTheSixGovernedDocumentsInTheirOrder) {
    EXPECT_EQ(
        DocsGovernanceChecker().requiredFiles(),
        (std::vector<std::string>{"docs/product-requirements.md", "docs/technical-solution.md", "docs/user-manual.md",
                                  "docs/project-metadata.json", "docs/CHANGELOG.md", "docs/ui-design-guidelines.md"}));

    const GovernedProject complete;
    EXPECT_TRUE(complete.check().empty());

    GovernedProject withoutMetadata;
    std::filesystem::remove(withoutMetadata.folder.path() / metadataPath);
    // An absent metadata file is one missing document and nothing more: no second issue says that
    // it could not be decoded.
    EXPECT_EQ(withoutMetadata.check(), (std::vector<DocsGovernanceIssue>{{metadataPath, missingFile}}));

    TemporaryDirectory empty;
    EXPECT_EQ(DocsGovernanceChecker().check(empty.path()), missingDefaults());
    // A project folder that does not exist gives the same result as an empty one, not an exception
    // or a separate kind of issue.
    EXPECT_EQ(DocsGovernanceChecker().check(empty.path() / "no-such-project"), missingDefaults());
}

TEST(DocsGovernanceChecker, OnlyExistenceCounts) {
    GovernedProject project;
    // The file has to go first, because create_directories cannot make a folder where a regular
    // file stands.
    std::filesystem::remove(project.folder.path() / "docs/CHANGELOG.md");
    std::filesystem::create_directories(project.folder.path() / "docs/CHANGELOG.md");
    project.folder.write("docs/user-manual.md", "");
    // With all permission bits cleared an ordinary user cannot open the file, so the check passes
    // only if it asks about existence without opening the document.
    std::filesystem::permissions(project.folder.path() / "docs/technical-solution.md", std::filesystem::perms::none);
    EXPECT_TRUE(project.check().empty());
}

TEST(DocsGovernanceChecker, MetadataWithoutExtraDocumentsAddsNothing) {
    // An absent key, a null and an empty list mean the same thing, at both levels of the
    // structure. Unrelated keys are ignored and do not make the file unreadable.
    for (const char* metadata :
         {R"({})", R"({"documentation":{}})", R"({"documentation":null})", R"({"documentation":{"requiredFiles":[]}})",
          R"({"documentation":{"requiredFiles":null}})",
          R"({"currentVersion":"1.4.0","liveHealthURL":"https://example.test/health"})"}) {
        EXPECT_TRUE(GovernedProject(metadata).check().empty()) << metadata;
    }
}

TEST(DocsGovernanceChecker, ListedDocumentsAreRequiredOnceAfterTheDefaults) {
    GovernedProject project;
    std::filesystem::remove(project.folder.path() / "docs/CHANGELOG.md");
    project.requireFiles({"docs/extra.md", "docs/extra.md", "docs/CHANGELOG.md", "docs/present.md"});
    project.folder.write("docs/present.md", "x");
    // Four entries give two issues. The changelog is already a default, so it appears once, in its
    // default place; the extra document is listed twice but reported once; the present one gives
    // nothing.
    EXPECT_EQ(project.check(),
              (std::vector<DocsGovernanceIssue>{{"docs/CHANGELOG.md", missingFile}, {"docs/extra.md", missingFile}}));
}

TEST(DocsGovernanceChecker, CanonicallyEquivalentEntriesAreOneEntry) {
    const GovernedProject project;
    // "café" composed, then decomposed.
    project.requireFiles({"docs/caf\xC3\xA9.md", "docs/cafe\xCC\x81.md", "docs/A.md", "docs/a.md"});
    // The first two entries differ in bytes, C3 A9 against 65 CC 81, but are the same text under
    // Unicode canonical equivalence, so one issue remains and it keeps the spelling that came
    // first. Letter case is not folded: A.md and a.md stay two entries.
    EXPECT_EQ(project.check(),
              (std::vector<DocsGovernanceIssue>{
                  {"docs/caf\xC3\xA9.md", missingFile}, {"docs/A.md", missingFile}, {"docs/a.md", missingFile}}));
}

TEST(DocsGovernanceChecker, InvalidEntriesGiveOneIssueAndAreNeverLookedFor) {
    // The last entry needs its explicit length: 19 bytes of a valid path, one NUL and 7 bytes more
    // make 27. Built from the bare literal, the string would end at the NUL and become
    // docs/user-manual.md, which is valid and present.
    const std::vector<std::string> invalid{
        "/etc/hosts",   "",           " docs/a.md", "docs/a.md ",
        "docs/a.md\n",  "docs//a.md", "docs/",      "./docs/a.md",
        "docs/../a.md", "..",         "docs/.",     std::string("docs/user-manual.md\0../../x", 27),
    };
    for (const auto& entry : invalid) EXPECT_FALSE(DocsGovernanceChecker::isValidRequiredFile(entry)) << entry;

    const GovernedProject project;
    project.requireFiles(invalid);
    // Twelve refused entries collapse into a single issue, and none of them turns up as a missing
    // file.
    EXPECT_EQ(project.check(), (std::vector<DocsGovernanceIssue>{{metadataPath, invalidPath}}));

    // One refused entry does not discard the rest of the list: the valid neighbour is still looked
    // for, and its issue follows the one about the metadata.
    project.requireFiles({"../outside.md", "docs/missing.md"});
    EXPECT_EQ(project.check(),
              (std::vector<DocsGovernanceIssue>{{metadataPath, invalidPath}, {"docs/missing.md", missingFile}}));
}

TEST(DocsGovernanceChecker, UnusualButValidEntriesAreLookedForAsWritten) {
    const GovernedProject project;
    project.folder.write("docs/a b.md", "x");
    // On Linux a backslash is an ordinary character in a file name, so the first entry names one
    // file directly in the project folder. Spaces are refused only at the ends, and dots only when
    // they form a whole path component, so ".hidden.md" and "a..md" pass.
    project.requireFiles({"docs\\a.md", "docs/a b.md", "docs/.hidden.md", "docs/a..md"});
    EXPECT_EQ(project.check(),
              (std::vector<DocsGovernanceIssue>{
                  {"docs\\a.md", missingFile}, {"docs/.hidden.md", missingFile}, {"docs/a..md", missingFile}}));
}

TEST(DocsGovernanceChecker, AMetadataFileThatCannotBeReadLeavesTheDefaultsAlone) {
    // The list is taken whole or not at all: a single number or null beside a good entry makes the
    // file undecodable, and docs/extra.md is then not reported as missing. The last case is
    // well-formed JSON of 1,048,590 bytes, 14 more than 1 MiB, so only its size can cause the
    // refusal.
    const struct {
        const char* name;
        std::string metadata;
    } cases[] = {
        {"not JSON", "documentation: [docs/extra.md]"},
        {"an array at the top", R"([{"documentation":{"requiredFiles":["docs/extra.md"]}}])"},
        {"requiredFiles as a text", R"({"documentation":{"requiredFiles":"docs/extra.md"}})"},
        {"documentation as a text", R"({"documentation":"docs/extra.md"})"},
        {"a number among the entries", R"({"documentation":{"requiredFiles":["docs/extra.md", 7]}})"},
        {"a null among the entries", R"({"documentation":{"requiredFiles":["docs/extra.md", null]}})"},
        {"not UTF-8", "{\"documentation\":{\"requiredFiles\":[\"docs/\xFF.md\"]}}"},
        {"larger than 1 MiB", R"({"padding":")" + std::string(1024 * 1024, 'x') + R"("})"},
    };
    for (const auto& item : cases) {
        const GovernedProject project(item.metadata);
        // Removing one default document shows that the defaults are still checked after the
        // metadata has failed.
        std::filesystem::remove(project.folder.path() / "docs/user-manual.md");
        // The undecodable issue comes first even though the user manual stands before the metadata
        // file in the governed order.
        EXPECT_EQ(project.check(),
                  (std::vector<DocsGovernanceIssue>{{metadataPath, undecodable}, {"docs/user-manual.md", missingFile}}))
            << item.name;
    }
}

TEST(DocsGovernanceChecker, AnUnrepresentableNumberElsewhereDoesNotHideTheList) {
    // 1e400 is valid JSON grammar but beyond the range of a double, whose maximum is about
    // 1.8e308. A parser that failed on it would lose the list and report the file as undecodable.
    const GovernedProject project(R"({"build":1e400,"documentation":{"requiredFiles":["docs/extra.md"]}})");
    EXPECT_EQ(project.check(), (std::vector<DocsGovernanceIssue>{{"docs/extra.md", missingFile}}));
}

TEST(DocsGovernanceChecker, AMetadataPathThatIsNoRegularFileIsReportedWithoutWaiting) {
    GovernedProject folderAtPath;
    std::filesystem::remove(folderAtPath.folder.path() / metadataPath);
    std::filesystem::create_directories(folderAtPath.folder.path() / metadataPath);
    // A folder satisfies the existence rule, as it does for the changelog above, so the metadata
    // is not called missing; the issue is that no JSON can be read from it.
    EXPECT_EQ(folderAtPath.check(), (std::vector<DocsGovernanceIssue>{{metadataPath, undecodable}}));

    // Nothing ever writes to this pipe: a blocking open or read would hang the check. A pipe is no
    // document, so it is not read at all.
    GovernedProject pipeAtPath;
    std::filesystem::remove(pipeAtPath.folder.path() / metadataPath);
    ASSERT_EQ(::mkfifo((pipeAtPath.folder.path() / metadataPath).c_str(), 0600), 0);
    EXPECT_EQ(pipeAtPath.check(), (std::vector<DocsGovernanceIssue>{{metadataPath, notFileOrFolder}}));
}

TEST(DocsGovernanceChecker, AGovernedDocumentOutsideTheProjectOrNoFileIsNotUsable) {
    TemporaryDirectory outside;
    outside.write("shared/guide.md", "kept elsewhere");
    GovernedProject project;
    project.folder.write("docs/inner/guide.md", "kept here");
    // Whatever stands at the path is removed first, since create_symlink fails on an existing
    // name. A relative target is resolved from the folder that holds the link, so "inner/guide.md"
    // under docs means docs/inner/guide.md.
    const auto replaceWithLink = [&](const std::string& path, const std::filesystem::path& target) {
        std::filesystem::remove(project.folder.path() / path);
        std::filesystem::create_symlink(target, project.folder.path() / path);
    };
    replaceWithLink("docs/product-requirements.md", outside.path() / "shared/guide.md");
    // The target is both outside the project and a device. The expected issue is the one about
    // leaving the project, so location is decided before file type.
    replaceWithLink("docs/technical-solution.md", "/dev/zero");
    replaceWithLink("docs/user-manual.md", "inner/guide.md");
    std::filesystem::remove(project.folder.path() / "docs/CHANGELOG.md");
    ASSERT_EQ(::mkfifo((project.folder.path() / "docs/CHANGELOG.md").c_str(), 0600), 0);
    // This link stays inside the project, so it is judged by what it leads to, the pipe, and gets
    // the same issue as the pipe itself.
    replaceWithLink("docs/ui-design-guidelines.md", project.folder.path() / "docs/CHANGELOG.md");
    EXPECT_EQ(project.check(), (std::vector<DocsGovernanceIssue>{{"docs/product-requirements.md", linkedOut},
                                                                 {"docs/technical-solution.md", linkedOut},
                                                                 {"docs/CHANGELOG.md", notFileOrFolder},
                                                                 {"docs/ui-design-guidelines.md", notFileOrFolder}}));
}

TEST(DocsGovernanceChecker, TheMetadataFileIsNeverReadThroughALink) {
    TemporaryDirectory outside;
    outside.write("metadata.json", R"({"documentation":{"requiredFiles":["docs/from-outside.md"]}})");
    GovernedProject linkedOutside;
    std::filesystem::remove(linkedOutside.folder.path() / metadataPath);
    std::filesystem::create_symlink(outside.path() / "metadata.json", linkedOutside.folder.path() / metadataPath);
    // Being the only issue, it also proves that the list was not used: otherwise
    // docs/from-outside.md would be reported as missing.
    EXPECT_EQ(linkedOutside.check(), (std::vector<DocsGovernanceIssue>{{metadataPath, linkedOut}}));

    // A link that stays inside counts as the document, but its list is not read through it.
    GovernedProject linkedInside;
    linkedInside.folder.write("meta.json", R"({"documentation":{"requiredFiles":["docs/from-inside.md"]}})");
    std::filesystem::remove(linkedInside.folder.path() / metadataPath);
    // The target is resolved from docs, so it leads to meta.json in the project folder.
    std::filesystem::create_symlink("../meta.json", linkedInside.folder.path() / metadataPath);
    EXPECT_EQ(linkedInside.check(), (std::vector<DocsGovernanceIssue>{{metadataPath, undecodable}}));
}

TEST(DocsGovernanceChecker, AListedDocumentIsPresentOnlyInsideTheProject) {
    TemporaryDirectory outside;
    outside.write("shared/guide.md", "kept elsewhere");
    const GovernedProject project;
    project.folder.write("docs/inner/guide.md", "kept here");
    // Here the link is a parent folder and guide.md itself is a regular file, so looking only at
    // the last path component would miss that the document lies outside.
    std::filesystem::create_directory_symlink(outside.path() / "shared", project.folder.path() / "docs/shared");
    std::filesystem::create_directory_symlink(project.folder.path() / "docs/inner",
                                              project.folder.path() / "docs/linked");
    std::filesystem::create_symlink(outside.path() / "shared/guide.md", project.folder.path() / "docs/guide-link.md");
    // The ".." belongs to the link's target, not to a listed entry, so the entry rules do not
    // apply to it. The path leaves docs, comes back and ends inside the project.
    std::filesystem::create_symlink("../docs/inner/guide.md", project.folder.path() / "docs/relative-link.md");
    project.requireFiles(
        {"docs/shared/guide.md", "docs/guide-link.md", "docs/linked/guide.md", "docs/relative-link.md"});
    EXPECT_EQ(project.check(), (std::vector<DocsGovernanceIssue>{{"docs/shared/guide.md", linkedOut},
                                                                 {"docs/guide-link.md", linkedOut}}));
}

TEST(DocsGovernanceChecker, AProjectReachedThroughALinkIsCheckedTheSame) {
    TemporaryDirectory links;
    const GovernedProject project;
    project.folder.write("docs/extra.md", "x");
    project.requireFiles({"docs/extra.md"});
    std::filesystem::create_directory_symlink(project.folder.path(), links.path() / "project");
    // The project root has to be resolved as well as the documents. If resolved documents were
    // compared with the unresolved link path, they would all seem to lie outside.
    EXPECT_TRUE(DocsGovernanceChecker().check(links.path() / "project").empty());
}

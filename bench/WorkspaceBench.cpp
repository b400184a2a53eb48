// The workspace controller's reads that the diff review and the cloud-sync settings redraw: on a 500-line
// patch with 300 comments, the anchor states of the selected file, the stale count and the feedback bundle
// together (the patch indexed once, and again when a new patch arrives); and the sync credential check,
// kept, beside the real Secret Service lookup it saves. The lookup needs a keyring daemon: run this program
// through tests/support/with-test-keyring.sh, which starts a private one (without it that measure is
// skipped).
#include "WorkbenchBenchWorld.hpp"

#include "foundation/CurlCloudSyncTransport.hpp"
#include "foundation/LibsecretKeychainStore.hpp"
#include "foundation/ProcessRunner.hpp"
#include "review/DiffReviewAnchorResolver.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "state/WorkspaceController.hpp"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSettings>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace tolvarine;
using tolvarine::bench::git;

namespace {

namespace fs = std::filesystem;

constexpr int patchLines = 500;
constexpr int commentCount = 300;
const std::string benchFile = "src/review.txt";
const std::string benchProjectID = "bench-project";

/// A 500-line patch of one file: a hunk header, then context, removed and added lines in turn, each with
/// code-like text of its own.
DiffFilePatch benchPatch() {
    DiffFilePatch patch;
    patch.file = benchFile;
    DiffPatchLine header;
    header.id = Uuid::random();
    header.kind = DiffPatchLineKind::metadata;
    header.text = "@@ -1,400 +1,400 @@";
    patch.lines.push_back(header);
    std::int64_t oldLine = 1;
    std::int64_t newLine = 1;
    for (int index = 1; index < patchLines; ++index) {
        DiffPatchLine line;
        line.id = Uuid::random();
        const auto text = " value_" + std::to_string(index) + " = compute(input, " + std::to_string(index * 7) + ");";
        switch (index % 4) {
            case 1:
                line.kind = DiffPatchLineKind::removal;
                line.oldLine = oldLine++;
                line.text = "-" + text;
                break;
            case 2:
                line.kind = DiffPatchLineKind::addition;
                line.newLine = newLine++;
                line.text = "+" + text;
                break;
            default:
                line.kind = DiffPatchLineKind::context;
                line.oldLine = oldLine++;
                line.newLine = newLine++;
                line.text = " " + text;
        }
        patch.lines.push_back(line);
    }
    return patch;
}

/// 300 open comments on the file: a third anchored where they stand, a third on a line that moved since,
/// a third whose line is gone; a few file-level ones among them.
std::vector<DiffReviewComment> benchComments(const DiffFilePatch& patch, const Uuid& taskID) {
    std::mt19937 random(11);
    const DiffReviewAnchorResolver resolver;
    std::vector<DiffReviewComment> comments;
    for (int index = 0; index < commentCount; ++index) {
        const auto& line = patch.lines[1 + random() % (patch.lines.size() - 1)];
        DiffReviewComment comment;
        comment.id = Uuid::random();
        comment.taskID = taskID;
        comment.file = benchFile;
        comment.severity = DiffReviewCommentSeverity::warning;
        comment.message =
            "Check the bounds of this computation before it reaches the caller (" + std::to_string(index) + ").";
        comment.side = line.newLine ? DiffReviewCommentSide::newSide : DiffReviewCommentSide::old;
        comment.line = line.newLine.value_or(line.oldLine.value_or(1));
        comment.anchorFingerprint = resolver.fingerprint(line);
        if (index % 3 == 1) *comment.line += 5;
        if (index % 3 == 2) comment.anchorFingerprint = std::string(64, 'e');
        if (index % 25 == 0) comment.side = DiffReviewCommentSide::general;
        comments.push_back(DiffReviewComment::normalized(std::move(comment)));
    }
    return comments;
}

/// A home, a data folder and a git project of their own, removed at exit, and a hub on them whose keychain
/// is the desktop keyring (the private one of with-test-keyring.sh when run through it).
struct BenchHub {
    fs::path root = fs::temp_directory_path() / ("tolvarine-workspace-bench-" + std::to_string(::getpid()));
    fs::path project = root / "projects/reviewed";
    std::unique_ptr<QSettings> settings;
    std::shared_ptr<LibsecretKeychainStore> keyring = std::make_shared<LibsecretKeychainStore>();
    std::unique_ptr<WorkbenchViewModel> hub;

    BenchHub() {
        fs::create_directories(project);
        fs::create_directories(root / "home");
        std::ofstream(project / "README.md") << "# reviewed\n";
        git(project, {"init", "-q", "-b", "main"});
        git(project, {"add", "-A"});
        git(project, {"-c", "user.name=bench", "-c", "user.email=bench@localhost", "commit", "-q", "-m", "base"});
        settings =
            std::make_unique<QSettings>(QString::fromStdString((root / "settings.ini").string()), QSettings::IniFormat);
        WorkbenchEnvironment environment;
        environment.variables = {{"HOME", (root / "home").string()},
                                 {"PATH", "/usr/local/bin:/usr/bin:/bin"},
                                 {"XDG_DATA_HOME", (root / "data").string()}};
        environment.homeDirectory = (root / "home").string();
        environment.currentDirectory = project.string();
        WorkbenchPlatform platform{std::make_shared<SystemClock>(), keyring,
                                   [] { return std::make_shared<ProcessRunner>(); },
                                   std::make_shared<CurlCloudSyncTransport>()};
        hub = WorkbenchViewModel::bootstrap(*settings, environment, platform);
        // The roster inspection the start-up begins ends before anything is measured.
        while (hub->tasks().workerCount() > 0) QCoreApplication::processEvents();

        const auto patch = benchPatch();
        DiffReviewReport report;
        report.id = Uuid::random();
        report.taskID = hub->state().taskRun.id;
        report.changedFiles = {benchFile};
        hub->set<WorkbenchField::diffReviewReport>(report);
        hub->set<WorkbenchField::selectedDiffFile>(benchFile);
        hub->set<WorkbenchField::diffFilePatch>(patch);
        hub->set<WorkbenchField::diffReviewComments>(benchComments(patch, hub->state().taskRun.id));
        hub->set<WorkbenchField::syncBaseURL>("https://sync.example");
        hub->set<WorkbenchField::syncProjectID>(benchProjectID);
    }
    ~BenchHub() {
        hub.reset();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

BenchHub& benchHub() {
    static BenchHub instance;
    return instance;
}

/// What one redraw of the diff review reads: the selected file's comments with their anchors, the stale
/// count and the feedback bundle.
void readReview(const WorkspaceController& workspace, benchmark::State& state) {
    const auto items = workspace.selectedFileReviewFeedbackItems();
    const auto stale = workspace.staleReviewFeedbackCount();
    const auto bundle = workspace.diffReviewFeedbackBundle();
    benchmark::DoNotOptimize(items.data());
    state.counters["items"] = static_cast<double>(items.size());
    state.counters["stale"] = static_cast<double>(stale);
    state.counters["included"] = static_cast<double>(bundle.includedCommentIDs.size());
}

void ReviewRedraw(benchmark::State& state) {
    auto& bench = benchHub();
    const auto& workspace = bench.hub->workspace();
    for (auto _ : state) readReview(workspace, state);
}
BENCHMARK(ReviewRedraw)->Unit(benchmark::kMillisecond);

/// The first redraw after a new patch arrived (its lines parsed afresh), which indexes it.
void ReviewRedrawAfterANewPatch(benchmark::State& state) {
    auto& bench = benchHub();
    const auto& workspace = bench.hub->workspace();
    for (auto _ : state) {
        state.PauseTiming();
        bench.hub->update<WorkbenchField::diffFilePatch>([](std::optional<DiffFilePatch>& patch) {
            for (auto& line : patch->lines) line.id = Uuid::random();
        });
        state.ResumeTiming();
        readReview(workspace, state);
    }
}
BENCHMARK(ReviewRedrawAfterANewPatch)->Unit(benchmark::kMillisecond);

bool hasPrivateKeyring(benchmark::State& state) {
    if (std::getenv("TOLVARINE_TEST_KEYRING") != nullptr) return true;
    state.SkipWithError("run through tests/support/with-test-keyring.sh for a keyring daemon of its own");
    return false;
}

void SyncCredentialCheckKept(benchmark::State& state) {
    if (!hasPrivateKeyring(state)) return;
    auto& bench = benchHub();
    bench.keyring->save("bench-secret", WorkspaceController::syncKeychainService, benchProjectID);
    auto& workspace = bench.hub->workspace();
    workspace.refreshSyncCredentialAvailability();
    for (auto _ : state) benchmark::DoNotOptimize(workspace.cloudSyncCanAttempt());
}
BENCHMARK(SyncCredentialCheckKept);

void SecretServiceLookup(benchmark::State& state) {
    if (!hasPrivateKeyring(state)) return;
    auto& bench = benchHub();
    bench.keyring->save("bench-secret", WorkspaceController::syncKeychainService, benchProjectID);
    const auto reference =
        SecretReference::keychain(std::string(WorkspaceController::syncKeychainService), benchProjectID);
    for (auto _ : state) benchmark::DoNotOptimize(bench.keyring->resolve(reference));
}
BENCHMARK(SecretServiceLookup)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return tolvarine::bench::runHubBenchmarks(argc, argv);
}

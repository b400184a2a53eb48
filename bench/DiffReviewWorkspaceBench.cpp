// The diff review workspace on the GUI thread (offscreen, drawn as the window draws it): a new patch of 500 lines
// of 200 characters shown, and a change of the patch under 200 comments anchored to it, whose anchors, badges,
// counts and feedback are all worked out again. Each change is timed as the user meets it: every step of the GUI
// thread from the patch landing in the hub until the workspace is drawn and at rest, the longest of them and the
// longest gap of the 1 ms probe against 16 ms, and the time until the last step (the iteration's time).
#include "AsTheProgram.hpp"
#include "SettledSteps.hpp"
#include "WorkbenchBenchWorld.hpp"

#include "interface/WorkbenchDialogs.hpp"
#include "review/DiffReviewAnchorResolver.hpp"
#include "window/AnchoredScrollArea.hpp"
#include "window/DiffReviewWorkspaceView.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace tolvarine;
using namespace tolvarine::bench;

namespace {

constexpr int patchLines = 500;
constexpr std::size_t lineLength = 200;
constexpr int commentCount = 200;
const std::string reviewedFile = "src/upload/retry.ts";

WorkbenchViewModel& reviewHub() {
    static std::unique_ptr<WorkbenchViewModel> hub = [] {
        auto& bench = world();
        auto made = WorkbenchViewModel::bootstrap(*bench.settings, bench.environment, bench.platform);
        settle(*made);
        DiffReviewReport report;
        report.id = Uuid::random();
        report.taskID = made->state().taskRun.id;
        report.changedFiles = {reviewedFile};
        made->set<WorkbenchField::diffReviewReport>(report);
        made->set<WorkbenchField::selectedDiffFile>(reviewedFile);
        return made;
    }();
    return *hub;
}

/// 500 lines of 200 characters, a hunk header every 50, the kinds mixed; `shift` moves every line's text one
/// line down per step, so comments anchored to an earlier patch find their lines moved.
DiffFilePatch largePatch(int shift) {
    DiffFilePatch patch;
    patch.file = reviewedFile;
    std::int64_t oldLine = 1;
    std::int64_t newLine = 1;
    for (int index = 0; index < patchLines; ++index) {
        DiffPatchLine line;
        line.id = Uuid::random();
        if (index % 50 == 0) {
            line.kind = DiffPatchLineKind::metadata;
            line.text = "@@ -" + std::to_string(oldLine) + ",49 +" + std::to_string(newLine) + ",49 @@";
        } else {
            const int content = index - shift;
            line.kind = index % 7 == 0   ? DiffPatchLineKind::removal
                        : index % 5 == 0 ? DiffPatchLineKind::addition
                                         : DiffPatchLineKind::context;
            const char lead = line.kind == DiffPatchLineKind::removal    ? '-'
                              : line.kind == DiffPatchLineKind::addition ? '+'
                                                                         : ' ';
            std::string text = std::string(1, lead) + "const value" + std::to_string(content) + " = compute(";
            while (text.size() < lineLength) text += "argument" + std::to_string(text.size()) + ", ";
            line.text = text.substr(0, lineLength);
            if (line.kind != DiffPatchLineKind::addition) line.oldLine = oldLine++;
            if (line.kind != DiffPatchLineKind::removal) line.newLine = newLine++;
        }
        patch.lines.push_back(std::move(line));
    }
    return patch;
}

/// 200 open comments on the patch's lines, each anchored to its line's content.
std::vector<DiffReviewComment> anchoredComments(const DiffFilePatch& patch, const Uuid& taskID) {
    const DiffReviewAnchorResolver resolver;
    std::vector<DiffReviewComment> comments;
    for (const auto& line : patch.lines) {
        if (line.kind == DiffPatchLineKind::metadata) continue;
        DiffReviewComment comment;
        comment.id = Uuid::random();
        comment.taskID = taskID;
        comment.file = reviewedFile;
        comment.side = line.newLine ? DiffReviewCommentSide::newSide : DiffReviewCommentSide::old;
        comment.line = line.newLine ? line.newLine : line.oldLine;
        comment.severity = static_cast<DiffReviewCommentSeverity>(comments.size() % 3);
        comment.message = "Check value " + std::to_string(comments.size()) + " against the contract.";
        comment.anchorFingerprint = resolver.fingerprint(line);
        comments.push_back(std::move(comment));
        if (comments.size() == commentCount) break;
    }
    return comments;
}

struct WorkspaceWindow {
    QWidget window;
    WorkbenchDialogs dialogs;
    DiffReviewWorkspaceView* view;

    // In a scrolling column, as in the window: what is out of view is laid out but not drawn.
    WorkspaceWindow() : view(new DiffReviewWorkspaceView(reviewHub(), dialogs)) {
        auto* layout = new QVBoxLayout(&window);
        auto* column = new AnchoredScrollArea(&window);
        column->setWidgetResizable(true);
        column->setWidget(view);
        layout->addWidget(column);
        window.resize(1100, 900);
        window.show();
        QCoreApplication::processEvents();
    }
};

/// The steps of each change until the workspace is at rest: the iteration's time is until the last step, and the
/// counters give the longest step and probe gap (all changes, and the median of each change's longest).
void reportSteps(benchmark::State& state, const std::vector<SettledSteps>& changes) {
    std::vector<double> gaps;
    double longestStep = 0;
    double longestCPU = 0;
    for (const auto& settled : changes) {
        gaps.push_back(settled.longestGap);
        longestStep = std::max(longestStep, settled.longestStep);
        longestCPU = std::max(longestCPU, settled.longestStepCPU);
    }
    std::sort(gaps.begin(), gaps.end());
    state.counters["longest_step_ms"] = gaps.back();
    state.counters["median_longest_step_ms"] = gaps[gaps.size() / 2];
    state.counters["longest_pass_ms"] = longestStep;
    state.counters["longest_step_cpu_ms"] = longestCPU;
}

/// A new patch each time, as a loaded patch lands: the change signal's refresh, the layouts it asks for, the
/// drawing, and whatever follows in later turns.
void BM_ANewPatchOf500LongLinesShownAndDrawn(benchmark::State& state) {
    auto& hub = reviewHub();
    hub.set<WorkbenchField::diffReviewComments>({});
    WorkspaceWindow shown;
    settledAfter([] {});
    std::vector<SettledSteps> changes;
    int step = 0;
    for (auto _ : state) {
        auto patch = largePatch(++step % 3);
        const auto settled = settledAfter([&] { hub.set<WorkbenchField::diffFilePatch>(std::move(patch)); },
                                          std::chrono::milliseconds(150), {}, true);
        state.SetIterationTime(settled.untilShown / 1000);
        changes.push_back(settled);
    }
    reportSteps(state, changes);
}
BENCHMARK(BM_ANewPatchOf500LongLinesShownAndDrawn)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

/// 200 comments stay; the patch under them changes, so every anchor, count and the feedback are worked out
/// again. Argument 1: its lines move one down at each change, so every row shows a new anchor (the worst
/// case); argument 0: the patch is loaded again unchanged (new line ids), so the rows keep what they show.
void BM_AnchorsOf200CommentsAfterAPatchChange(benchmark::State& state) {
    const int moves = static_cast<int>(state.range(0));
    auto& hub = reviewHub();
    const auto first = largePatch(0);
    hub.set<WorkbenchField::diffFilePatch>(first);
    hub.set<WorkbenchField::diffReviewComments>(anchoredComments(first, hub.state().taskRun.id));
    WorkspaceWindow shown;
    settledAfter([] {});
    std::vector<SettledSteps> changes;
    int step = 0;
    for (auto _ : state) {
        auto patch = largePatch(moves * (++step % 2));
        const auto settled = settledAfter([&] { hub.set<WorkbenchField::diffFilePatch>(std::move(patch)); },
                                          std::chrono::milliseconds(150), {}, true);
        state.SetIterationTime(settled.untilShown / 1000);
        changes.push_back(settled);
    }
    reportSteps(state, changes);
}
BENCHMARK(BM_AnchorsOf200CommentsAfterAPatchChange)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    bench::drawAsTheProgramDoes();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

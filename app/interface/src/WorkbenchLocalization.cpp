#include "interface/WorkbenchLocalization.hpp"

#include "foundation/Text.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace tolvarine {
namespace {

constexpr WorkbenchLocalization::Pair simplifiedChineseTable[] = {
#include "SimplifiedChineseTable.inc"
};

struct Replacement {
    std::string_view from;
    std::string_view to;
};

// What a rule keeps of the source: the whole of it with fragments replaced, or one variable part between
// fixed Chinese texts.
enum class Carried {
    // Every replacement runs on the whole source, one after the other.
    whole,
    // The source without the matched prefix.
    rest,
    // The source without the matched suffix.
    head,
    // The source without both; empty when they overlap.
    middle,
    // The text before the first occurrence of the matched phrase; what follows is dropped.
    before,
    // Between the prefix and the suffix, before and after the first occurrence of the phrase there, with
    // `separator` between them.
    beforeAndAfter,
};

// What a carried part must look like for its rule to apply. A rule's fixed words alone ("Send ", " blocked",
// " requires ") also stand in English sentences that are not the one the system composes with them: the part
// a rule carries is held to the shape of what the system puts there, so that a rule translates its own sentence
// whole or leaves the text as written, and never a word inside another English sentence.
enum class Shape {
    // Anything: the fixed words before and after it are the system's own sentence.
    any,
    // A count: ASCII digits.
    count,
    // Two counts with "/" between them, with or without a blank on each side ("3/5", "3 / 5").
    fraction,
    // One name, path, branch or identifier: no blank in it.
    token,
    // A key of the table.
    key,
};

struct PatternRule {
    std::string_view prefix;
    std::string_view suffix;
    std::string_view phrase;
    Carried carried = Carried::whole;
    std::string_view lead;
    std::string_view trail;
    std::array<Replacement, 3> replacements{};
    std::string_view separator;
    // The carried part is shown through the table where it is a key (a category, a status word), else as it
    // stands.
    bool carriesKey = false;
    // The last carried part is a list of names that may end in ", and <n> more": that ending reads in
    // Chinese, the names stay as they are.
    bool carriesNames = false;
    // The carried part is itself a sentence of the system's: shown through the table or the first rule that
    // knows it, else as it stands.
    bool carriesSentence = false;
    // With `Carried::beforeAndAfter`: the part before the phrase is a sentence of the system's, shown as
    // `carriesSentence` shows one.
    bool opensWithSentence = false;
    // The rule matches one of the system's own sentences, fixed at its start or end around the names it
    // carries, which content (a command's output, an agent's text) does not take the shape of: a view that
    // shows a sentence of the system or content in one place translates what such a rule matches.
    bool sentence = false;
    // The shape of the carried part (of the part before the phrase, where the rule splits at one).
    Shape shape = Shape::any;
    // With `Carried::beforeAndAfter`: the shape of the part after the phrase.
    Shape afterShape = Shape::any;
    // With `Carried::beforeAndAfter`: the part after the phrase ends in `tailPhrase` and a count, shown as
    // `tailSeparator` and the count.
    std::string_view tailPhrase;
    std::string_view tailSeparator;
};

// GCC 12 takes a member left out of a designated initializer for a forgotten one; here the defaults are
// meant.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
constexpr PatternRule patternRules[] = {
    // The sentences the slice executor, the attention queue and the worktree removal compose around titles,
    // names, files and counts: first, so that no rule below rewrites part of a title or a file name.
    {.prefix = "Implementation handoff prepared for ",
     .suffix = "; delegated Codex execution was not enabled for this slice run.",
     .carried = Carried::middle,
     .lead = "已为 ",
     .trail = " 准备实现交接；本次切片运行未启用委派的 Codex 执行。",
     .sentence = true},
    {.prefix = "Contract slice accepted ",
     .suffix = " acceptance check(s).",
     .phrase = " owned path target(s) with ",
     .carried = Carried::beforeAndAfter,
     .lead = "契约切片已接受 ",
     .trail = " 项验收检查。",
     .separator = " 个归属路径目标，含 ",
     .sentence = true,
     .shape = Shape::count,
     .afterShape = Shape::count},
    {.prefix = "Contract slice needs integration attention: ",
     .carried = Carried::rest,
     .lead = "契约切片需要集成处理：",
     .sentence = true},
    {.prefix = "Docs issues: ", .carried = Carried::rest, .lead = "文档问题：", .sentence = true},
    {.prefix = "The slice run was stopped before ",
     .suffix = " started.",
     .carried = Carried::middle,
     .lead = "切片运行在 ",
     .trail = " 启动之前已停止。",
     .sentence = true},
    {.prefix = "Dependency failure blocked ",
     .suffix = ".",
     .carried = Carried::middle,
     .lead = "因依赖失败，",
     .trail = " 受阻。",
     .sentence = true},
    {.prefix = "Skipped because required slice evidence failed: ",
     .suffix = ".",
     .carried = Carried::middle,
     .lead = "已跳过，因为所需切片的证据未通过：",
     .trail = "。",
     .sentence = true},
    {.prefix = "Missing or cyclic dependency blocked ",
     .suffix = ".",
     .carried = Carried::middle,
     .lead = "因依赖缺失或成环，",
     .trail = " 受阻。",
     .sentence = true},
    {.prefix = "Skipped because dependencies could not be resolved: ",
     .suffix = ".",
     .carried = Carried::middle,
     .lead = "已跳过，因为无法解析依赖：",
     .trail = "。",
     .sentence = true},
    {.prefix = "Plan check: ", .carried = Carried::rest, .lead = "计划检查：", .carriesKey = true, .sentence = true},
    // Why a planned task has no ready model, ending in what the task requires.
    {.prefix = "Reasoning below the task's requirement; register or pin a model with reasoning ",
     .carried = Carried::rest,
     .lead = "推理强度低于该任务的要求；请注册或固定推理强度为“",
     .trail = "”的模型",
     .carriesKey = true,
     .sentence = true},
    {.prefix = "Tool policy does not fit the task; register or pin a model with tool policy ",
     .carried = Carried::rest,
     .lead = "工具策略不符合该任务；请注册或固定工具策略为“",
     .trail = "”的模型",
     .carriesKey = true,
     .sentence = true},
    {.prefix = "Sandbox mode not supported; register or pin a model that runs in ",
     .carried = Carried::rest,
     .lead = "不支持所需的沙箱模式；请注册或固定可在“",
     .trail = "”沙箱中运行的模型",
     .carriesKey = true,
     .sentence = true},
    {.prefix = "Context window too small; register or pin a model with at least ",
     .suffix = " tokens",
     .carried = Carried::middle,
     .lead = "上下文窗口过小；请注册或固定至少有 ",
     .trail = " 个 token 的模型",
     .sentence = true},
    {.prefix = "Cost above the task's ceiling; register or pin a model of cost ",
     .suffix = " or lower",
     .carried = Carried::middle,
     .lead = "费用超出该任务的上限；请注册或固定费用不高于“",
     .trail = "”的模型",
     .carriesKey = true,
     .sentence = true},
    {.prefix = "Latency above the task's ceiling; register or pin a model of latency ",
     .suffix = " or faster",
     .carried = Carried::middle,
     .lead = "延迟超出该任务的上限；请注册或固定延迟不高于“",
     .trail = "”的模型",
     .carriesKey = true,
     .sentence = true},
    // Why a slice run would refuse a planned task, around the binding's reason code.
    {.prefix = "This task's model cannot run (",
     .suffix = "); pin another model",
     .carried = Carried::middle,
     .lead = "该任务的模型无法运行（",
     .trail = "）；请固定其他模型",
     .sentence = true},
    // A plan update refused for the remedy it names, and activations whose revision fails a required check.
    {.prefix = "Plan update not approved: its revision would fail the same check again. ",
     .carried = Carried::rest,
     .lead = "未批准计划更新：其修订会再次未通过同一检查。",
     .carriesSentence = true,
     .sentence = true},
    {.prefix = "Approved plan update and activated revision ",
     .phrase = ", but it fails the required check ",
     .carried = Carried::beforeAndAfter,
     .lead = "已批准计划更新并激活修订 ",
     .separator = "，但它未通过必需检查：",
     .carriesKey = true,
     .sentence = true},
    {.prefix = "Activated goal-driven plan revision ",
     .phrase = ", but it fails the required check ",
     .carried = Carried::beforeAndAfter,
     .lead = "已激活目标驱动计划修订 ",
     .separator = "，但它未通过必需检查：",
     .carriesKey = true,
     .sentence = true},
    // The verification's outcome, and the plan update that run control waits for, by the reasons it gives.
    {.suffix = ") in the Checks & Update Inbox of Knowledge & Plan",
     .phrase = "; review the plan update (",
     .carried = Carried::beforeAndAfter,
     .trail = "）",
     .separator = "；请在“知识与计划”的“检查与更新收件箱”中审查计划更新（",
     .opensWithSentence = true,
     .sentence = true},
    {.prefix = "Plan activation blocked by required task checks: ",
     .carried = Carried::rest,
     .lead = "计划激活受阻于必需任务检查：",
     .carriesKey = true,
     .sentence = true,
     .shape = Shape::key},
    {.prefix = "Plan activation blocked by ",
     .suffix = " structural issue(s)",
     .carried = Carried::middle,
     .lead = "计划激活受阻于 ",
     .trail = " 个结构问题",
     .sentence = true,
     .shape = Shape::count},
    // The store's reason, or the system's own sentence where the transition could not be committed.
    {.prefix = "Plan activation failed: ",
     .carried = Carried::rest,
     .lead = "计划激活失败：",
     .carriesSentence = true,
     .sentence = true},
    {.prefix = "Review ",
     .suffix = " and send an explicit follow-up in the persistent session. No approval is inferred.",
     .carried = Carried::middle,
     .lead = "请审查 ",
     .trail = "，并在持久会话中发送显式跟进。不会推断任何审批。",
     .carriesKey = true,
     .sentence = true},
    {.prefix = "The governed documentation check reports ",
     .suffix = " issue(s).",
     .carried = Carried::middle,
     .lead = "受管文档检查报告了 ",
     .trail = " 个问题。",
     .sentence = true,
     .shape = Shape::count},
    {.prefix = "Removal blocked because it would delete ",
     .suffix = ".",
     .phrase = " ignored file(s) or folder(s) that were not confirmed: ",
     .carried = Carried::beforeAndAfter,
     .lead = "移除受阻：将删除 ",
     .trail = "。",
     .separator = " 个未经确认的忽略文件或文件夹：",
     .carriesNames = true,
     .sentence = true,
     .shape = Shape::count},
    {.prefix = "Removal blocked because the ignored files changed after they were confirmed; it would now delete ",
     .suffix = ".",
     .phrase = " ignored file(s) or folder(s): ",
     .carried = Carried::beforeAndAfter,
     .lead = "移除受阻：忽略的文件在确认后已变化；现在将删除 ",
     .trail = "。",
     .separator = " 个忽略文件或文件夹：",
     .carriesNames = true,
     .sentence = true,
     .shape = Shape::count},
    // A merge's message with the combined review's outcome after it.
    {.suffix = " Combined diff review passed.",
     .carried = Carried::head,
     .trail = "综合差异审查已通过。",
     .carriesKey = true},
    {.suffix = " Combined diff review needs attention.",
     .carried = Carried::head,
     .trail = "综合差异审查需要处理。",
     .carriesKey = true},
    // What the cloud sync and the worktree operations write around a status, an error, a version or a branch:
    // before the rules that match a phrase anywhere, which would rewrite part of an error.
    {.prefix = "Cloud sync request failed: ", .carried = Carried::rest, .lead = "云同步请求失败："},
    // The research's own line where its online part could not run, around the launcher's reason.
    {.prefix = "Online capability research was unavailable: ",
     .carried = Carried::rest,
     .lead = "联网能力调研不可用：",
     .sentence = true},
    {.prefix = "Cloud sync blocked by remote status ", .carried = Carried::rest, .lead = "云同步受阻，远程状态 "},
    {.prefix = "Local-first state is the source of truth for ",
     .suffix = "; sync is manual.",
     .carried = Carried::middle,
     .lead = "本地优先的状态是 ",
     .trail = " 的唯一可信来源；同步需手动进行。",
     .shape = Shape::token},
    {.prefix = "Managed worktree created on ",
     .suffix = ".",
     .carried = Carried::middle,
     .lead = "已在分支 ",
     .trail = " 上创建托管工作树。",
     .shape = Shape::token},
    {.prefix = "Reviewed changes committed locally on ",
     .suffix = ".",
     .carried = Carried::middle,
     .lead = "已审查的更改已在本地提交到分支 ",
     .trail = "。",
     .shape = Shape::token},
    {.suffix = " changed file(s) require review.",
     .carried = Carried::head,
     .trail = " 个已更改文件需要审查。",
     .shape = Shape::count},
    {.prefix = "Git refuses the repository because another user owns it. If you trust it, mark it safe with git "
               "config --global --add safe.directory ",
     .carried = Carried::rest,
     .lead =
         "Git 拒绝读取该仓库，因为它属于另一个用户。如果信任它，请用以下命令将其标记为安全：git config --global --add "
         "safe.directory ",
     .sentence = true},
    {.suffix = " more skipped file(s) not listed.",
     .carried = Carried::head,
     .lead = "另有 ",
     .trail = " 个已跳过的文件未列出。",
     .shape = Shape::count},
    {.prefix = "Worktree removed cleanly; branch ",
     .suffix = " was retained.",
     .carried = Carried::middle,
     .lead = "工作树已干净地移除；分支 ",
     .trail = " 已保留。",
     .shape = Shape::token},
    {.prefix = "Worktree removed with its ",
     .suffix = " was retained.",
     .phrase = " confirmed ignored file(s) or folder(s); branch ",
     .carried = Carried::beforeAndAfter,
     .lead = "工作树已连同 ",
     .trail = " 已保留。",
     .separator = " 个已确认的忽略文件或文件夹一并移除；分支 ",
     .shape = Shape::count,
     .afterShape = Shape::token},
    {.prefix = "Applied: ",
     .suffix = " KiB",
     .carried = Carried::rest,
     .lead = "已应用：",
     .replacements = {{{" turns · ", " 轮 · "}}}},
    {.prefix = "Incomplete · ", .carried = Carried::rest, .lead = "不完整 · ", .shape = Shape::fraction},
    {.prefix = "Docs checklist has ",
     .suffix = " issue(s)",
     .carried = Carried::middle,
     .lead = "文档检查清单有 ",
     .trail = " 个问题",
     .shape = Shape::count},
    // A context collection's end, one rule for each state its retrieval ends in.
    {.prefix = "Hybrid RAG complete with ",
     .suffix = " evidence chunk(s)",
     .carried = Carried::middle,
     .lead = "混合 RAG 已完成，包含 ",
     .trail = " 个证据片段",
     .shape = Shape::count},
    {.prefix = "Hybrid RAG incomplete with ",
     .suffix = " evidence chunk(s)",
     .carried = Carried::middle,
     .lead = "混合 RAG 不完整，包含 ",
     .trail = " 个证据片段",
     .shape = Shape::count},
    {.prefix = "Hybrid RAG failed with ",
     .suffix = " evidence chunk(s)",
     .carried = Carried::middle,
     .lead = "混合 RAG 失败，包含 ",
     .trail = " 个证据片段",
     .shape = Shape::count},
    {.prefix = "Hybrid RAG legacy with ",
     .suffix = " evidence chunk(s)",
     .carried = Carried::middle,
     .lead = "混合 RAG（旧版）包含 ",
     .trail = " 个证据片段",
     .shape = Shape::count},
    {.prefix = "Context ready with ",
     .suffix = " evidence item(s)",
     .carried = Carried::middle,
     .lead = "上下文已就绪，包含 ",
     .trail = " 条证据",
     .shape = Shape::count},
    {.prefix = "Coding plan ready with ",
     .suffix = " slice(s)",
     .carried = Carried::middle,
     .lead = "编码计划已就绪，包含 ",
     .trail = " 个切片",
     .shape = Shape::count},
    // The names these carry (an agent's, a project's) are shown as they are, also where they hold a rule's words.
    {.prefix = "Queued follow-up ",
     .suffix = "; it runs only after normal completion",
     .phrase = " for ",
     .carried = Carried::beforeAndAfter,
     .lead = "已排队跟进 ",
     .trail = "；仅在正常完成后运行",
     .separator = "，目标 ",
     .shape = Shape::count},
    {.prefix = "Cancelling external agent ", .carried = Carried::rest, .lead = "正在取消外部代理 "},
    {.prefix = "Removed ",
     .suffix = " from the local roster; project files were not changed",
     .carried = Carried::middle,
     .lead = "已从本地名册移除 ",
     .trail = "；项目文件未更改"},
    {.suffix = " completion gate(s)",
     .phrase = " now has ",
     .carried = Carried::beforeAndAfter,
     .trail = " 个完成关卡",
     .separator = " 现在有 ",
     .afterShape = Shape::count},
    // A project that now requires an artifact: its folder's name and the artifact's path, each without a blank.
    {.phrase = " requires ",
     .carried = Carried::beforeAndAfter,
     .separator = " 需要 ",
     .shape = Shape::token,
     .afterShape = Shape::token},
    {.prefix = "Starting ",
     .suffix = " dependency wave(s)",
     .phrase = " ready project agent(s) across ",
     .carried = Carried::beforeAndAfter,
     .lead = "正在启动 ",
     .trail = " 个依赖批次",
     .separator = " 个就绪项目代理，分布在 ",
     .shape = Shape::count,
     .afterShape = Shape::count},
    {.prefix = "Prepared bounded gate feedback for ",
     .suffix = "; review it in Persistent External Agents before sending",
     .carried = Carried::middle,
     .lead = "已为 ",
     .trail = " 准备有界关卡反馈；发送前请在“持久外部代理”中审查"},
    {.prefix = "Rechecking ",
     .suffix = "...",
     .phrase = " completion gate(s) for ",
     .carried = Carried::beforeAndAfter,
     .lead = "正在重新检查 ",
     .trail = "…",
     .separator = " 个完成关卡，项目 ",
     .shape = Shape::count},
    {.suffix = " still has failed completion gates", .carried = Carried::head, .trail = " 仍有失败的完成关卡"},
    {.prefix = "Continuing ",
     .suffix = " ready project(s) without rerunning completed work",
     .carried = Carried::middle,
     .lead = "正在继续 ",
     .trail = " 个就绪项目，不重新运行已完成工作",
     .shape = Shape::count},
    {.prefix = "Harness completed with ",
     .suffix = " command(s)",
     .carried = Carried::middle,
     .lead = "交付脚手架已完成，共 ",
     .trail = " 条命令",
     .shape = Shape::count},
    {.prefix = "The review shows the committed change against ",
     .carried = Carried::rest,
     .lead = "审查显示的是相对于 ",
     .trail = " 的已提交更改",
     .sentence = true,
     .shape = Shape::token},
    {.prefix = "Comments synchronized; ",
     .suffix = " stale or unavailable local anchor(s) were blocked",
     .carried = Carried::middle,
     .lead = "评论已同步；",
     .trail = " 个已过期或不可用的本地锚点受阻",
     .sentence = true,
     .shape = Shape::count},
    // The status lines of the plan's life, of a context collection, of the coding waves and of the agents' starts,
    // around their counts, names and reasons.
    {.prefix = "Goal-driven plan revision ",
     .suffix = " task(s)",
     .phrase = " awaits activation with ",
     .carried = Carried::beforeAndAfter,
     .lead = "目标驱动计划修订 ",
     .trail = " 个任务",
     .separator = " 等待激活，包含 ",
     .sentence = true,
     .shape = Shape::count,
     .afterShape = Shape::count},
    {.prefix = "Activated goal-driven plan revision ",
     .carried = Carried::rest,
     .lead = "已激活目标驱动计划修订 ",
     .sentence = true,
     .shape = Shape::count},
    {.prefix = "Approved plan update and activated revision ",
     .carried = Carried::rest,
     .lead = "已批准计划更新并激活修订 ",
     .sentence = true,
     .shape = Shape::count},
    {.prefix = "Rejected plan revision ",
     .suffix = "; no task was dispatched",
     .carried = Carried::middle,
     .lead = "已拒绝计划修订 ",
     .trail = "；未分派任何任务",
     .sentence = true,
     .shape = Shape::count},
    {.prefix = "Coding slices completed: ",
     .phrase = " wave(s), peak ",
     .carried = Carried::beforeAndAfter,
     .lead = "编码切片已完成：",
     .separator = " 个批次，峰值 ",
     .sentence = true,
     .shape = Shape::count,
     .afterShape = Shape::count},
    {.prefix = "Coding slices need attention: ",
     .phrase = " wave(s), peak ",
     .carried = Carried::beforeAndAfter,
     .lead = "编码切片需要处理：",
     .separator = " 个批次，峰值 ",
     .sentence = true,
     .shape = Shape::count,
     .afterShape = Shape::count},
    {.prefix = "Combined diff review passed for ",
     .suffix = " file(s)",
     .carried = Carried::middle,
     .lead = "综合差异审查已通过，涉及 ",
     .trail = " 个文件",
     .sentence = true,
     .shape = Shape::count},
    {.prefix = "Project catalog refreshed with ",
     .suffix = " available project(s)",
     .carried = Carried::middle,
     .lead = "项目目录已刷新，有 ",
     .trail = " 个可用项目",
     .sentence = true,
     .shape = Shape::count},
    {.prefix = "Offline run evaluation completed: ",
     .carried = Carried::rest,
     .lead = "离线运行评估已完成：",
     .carriesKey = true,
     .sentence = true,
     .shape = Shape::token},
    {.prefix = "Loading project: ", .carried = Carried::rest, .lead = "正在加载项目：", .sentence = true},
    {.prefix = "Context collection failed: ", .carried = Carried::rest, .lead = "上下文收集失败：", .sentence = true},
    {.prefix = "Starting persistent external agent ",
     .suffix = "...",
     .carried = Carried::middle,
     .lead = "正在启动持久外部代理 ",
     .trail = "…",
     .sentence = true},
    {.prefix = "Resuming persistent external agent ",
     .suffix = "...",
     .carried = Carried::middle,
     .lead = "正在恢复持久外部代理 ",
     .trail = "…",
     .sentence = true},
    {.prefix = "Starting persistent Claude Agent ",
     .suffix = "...",
     .carried = Carried::middle,
     .lead = "正在启动持久 Claude 代理 ",
     .trail = "…",
     .sentence = true},
    {.prefix = "Resuming persistent Claude Agent ",
     .suffix = "...",
     .carried = Carried::middle,
     .lead = "正在恢复持久 Claude 代理 ",
     .trail = "…",
     .sentence = true},
    {.prefix = "Running locked compatible API Agent ",
     .suffix = "...",
     .carried = Carried::middle,
     .lead = "正在运行锁定的兼容 API 代理 ",
     .trail = "…",
     .sentence = true},
    {.prefix = "The GitHub command-line program is not executable at ",
     .suffix = "; nothing was pushed.",
     .carried = Carried::middle,
     .lead = "GitHub 命令行程序在 ",
     .trail = " 不可执行；未推送任何内容。",
     .sentence = true},
    {.prefix = "No local review comment was published; ",
     .suffix = " stale or unavailable local anchor(s) were blocked",
     .carried = Carried::middle,
     .lead = "未发布任何本地审查评论；",
     .trail = " 个已过期或不可用的本地锚点受阻",
     .sentence = true,
     .shape = Shape::count},
    {.prefix = "Added ",
     .phrase = " review comment for ",
     .carried = Carried::beforeAndAfter,
     .lead = "已添加 ",
     .separator = " 级审查评论，文件 ",
     .shape = Shape::token},
    {.prefix = "Sent ",
     .suffix = " remain for a later turn; comments remain open",
     .phrase = " explicit review comment(s) to ",
     .carried = Carried::beforeAndAfter,
     .lead = "已发送 ",
     .trail = " 条留待后续轮次；评论保持开启",
     .separator = " 条明确审查评论给 ",
     .shape = Shape::count,
     .tailPhrase = "; ",
     .tailSeparator = "；另有 "},
    {.prefix = "Sent ",
     .suffix = "; comments remain open",
     .phrase = " explicit review comment(s) to ",
     .carried = Carried::beforeAndAfter,
     .lead = "已发送 ",
     .trail = "；评论保持开启",
     .separator = " 条明确审查评论给 ",
     .shape = Shape::count},
    {.prefix = "Running ",
     .suffix = " worktree lifecycle operation...",
     .carried = Carried::middle,
     .lead = "正在运行 ",
     .trail = " 工作树生命周期操作…",
     .shape = Shape::token},
    {.prefix = "Running the next queued follow-up for ",
     .carried = Carried::rest,
     .lead = "正在运行下一条排队跟进，目标 "},
    {.prefix = "Persistent thread ", .carried = Carried::rest, .lead = "持久线程 ", .shape = Shape::token},
    {.prefix = "Queue paused after ",
     .suffix = ". Relaunch never resumes it silently; restore one item for review.",
     .carried = Carried::middle,
     .lead = "队列在 ",
     .trail = " 后已暂停。重新启动不会静默恢复它；请恢复一条以供审查。",
     .shape = Shape::token},
    {.prefix = "Queue paused after ",
     .suffix = "; the persistent thread is unavailable, so items can only be kept or removed.",
     .carried = Carried::middle,
     .lead = "队列在 ",
     .trail = " 后已暂停；持久线程不可用，因此这些条目只能保留或移除。",
     .shape = Shape::token},
    {.prefix = "After: ", .carried = Carried::rest, .lead = "依赖："},
    {.prefix = "Last attempt: ", .carried = Carried::rest, .lead = "上次尝试："},
    {.prefix = "Needs input: ", .carried = Carried::rest, .lead = "需要输入："},
    {.prefix = "Depends on: ", .carried = Carried::rest, .lead = "依赖项目："},
    {.prefix = "Matched: ", .carried = Carried::rest, .lead = "匹配字段："},
    {.prefix = "Enabled features: ", .carried = Carried::rest, .lead = "已启用功能："},
    {.prefix = "State surfaces: ", .carried = Carried::rest, .lead = "状态入口："},
    {.prefix = "Project selected: ", .carried = Carried::rest, .lead = "已选择项目："},
    {.prefix = "Wave ", .carried = Carried::rest, .lead = "批次 ", .shape = Shape::count},
    {.prefix = "wave ", .carried = Carried::rest, .lead = "批次 ", .shape = Shape::count},
    {.prefix = "turns ", .carried = Carried::rest, .lead = "轮次 ", .shape = Shape::count},
    {.prefix = "thread ", .carried = Carried::rest, .lead = "线程 ", .shape = Shape::token},
    {.prefix = "sent ", .carried = Carried::rest, .lead = "已发送 ", .shape = Shape::count},
    {.suffix = " stored", .carried = Carried::head, .trail = " 条已存储", .shape = Shape::count},
    {.suffix = " runnable", .carried = Carried::head, .trail = " 个可运行", .shape = Shape::count},
    {.suffix = " blocked", .carried = Carried::head, .trail = " 个已阻止", .shape = Shape::count},
    {.suffix = " queued", .carried = Carried::head, .trail = " 条已排队", .shape = Shape::count},
    {.suffix = " evidence milestones complete",
     .phrase = " of ",
     .carried = Carried::beforeAndAfter,
     .lead = "证据里程碑已完成 ",
     .separator = "/",
     .shape = Shape::count,
     .afterShape = Shape::count},
    {.phrase = " stale anchor(s) will not be sent. Refresh the patch, then resolve or recreate those comments.",
     .carried = Carried::before,
     .trail = " 个过期锚点不会发送。请刷新补丁，然后解决或重建这些评论。",
     .shape = Shape::count},
    {.phrase = " additional ready comment(s) exceed this turn's 4,000-character limit and remain open for a later "
               "send.",
     .carried = Carried::before,
     .lead = "另有 ",
     .trail = " 条就绪评论超过本轮 4,000 字符限制，将保持开启以便稍后发送。",
     .shape = Shape::count},
    {.phrase = " changed: ",
     .carried = Carried::beforeAndAfter,
     .lead = "已变更 ",
     .separator = " 项：",
     .shape = Shape::count},
    {.prefix = "Send ",
     .suffix = " Comment(s)",
     .carried = Carried::middle,
     .lead = "发送 ",
     .trail = " 条评论",
     .shape = Shape::count},
    {.prefix = "Send ", .carried = Carried::rest, .lead = "发送 ", .shape = Shape::count},
    {.prefix = "Verify ", .carried = Carried::rest, .lead = "验证 ", .shape = Shape::count},
    {.prefix = "Show ", .carried = Carried::rest, .lead = "显示 ", .carriesKey = true, .shape = Shape::key},
    {.suffix = " local execution loop", .carried = Carried::head, .trail = " 本地执行循环"},
    {.prefix = "Git project ready; ",
     .suffix = " documentation issue(s).",
     .carried = Carried::middle,
     .lead = "Git 项目就绪；",
     .trail = " 个文档问题。",
     .shape = Shape::count},
    {.prefix = "Claude Code is available; Codex refresh failed: ",
     .carried = Carried::rest,
     .lead = "Claude Code 可用；Codex 刷新失败："},
    {.prefix = "Continue ",
     .suffix = " Ready",
     .carried = Carried::middle,
     .lead = "继续 ",
     .trail = " 个就绪项目",
     .shape = Shape::count},
    {.prefix = "Dependencies ", .carried = Carried::rest, .lead = "依赖 ", .shape = Shape::count},
    {.suffix = " dependency wave(s)", .carried = Carried::head, .trail = " 个依赖批次", .shape = Shape::count},
    {.suffix = " attempt(s)",
     .phrase = " completion gates passed · ",
     .carried = Carried::beforeAndAfter,
     .trail = " 次",
     .separator = " 个完成关卡已通过 · 尝试 ",
     .shape = Shape::fraction,
     .afterShape = Shape::count},
    {.prefix = "Ready after ",
     .suffix = " dependency project(s).",
     .carried = Carried::middle,
     .lead = "在 ",
     .trail = " 个依赖项目完成后就绪。",
     .sentence = true,
     .shape = Shape::count},
    {.prefix = "Session completed; ",
     .suffix = " completion gate(s) passed.",
     .carried = Carried::middle,
     .lead = "会话已完成；",
     .trail = " 个完成关卡已通过。",
     .sentence = true,
     .shape = Shape::count},
    {.prefix = "Dependency ",
     .suffix = " is unavailable.",
     .carried = Carried::middle,
     .lead = "依赖项目 ",
     .trail = " 不可用。",
     .sentence = true},
    {.prefix = "Dependency ",
     .suffix = " is blocked.",
     .carried = Carried::middle,
     .lead = "依赖项目 ",
     .trail = " 受阻。",
     .sentence = true},
    {.prefix = "Dependency ",
     .suffix = " is no longer in the roster.",
     .carried = Carried::middle,
     .lead = "依赖项目 ",
     .trail = " 已不在名册中。",
     .sentence = true},
    {.prefix = "Dependency ",
     .suffix = " did not complete successfully.",
     .carried = Carried::middle,
     .lead = "依赖项目 ",
     .trail = " 未成功完成。",
     .sentence = true},
    {.prefix = "Session ended with ",
     .suffix = ".",
     .carried = Carried::middle,
     .lead = "会话结束，状态为 ",
     .trail = "。",
     .carriesKey = true,
     .sentence = true},
    // The documentation's status of a verification.
    {.suffix = " issue(s)", .carried = Carried::head, .trail = " 个问题", .shape = Shape::count},
};
#pragma GCC diagnostic pop

std::string replaced(std::string_view text, const std::array<Replacement, 3>& replacements) {
    std::string out(text);
    for (const auto& [from, to] : replacements) {
        if (!from.empty()) out = replacingAll(out, from, to);
    }
    return out;
}

bool isDigits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool hasShape(std::string_view text, Shape shape) {
    switch (shape) {
        case Shape::any:
            return true;
        case Shape::count:
            return isDigits(text);
        case Shape::fraction: {
            const auto slash = text.find('/');
            if (slash == std::string_view::npos) return false;
            auto count = text.substr(0, slash);
            auto total = text.substr(slash + 1);
            if (endsWith(count, " ")) count.remove_suffix(1);
            if (startsWith(total, " ")) total.remove_prefix(1);
            return isDigits(count) && isDigits(total);
        }
        case Shape::token:
            return !text.empty() &&
                   std::ranges::none_of(text, [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
        case Shape::key:
            return WorkbenchLocalization::simplifiedChinese().contains(text);
    }
    return false;
}

// The source without the prefix and the suffix; empty when they overlap.
std::string_view between(const PatternRule& rule, std::string_view source) {
    return rule.prefix.size() + rule.suffix.size() <= source.size()
               ? source.substr(rule.prefix.size(), source.size() - rule.prefix.size() - rule.suffix.size())
               : std::string_view();
}

// The parts a rule that splits at its phrase carries: before the phrase, after it, and the count after the tail
// phrase where the rule has one.
struct SplitParts {
    std::string_view before;
    std::string_view after;
    std::string_view tail;
};

std::optional<SplitParts> splitParts(const PatternRule& rule, std::string_view source) {
    const auto inner = between(rule, source);
    const auto found = inner.find(rule.phrase);
    // The phrase overlaps the prefix or the suffix: nothing to split.
    if (found == std::string_view::npos) return std::nullopt;
    SplitParts parts{inner.substr(0, found), inner.substr(found + rule.phrase.size()), {}};
    if (!rule.tailPhrase.empty()) {
        const auto at = parts.after.rfind(rule.tailPhrase);
        if (at == std::string_view::npos) return std::nullopt;
        parts.tail = parts.after.substr(at + rule.tailPhrase.size());
        parts.after = parts.after.substr(0, at);
        if (!isDigits(parts.tail)) return std::nullopt;
    }
    if (!hasShape(parts.before, rule.shape) || !hasShape(parts.after, rule.afterShape)) return std::nullopt;
    return parts;
}

// The rule's fixed words stand where it says, and what it carries has the shape of what the system puts there.
bool matches(const PatternRule& rule, std::string_view source) {
    if (!startsWith(source, rule.prefix) || !endsWith(source, rule.suffix) ||
        (!rule.phrase.empty() && !contains(source, rule.phrase))) {
        return false;
    }
    switch (rule.carried) {
        case Carried::before:
            return hasShape(source.substr(0, source.find(rule.phrase)), rule.shape);
        case Carried::beforeAndAfter:
            return splitParts(rule, source).has_value();
        case Carried::whole:
        case Carried::rest:
        case Carried::head:
        case Carried::middle:
            break;
    }
    return hasShape(between(rule, source), rule.shape);
}

const PatternRule* firstRuleFor(std::string_view source) {
    for (const auto& rule : patternRules) {
        if (matches(rule, source)) return &rule;
    }
    return nullptr;
}

// Names joined by ", " that end in ", and <n> more" where the list was cut.
std::string withChineseRemainder(std::string_view names) {
    constexpr std::string_view before = ", and ";
    constexpr std::string_view after = " more";
    const auto at = names.rfind(before);
    if (!endsWith(names, after) || at == std::string_view::npos) return std::string(names);
    const auto count = names.substr(at + before.size(), names.size() - at - before.size() - after.size());
    if (!isDigits(count)) return std::string(names);
    return std::string(names.substr(0, at)) + "，以及另外 " + std::string(count) + " 项";
}

std::string applied(const PatternRule& rule, std::string_view source);

// A sentence of the system's through the table or the first rule that knows it, else as it stands.
std::string shownSentence(std::string_view sentence) {
    const auto& table = WorkbenchLocalization::simplifiedChinese();
    if (const auto found = table.find(sentence); found != table.end()) return std::string(found->second);
    if (const auto* inner = firstRuleFor(sentence)) return applied(*inner, sentence);
    return std::string(sentence);
}

std::string shownCarried(const PatternRule& rule, std::string_view carried) {
    if (rule.carriesSentence) return shownSentence(carried);
    if (rule.carriesKey) {
        const auto& table = WorkbenchLocalization::simplifiedChinese();
        if (const auto found = table.find(carried); found != table.end()) return std::string(found->second);
    }
    if (rule.carriesNames) return withChineseRemainder(carried);
    return replaced(carried, rule.replacements);
}

std::string applied(const PatternRule& rule, std::string_view source) {
    std::string_view carried = source;
    switch (rule.carried) {
        case Carried::whole:
            return replaced(source, rule.replacements);
        case Carried::rest:
            carried = source.substr(rule.prefix.size());
            break;
        case Carried::head:
            carried = source.substr(0, source.size() - rule.suffix.size());
            break;
        case Carried::middle:
            carried = between(rule, source);
            break;
        case Carried::before:
            carried = source.substr(0, source.find(rule.phrase));
            break;
        case Carried::beforeAndAfter: {
            const auto parts = splitParts(rule, source);
            if (!parts) return std::string(source);
            std::string shown = std::string(rule.lead) +
                                (rule.opensWithSentence ? shownSentence(parts->before) : std::string(parts->before)) +
                                std::string(rule.separator) + shownCarried(rule, parts->after);
            if (!rule.tailPhrase.empty()) shown += std::string(rule.tailSeparator) + std::string(parts->tail);
            return shown + std::string(rule.trail);
        }
    }
    return std::string(rule.lead) + shownCarried(rule, carried) + std::string(rule.trail);
}

// The parts of a list joined by " / " or " · ", each part that is a key translated, when at least one
// part changes.
std::optional<std::string> translatedList(std::string_view source) {
    const auto& table = WorkbenchLocalization::simplifiedChinese();
    for (const std::string_view separator : {std::string_view(" / "), std::string_view(" · ")}) {
        const auto parts = splitAt(source, separator);
        if (parts.size() < 2) continue;
        std::vector<std::string> translated;
        translated.reserve(parts.size());
        bool changed = false;
        for (const auto part : parts) {
            const auto found = table.find(part);
            const std::string_view shown = found == table.end() ? part : found->second;
            changed = changed || shown != part;
            translated.emplace_back(shown);
        }
        if (changed) return join(translated, separator);
    }
    return std::nullopt;
}

// "Label: value" whose label is a key: the label translated, the value kept.
std::optional<std::string> translatedLabelledValue(std::string_view source) {
    const auto colon = source.find(": ");
    if (colon == std::string_view::npos) return std::nullopt;
    const auto& table = WorkbenchLocalization::simplifiedChinese();
    const auto found = table.find(source.substr(0, colon));
    if (found == table.end()) return std::nullopt;
    return std::string(found->second) + "：" + std::string(source.substr(colon + 2));
}

// A menu's source without its access-key mark, and where the marked key stands in it.
struct UnmarkedMenuText {
    std::string text;
    std::optional<std::size_t> key;
};

UnmarkedMenuText unmarked(std::string_view marked) {
    UnmarkedMenuText result;
    for (std::size_t index = 0; index < marked.size(); ++index) {
        if (marked[index] == '&' && index + 1 < marked.size()) {
            ++index;
            if (marked[index] != '&' && !result.key) result.key = result.text.size();
        }
        result.text += marked[index];
    }
    return result;
}

// Qt reads "&" in a menu's text as the mark of its access key; doubled, it shows as itself.
std::string withLiteralAmpersands(std::string_view text) {
    std::string doubled;
    doubled.reserve(text.size());
    for (const char c : text) {
        if (c == '&') doubled += '&';
        doubled += c;
    }
    return doubled;
}

bool isAsciiLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

WorkbenchLocalization::WorkbenchLocalization(UserInterfaceLanguage language, std::string systemLocale)
    : m_language(language), m_systemLocale(std::move(systemLocale)) {}

std::string WorkbenchLocalization::locale() const {
    return resolvedLocale(m_language, m_systemLocale);
}

std::span<const WorkbenchLocalization::Pair> WorkbenchLocalization::simplifiedChinesePairs() {
    return simplifiedChineseTable;
}

const std::unordered_map<std::string_view, std::string_view>& WorkbenchLocalization::simplifiedChinese() {
    // Built once, with room for every pair, so that building never rehashes. The keys are unique by
    // construction (a test holds the list to that); a repeated one would keep its first text.
    static const auto table = [] {
        std::unordered_map<std::string_view, std::string_view> built;
        built.reserve(std::size(simplifiedChineseTable));
        for (const auto& [english, chinese] : simplifiedChineseTable) built.emplace(english, chinese);
        return built;
    }();
    return table;
}

std::string WorkbenchLocalization::text(std::string_view source) const {
    if (!usesSimplifiedChinese(m_language, m_systemLocale)) return std::string(source);
    const auto& table = simplifiedChinese();
    if (const auto found = table.find(source); found != table.end()) return std::string(found->second);
    if (auto translated = translatedPattern(source)) return std::move(*translated);
    return std::string(source);
}

std::string WorkbenchLocalization::menuText(std::string_view marked) const {
    const auto source = unmarked(marked);
    if (!source.key) return withLiteralAmpersands(text(source.text));
    const std::size_t at = *source.key;
    if (!usesSimplifiedChinese(m_language, m_systemLocale)) {
        return withLiteralAmpersands(std::string_view(source.text).substr(0, at)) + "&" +
               withLiteralAmpersands(std::string_view(source.text).substr(at));
    }
    std::string shown = withLiteralAmpersands(text(source.text));
    const char key = source.text[at];
    if (!isAsciiLetterOrDigit(key)) return shown;
    const char upper = key >= 'a' && key <= 'z' ? static_cast<char>(key - 'a' + 'A') : key;
    const std::string mark = std::string("(&") + upper + ")";
    constexpr std::string_view ellipsis = "…";
    const std::size_t before = endsWith(shown, ellipsis) ? shown.size() - ellipsis.size() : shown.size();
    shown.insert(before, mark);
    return shown;
}

std::string WorkbenchLocalization::unmarkedMenuText(std::string_view marked) {
    return unmarked(marked).text;
}

bool WorkbenchLocalization::isSystemText(std::string_view source) {
    if (simplifiedChinese().contains(source)) return true;
    const auto* rule = firstRuleFor(source);
    return rule != nullptr && rule->sentence;
}

std::optional<std::string> WorkbenchLocalization::translatedPattern(std::string_view source) {
    if (const auto* rule = firstRuleFor(source)) return applied(*rule, source);
    if (auto list = translatedList(source)) return list;
    return translatedLabelledValue(source);
}

}  // namespace tolvarine

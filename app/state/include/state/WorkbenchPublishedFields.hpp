// The one list of the state hub's published fields: type, name and the value a fresh hub starts from.
// The field enumeration, the stored state, the setters and the change set are all made from it, so a
// field added here is observable everywhere at once. Values that depend on the project (the selected
// folder, the task, the policy, the sync settings) are given by the hub's construction.
//
// Expanded as FIELD(Type, name, initial); the types are named where the list is expanded with them
// (WorkbenchState.hpp), so this header itself includes nothing.
#pragma once

// clang-format off
#define TOLVARINE_WORKBENCH_PUBLISHED_FIELDS(FIELD)                                                        \
    /* Project and current task */                                                                       \
    FIELD(std::string, selectedProjectPath, {})                                                          \
    FIELD(std::vector<ProjectCatalogEntry>, projectCatalog, {})                                          \
    FIELD(TaskRun, taskRun, {})                                                                          \
    FIELD(ContextPack, contextPack, {})                                                                  \
    FIELD(std::optional<CapabilityManifest>, manifest, {})                                               \
    FIELD(std::optional<ClaudeCodeManifest>, claudeCodeManifest, {})                                     \
    FIELD(VerificationReport, verificationReport, {})                                                    \
    FIELD(std::vector<SyncRecord>, syncRecords, {})                                                      \
    FIELD(std::vector<DocsGovernanceIssue>, docsIssues, {})                                              \
    FIELD(std::string, statusMessage, {})                                                                \
    FIELD(std::string, taskPrompt, {})                                                                   \
    FIELD(bool, isBusy, false)                                                                           \
    /* Model routing and the custom-endpoint form */                                                     \
    FIELD(std::vector<ModelRoute>, modelRoutes, {})                                                      \
    FIELD(std::vector<UserModelEndpoint>, customModels, {})                                              \
    FIELD(std::vector<RoleModelBinding>, roleModelBindings, {})                                          \
    FIELD(ProjectModelSettings, projectModelSettings, {})                                                \
    FIELD(ProjectModelSettings, projectModelSettingsDraft, {})                                           \
    FIELD(ModelProvider, customModelProvider, ModelProvider::openRouterCompatible)                       \
    FIELD(ModelExecutionBackend, customModelExecutionBackend, ModelExecutionBackend::openAICompatible)   \
    FIELD(std::string, customModelDisplayName, {})                                                       \
    FIELD(std::string, customModelID, {})                                                                \
    FIELD(std::string, customModelBaseURL, {})                                                           \
    FIELD(std::string, customModelCredentialEnv, {})                                                     \
    FIELD(ModelCredentialStorage, customModelCredentialStorage, ModelCredentialStorage::environment)     \
    FIELD(std::string, customModelSecretInput, {})                                                       \
    FIELD(ReasoningEffort, customModelReasoningEffort, ReasoningEffort::medium)                          \
    FIELD(std::int64_t, customModelContextWindowTokens, 12000)                                           \
    FIELD(ModelCostTier, customModelCostTier, ModelCostTier::medium)                                     \
    FIELD(ModelLatencyTier, customModelLatencyTier, ModelLatencyTier::balanced)                          \
    FIELD(std::string, customModelNotes, {})                                                             \
    /* Capability board and diff review */                                                              \
    FIELD(std::vector<AdvancedCapabilityStatus>, advancedCapabilities, {})                               \
    FIELD(std::optional<DiffReviewReport>, diffReviewReport, {})                                         \
    FIELD(std::vector<DiffReviewComment>, diffReviewComments, {})                                        \
    FIELD(std::string, selectedDiffFile, {})                                                             \
    FIELD(std::optional<DiffFilePatch>, diffFilePatch, {})                                               \
    FIELD(DiffReviewSource, diffPatchSource, {})                                                         \
    FIELD(std::string, diffCommentLine, {})                                                              \
    FIELD(DiffReviewCommentSide, diffCommentSide, DiffReviewCommentSide::general)                        \
    FIELD(DiffReviewCommentSeverity, diffCommentSeverity, DiffReviewCommentSeverity::warning)            \
    FIELD(std::string, diffCommentMessage, {})                                                           \
    FIELD(bool, isDiffPatchLoading, false)                                                               \
    FIELD(std::optional<Uuid>, diffFeedbackSessionID, {})                                                \
    /* Traces, runs and policy */                                                                        \
    FIELD(std::optional<StructuredTrace>, evalTrace, {})                                                 \
    FIELD(std::int64_t, traceHistoryCount, 0)                                                            \
    FIELD(std::vector<RegressionCase>, regressionCases, {})                                              \
    FIELD(std::optional<ExecutionRun>, executionRun, {})                                                 \
    FIELD(std::vector<ExecutionEvent>, executionEvents, {})                                              \
    FIELD(std::optional<RunEvaluationReport>, runEvaluation, {})                                         \
    FIELD(PolicyLoadResult, projectPolicy, {})                                                           \
    FIELD(std::optional<PolicyDecision>, lastPolicyDecision, {})                                         \
    /* Pull request */                                                                                   \
    FIELD(std::string, pullRequestTitle, {})                                                             \
    FIELD(std::string, pullRequestBody, {})                                                              \
    FIELD(std::string, pullRequestBaseBranch, "main")                                                    \
    FIELD(std::optional<GitHubPullRequestPreflight>, pullRequestPreflight, {})                           \
    FIELD(std::optional<RemoteActionIntent>, pendingRemoteActionIntent, {})                              \
    FIELD(std::optional<PullRequestRecord>, pullRequestRecord, {})                                       \
    FIELD(std::vector<RemoteReviewComment>, remoteReviewComments, {})                                    \
    FIELD(WorkbenchAnchorStateByID, blockedReviewCommentAnchors, {})                                     \
    FIELD(std::vector<CheckRunSummary>, pullRequestChecks, {})                                           \
    /* Execution planning and results */                                                                 \
    FIELD(std::optional<CodexAppServerTurnPlan>, appServerPlan, {})                                      \
    FIELD(std::vector<AgentWorkItem>, agentWorkItems, {})                                                \
    FIELD(std::vector<WorktreePlan>, worktreePlans, {})                                                  \
    FIELD(std::optional<PromptAssembly>, promptAssembly, {})                                             \
    FIELD(std::optional<HarnessExecutionReport>, harnessReport, {})                                      \
    FIELD(std::optional<MultiAgentCodingPlan>, multiAgentPlan, {})                                       \
    FIELD(std::optional<ProjectChiefBrief>, chiefBrief, {})                                              \
    FIELD(std::optional<SliceExecutionReport>, sliceExecutionReport, {})                                 \
    FIELD(std::vector<AgentWorkResult>, agentWorkResults, {})                                            \
    FIELD(std::optional<ChiefDecisionLedger>, chiefDecisionLedger, {})                                   \
    /* Knowledge and goal-driven plans */                                                                \
    FIELD(std::vector<KnowledgeSourceReference>, knowledgeSources, {})                                   \
    FIELD(std::vector<KnowledgeCard>, knowledgeCards, {})                                                \
    FIELD(std::vector<KnowledgeLink>, knowledgeLinks, {})                                                \
    FIELD(std::optional<KnowledgeSnapshot>, knowledgeSnapshot, {})                                       \
    FIELD(std::optional<PlanRevision>, goalPlanRevision, {})                                             \
    FIELD(std::vector<PlanRevision>, goalPlanHistory, {})                                                \
    FIELD(std::vector<TaskCheckResult>, taskCheckResults, {})                                            \
    FIELD(std::vector<TaskCheckpoint>, taskCheckpoints, {})                                              \
    FIELD(std::vector<TaskUpdateProposal>, taskUpdateProposals, {})                                      \
    FIELD(std::vector<ModelSelectionRecord>, modelSelectionRecords, {})                                  \
    FIELD(std::optional<PlanReconciliation>, planReconciliation, {})                                     \
    /* Cloud sync settings */                                                                            \
    FIELD(std::string, syncBaseURL, {})                                                                  \
    FIELD(std::string, syncProjectID, {})                                                                \
    FIELD(std::string, syncSecretInput, {})                                                              \
    FIELD(std::optional<CloudSyncResult>, syncLastResult, {})                                            \
    /* Live agent turns, worktrees and persistent agents */                                              \
    FIELD(std::optional<CodexAppServerTranscript>, appServerTranscript, {})                              \
    FIELD(bool, isAppServerRunning, false)                                                               \
    FIELD(std::optional<ClaudeCodeSessionTranscript>, claudeCodeTranscript, {})                          \
    FIELD(bool, isClaudeCodeRunning, false)                                                              \
    FIELD(std::vector<ManagedWorktree>, managedWorktrees, {})                                            \
    FIELD(WorkbenchIDSet, worktreeOperationIDs, {})                                                      \
    FIELD(std::optional<CombinedDiffReviewReport>, combinedDiffReview, {})                               \
    FIELD(std::optional<WorktreeRemovalPreview>, worktreeRemovalPreview, {})                             \
    FIELD(std::vector<ExternalAgentSession>, externalAgentSessions, {})                                  \
    FIELD(std::vector<ExternalAgentSession>, externalAgentSessionArchive, {})                            \
    FIELD(std::string, externalSessionSearchQuery, {})                                                   \
    FIELD(std::vector<ExternalSessionSearchResult>, externalSessionSearchHits, {})                       \
    FIELD(WorkbenchTextByID, externalAgentReplyDrafts, {})                                               \
    FIELD(AgentRole, newAgentRole, AgentRole::implementer)                                               \
    FIELD(std::optional<std::string>, newAgentModelTargetID, {})                                         \
    FIELD(WorkbenchFollowUpQueues, queuedExternalAgentFollowUps, {})                                     \
    FIELD(std::optional<SupervisorSnapshot>, supervisorSnapshot, {})                                     \
    FIELD(std::optional<std::string>, stateStoreErrorMessage, {})                                        \
    /* Cross-project orchestration and capability research */                                            \
    FIELD(std::vector<OrchestrationProject>, orchestrationProjects, {})                                  \
    FIELD(WorkbenchIDSet, projectInspectionIDs, {})                                                      \
    FIELD(std::optional<CrossProjectOrchestrationPlan>, crossProjectPlan, {})                            \
    FIELD(WorkbenchTextByID, crossProjectArtifactDrafts, {})                                             \
    FIELD(std::optional<TaskCapabilityPreflight>, taskCapabilityPreflight, {})                           \
    FIELD(bool, isTaskCapabilityPreflightRunning, false)
// clang-format on

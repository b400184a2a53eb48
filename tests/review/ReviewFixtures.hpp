// Patches and comments built the way the review road builds them, for the review tests.
#pragma once

#include "review/DiffReviewAnchorResolver.hpp"
#include "review/DiffReviewComment.hpp"
#include "review/UnifiedDiffParser.hpp"

#include <chrono>
#include <string>

namespace tolvarine::test {

// A fixed moment, ten o'clock UTC, so that tests can compare times exactly and derive later ones
// by adding to it.
inline const Date reviewTime = std::chrono::sys_days{std::chrono::year{2026} / 4 / 2} + std::chrono::hours{10};

// The file name comes from the caller and is not read from the diff. Only the parsed lines are
// kept from the parser's result.
inline DiffFilePatch patchOf(std::string file, std::string_view diff) {
    DiffFilePatch patch;
    patch.file = std::move(file);
    patch.lines = UnifiedDiffParser().parse(diff, 100'000).lines;
    return patch;
}

/// A line comment anchored to `anchorText` (the line's content without its marker).
inline DiffReviewComment lineComment(std::string file, DiffReviewCommentSide side, std::int64_t line,
                                     std::string_view anchorText, std::string message = "Check this line.") {
    DiffPatchLine anchorLine;
    anchorLine.kind = DiffPatchLineKind::context;
    // The leading space is the marker of a context line in a unified diff, so "z" is fingerprinted
    // as the patch line " z". The kind stays context whichever side the comment is on.
    anchorLine.text = " " + std::string(anchorText);
    DiffReviewComment comment;
    comment.id = Uuid::random();
    comment.taskID = Uuid::random();
    comment.file = std::move(file);
    comment.line = line;
    comment.side = side;
    comment.severity = DiffReviewCommentSeverity::warning;
    comment.message = std::move(message);
    comment.createdAt = reviewTime;
    comment.anchorFingerprint = DiffReviewAnchorResolver().fingerprint(anchorLine);
    // Normalizing comes last, once every field is set, and its result is what the tests receive.
    return DiffReviewComment::normalized(comment);
}

// No line and no anchor fingerprint are set, since the remark belongs to the file as a whole. Both
// ids are random, so a test that depends on them must overwrite them.
inline DiffReviewComment generalComment(std::string file, std::string message = "Overall remark.") {
    DiffReviewComment comment;
    comment.id = Uuid::random();
    comment.taskID = Uuid::random();
    comment.file = std::move(file);
    comment.side = DiffReviewCommentSide::general;
    comment.severity = DiffReviewCommentSeverity::note;
    comment.message = std::move(message);
    comment.createdAt = reviewTime;
    return DiffReviewComment::normalized(comment);
}

}  // namespace tolvarine::test

// Turns a task prompt into its query plan: the bounded search keys retrieval matches against the
// index, taken from the redacted prompt only.
#pragma once

#include "foundation/TaskType.hpp"
#include "retrieval/RAGQueryPlan.hpp"

#include <string_view>

namespace tolvarine {

struct RAGQueryPlanner {
    /// The plan of a prompt for a task type and project folder; a pure function of the three (it reads
    /// no files) that never fails. The prompt passes the secret redactor first and only the redacted
    /// text is read; the fingerprint is taken of the prompt as given. Terms and Chinese n-grams come
    /// from the shared tokenizer; symbols, path hints, error signatures (hashed), test targets and
    /// target modules from fixed case-insensitive patterns; each list de-duplicated and capped, with
    /// the candidates the caps left out counted in `omittedCount`. A path hint is kept only when it is
    /// relative, has no ".." and no backslash, is not secret-bearing and stays inside the project.
    RAGQueryPlan plan(std::string_view prompt, TaskType taskType, std::string_view projectRoot) const;
};

}  // namespace tolvarine

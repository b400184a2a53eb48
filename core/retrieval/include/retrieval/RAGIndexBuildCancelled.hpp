// Thrown by an index build whose stop was requested: the build ends at the next entry of its walk and
// stores nothing.
#pragma once

#include <exception>

namespace tolvarine {

struct RAGIndexBuildCancelled : std::exception {
    const char* what() const noexcept override { return "The project index build was cancelled."; }
};

}  // namespace tolvarine

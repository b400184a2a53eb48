// The hidden marker that ends the body of a review comment published by the workbench: an HTML comment,
// which GitHub does not display, naming the local comment and its content fingerprint, so that a later
// synchronisation knows its own comments among those it reads back.
#pragma once

#include "foundation/Uuid.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tolvarine {

class ReviewCommentMarker {
public:
    static constexpr std::string_view start = "<!-- tolvarine-comment:";
    static constexpr std::string_view end = " -->";
    /// What stands between a published comment's message and its marker.
    static constexpr std::string_view separator = "\n\n";

    /// The marker of a local comment published with that content fingerprint.
    static std::string line(const Uuid& localCommentID, std::string_view fingerprint);

    /// The first well-formed marker of `body`, anywhere in it: "<!-- tolvarine-comment:", 36 of
    /// [0-9A-Fa-f-] that read as a UUID, ":", 64 of [0-9a-f], " -->". Nothing when the first well-formed one
    /// does not name a UUID.
    static std::optional<std::pair<Uuid, std::string>> find(std::string_view body);

    /// `body` as GitHub shows it: every marker taken out, well-formed or not (one cut short hides the rest
    /// of the body, as an HTML comment left open does), and the blank space left at its end.
    static std::string removedFrom(std::string_view body);
};

}  // namespace tolvarine

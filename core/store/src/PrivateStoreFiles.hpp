// The store's folders and files are the user's alone: they hold prompts, briefs and comments.
#pragma once

#include <array>
#include <filesystem>
#include <string_view>

namespace tolvarine::store_detail {

/// The files SQLite keeps beside a database. A rollback journal left by an interrupted write belongs to
/// the database as much as a write-ahead log does: a copy without it could hold a half-written transaction.
inline constexpr std::array<std::string_view, 3> companionSuffixes = {"-wal", "-shm", "-journal"};

/// Creates `folder` and whichever folders above it are missing, each for the user alone (0700), the
/// way `create_directories` does otherwise (and failing as it does). A folder that exists is left as
/// it is.
void createPrivateFolders(const std::filesystem::path& folder);

/// Takes the permissions of group and others from the folder or file at `path` when it grants them any,
/// the user's own staying as they are. Nothing happens to a link, a missing path or one whose permissions
/// cannot be changed.
void restrictToUser(const std::filesystem::path& path);

/// Creates the database file at `database` for the user alone when nothing is there yet (SQLite would
/// create it readable by everyone, and its journals, write-ahead log and shared memory take the main
/// file's permissions), and restricts an existing one and its companion files to the user. A failure is
/// left for the open that follows to report.
void makeDatabaseFilesPrivate(const std::filesystem::path& database);

}  // namespace tolvarine::store_detail

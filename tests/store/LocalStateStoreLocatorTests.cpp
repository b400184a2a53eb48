/*
 * Checks how LocalStateStoreLocator turns a project folder and a support folder into the path of
 * that project's database, and how a legacy store inside the project is moved there. Layout sets
 * up both places in a temporary folder and makes the call under test; LocalSQLiteStore or
 * RawDatabase then opens the result to see whether the rows came along. A project must end up with
 * one store, so the tests in which a move fails look at both ends: nothing at the durable path,
 * and the legacy bytes unchanged. The last two tests cover permissions, first for a new store and
 * then for an existing one that others could read.
 */
#include "store/LocalStateStoreLocator.hpp"

#include "store/LocalSQLiteStore.hpp"

#include "RawDatabase.hpp"
#include "TemporaryDirectory.hpp"

#include "foundation/Crypto.hpp"
#include "foundation/TaskRun.hpp"
#include "foundation/TolvarineError.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace tolvarine;
using test::RawDatabase;
namespace fs = std::filesystem;

namespace {

// Members are initialised in the order of declaration and the paths build on the ones above them,
// so folder has to stay first.
struct Layout {
    test::TemporaryDirectory folder;
    fs::path project = folder.path() / "work" / "project";
    fs::path support = folder.path() / "support";
    fs::path legacyFolder = project / ".build" / "tolvarine-state";
    fs::path legacy = legacyFolder / "tolvarine.sqlite";

    // Only the project folder is created. The support and legacy folders stay missing, so a test
    // can see what the locator makes itself.
    Layout() { fs::create_directories(project); }

    // The identifier comes from the locator itself, so this path alone would not notice a change
    // in how it is computed; the first test pins it to a SHA-256 digest.
    fs::path durable() const {
        return support / "Tolvarine" / "projects" / LocalStateStoreLocator::projectIdentifier(project.string()) /
               "tolvarine.sqlite";
    }

    LocalStateStoreMigrationResult prepare() const {
        return LocalStateStoreLocator{}.prepareDatabase(project.string(), support.string());
    }

    /// A legacy store written the way older builds did, holding one marker row. With `keepWal`, the
    /// last write stays in the "-wal" file, so the move must carry it.
    void writeLegacyStore(bool keepWal) const {
        fs::create_directories(legacyFolder);
        RawDatabase raw(legacy);
        // The journal mode is recorded in the database file, so whoever opens the store later
        // finds it in WAL mode too.
        raw.exec("PRAGMA journal_mode = WAL;");
        raw.exec(
            "CREATE TABLE task_runs (id TEXT PRIMARY KEY NOT NULL, payload TEXT NOT NULL, updated_at TEXT NOT NULL);");
        TaskRun task;
        task.id = Uuid::parse("5B4E3C11-0000-4000-8000-000000000001").value();
        task.title = "legacy marker";
        task.projectPath = project.string();
        raw.insertDocument("task_runs", task.id.text(), json::dump(json::encode(task)));
        if (keepWal) {
            int ignored = 0;
            // The last connection to close normally copies the log into the database and deletes
            // it. This switch prevents that, and it has to be set before raw goes out of scope.
            sqlite3_db_config(raw.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &ignored);
        }
    }
};

// Makes a folder's entries impossible to remove, also for the superuser, until it goes away.
class UndeletableFolder {
public:
    // Removing an entry needs write permission on its folder, so taking that away is enough for an
    // ordinary user. The superuser is not bound by permission bits and needs the immutable flag,
    // which not every file system offers; active() tells whether the lock took hold.
    explicit UndeletableFolder(const fs::path& folder) : m_folder(folder) {
        if (geteuid() != 0) {
            fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
            m_active = true;
            return;
        }
        m_active = setImmutable(true);
    }
    // The lock must be lifted before the temporary folder is cleaned up, so an instance has to go
    // out of scope before its Layout.
    ~UndeletableFolder() {
        if (!m_active) return;
        if (geteuid() != 0) {
            fs::permissions(m_folder, fs::perms::owner_all);
        } else {
            setImmutable(false);
        }
    }
    bool active() const { return m_active; }

private:
    // Reads the current flags and changes a single bit, so other attributes of the folder survive.
    // The result is false if the folder cannot be opened, its file system has no such flags, or
    // the process may not set them.
    bool setImmutable(bool on) const {
        const int descriptor = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor < 0) return false;
        int flags = 0;
        bool done = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(descriptor);
        return done;
    }
    fs::path m_folder;
    bool m_active = false;
};

// The process's file-creation mask for a test's length: the usual one, with which a file created without
// care is readable by every user of the machine.
class UsualCreationMask {
public:
    // umask sets the new mask and returns the old one in a single call. With 022 a new file
    // typically gets 0644 and a new folder 0755. The mask belongs to the whole process, so it
    // affects other threads as well.
    UsualCreationMask() : m_saved(::umask(022)) {}
    ~UsualCreationMask() { ::umask(m_saved); }
    // A copy would restore the mask a second time, possibly over a later setting.
    UsualCreationMask(const UsualCreationMask&) = delete;
    UsualCreationMask& operator=(const UsualCreationMask&) = delete;

private:
    mode_t m_saved;
};

// Looks at the entry itself: for a symbolic link, this gives the link's permissions and not its
// target's.
fs::perms permissionsOf(const fs::path& path) {
    return fs::symlink_status(path).permissions();
}

// In octal the four values are 0700, 0600, 0755 and 0644, in this order.
constexpr auto userFolder = fs::perms::owner_all;
constexpr auto userFile = fs::perms::owner_read | fs::perms::owner_write;
constexpr auto everyonesFolder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec;
constexpr auto everyonesFile = userFile | fs::perms::group_read | fs::perms::others_read;

// Covers the database and the three companion names SQLite uses beside it. The status is taken
// without following links, so a dangling link counts as present too, and a failed lookup counts as
// absent instead of throwing.
bool anyFileAt(const fs::path& base) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::error_code error;
        if (fs::exists(fs::symlink_status(base.string() + suffix, error))) return true;
    }
    return false;
}

}  // namespace

TEST(LocalStateStoreLocator, OneProjectHasOneIdentifierHoweverItIsReached) {
    Layout layout;
    const auto direct = LocalStateStoreLocator::projectIdentifier(layout.project.string());
    EXPECT_EQ(direct.size(), 64u);
    EXPECT_TRUE(std::all_of(direct.begin(), direct.end(),
                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
    // The digest is taken over the resolved path. The plain path matches here as long as the
    // temporary folder is not itself reached through a link.
    EXPECT_EQ(direct, sha256Hex(layout.project.string()));

    // Combines a dot, a step into a sibling and back, and a trailing slash. The sibling is created
    // on the next line so that the path really exists when it is resolved.
    const auto dotted = (layout.folder.path() / "work" / "." / "other" / ".." / "project").string() + "/";
    fs::create_directories(layout.folder.path() / "work" / "other");
    fs::create_directory_symlink(layout.project, layout.folder.path() / "link");
    EXPECT_EQ(LocalStateStoreLocator::projectIdentifier(dotted), direct);
    EXPECT_EQ(LocalStateStoreLocator::projectIdentifier((layout.folder.path() / "link").string()), direct);
    // Here the identifier serves as a path: relative and leading nowhere. It must still give the
    // same result each time.
    EXPECT_EQ(LocalStateStoreLocator::projectIdentifier(direct), LocalStateStoreLocator::projectIdentifier(direct));

    const auto viaLink =
        LocalStateStoreLocator{}.prepareDatabase((layout.folder.path() / "link").string(), layout.support.string());
    EXPECT_EQ(viaLink, (LocalStateStoreMigrationResult{layout.durable().string(), false}));
    EXPECT_EQ(layout.prepare(), viaLink);
}

TEST(LocalStateStoreLocator, WithoutALegacyStoreOnlyTheFolderIsPrepared) {
    Layout layout;
    const auto result = layout.prepare();
    EXPECT_EQ(result, (LocalStateStoreMigrationResult{layout.durable().string(), false}));
    EXPECT_TRUE(fs::is_directory(layout.durable().parent_path()));
    // The locator prepares the folder only; the database file appears when a store is opened on
    // the returned path.
    EXPECT_FALSE(fs::exists(layout.durable()));

    // A companion file alone is not a store.
    fs::create_directories(layout.legacyFolder);
    // The helper takes a path relative to the temporary folder, hence the conversion.
    layout.folder.write(fs::relative(layout.legacy, layout.folder.path()).string() + "-wal", "orphan");
    EXPECT_EQ(layout.prepare(), result);
    EXPECT_TRUE(fs::exists(layout.legacy.string() + "-wal"));
}

TEST(LocalStateStoreLocator, MovesALegacyStoreWithItsWriteAheadLog) {
    Layout layout;
    layout.writeLegacyStore(true);
    ASSERT_TRUE(fs::exists(layout.legacy.string() + "-wal"));
    // The shared-memory file is only an index over the log, which SQLite rebuilds when needed, so
    // the move has to work without it.
    fs::remove(layout.legacy.string() + "-shm");

    const auto result = layout.prepare();
    EXPECT_EQ(result, (LocalStateStoreMigrationResult{layout.durable().string(), true}));
    EXPECT_FALSE(anyFileAt(layout.legacy));

    LocalSQLiteStore store(result.databaseURL);
    EXPECT_EQ(store.schemaVersion(), 6);
    const auto tasks = store.fetchTaskRuns();
    ASSERT_EQ(tasks.size(), 1u);
    // The row was still in the log when the legacy store was closed, so finding it here shows that
    // the log came along.
    EXPECT_EQ(tasks[0].title, "legacy marker");

    // Nothing is left to move, so a repeated call returns the same path and reports no migration.
    EXPECT_EQ(layout.prepare(), (LocalStateStoreMigrationResult{layout.durable().string(), false}));
}

TEST(LocalStateStoreLocator, ALegacyFileThatIsNoDatabaseStaysWhereItIs) {
    Layout layout;
    fs::create_directories(layout.legacyFolder);
    const std::string junk(8192, 'j');
    layout.folder.write(fs::relative(layout.legacy, layout.folder.path()).string(), junk);
    try {
        (void)layout.prepare();
        FAIL() << "moved a file that is not a database";
    } catch (const TolvarineError& error) {
        EXPECT_EQ(error.description(), "file is not a database");
    }
    // A leftover here would look like a second store, and later calls would stop with a conflict.
    EXPECT_FALSE(anyFileAt(layout.durable()));
    EXPECT_EQ(test::readFile(layout.legacy), junk);
}

TEST(LocalStateStoreLocator, BothStoresPresentStopsEveryTime) {
    Layout layout;
    layout.writeLegacyStore(false);
    { LocalSQLiteStore durable(layout.durable().string()); }
    const auto legacyBytes = test::readFile(layout.legacy);
    const auto durableBytes = test::readFile(layout.durable());
    // The second round shows that the refusal itself changes nothing: if the first had removed or
    // renamed either store, the next call would go through.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            (void)layout.prepare();
            FAIL() << "migrated over an existing store";
        } catch (const LocalStateStoreLocatorError& error) {
            EXPECT_EQ(error.kind(), LocalStateStoreLocatorError::Kind::conflictingStores);
            EXPECT_STREQ(error.what(),
                         "Both legacy and durable Tolvarine state stores exist; automatic migration stopped to avoid "
                         "overwriting either store.");
        }
    }
    EXPECT_EQ(test::readFile(layout.legacy), legacyBytes);
    EXPECT_EQ(test::readFile(layout.durable()), durableBytes);
}

TEST(LocalStateStoreLocator, OnlyARegularFileIsMigrated) {
    Layout layout;
    // A link planted where the legacy store would be points at another database; it is not followed.
    const auto elsewhere = layout.folder.path() / "elsewhere.sqlite";
    {
        RawDatabase raw(elsewhere);
        raw.exec("CREATE TABLE secret (x);");
    }
    fs::create_directories(layout.legacyFolder);
    fs::create_symlink(elsewhere, layout.legacy);
    const auto elsewhereBytes = test::readFile(elsewhere);

    // The link is handled as if there were no legacy store: no error, no move, and the link stays
    // in place.
    EXPECT_EQ(layout.prepare(), (LocalStateStoreMigrationResult{layout.durable().string(), false}));
    EXPECT_FALSE(anyFileAt(layout.durable()));
    EXPECT_TRUE(fs::is_symlink(layout.legacy));
    EXPECT_EQ(test::readFile(elsewhere), elsewhereBytes);

    // A device is not a store either.
    fs::remove(layout.legacy);
    // Reading /dev/zero never reaches an end, so a copy that followed this link would not return.
    fs::create_symlink("/dev/zero", layout.legacy);
    EXPECT_EQ(layout.prepare(), (LocalStateStoreMigrationResult{layout.durable().string(), false}));
}

TEST(LocalStateStoreLocator, ALegacyStoreThatCannotBeRemovedStaysTheOnlyStore) {
    Layout layout;
    layout.writeLegacyStore(false);
    const auto legacyBytes = test::readFile(layout.legacy);
    {
        // Limited to this block, so the folder can be written again before the second attempt
        // below.
        UndeletableFolder locked(layout.legacyFolder);
        if (!locked.active()) GTEST_SKIP() << "cannot make a folder undeletable here";
        EXPECT_THROW((void)layout.prepare(), fs::filesystem_error);
    }
    // If the legacy file cannot be deleted, a copy must not remain either. Otherwise two stores
    // would exist and each later start would end in a conflict.
    EXPECT_FALSE(anyFileAt(layout.durable()));
    EXPECT_EQ(test::readFile(layout.legacy), legacyBytes);
    // The next attempt starts from the same state and succeeds.
    EXPECT_TRUE(layout.prepare().migratedLegacyStore);
    EXPECT_FALSE(anyFileAt(layout.legacy));
}

TEST(LocalStateStoreLocator, ALeftoverCompanionDoesNotUndoTheMove) {
    Layout layout;
    layout.writeLegacyStore(false);
    // Something that cannot be removed by a plain file removal sits where the "-shm" file would be.
    layout.folder.write(fs::relative(layout.legacy, layout.folder.path()).string() + "-shm/stuck", "x");

    // The path written above makes "-shm" a folder with an entry in it, which a plain removal
    // refuses. That is tolerated, unlike a main file that stays: a companion alone does not count
    // as a store, so it cannot cause a conflict later.
    const auto result = layout.prepare();
    EXPECT_TRUE(result.migratedLegacyStore);
    EXPECT_FALSE(fs::exists(layout.legacy));
    EXPECT_TRUE(fs::exists(layout.legacy.string() + "-shm"));
    LocalSQLiteStore store(result.databaseURL);
    EXPECT_EQ(store.fetchTaskRuns().size(), 1u);
}

TEST(LocalStateStoreLocator, AFailedCopyLeavesNoDurableFile) {
    Layout layout;
    layout.writeLegacyStore(true);
    // A stray file already sits at the destination of a companion copy: copying never overwrites.
    fs::create_directories(layout.durable().parent_path());
    // The durable database itself is absent, so this is no conflict between stores; the move
    // starts and fails at the companion.
    layout.folder.write(fs::relative(layout.durable(), layout.folder.path()).string() + "-wal", "stray");
    const auto legacyBytes = test::readFile(layout.legacy);
    EXPECT_THROW((void)layout.prepare(), fs::filesystem_error);
    // This check includes the "-wal" name, so the cleanup takes the stray file away as well. That
    // is why the retry at the end succeeds.
    EXPECT_FALSE(anyFileAt(layout.durable()));
    EXPECT_EQ(test::readFile(layout.legacy), legacyBytes);
    EXPECT_TRUE(fs::exists(layout.legacy.string() + "-wal"));
    EXPECT_TRUE(layout.prepare().migratedLegacyStore);
}

TEST(LocalStateStoreLocator, AnEmptyRootIsUnavailable) {
    Layout layout;
    try {
        (void)LocalStateStoreLocator{}.prepareDatabase(layout.project.string(), std::string());
        FAIL();
    } catch (const LocalStateStoreLocatorError& error) {
        // An empty root is reported as an error of its own and not used as a path, which would be
        // relative to the working directory.
        EXPECT_EQ(error.kind(), LocalStateStoreLocatorError::Kind::applicationSupportUnavailable);
        EXPECT_STREQ(error.what(), "The Tolvarine Application Support directory is unavailable.");
    }
}

TEST(LocalStateStoreLocator, AnInterruptedLegacyWriteIsRolledBackNotCopiedHalfDone) {
    Layout layout;
    fs::create_directories(layout.legacyFolder);
    const auto scratch = layout.folder.path() / "scratch.sqlite";
    {
        RawDatabase raw(scratch);
        raw.exec(
            "CREATE TABLE task_runs (id TEXT PRIMARY KEY NOT NULL, payload TEXT NOT NULL, updated_at TEXT NOT NULL);");
        TaskRun task;
        task.title = "committed before the crash";
        raw.insertDocument("task_runs", task.id.text(), json::dump(json::encode(task)));
        // A large write that spills into the database file before it commits, frozen mid-way: the file
        // pair copied now is what an older build left behind when it was killed.
        raw.exec("PRAGMA cache_size = 5; BEGIN IMMEDIATE TRANSACTION;");
        // About 800,000 bytes against a cache of five pages: SQLite has to write changed pages
        // into the database file before the commit and keeps their old content in the journal.
        for (int i = 0; i < 400; ++i) {
            raw.insertDocument("task_runs", "uncommitted-" + std::to_string(i), std::string(2000, 'u'));
        }
        // Without a journal on disk there would be no interrupted write to copy, and the test
        // would prove nothing.
        ASSERT_TRUE(fs::exists(scratch.string() + "-journal"));
        fs::copy_file(scratch, layout.legacy);
        // The journal has to lie beside the copy under the matching name, because that is how
        // SQLite finds it and rolls the half-done write back at the next open.
        fs::copy_file(scratch.string() + "-journal", layout.legacy.string() + "-journal");
        // Affects the scratch database only; the copied pair keeps its unfinished state.
        raw.exec("ROLLBACK;");
    }
    const auto result = layout.prepare();
    EXPECT_TRUE(result.migratedLegacyStore);
    EXPECT_FALSE(anyFileAt(layout.legacy));
    LocalSQLiteStore store(result.databaseURL);
    const auto tasks = store.fetchTaskRuns();
    // None of the 400 uncommitted rows may survive. Their payload is not JSON either, so a single
    // one would already make the fetch throw.
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].title, "committed before the crash");
    EXPECT_EQ(RawDatabase(result.databaseURL).integrityCheck(), "ok");
}

TEST(LocalStateStoreLocator, ANewStoreAndTheFoldersMadeForItAreTheUsersAlone) {
    // Declared before the Layout, so the mask is in force when the first folder is created and is
    // restored after the last one is gone.
    const UsualCreationMask mask;
    Layout layout;
    fs::create_directories(layout.support);
    const auto result = layout.prepare();
    LocalSQLiteStore store(result.databaseURL);
    // This folder was made by the test and not by the locator, so it keeps the 0755 that the mask
    // gave it.
    EXPECT_EQ(permissionsOf(layout.support), everyonesFolder) << "the data folder is the user's to set";
    const auto projects = layout.support / "Tolvarine" / "projects";
    for (const auto& folder : {projects.parent_path(), projects, layout.durable().parent_path()}) {
        EXPECT_EQ(permissionsOf(folder), userFolder) << folder;
    }
    EXPECT_EQ(permissionsOf(layout.durable()), userFile);

    // The files SQLite adds beside the database take its permissions.
    RawDatabase raw(layout.durable());
    raw.exec("PRAGMA journal_mode = WAL;");
    // In WAL mode this write goes into the log, so both companion files exist while the
    // connections stay open.
    store.saveTaskRun(TaskRun{});
    for (const char* suffix : {"-wal", "-shm"}) {
        const fs::path companion = layout.durable().string() + suffix;
        ASSERT_TRUE(fs::exists(companion)) << suffix;
        EXPECT_EQ(permissionsOf(companion), userFile) << suffix;
    }
}

TEST(LocalStateStoreLocator, AStoreThatOthersCouldReadIsMadeTheUsersAloneWhenItIsOpened) {
    const UsualCreationMask mask;
    Layout layout;
    // As an older build left it: folders and files readable by everyone, the last write in the log.
    fs::create_directories(layout.durable().parent_path());
    {
        RawDatabase raw(layout.durable());
        raw.exec("PRAGMA journal_mode = WAL;");
        raw.exec("CREATE TABLE kept (x);");
        int ignored = 0;
        // Keeps the log on disk after the close, so there are companion files whose permissions
        // can be loosened.
        sqlite3_db_config(raw.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &ignored);
    }
    const auto projects = layout.support / "Tolvarine" / "projects";
    std::vector<fs::path> files;
    // No "-journal" here: a database in WAL mode does not use a rollback journal.
    for (const char* suffix : {"", "-wal", "-shm"}) files.push_back(layout.durable().string() + suffix);
    for (const auto& file : files) {
        ASSERT_TRUE(fs::exists(file)) << file;
        // Set explicitly, so the starting point does not depend on the mode the files were created
        // with.
        fs::permissions(file, everyonesFile);
    }
    for (const auto& folder : {layout.support, projects.parent_path(), projects, layout.durable().parent_path()}) {
        fs::permissions(folder, everyonesFolder);
    }

    const auto result = layout.prepare();
    // Existing folders are tightened as well, but only the store's own folder and the projects
    // folder directly above it.
    EXPECT_EQ(permissionsOf(projects), userFolder);
    EXPECT_EQ(permissionsOf(layout.durable().parent_path()), userFolder);
    // The folders above the store's own are left as they are.
    EXPECT_EQ(permissionsOf(projects.parent_path()), everyonesFolder);
    EXPECT_EQ(permissionsOf(layout.support), everyonesFolder);
    LocalSQLiteStore store(result.databaseURL);
    // Checked while the store is open, because closing the last connection may delete the two
    // companion files.
    for (const auto& file : files) EXPECT_EQ(permissionsOf(file), userFile) << file;
    // The table was created in the log, so it also shows that tightening the permissions lost no
    // data.
    EXPECT_EQ(RawDatabase(result.databaseURL).integer("SELECT count(*) FROM sqlite_master WHERE name = 'kept';"), 1);
}

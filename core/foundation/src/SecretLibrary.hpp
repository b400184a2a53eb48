// The functions of libsecret (and of the GLib it brings) that the keychain calls, taken from the library
// when the keychain is first used: the program does not map libsecret, GIO and their dependencies at start.
#pragma once

#include "foundation/SharedLibrary.hpp"

#include <libsecret/secret.h>

#include <string>

namespace tolvarine {

struct SecretLibrary {
    /// The library the keychain loads, by the SONAME of libsecret's stable interface.
    static constexpr const char* defaultSoname = "libsecret-1.so.0";

    /// The library of that name, opened and its functions resolved once per process; `library.error()`
    /// says why one that is not usable is not.
    static const SecretLibrary& named(const std::string& soname = defaultSoname);

    explicit SecretLibrary(const std::string& soname);
    bool isUsable() const { return library.isUsable(); }

    SharedLibrary library;
    decltype(&::secret_service_get_sync) serviceGetSync = nullptr;
    decltype(&::secret_service_search_sync) serviceSearchSync = nullptr;
    decltype(&::secret_service_store_sync) serviceStoreSync = nullptr;
    decltype(&::secret_service_clear_sync) serviceClearSync = nullptr;
    decltype(&::secret_item_get_locked) itemGetLocked = nullptr;
    decltype(&::secret_item_get_secret) itemGetSecret = nullptr;
    decltype(&::secret_value_new) valueNew = nullptr;
    decltype(&::secret_value_get) valueGet = nullptr;
    decltype(&::secret_value_unref) valueUnref = nullptr;
    // GLib's, found through libsecret's own dependencies.
    decltype(&::g_hash_table_new_full) hashTableNewFull = nullptr;
    decltype(&::g_hash_table_insert) hashTableInsert = nullptr;
    decltype(&::g_hash_table_unref) hashTableUnref = nullptr;
    decltype(&::g_str_hash) strHash = nullptr;
    decltype(&::g_str_equal) strEqual = nullptr;
    decltype(&::g_strdup) gStrdup = nullptr;
    decltype(&::g_strndup) gStrndup = nullptr;
    decltype(&::g_free) gFree = nullptr;
    decltype(&::g_object_unref) objectUnref = nullptr;
    decltype(&::g_list_free_full) listFreeFull = nullptr;
    decltype(&::g_error_free) errorFree = nullptr;
    decltype(&::g_clear_error) clearError = nullptr;
};

}  // namespace tolvarine

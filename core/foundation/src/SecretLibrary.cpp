/*
 * Fills a table of function pointers from libsecret by symbol name, so that callers reach the
 * library through the table and not through linked symbols. named hands out one shared instance
 * for each library name, and its constructor does all the resolving.
 */
#include "SecretLibrary.hpp"

namespace tolvarine {

const SecretLibrary& SecretLibrary::named(const std::string& soname) {
    return SharedLibrary::loadedOnce<SecretLibrary>(soname);
}

// Each name must belong to the function whose type its member has: the compiler cannot check the
// string against the pointer. Callers should look at isUsable before calling through a member,
// since the pointers start out null.
SecretLibrary::SecretLibrary(const std::string& soname) : library(soname) {
    library.resolve(serviceGetSync, "secret_service_get_sync");
    library.resolve(serviceSearchSync, "secret_service_search_sync");
    library.resolve(serviceStoreSync, "secret_service_store_sync");
    library.resolve(serviceClearSync, "secret_service_clear_sync");
    library.resolve(itemGetLocked, "secret_item_get_locked");
    library.resolve(itemGetSecret, "secret_item_get_secret");
    library.resolve(valueNew, "secret_value_new");
    library.resolve(valueGet, "secret_value_get");
    library.resolve(valueUnref, "secret_value_unref");
    library.resolve(hashTableNewFull, "g_hash_table_new_full");
    library.resolve(hashTableInsert, "g_hash_table_insert");
    library.resolve(hashTableUnref, "g_hash_table_unref");
    library.resolve(strHash, "g_str_hash");
    library.resolve(strEqual, "g_str_equal");
    library.resolve(gStrdup, "g_strdup");
    library.resolve(gStrndup, "g_strndup");
    library.resolve(gFree, "g_free");
    library.resolve(objectUnref, "g_object_unref");
    library.resolve(listFreeFull, "g_list_free_full");
    library.resolve(errorFree, "g_error_free");
    library.resolve(clearError, "g_clear_error");
}

}  // namespace tolvarine

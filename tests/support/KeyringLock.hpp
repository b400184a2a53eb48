// Locks every collection of the test keyring, as a user locking the desktop keyring would. Unlocking
// again needs a prompt that no one answers, so a test that locks runs last in its program. Only for the
// keyring test programs, which link libsecret.
#pragma once

#include <gtest/gtest.h>
#include <libsecret/secret.h>

namespace tolvarine::test {

inline void lockTestKeyring() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_EQ(error, nullptr);
    GList* collections = secret_service_get_collections(service);
    const gint locked = secret_service_lock_sync(service, collections, nullptr, nullptr, &error);
    g_list_free_full(collections, g_object_unref);
    g_object_unref(service);
    g_clear_error(&error);
    ASSERT_GT(locked, 0);
}

}  // namespace tolvarine::test

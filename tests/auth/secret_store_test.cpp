// The Secret Service store against a real keyring daemon. These tests need a
// D-Bus session bus with an unlocked default collection; without
// DBUS_SESSION_BUS_ADDRESS they are skipped. Run them in a private session:
//
//   dbus-run-session -- sh -c 'export HOME=$(mktemp -d) XDG_DATA_HOME=$(mktemp -d);
//     eval $(printf throwaway | gnome-keyring-daemon --unlock --components=secrets); ctest ...'
//
// Every test uses its own random service name and removes what it wrote, so a
// run inside a desktop session leaves the user's real entries alone.
#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <cstdlib>

#include "auth/crypto.hpp"
#include "host/emulated/emulated_host.hpp"
#include "host/emulated/secret_store.hpp"
#include "support/temp_root.hpp"

namespace tolv::host {
namespace {

class Keyring : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!bus || !*bus) GTEST_SKIP() << "no D-Bus session: run inside dbus-run-session with gnome-keyring unlocked";
        service_ = "com.tolvaniquerp.launcher.test-" + *auth::new_uuid_v4();
    }
    void TearDown() override {
        if (!service_.empty()) (void)store_.remove(service_, "session");
    }
    SecretServiceStore store_;
    std::string service_;
};

TEST_F(Keyring, RoundTripOverwriteAndRemove) {
    auto none = store_.read(service_, "session");
    ASSERT_TRUE(none) << none.error().text();
    EXPECT_FALSE(*none);

    ASSERT_TRUE(store_.write(service_, "session", "first"));
    ASSERT_TRUE(store_.write(service_, "session", "segundo \xc3\xa9 \xf0\x9f\x8e\xae"));
    auto got = store_.read(service_, "session");
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, "segundo \xc3\xa9 \xf0\x9f\x8e\xae");
    // Another user of the same service is another entry.
    auto other = store_.read(service_, "someone");
    ASSERT_TRUE(other);
    EXPECT_FALSE(*other);

    ASSERT_TRUE(store_.remove(service_, "session"));
    auto gone = store_.read(service_, "session");
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
    auto again = store_.remove(service_, "session");
    ASSERT_FALSE(again);
    EXPECT_EQ(classify(again.error()), ErrKind::NotFound);
}

TEST_F(Keyring, EntryCarriesServiceAndUserInTheDefaultCollection) {
    ASSERT_TRUE(store_.write(service_, "session", "tok"));
    // Any schema with the two attributes finds it.
    static const SecretSchema plain = {"org.example.Other",
                                       SECRET_SCHEMA_DONT_MATCH_NAME,
                                       {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                       0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    GError* err = nullptr;
    gchar* pw = secret_password_lookup_sync(&plain, nullptr, &err, "service", service_.c_str(), "user", "session",
                                            nullptr);
    ASSERT_EQ(err, nullptr) << err->message;
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(pw, "tok");
    secret_password_free(pw);

    // Only our own entry is looked at: other tests change the keyring at the
    // same time.
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
    ASSERT_NE(svc, nullptr) << (err ? err->message : "");
    SecretCollection* def = secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT,
                                                             SECRET_COLLECTION_NONE, nullptr, &err);
    ASSERT_NE(def, nullptr) << (err ? err->message : "no default collection");
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(service_.c_str()));
    g_hash_table_insert(attrs, const_cast<char*>("user"), const_cast<char*>("session"));
    GList* items = secret_collection_search_sync(def, &plain, attrs, SECRET_SEARCH_ALL, nullptr, &err);
    EXPECT_EQ(g_list_length(items), 1u);
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attrs);
    g_object_unref(def);
    g_object_unref(svc);
}

TEST_F(Keyring, SecretsOverTheWindowsLimitAreRefusedBeforeWriting) {
    ASSERT_TRUE(store_.write(service_, "session", "kept"));
    std::string astral;
    for (int i = 0; i < 640; ++i) astral += "\xf0\x9f\x8e\xae";  // 1,280 UTF-16 units
    auto over = store_.write(service_, "session", astral + "x");
    ASSERT_FALSE(over);
    EXPECT_EQ(**store_.read(service_, "session"), "kept");
    ASSERT_TRUE(store_.write(service_, "session", astral));
    EXPECT_EQ(**store_.read(service_, "session"), astral);
}

}  // namespace

TEST(SecretServiceStoreDefault, EmulatedHostUsesItWhenGivenNoStore) {
    auto dir = std::filesystem::temp_directory_path() / ("tolv-secret-" + *auth::new_uuid_v4());
    std::filesystem::create_directories(dir);
    {
        EmulatedHost host(dir);
        EXPECT_NE(dynamic_cast<SecretServiceStore*>(&host.credentials()), nullptr);
        EXPECT_NE(dynamic_cast<SecretServiceStore*>(make_secret_service_store().get()), nullptr);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace tolv::host

#include <gtest/gtest.h>

#include "federation/cluster_bridge.h"
#include "support/text_trim.h"

namespace {

ClusterSettings settingsWith(const std::string& servers, const std::string& token = "") {
    ClusterSettings settings;
    settings.servers = splitList(servers, ",");
    settings.room = "test";
    settings.node = "a";
    settings.token = token;
    return settings;
}

TEST(ClusterSettingsTest, ServersAreACommaSeparatedList) {
    EXPECT_EQ(splitList(" nats://a:4222, tls://b:4222 ,,", ","),
              (std::vector<std::string>{"nats://a:4222", "tls://b:4222"}));
}

TEST(ClusterSettingsTest, ABusOutsideThisHostWithoutAuthenticationIsOpenToOthers) {
    const struct {
        const char* servers;
        bool open;
    } cases[] = {
        {"nats://127.0.0.1:4222", false},
        {"nats://localhost:4222,nats://[::1]:4222", false},
        {"nats://127.0.0.1:4222,nats://10.0.0.5:4222", true},
        {"tls://user:secret@nats.example.org:4222", true},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(settingsWith(each.servers).openToOthers(), each.open) << each.servers;
    }
    EXPECT_FALSE(settingsWith("nats://10.0.0.5:4222", "t").openToOthers());
}

TEST(ClusterSettingsTest, CredentialsInAUrlNeverReachTheLog) {
    EXPECT_EQ(withoutCredentials("nats://user:secret@10.0.0.5:4222"), "nats://10.0.0.5:4222");
    EXPECT_EQ(withoutCredentials("nats://10.0.0.5:4222"), "nats://10.0.0.5:4222");
    EXPECT_EQ(withoutCredentials("nats://user:p@ss/w@10.0.0.5:4222"), "nats://10.0.0.5:4222")
        << "a password with '@' and '/' of its own";
    ClusterSettings bad = settingsWith("http://user:secret@10.0.0.5:4222");
    EXPECT_EQ(bad.problem().find("secret"), std::string::npos) << bad.problem();
    EXPECT_NE(bad.problem(), "");
    EXPECT_EQ(settingsWith("nats://10.0.0.5:4222", "t").problem(), "");
}

// Whoever reaches a bus without authentication is a node: outside this host that is refused
// unless the operator says otherwise.
TEST(ClusterSettingsTest, ABusOutsideThisHostWithoutAuthenticationIsRefusedUnlessAllowed) {
    ClusterSettings open = settingsWith("nats://10.0.0.5:4222");
    EXPECT_NE(open.problem().find("AllowUnauthenticated=1"), std::string::npos) << open.problem();
    open.allowUnauthenticated = true;
    EXPECT_EQ(open.problem(), "");
    EXPECT_EQ(settingsWith("nats://127.0.0.1:4222").problem(), "") << "this host's own bus";
}

}  // namespace

#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "tests/helpers/child_process.h"
#include "tests/helpers/temp_dir.h"
#include "tests/helpers/test_config.h"
#include "tests/helpers/test_packets.h"
#include "tools/station/command_support.h"

namespace status_test {

// A dashboard elsewhere that the status server lets read its API.
constexpr const char* OTHER_ORIGIN = "https://dashboard.example";

// The real tarnwell binary with its status server on a free port of 127.0.0.1. Its stations
// are heard from their first poll, and a talker may send faster than the default
// MaxPacketRate, so that the tests can make many events quickly.
class StatusBinaryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string complaint;
        reflector = startTarnwell(
            dir.path(),
            TestConfig{"Name=Status Test\nDescription=Loopback", 2, 2, dir.path(), port,
                       "RelayAfterPolls=1\nMaxPacketRate=0\n[Status]\n" + statusSettings() +
                           "AllowOrigin=" + std::string(OTHER_ORIGIN) +
                           "\nPort=" + std::to_string(httpPort)}
                .text(),
            complaint);
        ASSERT_EQ(complaint, "");
    }

    // The [Status] lines besides the port and the allowed origin.
    virtual std::string statusSettings() const { return "MaxEventClients=4\nMaxConnections=64\n"; }

    void TearDown() override { reflector->stop(); }

    Target target() const { return loopback(port); }

    httplib::Client client() const {
        httplib::Client http("127.0.0.1", httpPort);
        http.set_read_timeout(5);
        return http;
    }

    // /api/status once `ready` holds for it, waiting up to five seconds.
    nlohmann::json statusWhen(const std::function<bool(const nlohmann::json&)>& ready) const {
        nlohmann::json status;
        for (int tries = 0; tries < 100; ++tries) {
            auto http = client();
            const auto response = http.Get("/api/status");
            if (response && response->status == 200) {
                status = nlohmann::json::parse(response->body);
                if (ready(status)) {
                    return status;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return status;
    }

    TempDir dir;
    uint16_t port = freeUdpPort();
    uint16_t httpPort = freeTcpPort();
    std::unique_ptr<ChildProcess> reflector;
};

}  // namespace status_test

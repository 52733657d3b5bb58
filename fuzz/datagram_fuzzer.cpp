// The datagram path: a real Reflector on a loopback port, driven pass by pass with chosen
// milliseconds, fed datagrams of any length and content from four stations, two on 127.0.0.1
// and two on ::1, so that both families reach its dual-stack socket, and messages from the
// other nodes of its room, as the bus thread delivers them (the node is in a cluster whose
// server never answers; the harness plays the bus). The input is a run of records: a byte
// choosing the sender (a station, the bus's frames or the bus's presence), a byte of
// milliseconds, a byte of length and that many bytes of datagram or message. A bus record
// whose milliseconds byte is odd is the bytes wrapped as a well-formed message of node n0, n1
// or n2 (a frame, or a presence of up to four stations); otherwise the bytes are the message
// as it came. After every pass it checks what must always hold:
//   - a station receives only polls (14 bytes), status replies (42) and data (155);
//   - a relayed packet is exactly the first 155 bytes of the datagram of that pass, zeros
//     behind a shorter one, so nothing of an earlier datagram shows in it;
//   - it never goes back to its sender; a frame from the bus is its message's frame;
//   - a status reply counts the room's stations (999 at most), and the table stays within
//     MaxStations;
//   - every log line starts with its 27-character header.
// A planted fault is found within seconds: with the sender not skipped in the fan-out, with the
// zero-fill behind a short datagram removed, or with the status count taken from a stale
// figure (see the README's section on fuzzing).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "federation/cluster_message.h"
#include "federation/cluster_queues.h"
#include "network/protocol.h"
#include "platform/ip_address.h"
#include "reflector/reflector.h"
#include "support/log.h"
#include "tools/station/station_socket.h"

namespace {

constexpr std::size_t STATIONS = 4;
constexpr std::size_t BUS_FRAMES = STATIONS;
constexpr std::size_t BUS_PRESENCE = STATIONS + 1;
constexpr uint32_t MAX_STATIONS = 3;

struct Harness {
    Harness() {
        char pattern[] = "/tmp/tarnwell-fuzz-XXXXXX";
        directory = ::mkdtemp(pattern);
        ini = directory + "/fuzz.ini";
        movePort();
    }

    // A new free port for the reflector, and stations that talk to it. Needed again when some
    // other program took the port between two inputs.
    void movePort() {
        port = freePort();
        std::ofstream(ini) << "[Info]\nName=Fuzz\n[Log]\nDisplayLevel=0\nFileLevel=1\nFilePath="
                           << directory << "\nFileRoot=Fuzz\n[Network]\nPort=" << port
                           << "\nMaxStations=" << MAX_STATIONS
                           << "\nMaxStatusRate=0\nMaxStatusTotal=0\nTalkTimeout=5\nBlockTime=1"
                           // Three stations never reach the sender threads; none are started.
                           << "\nSendThreads=1\n[Cluster]\nServers=nats://127.0.0.1:9\nRoom=fuzz"
                           << "\nNode=fuzz\n";
        stations.clear();
        for (std::size_t i = 0; i < STATIONS; ++i) {
            stations.push_back(std::make_unique<StationSocket>(
                Target{*platform::ipAddressFromText(i % 2 == 0 ? "127.0.0.1" : "::1"), port}));
        }
    }

    static uint16_t freePort() {
        const StationSocket probe(Target{*platform::ipAddressFromText("127.0.0.1"), 9},
                                  "127.0.0.1");
        return probe.localPort();
    }

    std::string directory;
    std::string ini;
    uint16_t port = 0;
    std::vector<std::unique_ptr<StationSocket>> stations;
};

Harness& harness() {
    static Harness instance;
    return instance;
}

void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

void checkLog(const std::string& directory) {
    static const std::regex HEADER(
        "^[ DMIWEF]: [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} .*");
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().extension() != ".log") {
            continue;
        }
        std::ifstream log(entry.path());
        for (std::string line; std::getline(log, line);) {
            require(std::regex_match(line, HEADER), "a log line without its header");
        }
        std::filesystem::remove(entry.path());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Harness& h = harness();
    auto reflector = std::make_unique<Reflector>(h.ini);
    bool started = reflector->startUp();
    for (int tries = 0; tries < 10 && !started; ++tries) {
        h.movePort();
        reflector = std::make_unique<Reflector>(h.ini);
        started = reflector->startUp();
    }
    require(started, "the reflector starts");
    uint64_t busSequence = 0;
    for (std::size_t at = 0; at + 3 <= size;) {
        const std::size_t sender = data[at] % (STATIONS + 2);
        const std::string node = "n" + std::to_string(data[at] / (STATIONS + 2) % 3);
        const bool wellFormed = data[at + 1] % 2 == 1;
        const uint32_t ms = data[at + 1] * 40u;
        const std::size_t length = std::min<std::size_t>(data[at + 2], size - at - 3);
        const std::vector<uint8_t> datagram(data + at + 3, data + at + 3 + length);
        at += 3 + length;

        // A status reply counts the room as it is when the request is handled: after the timers
        // of the pass, which come first and may remove one expired station.
        const std::size_t linkedBefore = reflector->roomStations();
        const std::size_t localBefore = reflector->linkedStations();
        std::vector<uint8_t> expected(ysf::DATA_LENGTH, 0);
        std::copy_n(datagram.begin(), std::min(datagram.size(), ysf::DATA_LENGTH),
                    expected.begin());
        if (sender == BUS_FRAMES) {
            std::optional<ClusterFrame> frame = decodeClusterFrame(datagram);
            if (wellFormed) {
                frame = ClusterFrame{node, 1, ++busSequence, 0, 0, {}};
                std::copy(expected.begin(), expected.end(), frame->frame.begin());
                std::memcpy(frame->frame.data(), ysf::DATA_TAG, 4);
            }
            if (frame) {
                std::copy(frame->frame.begin(), frame->frame.end(), expected.begin());
                reflector->busQueues()->deliver(ClusterQueues::Inbound{std::move(frame), nullptr});
            }
        } else if (sender == BUS_PRESENCE) {
            std::optional<ClusterPresence> presence = decodeClusterPresence(datagram);
            if (wellFormed) {
                presence = ClusterPresence{node, 0, {}, length % 5};
                presence->stations.resize(length % 5);
            }
            if (presence) {
                reflector->busQueues()->deliver(ClusterQueues::Inbound{
                    std::nullopt, std::make_shared<const ClusterPresence>(std::move(*presence))});
            }
        } else {
            h.stations[sender]->send(datagram);
        }
        reflector->pass(ms);

        for (std::size_t i = 0; i < STATIONS; ++i) {
            while (const auto received = h.stations[i]->tryReceive()) {
                const std::size_t got = received->size();
                require(got == ysf::POLL_LENGTH || got == ysf::STATUS_REPLY_LENGTH ||
                            got == ysf::DATA_LENGTH,
                        "only polls, status replies and data go out");
                if (got == ysf::DATA_LENGTH) {
                    require(i != sender, "a relayed packet went back to its sender");
                    require(*received == expected,
                            "a relayed packet is the datagram or bus frame as received");
                }
                if (got == ysf::STATUS_REPLY_LENGTH) {
                    require(i == sender, "a status reply goes to the one who asked");
                    const std::string count(received->begin() + ysf::STATUS_COUNT_OFFSET,
                                            received->end());
                    const bool oneWent = reflector->linkedStations() < localBefore;
                    char linked[8];
                    char lessOne[8];
                    std::snprintf(linked, sizeof linked, "%03zu",
                                  std::min<std::size_t>(linkedBefore, 999));
                    std::snprintf(lessOne, sizeof lessOne, "%03zu",
                                  std::min<std::size_t>(linkedBefore - (oneWent ? 1 : 0), 999));
                    require(count == linked || count == lessOne,
                            "the status count is the table's size");
                }
            }
        }
        require(reflector->linkedStations() <= MAX_STATIONS, "the table stays within its cap");
    }
    logClose();
    checkLog(h.directory);
    return 0;
}

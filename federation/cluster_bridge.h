#pragma once

#include <nats/nats.h>

#include <atomic>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "federation/cluster_queues.h"
#include "federation/cluster_settings.h"
#include "platform/wait_set.h"
#include "support/mutex.h"

// The room's connection to the bus, on a thread of its own that owns the NATS connection: it
// connects (and, when no server answers, keeps trying in the background, backing off up to
// MAX_RECONNECT_DELAY_MS), subscribes to the room's subjects with NATS's "no echo", publishes
// what the loop leaves in the queues and delivers the bus's messages, decoded, to the
// queues. Frames that find no connection are dropped and counted: late voice helps nobody.
// The thread itself reads and writes the connection's socket, waiting on it and on the
// outgoing queue together (the client's own event-loop mode, with subscriptions it reads
// itself), so that a frame crossing the bus wakes one thread on each side. The loop only ever
// touches the queues. At stop it closes the connection and waits (up to CALLBACKS_DONE_MS)
// until the client says that none of its callbacks runs any more, as they use this object.
class ClusterBridge {
  public:
    ClusterBridge(ClusterSettings settings, ClusterQueues& queues);
    ~ClusterBridge();
    ClusterBridge(const ClusterBridge&) = delete;
    ClusterBridge& operator=(const ClusterBridge&) = delete;

    void start();
    // Closes the connection and ends the thread; the destructor does it too.
    void stop();

    const std::string& node() const { return settings.node; }
    std::string framesSubject() const { return "tarnwell." + settings.room + ".frames"; }
    std::string presenceSubject() const { return "tarnwell." + settings.room + ".presence"; }

    // Between two rounds of reconnecting to the servers: the first wait at most 100 ms, each
    // round doubling it up to MAX_RECONNECT_DELAY_MS, so that a node hears the room again within
    // half a second of the server's return; each wait is shortened by up to a quarter at
    // random (`random` in 0..1), so that the nodes of a room do not all come back at once.
    static constexpr int64_t MAX_RECONNECT_DELAY_MS = 400;
    static int64_t reconnectDelayMs(int attempts, double random);
    // The name of its thread and of the NATS client's threads, for ps and the benchmarks.
    static constexpr const char* THREAD_NAME = "tarnwell-bus";
    // What the NATS client keeps while it reconnects: subscriptions and a presence, not voice.
    static constexpr int RECONNECT_BUFFER_BYTES = 256 * 1024;
    // The largest message a NATS server takes by default, and a frame message at its longest.
    static constexpr std::size_t LONGEST_MESSAGE = std::size_t{1024} * 1024;
    static constexpr std::size_t LONGEST_FRAME_MESSAGE = 256;

  private:
    void run();
    // Connects, or starts trying in the background; false when the options were refused.
    bool connect();
    void publish(const ClusterQueues::Outgoing& outgoing);
    // The server that `connected` is connected to now, kept for the log's "lost" line.
    std::string noteServer(natsConnection* connected);
    std::string lastServer();
    // Every server, without credentials, for the log.
    std::string serversText() const;
    // Reads and writes the connection's socket as it is ready, then takes the messages it
    // brought.
    void serveSocket(const platform::WaitSet::Ready& ready);
    void takeMessages();
    void onFrame(natsMsg* message);
    // The client hands each message it frees to a thread of its own, woken for it: frame
    // messages are freed SPENT_BATCH at a time, or when the bus falls quiet.
    void destroySpentFrames();
    void onPresence(natsMsg* message);
    static std::span<const uint8_t> bytesOf(natsMsg* message);
    void deliverOrReject(ClusterQueues::Inbound inbound);
    static void onClosed(natsConnection*, void* closure);
    // The client's event-loop callbacks, from whichever of its threads (re)connects: they say
    // which socket to watch, and for what.
    static natsStatus onAttach(void** userData, void* loop, natsConnection*, natsSock socket);
    static natsStatus onReadInterest(void* userData, bool add);
    static natsStatus onWriteInterest(void* userData, bool add);
    static natsStatus onDetach(void* userData);
    void watchSocket() REQUIRES(socketMutex);
    // Closes the subscriptions and the connection, waiting for the connection's last callback.
    void close();
    // Connected at last, or again: the loop tells which.
    static void onConnected(natsConnection* connection, void* closure);
    static void onDisconnected(natsConnection* connection, void* closure);
    static int64_t reconnectDelay(natsConnection*, int attempts, void*);

    ClusterSettings settings;
    ClusterQueues& queues;
    std::thread thread;
    platform::WaitSet waits;
    Mutex socketMutex;
    int socket GUARDED_BY(socketMutex) = -1;
    bool reading GUARDED_BY(socketMutex) = false;
    bool writing GUARDED_BY(socketMutex) = false;
    natsOptions* options = nullptr;
    natsConnection* connection = nullptr;
    natsSubscription* framesSubscription = nullptr;
    natsSubscription* presenceSubscription = nullptr;
    static constexpr std::size_t SPENT_BATCH = 32;
    std::vector<natsMsg*> spentFrames;
    Mutex serverMutex;
    std::string server GUARDED_BY(serverMutex);
    // Once set, the callbacks leave the queues alone.
    std::atomic<bool> closing{false};
    Mutex doneMutex;
    CondVar doneChanged;
    bool connectionClosed GUARDED_BY(doneMutex) = false;
    static constexpr int CALLBACKS_DONE_MS = 2000;
    // How long the thread sleeps when neither the socket nor the loop has anything for it.
    static constexpr uint32_t IDLE_WAIT_MS = 500;
};

/*
 * Runs the bus side as a single loop: wait for the socket or the outgoing queue, let the client do
 * its socket work, decode what arrived, then encode and publish what was queued. Callbacks from
 * the NATS client may come on its own threads, so what they share with the loop is either behind a
 * mutex (the socket and its interests, the server's name, the closed flag) or atomic. The
 * connection, options, subscriptions and spent frames carry no lock, because after construction
 * the bridge's thread alone uses those members. connect() comes before the loop and close() after
 * it, even when connect() failed.
 */
#include "federation/cluster_bridge.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <random>
#include <span>
#include <tuple>
#include <utility>

#include "platform/thread_name.h"

ClusterBridge::ClusterBridge(ClusterSettings settings_, ClusterQueues& queues_)
    : settings(std::move(settings_)), queues(queues_) {}

ClusterBridge::~ClusterBridge() {
    stop();
}

// To be called once: assigning to a std::thread that is still joinable ends the program.
void ClusterBridge::start() {
    thread = std::thread([this] { run(); });
}

void ClusterBridge::stop() {
    // Must come before the join, since run() leaves its loop only once the queues are closed. The
    // joinable() test lets the destructor call this again after an explicit stop(), or without any
    // start().
    queues.close();
    if (thread.joinable()) {
        thread.join();
    }
}

void ClusterBridge::run() {
    // Before the client starts its own threads, so that they carry the name too.
    platform::nameThisThread(THREAD_NAME);
    waits.add(queues.outgoingDescriptor());
    // False when the client refused its options: then nothing can go out.
    const bool usable = connect();
    while (!queues.closed()) {
        const auto ready = waits.wait(IDLE_WAIT_MS);
        if (ready.empty()) {
            destroySpentFrames();
        }
        for (const platform::WaitSet::Ready& each : ready) {
            // The queue's own descriptor needs no handling here, as takeOutgoing() runs on every
            // round whatever woke the thread.
            if (each.descriptor != queues.outgoingDescriptor()) {
                serveSocket(each);
            }
        }
        const ClusterQueues::Outgoing outgoing = queues.takeOutgoing();
        if (usable) {
            takeMessages();
            publish(outgoing);
        } else {
            // The queue is still emptied when the bus cannot be used, so frames do not pile up
            // until stop. Each one counts as dropped; a presence is discarded uncounted.
            for (std::size_t i = 0; i < outgoing.frames.size(); ++i) {
                queues.droppedOut();
            }
        }
    }
    close();
}

void ClusterBridge::serveSocket(const platform::WaitSet::Ready& ready) {
    {
        // An event of a socket the client has left since (it reconnected) is not its.
        MutexLock lock(socketMutex);
        // The lock ends with this block, before the client is called: handling an event can lead
        // the client into onWriteInterest() or onDetach(), which take the same mutex.
        if (ready.descriptor != socket) {
            return;
        }
    }
    if (ready.writable) {
        natsConnection_ProcessWriteEvent(connection);
    }
    // A failed socket goes through the read path as well: the read is where the client meets the
    // error and begins to reconnect.
    if (ready.readable || ready.failed) {
        natsConnection_ProcessReadEvent(connection);
    }
}

// A timeout of 0 takes what is already pending and never sleeps, so the loop gets on to
// publishing. Each message taken belongs to this thread: onFrame() puts it on the spent list,
// onPresence() destroys it itself.
void ClusterBridge::takeMessages() {
    natsMsg* message = nullptr;
    // Bounded by each subscription's pending limits.
    while (framesSubscription != nullptr &&
           natsSubscription_NextMsg(&message, framesSubscription, 0) == NATS_OK) {
        onFrame(message);
    }
    // Tested after the whole drain, so a batch may be larger: 40 frames in one round are freed
    // together, while 31 stay until a later round or an idle wait.
    if (spentFrames.size() >= SPENT_BATCH) {
        destroySpentFrames();
    }
    while (presenceSubscription != nullptr &&
           natsSubscription_NextMsg(&message, presenceSubscription, 0) == NATS_OK) {
        onPresence(message);
    }
}

void ClusterBridge::close() {
    // Set before anything is closed, so that the disconnect which closing brings about is not
    // reported to the queues as a lost connection.
    closing = true;
    destroySpentFrames();
    for (natsSubscription* subscription : {framesSubscription, presenceSubscription}) {
        // Either may be null, as connect() can fail before the first subscription or between the
        // two.
        if (subscription != nullptr) {
            natsSubscription_Unsubscribe(subscription);
            natsSubscription_Destroy(subscription);
        }
    }
    framesSubscription = presenceSubscription = nullptr;
    if (connection != nullptr) {
        natsConnection_Close(connection);
        MutexLock lock(doneMutex);
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(CALLBACKS_DONE_MS);
        // The flag is read again after every wake, so an early wake does no harm and a missed
        // signal costs at most 50 ms.
        while (!connectionClosed && std::chrono::steady_clock::now() < end) {
            doneChanged.waitFor(doneMutex, std::chrono::milliseconds(50));
        }
    }
    // Both destroy calls accept null, which is what they get when connect() failed early.
    natsConnection_Destroy(connection);
    connection = nullptr;
    natsOptions_Destroy(options);
    options = nullptr;
}

bool ClusterBridge::connect() {
    std::vector<const char*> servers;
    for (const std::string& url : settings.servers) {
        servers.push_back(url.c_str());
    }
    const std::string clientName = "tarnwell " + settings.node;
    natsStatus status = natsOptions_Create(&options);
    // Runs a step only while all earlier ones succeeded, so `status` ends up holding the first
    // failure and the later options are left unset.
    const auto then = [&status](const auto& call) {
        if (status == NATS_OK) {
            status = call();
        }
    };
    then([&] {
        return natsOptions_SetServers(options, servers.data(), static_cast<int>(servers.size()));
    });
    then([&] { return natsOptions_SetName(options, clientName.c_str()); });
    // The server does not send this connection its own publications back, so the node never
    // receives its own frames.
    then([&] { return natsOptions_SetNoEcho(options, true); });
    then([&] {
        return natsOptions_SetEventLoop(options, this, onAttach, onReadInterest, onWriteInterest,
                                        onDetach);
    });
    // Voice cannot wait for the client's flusher thread to gather a buffer: a publication asks
    // this thread to write at once.
    then([&] { return natsOptions_SetSendAsap(options, true); });
    // A negative number means that the client never gives up reconnecting.
    then([&] { return natsOptions_SetMaxReconnect(options, -1); });
    then([&] { return natsOptions_SetCustomReconnectDelay(options, reconnectDelay, nullptr); });
    then([&] { return natsOptions_SetReconnectBufSize(options, RECONNECT_BUFFER_BYTES); });
    then([&] { return natsOptions_SetTimeout(options, 2000); });
    // A server that stops answering is noticed within about 6 s; one that closes at once.
    then([&] { return natsOptions_SetPingInterval(options, 2000); });
    // Pings go out after 2 s and 4 s of silence; at 6 s a third would be unanswered, one more than
    // allowed, and the connection counts as lost.
    then([&] { return natsOptions_SetMaxPingsOut(options, 2); });
    // Makes natsConnection_Connect() answer NATS_NOT_YET_CONNECTED when no server can be reached,
    // instead of failing; onConnected() then reports the first success.
    then([&] { return natsOptions_SetRetryOnFailedConnect(options, true, onConnected, this); });
    then([&] { return natsOptions_SetDisconnectedCB(options, onDisconnected, this); });
    then([&] { return natsOptions_SetReconnectedCB(options, onConnected, this); });
    then([&] { return natsOptions_SetClosedCB(options, onClosed, this); });
    // Each kind of login is passed on only when it is configured. The null second file means that
    // the first holds both the user's JWT and its seed.
    if (!settings.credentials.empty()) {
        then([&] {
            return natsOptions_SetUserCredentialsFromFiles(options, settings.credentials.c_str(),
                                                           nullptr);
        });
    }
    if (!settings.token.empty()) {
        then([&] { return natsOptions_SetToken(options, settings.token.c_str()); });
    }
    if (!settings.user.empty()) {
        then([&] {
            return natsOptions_SetUserInfo(options, settings.user.c_str(),
                                           settings.password.c_str());
        });
    }
    if (status == NATS_OK) {
        status = natsConnection_Connect(&connection, options);
    }
    if (status == NATS_OK) {
        queues.setState(ClusterQueues::State::Connected, noteServer(connection));
    } else if (status == NATS_NOT_YET_CONNECTED) {
        // Unless the connection came meanwhile, on the client's own thread.
        queues.setState(ClusterQueues::State::Unreachable, serversText(),
                        ClusterQueues::State::Connecting);
    } else {
        queues.fail(natsStatus_GetText(status));
        return false;
    }
    // Bounded: a loop that cannot keep up, or a flood, loses bus messages, never memory.
    // Room for one message of the largest size, so that it is seen and refused, not lost.
    const std::size_t presenceBytes =
        LONGEST_MESSAGE +
        ClusterQueues::MOST_PRESENCE_WAITING * std::min(settings.longestPresence, LONGEST_MESSAGE);
    // `subscription` points at the member itself, so the subscribe call below fills
    // framesSubscription or presenceSubscription. For frames the byte limit is the count times
    // 256, so messages within that length meet the count limit first.
    for (const auto& [subject, subscription, mostMessages, mostBytes] :
         {std::tuple{framesSubject(), &framesSubscription, ClusterQueues::MOST_WAITING,
                     ClusterQueues::MOST_WAITING * LONGEST_FRAME_MESSAGE},
          std::tuple{presenceSubject(), &presenceSubscription, ClusterQueues::MOST_PRESENCE_WAITING,
                     presenceBytes}}) {
        // Works before the first connection too: the client keeps the subscription and sends it to
        // the server at each connect, so nothing here subscribes again after a reconnect.
        status = natsConnection_SubscribeSync(subscription, connection, subject.c_str());
        if (status != NATS_OK) {
            queues.fail("cannot subscribe to " + subject + ": " + natsStatus_GetText(status));
            // Nothing comes of the connection now; its callbacks are to change nothing.
            closing = true;
            return false;
        }
        natsSubscription_SetPendingLimits(*subscription, static_cast<int>(mostMessages),
                                          static_cast<int>(mostBytes));
    }
    return true;
}

void ClusterBridge::publish(const ClusterQueues::Outgoing& outgoing) {
    // Asked because the client accepts publications while it reconnects and would send them
    // afterwards, too late for voice. `published` therefore means handed to a connected client,
    // not received by anyone.
    const bool connected = queues.state() == ClusterQueues::State::Connected;
    const std::string frames = framesSubject();
    for (const ClusterFrame& frame : outgoing.frames) {
        const std::vector<uint8_t> bytes = encodeClusterFrame(frame);
        if (connected && natsConnection_Publish(connection, frames.c_str(), bytes.data(),
                                                static_cast<int>(bytes.size())) == NATS_OK) {
            queues.published();
        } else {
            queues.droppedOut();
        }
    }
    if (outgoing.presence && connected) {
        // The connected server sets the size limit, and the encoder leaves out stations until the
        // text fits.
        const std::string text = encodeClusterPresence(
            *outgoing.presence, static_cast<std::size_t>(natsConnection_GetMaxPayload(connection)));
        natsConnection_Publish(connection, presenceSubject().c_str(), text.data(),
                               static_cast<int>(text.size()));
    }
}

std::string ClusterBridge::noteServer(natsConnection* connected) {
    std::array<char, 512> url{};
    MutexLock lock(serverMutex);
    // If the client has no URL to give, or one too long for the buffer, the server noted last
    // stays and is returned.
    if (natsConnection_GetConnectedUrl(connected, url.data(), url.size()) == NATS_OK) {
        server = withoutCredentials(url.data());
    }
    return server;
}

std::string ClusterBridge::serversText() const {
    std::string text;
    for (const std::string& each : settings.servers) {
        text += (text.empty() ? "" : ", ") + withoutCredentials(each);
    }
    return text;
}

std::string ClusterBridge::lastServer() {
    MutexLock lock(serverMutex);
    return server;
}

// The span borrows the message's memory and is valid only until natsMsg_Destroy().
std::span<const uint8_t> ClusterBridge::bytesOf(natsMsg* message) {
    return {reinterpret_cast<const uint8_t*>(natsMsg_GetData(message)),
            static_cast<std::size_t>(std::max(natsMsg_GetDataLength(message), 0))};
}

void ClusterBridge::onFrame(natsMsg* message) {
    ClusterQueues::Inbound inbound;
    inbound.frame = decodeClusterFrame(bytesOf(message));
    // Kept for freeing whether or not it decoded; the decoded frame is a copy and does not depend
    // on it.
    spentFrames.push_back(message);
    deliverOrReject(std::move(inbound));
}

void ClusterBridge::destroySpentFrames() {
    for (natsMsg* message : spentFrames) {
        natsMsg_Destroy(message);
    }
    spentFrames.clear();
}

void ClusterBridge::onPresence(natsMsg* message) {
    const auto bytes = bytesOf(message);
    // Checked before decoding, so that an oversized text costs no JSON parsing. A message of
    // exactly longestPresence bytes still passes.
    if (bytes.size() > settings.longestPresence) {
        natsMsg_Destroy(message);
        queues.refusedAsTooLong();
        return;
    }
    ClusterQueues::Inbound inbound;
    if (auto presence = decodeClusterPresence(bytes)) {
        inbound.presence = std::make_shared<const ClusterPresence>(std::move(*presence));
    }
    natsMsg_Destroy(message);
    deliverOrReject(std::move(inbound));
}

void ClusterBridge::deliverOrReject(ClusterQueues::Inbound inbound) {
    if (closing) {
        return;
    }
    // Both members empty is how a failed decode arrives here.
    if (inbound.frame || inbound.presence) {
        queues.deliver(std::move(inbound));
    } else {
        queues.rejected();
    }
}

void ClusterBridge::onClosed(natsConnection*, void* closure) {
    auto& bridge = *static_cast<ClusterBridge*>(closure);
    MutexLock lock(bridge.doneMutex);
    bridge.connectionClosed = true;
    // Signalled with the mutex held: close() cannot see the flag and go on to tear down the bridge
    // before the signal has been given.
    bridge.doneChanged.signalAll();
}

// Uses the connection it is handed, because the member may still be unset while
// natsConnection_Connect() runs on the bridge's thread.
void ClusterBridge::onConnected(natsConnection* connection, void* closure) {
    auto& bridge = *static_cast<ClusterBridge*>(closure);
    if (!bridge.closing) {
        bridge.queues.setState(ClusterQueues::State::Connected, bridge.noteServer(connection));
    }
}

void ClusterBridge::onDisconnected(natsConnection*, void* closure) {
    auto& bridge = *static_cast<ClusterBridge*>(closure);
    if (!bridge.closing) {
        // The remembered name is used, as a lost connection has no current server to ask about.
        bridge.queues.setState(ClusterQueues::State::Lost, bridge.lastServer(),
                               ClusterQueues::State::Connected);
    }
}

int64_t ClusterBridge::reconnectDelayMs(int attempts, double random) {
    // Clamped before the shift, which a negative or very large count would make undefined.
    // Attempts 0, 1 and 2 give 100, 200 and 400 ms; 3 gives 800, cut to 400. With `random` at 0.5,
    // a delay of 200 becomes 175.
    const int doublings = std::clamp(attempts, 0, 5);
    const int64_t delay = std::min<int64_t>(int64_t{100} << doublings, MAX_RECONNECT_DELAY_MS);
    return delay -
           static_cast<int64_t>(static_cast<double>(delay) / 4 * std::clamp(random, 0.0, 1.0));
}

int64_t ClusterBridge::reconnectDelay(natsConnection*, int attempts, void*) {
    // Called on the client's own thread.
    thread_local std::minstd_rand jitter{std::random_device{}()};
    return reconnectDelayMs(attempts, std::uniform_real_distribution<double>(0, 1)(jitter));
}

natsStatus ClusterBridge::onAttach(void** userData, void* loop, natsConnection*, natsSock socket) {
    auto& bridge = *static_cast<ClusterBridge*>(loop);
    *userData = &bridge;
    MutexLock lock(bridge.socketMutex);
    bridge.socket = socket;
    bridge.reading = true;
    // A new socket starts without write interest, whatever the previous one had; the client asks
    // for it when it has bytes to send.
    bridge.writing = false;
    bridge.watchSocket();
    return NATS_OK;
}

natsStatus ClusterBridge::onReadInterest(void* userData, bool add) {
    auto& bridge = *static_cast<ClusterBridge*>(userData);
    MutexLock lock(bridge.socketMutex);
    bridge.reading = add;
    bridge.watchSocket();
    return NATS_OK;
}

natsStatus ClusterBridge::onWriteInterest(void* userData, bool add) {
    auto& bridge = *static_cast<ClusterBridge*>(userData);
    MutexLock lock(bridge.socketMutex);
    bridge.writing = add;
    bridge.watchSocket();
    return NATS_OK;
}

natsStatus ClusterBridge::onDetach(void* userData) {
    auto& bridge = *static_cast<ClusterBridge*>(userData);
    MutexLock lock(bridge.socketMutex);
    if (bridge.socket >= 0) {
        bridge.waits.remove(bridge.socket);
    }
    // From here serveSocket() ignores events already collected for the old descriptor, and
    // watchSocket() does nothing until the next attach.
    bridge.socket = -1;
    return NATS_OK;
}

void ClusterBridge::watchSocket() {
    if (socket >= 0) {
        // Passes both interests every time, so changing one keeps the other; callers update the
        // field first.
        waits.watch(socket, reading, writing);
    }
}

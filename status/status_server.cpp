#include "status/status_server.h"

#include <microhttpd.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <optional>

#include "platform/listen_address.h"
#include "platform/own_process.h"
#include "platform/socket_address.h"
#include "platform/socket_options.h"
#include "platform/utc_time.h"
#include "status/allowed_hosts.h"
#include "status/client_addresses.h"
#include "status/event_broadcast.h"
#include "status/head_deadlines.h"
#include "status/metrics_text.h"
#include "status/status_document.h"
#include "status/status_json.h"
#include "status/status_page.h"
#include "support/mutex.h"

namespace {

// Each connection's memory: the request head as it is read, and the reply's head. A head
// longer than REQUEST_HEAD_LIMIT is refused before the pool could hold much more.
constexpr std::size_t CONNECTION_MEMORY = std::size_t{16} * 1024;
constexpr std::size_t EVENT_BLOCK = std::size_t{8} * 1024;
// An event stream writes at least every keep-alive period; one that could write nothing for
// this long, its client reading nothing and the buffers between full, is closed.
constexpr unsigned EVENT_STREAM_TIMEOUT_S = 30;
constexpr int EVENT_SEND_BUFFER = 16 * 1024;
constexpr const char* ALLOWED_METHODS = "GET, HEAD, OPTIONS";
// Connections beyond MaxConnections that the library lets in, so that a client who finds every
// place held can be accepted while the connection shed for it closes.
constexpr unsigned SHED_ROOM = 64;

// What a request's state points at between the calls of its handler.
char answeredMark;
char waitingMark;

// The sequence number of the Last-Event-ID of a client that connects again; 0 when it sent
// none, or one of another run, whose numbers mean nothing now.
uint64_t lastEventId(MHD_Connection* connection, const std::string& run) {
    const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Last-Event-ID");
    if (value == nullptr || std::strncmp(value, run.c_str(), run.size()) != 0 ||
        value[run.size()] != '-') {
        return 0;
    }
    const char* number = value + run.size() + 1;
    if (*number == '\0' || std::strlen(number) > 19 ||
        std::strspn(number, "0123456789") != std::strlen(number)) {
        return 0;
    }
    return std::strtoull(number, nullptr, 10);
}

// What the request head holds, for its limits.
struct RequestHead {
    std::size_t lines = 0;
    std::size_t bytes = 0;
    std::size_t contentLengths = 0;
    std::size_t transferEncodings = 0;
};

MHD_Result countHeader(void* context, MHD_ValueKind, const char* key, const char* value) {
    auto* head = static_cast<RequestHead*>(context);
    ++head->lines;
    // "Key: value" and its line end.
    head->bytes += std::strlen(key) + (value != nullptr ? std::strlen(value) : 0) + 4;
    head->contentLengths += ::strcasecmp(key, "Content-Length") == 0 ? 1 : 0;
    head->transferEncodings += ::strcasecmp(key, "Transfer-Encoding") == 0 ? 1 : 0;
    return MHD_YES;
}

// The address of a client's socket address; none for a family other than the two.
std::optional<platform::IpAddress> peerAddress(const sockaddr* address, std::size_t length) {
    platform::SocketAddress from{};
    std::memcpy(&from, address, std::min(length, sizeof from));
    platform::IpAddress peer{};
    uint16_t port = 0;
    if (!platform::fromSocketAddress(from, peer, port)) {
        return std::nullopt;
    }
    return peer;
}

MHD_Result queue(MHD_Connection* connection, unsigned status, MHD_Response* response,
                 const char* type) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

// `origin`, when not empty, is sent as Access-Control-Allow-Origin.
MHD_Result answer(MHD_Connection* connection, unsigned status, const std::string& body,
                  const char* type, const std::string& origin = "") {
    MHD_Response* response = MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) {
        return MHD_NO;
    }
    if (status == MHD_HTTP_OK) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    }
    if (!origin.empty()) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_ACCESS_CONTROL_ALLOW_ORIGIN,
                                origin.c_str());
    }
    return queue(connection, status, response, type);
}

// A small icon, so that browsers asking for one on every load get it.
constexpr char FAVICON[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\">"
    "<circle cx=\"8\" cy=\"8\" r=\"7\" fill=\"#1d4e89\"/>"
    "<path d=\"M4 8h8M8 4v8\" stroke=\"#fff\" stroke-width=\"2\"/></svg>";

// Decodes a request's path (and its arguments) as the library does, but turns each NUL that
// "%00" makes into a control byte, so that a path cannot end early and be served as a shorter
// one ("/api/status%00.html"): handle() refuses every path with a control byte.
std::size_t unescapeKeepingLength(void*, MHD_Connection*, char* text) {
    const std::size_t length = MHD_http_unescape(text);
    std::replace(text, text + length, '\0', '\x01');
    return length;
}

bool hasControlByte(const char* path) {
    for (; *path != '\0'; ++path) {
        const auto byte = static_cast<unsigned char>(*path);
        if (byte < 0x20 || byte == 0x7f) {
            return true;
        }
    }
    return false;
}

bool isApiPath(const std::string& path) {
    return path == "/api/status" || path == "/api/events" || path == "/metrics";
}

MHD_Result answerError(MHD_Connection* connection, unsigned status, const char* text = nullptr) {
    return answer(connection, status, text != nullptr ? text : std::to_string(status) + "\n",
                  "text/plain");
}

// A client whose places and waiting places are all held: it may try again once they free.
MHD_Result answerTooMany(MHD_Connection* connection) {
    static const std::string retryAfter = std::to_string(ClientAddresses::WAIT_LIMIT.count());
    MHD_Response* response = MHD_create_response_from_buffer(
        31, const_cast<char*>("too many connections from you\n"), MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER, retryAfter.c_str());
    return queue(connection, MHD_HTTP_TOO_MANY_REQUESTS, response, "text/plain");
}

}  // namespace

struct StatusServer::Impl {
    Impl(const StatusFeed& feed_, StatusServerOptions options_)
        : feed(feed_),
          options(std::move(options_)),
          allowed(options.address, options.hosts),
          addresses(options.connectionsPerAddress,
                    ClientAddresses::proxiesFromText(options.trustedProxies)
                        .value_or(std::vector<AddressBlock>{}),
                    options.ipv6PrefixLength, std::max<uint32_t>(options.maxConnections / 4, 1)),
          broadcast(feed, run, options.showAddresses),
          document(feed, options.showAddresses, options.showHost) {}

    // One client's event stream: the text it is sending, and where it is in the broadcast.
    // While it has nothing to send its connection is suspended, and the broadcast resumes it.
    struct EventStream final : EventBroadcast::Sleeper {
        Impl* server = nullptr;
        MHD_Connection* connection = nullptr;
        EventBroadcast::Position position;
        // The sequence of the snapshot it sends first; none when it goes on without one.
        std::optional<uint64_t> snapshotFirst;
        std::shared_ptr<const std::string> text;
        std::size_t written = 0;
        // The client whose place among the streams of one client it holds.
        platform::IpAddress client{};

        void park() override { MHD_suspend_connection(connection); }
        void wake() override { MHD_resume_connection(connection); }
    };

    static MHD_Result acceptFrom(void* context, const sockaddr* address, socklen_t length);
    static void notifyConnection(void* context, MHD_Connection* connection, void** socketContext,
                                 MHD_ConnectionNotificationCode code);
    // A request answered: its connection waits for another head, and gives its place to one
    // of its client that waits.
    static void requestCompleted(void* context, MHD_Connection* connection, void** requestState,
                                 MHD_RequestTerminationCode code);
    // Whether a newcomer from `client` finds a place, after another client's waiting head was
    // shed for it if one may be.
    bool roomForOneMore(const platform::IpAddress& client);
    // What the connection counts as, for the heads it waits for.
    platform::IpAddress clientOf(const ClientAddresses::Connection& record) const {
        return record.counted.value_or(addresses.clientKey(record.peer));
    }
    // The connection that took a place in its client's queue goes on.
    static void resume(ClientAddresses::Connection* waiting);
    // The handler's work once the connection holds its place.
    MHD_Result serve(MHD_Connection* connection, const char* url, const char* method);
    static MHD_Result handle(void* context, MHD_Connection* connection, const char* url,
                             const char* method, const char* version, const char* uploadData,
                             std::size_t* uploadDataSize, void** requestState);
    MHD_Result route(MHD_Connection* connection, const char* url);
    // 204 with the methods allowed, and for the API the preflight's answer when another origin
    // may read it.
    MHD_Result answerOptions(MHD_Connection* connection, const char* url) const;
    MHD_Result streamEvents(MHD_Connection* connection);
    // A place among the event streams of one client (its address, or behind a trusted proxy
    // the one it names), at most streamsPerClient; false when it holds them all.
    bool takeStreamPlace(const platform::IpAddress& client);
    void leaveStreamPlace(const platform::IpAddress& client);
    static ssize_t readEvents(void* context, uint64_t position, char* buffer, std::size_t max);
    static void endEvents(void* context);
    // Moves the stream to its next text; false when it has none now (and sleeps, when
    // `mayPark`) or the server stops (`ended`).
    bool refill(EventStream& stream, bool mayPark, bool& ended);
    // The snapshot event of a stream that counts up to `sequence`: the streams that start
    // together share one text.
    std::shared_ptr<const std::string> snapshotEvent(uint64_t sequence);

    static ClientAddresses::Connection* recordOf(MHD_Connection* connection) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info != nullptr ? static_cast<ClientAddresses::Connection*>(info->socket_context)
                               : nullptr;
    }

    const StatusFeed& feed;
    StatusServerOptions options;
    // This run's name in the event ids: the milliseconds of the epoch at which it started.
    const std::string run = std::to_string(platform::utcNowMs());
    AllowedHosts allowed;
    ClientAddresses addresses;
    EventBroadcast broadcast;
    MHD_Daemon* daemon = nullptr;
    // Connections open now; only the library's thread counts them.
    uint32_t open = 0;
    std::atomic<uint32_t> eventClients{0};
    // One client may hold a share of the streams, so that it cannot take every viewer's place.
    const uint32_t streamsPerClient =
        std::min<uint32_t>(options.maxEventClients, STREAMS_PER_CLIENT);
    Mutex streamsLock;
    std::map<platform::IpAddress, uint32_t> streamsByClient GUARDED_BY(streamsLock);
    HeadDeadlines heads;

    StatusDocument document;
    // The snapshot event last made, for the document's text it was made of.
    Mutex eventLock;
    std::shared_ptr<const std::string> eventOfText GUARDED_BY(eventLock);
    uint64_t eventSequence GUARDED_BY(eventLock) = 0;
    std::shared_ptr<const std::string> event GUARDED_BY(eventLock);
};

MHD_Result StatusServer::Impl::acceptFrom(void* context, const sockaddr* address,
                                          socklen_t length) {
    auto* const impl = static_cast<Impl*>(context);
    const auto peer = peerAddress(address, length);
    return peer && impl->addresses.mayConnect(*peer) &&
                   impl->roomForOneMore(impl->addresses.clientKey(*peer))
               ? MHD_YES
               : MHD_NO;
}

bool StatusServer::Impl::roomForOneMore(const platform::IpAddress& client) {
    const std::size_t closing = heads.closing();
    return open < options.maxConnections + closing ||
           (closing < SHED_ROOM && heads.shedFor(client));
}

void StatusServer::Impl::resume(ClientAddresses::Connection* waiting) {
    if (waiting != nullptr) {
        MHD_resume_connection(static_cast<MHD_Connection*>(waiting->owner));
    }
}

void StatusServer::Impl::requestCompleted(void* context, MHD_Connection* connection, void**,
                                          MHD_RequestTerminationCode) {
    auto* const impl = static_cast<Impl*>(context);
    ClientAddresses::Connection* const record = recordOf(connection);
    const MHD_ConnectionInfo* socket =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (record == nullptr || socket == nullptr) {
        return;
    }
    resume(impl->addresses.answered(*record));
    impl->heads.started(connection, socket->connect_fd, impl->clientOf(*record));
}

void StatusServer::Impl::notifyConnection(void* context, MHD_Connection* connection,
                                          void** socketContext,
                                          MHD_ConnectionNotificationCode code) {
    auto* const impl = static_cast<Impl*>(context);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto* record = new ClientAddresses::Connection;
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        const sockaddr* address = info != nullptr ? info->client_addr : nullptr;
        const auto peer = address != nullptr ? peerAddress(address, address->sa_family == AF_INET6
                                                                        ? sizeof(sockaddr_in6)
                                                                        : sizeof(sockaddr_in))
                                             : std::nullopt;
        record->owner = connection;
        impl->addresses.connected(*record, peer.value_or(platform::IpAddress{}));
        *socketContext = record;
        ++impl->open;
        if (const MHD_ConnectionInfo* socket =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
            impl->heads.started(connection, socket->connect_fd, impl->clientOf(*record));
        }
        return;
    }
    impl->heads.closed(connection);
    auto* record = static_cast<ClientAddresses::Connection*>(*socketContext);
    if (record != nullptr) {
        resume(impl->addresses.uncount(*record));
        delete record;
        *socketContext = nullptr;
        --impl->open;
    }
}

MHD_Result StatusServer::Impl::handle(void* context, MHD_Connection* connection, const char* url,
                                      const char* method, const char* version, const char*,
                                      std::size_t*, void** requestState) {
    auto* const impl = static_cast<Impl*>(context);
    ClientAddresses::Connection* const record = recordOf(connection);
    // A request that waited its turn is handed back once it has its place, or its wait ended.
    if (*requestState == &waitingMark) {
        *requestState = &answeredMark;
        return record != nullptr && record->overdue ? answerTooMany(connection)
                                                    : impl->serve(connection, url, method);
    }
    // Another call comes only with a body, which is never read: the answer went out already.
    if (*requestState != nullptr) {
        return MHD_NO;
    }
    *requestState = &answeredMark;
    impl->heads.headDone(connection);
    RequestHead head;
    head.bytes = std::strlen(method) + std::strlen(url) + std::strlen(version) + 4;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, countHeader, &head);
    if (head.lines > HEADER_LINES_LIMIT || head.bytes > REQUEST_HEAD_LIMIT) {
        return answerError(connection, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE);
    }
    if (head.contentLengths > 1 || (head.contentLengths == 1 && head.transferEncodings > 0) ||
        hasControlByte(url)) {
        return answerError(connection, MHD_HTTP_BAD_REQUEST);
    }
    if (record == nullptr) {
        return impl->serve(connection, url, method);
    }
    const ClientAddresses::Requested turn = impl->addresses.requested(
        *record, MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "X-Forwarded-For"),
        ClientAddresses::Clock::now());
    resume(turn.promoted);
    switch (turn.turn) {
        case ClientAddresses::Turn::Now:
            return impl->serve(connection, url, method);
        case ClientAddresses::Turn::Refused:
            return answerTooMany(connection);
        case ClientAddresses::Turn::Wait:
            break;
    }
    *requestState = &waitingMark;
    MHD_suspend_connection(connection);
    if (!impl->addresses.parked(*record)) {
        MHD_resume_connection(connection);
    }
    return MHD_YES;
}

MHD_Result StatusServer::Impl::serve(MHD_Connection* connection, const char* url,
                                     const char* method) {
    const char* host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Host");
    if (host != nullptr && !allowed.allows(host)) {
        return answerError(connection, MHD_HTTP_MISDIRECTED_REQUEST);
    }
    if (std::strcmp(method, MHD_HTTP_METHOD_OPTIONS) == 0) {
        return answerOptions(connection, url);
    }
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
        std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
        MHD_Response* response = MHD_create_response_from_buffer(9, const_cast<char*>("only GET\n"),
                                                                 MHD_RESPMEM_PERSISTENT);
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, ALLOWED_METHODS);
        return queue(connection, MHD_HTTP_METHOD_NOT_ALLOWED, response, "text/plain");
    }
    return route(connection, url);
}

MHD_Result StatusServer::Impl::answerOptions(MHD_Connection* connection, const char* url) const {
    MHD_Response* response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, ALLOWED_METHODS);
    if (!options.allowOrigin.empty() && isApiPath(url)) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_ACCESS_CONTROL_ALLOW_ORIGIN,
                                options.allowOrigin.c_str());
        MHD_add_response_header(response, "Access-Control-Allow-Methods", ALLOWED_METHODS);
        MHD_add_response_header(response, "Access-Control-Allow-Headers",
                                "Cache-Control, Last-Event-ID");
        MHD_add_response_header(response, "Access-Control-Max-Age", "600");
    }
    const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_NO_CONTENT, response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result StatusServer::Impl::route(MHD_Connection* connection, const char* url) {
    const std::string path = url;
    if (path == "/") {
        MHD_Response* response = MHD_create_response_from_buffer(
            STATUS_PAGE_SIZE, const_cast<unsigned char*>(STATUS_PAGE), MHD_RESPMEM_PERSISTENT);
        return queue(connection, MHD_HTTP_OK, response, "text/html; charset=utf-8");
    }
    if (path == "/favicon.ico") {
        MHD_Response* response = MHD_create_response_from_buffer(
            sizeof FAVICON - 1, const_cast<char*>(FAVICON), MHD_RESPMEM_PERSISTENT);
        MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "max-age=86400");
        return queue(connection, MHD_HTTP_OK, response, "image/svg+xml");
    }
    if (path == "/api/status") {
        return answer(connection, MHD_HTTP_OK, *document.text(), "application/json",
                      options.allowOrigin);
    }
    if (path == "/metrics") {
        return answer(connection, MHD_HTTP_OK,
                      metricsText(*feed.snapshot(), platform::readOwnProcess()),
                      "text/plain; version=0.0.4", options.allowOrigin);
    }
    if (path == "/api/events") {
        return streamEvents(connection);
    }
    return answerError(connection, MHD_HTTP_NOT_FOUND);
}

MHD_Result StatusServer::Impl::streamEvents(MHD_Connection* connection) {
    ClientAddresses::Connection* const record = recordOf(connection);
    const platform::IpAddress client =
        record == nullptr ? platform::IpAddress{} : clientOf(*record);
    if (!takeStreamPlace(client)) {
        return answerError(connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                           "too many event streams from you\n");
    }
    if (eventClients.fetch_add(1) >= options.maxEventClients) {
        eventClients.fetch_sub(1);
        leaveStreamPlace(client);
        return answerError(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "too many event clients\n");
    }
    auto* stream = new EventStream;
    stream->server = this;
    stream->connection = connection;
    stream->client = client;
    uint64_t newest = 0;
    stream->position = broadcast.newest(newest);
    stream->snapshotFirst = newest;
    // A client that connects again after a short break gets what it missed, if the broadcast
    // still holds it, instead of a whole snapshot.
    if (const uint64_t seen = lastEventId(connection, run); seen != 0) {
        if (const auto position = broadcast.after(seen)) {
            stream->position = *position;
            stream->snapshotFirst.reset();
        }
    }
    MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, EVENT_BLOCK,
                                                               readEvents, stream, endEvents);
    if (response == nullptr) {
        endEvents(stream);
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    if (!options.allowOrigin.empty()) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_ACCESS_CONTROL_ALLOW_ORIGIN,
                                options.allowOrigin.c_str());
    }
    // A small send buffer, so that a client that reads nothing soon leaves the stream unable
    // to write, and the stream's time-out ends it.
    if (const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
        platform::limitSendBuffer(info->connect_fd, EVENT_SEND_BUFFER);
    }
    MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, EVENT_STREAM_TIMEOUT_S);
    if (record != nullptr) {
        resume(addresses.uncount(*record));
    }
    return queue(connection, MHD_HTTP_OK, response, "text/event-stream");
}

ssize_t StatusServer::Impl::readEvents(void* context, uint64_t, char* buffer, std::size_t max) {
    auto* stream = static_cast<EventStream*>(context);
    std::size_t filled = 0;
    while (filled < max) {
        if (stream->text && stream->written < stream->text->size()) {
            const std::size_t size = std::min(max - filled, stream->text->size() - stream->written);
            std::copy_n(stream->text->data() + stream->written, size, buffer + filled);
            stream->written += size;
            filled += size;
            continue;
        }
        bool ended = false;
        // Only a stream that sends nothing now may sleep: the library then asks again once
        // the broadcast resumed it.
        if (!stream->server->refill(*stream, filled == 0, ended)) {
            if (ended && filled == 0) {
                return MHD_CONTENT_READER_END_OF_STREAM;
            }
            break;
        }
    }
    return static_cast<ssize_t>(filled);
}

bool StatusServer::Impl::refill(EventStream& stream, bool mayPark, bool& ended) {
    stream.written = 0;
    if (stream.snapshotFirst) {
        stream.text = snapshotEvent(*stream.snapshotFirst);
        stream.snapshotFirst.reset();
        return true;
    }
    const EventBroadcast::Next next = broadcast.take(stream.position, mayPark ? &stream : nullptr);
    switch (next.kind) {
        case EventBroadcast::Next::Text:
            stream.text = next.text;
            return true;
        case EventBroadcast::Next::Snapshot:
            stream.snapshotFirst = next.sequence;
            return refill(stream, mayPark, ended);
        case EventBroadcast::Next::Ended:
            ended = true;
            break;
        case EventBroadcast::Next::Nothing:
            break;
    }
    stream.text.reset();
    return false;
}

std::shared_ptr<const std::string> StatusServer::Impl::snapshotEvent(uint64_t sequence) {
    const std::shared_ptr<const std::string> text = document.text();
    const MutexLock held(eventLock);
    if (!event || eventOfText != text || eventSequence != sequence) {
        event = std::make_shared<const std::string>(sseEvent(run, sequence, "snapshot", *text));
        eventOfText = text;
        eventSequence = sequence;
    }
    return event;
}

void StatusServer::Impl::endEvents(void* context) {
    auto* stream = static_cast<EventStream*>(context);
    stream->server->broadcast.forget(stream);
    stream->server->eventClients.fetch_sub(1);
    stream->server->leaveStreamPlace(stream->client);
    delete stream;
}

bool StatusServer::Impl::takeStreamPlace(const platform::IpAddress& client) {
    const MutexLock held(streamsLock);
    uint32_t& streams = streamsByClient[client];
    if (streams >= streamsPerClient) {
        if (streams == 0) {
            streamsByClient.erase(client);
        }
        return false;
    }
    ++streams;
    return true;
}

void StatusServer::Impl::leaveStreamPlace(const platform::IpAddress& client) {
    const MutexLock held(streamsLock);
    const auto found = streamsByClient.find(client);
    if (found != streamsByClient.end() && --found->second == 0) {
        streamsByClient.erase(found);
    }
}

StatusServer::StatusServer(const StatusFeed& feed, StatusServerOptions options)
    : impl(std::make_unique<Impl>(feed, std::move(options))) {}

StatusServer::~StatusServer() {
    stop();
}

bool StatusServer::start() {
    const auto listenAddress = resolveListenAddress(impl->options.address, impl->options.port);
    if (!listenAddress) {
        return false;
    }
    // SO_REUSEADDR alone, the library's default: a restart binds while old connections linger, and
    // a second reflector on the same port fails instead of sharing the requests.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
    if (listenAddress->ipv6) {
        flags |= MHD_USE_IPv6;
    }
    impl->daemon = MHD_start_daemon(
        flags, impl->options.port, &Impl::acceptFrom, impl.get(), &Impl::handle, impl.get(),
        MHD_OPTION_SOCK_ADDR, listenAddress->address(), MHD_OPTION_CONNECTION_LIMIT,
        static_cast<unsigned>(impl->options.maxConnections) + SHED_ROOM,
        MHD_OPTION_NOTIFY_CONNECTION, &Impl::notifyConnection, impl.get(),
        MHD_OPTION_NOTIFY_COMPLETED, &Impl::requestCompleted, impl.get(),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, CONNECTION_MEMORY, MHD_OPTION_CONNECTION_TIMEOUT,
        IDLE_TIMEOUT_S, MHD_OPTION_UNESCAPE_CALLBACK, &unescapeKeepingLength, nullptr,
        MHD_OPTION_END);
    if (impl->daemon == nullptr) {
        return false;
    }
    impl->broadcast.start();
    impl->heads.start([impl = impl.get()] {
        for (ClientAddresses::Connection* overdue :
             impl->addresses.takeOverdue(ClientAddresses::Clock::now())) {
            Impl::resume(overdue);
        }
    });
    return true;
}

void StatusServer::stop() {
    if (impl->daemon == nullptr) {
        return;
    }
    // Every sleeping stream and waiting request resumes and ends before the library may stop;
    // the thread that resumes overdue ones stops first, so that none is resumed after.
    impl->broadcast.stop();
    impl->heads.stop();
    for (ClientAddresses::Connection* waiting : impl->addresses.takeAllForStop()) {
        Impl::resume(waiting);
    }
    MHD_stop_daemon(impl->daemon);
    impl->daemon = nullptr;
}

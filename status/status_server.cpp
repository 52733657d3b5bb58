#include "status/status_server.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "status/metrics_text.h"
#include "status/status_json.h"
#include "status/status_page.h"

namespace {

constexpr std::size_t LONGEST_REQUEST_BODY = 1024;
constexpr time_t READ_TIMEOUT_S = 5;
constexpr time_t WRITE_TIMEOUT_S = 5;
constexpr int EVENT_WAIT_MS = 1000;
// A comment line this often keeps a quiet stream open through proxies and finds dead clients.
constexpr int KEEP_ALIVE_EVERY_WAITS = 15;
// How long stop() waits, in milliseconds, for the server's thread to begin listening.
constexpr int STOP_WAITS = 5000;

std::string sseEvent(const std::string& type, const std::string& data) {
    return "event: " + type + "\ndata: " + data + "\n\n";
}

}  // namespace

struct StatusServer::Impl {
    Impl(const StatusFeed& feed_, std::string address_, uint16_t port_, bool showAddresses_)
        : feed(feed_), address(std::move(address_)), port(port_), showAddresses(showAddresses_) {}

    void routes();
    void streamEvents(httplib::Response& response);

    const StatusFeed& feed;
    std::string address;
    uint16_t port;
    bool showAddresses;
    httplib::Server server;
    std::thread thread;
    std::atomic<int> eventClients{0};
    std::atomic<bool> stopping{false};
    std::atomic<bool> listenEnded{false};
};

void StatusServer::Impl::routes() {
    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(reinterpret_cast<const char*>(STATUS_PAGE), STATUS_PAGE_SIZE,
                             "text/html; charset=utf-8");
    });
    server.Get("/api/status", [this](const httplib::Request&, httplib::Response& response) {
        const auto snapshot = feed.snapshot();
        response.set_header("Cache-Control", "no-store");
        response.set_content(jsonText(statusJson(*snapshot, showAddresses)), "application/json");
    });
    server.Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(metricsText(*feed.snapshot()), "text/plain; version=0.0.4");
    });
    server.Get("/api/events", [this](const httplib::Request&, httplib::Response& response) {
        streamEvents(response);
    });
    // Before the routing, so that no body of another method is ever read.
    server.set_pre_routing_handler(
        [](const httplib::Request& request, httplib::Response& response) {
            if (request.method == "GET" || request.method == "HEAD") {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            response.status = 405;
            response.set_header("Allow", "GET");
            response.set_content("only GET\n", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        });
    server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (response.body.empty()) {
            response.set_content(std::to_string(response.status) + "\n", "text/plain");
        }
    });
}

void StatusServer::Impl::streamEvents(httplib::Response& response) {
    if (eventClients.fetch_add(1) >= EVENT_CLIENTS) {
        eventClients.fetch_sub(1);
        response.status = 503;
        response.set_content("too many event clients\n", "text/plain");
        return;
    }
    struct Stream {
        uint64_t sequence = 0;
        bool snapshotSent = false;
        int quietWaits = 0;
    };
    auto stream = std::make_shared<Stream>();
    stream->sequence = feed.lastSequence();
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, stream](std::size_t, httplib::DataSink& sink) {
            if (stopping) {
                return false;
            }
            if (!stream->snapshotSent) {
                stream->snapshotSent = true;
                const std::string text =
                    sseEvent("snapshot", jsonText(statusJson(*feed.snapshot(), showAddresses)));
                return sink.write(text.data(), text.size());
            }
            bool missed = false;
            const auto events = feed.eventsAfter(stream->sequence, EVENT_WAIT_MS, missed);
            std::string text;
            if (missed) {
                text += sseEvent("snapshot", jsonText(statusJson(*feed.snapshot(), showAddresses)));
            }
            for (const StatusEvent& event : events) {
                text += sseEvent(event.type, jsonText(eventJson(event, showAddresses)));
            }
            if (text.empty() && ++stream->quietWaits >= KEEP_ALIVE_EVERY_WAITS) {
                stream->quietWaits = 0;
                text = ": keep-alive\n\n";
            }
            return text.empty() || sink.write(text.data(), text.size());
        },
        [this](bool) { eventClients.fetch_sub(1); });
}

StatusServer::StatusServer(const StatusFeed& feed, std::string address, uint16_t port,
                           bool showAddresses)
    : impl(std::make_unique<Impl>(feed, std::move(address), port, showAddresses)) {}

StatusServer::~StatusServer() {
    stop();
}

bool StatusServer::start() {
    httplib::Server& server = impl->server;
    server.new_task_queue = [] { return new httplib::ThreadPool(WORKER_THREADS); };
    server.set_payload_max_length(LONGEST_REQUEST_BODY);
    server.set_read_timeout(READ_TIMEOUT_S);
    server.set_write_timeout(WRITE_TIMEOUT_S);
    server.set_keep_alive_timeout(READ_TIMEOUT_S);
    // Without SO_REUSEPORT, which the library would set: a second reflector on the same port
    // must fail to bind instead of having the kernel share the requests between the two.
    // SO_REUSEADDR alone still lets a restart bind while old connections linger.
    server.set_socket_options([](socket_t sock) {
        const int on = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    });
    impl->routes();
    if (!server.bind_to_port(impl->address, impl->port)) {
        return false;
    }
    impl->thread = std::thread([this] {
        impl->server.listen_after_bind();
        impl->listenEnded = true;
    });
    return true;
}

void StatusServer::stop() {
    if (!impl->thread.joinable()) {
        return;
    }
    impl->stopping = true;
    // The library's stop() does nothing before its thread has begun to listen, and that
    // thread would then listen for ever: wait for it to begin, or to have ended.
    for (int waits = 0; !impl->server.is_running() && !impl->listenEnded && waits < STOP_WAITS;
         ++waits) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    impl->server.stop();
    impl->thread.join();
}

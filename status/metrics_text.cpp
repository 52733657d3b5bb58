#include "status/metrics_text.h"

#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include <algorithm>
#include <limits>
#include <sstream>
#include <tuple>
#include <vector>

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

// Makes a family of one sample without labels. Only Gauge and Counter fit: any other type would
// have its value put in the counter field, where the serializer would not look for it, so the
// histogram is built by its own function.
MetricFamily single(const char* name, const char* help, MetricType type, double value) {
    ClientMetric metric;
    if (type == MetricType::Gauge) {
        metric.gauge.value = value;
    } else {
        metric.counter.value = value;
    }
    return MetricFamily{name, help, type, {metric}};
}

// A double holds whole numbers exactly up to 2^53 (about 9.0e15); a counter beyond that would be
// rounded.
MetricFamily counter(const char* name, const char* help, uint64_t value) {
    return single(name, help, MetricType::Counter, static_cast<double>(value));
}

// One family with a `kind` label lets a query add up the kinds or pick one. The status count is
// also given alone, as tarnwell_status_requests_total, so the two must not be added together.
MetricFamily receivedByKind(const CounterValues& counters) {
    MetricFamily family{"tarnwell_datagrams_received_total",
                        "Datagrams received, by kind",
                        MetricType::Counter,
                        {}};
    // The kinds are a fixed list, so each series is there from the first scrape, at 0 if nothing
    // of its kind came. A query then sees the step from 0 to 1.
    const std::pair<const char*, uint64_t> kinds[] = {{"poll", counters.pollsReceived},
                                                      {"unlink", counters.unlinksReceived},
                                                      {"data", counters.dataReceived},
                                                      {"status", counters.statusRequests},
                                                      {"other", counters.otherReceived}};
    for (const auto& [kind, value] : kinds) {
        ClientMetric metric;
        metric.label.push_back({"kind", kind});
        metric.counter.value = static_cast<double>(value);
        family.metric.push_back(metric);
    }
    return family;
}

// The same index picks the name and the count, so REFUSAL_REASON_NAMES and `refusedBy` must keep
// the same order and both cover REFUSAL_REASONS. The names are label values: changing one ends its
// series and begins another.
MetricFamily refusalsByReason(const CounterValues& counters) {
    MetricFamily family{
        "tarnwell_refusals_total", "Datagrams refused, by reason", MetricType::Counter, {}};
    for (std::size_t reason = 0; reason < REFUSAL_REASONS; ++reason) {
        ClientMetric metric;
        metric.label.push_back({"reason", REFUSAL_REASON_NAMES[reason]});
        metric.counter.value = static_cast<double>(counters.refusedBy[reason]);
        family.metric.push_back(metric);
    }
    return family;
}

// The value is a constant 1 because the facts are in the labels. A query can multiply another
// metric by it to attach the version without changing the result.
MetricFamily buildInfo(const std::string& version, const std::string& build) {
    ClientMetric metric;
    metric.label.push_back({"version", version});
    metric.label.push_back({"build", build});
    metric.gauge.value = 1;
    return MetricFamily{
        "tarnwell_build_info", "The version running, as a label", MetricType::Gauge, {metric}};
}

// These names carry no tarnwell prefix because they are the standard ones of the Prometheus client
// libraries, which common dashboards look for. CPU time is the one counter among them, as it only
// grows; the rest are readings of the moment, or fixed like the start time.
void addProcessMetrics(std::vector<MetricFamily>& families, const platform::OwnProcess& process) {
    families.push_back(single("process_cpu_seconds_total", "User and system CPU time spent",
                              MetricType::Counter, process.cpuSeconds));
    families.push_back(single("process_resident_memory_bytes", "Resident memory size",
                              MetricType::Gauge, static_cast<double>(process.residentBytes)));
    families.push_back(single("process_virtual_memory_bytes", "Virtual memory size",
                              MetricType::Gauge, static_cast<double>(process.virtualBytes)));
    families.push_back(single("process_open_fds", "Open file descriptors", MetricType::Gauge,
                              static_cast<double>(process.openDescriptors)));
    families.push_back(single("process_max_fds", "Most file descriptors the process may open",
                              MetricType::Gauge, static_cast<double>(process.maxDescriptors)));
    families.push_back(single("process_start_time_seconds",
                              "Start time of the process since 1970, in seconds", MetricType::Gauge,
                              process.startTimeSeconds));
}

template <const auto& Bounds>
MetricFamily histogramFamily(const char* name, const char* help,
                             const Histogram<Bounds>& histogram) {
    ClientMetric metric;
    metric.histogram.sample_count = histogram.total;
    metric.histogram.sample_sum = histogram.sum;
    uint64_t cumulative = 0;
    for (std::size_t i = 0; i < Histogram<Bounds>::BUCKETS; ++i) {
        cumulative += histogram.counts[i];
        metric.histogram.bucket.push_back({cumulative, Histogram<Bounds>::BOUNDS[i]});
    }
    metric.histogram.bucket.push_back({histogram.total, std::numeric_limits<double>::infinity()});
    return MetricFamily{name, help, MetricType::Histogram, {metric}};
}

MetricFamily oversByRadioModel(const OverHistograms& overs) {
    MetricFamily family{"tarnwell_overs_by_radio_model_total",
                        "Overs ended, by the radio model their data channel named (its type's "
                        "code when no source names it; unknown when it named none)",
                        MetricType::Counter,
                        {}};
    for (const auto& [model, count] : overs.byRadioModel) {
        ClientMetric metric;
        metric.label.push_back({"model", model});
        metric.counter.value = static_cast<double>(count);
        family.metric.push_back(metric);
    }
    ClientMetric unknown;
    unknown.label.push_back({"model", "unknown"});
    unknown.counter.value = static_cast<double>(overs.withoutRadioModel);
    family.metric.push_back(unknown);
    return family;
}

MetricFamily linkedByFamily(const StatusSnapshot::StationRows& stations) {
    MetricFamily family{"tarnwell_linked_stations_by_family",
                        "Stations linked now, by address family",
                        MetricType::Gauge,
                        {}};
    for (const AddressFamily known : {AddressFamily::Ipv4, AddressFamily::Ipv6}) {
        ClientMetric metric;
        metric.label.push_back({"family", std::string(familyName(known))});
        metric.gauge.value = static_cast<double>(
            std::count_if(stations.begin(), stations.end(),
                          [known](const auto& station) { return station->family == known; }));
        family.metric.push_back(metric);
    }
    return family;
}

// Each link by the name the operator gave it in the links file.
std::vector<MetricFamily> linkFamilies(const std::vector<LinkStatus>& links) {
    MetricFamily up{
        "tarnwell_link_up", "1 while a link to another reflector is up", MetricType::Gauge, {}};
    MetricFamily frames{"tarnwell_link_frames_total",
                        "Data frames through a link, by direction",
                        MetricType::Counter,
                        {}};
    MetricFamily roundTrip{"tarnwell_link_round_trip_seconds",
                           "Time from a link's last answered poll to its answer",
                           MetricType::Gauge,
                           {}};
    // Each link adds one sample to `up`, two to `frames` and at most one to `roundTrip`. The name
    // is the only thing that tells links apart, so two links of one name would give the same
    // series twice.
    for (const LinkStatus& link : links) {
        ClientMetric metric;
        metric.label.push_back({"link", link.name});
        metric.gauge.value = link.up ? 1 : 0;
        up.metric.push_back(metric);
        for (const auto& [direction, count] :
             {std::pair{"in", link.framesIn}, std::pair{"out", link.framesOut}}) {
            ClientMetric counted;
            counted.label = {{"link", link.name}, {"direction", direction}};
            counted.counter.value = static_cast<double>(count);
            frames.metric.push_back(counted);
        }
        // A link without a measured round trip gets no sample, since a 0 would read as an instant
        // answer.
        if (link.roundTripUs) {
            ClientMetric timed;
            timed.label.push_back({"link", link.name});
            // Microseconds to seconds: 25000 becomes 0.025.
            timed.gauge.value = static_cast<double>(*link.roundTripUs) / 1e6;
            roundTrip.metric.push_back(timed);
        }
    }
    return {up, frames, roundTrip};
}

// Each room of rooms by DG-ID by its number: at most 100 label values.
std::vector<MetricFamily> roomFamilies(const std::vector<RoomStatus>& rooms) {
    MetricFamily stations{
        "tarnwell_room_stations", "Stations in a room by DG-ID", MetricType::Gauge, {}};
    MetricFamily listeners{"tarnwell_room_listeners",
                           "Stations that listen to a room by their options from another",
                           MetricType::Gauge,
                           {}};
    MetricFamily active{"tarnwell_room_transmission_active",
                        "1 while a transmission is in progress in a room",
                        MetricType::Gauge,
                        {}};
    MetricFamily transmissions{"tarnwell_room_transmissions_total",
                               "Transmissions started in a room",
                               MetricType::Counter,
                               {}};
    for (const RoomStatus& room : rooms) {
        const std::vector<prometheus::ClientMetric::Label> label{
            {"room", std::to_string(room.number)}};
        // One sample object serves the three gauges: push_back() copies it, so changing the value
        // afterwards leaves the earlier families as they were. The label stays the same
        // throughout.
        ClientMetric metric;
        metric.label = label;
        metric.gauge.value = room.stations;
        stations.metric.push_back(metric);
        metric.gauge.value = room.listeners;
        listeners.metric.push_back(metric);
        metric.gauge.value = room.transmission ? 1 : 0;
        active.metric.push_back(metric);
        // The counter gets a fresh sample, so that it does not carry the last gauge value along.
        ClientMetric counted;
        counted.label = label;
        counted.counter.value = static_cast<double>(room.transmissions);
        transmissions.metric.push_back(counted);
    }
    return {stations, listeners, active, transmissions};
}

// The datagrams the sender threads could not send in time, by why.
MetricFamily datagramsDropped(const CounterValues& c) {
    MetricFamily family{"tarnwell_datagrams_dropped_total",
                        "Datagrams to stations not sent: late (they waited more than 500 ms for a "
                        "sender thread) or kept from a full queue",
                        MetricType::Counter,
                        {}};
    // The first pair is spelled out to give the list its element type; the second can then be
    // plain braces. Both reasons are reported even at 0.
    for (const auto& [reason, value] :
         {std::pair{"late", c.datagramsDroppedLate}, {"queue_full", c.datagramsDroppedQueueFull}}) {
        prometheus::ClientMetric metric;
        metric.label = {{"reason", reason}};
        metric.counter.value = static_cast<double>(value);
        family.metric.push_back(std::move(metric));
    }
    return family;
}

// The room's bus: whether this node is on it, the other nodes, the frames each way.
std::vector<MetricFamily> clusterFamilies(const ClusterStatus& cluster) {
    MetricFamily frames{"tarnwell_cluster_frames_total",
                        "Data frames through the cluster bus, by direction and what became of them",
                        MetricType::Counter,
                        {}};
    // Six fixed series, of which "out" has two outcomes and "in" has four. The labels must differ
    // in at least one value per row, or two rows would become the same series.
    for (const auto& [direction, outcome, value] :
         {std::tuple{"out", "published", cluster.framesOut},
          std::tuple{"in", "delivered", cluster.framesIn},
          std::tuple{"out", "dropped", cluster.droppedOut},
          std::tuple{"in", "dropped", cluster.droppedIn},
          std::tuple{"in", "rejected", cluster.rejected},
          std::tuple{"in", "duplicate", cluster.duplicates}}) {
        prometheus::ClientMetric metric;
        metric.label = {{"direction", direction}, {"outcome", outcome}};
        metric.counter.value = static_cast<double>(value);
        frames.metric.push_back(std::move(metric));
    }
    // Any state other than exactly "connected" reports 0. `nodes` lists the others, so 1 is added
    // for this node: two others heard give 3, and a node alone gives 1.
    return {single("tarnwell_cluster_connected", "1 while this node is connected to the bus",
                   MetricType::Gauge, cluster.state == "connected" ? 1 : 0),
            single("tarnwell_cluster_nodes",
                   "Nodes of the room: this one and the others heard in the last 30 s",
                   MetricType::Gauge, static_cast<double>(cluster.nodes.size() + 1)),
            single("tarnwell_cluster_room_stations", "Stations linked to every node of the room",
                   MetricType::Gauge, static_cast<double>(cluster.roomStations)),
            std::move(frames)};
}

}  // namespace

std::string metricsText(const StatusSnapshot& snapshot,
                        const std::optional<platform::OwnProcess>& process) {
    const CounterValues& c = snapshot.counters;
    const bool talking = snapshot.transmission && snapshot.transmission->endedBy.empty();
    std::vector<MetricFamily> families = {
        buildInfo(snapshot.version, snapshot.build),
        single("tarnwell_start_time_seconds", "Start time of the reflector since 1970, in seconds",
               MetricType::Gauge, static_cast<double>(snapshot.startedMs) / 1000.0),
        single("tarnwell_transmission_active", "1 while a transmission is in progress",
               MetricType::Gauge, talking ? 1 : 0),
        single("tarnwell_linked_stations", "Stations linked now", MetricType::Gauge,
               snapshot.linkedStations),
        linkedByFamily(*snapshot.stations),
        receivedByKind(c),
        counter("tarnwell_frames_relayed_total", "Data frames relayed", c.framesRelayed),
        counter("tarnwell_datagrams_sent_total", "Datagrams sent", c.datagramsSent),
        counter("tarnwell_send_errors_total", "Sends that failed", c.sendErrors),
        counter("tarnwell_polls_sent_total", "Polls sent", c.pollsSent),
        counter("tarnwell_status_requests_total", "Status requests received", c.statusRequests),
        counter("tarnwell_transmissions_total", "Transmissions started", c.transmissions),
        single("tarnwell_transmission_seconds_total", "Time spent in transmissions",
               MetricType::Counter, static_cast<double>(c.transmissionMs) / 1000.0),
        counter("tarnwell_watchdog_expiries_total", "Transmissions ended by the watchdog",
                c.watchdogExpiries),
        counter("tarnwell_refused_total", "Datagrams refused by the access lists or the caps",
                c.refused),
        refusalsByReason(c),
        counter("tarnwell_rate_limited_total", "Datagrams dropped over a rate limit",
                c.rateLimited),
        counter("tarnwell_talk_timeouts_total", "Transmissions cut by the talk time-out",
                c.talkTimeouts),
        counter("tarnwell_frames_held_back_total", "Frames dropped while another station talked",
                c.framesHeldBack),
        counter("tarnwell_unreachable_total",
                "Stations removed because their addresses answered unreachable", c.unreachable),
        datagramsDropped(c),
        histogramFamily("tarnwell_fan_out_seconds",
                        "Time the main loop spends on one frame's fan-out: its sends, or with "
                        "sender threads handing it to them",
                        snapshot.fanOut),
        histogramFamily("tarnwell_over_jitter_milliseconds",
                        "Arrival jitter of each over that ended, as RFC 3550 measures it against "
                        "100 ms a frame",
                        snapshot.overs.jitterMs),
        histogramFamily("tarnwell_over_frames_lost_ratio",
                        "Share of each ended over's expected frames that were lost",
                        snapshot.overs.lossShare),
        oversByRadioModel(snapshot.overs),
    };
    if (!snapshot.links.empty()) {
        for (MetricFamily& family : linkFamilies(snapshot.links)) {
            families.push_back(std::move(family));
        }
    }
    if (snapshot.rooms) {
        for (MetricFamily& family : roomFamilies(*snapshot.rooms)) {
            families.push_back(std::move(family));
        }
    }
    if (snapshot.cluster) {
        for (MetricFamily& family : clusterFamilies(*snapshot.cluster)) {
            families.push_back(std::move(family));
        }
    }
    if (process) {
        addProcessMetrics(families, *process);
    }
    std::ostringstream text;
    prometheus::TextSerializer().Serialize(text, families);
    return text.str();
}

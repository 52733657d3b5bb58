#include "status/metrics_text.h"

#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include <limits>
#include <sstream>
#include <vector>

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

MetricFamily single(const char* name, const char* help, MetricType type, double value) {
    ClientMetric metric;
    if (type == MetricType::Gauge) {
        metric.gauge.value = value;
    } else {
        metric.counter.value = value;
    }
    return MetricFamily{name, help, type, {metric}};
}

MetricFamily counter(const char* name, const char* help, uint64_t value) {
    return single(name, help, MetricType::Counter, static_cast<double>(value));
}

MetricFamily receivedByKind(const CounterValues& counters) {
    MetricFamily family{"tarnwell_datagrams_received_total",
                        "Datagrams received, by kind",
                        MetricType::Counter,
                        {}};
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

MetricFamily fanOutHistogram(const FanOutHistogram& histogram) {
    ClientMetric metric;
    metric.histogram.sample_count = histogram.total;
    metric.histogram.sample_sum = histogram.sumSeconds;
    uint64_t cumulative = 0;
    for (std::size_t i = 0; i < FanOutHistogram::BUCKETS; ++i) {
        cumulative += histogram.counts[i];
        metric.histogram.bucket.push_back({cumulative, FanOutHistogram::BOUNDS_SECONDS[i]});
    }
    metric.histogram.bucket.push_back({histogram.total, std::numeric_limits<double>::infinity()});
    return MetricFamily{"tarnwell_fan_out_seconds",
                        "Time the main loop spends on one frame's fan-out: its sends, or with "
                        "sender threads handing it to them",
                        MetricType::Histogram,
                        {metric}};
}

}  // namespace

std::string metricsText(const StatusSnapshot& snapshot) {
    const CounterValues& c = snapshot.counters;
    const std::vector<MetricFamily> families = {
        single("tarnwell_linked_stations", "Stations linked now", MetricType::Gauge,
               snapshot.linkedStations),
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
        counter("tarnwell_rate_limited_total", "Datagrams dropped over a rate limit",
                c.rateLimited),
        counter("tarnwell_talk_timeouts_total", "Transmissions cut by the talk time-out",
                c.talkTimeouts),
        counter("tarnwell_frames_held_back_total", "Frames dropped while another station talked",
                c.framesHeldBack),
        counter("tarnwell_unreachable_total",
                "Stations removed because their addresses answered unreachable", c.unreachable),
        fanOutHistogram(snapshot.fanOut),
    };
    std::ostringstream text;
    prometheus::TextSerializer().Serialize(text, families);
    return text.str();
}

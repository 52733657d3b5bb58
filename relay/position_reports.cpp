#include "relay/position_reports.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace {

// Degrees as APRS writes them, `degreeDigits` of degrees and minutes to the hundredth, the
// last `leftOut` digits as spaces.
std::string coordinate(double degrees, int degreeDigits, uint8_t leftOut) {
    const double whole = std::fabs(degrees);
    int wholeDegrees = static_cast<int>(whole);
    int hundredths = static_cast<int>(std::lround((whole - wholeDegrees) * 6000));
    if (hundredths == 6000) {
        ++wholeDegrees;
        hundredths = 0;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%0*d%02d.%02d", degreeDigits, wholeDegrees, hundredths / 100,
                  hundredths % 100);
    std::string out = text;
    for (auto place = out.rbegin(); place != out.rend() && leftOut > 0; ++place) {
        if (*place != '.') {
            *place = ' ';
            --leftOut;
        }
    }
    return out;
}

}  // namespace

bool isAprsSource(const std::string& callsign) {
    const std::size_t hyphen = callsign.find('-');
    const std::string base = callsign.substr(0, hyphen);
    const auto alnum = [](char c) {
        return std::isupper(static_cast<unsigned char>(c)) ||
               std::isdigit(static_cast<unsigned char>(c));
    };
    if (base.empty() || base.size() > 6 || !std::all_of(base.begin(), base.end(), alnum)) {
        return false;
    }
    if (hyphen == std::string::npos) {
        return true;
    }
    const std::string ssid = callsign.substr(hyphen + 1);
    if (ssid.empty() || ssid.size() > 2 || ssid[0] == '0' ||
        !std::all_of(ssid.begin(), ssid.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        return false;
    }
    return std::stoi(ssid) <= 15;
}

PositionReports::PositionReports(std::string gate_, std::string comment_, uint32_t intervalSeconds)
    : gate(std::move(gate_)),
      comment(std::move(comment_)),
      intervalMs(uint64_t{std::max(intervalSeconds, LEAST_INTERVAL_SECONDS)} * 1000) {}

std::optional<std::string> PositionReports::lineFor(const std::string& callsign,
                                                    const OverRadio::Position& position,
                                                    uint64_t nowMs) {
    if (!isAprsSource(callsign)) {
        return std::nullopt;
    }
    const auto sent = lastSentMs.find(callsign);
    if (sent != lastSentMs.end()) {
        if (nowMs - sent->second < intervalMs) {
            return std::nullopt;
        }
        sent->second = nowMs;
    } else {
        if (order.size() >= CALLSIGNS_KEPT) {
            lastSentMs.erase(order.front());
            order.pop_front();
        }
        lastSentMs.emplace(callsign, nowMs);
        order.push_back(callsign);
    }
    const uint8_t leftOut = std::min<uint8_t>(position.digitsLeftOut, 4);
    return callsign + ">APRS,TCPIP*,qAS," + gate + ":!" +
           coordinate(position.latitude, 2, leftOut) + (position.latitude < 0 ? "S" : "N") + "/" +
           coordinate(position.longitude, 3, leftOut) + (position.longitude < 0 ? "W" : "E") + "[" +
           comment;
}

#include "relay/kept_out.h"

#include <algorithm>
#include <cctype>

#include "network/packets.h"
#include "policy/access_list.h"
#include "policy/callsign_forms.h"
#include "support/log.h"

namespace {

// The callsign as the log shows it; a field that is no plain callsign also as its ten bytes
// and the callsign that the rules matched.
std::string refusedCallsignText(const char* field) {
    const std::string printable = ysf::printableCallsign(field);
    const std::string bare = normalisedCallsign(field);
    const std::string trimmed = trimmedCallsign(printable.c_str());
    // The sizes are compared first because `std::equal` is given no end for `bare` and would read
    // past it. If the field prints as "ab1cd" and the rules matched "AB1CD", it is plain and shown
    // as printed; if it prints as "AB1CD-X" and they matched "AB1CD", the sizes 7 and 5 differ and
    // both forms are shown.
    const bool plain = trimmed.size() == bare.size() &&
                       std::equal(trimmed.begin(), trimmed.end(), bare.begin(), [](char a, char b) {
                           // The cast is needed because `std::toupper` is undefined for a negative
                           // `char`, which a byte above 127 may be.
                           return std::toupper(static_cast<unsigned char>(a)) == b;
                       });
    return plain ? printable : quotedField(field) + " as " + (bare.empty() ? "nothing" : bare);
}

// The summaries of the lines that name a sender, past the first few of a minute.
const LogSummary LOOP_SUMMARY{"Dropped", "frames seen twice within 1 s", ": a loop in the network"};
const LogSummary HELD_BACK_SUMMARY{"Held back", "transmissions", " while others talked"};

}  // namespace

void KeptOut::refused(const Datagram& datagram, const char* callsignField,
                      const AccessPolicy::Refusal& refusal, const Sender* gateway, uint64_t nowMs) {
    const bool byRule = refusal.rule != nullptr;
    refused(datagram, callsignField, byRule ? RefusalReason::BlockList : RefusalReason::AllowList,
            byRule ? refusal.rule->text : "", AccessPolicy::describe(refusal, true), gateway, nowMs,
            byRule ? "a block list rule" : "not on the allow list",
            AccessPolicy::describe(refusal, false));
}

void KeptOut::refusedRadio(const Datagram& frame, const char* radioCallsign,
                           const AccessPolicy::Refusal& refusal, const Sender& gateway,
                           uint64_t nowMs) {
    // The network header named another: the log says which field the list refused.
    const std::string field = "the radio's own callsign, in its data channel: ";
    refused(frame, radioCallsign, RefusalReason::BlockList, refusal.rule->text,
            field + AccessPolicy::describe(refusal, true), &gateway, nowMs,
            field + "a block list rule", field + AccessPolicy::describe(refusal, false));
}

void KeptOut::counted(RefusalReason reason) {
    ++counts.refused;
    ++counts.refusedBy[static_cast<std::size_t>(reason)];
}

void KeptOut::refused(const Datagram& datagram, const char* callsignField, RefusalReason reason,
                      const std::string& rule, const std::string& why, const Sender* gateway,
                      uint64_t nowMs, const std::string& summarisedAs,
                      const std::string& whyWithoutPaths) {
    counted(reason);
    const char* const kind = datagram.hasTag(ysf::DATA_TAG) ? "frames" : "polls";
    const SourceKey source = gateway != nullptr ? gateway->key() : SourceKey(datagram.sender);
    if (refusalLog.shouldLog(source, kind, summarisedAs.empty() ? why : summarisedAs, nowMs)) {
        logWrite(LOG_WARNING, "Refusing %s (%s): %s", refusedCallsignText(callsignField).c_str(),
                 (gateway != nullptr ? senderText(*gateway) : datagram.sender.text()).c_str(),
                 why.c_str());
        publisher.refused(callsignField, datagram.sender, gateway, rule,
                          whyWithoutPaths.empty() ? why : whyWithoutPaths, why, nowMs);
    }
}

void KeptOut::refusedToLink(const Datagram& poll, const char* callsignField,
                            const StationAdmission::Verdict& verdict, uint64_t nowMs) {
    switch (verdict.kind) {
        case StationAdmission::Verdict::Kind::Link:
            break;
        case StationAdmission::Verdict::Kind::Refused:
            refused(poll, callsignField, verdict.refusal, nullptr, nowMs);
            break;
        case StationAdmission::Verdict::Kind::Churning:
            // Said as the block begins and ends, not per source: the ports are without number.
            counted(RefusalReason::LinkChurn);
            break;
        case StationAdmission::Verdict::Kind::TooManyAtAddress:
            refused(poll, callsignField, RefusalReason::PerAddress, "",
                    "too many stations at this address (MaxStationsPerAddress)", nullptr, nowMs);
            break;
        case StationAdmission::Verdict::Kind::TableFull:
            refused(poll, callsignField, RefusalReason::TableFull, "",
                    "the table is full (MaxStations)", nullptr, nowMs);
            break;
    }
}

void KeptOut::linkOverRate(const std::string& name, uint32_t frameRate) {
    ++counts.rateLimited;
    logWriteLimited(LOG_WARNING, "Dropping frames from link %s over its rate limit of %u a second",
                    name.c_str(), frameRate);
}

void KeptOut::rateLimited(RateLimits& limits, const Endpoint& sender, bool said, const char* what,
                          uint64_t nowMs) {
    ++counts.rateLimited;
    sayRateLimits(limits);
    if (said) {
        publisher.rateLimited(sender, what, nowMs);
    }
}

void KeptOut::sayRateLimits(RateLimits& limits) {
    for (const RateLimits::Warning& warning : limits.takeWarnings()) {
        if (warning.atDrop) {
            logWrite(LOG_WARNING,
                     "Dropping %s from %s over its rate limit (%u dropped in the last 60 s)",
                     warning.what, warning.source.text().c_str(), warning.dropped);
        } else {
            logWrite(LOG_WARNING,
                     "Dropping %s from %s over its rate limit (%u dropped in %.1f s, the last "
                     "%.1f s ago)",
                     warning.what, warning.source.text().c_str(), warning.dropped,
                     static_cast<double>(warning.spanMs) / 1000.0,
                     static_cast<double>(warning.agoMs) / 1000.0);
        }
    }
}

void KeptOut::heldBack(const Sender& sender, const char* sourceField, const char* talkerField,
                       bool anew, uint64_t nowMs) {
    ++counts.framesHeldBack;
    if (anew) {
        const std::string talker = trimmedCallsign(ysf::printableCallsign(talkerField).c_str());
        logWriteSummed(HELD_BACK_SUMMARY, LOG_WARNING, "Holding back %s (%s) while %s talks",
                       ysf::printableCallsign(sender.callsign()).c_str(),
                       senderText(sender).c_str(), talker.c_str());
        publisher.heldBack(sender, sourceField, talker, nowMs);
    }
}

void KeptOut::frameKeptOut(const FrameVerdict& verdict, const Datagram& frame, const Sender& sender,
                           const char* talkerField, uint64_t nowMs) {
    const auto packet = frame.buffer();
    const char* const source = reinterpret_cast<const char*>(packet.data() + ysf::SOURCE_OFFSET);
    switch (verdict.kind) {
        case FrameVerdict::Kind::Relay:
        case FrameVerdict::Kind::Dropped:
            break;
        case FrameVerdict::Kind::CameRound:
            if (verdict.sayLoop) {
                cameRound(sender);
            }
            break;
        case FrameVerdict::Kind::Refused:
            if (verdict.refusedRadioCallsign[0] != '\0') {
                refusedRadio(frame, verdict.refusedRadioCallsign.data(), verdict.refusal, sender,
                             nowMs);
            } else {
                refused(frame, source, verdict.refusal, &sender, nowMs);
            }
            break;
        case FrameVerdict::Kind::HeldBack:
            heldBack(sender, source, talkerField, verdict.heldBackAnew, nowMs);
            break;
        case FrameVerdict::Kind::BlockedNow:
        case FrameVerdict::Kind::HeldBackQuiet:
            heldBackForShortTakes(sender, verdict.kind == FrameVerdict::Kind::BlockedNow);
            break;
        case FrameVerdict::Kind::Cut:
            cutOff(sender, packet, nowMs);
            break;
    }
}

void KeptOut::heldBackForShortTakes(const Sender& sender, bool began) {
    ++counts.framesHeldBack;
    if (began) {
        logWrite(LOG_WARNING,
                 "Holding back %s (%s) for %u s: it took the floor %u times in a minute for "
                 "less than a second",
                 ysf::printableCallsign(sender.callsign()).c_str(), senderText(sender).c_str(),
                 settings.blockTimeSeconds, settings.shortTakesPerMinute);
    }
}

void KeptOut::cutOff(const Sender& sender, std::span<const uint8_t, ysf::RECEIVE_CAPACITY> packet,
                     uint64_t nowMs) {
    ++counts.talkTimeouts;
    const char* const gateway =
        sender.kind() == Sender::Kind::Node
            ? reinterpret_cast<const char*>(packet.data() + ysf::GATEWAY_OFFSET)
            : sender.callsign();
    logWrite(LOG_WARNING, "Cutting off %s (%s): talking for more than %u s",
             ysf::printableCallsign(gateway).c_str(), senderText(sender).c_str(),
             settings.talkTimeoutSeconds);
    publisher.talkTimedOut(
        sender, reinterpret_cast<const char*>(packet.data() + ysf::SOURCE_OFFSET), nowMs);
}

void KeptOut::cameRound(const Sender& sender) {
    logWriteSummed(LOOP_SUMMARY, LOG_WARNING,
                   "Dropping a frame from %s (%s) seen twice within 1 s: a loop in the network",
                   ysf::printableCallsign(sender.callsign()).c_str(), senderText(sender).c_str());
}

std::string KeptOut::senderText(const Sender& sender) {
    if (sender.kind() == Sender::Kind::Node) {
        return "node " + sender.busFrame().node;
    }
    return sender.endpoint()->text();
}

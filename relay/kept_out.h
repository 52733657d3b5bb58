#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "network/datagram.h"
#include "network/protocol.h"
#include "policy/access_policy.h"
#include "policy/rate_limits.h"
#include "relay/cluster_member.h"
#include "relay/frame_path.h"
#include "relay/refusal_log.h"
#include "relay/sender.h"
#include "relay/station_admission.h"
#include "relay/status_publisher.h"

// How the relay tells what it kept out or dropped: each refusal, rate-limited datagram,
// held-back transmission, block for short takes, talk time-out and frame that came round a loop
// is counted, said at Warning as far as the refusal log and the log's limits let it (lines that
// name a sender summed up past the first few of a minute; a source over its rate limit as the
// limits' warnings say), and published as an event, once.
// Another node is named "node NAME" in what it says.
class KeptOut {
  public:
    // It counts into `counts`, which its owner publishes; its lines name the rules of talk in
    // `settings_`.
    KeptOut(CounterValues& counts_, StatusPublisher& publisher_,
            const FramePath::Settings& settings_)
        : counts(counts_), publisher(publisher_), settings(settings_) {}

    // A data frame the frame path did not let through, as its verdict says; `talkerField` is
    // the radio callsign of the last frame relayed.
    void frameKeptOut(const FrameVerdict& verdict, const Datagram& frame, const Sender& sender,
                      const char* talkerField, uint64_t nowMs);

    // A datagram the access lists refused: a frame that `gateway` carried (its radio callsign
    // refused), or a poll (`gateway` null).
    void refused(const Datagram& datagram, const char* callsignField,
                 const AccessPolicy::Refusal& refusal, const Sender* gateway, uint64_t nowMs);
    // A datagram refused for `why` (`rule`: the text of the rule that refused; empty for a cap),
    // summed up in the log under `summarisedAs` (`why` when empty), and told to the status
    // side as `whyWithoutPaths` (`why` when empty).
    void refused(const Datagram& datagram, const char* callsignField, RefusalReason reason,
                 const std::string& rule, const std::string& why, const Sender* gateway,
                 uint64_t nowMs, const std::string& summarisedAs = "",
                 const std::string& whyWithoutPaths = "");
    // A frame of an over that the block list refused for the radio's own callsign (its 10
    // bytes, with a terminator), which its data channel gave.
    void refusedRadio(const Datagram& frame, const char* radioCallsign,
                      const AccessPolicy::Refusal& refusal, const Sender& gateway, uint64_t nowMs);
    // A refusal said elsewhere, only counted.
    void counted(RefusalReason reason);
    // A poll of a new station that the admission refused.
    void refusedToLink(const Datagram& poll, const char* callsignField,
                       const StationAdmission::Verdict& verdict, uint64_t nowMs);
    // A frame of link `name` over its rate of `frameRate` a second.
    void linkOverRate(const std::string& name, uint32_t frameRate);
    // A datagram over a rate limit of `what`; the limits' warnings said, and an event when the
    // limit `said` so.
    void rateLimited(RateLimits& limits, const Endpoint& sender, bool said, const char* what,
                     uint64_t nowMs);
    // Says the warnings the limits hold: a drop's, or the count of a minute that ended.
    void sayRateLimits(RateLimits& limits);
    // Forgets idle sources and says the summaries of a minute that ended.
    void prune(uint64_t nowMs) { refusalLog.prune(nowMs); }

  private:
    // Where a frame came from, as the log says it: "ADDRESS:PORT", or "node NAME".
    static std::string senderText(const Sender& sender);

    // A frame held back while `talkerField` talks: said when it began another held-back
    // transmission of its sender (`anew`).
    void heldBack(const Sender& sender, const char* sourceField, const char* talkerField, bool anew,
                  uint64_t nowMs);
    // A frame held back by a block for short takes: `began` when it began the block.
    void heldBackForShortTakes(const Sender& sender, bool began);
    // A talker the talk time-out cut off now; another node's by the gateway it talks through.
    void cutOff(const Sender& sender, std::span<const uint8_t, ysf::RECEIVE_CAPACITY> packet,
                uint64_t nowMs);
    // A frame that came round a loop in the network.
    void cameRound(const Sender& sender);

    CounterValues& counts;
    StatusPublisher& publisher;
    const FramePath::Settings& settings;
    RefusalLog refusalLog;
};

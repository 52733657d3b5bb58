#include "policy/access_policy.h"

std::optional<AccessPolicy::Refusal> AccessPolicy::refusePoll(const Endpoint& sender,
                                                              const char* gatewayField) const {
    if (block) {
        const AccessList::Rule* rule = block->matchAddress(sender.address);
        // The order of the three lookups settles which rule is named, not whether the poll is
        // refused.
        if (rule == nullptr) {
            rule = block->matchCallsign(gatewayField);
        }
        if (rule == nullptr) {
            rule = block->matchCallsignAt(gatewayField, sender.address);
        }
        if (rule != nullptr) {
            return Refusal{rule, &blockPath};
        }
    }
    // One match of the three is enough to pass. An allow list that is present but holds no rules
    // matches nothing, so it refuses every poll.
    if (allow && allow->matchAddress(sender.address) == nullptr &&
        allow->matchCallsign(gatewayField) == nullptr &&
        allow->matchCallsignAt(gatewayField, sender.address) == nullptr) {
        // Both pointers stay null here, which describe() takes to mean the allow list.
        return Refusal{};
    }
    return std::nullopt;
}

std::optional<AccessPolicy::Refusal> AccessPolicy::refuseData(const Endpoint* sender,
                                                              const char* sourceField) const {
    if (block) {
        const AccessList::Rule* rule = block->matchCallsign(sourceField);
        if (rule == nullptr && sender != nullptr) {
            rule = block->matchCallsignAt(sourceField, sender->address);
        }
        if (rule != nullptr) {
            return Refusal{rule, &blockPath};
        }
    }
    return std::nullopt;
}

std::string AccessPolicy::describe(const Refusal& refusal, bool withPath) {
    if (refusal.rule == nullptr) {
        return "not on the allow list";
    }
    std::string text = "block list rule " + refusal.rule->text + " (" +
                       (withPath ? *refusal.file : std::string("block list")) + " line " +
                       std::to_string(refusal.rule->lineNumber) + ")";
    if (!refusal.rule->reason.empty()) {
        text += ": " + refusal.rule->reason;
    }
    return text;
}

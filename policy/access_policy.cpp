#include "policy/access_policy.h"

#include <sys/stat.h>

#include "support/log.h"

namespace {

std::timespec modificationTime(const std::string& path) {
    struct stat status {};
    if (path.empty() || ::stat(path.c_str(), &status) != 0) {
        return {};
    }
    return status.st_mtim;
}

bool sameTime(const std::timespec& a, const std::timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

std::optional<AccessPolicy> AccessPolicy::load(const std::string& blockPath,
                                               const std::string& allowPath, std::string& error) {
    AccessPolicy policy;
    policy.blockPath = blockPath;
    policy.allowPath = allowPath;
    if (!blockPath.empty() && !(policy.block = loadAccessList(blockPath, error))) {
        return std::nullopt;
    }
    if (!allowPath.empty() && !(policy.allow = loadAccessList(allowPath, error))) {
        return std::nullopt;
    }
    return policy;
}

std::optional<AccessPolicy::Refusal> AccessPolicy::refusePoll(const Endpoint& sender,
                                                              const char* gatewayField) const {
    if (block) {
        const AccessList::Rule* rule = block->matchAddress(sender.address);
        if (rule == nullptr) {
            rule = block->matchCallsign(gatewayField);
        }
        if (rule != nullptr) {
            return Refusal{rule, &blockPath};
        }
    }
    if (allow && allow->matchAddress(sender.address) == nullptr &&
        allow->matchCallsign(gatewayField) == nullptr) {
        return Refusal{};
    }
    return std::nullopt;
}

std::optional<AccessPolicy::Refusal> AccessPolicy::refuseData(const char* sourceField) const {
    if (block) {
        if (const AccessList::Rule* rule = block->matchCallsign(sourceField)) {
            return Refusal{rule, &blockPath};
        }
    }
    return std::nullopt;
}

std::string AccessPolicy::describe(const Refusal& refusal) {
    if (refusal.rule == nullptr) {
        return "not on the allow list";
    }
    std::string text = "block list rule " + refusal.rule->text + " (" + *refusal.file + " line " +
                       std::to_string(refusal.rule->lineNumber) + ")";
    if (!refusal.rule->reason.empty()) {
        text += ": " + refusal.rule->reason;
    }
    return text;
}

bool AccessControl::load(const std::string& blockPath_, const std::string& allowPath_,
                         std::string& error) {
    blockPath = blockPath_;
    allowPath = allowPath_;
    blockTime = modificationTime(blockPath);
    allowTime = modificationTime(allowPath);
    auto loaded = AccessPolicy::load(blockPath, allowPath, error);
    if (!loaded) {
        return false;
    }
    current = std::make_shared<const AccessPolicy>(std::move(*loaded));
    return true;
}

bool AccessControl::reload() {
    if (blockPath.empty() && allowPath.empty()) {
        return false;
    }
    blockTime = modificationTime(blockPath);
    allowTime = modificationTime(allowPath);
    std::string error;
    auto loaded = AccessPolicy::load(blockPath, allowPath, error);
    if (!loaded) {
        logWrite(LOG_WARNING, "Keeping the access lists in force: %s", error.c_str());
        return false;
    }
    current = std::make_shared<const AccessPolicy>(std::move(*loaded));
    logWrite(LOG_INFO, "Access lists loaded: %zu block rules, %zu allow rules",
             current->blockRules(), current->allowRules());
    return true;
}

bool AccessControl::reloadIfChanged() {
    if (sameTime(modificationTime(blockPath), blockTime) &&
        sameTime(modificationTime(allowPath), allowTime)) {
        return false;
    }
    return reload();
}

#include "status/status_document.h"

#include "platform/host_figures.h"
#include "platform/own_process.h"
#include "platform/utc_time.h"
#include "status/status_json.h"

StatusDocument::StatusDocument(const StatusFeed& feed_, bool showAddresses_, bool showHost_)
    : feed(feed_), showAddresses(showAddresses_), showHost(showHost_) {}

std::shared_ptr<const std::string> StatusDocument::text() {
    const auto current = feed.snapshot();
    const int64_t nowMs = platform::utcNowMs();
    const MutexLock held(lock);
    if (made && current == snapshot && nowMs >= madeMs && nowMs - madeMs < LIFETIME_MS) {
        return made;
    }
    if (current != snapshot || !made) {
        nlohmann::json document = statusJson(*current, showAddresses);
        members.clear();
        for (const auto& [key, value] : document.items()) {
            if (key == "reflector") {
                reflector = jsonText(value);
            } else {
                members += jsonText(key) + ":" + jsonText(value) + ",";
            }
        }
        snapshot = current;
    }
    // `reflector` is an object: the moment goes in as its first member.
    std::string whole = "{" + members + "\"reflector\":{\"served\":" + jsonText(isoTime(nowMs));
    if (reflector.size() > 2) {
        whole += ',';
        whole.append(reflector, 1);
    } else {
        whole += '}';
    }
    whole += ",\"system\":" +
             jsonText(systemJson(platform::readOwnProcess(),
                                 showHost ? platform::readHostFigures() : std::nullopt)) +
             "}";
    made = std::make_shared<const std::string>(std::move(whole));
    madeMs = nowMs;
    return made;
}

#pragma once

#include <set>
#include <string>

// The names by which the status server may be reached, against DNS rebinding: a page of
// another site that gets a name of its own to resolve here sends that name as its Host. The
// server's address, "localhost" and the names of `hosts` (separated by commas or spaces) are
// allowed, compared without regard to case and port; so is any address literal, since a
// rebinding page needs a name of its own.
class AllowedHosts {
  public:
    AllowedHosts(const std::string& address, const std::string& hosts);

    // Whether a request with this Host header ("example.org:8042", "[::1]:8042") is served.
    bool allows(const std::string& hostHeader) const;

  private:
    std::set<std::string> names;
};

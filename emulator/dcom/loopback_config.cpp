#include "loopback_config.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace dvdcom {

// Participant indexes are given out automatically, 0-119: the 120 slots a domain's ports hold
// (kParticipantSlots, DvEmulateDcom.h).
// A participant is kept by the others for an hour without a word from it (the longest lease the
// library takes; its default is 10 s), while an emulation is taken as gone after 2 s without a sign
// of its writers' liveliness (kLease, dcom_domain.h). A participant the others dropped while its
// process was stopped (SIGSTOP, a debugger) has to pass the DDS Security handshake again when it
// goes on, and it starts none itself, as it still holds the others as authenticated: its samples
// then reached them only tens of seconds later, or after its next stop. Kept, it is heard again as
// soon as it sends. A program that ends deletes its participant, which the others drop at once;
// one killed or crashed is dropped an hour later.
const char* const kLoopbackConfig = R"(<CycloneDDS>
  <Domain Id="any">
    <General>
      <Interfaces><NetworkInterface address="127.0.0.1"/></Interfaces>
      <AllowMulticast>false</AllowMulticast>
    </General>
    <Discovery>
      <ParticipantIndex>auto</ParticipantIndex>
      <MaxAutoParticipantIndex>119</MaxAutoParticipantIndex>
      <LeaseDuration>1 hr</LeaseDuration>
      <Peers><Peer address="127.0.0.1"/></Peers>
    </Discovery>
  </Domain>
</CycloneDDS>)";

namespace {

// Whether the XML text has an element named Security or DDSSecurity (names compare without case,
// as Cyclone's do), outside comments.
bool names_security(const std::string& text) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    std::string folded;
    folded.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, 4, "<!--") == 0) {
            const std::size_t end = text.find("-->", i + 4);
            if (end == std::string::npos)
                break;
            i = end + 3;
            continue;
        }
        folded += lower(text[i++]);
    }
    for (const char* name : {"<security", "<ddssecurity"}) {
        for (std::size_t at = folded.find(name); at != std::string::npos; at = folded.find(name, at + 1)) {
            const std::size_t after = at + std::strlen(name);
            const char next = after < folded.size() ? folded[after] : '\0';
            if (next == '>' || next == '/' || next == ' ' || next == '\t' || next == '\r' || next == '\n')
                return true;
        }
    }
    return false;
}

}  // namespace

bool configuration_has_security(const char* uri) {
    if (uri == nullptr)
        return false;
    const std::string value(uri);
    if (names_security(value))
        return true;
    // The items that are not XML text name files, with or without "file://".
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t end = value.find(',', start);
        if (end == std::string::npos)
            end = value.size();
        std::string item = value.substr(start, end - start);
        const std::size_t first = item.find_first_not_of(" \t\r\n");
        item = first == std::string::npos ? std::string() : item.substr(first);
        while (!item.empty() &&
               (item.back() == ' ' || item.back() == '\t' || item.back() == '\r' || item.back() == '\n'))
            item.pop_back();
        if (item.rfind("file://", 0) == 0)
            item.erase(0, 7);
        if (!item.empty() && item.find('<') == std::string::npos && item.find('>') == std::string::npos) {
            std::ifstream file(item, std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            if (names_security(text))
                return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace dvdcom

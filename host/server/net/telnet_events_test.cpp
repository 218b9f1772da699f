// What a caller's telnet bytes become, through libtelnet and the host's
// handling of its events: the text he typed, nothing of the protocol.
#include "net/telnet_server.h"

#include <gtest/gtest.h>
#include <libtelnet.h>

namespace bbs {
namespace {

struct Parser {
    TelnetEvents events;
    std::string typed;
    telnet_t *telnet = nullptr;
    Parser() {
        events.typed = [this](std::string_view b) { typed.append(b); };
        events.to_peer = [](std::string_view) {};
        events.window = [](int, int) {};
        events.terminal_type = [](const std::string &) {};
        events.peer_echoes = [](bool) {};
        events.broken = [] {};
        telnet = telnet_init(
            telnet_options(), [](telnet_t *t, telnet_event_t *ev, void *user) {
                telnet_event(t, *ev, static_cast<Parser *>(user)->events);
            },
            0, this);
    }
    ~Parser() { telnet_free(telnet); }
    // As the socket gives them: reads of at most 4096 bytes.
    void feed(const std::string &bytes) {
        for (size_t at = 0; at < bytes.size(); at += 4096) {
            std::string part = bytes.substr(at, 4096);
            telnet_recv(telnet, part.data(), part.size());
        }
    }
};

std::string sb(unsigned char option, const std::string &body) {
    return std::string("\xFF\xFA", 2) + static_cast<char>(option) + body + std::string("\xFF\xF0", 2);
}

// A subnegotiation longer than libtelnet's buffer is dropped whole, whatever
// its body holds (IAC IAC, other commands, a subnegotiation begun inside
// it), and what the caller types after it arrives as typed.
TEST(TelnetEvents, AnOverlongSubnegotiationNeverSpillsIntoTypedText) {
    const std::string big(20000, 'x');
    const std::string cases[] = {
        sb(24, big),
        sb(24, big + "\xFF\xFF" + big),
        sb(31, big + std::string("\xFF\xF1", 2) + "tail"),    // IAC NOP inside
        sb(24, big + sb(31, "abcd")),                         // a subnegotiation begun inside the tail
        sb(24, std::string(70000, 'y')),
        sb(24, std::string("abc\xFF\xF1", 5) + "tail"),      // a command inside a short one
        sb(24, big + std::string("\xFF\xF1", 2) + "tail" + sb(24, "z")),
        sb(24, std::string(16383, 'w')),                        // at the edge of the buffer
        sb(24, std::string(16384, 'w')),
        sb(24, std::string(16385, 'w')),
        sb(24, std::string("abc\xFF", 4) + sb(31, "inner")),   // IAC SB inside: the inner one ends both
    };
    for (const std::string &flood : cases) {
        Parser p;
        p.feed("before\r\n" + flood + "after\r\n");
        EXPECT_EQ(p.typed, "before\r\nafter\r\n") << flood.size();
    }
}

}  // namespace
}  // namespace bbs

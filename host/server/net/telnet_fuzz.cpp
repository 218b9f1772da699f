// Fuzz target for telnet negotiation and subnegotiation (scripts/fuzz): a
// caller's bytes through libtelnet and the host's handling of its events,
// as every telnet connection reads them.
//
// Made: the input is a list of pieces of a telnet session (text with line
// ends, IAC IAC, commands, WILL/WONT/DO/DONT, subnegotiations of any
// option and length, NAWS and TTYPE among them), sent in reads cut
// anywhere. The text typed must be exactly the text pieces, nothing of a
// negotiation among it, and a plain line typed afterwards comes through;
// a peer that turns on compression we never offered is cut off.
// Raw: any bytes; a terminal type is printable and at most 40 bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <libtelnet.h>

#include <string>
#include <vector>

#include "fuzz_check.h"
#include "net/telnet_server.h"

namespace {

struct Session {
    telnet_t *telnet = nullptr;
    bbs::TelnetEvents events;
    std::string typed;
    bool broken = false;
    std::string error;  // libtelnet's words for it
    bool compressing = false;  // libtelnet started inflating the peer's bytes
};

void send(Session &s, std::string_view bytes, std::string_view cuts) {
    fuzz::in_pieces(bytes, cuts, [&](std::string_view piece) { telnet_recv(s.telnet, piece.data(), piece.size()); });
}

void append_escaped(std::string &out, std::string_view payload) {
    for (char c : payload) {
        out += c;
        if (static_cast<unsigned char>(c) == 0xFF) out += c;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    Session s;
    s.events.typed = [&](std::string_view b) { s.typed.append(b); };
    s.events.to_peer = [](std::string_view) {};
    s.events.window = [](int w, int h) {
        if (w < 0 || w > 65535 || h < 0 || h > 65535) fuzz::fault("a window size out of its two bytes");
    };
    s.events.terminal_type = [](const std::string &name) {
        if (name.size() > 40) fuzz::fault("a terminal type longer than 40 bytes", name);
        for (unsigned char c : name)
            if (c < 32 || c > 126) fuzz::fault("a terminal type with an unprintable byte", name);
    };
    s.events.peer_echoes = [](bool) {};
    s.events.broken = [&] { s.broken = true; };
    s.telnet = telnet_init(
        bbs::telnet_options(),
        [](telnet_t *t, telnet_event_t *ev, void *user) {
            auto *session = static_cast<Session *>(user);
            if (ev->type == TELNET_EV_ERROR && ev->error.msg != nullptr) session->error = ev->error.msg;
            if (ev->type == TELNET_EV_COMPRESS && ev->compress.state != 0) session->compressing = true;
            bbs::telnet_event(t, *ev, session->events);
        },
        0,
        &s);
    if (s.telnet == nullptr) return 0;
    const std::string cuts = in.ConsumeRandomLengthString(32);

    if (in.ConsumeBool()) {
        send(s, in.ConsumeRemainingBytesAsString(), cuts);
        telnet_free(s.telnet);
        return 0;
    }
    std::string bytes, expected;
    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange(0, 6)) {
        case 0: {  // text, no IAC
            std::string text = in.ConsumeRandomLengthString(40);
            for (char &c : text)
                if (static_cast<unsigned char>(c) == 0xFF) c = 'x';
            bytes += text;
            expected += text;
            break;
        }
        case 1:  // a data byte 255
            bytes += "\xff\xff";
            expected += '\xff';
            break;
        case 2: {  // a command: NOP, DM, BRK, IP, AO, AYT, EC, EL, GA
            bytes += '\xff';
            bytes += static_cast<char>(in.ConsumeIntegralInRange(241, 249));
            break;
        }
        case 3: {  // WILL, WONT, DO, DONT an option
            bytes += '\xff';
            bytes += static_cast<char>(in.ConsumeIntegralInRange(251, 254));
            bytes += static_cast<char>(in.ConsumeIntegral<uint8_t>());
            break;
        }
        case 4: {  // a subnegotiation of any option and length, up to 20000 bytes
            const uint8_t option = in.ConsumeIntegral<uint8_t>();
            std::string payload = in.ConsumeRandomLengthString(32);
            const size_t repeat = in.ConsumeIntegralInRange<size_t>(0, 20000);
            payload += std::string(repeat, payload.empty() ? 'a' : payload.back());
            bytes += "\xff\xfa";
            bytes += static_cast<char>(option);
            append_escaped(bytes, payload);
            bytes += "\xff\xf0";
            break;
        }
        case 5: {  // NAWS
            bytes += "\xff\xfa\x1f";
            append_escaped(bytes, in.ConsumeBytesAsString(4));
            bytes += "\xff\xf0";
            break;
        }
        default: {  // TTYPE IS name
            bytes += "\xff\xfa\x18";
            bytes += '\0';
            std::string name = in.ConsumeRandomLengthString(60);
            append_escaped(bytes, name);
            bytes += "\xff\xf0";
            break;
        }
        }
    }
    send(s, bytes, cuts);
    if (s.compressing) {
        // The peer turned on compression we never offered: he is cut off,
        // and nothing typed after it counts.
        if (!s.broken) fuzz::fault("a peer that starts compression is not cut off", bytes);
        telnet_free(s.telnet);
        return 0;
    }
    if (s.broken) fuzz::fault("a well-formed telnet session was taken for a protocol error", s.error);
    if (s.typed != expected) fuzz::fault("the typed text is not the text sent", s.typed);
    // Whatever went before, a plain line still comes through.
    s.typed.clear();
    send(s, "hello\r\n", {});
    if (s.typed != "hello\r\n") fuzz::fault("a plain line after the session does not come through", s.typed);
    telnet_free(s.telnet);
    return 0;
}

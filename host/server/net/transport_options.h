// What every way in (telnet, SSH, the web terminal) takes from the host's
// settings. A transport's own options (the SSH host key, ...) are added in
// its own header, on this struct.
#ifndef BBS_TRANSPORT_OPTIONS_H
#define BBS_TRANSPORT_OPTIONS_H

#include <cstddef>
#include <string>

#include "core.h"

namespace bbs {

struct TransportOptions {
    std::string address;             // ADDRESS
    int port = 0;                    // the transport's own port setting
    int lines = 0;                   // LINES: connections served at once
    int output_room = 0;             // LINE_OUTPUT_ROOM: what btuoba reports for an empty queue
    size_t output_limit = 0;         // queued bytes beyond which a caller who does not read is dropped
                                     // (0: output_room + 64 KiB)
    int input_limit = 0;             // INPUT_LIMIT: longer input lines are cut
    int write_stall_seconds = 0;     // OUTPUT_STALL_SECONDS: output waiting this long without a byte taken:
                                     // the caller is gone
    int handshake_seconds = 10;      // HANDSHAKE_SECONDS: a connection that is not a call yet has this long
    int handshakes_per_address = 4;  // HANDSHAKES_PER_ADDRESS: such connections one address may hold at once
    int logon_timeout_seconds = 0;   // LOGON_TIMEOUT_SECONDS
};

// The one place where the host's settings become a transport's options;
// `port` is the way in's own (PORT, SSH_PORT, WEB_PORT).
inline TransportOptions transport_options(const HostSettings &settings, int port) {
    TransportOptions o;
    o.address = settings.address;
    o.port = port;
    o.lines = settings.lines;
    o.output_room = settings.line_output_room;
    o.input_limit = settings.input_limit;
    o.write_stall_seconds = settings.output_stall_seconds;
    o.handshake_seconds = settings.handshake_seconds;
    o.handshakes_per_address = settings.handshakes_per_address;
    o.logon_timeout_seconds = settings.logon_timeout_seconds;
    return o;
}

}  // namespace bbs

#endif

/*
 * Tests the control socket's request format and the channel's room-making. Words are turned into a
 * request line and parsed back to compare with the originals, and lines that are not requests must
 * be refused. A live channel then runs on its own loop thread. It is filled past kMaxClients with
 * silent clients, and one more client must still get its command answered.
 */
#include "operator/control.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace bbs {
namespace {

// Words travel whole, whatever they hold: blanks, '%', the controls an old
// account's user-ID may carry, a tab.
TEST(ControlRequest, WordsComeBackAsTheyWereSent) {
    // Each case holds something that must be escaped or kept: '%', quotes, ESC and DEL, a tab and
    // a line feed inside a word, and an empty last word.
    const std::vector<std::vector<std::string>> cases = {
        {"who"},
        {"say", "all", "100% sure, \"quoted\""},
        {"user", "set", "Ev\x1b[2Jil\x7f", "credits", "5"},
        {"say", "3", "a\ttab and a\nline end"},
        {"say", "3", ""},
    };
    for (const auto &words : cases) {
        std::string line = control_request(words);
        ASSERT_EQ(line.back(), '\n');
        line.pop_back();
        EXPECT_EQ(line.find('\n'), std::string::npos);
        std::vector<std::string> back;
        ASSERT_TRUE(parse_control_request(line, back)) << line;
        EXPECT_EQ(back, words);
    }
}

TEST(ControlRequest, ALineThatIsNoRequestIsRefused) {
    // Each of these is refused: an empty line, an empty first word, '%' with fewer than two digits
    // after it, non-hex digits, and a raw control byte.
    for (const char *line : {"", "\tkick", "who%", "who%4", "who%zz", "say\t1\thi\x01", "say%0"}) {
        std::vector<std::string> words;
        EXPECT_FALSE(parse_control_request(line, words)) << line;
    }
}

}  // namespace
}  // namespace bbs

namespace bbs {
namespace {

int connect_to(const std::string &path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::snprintf(where.sun_path, sizeof where.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Clients that connect and never speak hold every place; the operator's
// command that comes next is still answered, and one whose command is
// being answered is never the one let go.
TEST(ControlChannel, SilentClientsMakeRoomForTheOperatorsCommand) {
    char dir_template[] = "/tmp/bbs-control-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    std::string dir = dir_template;
    asio::io_context io;
    ControlChannel channel(io, [](const std::vector<std::string> &words) { return "o " + words[0] + "\n= 0\n"; });
    std::string error;
    ASSERT_TRUE(channel.open(dir, error)) << error;
    std::thread loop([&io] {
        auto guard = asio::make_work_guard(io);
        // The work guard keeps run_for busy while idle, and the eight-second bound ends the thread
        // even if stop never comes.
        io.run_for(std::chrono::seconds(8));
    });
    std::vector<int> silent;
    // Two more than kMaxClients, so the channel can only take the next client by dropping silent
    // ones.
    for (int i = 0; i < ControlChannel::kMaxClients + 2; ++i) silent.push_back(connect_to(channel.path()));
    for (int fd : silent) ASSERT_GE(fd, 0);
    // Gives the loop time to accept the silent clients before the operator's connection arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int fd = connect_to(channel.path());
    ASSERT_GE(fd, 0);
    std::string request = control_request({"who"});
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // A three-second receive timeout makes read return -1 rather than block, so the loop below
    // ends on either a close or a timeout.
    timeval limit{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string answer;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ(answer, "o who\n= 0\n");
    ::close(fd);
    for (int s : silent) ::close(s);
    // The loop thread is stopped and joined first, so close() runs with no other thread inside the
    // io_context.
    io.stop();
    loop.join();
    channel.close();
    ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace bbs

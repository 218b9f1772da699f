// Taking calls on a port: refusals to listen, and the wait when the
// process runs out of descriptors.
#include "net/acceptor.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <asio.hpp>
#include <gtest/gtest.h>

#include <vector>

namespace bbs {
namespace {

using TcpAcceptor = Acceptor<asio::ip::tcp, asio::steady_timer, asio::error_code>;
using namespace std::chrono_literals;

TEST(Acceptor, RefusesAnAddressItCannotHave) {
    asio::io_context io(1);
    std::string error;
    TcpAcceptor bad(io);
    EXPECT_FALSE(bad.listen("localhost", 0, "", error));
    EXPECT_EQ(error, "ADDRESS=localhost is not an IP address");
    EXPECT_FALSE(bad.listen("127.1", 0, "", error)) << "only dotted quads";

    TcpAcceptor first(io), second(io);
    ASSERT_TRUE(first.listen("127.0.0.1", 0, "", error)) << error;
    ASSERT_GT(first.port(), 0);
    EXPECT_FALSE(second.listen("127.0.0.1", first.port(), "SSH", error));
    EXPECT_EQ(error, "cannot listen for SSH on 127.0.0.1:" + std::to_string(first.port()) + ": Address already in use");
    EXPECT_FALSE(second.listening());
}

// Every descriptor the process may have is taken while it lives.
class DescriptorsSpent {
public:
    DescriptorsSpent() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        low.rlim_cur = 64;
        setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
    }
    ~DescriptorsSpent() { give_back(); }
    void give_back() {
        for (int fd : held_) ::close(fd);
        held_.clear();
        setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    rlimit saved_{};
    std::vector<int> held_;
};

TEST(Acceptor, WaitsWhileDescriptorsRunOutAndTakesTheCallAfter) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime opens a pipe to check that memory it reads is
    // mapped; with every descriptor taken it reports a fault that is not
    // there. The normal build runs this test.
    GTEST_SKIP() << "the sanitizers need descriptors of their own, and this test takes every one";
#endif
    asio::io_context io(1);
    TcpAcceptor acceptor(io);
    std::string error;
    ASSERT_TRUE(acceptor.listen("127.0.0.1", 0, "", error)) << error;
    int calls = 0;
    acceptor.start([&](asio::ip::tcp::socket) { ++calls; });
    // A caller waits in the kernel's queue, and the process has no
    // descriptor left to take him with.
    asio::ip::tcp::socket caller(io);
    caller.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(acceptor.port())});
    DescriptorsSpent spent;
    size_t handlers = io.run_for(500ms);
    EXPECT_EQ(calls, 0);
    // A wait of kAcceptBackOff between tries: a handful of them, where
    // trying again at once runs thousands.
    EXPECT_LE(handlers, 2 * (500ms / kAcceptBackOff) + 2);
    EXPECT_GE(handlers, 2u) << "the acceptor gave up";

    spent.give_back();
    for (auto deadline = std::chrono::steady_clock::now() + 2s; calls == 0 && std::chrono::steady_clock::now() < deadline;)
        io.run_one_for(50ms);
    EXPECT_EQ(calls, 1);
    acceptor.stop();
}

}  // namespace
}  // namespace bbs

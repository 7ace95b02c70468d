// Answers far larger than the socket buffers, to peers that stop taking them, take them slowly,
// or are still being sent to when the server stops.
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "ServerTestSupport.h"
#include "server/ClientSocket.h"
#include "server/PageHandler.h"

namespace velka::test {
namespace {

using namespace std::chrono_literals;

// Sends its whole answer with one SendText, the way a page's output goes out.
class BigPageHandler : public IPageHandler {
public:
    explicit BigPageHandler(const std::string& body) : answer_("HTTP/1.0 200 OK\r\n\r\n" + body) {}
    bool ExecuteAspFile(CClientSocket& conn, const std::string&) override {
        conn.SendText(answer_);
        conn.CloseConnection();
        return true;
    }
    const std::string& Answer() const { return answer_; }

private:
    std::string answer_;
};

// Bytes that differ from position to position, so a lost or repeated piece shows.
std::string Pattern(size_t size) {
    std::string s(size, '\0');
    uint32_t x = 2463534242u;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

// A small receive buffer, fixed, so the server's sends back up after little data.
void ShrinkReceiveBuffer(int fd) {
    const int size = 64 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// Reads what the server sent until it ends the connection (orderly or by reset); false if it
// has not ended it within the bound.
bool DrainUntilClosed(int fd, size_t& received) {
    char buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0) return false;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
        if (n < 0) return false;
        received += static_cast<size_t>(n);
    }
}

// Reads everything, at most `step` bytes per pause, so the whole answer takes several times
// as long as the send deadline while no single pause comes near it.
std::string ReadSlowly(int fd, size_t step, std::chrono::milliseconds pause) {
    std::string out;
    char buf[65536];
    for (;;) {
        size_t taken = 0;
        while (taken < step) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0) return out;
            const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, step - taken), 0);
            if (n <= 0) return out;
            out.append(buf, static_cast<size_t>(n));
            taken += static_cast<size_t>(n);
        }
        std::this_thread::sleep_for(pause);
    }
}

class SendDeadlineTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        WriteFile(site + "/small.txt", "small");
        WriteFile(site + "/big.asp", "page");
    }

    void StartWith(BigPageHandler& pages, std::chrono::milliseconds sendDeadline) {
        ServerConfig config;
        config.pageHandler = &pages;
        config.sendDeadline = sendDeadline;
        config.threadStopLimit = 20s;
        Start(config);
    }

    // Connects, asks for url and takes nothing of the answer.
    std::unique_ptr<Client> StalledClient(const std::string& url) {
        auto c = std::make_unique<Client>(port);
        EXPECT_TRUE(c->Connected());
        ShrinkReceiveBuffer(c->Fd());
        EXPECT_TRUE(c->Send("GET " + url + " HTTP/1.0\r\n\r\n"));
        return c;
    }

    // True once the client holds some of its answer: the server is into the send by then.
    static bool WaitForFirstBytes(const Client& c) {
        pollfd p{c.Fd(), POLLIN, 0};
        return ::poll(&p, 1, 30000) == 1;
    }

    // The log lines of all connections, in posted order.
    std::vector<std::string> Logs() const {
        std::vector<std::string> out;
        for (const Row& r : console.rows) {
            if (r.kind == Row::Log) out.push_back(r.text);
        }
        return out;
    }
};

TEST_F(SendDeadlineTest, PeersThatStopTakingTheAnswerAreDroppedWhileOthersAreServed) {
    const std::string huge = site + "/huge.bin";
    WriteFile(huge, "");
    std::filesystem::resize_file(huge, 64 * 1024 * 1024);
    BigPageHandler pages(Pattern(16 * 1024 * 1024));
    StartWith(pages, 1s);

    auto file = StalledClient("/huge.bin");
    auto page = StalledClient("/big.asp");
    ASSERT_TRUE(WaitForFirstBytes(*file));
    ASSERT_TRUE(WaitForFirstBytes(*page));
    // Both connections are stuck in their sends; others are still answered.
    for (int i = 0; i < 3; ++i) {
        const std::string answer = Exchange("GET /small.txt HTTP/1.0\r\n\r\n");
        EXPECT_TRUE(answer.starts_with("HTTP/1.0 200 OK") && answer.ends_with("\r\n\r\nsmall"))
            << answer;
    }
    WaitForDisconnects(5);
    EXPECT_EQ(server->ThreadCount(), 0u);

    // Each stalled client finds its connection ended, with only part of its answer.
    size_t fileBytes = 0, pageBytes = 0;
    EXPECT_TRUE(DrainUntilClosed(file->Fd(), fileBytes));
    EXPECT_TRUE(DrainUntilClosed(page->Fd(), pageBytes));
    EXPECT_LT(fileBytes, size_t(64 * 1024 * 1024));
    EXPECT_LT(pageBytes, pages.Answer().size());

    // The file's failed write is logged as any other, and its end line follows.
    const std::vector<std::string> logs = Logs();
    const auto failed = std::find_if(logs.begin(), logs.end(), [&](const std::string& s) {
        return s.rfind("Send Error " + huge, 0) == 0;
    });
    ASSERT_NE(failed, logs.end());
    EXPECT_GT(failed->size(), ("Send Error " + huge).size());  // with the reason
    EXPECT_NE(std::find(failed, logs.end(), "传送完成=" + huge), logs.end());

    // Still serving afterwards.
    EXPECT_TRUE(Exchange("GET /small.txt HTTP/1.0\r\n\r\n").ends_with("\r\n\r\nsmall"));
}

TEST_F(SendDeadlineTest, SlowPeersThatKeepTakingGetTheWholeAnswer) {
    // Reading takes longer than the deadline in all, but no pause comes near it (a pause of
    // a few hundred milliseconds on a loaded machine under a sanitizer must not count).
    const std::string content = Pattern(8 * 1024 * 1024);
    WriteFile(site + "/big.bin", content);
    BigPageHandler pages(content);
    StartWith(pages, 3s);

    Client file(port), page(port);
    ASSERT_TRUE(file.Connected() && page.Connected());
    ShrinkReceiveBuffer(file.Fd());
    ShrinkReceiveBuffer(page.Fd());
    ASSERT_TRUE(file.Send("GET /big.bin HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(page.Send("GET /big.asp HTTP/1.0\r\n\r\n"));
    std::string fileAnswer, pageAnswer;
    std::thread fileReader([&] { fileAnswer = ReadSlowly(file.Fd(), 192 * 1024, 100ms); });
    pageAnswer = ReadSlowly(page.Fd(), 192 * 1024, 100ms);
    fileReader.join();
    WaitForDisconnects(2);

    ASSERT_GT(fileAnswer.size(), content.size());
    EXPECT_TRUE(fileAnswer.compare(fileAnswer.size() - content.size(), content.size(), content) ==
                0);
    EXPECT_EQ(fileAnswer.size() - content.size(), fileAnswer.find("\r\n\r\n") + 4);
    EXPECT_TRUE(pageAnswer == pages.Answer());
    for (const std::string& line : Logs()) {
        EXPECT_EQ(line.rfind("Send Error", 0), std::string::npos) << line;
    }
}

TEST_F(SendDeadlineTest, StopEndsConnectionsBlockedInTheirSends) {
    const std::string huge = site + "/huge.bin";
    WriteFile(huge, "");
    std::filesystem::resize_file(huge, 64 * 1024 * 1024);
    BigPageHandler pages(Pattern(16 * 1024 * 1024));
    StartWith(pages, 120s);  // far beyond the test: only the stop can end them

    auto file = StalledClient("/huge.bin");
    auto page = StalledClient("/big.asp");
    ASSERT_TRUE(WaitForFirstBytes(*file));
    ASSERT_TRUE(WaitForFirstBytes(*page));
    WaitForConnects(2);
    server->StopServer();

    size_t stopped = 0;
    for (const Row& r : console.rows) {
        EXPECT_NE(r.text, "线程无法正常停止.");
        stopped += r.text == "线程已停止.";
    }
    EXPECT_EQ(stopped, 2u);
    EXPECT_EQ(server->ThreadCount(), 0u);
    size_t received = 0;
    EXPECT_TRUE(DrainUntilClosed(file->Fd(), received));
    EXPECT_TRUE(DrainUntilClosed(page->Fd(), received));
}

}  // namespace
}  // namespace velka::test

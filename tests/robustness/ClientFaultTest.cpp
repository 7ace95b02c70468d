// Clients that misbehave: closing at every byte of a request and in the middle of an answer,
// a thousand idle connections, a head that never ends, a reader that stops taking its answer,
// bodies at and over the size limit.
// The server must answer nobody who left, keep serving everyone else and end every thread.

#include <string>
#include <thread>
#include <vector>

#include "tests/robustness/RobustServer.h"

namespace velka::robust {
namespace {

class ClientFaults : public RobustServerTest {
protected:
    void SetUp() override {
        site.WriteInRoot("index.html", "<p>home</p>");
        // Counts its runs, so a page run by a request that never arrived whole would show.
        site.WriteInRoot("count.asp",
                         "<% Application(\"runs\") = Application(\"runs\") + 1 %>"
                         "<%= Request.Form(\"x\") %>");
        site.WriteInRoot("runs.asp", "<%= CLng(Application(\"runs\")) %>");
    }
};

TEST_F(ClientFaults, ClosingAtEveryByteOfARequestRunsNothingAndEndsEveryThread) {
    Start();
    const std::string requests[] = {
        "GET /index.html HTTP/1.0\r\nHost: a\r\nCookie: c=1\r\n\r\n",
        "POST /count.asp?q=1 HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: 9\r\n\r\nx=1&y=22\n",
    };
    for (const std::string& request : requests) {
        for (size_t cut = 0; cut < request.size(); ++cut) {
            RawClient c(port);
            ASSERT_TRUE(c.Connected());
            c.Send(std::string_view(request).substr(0, cut));
            // Half of them leave with a reset, half with an orderly end.
            if (cut % 2) {
                c.Abort();
            } else {
                c.Close();
            }
        }
    }
    ASSERT_TRUE(WaitForThreads(0));
    // No partial POST ran the page; the whole one does, once.
    EXPECT_EQ(Body(Get("/runs.asp")), "0");
    EXPECT_EQ(Body(Exchange(requests[1])), "1");
    EXPECT_EQ(Body(Get("/runs.asp")), "1");
    EXPECT_EQ(Body(Get("/index.html")), "<p>home</p>");
}

TEST_F(ClientFaults, ClosingInTheMiddleOfAnAnswerEndsTheThread) {
    // A file and a page output far larger than the socket buffers.
    site.WriteInRoot("big.bin", std::string(24 * 1024 * 1024, 'b'));
    site.WriteInRoot("big.asp",
                     "<% For i = 1 To 100 : Response.Write String(65536, \"p\") : Next %>");
    Start();
    for (const char* url : {"/big.bin", "/big.asp"}) {
        for (size_t readFirst : {size_t(0), size_t(1), size_t(100000)}) {
            for (bool reset : {false, true}) {
                RawClient c(port);
                ASSERT_TRUE(c.Connected());
                c.Send(std::string("GET ") + url + " HTTP/1.0\r\n\r\n");
                const std::string got = c.Read(readFirst);
                EXPECT_EQ(got.size(), readFirst) << url;
                if (reset) {
                    c.Abort();
                } else {
                    c.Close();
                }
            }
        }
    }
    ASSERT_TRUE(WaitForThreads(0));
    EXPECT_EQ(Body(Get("/index.html")), "<p>home</p>");
    const std::string page = Get("/big.asp");
    EXPECT_EQ(Body(page).size(), 100u * 65536u) << StatusLine(page);
}

TEST_F(ClientFaults, AThousandIdleConnectionsDoNotStopOthersFromBeingServed) {
    const size_t limit = RaiseFileLimit();
    if (limit < 2200) GTEST_SKIP() << "open-file limit " << limit << " is too low";
    ServerConfig config;
    config.threadStackSize = 256 * 1024;  // a thousand threads that only wait
    Start(config);
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 1000; ++i) {
        idle.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(idle.back()->Connected()) << i;
        // Some say nothing, some stop in the middle of their head.
        if (i % 2) idle.back()->Send("GET /index.html HTTP/1.0\r\nHost: x");
    }
    ASSERT_TRUE(WaitForThreads(1000));
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(Body(Get("/index.html")), "<p>home</p>");
        EXPECT_EQ(StatusLine(Exchange("POST /count.asp HTTP/1.0\r\nContent-Length: 3\r\n\r\nx=5")),
                  "HTTP/1.0 200 OK");
    }
    ASSERT_TRUE(WaitForThreads(1000));
    // None of the idle ones was answered.
    for (auto& c : idle) {
        pollfd p{c->Fd(), POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 0);
    }
    idle.clear();
    ASSERT_TRUE(WaitForThreads(0));
}

TEST_F(ClientFaults, AHeadThatNeverEndsIsClosedUnansweredAtTheDeadline) {
    ServerConfig config;
    config.requestDeadline = 1500ms;
    Start(config);
    // One trickles header bytes for ever, one sends a head and only part of its body, one
    // sends nothing.
    RawClient trickle(port), partialBody(port), silent(port);
    ASSERT_TRUE(trickle.Connected() && partialBody.Connected() && silent.Connected());
    trickle.Send("GET /index.html HTTP/1.0\r\n");
    partialBody.Send("POST /count.asp HTTP/1.0\r\nContent-Length: 100\r\n\r\nx=1");
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        for (int i = 0; i < 600 && !stop; ++i) {
            if (!trickle.Send("X-Slow-" + std::to_string(i) + ": 1\r\n")) break;
            std::this_thread::sleep_for(50ms);
        }
    });
    std::string a, b, c;
    // Far longer than the deadline, far shorter than the trickler would go on.
    EXPECT_TRUE(trickle.WaitClosed(20s, a));
    EXPECT_TRUE(partialBody.WaitClosed(20s, b));
    EXPECT_TRUE(silent.WaitClosed(20s, c));
    stop = true;
    feeder.join();
    EXPECT_EQ(a, "");
    EXPECT_EQ(b, "");
    EXPECT_EQ(c, "");
    ASSERT_TRUE(WaitForThreads(0));
    EXPECT_EQ(Body(Get("/runs.asp")), "0");
}

TEST_F(ClientFaults, AReaderThatStopsTakingTheAnswerIsDroppedAtTheDeadline) {
    const size_t fileSize = 24 * 1024 * 1024;
    site.WriteInRoot("big.bin", std::string(fileSize, 'b'));
    site.WriteInRoot("big.asp",
                     "<% For i = 1 To 100 : Response.Write String(65536, \"p\") : Next %>");
    ServerConfig config;
    config.sendDeadline = 1500ms;
    Start(config);
    // Each asks for an answer far larger than the buffers between them and the server, takes
    // its first bytes, then nothing more.
    RawClient file(port), page(port);
    for (RawClient* c : {&file, &page}) {
        ASSERT_TRUE(c->Connected());
        const int small = 64 * 1024;
        ::setsockopt(c->Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    file.Send("GET /big.bin HTTP/1.0\r\n\r\n");
    page.Send("GET /big.asp HTTP/1.0\r\n\r\n");
    EXPECT_EQ(StatusLine(file.Read(17)), "HTTP/1.0 200 OK");
    EXPECT_EQ(StatusLine(page.Read(17)), "HTTP/1.0 200 OK");
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Body(Get("/index.html")), "<p>home</p>");
        EXPECT_EQ(Body(Exchange("POST /count.asp HTTP/1.0\r\nContent-Length: 3\r\n\r\nx=5")), "5");
    }
    // The server gives both up on its own; what reached them before ends short.
    ASSERT_TRUE(WaitForThreads(0));
    std::string restOfFile, restOfPage;
    EXPECT_TRUE(file.WaitClosed(20s, restOfFile));
    EXPECT_TRUE(page.WaitClosed(20s, restOfPage));
    EXPECT_LT(restOfFile.size(), fileSize);
    EXPECT_LT(restOfPage.size(), 100u * 65536u);
    EXPECT_EQ(Body(Get("/runs.asp")), "5");
}

// Sends the request from another thread while reading the answer, so an answer that comes
// before the body is all sent is still read.
std::string SendLarge(int port, const std::string& request) {
    RawClient c(port);
    EXPECT_TRUE(c.Connected());
    std::thread sender([&] { c.Send(request); });
    std::string answer = c.Read();
    ::shutdown(c.Fd(), SHUT_RDWR);
    sender.join();
    return answer;
}

TEST_F(ClientFaults, BodyOfSixteenMebibytesIsReadAndOneMoreIsRefused) {
    site.WriteInRoot("len.asp", "<%= Len(Request.Form(\"a\")) %>");
    Start();
    const size_t limit = 16 * 1024 * 1024;
    std::string body = "a=" + std::string(limit - 2, 'x');
    std::string head = "POST /len.asp HTTP/1.0\r\nContent-Length: ";
    const std::string atLimit = SendLarge(port, head + std::to_string(limit) + "\r\n\r\n" + body);
    EXPECT_EQ(StatusLine(atLimit), "HTTP/1.0 200 OK");
    EXPECT_EQ(Body(atLimit), std::to_string(limit - 2));

    body.append(1024 * 1024, 'y');
    const std::string over =
        SendLarge(port, head + std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(StatusLine(over), "HTTP/1.0 400 Bad Request");
    // A length that promises more than is sent is refused too, without waiting for it.
    const std::string promise = Exchange(head + "17825792\r\n\r\na=1");
    EXPECT_EQ(StatusLine(promise), "HTTP/1.0 400 Bad Request");
    ASSERT_TRUE(WaitForThreads(0));
    EXPECT_EQ(Body(Get("/index.html")), "<p>home</p>");
}

}  // namespace
}  // namespace velka::robust

// Pages that never end, recurse without end or allocate without end. The first runs until the
// server stops; the others fail with VBScript's own errors at a bound; meanwhile other pages
// keep being served, and a stop ends everything that is running.

#include <string>
#include <thread>
#include <vector>

#include "automation/MemoryBudget.h"
#include "tests/robustness/RobustServer.h"

namespace velka::robust {
namespace {

class RunawayPages : public RobustServerTest {
protected:
    void SetUp() override {
        site.WriteInRoot("ok.asp", "<%= \"ok\" %>");
        site.WriteInRoot("loop.asp", "<% Do : n = n + 1 : Loop %>");
        site.WriteInRoot("loopresume.asp", "<% On Error Resume Next : Do : Err.Raise 5 : Loop %>");
        site.WriteInRoot("recurse.asp", "<% Sub R(n) : R n + 1 : End Sub : R 0 %>");
        site.WriteInRoot("recursefn.asp",
                         "<% Function F(n) : F = F(n + 1) + 1 : End Function\r\n"
                         "Response.Write F(0) %>");
        site.WriteInRoot("recurseclass.asp",
                         "<% Class C : Public Default Function Item(n) : Item = Me(n + 1) : "
                         "End Function : End Class\r\nSet o = New C : x = o(0) %>");
        site.WriteInRoot("recurseexecute.asp", "<% Sub H() : Execute \"H\" : End Sub : H %>");
        site.WriteInRoot("growstring.asp",
                         "<% s = \"0123456789abcdef\" : Do : s = s & s : Loop %>");
        site.WriteInRoot("growarray.asp",
                         "<% ReDim a(0) : Do : ReDim Preserve a(2 * UBound(a) + 1) : Loop %>");
        // Requests beyond the bounds, refused before anything is allocated.
        site.WriteInRoot("bigspace.asp", "<% s = Space(2147483647) %>");
        site.WriteInRoot("bigstring.asp", "<% s = String(1073741825, \"x\") %>");
        site.WriteInRoot("bigarray.asp", "<% ReDim a(134217728) %>");
        site.WriteInRoot("bigmatrix.asp", "<% Dim m() : ReDim m(65535, 65535) %>");
    }

    // A page that ended with a run-time error answers 200 with the error report, whose
    // description is VBScript's own text for the error.
    void ExpectRuntimeError(const std::string& url, const std::string& description) {
        RawClient c(port);
        c.Send("GET " + url + " HTTP/1.0\r\n\r\n");
        const std::string answer = c.Read(SIZE_MAX, 300s);
        EXPECT_EQ(StatusLine(answer), "HTTP/1.0 200 OK") << url;
        EXPECT_NE(answer.find("Description: " + description), std::string::npos)
            << url << "\n"
            << answer.substr(0, 2000);
    }
};

TEST_F(RunawayPages, RecursionWithoutEndFailsWithOutOfStackSpace) {
    Start();
    for (const char* url :
         {"/recurse.asp", "/recursefn.asp", "/recurseclass.asp", "/recurseexecute.asp"}) {
        ExpectRuntimeError(url, "Out of stack space");
    }
    EXPECT_EQ(Body(Get("/ok.asp")), "ok");
}

TEST_F(RunawayPages, AllocationBeyondTheBoundsFailsWithOutOfMemory) {
    Start();
    for (const char* url : {"/bigspace.asp", "/bigstring.asp", "/bigarray.asp", "/bigmatrix.asp"}) {
        ExpectRuntimeError(url, "Out of memory");
    }
    EXPECT_EQ(Body(Get("/ok.asp")), "ok");
}

// Growth without end stops at the script memory budget, whatever grows and however many
// pages grow at once. The budget is set low here; on a server it is half the machine.
TEST_F(RunawayPages, GrowingWithoutEndFailsWithOutOfMemory) {
    site.WriteInRoot("growdict.asp",
                     "<% Set d = CreateObject(\"Scripting.Dictionary\")\r\n"
                     "Do : d.Add n, \"v\" & n : n = n + 1 : Loop %>");
    site.WriteInRoot("growsmall.asp",
                     "<% ReDim a(500000) : Do : a(n) = Space(100) : n = n + 1 : Loop %>");
    site.WriteInRoot("growoutput.asp", "<% s = Space(4096) : Do : Response.Write s : Loop %>");
    struct LimitGuard {
        LimitGuard() { MemoryBudget::SetLimit(MemoryBudget::InUse() + (48 << 20)); }
        ~LimitGuard() { MemoryBudget::SetLimit(0); }
    } limit;
    Start();
    const std::vector<std::string> pages = {"/growstring.asp", "/growarray.asp", "/growdict.asp",
                                            "/growsmall.asp", "/growoutput.asp"};
    for (const std::string& url : pages)
        ExpectRuntimeError(url, "Out of memory");
    // All at once: each fails the same way, and the memory comes back.
    std::vector<std::thread> growing;
    for (const std::string& url : pages)
        growing.emplace_back([&, url] { ExpectRuntimeError(url, "Out of memory"); });
    for (auto& t : growing)
        t.join();
    EXPECT_EQ(Body(Get("/ok.asp")), "ok");
    EXPECT_LT(MemoryBudget::InUse(), int64_t(16) << 20);
}

TEST_F(RunawayPages, EndlessPagesBlockNobodyAndStopEndsEverythingRunning) {
    site.WriteInRoot("big.bin", std::string(8 * 1024 * 1024, 'b'));
    ServerConfig config;
    config.threadStopLimit = 20s;
    Start(config);
    // Endless pages, idle and half-sent requests, a download nobody reads.
    std::vector<std::unique_ptr<RawClient>> clients;
    for (const char* request :
         {"GET /loop.asp HTTP/1.0\r\n\r\n", "GET /loop.asp HTTP/1.0\r\n\r\n",
          "POST /loopresume.asp HTTP/1.0\r\nContent-Length: 3\r\n\r\na=1", "",
          "GET /ok.asp HTTP/1.0\r\nHost:", "POST /ok.asp HTTP/1.0\r\nContent-Length: 50\r\n\r\na",
          "GET /big.bin HTTP/1.0\r\n\r\n"}) {
        clients.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(clients.back()->Connected());
        clients.back()->Send(request);
    }
    ASSERT_TRUE(WaitForThreads(clients.size()));
    // Recursion and allocation fail while the endless pages run; other pages are served.
    std::vector<std::thread> others;
    std::atomic<int> served{0};
    for (int t = 0; t < 3; ++t) {
        others.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                RawClient c(port);
                c.Send("GET /ok.asp HTTP/1.0\r\n\r\n");
                if (Body(c.Read()) == "ok") ++served;
            }
        });
    }
    const std::string recursion = Get("/recurse.asp");
    EXPECT_NE(recursion.find("Description: Out of stack space"), std::string::npos);
    for (auto& t : others)
        t.join();
    EXPECT_EQ(served, 15);
    ASSERT_TRUE(WaitForThreads(clients.size()));

    // A slow allocating page and a fresh endless one are still running when the stop comes.
    RawClient growing(port), looping(port);
    growing.Send("GET /growstring.asp HTTP/1.0\r\n\r\n");
    looping.Send("GET /loop.asp HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(WaitForThreads(clients.size() + 2));
    server->StopServer();
    EXPECT_EQ(server->ThreadCount(), 0u);
    EXPECT_FALSE(server->IsRunning());
    // Every connection thread that started has ended.
    server->DispatchEvents();
    EXPECT_EQ(console.connected.load(), console.disconnected.load());
    // The endless pages got nothing, not a half-written answer.
    std::string got;
    EXPECT_TRUE(clients[0]->WaitClosed(10s, got));
    EXPECT_EQ(got, "");
}

}  // namespace
}  // namespace velka::robust

// Scripts that grow without end stop with "Out of memory" (error 7) at the process's memory
// budget: the engine stays usable, a script that catches the error can free and go on,
// several scripts at once all stop, and closing the engine gives every byte back.

#include "automation/MemoryBudget.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>

#include "ScriptHarness.h"

namespace velka::test {
namespace {

struct Growth {
    const char* name;
    const char* grow;   // grows until an error ends the loop
    const char* after;  // runs after the error was caught: frees and goes on
    const char* expect;
};

const Growth kGrowths[] = {
    {"StringDoubling",
     "s = \"x\"\n"
     "Do\n"
     "    s = s & s\n"
     "Loop While Err.Number = 0\n",
     "n = Err.Number\n"
     "Err.Clear\n"
     "l = Len(s)\n"
     "s = Empty\n"
     "t = String(1000, \"y\")\n"
     "Out.Echo n, l >= 1048576, (l And (l - 1)) = 0, Len(t), Err.Number\n",
     "7 -1 -1 1000 0\n"},
    {"ArrayGrowth",
     "ReDim a(0)\n"
     "i = 0\n"
     "Do\n"
     "    i = i + 1\n"
     "    ReDim Preserve a(i * 10000)\n"
     "Loop While Err.Number = 0\n",
     "n = Err.Number\n"
     "Err.Clear\n"
     "u = UBound(a)\n"
     "Erase a\n"
     "ReDim b(1000)\n"
     "Out.Echo n, u = (i - 1) * 10000, u > 1000000, UBound(b), Err.Number\n",
     "7 -1 -1 1000 0\n"},
    {"DictionaryOfSmallStrings",
     "Set d = CreateObject(\"Scripting.Dictionary\")\n"
     "i = 0\n"
     "Do\n"
     "    d.Add \"key\" & i, \"item\" & i\n"
     "    i = i + 1\n"
     "Loop While Err.Number = 0\n",
     "n = Err.Number\n"
     "Err.Clear\n"
     "c = d.Count\n"
     "Set d = Nothing\n"
     "Set e = CreateObject(\"Scripting.Dictionary\")\n"
     "e.Add \"a\", \"b\"\n"
     "Out.Echo n, c = i - 1, c > 100000, e.Count, Err.Number\n",
     "7 -1 -1 1 0\n"},
    {"ArrayOfSmallStrings",
     "ReDim a(3000000)\n"
     "i = 0\n"
     "Do\n"
     "    a(i) = \"s\" & i\n"
     "    i = i + 1\n"
     "Loop While Err.Number = 0\n",
     "n = Err.Number\n"
     "Err.Clear\n"
     "filled = IsEmpty(a(i - 1)) And Not IsEmpty(a(i - 2))\n"
     "Erase a\n"
     "ReDim b(1000)\n"
     "b(1000) = \"fits\"\n"
     "Out.Echo n, filled, i > 100000, b(1000), Err.Number\n",
     "7 -1 -1 fits 0\n"},
    {"ArrayOfClassInstances",
     "Class Node\n"
     "    Public name, items\n"
     "End Class\n"
     "ReDim objs(0)\n"
     "i = 0\n"
     "Do\n"
     "    If i > UBound(objs) Then ReDim Preserve objs(i * 2)\n"
     "    Set objs(i) = New Node\n"
     "    i = i + 1\n"
     "Loop While Err.Number = 0\n",
     "n = Err.Number\n"
     "Err.Clear\n"
     "Erase objs\n"
     "Set o = New Node\n"
     "Out.Echo n, i > 100000, TypeName(o), Err.Number\n",
     "7 -1 Node 0\n"},
};

void PrintTo(const Growth& g, std::ostream* os) {
    *os << g.name;
}

// A 64 MiB budget above what the process holds now; the default comes back afterwards.
class BudgetFixture : public ::testing::Test {
protected:
    static constexpr int64_t kRoom = int64_t(64) << 20;
    // What the engine may keep between runs (nothing it made for a script).
    static constexpr int64_t kSlack = int64_t(64) << 10;
    void SetUp() override {
        start = MemoryBudget::InUse();
        MemoryBudget::SetLimit(start + kRoom);
    }
    void TearDown() override { MemoryBudget::SetLimit(0); }
    void ExpectAllGivenBack() {
        EXPECT_LT(std::llabs(MemoryBudget::InUse() - start), kSlack)
            << "in use " << MemoryBudget::InUse() << ", at the start " << start;
    }
    int64_t start = 0;
};

class MemoryBudgetTest : public BudgetFixture, public ::testing::WithParamInterface<Growth> {};

TEST_P(MemoryBudgetTest, EndsTheScriptWithOutOfMemory) {
    RunResult r = RunScript(GetParam().grow);
    ASSERT_TRUE(r.parsed);
    EXPECT_FALSE(r.ran);
    EXPECT_EQ(r.number(), 7);
    EXPECT_EQ(r.description(), "Out of memory");
    ExpectAllGivenBack();
    // The process goes on: the next script has the whole budget again.
    RunResult next = RunScript("s = String(1000000, \"z\")\nOut.Echo Len(s)\n");
    EXPECT_EQ(next.out, "1000000\n");
    EXPECT_EQ(next.number(), 0);
}

TEST_P(MemoryBudgetTest, ScriptCatchesTheErrorFreesAndGoesOn) {
    std::string program =
        std::string("On Error Resume Next\n") + GetParam().grow + GetParam().after;
    RunResult r = RunScript(program);
    EXPECT_TRUE(r.ran) << r.description();
    EXPECT_EQ(r.out, GetParam().expect);
    ExpectAllGivenBack();
}

INSTANTIATE_TEST_SUITE_P(Growths, MemoryBudgetTest, ::testing::ValuesIn(kGrowths),
                         [](const auto& info) { return std::string(info.param.name); });

using MemoryBudgetThreadsTest = BudgetFixture;

// Two scripts growing at once on two threads: both end with error 7, the process survives
// and the budget is whole again once they are done.
TEST_F(MemoryBudgetThreadsTest, ScriptsGrowingAtOnceAllStop) {
    const std::pair<int, int> pairs[] = {{0, 2}, {3, 1}, {2, 2}};
    for (auto [a, b] : pairs) {
        RunResult ra, rb;
        std::thread ta([&] { ra = RunScript(kGrowths[a].grow); });
        std::thread tb([&] { rb = RunScript(kGrowths[b].grow); });
        ta.join();
        tb.join();
        EXPECT_EQ(ra.number(), 7) << kGrowths[a].name;
        EXPECT_EQ(rb.number(), 7) << kGrowths[b].name;
        ExpectAllGivenBack();
    }
    RunResult after = RunScript("Out.Echo Len(Space(100000))\n");
    EXPECT_EQ(after.out, "100000\n");
}

}  // namespace
}  // namespace velka::test

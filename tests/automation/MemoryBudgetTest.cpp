#include "automation/MemoryBudget.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "automation/BStr.h"
#include "automation/Dictionary.h"
#include "automation/SafeArray.h"
#include "automation/ScriptError.h"
#include "automation/Value.h"

namespace velka {
namespace {

std::u16string Key(int32_t i) {
    std::string n = "key" + std::to_string(i);
    return std::u16string(n.begin(), n.end());
}

int ErrorNumber(auto&& f) {
    try {
        f();
    } catch (const ScriptError& e) {
        return e.Number();
    }
    return 0;
}

// Gives each test a small room above what the process holds now, and the default back.
class MemoryBudgetTest : public ::testing::Test {
protected:
    static constexpr int64_t kRoom = int64_t(8) << 20;
    void SetUp() override {
        start = MemoryBudget::InUse();
        MemoryBudget::SetLimit(start + kRoom);
    }
    void TearDown() override { MemoryBudget::SetLimit(0); }
    int64_t start = 0;
};

TEST_F(MemoryBudgetTest, DefaultLimitComesFromTheMachine) {
    MemoryBudget::SetLimit(0);
    const int64_t def = MemoryBudget::DefaultLimit();
    EXPECT_EQ(MemoryBudget::Limit(), def);
    EXPECT_GE(def, int64_t(64) << 20);
    const int64_t machine = int64_t(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGE_SIZE);
    EXPECT_LE(def, machine);
}

TEST_F(MemoryBudgetTest, HeapBytesCountsTheAllocatorsShare) {
    EXPECT_EQ(MemoryBudget::HeapBytes(1), 32u);
    EXPECT_EQ(MemoryBudget::HeapBytes(24), 32u);
    EXPECT_EQ(MemoryBudget::HeapBytes(25), 48u);
    EXPECT_GE(MemoryBudget::HeapBytes(1000), 1000u + sizeof(size_t));
}

TEST_F(MemoryBudgetTest, ChargePastTheLimitFailsAndChangesNothing) {
    MemoryBudget::Charge(1000);
    EXPECT_EQ(MemoryBudget::InUse(), start + 1000);
    EXPECT_EQ(ErrorNumber([] { MemoryBudget::Charge(size_t(kRoom)); }), ErrOutOfMemory);
    EXPECT_EQ(MemoryBudget::InUse(), start + 1000);
    MemoryBudget::Credit(1000);
    EXPECT_EQ(MemoryBudget::InUse(), start);
}

TEST_F(MemoryBudgetTest, ManySmallChargesAreStoppedToo) {
    size_t charged = 0;
    int err = ErrorNumber([&] {
        for (;;) {
            MemoryBudget::Charge(64);
            charged += 64;
        }
    });
    EXPECT_EQ(err, ErrOutOfMemory);
    // Small charges are checked a slice at a time, so they stop within a slice of the limit.
    EXPECT_LE(int64_t(charged), kRoom + MemoryBudget::kSlice);
    EXPECT_GE(int64_t(charged), kRoom - MemoryBudget::kSlice);
    EXPECT_EQ(MemoryBudget::InUse(), start + int64_t(charged));
    MemoryBudget::Credit(charged);
    EXPECT_EQ(MemoryBudget::InUse(), start);
}

TEST_F(MemoryBudgetTest, ChargesAndCreditsOnManyThreadsBalance) {
    MemoryBudget::SetLimit(0);
    constexpr int kThreads = 4;
    constexpr int kEach = 20000;
    // Strings made on one set of threads and released on another.
    std::vector<std::vector<BStr>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&made, t] {
            for (int i = 0; i < kEach; ++i)
                made[t].emplace_back(std::u16string(size_t(1 + i % 300), u'a'));
        });
    }
    for (auto& th : threads)
        th.join();
    threads.clear();
    EXPECT_GT(MemoryBudget::InUse(), start + int64_t(kThreads) * kEach * 32);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&made, t] { made[(t + 1) % kThreads].clear(); });
    }
    for (auto& th : threads)
        th.join();
    // Every thread has ended and folded its remainder in, so the account is exact.
    EXPECT_EQ(MemoryBudget::InUse(), start);
}

TEST_F(MemoryBudgetTest, StringThatCannotGrowStaysAsItWas) {
    BStr s(u"abc");
    const int64_t held = MemoryBudget::InUse();
    BStr big = BStr::Uninitialized(size_t(kRoom / 32));
    std::u16string_view bigView = big.view();
    BStr copy = s;  // shared, so the append must move the text
    EXPECT_EQ(ErrorNumber([&] {
                  for (;;)
                      s.Append(bigView);
              }),
              ErrOutOfMemory);
    EXPECT_EQ(s.size() % bigView.size(), 3u);
    EXPECT_EQ(s.view().substr(0, 3), u"abc");
    EXPECT_EQ(copy.view(), u"abc");
    EXPECT_EQ(ErrorNumber([&] { BStr::Uninitialized(size_t(kRoom)); }), ErrOutOfMemory);
    s = BStr();
    big = BStr();
    EXPECT_EQ(MemoryBudget::InUse(), held);
}

TEST_F(MemoryBudgetTest, ArrayThatCannotGrowStaysAsItWas) {
    auto arr = SafeArray::OneDim(10);
    arr->Elements()[3] = Value(u"three");
    EXPECT_EQ(ErrorNumber([&] { arr->ResizeLast(int32_t(kRoom / sizeof(Value))); }),
              ErrOutOfMemory);
    EXPECT_EQ(arr->UBound(0), 9);
    EXPECT_EQ(arr->Size(), 10u);
    EXPECT_EQ(arr->Elements()[3].AsString().view(), u"three");

    // Two dimensions: the rows move to a new store.
    SafeArray grid({{0, 4}, {0, 4}});
    grid.At(std::vector<int32_t>{1, 2}) = Value::Long(12);
    EXPECT_EQ(ErrorNumber([&] { grid.ResizeLast(int32_t(kRoom / sizeof(Value) / 4)); }),
              ErrOutOfMemory);
    EXPECT_EQ(grid.UBound(1), 3);
    EXPECT_EQ(grid.At(std::vector<int32_t>{1, 2}).AsLong(), 12);
    grid.ResizeLast(100);
    EXPECT_EQ(grid.At(std::vector<int32_t>{1, 2}).AsLong(), 12);

    EXPECT_EQ(ErrorNumber([] { SafeArray::OneDim(int32_t(kRoom / sizeof(Value))); }),
              ErrOutOfMemory);
}

TEST_F(MemoryBudgetTest, ArraysGiveBackWhatTheyTook) {
    {
        auto arr = SafeArray::OneDim(0);
        for (int32_t n = 1; n <= 5000; ++n)
            arr->ResizeLast(n);
        arr->ResizeLast(10);  // a large cut returns the store
        EXPECT_LT(MemoryBudget::InUse(), start + 4096);
        Value v = Value::Array(std::move(arr));
        Value copy = v;  // assigning an array copies it, and the copy is charged
        EXPECT_GT(MemoryBudget::InUse(), start + int64_t(20 * sizeof(Value)));
    }
    EXPECT_EQ(MemoryBudget::InUse(), start);
}

TEST_F(MemoryBudgetTest, CopyOfAnArrayPastTheBudgetFailsCleanly) {
    // An array of arrays whose copy cannot fit: the partial copy is released.
    auto outer = SafeArray::OneDim(4);
    for (Value& e : outer->Elements()) {
        auto inner = SafeArray::OneDim(int32_t(kRoom / sizeof(Value) / 6));
        e = Value::Array(std::move(inner));
    }
    const int64_t held = MemoryBudget::InUse();
    EXPECT_EQ(ErrorNumber([&] { SafeArray copy(*outer); }), ErrOutOfMemory);
    EXPECT_EQ(MemoryBudget::InUse(), held);
    outer.reset();
    EXPECT_EQ(MemoryBudget::InUse(), start);
}

TEST_F(MemoryBudgetTest, DictionaryThatCannotGrowStaysAsItWas) {
    Ref<Dictionary> d = NewDictionary();
    int32_t added = 0;
    int err = ErrorNumber([&] {
        for (;;) {
            d->Add(Value(Key(added)), Value(u"item"));
            ++added;
        }
    });
    EXPECT_EQ(err, ErrOutOfMemory);
    EXPECT_EQ(d->Count(), size_t(added));
    // Everything added before the failure is still found; the entry that failed is not.
    for (int32_t i : {0, added / 2, added - 1})
        EXPECT_TRUE(d->Exists(Key(i)));
    EXPECT_FALSE(d->Exists(Key(added)));
    d->RemoveAll();
    EXPECT_LT(MemoryBudget::InUse(), start + 4096);
    d->Add(Value(u"again"), Value(u"fits"));
    d = nullptr;
    EXPECT_EQ(MemoryBudget::InUse(), start);
}

TEST_F(MemoryBudgetTest, DictionaryEntriesAreChargedAndCredited) {
    Ref<Dictionary> d = NewDictionary();
    EXPECT_GT(MemoryBudget::InUse(), start + int64_t(sizeof(Dictionary)));
    for (int32_t i = 0; i < 1000; ++i)
        d->Set(Value::Long(i), Value::Long(i));
    const int64_t full = MemoryBudget::InUse();
    EXPECT_GE(full - start, int64_t(1000 * 2 * sizeof(Value)));
    for (int32_t i = 0; i < 500; ++i)
        EXPECT_TRUE(d->Remove(Value::Long(i)));
    EXPECT_LT(MemoryBudget::InUse(), full);
    d = nullptr;
    EXPECT_EQ(MemoryBudget::InUse(), start);
}

}  // namespace
}  // namespace velka

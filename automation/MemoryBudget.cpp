#include "automation/MemoryBudget.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "automation/ScriptError.h"

namespace velka {

namespace {

std::atomic<int64_t> gUsed{0};
std::atomic<int64_t> gLimit{0};  // 0 until first needed: DefaultLimit() then

// Set once the thread's end-of-thread fold has run: from then on (other thread-local
// objects being destroyed) every charge goes straight to gUsed.
thread_local bool tEnded = false;

// Adds `d` to the shared total, refusing (and leaving it unchanged) when a charge would
// take it past the limit.
void AddShared(int64_t d, bool charge) {
    int64_t total = gUsed.fetch_add(d, std::memory_order_relaxed) + d;
    if (charge && d > 0 && total > MemoryBudget::Limit()) {
        gUsed.fetch_sub(d, std::memory_order_relaxed);
        throw ScriptError(ErrOutOfMemory);
    }
}

// The limit of a cgroup v2 control group, or 0 when there is none.
int64_t GroupLimit() {
    std::FILE* f = std::fopen("/sys/fs/cgroup/memory.max", "r");
    if (!f) return 0;
    long long v = 0;
    int n = std::fscanf(f, "%lld", &v);  // "max" reads as no number
    std::fclose(f);
    return n == 1 && v > 0 ? int64_t(v) : 0;
}

}  // namespace

thread_local constinit int64_t MemoryBudget::tDelta_ = MemoryBudget::kUnregistered;

// Folds the thread's remainder into the shared total when the thread ends.
struct MemoryBudget::EndOfThread {
    bool armed = false;
    ~EndOfThread() {
        if (tDelta_ != kUnregistered) gUsed.fetch_add(tDelta_, std::memory_order_relaxed);
        tDelta_ = kUnregistered;
        tEnded = true;
    }
};

void MemoryBudget::Register() {
    static thread_local EndOfThread fold;
    fold.armed = true;
    tDelta_ = 0;
}

void MemoryBudget::ChargeSlow(int64_t bytes) {
    if (tEnded) {
        AddShared(bytes, true);
        return;
    }
    if (tDelta_ == kUnregistered) Register();
    int64_t d = tDelta_ + bytes;
    if (InSlice(d)) {
        tDelta_ = d;
        return;
    }
    AddShared(d, true);  // on failure this thread's remainder stays as it was
    tDelta_ = 0;
}

void MemoryBudget::CreditSlow(int64_t bytes) noexcept {
    if (tEnded) {
        gUsed.fetch_sub(bytes, std::memory_order_relaxed);
        return;
    }
    if (tDelta_ == kUnregistered) Register();
    int64_t d = tDelta_ - bytes;
    if (InSlice(d)) {
        tDelta_ = d;
        return;
    }
    gUsed.fetch_add(d, std::memory_order_relaxed);
    tDelta_ = 0;
}

int64_t MemoryBudget::InUse() noexcept {
    int64_t mine = tDelta_ == kUnregistered ? 0 : tDelta_;
    return gUsed.load(std::memory_order_relaxed) + mine;
}

int64_t MemoryBudget::Limit() noexcept {
    int64_t v = gLimit.load(std::memory_order_relaxed);
    if (v > 0) return v;
    v = DefaultLimit();
    int64_t expected = 0;
    gLimit.compare_exchange_strong(expected, v, std::memory_order_relaxed);
    return gLimit.load(std::memory_order_relaxed);
}

void MemoryBudget::SetLimit(int64_t bytes) noexcept {
    gLimit.store(bytes > 0 ? bytes : DefaultLimit(), std::memory_order_relaxed);
}

int64_t MemoryBudget::DefaultLimit() noexcept {
    constexpr int64_t kFloor = int64_t(64) << 20;
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGE_SIZE);
    int64_t machine = pages > 0 && pageSize > 0 ? int64_t(pages) * pageSize : 0;
    int64_t group = GroupLimit();
    int64_t mem = machine;
    if (group > 0 && (mem == 0 || group < mem)) mem = group;
    if (mem == 0) return int64_t(1) << 32;  // unknown machine: 4 GiB
    return std::max(kFloor, mem / 2);
}

}  // namespace velka

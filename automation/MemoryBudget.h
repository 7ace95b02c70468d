#pragma once
// One account, for the whole process, of the memory that scripts hold in strings, arrays
// and dictionaries. Every page runs in the same process, so a bound per value is not
// enough: many pages each growing a value to its bound, or one page adding small values
// for ever, would exhaust the machine. When a charge would take the total past the limit
// it fails with "Out of memory" (ScriptError 7) before anything is allocated: the script
// that asked gets the error (it may catch it and free what it holds), the process goes on.
//
// Charges and credits are counted per thread and folded into the shared total once they
// pass kSlice either way, so the hot path is a thread-local addition. The limit is checked
// at each fold, so small charges may pass it by up to kSlice per thread; a charge of kSlice
// or more is checked at once. A thread's remainder is folded in when the thread ends.

#include <cstddef>
#include <cstdint>
#include <utility>

namespace velka {

class MemoryBudget {
public:
    // Adds `bytes` to the account; ScriptError 7 (and the account unchanged) when the
    // total would pass the limit.
    static void Charge(size_t bytes) {
        int64_t d = tDelta_ + static_cast<int64_t>(bytes);
        if (!InSlice(d)) [[unlikely]] {
            ChargeSlow(static_cast<int64_t>(bytes));
            return;
        }
        tDelta_ = d;
    }
    // Takes `bytes` off the account. Memory charged on one thread may be credited on any.
    static void Credit(size_t bytes) noexcept {
        int64_t d = tDelta_ - static_cast<int64_t>(bytes);
        if (!InSlice(d)) [[unlikely]] {
            CreditSlow(static_cast<int64_t>(bytes));
            return;
        }
        tDelta_ = d;
    }

    // The bytes charged and not yet credited, across all threads (this thread exactly,
    // others to within kSlice each).
    static int64_t InUse() noexcept;
    static int64_t Limit() noexcept;
    // A limit of 0 or less restores the default.
    static void SetLimit(int64_t bytes) noexcept;
    // Half of the machine's physical memory, or of the control group's limit when that is
    // smaller; never below 64 MiB.
    static int64_t DefaultLimit() noexcept;

    // What a heap block of `request` bytes costs, allocator header and rounding included
    // (so a million one-letter strings are not counted as a few megabytes).
    static constexpr size_t HeapBytes(size_t request) noexcept {
        size_t chunk = (request + sizeof(size_t) + 15) & ~size_t(15);
        return chunk < 32 ? 32 : chunk;
    }

    static constexpr int64_t kSlice = int64_t(1) << 20;

private:
    static bool InSlice(int64_t d) noexcept {
        return static_cast<uint64_t>(d + kSlice) < static_cast<uint64_t>(2 * kSlice);
    }
    static void ChargeSlow(int64_t bytes);
    static void CreditSlow(int64_t bytes) noexcept;
    static void Register();
    struct EndOfThread;

    // This thread's charges not yet folded into the shared total. It starts far outside
    // the slice, so the thread's first charge or credit takes the slow path, which arranges
    // for the remainder to be folded in when the thread ends.
    static constexpr int64_t kUnregistered = INT64_MIN / 2;
    static thread_local constinit int64_t tDelta_;
};

// Memory held on the account while this object lives: an array's element store, say.
class MemoryHold {
public:
    MemoryHold() noexcept = default;
    // Charges first: when that fails nothing is held.
    explicit MemoryHold(size_t bytes) : bytes_(0) { Resize(bytes); }
    MemoryHold(const MemoryHold&) = delete;
    MemoryHold& operator=(const MemoryHold&) = delete;
    MemoryHold(MemoryHold&& o) noexcept : bytes_(std::exchange(o.bytes_, 0)) {}
    MemoryHold& operator=(MemoryHold&& o) noexcept {
        std::swap(bytes_, o.bytes_);
        return *this;
    }
    ~MemoryHold() {
        if (bytes_) MemoryBudget::Credit(bytes_);
    }

    // Grows (charging first, so a failure leaves the hold as it was) or shrinks the hold.
    void Resize(size_t bytes) {
        if (bytes > bytes_) {
            MemoryBudget::Charge(bytes - bytes_);
        } else if (bytes < bytes_) {
            MemoryBudget::Credit(bytes_ - bytes);
        }
        bytes_ = bytes;
    }
    size_t Bytes() const noexcept { return bytes_; }

private:
    size_t bytes_ = 0;
};

}  // namespace velka

// The VBScript engine running the program it is given, for at most a short time: a watchdog
// thread interrupts it (Engine::Interrupt, as a server stop does). The input is program text;
// the seed corpus and the dictionary (vbs.dict) steer it toward real programs. Properties: no
// crash, no hang past the interrupt, nothing left running after Close.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <thread>

#include "automation/Text.h"
#include "fuzz/FuzzEngineHost.h"
#include "fuzz/FuzzSite.h"

namespace {

using namespace velka;
using Clock = std::chrono::steady_clock;

// Interrupts the armed engine once its time is up.
class Watchdog {
public:
    Watchdog() : thread_([this] { Loop(); }) { thread_.detach(); }

    void Arm(vbs::Engine* engine, std::chrono::milliseconds limit) {
        std::lock_guard lock(mutex_);
        engine_ = engine;
        until_ = Clock::now() + limit;
        wake_.notify_all();
    }
    void Disarm() {
        std::lock_guard lock(mutex_);
        engine_ = nullptr;
    }

private:
    void Loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!engine_) {
                wake_.wait(lock);
                continue;
            }
            if (Clock::now() >= until_) {
                engine_->Interrupt();
                engine_ = nullptr;
                continue;
            }
            wake_.wait_until(lock, until_);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    vbs::Engine* engine_ = nullptr;
    Clock::time_point until_;
    std::thread thread_;
};

double ThreadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Watchdog* watchdog = new Watchdog;  // lives as long as the process
    const std::u16string program =
        Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
    fuzz::CountingHost host;
    vbs::Engine engine(&host, vbs::LineCounting::AnyLineEnd);
    if (engine.ParseScriptText(program)) {
        watchdog->Arm(&engine, std::chrono::milliseconds(200));
        const double start = ThreadCpuSeconds();
        engine.Run();
        watchdog->Disarm();
        // The interrupt is checked at loop back-edges and calls: a script must notice it soon.
        // Counted in this thread's processor time, so a fuzzer starved by other work on the
        // machine does not report a hang.
        if (ThreadCpuSeconds() - start > 10.0)
            fuzz::Fail("the script ran on long after its interrupt", "");
    }
    engine.Close();
    return 0;
}

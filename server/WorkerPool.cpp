#include "server/WorkerPool.h"

#include <pthread.h>

#include "server/ClientThread.h"

namespace velka {

struct CWorkerPool::Worker {
    std::mutex lock;
    std::condition_variable wake;
    std::unique_ptr<CClientThread> job;
    bool exit = false;
};

struct CWorkerPool::State {
    mutable std::mutex lock;
    std::vector<std::shared_ptr<Worker>> idle;
    std::size_t maxIdle = 0;
    bool shutdown = false;
};

namespace {

struct StartArgs {
    std::shared_ptr<void> state;
    std::shared_ptr<void> worker;
};

}  // namespace

CWorkerPool::CWorkerPool(std::size_t maxIdle, std::size_t stackSize)
    : state_(std::make_shared<State>()), stackSize_(stackSize) {
    state_->maxIdle = maxIdle;
}

CWorkerPool::~CWorkerPool() {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->shutdown = true;
    for (const std::shared_ptr<Worker>& w : state_->idle) {
        std::lock_guard<std::mutex> wg(w->lock);
        w->exit = true;
        w->wake.notify_one();
    }
    state_->idle.clear();
}

std::size_t CWorkerPool::IdleCount() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->idle.size();
}

bool CWorkerPool::Run(std::unique_ptr<CClientThread>& connection) {
    std::shared_ptr<Worker> worker;
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        if (!state_->idle.empty()) {
            worker = std::move(state_->idle.back());
            state_->idle.pop_back();
        }
    }
    if (worker) {
        {
            std::lock_guard<std::mutex> wg(worker->lock);
            worker->job = std::move(connection);
        }
        // Woken after the lock is released, the worker does not block on it straight away.
        worker->wake.notify_one();
        return true;
    }

    worker = std::make_shared<Worker>();
    worker->job = std::move(connection);
    auto* args = new StartArgs{state_, worker};
    pthread_attr_t attr;
    bool started = false;
    if (pthread_attr_init(&attr) == 0) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        if (stackSize_ >= static_cast<std::size_t>(PTHREAD_STACK_MIN)) {
            pthread_attr_setstacksize(&attr, stackSize_);
        }
        pthread_t id;
        started = pthread_create(&id, &attr, &CWorkerPool::Main, args) == 0;
        pthread_attr_destroy(&attr);
    }
    if (!started) {
        connection = std::move(worker->job);
        delete args;
    }
    return started;
}

void* CWorkerPool::Main(void* arg) {
    std::shared_ptr<State> state;
    std::shared_ptr<Worker> worker;
    {
        std::unique_ptr<StartArgs> args(static_cast<StartArgs*>(arg));
        state = std::static_pointer_cast<State>(args->state);
        worker = std::static_pointer_cast<Worker>(args->worker);
    }
    for (;;) {
        std::unique_ptr<CClientThread> job;
        {
            std::lock_guard<std::mutex> wg(worker->lock);
            job = std::move(worker->job);
        }
        if (job) CClientThread::RunToEnd(std::move(job));
        {
            std::lock_guard<std::mutex> guard(state->lock);
            if (state->shutdown || state->idle.size() >= state->maxIdle) break;
            state->idle.push_back(worker);
        }
        std::unique_lock<std::mutex> wl(worker->lock);
        worker->wake.wait(wl, [&] { return worker->job || worker->exit; });
        if (!worker->job) break;
    }
    return nullptr;
}

}  // namespace velka

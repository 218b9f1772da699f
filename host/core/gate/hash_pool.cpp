// The password-hashing pool (see hash_pool.h).
#include "gate/hash_pool.h"

#include <crypt.h>
#include <errno.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace bbs {
namespace {

struct Job {
    std::string password, setting, hash;
    HashDone done;
};

struct Pool {
    std::mutex mutex;
    std::condition_variable work, finished_cv;
    std::deque<std::unique_ptr<Job>> queue;      // given, not started
    std::deque<std::unique_ptr<Job>> finished;   // hashed, not handed over
    std::vector<std::thread> threads;
    std::function<void()> waker;
    std::function<void()> after;                 // the host's thread's, not the workers'
    int running = 0;                             // jobs a worker holds
    int pending = 0;                             // given and not handed over
    bool stopping = false;

    // A process that ends without stop_hash_pool() (a start that failed)
    // still ends cleanly: a thread left joinable would end it in
    // std::terminate.
    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            queue.clear();
        }
        work.notify_all();
        for (std::thread &t : threads)
            if (t.joinable()) t.join();
    }
};

Pool &pool() {
    static Pool p;
    return p;
}

constexpr int kHashingNice = 10;
constexpr uint64_t kShortSliceNs = 100 * 1000;  // the shortest slice the kernel grants

// The kernel's sched_attr, first version (the C library has no wrapper).
struct sched_attr {
    uint32_t size;
    uint32_t sched_policy;
    uint64_t sched_flags;
    int32_t sched_nice;
    uint32_t sched_priority;
    uint64_t sched_runtime, sched_deadline, sched_period;
};

int sched_setattr_call(const sched_attr &attr) {
    return static_cast<int>(syscall(SYS_sched_setattr, 0, &attr, 0));
}

// The host's thread serves every caller: it must run the moment a caller
// types, even while every core hashes. A lowered nice value gives it the
// larger share, and the batch policy tells the scheduler that a hashing
// thread is never in a hurry. Not the idle class: there a hash waits for as
// long as anything else keeps the cores busy (a door, a backup, a build),
// and nobody can sign on at all.
//
// The fair scheduler lets the running task finish its slice before a task
// that wakes takes the core, unless the waking one asked for a shorter
// slice: so the hashing threads, and the host's thread, ask for the
// shortest. A hash then holds a core for a tenth of a millisecond at most
// once anything else wants it, and the host's thread, woken by a caller's
// keystroke, takes it at once. Kernels without slices of one's own ignore
// the request.
void lower_priority() {
    sched_attr attr{};
    attr.size = sizeof attr;
    attr.sched_policy = SCHED_BATCH;
    attr.sched_nice = kHashingNice;
    attr.sched_runtime = kShortSliceNs;
    if (sched_setattr_call(attr) != 0) setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kHashingNice);
}

void ask_short_slice() {
    sched_attr attr{};
    attr.size = sizeof attr;
    attr.sched_policy = SCHED_OTHER;
    errno = 0;
    int nice_value = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    if (errno != 0) return;
    attr.sched_nice = nice_value;
    attr.sched_runtime = kShortSliceNs;
    sched_setattr_call(attr);
}

void worker() {
    lower_priority();
    Pool &p = pool();
    std::unique_lock<std::mutex> lock(p.mutex);
    for (;;) {
        p.work.wait(lock, [&] { return p.stopping || !p.queue.empty(); });
        if (p.queue.empty()) return;  // stopping, and nothing left
        std::unique_ptr<Job> job = std::move(p.queue.front());
        p.queue.pop_front();
        ++p.running;
        lock.unlock();
        job->hash = crypt_text(job->password, job->setting);
        // The password is not kept in memory longer than it is needed.
        std::fill(job->password.begin(), job->password.end(), '\0');
        lock.lock();
        --p.running;
        p.finished.push_back(std::move(job));
        p.finished_cv.notify_all();
        if (p.waker) p.waker();
    }
}

}  // namespace

std::string crypt_text(const std::string &password, const std::string &setting) {
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof *data);
    const char *hash = crypt_r(password.c_str(), setting.c_str(), data.get());
    if (hash == nullptr || hash[0] == '*') return "";
    return hash;
}

std::string new_password_setting() {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt) == nullptr) return "";
    return salt;
}

void start_hash_pool(int threads) {
    stop_hash_pool();
    Pool &p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.stopping = false;
    // A hash takes a core for its whole length: workers beyond the cores
    // only take turns on them.
    int cores = static_cast<int>(std::thread::hardware_concurrency());
    if (cores > 0) threads = std::min(threads, cores);
    for (int i = 0; i < threads; ++i) p.threads.emplace_back(worker);
    // The host's thread starts the pool.
    if (threads > 0) ask_short_slice();
}

void stop_hash_pool() {
    Pool &p = pool();
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        p.stopping = true;
        p.queue.clear();
    }
    p.work.notify_all();
    for (std::thread &t : p.threads) t.join();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.threads.clear();
    p.finished.clear();
    p.pending = 0;
    p.running = 0;
    p.stopping = false;
}

void hash_password(const std::string &password, const std::string &setting, HashDone done) {
    Pool &p = pool();
    auto job = std::make_unique<Job>();
    job->password = password;
    job->setting = setting;
    job->done = std::move(done);
    std::unique_lock<std::mutex> lock(p.mutex);
    ++p.pending;
    if (p.threads.empty()) {
        // No workers: hashed here, handed over like any other result.
        lock.unlock();
        job->hash = crypt_text(job->password, job->setting);
        lock.lock();
        p.finished.push_back(std::move(job));
        return;
    }
    p.queue.push_back(std::move(job));
    p.work.notify_one();
}

int finish_hashes() {
    Pool &p = pool();
    std::deque<std::unique_ptr<Job>> ready;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        ready.swap(p.finished);
        p.pending -= static_cast<int>(ready.size());
    }
    for (auto &job : ready) job->done(job->hash);
    if (!ready.empty() && p.after) p.after();
    return static_cast<int>(ready.size());
}

int hashes_pending() {
    Pool &p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.pending;
}

void wait_for_hashes() {
    Pool &p = pool();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(p.mutex);
            if (p.pending == 0) return;
            p.finished_cv.wait(lock, [&] { return !p.finished.empty() || p.pending == 0; });
        }
        finish_hashes();
    }
}

void set_hash_waker(std::function<void()> waker) {
    Pool &p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.waker = std::move(waker);
}

void set_after_hashes(std::function<void()> after) {
    Pool &p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.after = std::move(after);
}

}  // namespace bbs

#include "utils.h"

// ==== Threads and synchronisation handles ====
#include "DebugOutput.h"

#include <glog/logging.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

HandleObject::~HandleObject() = default;

Handle invalidHandle()
{
    return reinterpret_cast<Handle>(~uintptr_t(0));
}

bool Utils::isValidHandle(const void* handle)
{
    return handle != nullptr && handle != invalidHandle();
}

void Utils::closeValidHandle(Handle handle)
{
    if (isValidHandle(handle))
        delete handle;
}

// ---- Mutex, MutexLock ----

struct Mutex::Context
{
    std::recursive_mutex mutex;
};

Mutex::Mutex() : context(std::make_shared<Context>()) {}
Mutex::~Mutex() = default;

void Mutex::lock()
{
    context->mutex.lock();
}

void Mutex::unlock()
{
    context->mutex.unlock();
}

struct MutexLock::Context
{
    Mutex* mutex = nullptr;
};

MutexLock::MutexLock(Mutex& mutex) : context(std::make_shared<Context>())
{
    context->mutex = &mutex;
    mutex.lock();
}

MutexLock::~MutexLock()
{
    context->mutex->unlock();
}

// ---- Semaphore ----

namespace {

// Error codes of the releases, as callers of the original platform know them.
constexpr unsigned long kErrorInvalidHandle = 6;

struct SemaphoreState
{
    SemaphoreState(long initial, long maximum) : count(initial), maximum(maximum) {}
    std::mutex mutex;
    std::condition_variable available;
    long count;
    const long maximum;
};

// Named semaphores of this process, shared while any Semaphore of the name lives.
std::mutex namedSemaphoresMutex;
std::map<std::wstring, std::weak_ptr<SemaphoreState>> namedSemaphores;

std::shared_ptr<SemaphoreState> createSemaphoreState(long initial, long maximum, const wchar_t* name)
{
    if (name == nullptr) {
        if (maximum < 1 || initial < 0 || initial > maximum)
            return nullptr;
        return std::make_shared<SemaphoreState>(initial, maximum);
    }
    std::lock_guard<std::mutex> lock(namedSemaphoresMutex);
    std::weak_ptr<SemaphoreState>& slot = namedSemaphores[name];
    std::shared_ptr<SemaphoreState> state = slot.lock();
    if (!state && maximum >= 1 && initial >= 0 && initial <= maximum) {
        state = std::make_shared<SemaphoreState>(initial, maximum);
        slot = state;
    }
    for (auto it = namedSemaphores.begin(); it != namedSemaphores.end();) {
        if (it->second.expired())
            it = namedSemaphores.erase(it);
        else
            ++it;
    }
    return state;
}

} // namespace

struct Semaphore::Context
{
    Mutex notifyMutex;
    std::shared_ptr<SemaphoreState> state; // null: not created or closed
    bool closed = false;
};

Semaphore::Semaphore(long initialCount, long maximumCount, const wchar_t* name)
    : context(std::make_shared<Context>())
{
    context->state = createSemaphoreState(initialCount, maximumCount, name);
}

Semaphore::~Semaphore()
{
    context->state.reset();
    context->closed = true;
}

bool Semaphore::Wait(unsigned long milliseconds)
{
    SemaphoreState* state = context->state.get();
    if (context->closed || state == nullptr)
        return false;
    std::unique_lock<std::mutex> lock(state->mutex);
    const auto ready = [state] { return state->count > 0; };
    if (milliseconds == Infinite)
        state->available.wait(lock, ready);
    else if (!state->available.wait_for(lock, std::chrono::milliseconds(milliseconds), ready))
        return false;
    --state->count;
    return true;
}

void Semaphore::Notify()
{
    if (context->closed)
        return;
    MutexLock serial(context->notifyMutex);
    SemaphoreState* state = context->state.get();
    if (state == nullptr) {
        LOG(ERROR) << "Notify ReleaseSemaphore error: " << kErrorInvalidHandle;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->count >= state->maximum)
            return;
        ++state->count;
    }
    state->available.notify_one();
}

void Semaphore::NotifyAll()
{
    if (context->closed)
        return;
    MutexLock serial(context->notifyMutex);
    SemaphoreState* state = context->state.get();
    if (state == nullptr) {
        LOG(ERROR) << "NotifyAll ReleaseSemaphore error: " << kErrorInvalidHandle;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->count = state->maximum;
    }
    state->available.notify_all();
}

// ---- Waitable ----

struct Waitable::Context
{
    virtual ~Context() = default;
    std::mutex mutex;
    std::condition_variable signalledChanged;
    bool signalled = false;
};

Waitable::Waitable() : context(std::make_shared<Context>()) {}
Waitable::Waitable(const Waitable& other) = default;
Waitable& Waitable::operator=(const Waitable& other) = default;
Waitable::~Waitable() = default;

void Waitable::wait()
{
    std::unique_lock<std::mutex> lock(context->mutex);
    context->signalledChanged.wait(lock, [this] { return context->signalled; });
    context->signalled = false;
}

void Waitable::notify()
{
    {
        std::lock_guard<std::mutex> lock(context->mutex);
        context->signalled = true;
    }
    context->signalledChanged.notify_one();
}

void Waitable::reset()
{
    std::lock_guard<std::mutex> lock(context->mutex);
    context->signalled = false;
}

// ---- SingletionMode ----

namespace {

// A folder only this user can enter: $XDG_RUNTIME_DIR when it is one, else our own under /tmp.
QString privateRuntimeFolder()
{
    const auto isPrivateFolder = [](const QByteArray& path) {
        struct stat info;
        return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode)
            && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
    };
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateFolder(runtime))
        return QString::fromLocal8Bit(runtime);
    const QByteArray own = "/tmp/corvane-" + QByteArray::number(uint(::getuid()));
    ::mkdir(own.constData(), 0700);
    if (isPrivateFolder(own))
        return QString::fromLocal8Bit(own);
    LOG(ERROR) << "no private runtime folder: " << own.constData() << " is not ours";
    return QString();
}

// A file name that no name can turn into a path of its own.
QString lockFileName(const std::wstring& name)
{
    const QByteArray utf8 = QString::fromStdWString(name).toUtf8();
    QByteArray encoded = utf8.toPercentEncoding("{}");
    if (encoded.size() > 180)
        encoded = QCryptographicHash::hash(utf8, QCryptographicHash::Sha256).toHex();
    return QStringLiteral("singleton-") + QString::fromLatin1(encoded);
}

int openLockFile(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

int flockRetrying(int fd, int operation)
{
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

} // namespace

struct SingletionMode::Context
{
    ~Context()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool existed = false;
    int fd = -1; // holds a shared lock on the name's file while this holder lives
};

SingletionMode::SingletionMode(const std::wstring& name) : context(std::make_shared<Context>())
{
    const QString folder = privateRuntimeFolder();
    if (folder.isEmpty())
        return;
    const QString base = folder + QLatin1Char('/') + lockFileName(name);
    // Holders keep a shared lock on the name's file; an exclusive try tells whether one
    // exists. The guard file makes the try and the switch to shared one step between
    // processes.
    const int guard = openLockFile(base + QStringLiteral(".guard"));
    const int fd = openLockFile(base + QStringLiteral(".lock"));
    if (guard < 0 || fd < 0 || flockRetrying(guard, LOCK_EX) != 0) {
        PLOG(ERROR) << "SingletionMode cannot lock " << base.toStdString();
        if (guard >= 0)
            ::close(guard);
        if (fd >= 0)
            ::close(fd);
        return;
    }
    if (flockRetrying(fd, LOCK_EX | LOCK_NB) != 0)
        context->existed = true;
    if (flockRetrying(fd, LOCK_SH) == 0)
        context->fd = fd;
    else
        ::close(fd);
    ::close(guard);
}

SingletionMode::SingletionMode(const SingletionMode& other) = default;
SingletionMode& SingletionMode::operator=(const SingletionMode& other) = default;
SingletionMode::~SingletionMode() = default;

bool SingletionMode::inSingletionMode() const
{
    return context->existed;
}

// ---- ThreadPool ----

struct ThreadPool::Context
{
    std::atomic<bool> stop{false};
    std::mutex queueMutex;
    std::deque<std::shared_ptr<IRunnable>> queue;
    struct Worker
    {
        pthread_t thread;
        bool started = false;
        bool joined = false;
    };
    std::vector<Worker> workers; // creation order; written only by the constructor
    std::mutex joinMutex;
    std::shared_ptr<Semaphore> semaphore;

    std::shared_ptr<IRunnable> take()
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        if (queue.empty())
            return nullptr;
        std::shared_ptr<IRunnable> task = std::move(queue.front());
        queue.pop_front();
        return task;
    }

    void loop()
    {
        for (;;) {
            if (stop.load())
                return;
            if (!semaphore->Wait(Semaphore::Infinite))
                return;
            if (stop.load())
                return;
            // One wake-up drains the queue, so refused releases at the maximum lose nothing.
            while (!stop.load()) {
                std::shared_ptr<IRunnable> task = take();
                if (!task)
                    break;
                try {
                    task->run();
                    task.reset();
                } catch (const std::exception& e) {
                    task.reset();
                    corvane_platform::writeDebugLine(std::string("ThreadPool::loop exception:") + e.what() + "\n");
                }
            }
        }
    }

    static void* entry(void* context)
    {
        static_cast<Context*>(context)->loop();
        return nullptr;
    }

    bool isWorker(pthread_t thread) const
    {
        for (const Worker& worker : workers) {
            if (worker.started && pthread_equal(worker.thread, thread))
                return true;
        }
        return false;
    }

    void join()
    {
        if (isWorker(pthread_self())) {
            LOG(ERROR) << "ThreadPool::join called on one of its own workers";
            return;
        }
        std::lock_guard<std::mutex> lock(joinMutex);
        for (Worker& worker : workers) {
            if (worker.started && !worker.joined) {
                pthread_join(worker.thread, nullptr);
                worker.joined = true;
            }
        }
    }
};

ThreadPool::ThreadPool(int poolSize) : context(std::make_shared<Context>())
{
    if (poolSize <= 0)
        throw std::logic_error("poolSize error");
    context->semaphore = std::make_shared<Semaphore>(0, poolSize, nullptr);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 1024 * 1024);
    context->workers.resize(size_t(poolSize));
    for (Context::Worker& worker : context->workers) {
        // The workers reach the Context directly, so reassigning this handle cannot move
        // them to another pool.
        worker.started = pthread_create(&worker.thread, &attributes, &Context::entry, context.get()) == 0;
        if (!worker.started)
            LOG(ERROR) << "ThreadPool cannot start a worker";
    }
    pthread_attr_destroy(&attributes);
}

ThreadPool::ThreadPool(const ThreadPool& other) = default;

ThreadPool& ThreadPool::operator=(const ThreadPool& other)
{
    if (context != other.context) {
        join();
        context = other.context;
    }
    return *this;
}

ThreadPool::~ThreadPool()
{
    join();
}

void ThreadPool::post(std::shared_ptr<IRunnable> task)
{
    // A null task in the queue would read as "queue empty" and strand the tasks behind it.
    if (!task) {
        LOG(ERROR) << "ThreadPool::post null task";
        return;
    }
    {
        std::lock_guard<std::mutex> lock(context->queueMutex);
        context->queue.push_back(std::move(task));
    }
    context->semaphore->Notify();
}

void ThreadPool::stop()
{
    context->stop.store(true);
    context->semaphore->NotifyAll();
}

void ThreadPool::join()
{
    context->join();
}

unsigned long ThreadPool::THREAD_START_ROUTINE(void* pool)
{
    static_cast<ThreadPool*>(pool)->loop();
    return 0;
}

void ThreadPool::loop()
{
    context->loop();
}

std::shared_ptr<ThreadPool::IRunnable> ThreadPool::getRunnable()
{
    return context->take();
}
// ==== end threads ====

// ==== Text, encodings, hashing, key-value parsing ====
// ==== end text ====

// ==== Files, paths, modules, processes ====
// ==== end files ====

// ==== System information ====
// ==== end system information ====

// ==== 7-Zip ====
// ==== end 7-Zip ====

// ==== HTTP ====
// ==== end HTTP ====

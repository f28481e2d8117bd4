/*
 * Gathers the process-wide helpers declared in utils.h: threading primitives, text and hash
 * helpers, /proc and ELF lookups, private temporary folders, cached system facts, 7-Zip runs and
 * Qt network requests. The thread pool is built on the Semaphore, whose count tells sleeping
 * workers that the queue holds work, and SingletionMode relies on privateRuntimeDir to place its
 * lock files. Shared state lives in a few guarded globals: the map of named semaphores, the system
 * temporary folder set through setSystemTempDir, and a system-information record computed once on
 * first use. A download runs as a chain of range requests, and each finished reply decides whether
 * the chain ends, resumes at once or retries after a growing pause.
 */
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
    // The all-ones pointer value marks an invalid handle, distinct from null, so isValidHandle has
    // two values to reject.
    return reinterpret_cast<Handle>(~uintptr_t(0));
}

bool Utils::isValidHandle(const void* handle)
{
    return handle != nullptr && handle != invalidHandle();
}

void Utils::closeValidHandle(Handle handle)
{
    // Both null and the all-ones marker are skipped, so calling this on either is a no-op rather
    // than a delete of a bogus pointer.
    if (isValidHandle(handle))
        delete handle;
}

// ---- Mutex, MutexLock ----

struct Mutex::Context
{
    // Recursive: the thread that holds the lock may lock it again, and must unlock as many times
    // as it locked before another thread gets in.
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

// Only a raw pointer to the Mutex is kept, so the Mutex must outlive this lock; the destructor
// unlocks exactly once, matching the single lock taken here.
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
    // The count is changed only under mutex; maximum is fixed at creation and caps every release.
    SemaphoreState(long initial, long maximum) : count(initial), maximum(maximum) {}
    std::mutex mutex;
    std::condition_variable available;
    long count;
    const long maximum;
};

// Named semaphores of this process, shared while any Semaphore of the name lives.
std::mutex namedSemaphoresMutex;
// Weak pointers: an entry keeps no state alive, so a name's state dies with its last Semaphore and
// the slot expires until the next named creation sweeps it out.
std::map<std::wstring, std::weak_ptr<SemaphoreState>> namedSemaphores;

std::shared_ptr<SemaphoreState> createSemaphoreState(long initial, long maximum, const wchar_t* name)
{
    // An unnamed request gets a fresh state, or null when the bounds are invalid: (0, 4) is
    // accepted, while (5, 4), (-1, 4) and (0, 0) give null.
    if (name == nullptr) {
        if (maximum < 1 || initial < 0 || initial > maximum)
            return nullptr;
        return std::make_shared<SemaphoreState>(initial, maximum);
    }
    std::lock_guard<std::mutex> lock(namedSemaphoresMutex);
    // operator[] inserts an empty slot for a new name; when the bounds are invalid that slot stays
    // expired, so the sweep below removes it again.
    std::weak_ptr<SemaphoreState>& slot = namedSemaphores[name];
    std::shared_ptr<SemaphoreState> state = slot.lock();
    // A name with a live state reuses it, and this call's initial and maximum are ignored; only a
    // name with no live holder takes the new bounds.
    if (!state && maximum >= 1 && initial >= 0 && initial <= maximum) {
        state = std::make_shared<SemaphoreState>(initial, maximum);
        slot = state;
    }
    // The sweep drops every expired entry, including those of other names whose last Semaphore has
    // gone, so the map does not grow with names no longer in use.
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
    // A null state makes Wait return false at once and makes Notify and NotifyAll log an
    // invalid-handle error.
    std::shared_ptr<SemaphoreState> state; // null: not created or closed
    // Set only by the destructor; Notify and NotifyAll return early once it is set.
    bool closed = false;
};

Semaphore::Semaphore(long initialCount, long maximumCount, const wchar_t* name)
    : context(std::make_shared<Context>())
{
    context->state = createSemaphoreState(initialCount, maximumCount, name);
}

Semaphore::~Semaphore()
{
    // Dropping this holder's reference leaves a named state alive for other Semaphores of the same
    // name.
    context->state.reset();
    context->closed = true;
}

// Returns false when closed, when there is no state, or when the timeout passes with the count
// still at zero; on success it takes one unit, so a count of 2 becomes 1.
bool Semaphore::Wait(unsigned long milliseconds)
{
    SemaphoreState* state = context->state.get();
    if (context->closed || state == nullptr)
        return false;
    std::unique_lock<std::mutex> lock(state->mutex);
    // The predicate is rechecked after every wake-up, so a spurious wake or a unit taken by
    // another waiter sends this thread back to sleep.
    const auto ready = [state] { return state->count > 0; };
    // Infinite waits with no limit; any other value is a timeout in milliseconds, and 0 only tests
    // the count.
    if (milliseconds == Infinite)
        state->available.wait(lock, ready);
    else if (!state->available.wait_for(lock, std::chrono::milliseconds(milliseconds), ready))
        return false;
    --state->count;
    return true;
}

namespace {

// Raises the count by one (all: to the maximum); a count at the maximum stays as it is.
void releaseSemaphore(SemaphoreState* state, bool all, const char* caller)
{
    if (state == nullptr) {
        LOG(ERROR) << caller << " ReleaseSemaphore error: " << kErrorInvalidHandle;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // A release at the maximum is dropped without notifying anyone, so waiters can never be
        // owed more units than the maximum.
        if (state->count >= state->maximum)
            return;
        // With maximum 3 and count 1, a single release makes it 2 and wakes one waiter, while
        // release-all makes it 3 and wakes every waiter.
        state->count = all ? state->maximum : state->count + 1;
    }
    // Waiters are notified after the state mutex is released, so a woken thread does not block
    // again straight away on that mutex.
    if (all)
        state->available.notify_all();
    else
        state->available.notify_one();
}

} // namespace

void Semaphore::Notify()
{
    if (context->closed)
        return;
    // Notify and NotifyAll of one Semaphore object run one at a time under this object's
    // notifyMutex.
    MutexLock serial(context->notifyMutex);
    releaseSemaphore(context->state.get(), false, "Notify");
}

void Semaphore::NotifyAll()
{
    if (context->closed)
        return;
    MutexLock serial(context->notifyMutex);
    releaseSemaphore(context->state.get(), true, "NotifyAll");
}

// ---- Waitable ----

struct Waitable::Context
{
    // The flag and condition variable share one mutex, so a notify cannot slip in between a
    // waiter's check and its sleep.
    virtual ~Context() = default;
    std::mutex mutex;
    std::condition_variable signalledChanged;
    bool signalled = false;
};

Waitable::Waitable() : context(std::make_shared<Context>()) {}
// A copy shares the same Context, so a notify through one copy wakes a wait through another.
Waitable::Waitable(const Waitable& other) = default;
Waitable& Waitable::operator=(const Waitable& other) = default;
Waitable::~Waitable() = default;

// Auto-reset: a wait consumes the flag it wakes on; a notify before any wait is remembered, and
// two notifies before a wait count as one.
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
    // notify_one suffices because the first waiter to wake clears the flag, and any other waiter
    // would find it false and sleep again.
    context->signalledChanged.notify_one();
}

void Waitable::reset()
{
    // Drops a pending signal without waking anyone, so the next wait blocks until a fresh notify.
    std::lock_guard<std::mutex> lock(context->mutex);
    context->signalled = false;
}

// ---- SingletionMode ----

namespace {

// A file name that no name can turn into a path of its own.
QString lockFileName(const std::wstring& name)
{
    const QByteArray utf8 = QString::fromStdWString(name).toUtf8();
    // Percent-encoding leaves only unreserved characters plus the braces, so '/' becomes %2F and
    // no name can add a path step; "a/b" gives "singleton-a%2Fb", and the prefix keeps "." or ".."
    // from being the whole file name.
    QByteArray encoded = utf8.toPercentEncoding("{}");
    // An encoded name over 180 bytes is replaced by the 64 hex digits of its SHA-256, which keeps
    // the file name within file-system limits while staying distinct per name.
    if (encoded.size() > 180)
        encoded = QCryptographicHash::hash(utf8, QCryptographicHash::Sha256).toHex();
    return QStringLiteral("singleton-") + QString::fromLatin1(encoded);
}

int openLockFile(const QString& path)
{
    // O_NOFOLLOW refuses a symbolic link at the last step, mode 0600 keeps the file to this user,
    // and O_CLOEXEC keeps child processes from inheriting the descriptor and its lock.
    return ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

int flockRetrying(int fd, int operation)
{
    int result;
    do {
        // A signal that interrupts a blocking flock gives EINTR, which is retried rather than
        // taken as failure.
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
    // True when some other holder kept a lock on the name's file when this one was constructed.
    bool existed = false;
    int fd = -1; // holds a shared lock on the name's file while this holder lives
    QString lockPath;
};

SingletionMode::SingletionMode(const std::wstring& name) : context(std::make_shared<Context>())
{
    QString folder;
    // Without a private runtime folder the holder stays empty: existed is false and lockPath is
    // empty.
    if (!Utils::privateRuntimeDir(folder))
        return;
    const QString base = folder + QLatin1Char('/') + lockFileName(name);
    context->lockPath = base + QStringLiteral(".lock");
    // Holders keep a shared lock on the name's file; an exclusive try tells whether one
    // exists. The guard file makes the try and the switch to shared one step between
    // processes.
    const int guard = openLockFile(base + QStringLiteral(".guard"));
    const int fd = openLockFile(context->lockPath);
    // On any failure existed stays false and no lock is kept, so this process goes on as if it
    // were the first holder.
    if (guard < 0 || fd < 0 || flockRetrying(guard, LOCK_EX) != 0) {
        PLOG(ERROR) << "SingletionMode cannot lock " << base.toStdString();
        if (guard >= 0)
            ::close(guard);
        if (fd >= 0)
            ::close(fd);
        return;
    }
    // The non-blocking exclusive try fails while any other descriptor holds a shared lock on the
    // file, which means another holder of the name exists.
    if (flockRetrying(fd, LOCK_EX | LOCK_NB) != 0)
        context->existed = true;
    // flock on the same descriptor converts the lock, so this holder keeps a shared lock that
    // later constructors' exclusive tries will see; if the conversion fails the descriptor is
    // closed and later holders cannot see this one.
    if (flockRetrying(fd, LOCK_SH) == 0)
        context->fd = fd;
    else
        ::close(fd);
    ::close(guard);
}

// Copies share one Context, so the descriptor and its lock are released only when the last copy is
// destroyed and the Context destructor closes it.
SingletionMode::SingletionMode(const SingletionMode& other) = default;
SingletionMode& SingletionMode::operator=(const SingletionMode& other) = default;
SingletionMode::~SingletionMode() = default;

bool SingletionMode::inSingletionMode() const
{
    // True means another holder of this name already existed when this object was constructed.
    return context->existed;
}

QString SingletionMode::lockPath() const
{
    return context->lockPath;
}

// ---- ThreadPool ----

struct ThreadPool::Context
{
    // Read by workers before and after each wait and before each task, so tasks still queued when
    // stop() is called are not run.
    std::atomic<bool> stop{false};
    std::mutex queueMutex;
    // First-in first-out: post appends at the back, take removes from the front.
    std::deque<std::shared_ptr<IRunnable>> queue;
    struct Worker
    {
        pthread_t thread;
        // False when pthread_create failed; thread then holds no valid id and is never compared or
        // joined.
        bool started = false;
        bool joined = false;
    };
    std::vector<Worker> workers; // creation order; written only by the constructor
    std::mutex joinMutex;
    // Created with initial count 0 and maximum poolSize, so workers sleep until a post and at most
    // poolSize wake-ups can be pending.
    std::shared_ptr<Semaphore> semaphore;

    std::shared_ptr<IRunnable> take()
    {
        // The queue is guarded by queueMutex alone; the semaphore only says that work may be
        // waiting, and a null result means the queue is empty.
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
            // Wait with Infinite returns false only when the semaphore has no state, and the
            // worker then exits.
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
                    // The task is released right after it runs, on this worker, before the next
                    // task is taken.
                    task->run();
                    task.reset();
                } catch (const std::exception& e) {
                    // A task that throws a std::exception is released and logged, and the worker
                    // goes on draining the queue.
                    task.reset();
                    corvane_platform::writeDebugLine(std::string("ThreadPool::loop exception:") + e.what() + "\n");
                }
            }
        }
    }

    static void* entry(void* context)
    {
        // The argument is the raw Context pointer handed to pthread_create; it stays valid while
        // the workers run because the pool joins them before its Context can go.
        static_cast<Context*>(context)->loop();
        return nullptr;
    }

    bool isWorker(pthread_t thread) const
    {
        for (const Worker& worker : workers) {
            // Threads that never started are skipped, since their pthread_t was never set.
            if (worker.started && pthread_equal(worker.thread, thread))
                return true;
        }
        return false;
    }

    void join()
    {
        // Joining from a worker would join its own thread, so the call is refused and logged.
        if (isWorker(pthread_self())) {
            LOG(ERROR) << "ThreadPool::join called on one of its own workers";
            return;
        }
        // joinMutex and the joined flag keep two callers, such as a copy's destructor and an
        // explicit join, from joining the same thread twice.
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
    // Zero or negative sizes throw std::logic_error before any thread exists.
    if (poolSize <= 0)
        throw std::logic_error("poolSize error");
    // With poolSize 4 and five quick posts, the count reaches 4 and the fifth release is refused,
    // yet the draining loop in each worker still runs the fifth task.
    context->semaphore = std::make_shared<Semaphore>(0, poolSize, nullptr);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // Each worker gets a 1 MiB stack.
    pthread_attr_setstacksize(&attributes, 1024 * 1024);
    // Sized before the first thread starts, so isWorker and join never see the vector grow while
    // workers read it.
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
        // join blocks until the old pool's workers return, which they do only after stop();
        // assigning over a running pool therefore waits for it to be stopped.
        join();
        context = other.context;
    }
    return *this;
}

ThreadPool::~ThreadPool()
{
    // Every copy shares the Context and joins in its destructor, so stop() must be called first or
    // destruction blocks.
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
        // The task is queued before the notify, so the worker it wakes finds it.
        context->queue.push_back(std::move(task));
    }
    context->semaphore->Notify();
}

void ThreadPool::stop()
{
    // NotifyAll raises the count to the maximum, which wakes every sleeping worker so each one
    // sees the stop flag and returns.
    context->stop.store(true);
    context->semaphore->NotifyAll();
}

void ThreadPool::join()
{
    context->join();
}

unsigned long ThreadPool::THREAD_START_ROUTINE(void* pool)
{
    // Runs the worker loop on the calling thread, through the pool object the argument points to.
    static_cast<ThreadPool*>(pool)->loop();
    return 0;
}

void ThreadPool::loop()
{
    context->loop();
}

std::shared_ptr<ThreadPool::IRunnable> ThreadPool::getRunnable()
{
    // Takes the next task without running it; null when the queue is empty.
    return context->take();
}
// ==== end threads ====

// ==== Text, encodings, hashing, key-value parsing ====
#include <QDateTime>
#include <QLocale>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QTime>

#include <cstdarg>
#include <cstring>
#include <cwchar>

namespace {

// Ansi stands for the locale's 8-bit encoding, which Qt's local 8-bit conversion uses.
enum class CodePage { Ansi, Utf8 };

void wStr2Str(std::string& out, CodePage codePage, const std::wstring& in)
{
    // An empty input returns before assigning, so out keeps whatever it held; only wstring2string
    // clears it first.
    if (in.empty())
        return;
    const QString text = QString::fromStdWString(in);
    out = (codePage == CodePage::Utf8 ? text.toUtf8() : text.toLocal8Bit()).toStdString();
}

void str2WStr(std::wstring& out, CodePage codePage, const std::string& in)
{
    if (in.empty())
        return;
    // The length is passed explicitly, so embedded zero bytes are converted rather than ending the
    // text.
    const int size = int(in.size());
    out = (codePage == CodePage::Utf8 ? QString::fromUtf8(in.data(), size) : QString::fromLocal8Bit(in.data(), size))
              .toStdWString();
}

} // namespace

void Utils::wstring2string(std::string& out, const std::wstring& in)
{
    out.clear();
    // Rebuilding from c_str cuts the input at its first zero character: L"ab\0cd" converts as
    // L"ab".
    wStr2Str(out, CodePage::Ansi, std::wstring(in.c_str()));
}

void Utils::wStr2Ansi(std::string& out, const std::wstring& in)
{
    wStr2Str(out, CodePage::Ansi, in);
}

void Utils::wStr2Utf8(std::string& out, const std::wstring& in)
{
    wStr2Str(out, CodePage::Utf8, in);
}

void Utils::ansi2WStr(std::wstring& out, const std::string& in)
{
    str2WStr(out, CodePage::Ansi, in);
}

void Utils::utf82Wstr(std::wstring& out, const std::string& in)
{
    str2WStr(out, CodePage::Utf8, in);
}

const std::string& Utils::format(std::string& out, int size, const char* fmt, ...)
{
    out.clear();
    // size is the buffer length including the terminator; a size of 0 or less, or a null format,
    // gives an empty string.
    if (size <= 0 || fmt == nullptr)
        return out;
    std::vector<char> buffer(size_t(size), '\0');
    va_list arguments;
    va_start(arguments, fmt);
    // Longer output is cut to size minus one characters: size 8 with "%d-%d" on 1234 and 5678
    // gives "1234-56".
    vsnprintf(buffer.data(), buffer.size(), fmt, arguments);
    va_end(arguments);
    out.assign(buffer.data());
    return out;
}

const std::wstring& Utils::format(std::wstring& out, int size, const wchar_t* fmt, ...)
{
    out.clear();
    if (size <= 0 || fmt == nullptr)
        return out;
    // vswprintf fails instead of cutting; the buffer then holds a cut text or nothing.
    std::vector<wchar_t> buffer(size_t(size), L'\0');
    va_list arguments;
    va_start(arguments, fmt);
    vswprintf(buffer.data(), buffer.size(), fmt, arguments);
    va_end(arguments);
    // Forcing the last element to zero bounds the assign below to the buffer whatever vswprintf
    // left in it.
    buffer.back() = L'\0';
    out.assign(buffer.data());
    return out;
}

namespace {

bool systemErrorText(QString& text, unsigned long code)
{
    // Only numbers the system names have a text; strerror invents one for the rest.
    if (code > unsigned(INT32_MAX) || strerrorname_np(int(code)) == nullptr)
        return false;
    char buffer[512];
    // The GNU strerror_r returns a pointer to the text, which may or may not be the given buffer;
    // the newline is appended to every text.
    text = QString::fromLocal8Bit(strerror_r(int(code), buffer, sizeof buffer)) + QLatin1Char('\n');
    return true;
}

} // namespace

bool Utils::errorString(std::string& out, unsigned long code)
{
    QString text;
    if (!systemErrorText(text, code))
        return false;
    // out is assigned only on success, so an unnamed code leaves it untouched.
    out = text.toLocal8Bit().toStdString();
    return true;
}

bool Utils::errorString(std::wstring& out, unsigned long code)
{
    QString text;
    if (!systemErrorText(text, code))
        return false;
    out = text.toStdWString();
    return true;
}

std::string Utils::setheader(std::string name, std::string value) const
{
    // No space is added after the colon: ("Host", "x") gives "Host:x".
    return name + ":" + value;
}

const std::string& Utils::getGMTTimeString(std::string& out)
{
    // The English locale keeps the day and month names in English whatever the user's locale, and
    // the time is UTC, labelled GMT.
    const QString text = QLocale(QLocale::English, QLocale::UnitedStates)
                             .toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss "));
    out = (text + QStringLiteral("GMT")).toStdString();
    return out;
}

void Utils::md5(const char* data, int offset, int length, QString& hex)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    // A null pointer or a length of 0 or less gives the digest of empty input; offset and length
    // are not checked against the data's size.
    if (data != nullptr && length > 0)
        hash.addData(data + offset, length);
    // The hex text is lower case, 32 characters.
    hex = QString::fromLatin1(hash.result().toHex());
}

namespace {

// A read error part-way gives false: a digest of part of a file would pass as the file's.
bool fileMd5Hex(const QString& path, QByteArray& hex)
{
    QFile file(path);
    // An empty path is rejected before QFile sees it.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash hash(QCryptographicHash::Md5);
    char buffer[4096];
    for (;;) {
        const qint64 read = file.read(buffer, sizeof buffer);
        if (read < 0)
            return false;
        if (read == 0)
            break;
        hash.addData(buffer, int(read));
    }
    hex = hash.result().toHex();
    return true;
}

} // namespace

bool Utils::fileMd5(const QString& path, QString& hex)
{
    QByteArray digest;
    if (!fileMd5Hex(path, digest))
        return false;
    hex = QString::fromLatin1(digest);
    return true;
}

void Utils::fileMd5(const QString& path, std::string& hex)
{
    QByteArray digest;
    fileMd5Hex(path, digest);
    // A failed read leaves the digest empty, so hex becomes an empty string rather than keeping
    // its old value.
    hex = digest.toStdString();
}

const QByteArray& Utils::sha1(QByteArray& out, const std::string& key, const std::string& data)
{
    // A keyed HMAC with SHA-1, not a plain SHA-1 digest; the result is the raw 20 bytes.
    out = QMessageAuthenticationCode::hash(QByteArray::fromStdString(data), QByteArray::fromStdString(key),
                                           QCryptographicHash::Sha1);
    return out;
}

const std::string& Utils::sha1Base64(std::string& out, const std::string& key, const std::string& data)
{
    QByteArray digest;
    // Base64 of the 20-byte code is 28 characters ending in one '='.
    out = sha1(digest, key, data).toBase64().toStdString();
    return out;
}

const std::string& Utils::rawToSafeBase64(std::string& text)
{
    text = QByteArray::fromStdString(text).toBase64().toStdString();
    return base64ToSafeBase64(text);
}

const std::string& Utils::base64ToSafeBase64(std::string& text)
{
    for (char& c : text) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return text;
}

void Utils::xorEncrypt(char* buffer, int start, int length, char* key, int keyLength)
{
    if (buffer == nullptr || key == nullptr || keyLength < 1)
        return;
    // Key byte n % keyLength goes with buffer byte start + n, counted from start; with keyLength 3
    // and length 5 the key bytes used are 0, 1, 2, 0, 1, and applying it twice restores the data.
    for (int n = 0; n < length; ++n)
        buffer[start + n] ^= key[n % keyLength];
}

void Utils::xorDecrypt(char* buffer, int start, int length, char* key, int keyLength)
{
    // XOR is its own inverse, so decrypting is the same call.
    xorEncrypt(buffer, start, length, key, keyLength);
}

void Utils::randomVector(std::vector<unsigned>& values, int count)
{
    // The generator is seeded from the millisecond part of the current time, and values are
    // cleared before new ones are added.
    QRandomGenerator generator(quint32(QTime::currentTime().msec()));
    values.clear();
    // Each value lies in 0 to 32767.
    for (int i = 0; i < count; ++i)
        values.push_back(generator.bounded(32768u));
}

void Utils::randomBytes(std::vector<char>& bytes, int length)
{
    bytes.clear();
    if (length <= 0)
        return;
    std::vector<unsigned> values;
    // One value supplies four bytes, so length 5 needs (5 + 3) / 4 = 2 values, and byte i is taken
    // from value i / 4 shifted right by 8 times (i % 4).
    randomVector(values, (length + 3) / 4);
    for (int i = 0; i < length; ++i)
        bytes.push_back(char((values[size_t(i / 4)] >> (8 * (i % 4))) & 0xFF));
}

bool Utils::loadINIConfigFile(const QString& path, QHash<QString, QString>& values)
{
    QFile file(path);
    // A missing file gives false without a log line; one that exists but cannot be opened is
    // logged.
    if (!file.exists())
        return false;
    if (!file.open(QIODevice::ReadOnly)) {
        LOG(ERROR) << "open config file " << path.toStdString() << " error!";
        return false;
    }
    bool first = true;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        // The byte-order mark is stripped from the first line only.
        if (first && line.startsWith("\xEF\xBB\xBF")) // editors elsewhere mark UTF-8 so
            line.remove(0, 3);
        first = false;
        // Leading and trailing blanks go, and blank lines and lines starting with '#' are skipped.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> pieces = line.split('=');
        // Key and value are not trimmed on their own, so "a = b" gives key "a " and value " b";
        // "a=b=c" keeps only "b", a line without '=' gives a null value, and a repeated key keeps
        // the last value.
        values.insert(QString::fromUtf8(pieces.at(0)), pieces.size() > 1 ? QString::fromUtf8(pieces.at(1)) : QString());
    }
    return true;
}

bool Utils::getHashStringValue(const QHash<QString, QString>& values, const QString& key, QString& value)
{
    const auto it = values.constFind(key);
    // A missing key returns false and leaves value untouched.
    if (it == values.constEnd())
        return false;
    value = it.value();
    return true;
}

bool Utils::getHashIntValue(const QHash<QString, QString>& values, const QString& key, int& value)
{
    QString text;
    if (!getHashStringValue(values, key, text))
        return false;
    // Text that is not a number gives 0 yet still returns true: "12x" sets 0.
    value = text.toInt(nullptr, 10);
    return true;
}

void Utils::parseArguments(const QStringList& args, QHash<QString, QString>& values)
{
    const QString prefix = QStringLiteral("--");
    for (const QString& raw : args) {
        const QString argument = raw.trimmed();
        // Only arguments starting with "--" after trimming are read; all others are ignored.
        if (!argument.startsWith(prefix))
            continue;
        const int equals = argument.indexOf(QLatin1Char('='));
        // "--flag" maps to a null value, and "--a=b=c" maps "a" to "b=c" because the first '='
        // splits; a later argument of the same name overwrites an earlier one.
        if (equals < 0)
            values.insert(argument.mid(prefix.size()), QString());
        else
            values.insert(argument.mid(prefix.size(), equals - prefix.size()), argument.mid(equals + 1));
    }
}

namespace {

QString homeSubfolder(const char* variable, const char* underHome)
{
    const QByteArray set = qgetenv(variable);
    // The variable wins when set to a non-empty value; otherwise $HOME with the suffix, which
    // stays relative if HOME is unset.
    if (!set.isEmpty())
        return QString::fromLocal8Bit(set);
    return QString::fromLocal8Bit(qgetenv("HOME")) + QLatin1String(underHome);
}

// The value of a variable, or for the folder variables that only exist elsewhere, the
// folder of the same role here. Null when there is none.
QString environmentValue(const QString& name)
{
    const QByteArray key = name.toLocal8Bit();
    if (qEnvironmentVariableIsSet(key.constData()))
        return QStringLiteral("") + QString::fromLocal8Bit(qgetenv(key.constData())); // empty, not null
    if (name == QLatin1String("LOCALAPPDATA"))
        return homeSubfolder("XDG_DATA_HOME", "/.local/share");
    if (name == QLatin1String("APPDATA"))
        return homeSubfolder("XDG_CONFIG_HOME", "/.config");
    if (name == QLatin1String("USERPROFILE"))
        return QString::fromLocal8Bit(qgetenv("HOME"));
    if (name == QLatin1String("TEMP") || name == QLatin1String("TMP")) {
        const QByteArray temp = qgetenv("TMPDIR");
        return temp.isEmpty() ? QStringLiteral("/tmp") : QString::fromLocal8Bit(temp);
    }
    return QString();
}

} // namespace

void Utils::getEnvironmentString(const std::wstring& in, std::wstring& out)
{
    const QString text = QString::fromStdWString(in);
    QString expanded;
    int from = 0;
    for (;;) {
        const int open = text.indexOf(QLatin1Char('%'), from);
        // Each pair of '%' is tried as a reference; with no closing '%' the rest is copied as it
        // stands.
        const int close = open < 0 ? -1 : text.indexOf(QLatin1Char('%'), open + 1);
        if (close < 0) {
            expanded += text.midRef(from);
            break;
        }
        expanded += text.midRef(from, open - from);
        const QString name = text.mid(open + 1, close - open - 1);
        // An empty name, as in "%%", is never looked up, so "%%" stays unchanged.
        const QString value = name.isEmpty() ? QString() : environmentValue(name);
        if (value.isNull()) {
            // Not a reference: keep the first "%"; the second may open one.
            expanded += text.midRef(open, close - open);
            // Tracing "a%b%c%HOME%" with b and c unset: "%b" is kept, then "%c" is kept, then HOME
            // expands, giving "a%b%c" followed by the home folder.
            from = close;
        } else {
            expanded += value;
            from = close + 1;
        }
    }
    out = expanded.toStdWString();
}
// ==== end text ====

// ==== Files, paths, modules, processes ====
#include "DesktopShell.h"
#include "SystemShutdown.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <glog/logging.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace utils_files {

QString fromWide(const std::wstring& text)
{
    return QString::fromStdWString(text);
}

QByteArray localPath(const std::wstring& path)
{
    // QFile::encodeName gives the byte form the file system calls expect.
    return QFile::encodeName(fromWide(path));
}

std::wstring wideFromLocal(const QByteArray& path)
{
    return QFile::decodeName(path).toStdWString();
}

// The target of a symbolic link such as /proc/PID/exe; empty when it cannot be read.
QByteArray readLinkTarget(const QByteArray& link)
{
    // readlink does not add a terminator and reports a full buffer when the target may be cut, so
    // the buffer is doubled until the target fits, giving up past 1 MiB.
    QByteArray buffer(PATH_MAX, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::readlink(link.constData(), buffer.data(), size_t(buffer.size()));
        if (n < 0)
            return {};
        if (n < buffer.size())
            return buffer.left(int(n));
        if (buffer.size() > (1 << 20))
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

// The kernel marks the executable of a process whose file was replaced or removed; the updater
// replaces running programs, and they must still be found under their name.
QByteArray withoutDeletedMark(const QByteArray& target)
{
    static const QByteArray mark(" (deleted)");
    // The mark is stripped only when no file of the marked name exists, so a real file whose name
    // ends in " (deleted)" keeps it.
    if (target.endsWith(mark) && !QFile::exists(QFile::decodeName(target)))
        return target.left(target.size() - mark.size());
    return target;
}

QByteArray processExecutable(const QByteArray& procDir)
{
    // Empty when the link cannot be read, which is common for processes of other users.
    return withoutDeletedMark(readLinkTarget(procDir + "/exe"));
}

QByteArray baseName(const QByteArray& path)
{
    // Everything after the last '/', or the whole path when there is none.
    return path.mid(path.lastIndexOf('/') + 1);
}

// The real user id from the "Uid:" line of the process's status (real, effective, saved, file system).
quint32 processUserId(const QByteArray& procDir)
{
    QFile status(QString::fromLatin1(procDir + "/status"));
    if (!status.open(QIODevice::ReadOnly))
        return Utils::kUnknownUser;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        bool ok = false;
        // simplified() turns the tabs between the ids into single spaces, so
        // "Uid:\t1000\t1000\t1000\t1000" gives 1000, the first id.
        const quint32 id = line.mid(4).simplified().split(' ').value(0).toUInt(&ok);
        return ok ? id : Utils::kUnknownUser;
    }
    return Utils::kUnknownUser;
}

bool readProcessEntry(quint32 pid, Utils::ProcessEntry& entry)
{
    const QByteArray dir = "/proc/" + QByteArray::number(pid);
    QFile stat(QString::fromLatin1(dir + "/stat"));
    // A process that has already ended has no stat file and gives false.
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so read after the last ')'.
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    if (close < 0)
        return false;
    // For "42 (a) b) S 1 ...", the text after the last ')' is "S 1 ...", so field 0 is the state
    // and field 1 the parent id, 1.
    const QList<QByteArray> fields = line.mid(close + 1).simplified().split(' ');
    if (fields.size() < 2)
        return false;
    entry.processId = pid;
    entry.parentProcessId = fields.at(1).toUInt();
    entry.userId = processUserId(dir);

    QByteArray path = processExecutable(dir);
    QByteArray name = baseName(path);
    if (path.isEmpty()) {
        // Someone else's process: its argv[0] still names the program in full.
        QFile cmdline(QString::fromLatin1(dir + "/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly)) {
            // Arguments are separated by zero bytes, and at most PATH_MAX bytes are read; a
            // relative argv[0] supplies only the name and leaves the path empty.
            const QByteArray argv0 = cmdline.read(PATH_MAX).split('\0').value(0);
            name = baseName(argv0);
            if (argv0.startsWith('/'))
                path = argv0;
        }
    }
    entry.exePath = wideFromLocal(path);
    entry.exeFile = wideFromLocal(name);
    return true;
}

// ---- version record ----

// Bounds-checked reads of an ELF file of either byte order.
class ElfBytes
{
public:
    // The pointer and size describe a mapped file; the object holds no copy and must not outlive
    // the mapping.
    ElfBytes(const uchar* data, quint64 size, bool bigEndian)
        : m_data(data), m_size(size), m_bigEndian(bigEndian)
    {
    }

    bool has(quint64 offset, quint64 length) const
    {
        // Subtracting from the size avoids an overflowing sum: with size 100, offset 96 and length
        // 8, 8 > 4 gives false.
        return offset <= m_size && length <= m_size - offset;
    }

    // Callers check has() first.
    quint64 number(quint64 offset, int length) const
    {
        quint64 value = 0;
        for (int i = 0; i < length; ++i) {
            // Big-endian reads the bytes in order, little-endian from the last one back: bytes 01
            // 02 read little-endian as 0x0201.
            const uchar byte = m_data[offset + quint64(m_bigEndian ? i : length - 1 - i)];
            value = (value << 8) | byte;
        }
        return value;
    }

    const uchar* at(quint64 offset) const { return m_data + offset; }

private:
    const uchar* m_data;
    quint64 m_size;
    bool m_bigEndian;
};

// Note type the version record must carry.
constexpr quint32 kNoteType = 1;
constexpr char kNoteName[] = "Corvane";   // with its terminating zero: 8 bytes

quint64 alignedUp(quint64 value, quint64 alignment)
{
    // Rounds up to a multiple: (5, 4) gives 8 and (8, 4) stays 8.
    return (value + alignment - 1) / alignment * alignment;
}

bool findVersionInNotes(const ElfBytes& elf, quint64 offset, quint64 size, quint64 alignment, quint32 version[4])
{
    // The note area itself must lie inside the file before any record is read.
    if (!elf.has(offset, size))
        return false;
    // Any alignment other than 8, including 0 and 1, is treated as 4.
    if (alignment != 8)
        alignment = 4;
    const quint64 end = offset + size;
    quint64 pos = offset;
    // Each record needs at least its 12-byte header of name size, description size and type; the
    // checks below keep pos at or below end, so this subtraction cannot wrap.
    while (end - pos >= 12) {
        const quint64 nameSize = elf.number(pos, 4);
        const quint64 descSize = elf.number(pos + 4, 4);
        const quint64 type = elf.number(pos + 8, 4);
        pos += 12;
        const quint64 namePos = pos;
        // A name or description that runs past the area ends the search with false instead of
        // skipping to another record.
        if (alignedUp(nameSize, alignment) > end - pos)
            return false;
        pos += alignedUp(nameSize, alignment);
        const quint64 descPos = pos;
        if (alignedUp(descSize, alignment) > end - pos)
            return false;
        pos += alignedUp(descSize, alignment);
        // A record counts only with the version note type, a name of exactly the 8 bytes of
        // kNoteName and a 16-byte description; any other record is stepped over.
        if (type != kNoteType || nameSize != sizeof kNoteName || descSize != 16
            || std::memcmp(elf.at(namePos), kNoteName, sizeof kNoteName) != 0)
            continue;
        for (int i = 0; i < 4; ++i) {
            const quint64 part = elf.number(descPos + quint64(i) * 4, 4);
            // The description holds four 32-bit parts; any part above 0xFFFF ends the search with
            // false.
            if (part > 0xFFFF)
                return false;
            version[i] = quint32(part);
        }
        return true;
    }
    return false;
}

// Where a header table and the fields of its entries lie, for one ELF class.
struct ElfTable
{
    // Offsets inside the file header of one ELF class.
    quint64 tableAt;      // file header fields: table offset, entry size, entry count
    quint64 entrySizeAt;
    quint64 countAt;
    quint64 minEntrySize;
    quint64 typeAt;       // entry fields
    quint32 noteType;
    quint64 offsetAt;
    quint64 sizeAt;
    quint64 alignAt;
};

// Fields in ElfTable order: for 64-bit sections the table offset lies at byte 40 of the file
// header, an entry is at least 64 bytes, and type 7 at entry byte 4 marks a note section.
constexpr ElfTable kSections64{40, 58, 60, 64, 4, 7, 24, 32, 48};   // SHT_NOTE
constexpr ElfTable kSections32{32, 46, 48, 40, 4, 7, 16, 20, 32};
// The program-header tables mark note segments with type 4 and read the same three entry fields.
constexpr ElfTable kPrograms64{32, 54, 56, 56, 0, 4, 8, 32, 48};    // PT_NOTE
constexpr ElfTable kPrograms32{28, 42, 44, 32, 0, 4, 4, 16, 28};

bool findVersionInTable(const ElfBytes& elf, const ElfTable& t, int word, quint32 version[4])
{
    // These header reads need no has() check: findVersionRecord has made sure the whole file
    // header, 52 or 64 bytes, is present, and every offset read here lies inside it.
    const quint64 table = elf.number(t.tableAt, word);
    const quint64 entrySize = elf.number(t.entrySizeAt, 2);
    const quint64 count = elf.number(t.countAt, 2);
    // A table offset of 0 means the file has no such table; an entry size below the minimum would
    // put the fields read below outside the entry.
    if (table == 0 || entrySize < t.minEntrySize)
        return false;
    for (quint64 i = 0; i < count; ++i) {
        const quint64 entry = table + i * entrySize;
        // An entry outside the file ends this table's search with false; findVersionRecord still
        // tries the other table.
        if (!elf.has(entry, entrySize))
            return false;
        if (elf.number(entry + t.typeAt, 4) == t.noteType
            && findVersionInNotes(elf, elf.number(entry + t.offsetAt, word), elf.number(entry + t.sizeAt, word),
                                  elf.number(entry + t.alignAt, word), version))
            return true;
    }
    return false;
}

// Looks through the note sections, and through the note segments for files without section headers.
bool findVersionRecord(const uchar* data, quint64 size, quint32 version[4])
{
    // Byte 4 gives the class, 1 for 32-bit and 2 for 64-bit, and byte 5 the byte order, 1
    // little-endian and 2 big-endian; anything else is rejected.
    if (size < 16 || std::memcmp(data, "\x7f" "ELF", 4) != 0)
        return false;
    const bool is64 = data[4] == 2;
    if (!is64 && data[4] != 1)
        return false;
    if (data[5] != 1 && data[5] != 2)
        return false;
    const ElfBytes elf(data, size, data[5] == 2);
    if (!elf.has(0, is64 ? 64 : 52))
        return false;
    const int word = is64 ? 8 : 4;
    // Section headers are searched first; program headers only when no section yields the record.
    return findVersionInTable(elf, is64 ? kSections64 : kSections32, word, version)
        || findVersionInTable(elf, is64 ? kPrograms64 : kPrograms32, word, version);
}

// ---- folder walk ----

struct DirEntry
{
    // File-system name bytes, not decoded.
    QByteArray name;
    bool folder = false;
};

// The entries of one folder as the file system lists them; false when it cannot be listed.
bool readFolder(const QByteArray& folder, const QByteArray& pattern, std::vector<DirEntry>& entries)
{
    // Entries come in the order readdir gives, unsorted; "." and ".." are never listed.
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return false;
    while (const dirent* e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == "..")
            continue;
        // fnmatch runs with no flags, so '*' also matches a leading dot.
        if (!pattern.isEmpty() && ::fnmatch(pattern.constData(), name.constData(), 0) != 0)
            continue;
        DirEntry entry;
        entry.name = name;
        // A symbolic link reported as such is not a folder, so the walk never follows links into
        // other trees.
        if (e->d_type == DT_DIR) {
            entry.folder = true;
        } else if (e->d_type == DT_UNKNOWN) {
            // lstat: a link to a folder is an entry of its own, never a way into another tree.
            struct stat st;
            const QByteArray path = folder + '/' + name;
            entry.folder = ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    return true;
}

} // namespace utils_files

bool Utils::getSelfModulePath(std::wstring& path)
{
    // Resolved through /proc/self/exe, with the deleted mark handled as for any process.
    const QByteArray target = utils_files::processExecutable("/proc/self");
    if (target.isEmpty())
        return false;
    path = utils_files::wideFromLocal(target);
    return true;
}

bool Utils::getSelfModuleDir(std::wstring& dir)
{
    std::wstring path;
    if (!getSelfModulePath(path))
        return false;
    const std::wstring::size_type slash = path.rfind(L'/');
    // "/usr/bin/app" gives "/usr/bin" and "/app" gives "/"; a path with no '/' leaves dir
    // unchanged yet still returns true.
    if (slash != std::wstring::npos)
        dir = slash == 0 ? std::wstring(L"/") : path.substr(0, slash);
    return true;
}

bool Utils::getModuleFilePath(qint64 processId, const void* module, std::wstring& path)
{
    // Ids of 0 or less or above INT_MAX give false before /proc is touched.
    if (processId <= 0 || processId > INT_MAX)
        return false;
    const QByteArray procDir = "/proc/" + QByteArray::number(processId);
    // A null module asks for the process's executable.
    if (!module) {
        const QByteArray target = utils_files::processExecutable(procDir);
        if (target.isEmpty())
            return false;
        path = utils_files::wideFromLocal(target);
        return true;
    }
    QFile maps(QString::fromLatin1(procDir + "/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    const quintptr address = reinterpret_cast<quintptr>(module);
    // "start-end perms offset dev inode path", the path only for mapped files. Files in /proc
    // report no size, so they are read whole rather than tested for their end.
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const int dash = line.indexOf('-');
        const int space = line.indexOf(' ');
        if (dash < 0 || space < dash)
            continue;
        bool okStart = false;
        bool okEnd = false;
        const quint64 start = line.left(dash).toULongLong(&okStart, 16);
        const quint64 end = line.mid(dash + 1, space - dash - 1).toULongLong(&okEnd, 16);
        // The mapping whose range holds the address wins: for "7f00-7f80 r-xp 0 08:01 123
        // /usr/lib/libx.so", address 0x7f10 gives "/usr/lib/libx.so".
        if (!okStart || !okEnd || address < start || address >= end)
            continue;
        const int file = line.indexOf('/');
        // A matching mapping with no '/' in its line, such as an anonymous one, gives false rather
        // than a path.
        if (file < 0)
            return false;
        const QByteArray target = utils_files::withoutDeletedMark(line.mid(file));
        path = utils_files::wideFromLocal(target);
        return true;
    }
    return false;
}

bool Utils::getEXEVersion(const QString& exePath, QString& version)
{
    QString path = exePath;
    // Backslashes become slashes only when the path as given is not a file.
    if (!QFileInfo(path).isFile() && path.contains(QLatin1Char('\\')))
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!QFileInfo(path).isFile())
        return false;
    QFile file(path);
    // Files under 16 bytes are rejected; the ELF identification alone takes 16.
    if (!file.open(QIODevice::ReadOnly) || file.size() < 16)
        return false;
    const quint64 size = quint64(file.size());
    // The whole file is mapped read-only and unmapped before the version is formatted.
    uchar* data = file.map(0, file.size());
    if (!data)
        return false;
    quint32 parts[4] = {};
    const bool found = utils_files::findVersionRecord(data, size, parts);
    file.unmap(data);
    if (!found)
        return false;
    version = QString::asprintf("%u.%u.%u.%u", parts[0], parts[1], parts[2], parts[3]);
    return true;
}

bool Utils::getSelfExeVersion(QString& version)
{
    return getEXEVersion(QCoreApplication::applicationFilePath(), version);
}

bool Utils::getModuleVersion(QString& version)
{
    std::wstring path;
    // Uses the executable path read from /proc rather than the one Qt reports.
    return getSelfModulePath(path) && getEXEVersion(utils_files::fromWide(path), version);
}

void Utils::version(QString& text)
{
    // A fixed text, not read from any file.
    text = QStringLiteral("0.0.0.1");
}

void Utils::foreachCurrentProcesses(std::function<bool(ProcessEntry*)> visit)
{
    // A null visitor returns before /proc is read; an unreadable /proc gives no visits.
    if (!visit)
        return;
    std::vector<quint32> ids;
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* e = ::readdir(proc)) {
            bool isNumber = false;
            // Only entries whose names are whole numbers above 0 are process ids.
            const quint32 id = QByteArray(e->d_name).toUInt(&isNumber);
            if (isNumber && id > 0)
                ids.push_back(id);
        }
        ::closedir(proc);
    }
    // Visits run in ascending process id.
    std::sort(ids.begin(), ids.end());
    // Taken whole before the first visit, so a visitor that ends processes does not disturb the walk.
    std::vector<ProcessEntry> snapshot;
    snapshot.reserve(ids.size());
    for (const quint32 id : ids) {
        ProcessEntry entry;
        // Processes that end between the listing and their reading are dropped without notice.
        if (utils_files::readProcessEntry(id, entry))
            snapshot.push_back(std::move(entry));
    }
    for (ProcessEntry& entry : snapshot) {
        // A visitor that returns false stops the walk.
        if (!visit(&entry))
            break;
    }
}

bool Utils::terminateProcess(quint32 processId)
{
    // 0 and values that read as negative would signal whole process groups.
    if (processId == 0 || processId > quint32(INT_MAX))
        return false;
    // SIGKILL cannot be caught; success means the signal was sent, not that the process has
    // already ended.
    return ::kill(pid_t(processId), SIGKILL) == 0;
}

quint32 Utils::currentUserId()
{
    return quint32(::getuid());
}

Utils::ProcessWalk Utils::userProcessWalk(const QString& programDir, ProcessWalk walk, quint32 userId)
{
    if (!walk)
        walk = &Utils::foreachCurrentProcesses;
    // The kernel names executables by their real path, so the folder is compared in that form.
    const QString canonical = QFileInfo(programDir).canonicalFilePath();
    // A folder that does not exist has no canonical path, so the cleaned path as given is used; an
    // empty programDir leaves folder empty and every process counts as elsewhere.
    const std::wstring folder = (canonical.isEmpty() ? QDir::cleanPath(programDir) : canonical).toStdWString();
    return [walk, folder, userId](std::function<bool(ProcessEntry*)> visit) {
        if (!visit)
            return;
        std::vector<ProcessEntry> ours;
        std::vector<ProcessEntry> elsewhere;
        walk([&](ProcessEntry* entry) {
            // Processes of other users are never visited, and kUnknownUser matches nothing, so it
            // yields no visits.
            if (entry->userId != userId || userId == kUnknownUser)
                return true;
            const std::wstring::size_type slash = entry->exePath.rfind(L'/');
            // Only executables directly in the folder count: with folder "/opt/app", "/opt/app/x"
            // is ours but "/opt/app/bin/x" is elsewhere.
            const bool inFolder = !folder.empty() && slash != std::wstring::npos
                && entry->exePath.compare(0, slash, folder) == 0 && folder.size() == slash;
            (inFolder ? ours : elsewhere).push_back(*entry);
            return true;
        });
        // The user's processes in the program folder are visited before the user's other
        // processes, from copies taken before the first visit.
        for (std::vector<ProcessEntry>* group : {&ours, &elsewhere}) {
            for (ProcessEntry& entry : *group) {
                if (!visit(&entry))
                    return;
            }
        }
    };
}

bool Utils::endProcessByName(const QString& exeFile)
{
    std::wstring dir;
    if (!getSelfModuleDir(dir))
        dir.clear();
    return endProcessByName(exeFile, userProcessWalk(utils_files::fromWide(dir)));
}

bool Utils::endProcessByName(const QString& exeFile, const ProcessWalk& walk)
{
    if (exeFile.isEmpty() || !walk)
        return false;
    bool ended = false;
    walk([&](ProcessEntry* entry) {
        // Names compare without regard to case: "App" matches "app".
        if (QString::fromStdWString(entry->exeFile).compare(exeFile, Qt::CaseInsensitive) != 0)
            return true;
        // Only the first matching process is tried, and the walk stops there whether or not the
        // kill succeeds.
        ended = terminateProcess(entry->processId);
        return false;
    });
    return ended;
}

bool Utils::shellOpenDir(const std::wstring& path, bool& ok)
{
    ok = DesktopShell::current().openPath(utils_files::fromWide(path));
    // Returns the same value it stores in ok.
    return ok;
}

bool Utils::shellOpenFile(QString& path, bool& ok)
{
    if (!QFile::exists(path)) {
        LOG(ERROR) << "QFile error";
        ok = false;
        return false;
    }
    LOG(ERROR) << "else error";
    ok = true;
    // Returns true once the file exists, without a result from the shell call.
    DesktopShell::current().showFile(path);
    return true;
}

bool Utils::shutdownSystem()
{
    return SystemShutdown::current().powerOff();
}

int Utils::foreachDir(const std::wstring& dir, std::function<bool(const std::wstring&)> onDir,
                      std::function<bool(const std::wstring&)> onFile)
{
    QByteArray folder = utils_files::localPath(dir);
    QByteArray pattern;
    QByteArray prefix;   // what each entry's path starts with
    if (folder.endsWith('*')) {
        const int slash = folder.lastIndexOf('/');
        pattern = folder.mid(slash + 1);
        prefix = folder.left(slash + 1);
        folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : folder.left(slash);
    } else {
        // Without a pattern the path is the folder itself, and a slash is added only when missing.
        prefix = folder.endsWith('/') ? folder : folder + '/';
    }
    if (folder.isEmpty())
        return -1;

    std::vector<utils_files::DirEntry> entries;
    // -1 only when the top folder cannot be listed; subfolders that cannot be listed are passed
    // over.
    if (!utils_files::readFolder(folder, pattern, entries))
        return -1;
    for (const utils_files::DirEntry& entry : entries) {
        const std::wstring path = utils_files::wideFromLocal(prefix + entry.name);
        if (entry.folder) {
            // A false from onDir stops the remaining entries of this folder without entering it; a
            // false inside a subfolder stops only that subfolder.
            if (onDir && !onDir(path))
                break;
            // Subfolders are walked without the pattern, so every file below them reaches onFile.
            foreachDir(path, onDir, onFile);
        } else if (onFile && !onFile(path)) {
            break;
        }
    }
    return 0;
}

int Utils::listDir(std::vector<std::wstring>& files, const std::wstring& dir)
{
    // Every folder is entered and every file's path collected, in listing order.
    return foreachDir(
        dir, [](const std::wstring&) { return true; },
        [&files](const std::wstring& path) {
            files.push_back(path);
            return true;
        });
}

void Utils::splitFilePath(std::wstring& dir, std::wstring& name, const std::wstring& path)
{
    const std::wstring::size_type slash = path.rfind(L'/');
    // A path with no '/' leaves dir and name untouched; "/a/b.txt" gives "/a" and "b.txt", and
    // "/x" gives "" and "x".
    if (slash == std::wstring::npos)
        return;
    dir = path.substr(0, slash);
    name = path.substr(slash + 1);
}

qint64 Utils::getFileSize(const std::string& path)
{
    // Without O_NONBLOCK a named pipe would wait here for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st;
    qint64 size = -1;
    // A folder or a failed fstat gives -1; for other files the size is the end offset lseek
    // reports.
    if (::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode))
        size = qint64(::lseek(fd, 0, SEEK_END));
    ::close(fd);
    return size;
}

bool Utils::ensureDir(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return true;
    // A regular file of that name is deleted so the folder can take its place.
    if (info.isFile() && !QFile::remove(path))
        return false;
    // A socket or pipe of that name stays; mkpath then fails and says so.
    return QDir().mkpath(path);
}

void Utils::configHome(QString& path)
{
    // A fixed folder name under the home folder; nothing is created here.
    path = QStringLiteral("%1/%2").arg(QDir::homePath(), QStringLiteral("Corvane"));
}

void Utils::configPath(QString& path)
{
    path = QStringLiteral("%1/%2/%3").arg(QDir::homePath(), QStringLiteral("Corvane"), QStringLiteral("app.config"));
}

namespace utils_files {

std::mutex systemTempMutex;
// Guarded by systemTempMutex and changed only by setSystemTempDir.
QString systemTemp = QStringLiteral("/tmp");

QString systemTempDir()
{
    std::lock_guard<std::mutex> lock(systemTempMutex);
    return systemTemp;
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// What stands at path, for a log line; empty when it is a folder (then info holds its lstat).
QString whatStandsAt(const QByteArray& native, struct stat& info)
{
    // lstat reports a link as a link rather than following it to its target.
    if (::lstat(native.constData(), &info) != 0)
        return errno == ENOENT ? QStringLiteral("does not exist") : QStringLiteral("cannot be read: ") + errorText(errno);
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("is a link");
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("is not a folder");
    return QString();
}

// Makes path a folder of this user that only this user may enter. Empty when it is, else why not.
QString makePrivateDir(const QString& path)
{
    if (path.isEmpty())
        return QStringLiteral("has no name");
    const QByteArray native = QFile::encodeName(path);
    // An existing folder is accepted here and checked below; the umask can only narrow the 0700
    // mode.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("cannot be made: ") + errorText(errno);
    // Checked and closed through one descriptor: a link put in its place between a check by name
    // and a chmod by name would hand the chmod to the link's target.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat info {};
        const QString what = whatStandsAt(native, info);
        return what.isEmpty() ? QStringLiteral("cannot be opened: ") + errorText(error) : what;
    }
    QString why;
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        why = QStringLiteral("cannot be read: ") + errorText(errno);
    else if (info.st_uid != ::getuid())
        why = QStringLiteral("belongs to another user");
    else if ((info.st_mode & 0777) != 0700 && ::fchmod(fd, 0700) != 0)
        why = QStringLiteral("cannot be closed to others: ") + errorText(errno);
    ::close(fd);
    return why;
}

QString ownTempName(const QString& base)
{
    // The base is followed by a per-user folder name ending in the real user id; a base of "/"
    // does not double the slash.
    return (base == QLatin1String("/") ? QString() : base) + QStringLiteral("/corvane-") + QString::number(::getuid());
}

// Our folder in base: base itself when it is a real folder of this user that no one else may
// write to, else corvane-<uid> in it. Empty when found (path set), else why not.
QString ownTempFolderIn(const QString& base, QString& path)
{
    struct stat info {};
    // The base itself is used only when it is a real folder, not a link, owned by this user and
    // not writable by group or others (mode bits 022).
    if (::lstat(QFile::encodeName(base).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::getuid() && (info.st_mode & 022) == 0) {
        path = base;
        return QString();
    }
    const QString own = ownTempName(base);
    // The shared /tmp, owned by root and writable by all, always fails the test above, so the
    // per-user folder inside it is made.
    const QString failure = makePrivateDir(own);
    if (!failure.isEmpty())
        return own + QLatin1Char(' ') + failure;
    path = own;
    return QString();
}

// Why the folder that $TMPDIR names may not hold our files; empty when it may.
QString tmpdirRefusal(const QString& given)
{
    if (!QDir::isAbsolutePath(given))
        return QStringLiteral("is not an absolute path");
    struct stat info {};
    // A link, a non-folder or a missing path is refused with what stands there.
    const QString what = whatStandsAt(QFile::encodeName(given), info);
    if (!what.isEmpty())
        return what;
    // The owner of a folder may rename what others keep in it; root owns the machine anyway.
    if (info.st_uid != ::getuid() && info.st_uid != 0)
        return QStringLiteral("belongs to another user");
    return QString();
}

// Says why $TMPDIR is passed over, once for each cause. Lines logged before logging is set up
// (the preview folder is found before main) reach only standard error, so they do not count.
void logTmpdirPassedOver(const QString& line)
{
    static std::mutex mutex;
    static QSet<QString> said;
    std::lock_guard<std::mutex> lock(mutex);
    // A repeated line is not logged again once logging is set up.
    if (said.contains(line))
        return;
    LOG(ERROR) << line.toStdString();
    if (google::IsGoogleLoggingInitialized())
        said.insert(line);
}

} // namespace utils_files

bool Utils::ensurePrivateDir(const QString& path)
{
    // True when the folder exists, belongs to this user and is closed to others.
    return utils_files::makePrivateDir(path).isEmpty();
}

void Utils::setSystemTempDir(const QString& path)
{
    std::lock_guard<std::mutex> lock(utils_files::systemTempMutex);
    utils_files::systemTemp = path;
}

bool Utils::userTempDir(QString& path)
{
    using namespace utils_files;
    const QString system = systemTempDir();
    // As given: Qt's own temporary path resolves links, and is empty for a missing folder.
    const QString given = QDir::cleanPath(QFile::decodeName(qgetenv("TMPDIR")));
    // Without TMPDIR, the system folder set through setSystemTempDir is the base.
    if (given.isEmpty())
        return userTempDir(system, path);
    QString why = tmpdirRefusal(given);
    if (why.isEmpty()) {
        // An accepted TMPDIR is used itself when private, else our own folder is made inside it.
        why = ownTempFolderIn(given, path);
        if (why.isEmpty())
            return true;
        why = QStringLiteral("holds no folder of ours: ") + why;
    }
    // Any refusal falls back to our own folder in the system folder; TMPDIR="tmp" is logged as not
    // an absolute path.
    const QString fallback = ownTempName(system);
    logTmpdirPassedOver(QStringLiteral("The temporary folder TMPDIR=%1 %2; using %3 instead").arg(given, why, fallback));
    const QString failure = makePrivateDir(fallback);
    if (!failure.isEmpty()) {
        LOG(ERROR) << "No temporary folder of our own: " << fallback.toStdString() << ' ' << failure.toStdString();
        return false;
    }
    path = fallback;
    return true;
}

bool Utils::privateRuntimeDir(QString& path)
{
    using namespace utils_files;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat info {};
    // XDG_RUNTIME_DIR is used only when absolute, a real folder, owned by this user and exactly
    // mode 0700.
    if (runtime.startsWith('/') && ::lstat(runtime.constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::getuid() && (info.st_mode & 0777) == 0700) {
        path = QFile::decodeName(runtime);
        return true;
    }
    // Not below $TMPDIR: two terminals of one user with different ones would each find a folder
    // of their own, and so two copies of the program that both start in full.
    const QString own = ownTempName(systemTempDir());
    if (!makePrivateDir(own).isEmpty())
        return false;
    path = own;
    return true;
}

bool Utils::userTempDir(const QString& systemTemp, QString& path)
{
    // Native separators are converted first; an empty base gives false.
    const QString base = QDir::cleanPath(QDir::fromNativeSeparators(systemTemp));
    if (base.isEmpty())
        return false;
    const QString failure = utils_files::ownTempFolderIn(base, path);
    if (!failure.isEmpty()) {
        LOG(ERROR) << "No temporary folder of our own: " << failure.toStdString();
        return false;
    }
    return true;
}

void Utils::newTempZipPath(QString& path)
{
    QString temp;
    if (!userTempDir(temp)) {
        // No private temporary folder leaves path empty.
        path.clear();
        return;
    }
    // The marker prefix and a braced UUID make each path unique and let cleanTempZipFiles find it.
    path = QStringLiteral("%1/%2%3.zip").arg(temp, QStringLiteral("Corvane_Temp_"), QUuid::createUuid().toString());
}

void Utils::cleanTempZipFiles()
{
    QString temp;
    if (!userTempDir(temp))
        return;
    // Hidden folders and symbolic links to folders are not entered.
    QDirIterator it(temp, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // Only the part below the temporary folder: a temporary folder whose own path held the
        // marker would otherwise lose everything in it.
        if (file.mid(temp.size()).contains(QLatin1String("Corvane_Temp_")))
            QFile::remove(file);
    }
}
// ==== end files ====

// ==== System information ====
#include <QFile>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QSysInfo>

#include <sys/sysinfo.h>

namespace utils_sysinfo {

struct SystemInfo
{
    QString osName;
    QString osVersion;
    // 0 when no source gives a clock rate; totalMemory is in bytes.
    float cpuMHz = 0;
    qint64 totalMemory = 0;
    QString mac;
};

QByteArray readSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // At most 1 MiB is read; /proc files report a size of 0, so the read is capped rather than
    // sized.
    return file.read(1 << 20);
}

// A cpufreq value in kHz as whole MHz; 0 when the file is missing.
float cpuFreqMHz(const QString& name)
{
    bool ok = false;
    const qint64 kHz = readSmallFile(QStringLiteral("/sys/devices/system/cpu/cpu0/cpufreq/") + name).trimmed().toLongLong(&ok);
    // A value of 2400000 kHz gives 2400 MHz.
    return ok && kHz > 0 ? float(qRound64(kHz / 1000.0)) : 0.0f;
}

SystemInfo readSystemInfo()
{
    SystemInfo info;
    info.osName = QSysInfo::prettyProductName();
    // A kernel release of "6.5.0-14-generic" gives "6.5".
    info.osVersion = Utils::majorMinorVersion(QSysInfo::kernelVersion());

    // The rated clock first; the current one of /proc/cpuinfo moves with the load.
    info.cpuMHz = cpuFreqMHz(QStringLiteral("base_frequency"));
    if (info.cpuMHz == 0)
        info.cpuMHz = Utils::cpuMHzFromCpuInfo(QString::fromLatin1(readSmallFile(QStringLiteral("/proc/cpuinfo"))));
    if (info.cpuMHz == 0)
        info.cpuMHz = cpuFreqMHz(QStringLiteral("cpuinfo_max_freq"));

    struct sysinfo memory;
    if (::sysinfo(&memory) == 0)
        info.totalMemory = qint64(memory.totalram) * qint64(memory.mem_unit);

    QStringList addresses;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        // Loopback interfaces are left out; the others keep Qt's listing order, and the first
        // address that passes firstPhysicalMac wins.
        if (!(iface.flags() & QNetworkInterface::IsLoopBack))
            addresses << iface.hardwareAddress();
    }
    info.mac = Utils::firstPhysicalMac(addresses);
    return info;
}

const SystemInfo& systemInfo()
{
    // Computed once on first call, with initialisation made thread-safe by the language; later
    // changes such as new adapters are not seen.
    static const SystemInfo info = readSystemInfo();
    return info;
}

} // namespace utils_sysinfo

const QString& Utils::osName()
{
    return utils_sysinfo::systemInfo().osName;
}

const QString& Utils::osVersion()
{
    return utils_sysinfo::systemInfo().osVersion;
}

float Utils::cpuMHz()
{
    return utils_sysinfo::systemInfo().cpuMHz;
}

qint64 Utils::memorySize()
{
    return utils_sysinfo::systemInfo().totalMemory;
}

const QString& Utils::mac()
{
    return utils_sysinfo::systemInfo().mac;
}

QString Utils::windowsName(int major, int minor)
{
    struct Name
    {
        int major;
        int minor;
        const char* name;
    };
    // 6.2 is what Windows 8 and later report to programs without a manifest, hence "windows 10".
    static const Name names[] = {
        {5, 0, "Windows 2000"}, {5, 1, "Windows XP"}, {5, 2, "Windows 2003"},
        {6, 0, "windows vista"}, {6, 1, "windows 7"}, {6, 2, "windows 10"},
    };
    for (const Name& n : names) {
        // Only an exact pair matches; any other pair gives an empty string.
        if (n.major == major && n.minor == minor)
            return QString::fromLatin1(n.name);
    }
    return {};
}

QString Utils::majorMinorVersion(const QString& release)
{
    // Only leading digits count: "5" gives "5.0", "6.05-x" gives "6.5" because toInt drops the
    // leading zero, and text with no leading digit gives an empty string.
    static const QRegularExpression numbers(QStringLiteral("^(\\d+)(?:\\.(\\d+))?"));
    const QRegularExpressionMatch m = numbers.match(release);
    if (!m.hasMatch())
        return {};
    const QString minor = m.captured(2).isEmpty() ? QStringLiteral("0") : m.captured(2);
    return QStringLiteral("%1.%2").arg(m.captured(1).toInt()).arg(minor.toInt());
}

bool Utils::isVirtualMachineMac(const QString& address)
{
    static const char* const prefixes[] = {
        "00:05:69", "00:0C:29", "00:50:56", "00:1C:42", "00:03:FF", "00:0F:4B", "00:16:3E", "08:00:27",
    };
    for (const char* prefix : prefixes) {
        // The comparison is case-sensitive, so an address in lower case does not match.
        if (address.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

QString Utils::firstPhysicalMac(const QStringList& addresses)
{
    for (const QString& address : addresses) {
        // Linux gives the loopback and some tunnels an all-zero address rather than none.
        if (address.isEmpty() || address == QLatin1String("00:00:00:00:00:00") || isVirtualMachineMac(address))
            continue;
        return address;
    }
    return {};
}

float Utils::cpuMHzFromCpuInfo(const QString& cpuInfo)
{
    static const QRegularExpression line(QStringLiteral("^cpu MHz\\s*:\\s*([0-9]+(?:\\.[0-9]+)?)\\s*$"),
                                         QRegularExpression::MultilineOption);
    // The first matching line wins, rounded to whole MHz: "cpu MHz : 2893.204" gives 2893.
    const QRegularExpressionMatch m = line.match(cpuInfo);
    if (!m.hasMatch())
        return 0;
    return float(qRound64(m.captured(1).toDouble()));
}
// ==== end system information ====

// ==== 7-Zip ====
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <boost/process.hpp>
#include <glog/logging.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <sys/wait.h>

namespace {

// 7-Zip's exit codes: 0 done, 1 done with warnings (a locked file, say), 2 and above failed.
constexpr int kSevenZipFirstFailure = 2;
// Only the last 2048 bytes of 7-Zip's output go into the failure log.
constexpr std::size_t kSevenZipOutputKept = 2048;

QString sevenZipProgram()
{
    const QString name = QStringLiteral("7zz");
    const QString programDir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    // The program beside our own executable is preferred; PATH is searched only when none is
    // there.
    QString path = QStandardPaths::findExecutable(name, {QFileInfo(programDir).absolutePath()});
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(name);
    return path;
}

// A path that 7-Zip would read as a switch ("-...") or a list file ("@...") is made explicit.
QString sevenZipPathArg(const QString& path)
{
    if (path.startsWith(QLatin1Char('-')) || path.startsWith(QLatin1Char('@')))
        return QStringLiteral("./") + path;
    return path;
}

// What to pack: a file as it is; for a folder its contents, so the archive does not hold the
// folder itself. Relative folders are made absolute because 7-Zip keeps a relative prefix in
// the stored names. Empty when the source does not exist.
QString sevenZipSourceArg(const QString& source)
{
    const QFileInfo info(source);
    if (source.isEmpty() || !info.exists())
        return {};
    if (!info.isDir())
        return sevenZipPathArg(source);
    return QDir::cleanPath(info.absoluteFilePath()) + QStringLiteral("/*");
}

// Finds "<digits>%" in output that may arrive in arbitrary pieces.
class PercentScanner final
{
public:
    template <typename OnPercent>
    void feed(const char* data, std::size_t size, OnPercent&& onPercent)
    {
        for (std::size_t i = 0; i < size; ++i) {
            const unsigned char c = static_cast<unsigned char>(data[i]);
            if (std::isdigit(c)) {
                // Digits accumulate across calls, capped at 1000 so a long digit run cannot
                // overflow: "4" then "2%" reports 42.
                value_ = std::min((value_ < 0 ? 0 : value_) * 10 + (c - '0'), kTooLarge);
            } else {
                // Anything above 100 is not a progress figure (a file name like "2024%.txt").
                if (c == '%' && value_ >= 0 && value_ <= 100)
                    onPercent(value_);
                // Every non-digit resets the figure, so in "12% 345%" only 12 is reported.
                value_ = -1;
            }
        }
    }

private:
    static constexpr int kTooLarge = 1000;
    int value_ = -1;
};

void keepTail(std::string& kept, const char* data, std::size_t size)
{
    kept.append(data, size);
    if (kept.size() > kSevenZipOutputKept)
        kept.erase(0, kept.size() - kSevenZipOutputKept);
}

bool sevenZipOutcome(bool cancelled, bool crashed, int exitCode, const std::string& output)
{
    if (cancelled) {
        LOG(INFO) << "7-Zip stopped on request";
        return false;
    }
    // Exit code 1 passes as success; a crash or code 2 and above fails.
    if (crashed || exitCode >= kSevenZipFirstFailure) {
        LOG(ERROR) << "7-Zip failed with exit code " << exitCode << (crashed ? " (crashed)" : "")
                   << ": " << output;
        return false;
    }
    return true;
}

// Runs 7-Zip through QProcess and reports the last percentage of each piece of output.
// `onPercent` returns false to stop the run.
bool runSevenZipQt(const QStringList& args, const std::function<bool(int)>& onPercent)
{
    const QString program = sevenZipProgram();
    if (program.isEmpty()) {
        LOG(ERROR) << "7-Zip program 7zz not found in the program folder or on PATH";
        return false;
    }
    QProcess process;
    // Nothing answers 7-Zip's questions (a password, say): it reads end of input and gives up
    // instead of blocking the caller for ever.
    process.setStandardInputFile(QProcess::nullDevice());
    PercentScanner scanner;
    bool cancelled = false;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [&] {
        const QByteArray chunk = process.readAllStandardOutput();
        // Only the last percentage of each chunk is passed on; this handler runs inside the waits
        // below, on the calling thread.
        int last = -1;
        scanner.feed(chunk.constData(), static_cast<std::size_t>(chunk.size()),
                     [&](int percent) { last = percent; });
        // Once cancelled, no further percentage reaches the caller.
        if (last >= 0 && !cancelled && !onPercent(last)) {
            cancelled = true;
            process.kill();
        }
    });
    process.start(program, args);
    if (!process.waitForStarted(-1)) {
        LOG(ERROR) << "7-Zip did not start: " << process.errorString().toStdString();
        return false;
    }
    // A short run may already have ended by now; -1 waits with no limit.
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(-1)) {
        LOG(ERROR) << "7-Zip did not end: " << process.errorString().toStdString();
        return false;
    }
    std::string output;
    // Only error output is kept for the log; standard output was consumed for percentages.
    const QByteArray errors = process.readAllStandardError();
    keepTail(output, errors.constData(), static_cast<std::size_t>(errors.size()));
    return sevenZipOutcome(cancelled, process.exitStatus() == QProcess::CrashExit,
                           process.exitCode(), output);
}

// Runs 7-Zip through Boost.Process and reports every percentage as it is read.
bool runSevenZipStd(const std::vector<std::string>& args, const std::function<bool(int)>& onPercent)
{
    const QString program = sevenZipProgram();
    if (program.isEmpty()) {
        LOG(ERROR) << "7-Zip program 7zz not found in the program folder or on PATH";
        return false;
    }
    namespace bp = boost::process;
    try {
        bp::ipstream out;
        // Both output streams share one pipe, so the kept tail holds both and a percentage in
        // error text is also reported.
        bp::child child(program.toStdString(), bp::args(args), (bp::std_out & bp::std_err) > out,
                        bp::std_in < bp::null);
        PercentScanner scanner;
        bool cancelled = false;
        std::string output;
        char buffer[512];
        // Progress lines end in backspaces rather than newlines, so read what arrives.
        while (true) {
            // readsome takes only what is buffered; when nothing is, get() blocks for one byte or
            // end of file, so progress arrives without waiting for a newline.
            std::streamsize got = out.readsome(buffer, sizeof buffer);
            if (got == 0) {
                const int c = out.get();
                if (c == std::char_traits<char>::eof())
                    break;
                buffer[0] = static_cast<char>(c);
                got = 1;
            }
            keepTail(output, buffer, static_cast<std::size_t>(got));
            scanner.feed(buffer, static_cast<std::size_t>(got), [&](int percent) {
                if (!cancelled && !onPercent(percent)) {
                    cancelled = true;
                    // Not child.terminate(): it leaves a zombie behind when the child takes
                    // a moment to die. The wait below reaps it.
                    ::kill(child.id(), SIGKILL);
                }
            });
        }
        std::error_code waitError;
        // The wait reaps the child, including one killed on cancel.
        if (child.running(waitError))
            child.wait(waitError);
        // A cancel is reported before the exit status, so a child killed on request is not logged
        // as a failure.
        return sevenZipOutcome(cancelled, WIFSIGNALED(child.native_exit_code()),
                               child.exit_code(), output);
    } catch (const std::exception& e) {
        LOG(ERROR) << "7-Zip could not be run: " << e.what();
        return false;
    }
}

std::function<bool(int)> cannotCancel(const std::function<void(int)>& progress)
{
    // Wraps a progress that cannot stop the run: a null one is skipped and the run always goes on.
    return [progress](int percent) {
        if (progress)
            progress(percent);
        return true;
    };
}

std::function<bool(int)> mayCancel(const std::function<bool(int)>& progress)
{
    // A null progress lets the run go on; otherwise its answer decides.
    return [progress](int percent) { return !progress || progress(percent); };
}

// The Qt-string functions run 7-Zip through QProcess, the standard-string ones through
// Boost.Process; both end a completed run with 100.
enum class Runner { Qt, Boost };

bool runSevenZip(Runner runner, const QStringList& args, const std::function<bool(int)>& onPercent)
{
    bool ok = false;
    if (runner == Runner::Qt) {
        ok = runSevenZipQt(args, onPercent);
    } else {
        std::vector<std::string> list;
        for (const QString& arg : args)
            list.push_back(arg.toStdString());
        // Only the Boost runner logs the command line.
        LOG(INFO) << "7zz " << args.join(QLatin1Char(' ')).toStdString();
        ok = runSevenZipStd(list, onPercent);
    }
    // 100 is reported after every successful run, even when 7-Zip already reported it.
    if (ok)
        onPercent(100);
    return ok;
}

bool sevenZipPack(Runner runner, const QString& source, const QString& zipPath,
                  const std::function<bool(int)>& progress)
{
    const QString sourceArg = sevenZipSourceArg(source);
    if (sourceArg.isEmpty()) {
        LOG(ERROR) << "sevenZipCompress: source does not exist: " << source.toStdString();
        return false;
    }
    // 7-Zip switches: recurse, progress to standard output, zip format, add to archive, and yes to
    // every question.
    const QStringList args{QStringLiteral("-r"), QStringLiteral("-bsp1"), QStringLiteral("-tzip"),
                           QStringLiteral("a"), sevenZipPathArg(zipPath), sourceArg,
                           QStringLiteral("-y")};
    return runSevenZip(runner, args, mayCancel(progress));
}

bool sevenZipUnpack(Runner runner, const QString& archive, const QString& outDir, bool assumeYes,
                    const std::function<void(int)>& progress)
{
    // Extracts with full paths into outDir, overwriting existing files without asking.
    QStringList args{QStringLiteral("x"), sevenZipPathArg(archive),
                     QStringLiteral("-o%1").arg(outDir), QStringLiteral("-aoa")};
    // Without -y any question meets end of input from the null device, and the run fails rather
    // than waiting.
    if (assumeYes)
        args << QStringLiteral("-y");
    return runSevenZip(runner, args, cannotCancel(progress));
}

} // namespace

bool Utils::sevenZipCompress(const QString& source, const QString& zipPath,
                             std::function<bool(int percent)> progress)
{
    qDebug() << "sevenZipCompress(" << source << ") to (" << zipPath << ")";
    LOG(INFO) << "sevenZipCompress(" << source.toStdString() << ") to (" << zipPath.toStdString()
              << ")";
    return sevenZipPack(Runner::Qt, source, zipPath, progress);
}

bool Utils::sevenZipUnCompress(const QString& archive, const QString& outDir,
                               std::function<void(int percent)> progress)
{
    LOG(INFO) << "sevenZipUnCompress(" << archive.toStdString() << ") to ("
              << outDir.toStdString() << ")";
    // Passes -y; sevenZipUnCompressEx runs the same extraction without it.
    return sevenZipUnpack(Runner::Qt, archive, outDir, true, progress);
}

bool Utils::sevenZipUnCompressEx(const QString& archive, const QString& outDir,
                                 std::function<void(int percent)> progress)
{
    LOG(INFO) << "sevenZipUnCompressEx(" << archive.toStdString() << ") to ("
              << outDir.toStdString() << ")";
    return sevenZipUnpack(Runner::Qt, archive, outDir, false, progress);
}

bool Utils::sevenZipCompress(const std::string& source, const std::string& zipPath,
                             std::function<bool(int percent)> progress)
{
    // The standard-string functions run 7-Zip through Boost.Process.
    return sevenZipPack(Runner::Boost, QString::fromStdString(source),
                        QString::fromStdString(zipPath), progress);
}

bool Utils::sevenZipUnCompress(const std::string& archive, const std::string& outDir,
                               std::function<void(int percent)> progress)
{
    return sevenZipUnpack(Runner::Boost, QString::fromStdString(archive),
                          QString::fromStdString(outDir), true, progress);
}

namespace {

bool sevenZipEntryPathEscapes(const QString& path)
{
    // "/etc/x", "\\x", "C:x" and "a/../b" escape; "a..b/c" does not, since only whole steps are
    // compared with "..".
    if (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\')))
        return true;
    // "C:..." is absolute for Windows archives.
    if (path.size() >= 2 && path.at(1) == QLatin1Char(':'))
        return true;
    const QStringList steps = path.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    return steps.contains(QStringLiteral(".."));
}

// "-rw-r--r--" style modes appear as the last word of "Attributes" (zip, 7z) or as "Mode" (tar).
bool sevenZipModeIsLink(const QString& value)
{
    const QString mode = value.trimmed().section(QLatin1Char(' '), -1);
    // A mode word like "lrwxrwxrwx" marks a link: ten characters starting with 'l'.
    return mode.size() == 10 && mode.at(0) == QLatin1Char('l');
}

} // namespace

bool Utils::sevenZipEntriesStayInside(const QString& archive, QString& offending)
{
    // offending stays empty when the listing itself fails or is empty.
    offending.clear();
    const QString program = sevenZipProgram();
    if (program.isEmpty()) {
        LOG(ERROR) << "7-Zip program 7zz not found in the program folder or on PATH";
        return false;
    }
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    // Technical listing without headers, in UTF-8, so every entry appears as key = value lines.
    process.start(program, {QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-ba"),
                            QStringLiteral("-sccUTF-8"), sevenZipPathArg(archive)});
    // Unlike packing, any exit code other than 0 fails the check.
    if (!process.waitForStarted(-1) || !process.waitForFinished(-1)
        || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        LOG(ERROR) << "7-Zip could not list " << archive.toStdString() << ": "
                   << process.readAllStandardError().trimmed().toStdString();
        return false;
    }
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'));
    QString path;
    int entries = 0;
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const int eq = line.indexOf(QStringLiteral(" = "));
        // A line without " = " gives a trimmed key and an empty value.
        const QString key = eq < 0 ? line.trimmed() : line.left(eq);
        const QString value = eq < 0 ? QString() : line.mid(eq + 3);
        // Each "Path" line starts an entry; the link lines after it are charged to that path.
        if (key == QLatin1String("Path")) {
            path = value;
            ++entries;
            if (sevenZipEntryPathEscapes(path)) {
                offending = path;
                return false;
            }
        } else if (((key == QLatin1String("Symbolic Link") || key == QLatin1String("Hard Link")) && !value.isEmpty())
                   || ((key == QLatin1String("Attributes") || key == QLatin1String("Mode")) && sevenZipModeIsLink(value))) {
            offending = path;
            return false;
        }
    }
    // An archive that lists no entry fails the check.
    if (entries == 0) {
        LOG(ERROR) << "7-Zip listed no entry in " << archive.toStdString();
        return false;
    }
    return true;
}
// ==== end 7-Zip ====

// ==== HTTP ====
#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <atomic>

struct NetworkUtil::Context
{
    std::unique_ptr<QNetworkAccessManager> manager = std::make_unique<QNetworkAccessManager>();
    // Atomic because cancelTask may be called from another thread; the flag is never cleared, so
    // after a cancel every later request on this object ends in cancel.
    std::atomic<int> cancelled{0};
    int maxRetries = 5;
    // Defaults: five retries, a first pause of one second and a stall limit of a minute.
    std::chrono::milliseconds firstPause{1000};
    std::chrono::milliseconds stallTimeout{60000};
};

// One file download: a chain of range requests that ends in one downloadResult or in cancel.
struct NetworkUtil::DownloadChain
{
    QUrl url;
    // Not owned; the caller keeps the file open for writing and alive until downloadResult or
    // cancel, and a failed write ends the chain.
    QFile* file = nullptr;
    int failures = 0; // requests in a row that brought nothing

    // The request in flight.
    qint64 start = 0;
    // Set once per request by the first non-empty chunk or by the finish, whichever comes first.
    bool judged = false;
    bool keepBody = false;
    bool otherRange = false;
    bool restart = false; // the answer is the whole file and replaces what the file held
    qint64 end = -1; // where the file ends once this answer is whole; -1 when the server did not say
    bool wrote = false;
    QString writeError;
};

namespace {

struct ContentRange
{
    qint64 first = -1;
    qint64 last = -1;
    qint64 total = -1; // -1 for "*"
};

// "Content-Range: bytes <first>-<last>/<total>"; first is -1 when the header is not of that form.
ContentRange parseContentRange(const QByteArray& header)
{
    const QByteArray value = header.trimmed();
    if (!value.startsWith("bytes "))
        return {};
    const int dash = value.indexOf('-');
    const int slash = value.indexOf('/', dash);
    if (dash <= 6 || slash < 0)
        return {};
    bool firstOk = false;
    bool lastOk = false;
    ContentRange range;
    range.first = value.mid(6, dash - 6).trimmed().toLongLong(&firstOk);
    range.last = value.mid(dash + 1, slash - dash - 1).trimmed().toLongLong(&lastOk);
    bool totalOk = false;
    const qint64 total = value.mid(slash + 1).trimmed().toLongLong(&totalOk);
    if (!firstOk || !lastOk || range.first < 0 || range.last < range.first)
        return {};
    // A total that is not a number or not past last is taken as unknown.
    range.total = totalOk && total > range.last ? total : -1;
    return range;
}

} // namespace

NetworkUtil::NetworkUtil(QObject* parent)
    : QObject(parent)
    , d(std::make_shared<Context>())
{
}

NetworkUtil::~NetworkUtil()
{
    // Replies in flight go with the manager; their handlers must not run into this object.
    const auto replies = d->manager->findChildren<QNetworkReply*>();
    // Only this object's handlers are cut; the replies themselves go with the manager.
    for (QNetworkReply* reply : replies)
        disconnect(reply, nullptr, this, nullptr);
}

void NetworkUtil::cancelTask()
{
    d->cancelled.store(1);
    // A stalled reply raises no further event that would see the flag, so end the replies on
    // the manager's thread now.
    QMetaObject::invokeMethod(
        this,
        [this] {
            const auto replies = d->manager->findChildren<QNetworkReply*>();
            for (QNetworkReply* reply : replies) {
                if (reply->isRunning())
                    reply->abort();
            }
        },
        Qt::QueuedConnection);
}

void NetworkUtil::setDownloadRetryPolicy(int maxRetries, std::chrono::milliseconds firstPause,
                                         std::chrono::milliseconds stallTimeout)
{
    // Negative values are clamped to 0; with maxRetries 0 the first request that brings nothing
    // ends the chain.
    d->maxRetries = std::max(0, maxRetries);
    d->firstPause = std::max(std::chrono::milliseconds(0), firstPause);
    d->stallTimeout = std::max(std::chrono::milliseconds(0), stallTimeout);
}

void NetworkUtil::httpGetData(const QUrl& url)
{
    // The result arrives through getResult, or cancel after cancelTask.
    httpRequest(d->manager->get(QNetworkRequest(url)), true);
}

void NetworkUtil::httpPostData(const QUrl& url, const QByteArray& data)
{
    httpRequest(d->manager->post(QNetworkRequest(url), data), false);
}

void NetworkUtil::httpRequest(QNetworkReply* reply, bool isGet)
{
    auto body = std::make_shared<QByteArray>();
    // The body is gathered across readyRead calls and read once more at the finish.
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, body] {
        if (d->cancelled.load()) {
            reply->abort();
            return;
        }
        body->append(reply->readAll());
    });
    const auto onProgress = [this, reply, isGet](qint64 done, qint64 total) {
        if (d->cancelled.load()) {
            reply->abort();
            return;
        }
        if (isGet)
            emit getProgress(done, total);
        else
            emit postProgress(done, total);
    };
    if (isGet)
        connect(reply, &QNetworkReply::downloadProgress, this, onProgress);
    else
        connect(reply, &QNetworkReply::uploadProgress, this, onProgress);
    connect(reply, &QNetworkReply::finished, this, [this, reply, body, isGet] {
        // deleteLater defers deletion, so the reply is still usable in the rest of this handler.
        reply->deleteLater();
        if (d->cancelled.load()) {
            emit cancel();
            return;
        }
        body->append(reply->readAll());
        const QString text = QString::fromUtf8(*body);
        // Error results still carry whatever body arrived.
        if (isGet)
            emit getResult(text, reply->error(), reply->errorString());
        else
            emit postResult(text, reply->error(), reply->errorString());
    });
}

void NetworkUtil::httpDownloadFile(const QUrl& url, QFile* file)
{
    auto chain = std::make_shared<DownloadChain>();
    chain->url = url;
    chain->file = file;
    // An existing file resumes from its size: 500 bytes held asks "bytes=500-".
    httpDownloadRange(chain, file->exists() ? file->size() : 0, -1);
}

void NetworkUtil::httpDownloadRange(const std::shared_ptr<DownloadChain>& chain, qint64 start,
                                    qint64 end)
{
    // Per-request fields reset; failures carries over from request to request.
    chain->start = start;
    chain->judged = false;
    chain->keepBody = false;
    chain->otherRange = false;
    chain->restart = false;
    chain->end = -1;
    chain->wrote = false;

    QNetworkRequest request(chain->url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    // A reply that moves no data for stallTimeout is aborted and judged like any other failed
    // request.
    request.setTransferTimeout(static_cast<int>(d->stallTimeout.count()));
    QByteArray range;
    if (start >= 0) {
        // Even a fresh download asks "bytes=0-"; a 200 answer to it is handled as a whole-file
        // answer.
        range = "bytes=" + QByteArray::number(start) + '-';
        // The file position becomes the write point for this request.
        chain->file->seek(start);
    }
    if (end > 0)
        range += QByteArray::number(end);
    if (!range.isEmpty())
        request.setRawHeader("Range", range);

    QNetworkReply* reply = d->manager->get(request);
    connect(reply, &QNetworkReply::readyRead, this, [this, chain, reply] {
        if (d->cancelled.load()) {
            reply->abort();
            return;
        }
        writeDownloadBody(*chain, reply);
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 done, qint64 total) {
        if (d->cancelled.load()) {
            reply->abort();
            return;
        }
        emit downloadProgress(done, total);
    });
    connect(reply, &QNetworkReply::finished, this, [this, chain, reply] {
        reply->deleteLater();
        if (d->cancelled.load()) {
            emit cancel();
            return;
        }
        handleHttpDownloadRange(chain, reply);
    });
}

// Only a body that belongs at the requested offset reaches the file: the asked range, or the
// whole file from byte 0 when the server ignored the range. Error pages never do. Also notes
// where the file must end for the answer to count as whole. Changes nothing in the file.
void NetworkUtil::judgeDownloadAnswer(DownloadChain& chain, QNetworkReply* reply)
{
    if (chain.judged)
        return;
    chain.judged = true;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int code = status.toInt();
    if (code == 206) {
        const ContentRange range = parseContentRange(reply->rawHeader("Content-Range"));
        // With start 500, "206 bytes 500-999/1000" keeps the body and sets end to 1000; a range
        // starting elsewhere is discarded.
        chain.keepBody = range.first >= 0 && range.first == chain.start;
        chain.otherRange = !chain.keepBody;
        chain.end = range.total >= 0 ? range.total : range.last + 1;
    } else if (!status.isValid() || (code >= 200 && code < 300)) {
        chain.keepBody = true;
        // A 200 to a resumed request carries the whole file, so it will replace what the file
        // holds from byte 0.
        chain.restart = chain.start != 0;
        bool ok = false;
        const qint64 length = reply->rawHeader("Content-Length").trimmed().toLongLong(&ok);
        // Other statuses such as 404 or 5xx keep no body and write nothing.
        chain.end = ok && length >= 0 ? length : -1;
    }
}

// The held bytes go only once the whole file is coming in their place.
void NetworkUtil::restartDownloadFile(DownloadChain& chain)
{
    // Truncates the file and moves the write point back to byte 0.
    chain.file->resize(0);
    chain.file->seek(0);
    chain.start = 0;
    chain.restart = false;
}

void NetworkUtil::writeDownloadBody(DownloadChain& chain, QNetworkReply* reply)
{
    const QByteArray data = reply->readAll();
    if (data.isEmpty())
        return;
    // The first chunk with data triggers judging, once the status and headers are known.
    judgeDownloadAnswer(chain, reply);
    if (!chain.keepBody || !chain.writeError.isEmpty())
        return;
    // The held bytes are dropped only at the first whole-file data, so an answer that sends
    // nothing keeps them.
    if (chain.restart)
        restartDownloadFile(chain);
    if (chain.file->write(data) != data.size() || !chain.file->flush()) {
        chain.writeError = chain.file->errorString();
        // The write error is reported at the finish; aborting stops further bytes.
        reply->abort();
        return;
    }
    chain.wrote = true;
}

void NetworkUtil::handleHttpDownloadRange(const std::shared_ptr<DownloadChain>& chain,
                                          QNetworkReply* reply)
{
    // Remaining body bytes are written before the outcome is decided.
    writeDownloadBody(*chain, reply);
    int error = reply->error();
    QString errorString = reply->errorString();
    // Judging here covers replies that finished without any data.
    if (error == QNetworkReply::NoError)
        judgeDownloadAnswer(*chain, reply);

    if (!chain->writeError.isEmpty()) {
        emit downloadResult(QNetworkReply::UnknownContentError, chain->writeError);
        return;
    }
    // A 416 counts as done: a file of 1000 bytes asking "bytes=1000-" is already whole.
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 416) {
        // The file already holds everything.
        qDebug() << reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        emit downloadResult(0, QString());
        return;
    }
    switch (error) {
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::UnknownContentError:
        // These errors end the chain at once, with no retry.
        emit downloadResult(error, errorString);
        return;
    default:
        break;
    }
    if (error == QNetworkReply::NoError && !chain->otherRange) {
        // The network layer may take a close half-way through a body for its end, so the
        // length the server announced decides whether the file is whole. A whole-file answer
        // that brought nothing is whole only when it announced an empty file.
        const bool whole = chain->restart ? chain->end == 0
                                          : chain->end < 0 || chain->file->pos() >= chain->end;
        if (whole) {
            if (chain->restart)
                restartDownloadFile(*chain);
            emit downloadResult(0, errorString);
            return;
        }
        error = QNetworkReply::RemoteHostClosedError;
        errorString = QStringLiteral("The connection closed before the whole file arrived");
    }

    // A request that brought bytes resumes at once; one that brought nothing waits, longer
    // each time, and the chain gives up after a few.
    if (chain->wrote) {
        chain->failures = 0;
        httpDownloadRange(chain, chain->file->pos(), -1);
        return;
    }
    // With maxRetries 5, the sixth request in a row that brings nothing ends the chain.
    if (++chain->failures > d->maxRetries) {
        // NoError at this point means the server kept answering with another range.
        if (error == QNetworkReply::NoError)
            emit downloadResult(QNetworkReply::UnknownContentError,
                                QStringLiteral("The server answered with another range"));
        else
            emit downloadResult(error, errorString);
        return;
    }
    // Pause is firstPause times two to the failures minus one, the exponent capped at 10: one
    // second, then 2, 4, 8 and 16 seconds.
    const auto pause = d->firstPause * (1 << std::min(chain->failures - 1, 10));
    QTimer::singleShot(pause, this, [this, chain] {
        if (d->cancelled.load()) {
            emit cancel();
            return;
        }
        httpDownloadRange(chain, chain->file->pos(), -1);
    });
}

QHttpPart& NetworkUtil::buildTextPart(QHttpPart& part, const std::string& name,
                                      const std::string& value, bool hidden)
{
    // hidden adds a type="hidden" parameter before the name.
    const QString disposition = hidden ? QStringLiteral("form-data; type=\"hidden\"; name=\"%1\"")
                                       : QStringLiteral("form-data; name=\"%1\"");
    // Raw header: a name outside Latin-1 is sent as UTF-8.
    part.setRawHeader("Content-Disposition", disposition.arg(QString::fromStdString(name)).toUtf8());
    part.setBody(QByteArray::fromStdString(value));
    return part;
}

QHttpPart& NetworkUtil::buildFilePart(QHttpPart& part, const std::string& contentType,
                                      const std::string& name, QFile* file)
{
    // The disposition carries only the name, no file name; the body is read from the device as the
    // request is sent.
    part.setRawHeader("Content-Type", QByteArray::fromStdString(contentType));
    part.setRawHeader("Content-Disposition",
                      QStringLiteral("form-data; name=\"%1\"").arg(QString::fromStdString(name)).toUtf8());
    part.setBodyDevice(file);
    return part;
}

void NetworkUtil::postHttpMultiForm(QNetworkAccessManager& manager, const std::string& url,
                                    const TextFields& fields, const FileFields& files,
                                    std::function<void(int errorCode, const std::string& body)> done)
{
    // Owned by the reply from the post below, so it is deleted with it.
    auto* multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const auto& [name, value] : fields) {
        QHttpPart part;
        multiPart->append(buildTextPart(part, name, value, false));
    }
    for (const auto& [name, file] : files) {
        // Null files are skipped.
        if (!file)
            continue;
        QHttpPart part;
        multiPart->append(buildFilePart(part, "application/octet-stream", name, file));
        // Files become children of the multipart and are deleted with the reply; the caller must
        // not delete them.
        file->setParent(multiPart);
    }
    const QUrl target(QString::fromStdString(url), QUrl::TolerantMode);
    QNetworkReply* reply = manager.post(QNetworkRequest(target), multiPart);
    multiPart->setParent(reply);

    auto body = std::make_shared<QByteArray>();
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [reply, body] { body->append(reply->readAll()); });
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [reply, body, done = std::move(done)] {
                         body->append(reply->readAll());
                         // Deletion is deferred, so reply is still valid for the done call below.
                         reply->deleteLater();
                         if (done)
                             done(reply->error(), body->toStdString());
                     });
}
// ==== end HTTP ====

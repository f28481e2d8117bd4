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
        if (state->count >= state->maximum)
            return;
        state->count = all ? state->maximum : state->count + 1;
    }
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
#include <QDateTime>
#include <QLocale>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QTime>

#include <cstdarg>
#include <cstring>
#include <cwchar>

namespace {

enum class CodePage { Ansi, Utf8 };

void wStr2Str(std::string& out, CodePage codePage, const std::wstring& in)
{
    if (in.empty())
        return;
    const QString text = QString::fromStdWString(in);
    out = (codePage == CodePage::Utf8 ? text.toUtf8() : text.toLocal8Bit()).toStdString();
}

void str2WStr(std::wstring& out, CodePage codePage, const std::string& in)
{
    if (in.empty())
        return;
    const int size = int(in.size());
    out = (codePage == CodePage::Utf8 ? QString::fromUtf8(in.data(), size) : QString::fromLocal8Bit(in.data(), size))
              .toStdWString();
}

} // namespace

void Utils::wstring2string(std::string& out, const std::wstring& in)
{
    out.clear();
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
    if (size <= 0 || fmt == nullptr)
        return out;
    std::vector<char> buffer(size_t(size), '\0');
    va_list arguments;
    va_start(arguments, fmt);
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
    text = QString::fromLocal8Bit(strerror_r(int(code), buffer, sizeof buffer)) + QLatin1Char('\n');
    return true;
}

} // namespace

bool Utils::errorString(std::string& out, unsigned long code)
{
    QString text;
    if (!systemErrorText(text, code))
        return false;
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
    return name + ":" + value;
}

const std::string& Utils::getGMTTimeString(std::string& out)
{
    const QString text = QLocale(QLocale::English, QLocale::UnitedStates)
                             .toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss "));
    out = (text + QStringLiteral("GMT")).toStdString();
    return out;
}

void Utils::md5(const char* data, int offset, int length, QString& hex)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (data != nullptr && length > 0)
        hash.addData(data + offset, length);
    hex = QString::fromLatin1(hash.result().toHex());
}

namespace {

// A read error part-way gives false: a digest of part of a file would pass as the file's.
bool fileMd5Hex(const QString& path, QByteArray& hex)
{
    QFile file(path);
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
    hex = digest.toStdString();
}

const QByteArray& Utils::sha1(QByteArray& out, const std::string& key, const std::string& data)
{
    out = QMessageAuthenticationCode::hash(QByteArray::fromStdString(data), QByteArray::fromStdString(key),
                                           QCryptographicHash::Sha1);
    return out;
}

const std::string& Utils::sha1Base64(std::string& out, const std::string& key, const std::string& data)
{
    QByteArray digest;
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
    for (int n = 0; n < length; ++n)
        buffer[start + n] ^= key[n % keyLength];
}

void Utils::xorDecrypt(char* buffer, int start, int length, char* key, int keyLength)
{
    xorEncrypt(buffer, start, length, key, keyLength);
}

void Utils::randomVector(std::vector<unsigned>& values, int count)
{
    QRandomGenerator generator(quint32(QTime::currentTime().msec()));
    values.clear();
    for (int i = 0; i < count; ++i)
        values.push_back(generator.bounded(32768u));
}

void Utils::randomBytes(std::vector<char>& bytes, int length)
{
    bytes.clear();
    if (length <= 0)
        return;
    std::vector<unsigned> values;
    randomVector(values, (length + 3) / 4);
    for (int i = 0; i < length; ++i)
        bytes.push_back(char((values[size_t(i / 4)] >> (8 * (i % 4))) & 0xFF));
}

bool Utils::loadINIConfigFile(const QString& path, QHash<QString, QString>& values)
{
    QFile file(path);
    if (!file.exists())
        return false;
    if (!file.open(QIODevice::ReadOnly)) {
        LOG(ERROR) << "open config file " << path.toStdString() << " error!";
        return false;
    }
    bool first = true;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        if (first && line.startsWith("\xEF\xBB\xBF")) // editors elsewhere mark UTF-8 so
            line.remove(0, 3);
        first = false;
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> pieces = line.split('=');
        values.insert(QString::fromUtf8(pieces.at(0)), pieces.size() > 1 ? QString::fromUtf8(pieces.at(1)) : QString());
    }
    return true;
}

bool Utils::getHashStringValue(const QHash<QString, QString>& values, const QString& key, QString& value)
{
    const auto it = values.constFind(key);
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
    value = text.toInt(nullptr, 10);
    return true;
}

void Utils::parseArguments(const QStringList& args, QHash<QString, QString>& values)
{
    const QString prefix = QStringLiteral("--");
    for (const QString& raw : args) {
        const QString argument = raw.trimmed();
        if (!argument.startsWith(prefix))
            continue;
        const int equals = argument.indexOf(QLatin1Char('='));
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
        const int close = open < 0 ? -1 : text.indexOf(QLatin1Char('%'), open + 1);
        if (close < 0) {
            expanded += text.midRef(from);
            break;
        }
        expanded += text.midRef(from, open - from);
        const QString name = text.mid(open + 1, close - open - 1);
        const QString value = name.isEmpty() ? QString() : environmentValue(name);
        if (value.isNull()) {
            // Not a reference: keep the first "%"; the second may open one.
            expanded += text.midRef(open, close - open);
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
// ==== end files ====

// ==== System information ====
// ==== end system information ====

// ==== 7-Zip ====
// ==== end 7-Zip ====

// ==== HTTP ====
// ==== end HTTP ====

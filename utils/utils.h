#pragma once
// The utility library: thread and synchronisation handles, text and hashing, files and
// processes, system information, 7-Zip wrappers and the HTTP class.

#include "utils_global.h"

#include <QString>

#include <memory>
#include <string>

// ==== Threads and synchronisation handles ====
#include <QByteArray>
#include <QHash>
#include <QStringList>

#include <atomic>
#include <thread>
#include <vector>

// A reference to an object of the operating system that must be closed once. Null and
// invalidHandle() both mean "no object"; closing a valid handle deletes it, and the
// destructor of the concrete type releases what it holds.
class UTILS_EXPORT HandleObject
{
public:
    HandleObject() = default;
    HandleObject(const HandleObject&) = delete;
    HandleObject& operator=(const HandleObject&) = delete;
    virtual ~HandleObject();
};
using Handle = HandleObject*;
// The second "no object" value, distinct from null (all bits set).
UTILS_EXPORT Handle invalidHandle();

// A recursive lock: the thread that holds it may take it again, and must release it as often.
class UTILS_EXPORT Mutex
{
public:
    Mutex();
    virtual ~Mutex();
    void lock();
    void unlock();

private:
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    struct Context;
    std::shared_ptr<Context> context;
};

// Holds a Mutex for the lifetime of the object.
class UTILS_EXPORT MutexLock
{
public:
    explicit MutexLock(Mutex& mutex);
    virtual ~MutexLock();

private:
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;
    struct Context;
    std::shared_ptr<Context> context;
};

// A counting semaphore with a maximum count. A release at the maximum is refused without a
// word, so waiters that drain a queue before waiting again can be woken by surplus notifies.
// Semaphores with the same name share one count within the process; the first creation
// fixes its counts.
class UTILS_EXPORT Semaphore
{
public:
    // Wait time that never runs out.
    static constexpr unsigned long Infinite = 0xFFFFFFFFul;

    // Counts with initialCount < 0, maximumCount < 1 or initialCount > maximumCount give a
    // semaphore that cannot be waited on (Wait is false, Notify logs an error).
    Semaphore(long initialCount, long maximumCount, const wchar_t* name = nullptr);
    virtual ~Semaphore();

    // True when a count was taken within milliseconds (Infinite: no time-out).
    bool Wait(unsigned long milliseconds);
    // Adds one count unless the count is at its maximum.
    void Notify();
    // Raises the count to its maximum, waking up to that many waiters.
    void NotifyAll();

private:
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;
    struct Context;
    std::shared_ptr<Context> context;
};

// An auto-reset event: notify() leaves it signalled until one wait() consumes it, so two
// notifies before a wait count as one. Copies share one event.
class UTILS_EXPORT Waitable
{
public:
    Waitable();
    Waitable(const Waitable& other);
    Waitable& operator=(const Waitable& other);
    virtual ~Waitable();

    void wait();
    void notify();
    void reset();

private:
    struct Context;
    std::shared_ptr<Context> context;
};

// A per-user named guard: inSingletionMode() tells whether another live holder of the name
// (in any process of this user, this one included) existed at construction. The name stays
// taken while any holder lives and is free once all of them ended, however they ended.
struct UTILS_EXPORT SingletionMode
{
    explicit SingletionMode(const std::wstring& name);
    SingletionMode(const SingletionMode& other);
    SingletionMode& operator=(const SingletionMode& other);
    virtual ~SingletionMode();

    bool inSingletionMode() const;

private:
    struct Context;
    std::shared_ptr<Context> context;
};

// A fixed set of worker threads (1 MiB stacks) that run posted tasks in post order.
// Copies share the pool. Shut-down: stop the task bodies, stop(), then destroy the handles;
// destroying a handle of a running pool waits until the pool is stopped.
class UTILS_EXPORT ThreadPool
{
public:
    struct IRunnable
    {
        virtual void run() = 0;

    protected:
        ~IRunnable() = default;
    };

    // Throws std::logic_error("poolSize error") when poolSize < 1.
    explicit ThreadPool(int poolSize = int(2 * std::thread::hardware_concurrency() + 1));
    ThreadPool(const ThreadPool& other);
    // Joins the workers of the pool this handle held before (as its destructor would).
    ThreadPool& operator=(const ThreadPool& other);
    virtual ~ThreadPool();

    // task must not be null.
    void post(std::shared_ptr<IRunnable> task);
    // Workers end after their current task; queued tasks never run. There is no restart.
    void stop();
    // Waits for every worker to end. Any copy may call it, also several at once; a call from
    // one of the pool's own workers returns at once instead of waiting for itself.
    void join();

    // Runs the worker loop of the ThreadPool at pool; returns 0 when it ends.
    static unsigned long THREAD_START_ROUTINE(void* pool);

protected:
    void loop();

private:
    std::shared_ptr<IRunnable> getRunnable();
    struct Context;
    std::shared_ptr<Context> context;
};
// ==== end threads ====

struct UTILS_EXPORT Utils
{
    // ---- handles ----
    // True unless handle is null or invalidHandle().
    static bool isValidHandle(const void* handle);
    // Deletes the object of a valid handle; null and invalidHandle() are left alone.
    static void closeValidHandle(Handle handle);
    // Deletes *pointer when it is not null and sets it to null.
    template <typename T>
    static void deleteIfNotNull(T** pointer)
    {
        if (pointer && *pointer) {
            delete *pointer;
            *pointer = nullptr;
        }
    }
    // ---- end handles ----

    // ---- text, encodings, hashing, key-value parsing ----
    // Conversions between wide text (UTF-32 here) and byte text. "Ansi" is the locale's
    // encoding (UTF-8 on our systems). wstring2string always empties out first and stops at
    // the first zero of in; the other four leave out alone for an empty in and convert the
    // whole of in, zeros included. Invalid input becomes U+FFFD.
    static void wstring2string(std::string& out, const std::wstring& in);
    static void wStr2Ansi(std::string& out, const std::wstring& in);
    static void wStr2Utf8(std::string& out, const std::wstring& in);
    static void ansi2WStr(std::wstring& out, const std::string& in);
    static void utf82Wstr(std::wstring& out, const std::string& in);

    // printf-style formatting into at most size - 1 characters (longer text is cut). The C
    // rules apply, so wide strings in the wide form take %ls.
    static const std::string& format(std::string& out, int size, const char* fmt, ...)
        __attribute__((format(printf, 3, 4)));
    static const std::wstring& format(std::wstring& out, int size, const wchar_t* fmt, ...);
    // The system's text for the error number code (an errno value here), ending in a line
    // end; false and out unchanged when the system knows no such number.
    static bool errorString(std::string& out, unsigned long code);
    static bool errorString(std::wstring& out, unsigned long code);
    // "name:value".
    std::string setheader(std::string name, std::string value) const;
    // The current time in the HTTP date form, e.g. "Mon, 14 Dec 2026 09:05:01 GMT".
    static const std::string& getGMTTimeString(std::string& out);

    // Digests as 32 lower-case hexadecimal digits.
    static void md5(const char* data, int offset, int length, QString& hex);
    // false and hex unchanged when the file cannot be opened or read to its end.
    static bool fileMd5(const QString& path, QString& hex);
    // hex is empty when the file cannot be opened or read to its end.
    static void fileMd5(const QString& path, std::string& hex);
    // HMAC-SHA1 of data with key: the raw 20 bytes, and their padded standard Base64.
    static const QByteArray& sha1(QByteArray& out, const std::string& key, const std::string& data);
    static const std::string& sha1Base64(std::string& out, const std::string& key, const std::string& data);
    // Base64 with "-" and "_" in place of "+" and "/"; padding stays.
    static const std::string& rawToSafeBase64(std::string& text);
    static const std::string& base64ToSafeBase64(std::string& text);
    // buffer[start + n] ^= key[n % keyLength]; nothing happens for a keyLength below 1.
    static void xorEncrypt(char* buffer, int start, int length, char* key, int keyLength);
    static void xorDecrypt(char* buffer, int start, int length, char* key, int keyLength);
    // Pseudo-random values 0 to 32767 from a generator seeded with the current millisecond.
    // Predictable: never for keys, tokens or anything secret.
    static void randomVector(std::vector<unsigned>& values, int count);
    // length bytes of randomVector values stored little-endian (every third and fourth byte
    // is 0). Predictable, as above.
    static void randomBytes(std::vector<char>& bytes, int length);

    // Reads "key=value" lines into values: "#" starts a comment line, a line without "=" is
    // a key with an empty value, text after a second "=" is dropped, and a later key wins.
    // false when the file is missing or unreadable.
    static bool loadINIConfigFile(const QString& path, QHash<QString, QString>& values);
    static bool getHashStringValue(const QHash<QString, QString>& values, const QString& key, QString& value);
    // A present key that is no decimal number reads as 0.
    static bool getHashIntValue(const QHash<QString, QString>& values, const QString& key, int& value);
    // Collects "--key=value" and "--key" (empty value) arguments; others are ignored.
    static void parseArguments(const QStringList& args, QHash<QString, QString>& values);
    // Replaces each %NAME% by the variable's value; unknown names stay as written. The
    // folder variables LOCALAPPDATA, APPDATA, USERPROFILE, TEMP and TMP fall back to their
    // counterparts here (XDG data and configuration folders, HOME, TMPDIR) when unset.
    static void getEnvironmentString(const std::wstring& in, std::wstring& out);
    // ---- end text ----

    // ---- files, paths, modules, processes ----
    // ---- end files ----

    // ---- system information ----
    // ---- end system information ----

    // ---- 7-Zip ----
    // ---- end 7-Zip ----
};

// ==== HTTP ====
// ==== end HTTP ====

// Installs the crash guard and then crashes the way its argument says, in its working folder.
// Its log goes to the folder "log" there, unbuffered, as the program's does.
#include "CrashDump.h"
#include "CrashGuard.h"

#include <QCoreApplication>
#include <QTimer>

#include <glog/logging.h>

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

volatile int zero = 0;
volatile int seven = 7;

int crash(const char* mode, int argc, char** argv)
{
    if (!std::strcmp(mode, "segv")) {
        *static_cast<volatile int*>(nullptr) = 1;
    } else if (!std::strcmp(mode, "bus")) {
        // Touching a mapped page past the end of its file.
        const int fd = ::open("bus.bin", O_RDWR | O_CREAT | O_TRUNC, 0600);
        auto* page = static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        page[0] = 1;
    } else if (!std::strcmp(mode, "ill")) {
        __builtin_trap();
    } else if (!std::strcmp(mode, "fpe")) {
        return seven / zero;
    } else if (!std::strcmp(mode, "abort")) {
        std::abort();
    } else if (!std::strcmp(mode, "throw")) {
        throw std::runtime_error("scene list out of range");
    } else if (!std::strcmp(mode, "throw-in-loop")) {
        QCoreApplication app(argc, argv);
        QTimer::singleShot(0, [] { throw std::runtime_error("thrown from a timer"); });
        return app.exec();
    } else if (!std::strcmp(mode, "thread-segv")) {
        std::thread([] { *static_cast<volatile int*>(nullptr) = 1; }).join();
    } else if (!std::strcmp(mode, "wait")) {
        std::puts("ready");
        std::fflush(stdout);
        for (;;)
            ::pause();
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    ::alarm(60);   // never outlives a failed test
    // A crash that takes the default way writes no core: a core handler would keep the test
    // waiting while it reads one.
    ::prctl(PR_SET_DUMPABLE, 0);
    ::mkdir("log", 0700);
    FLAGS_log_dir = "log";
    FLAGS_logbuflevel = -1;
    google::InitGoogleLogging("crash_peer");
    // "<mode> failing-dump": the dump writer fails as a full disk would make it.
    if (argc > 2 && !std::strcmp(argv[2], "failing-dump")) {
        static CrashDumpDouble failing;
        failing.setFailing(true);
        CrashGuard::install(failing);
        return crash(argv[1], argc, argv);
    }
    return CrashGuard::run([&] { return crash(argv[1], argc, argv); });
}

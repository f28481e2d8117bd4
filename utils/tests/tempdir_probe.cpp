// Finds the user's temporary folder as the desktop program does: once before logging is set up
// (as the preview folder is, before main), then twice after. Prints each answer on a line.
// Arguments: the system temporary folder to fall back on, and the folder for the log files.
#include "utils.h"

#include <glog/logging.h>

#include <QString>

#include <cstdio>
#include <string>

namespace {

void probe()
{
    QString path;
    std::printf("%s\n", Utils::userTempDir(path) ? qPrintable(path) : "none");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SYSTEM_TEMP LOG_DIR\n", argv[0]);
        return 2;
    }
    Utils::setSystemTempDir(QString::fromLocal8Bit(argv[1]));
    probe();
    google::InitGoogleLogging(argv[0]);
    const std::string base = std::string(argv[2]) + "/probe";
    google::SetLogDestination(google::GLOG_INFO, (base + "_INFO_").c_str());
    google::SetLogDestination(google::GLOG_WARNING, (base + "_WARNING_").c_str());
    google::SetLogDestination(google::GLOG_ERROR, (base + "_ERROR_").c_str());
    FLAGS_logbufsecs = 0;
    probe();
    probe();
    google::ShutdownGoogleLogging();
    return 0;
}

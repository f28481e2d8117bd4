#include "LogSetup.h"

#include "utils.h"

#include <QDir>
#include <QThread>

#include <glog/logging.h>

LogSetup::LogSetup(int argc, char** argv, const std::string& folder, const std::string& prefix)
{
    google::InitGoogleLogging(argc > 0 && argv && argv[0] ? argv[0] : kPrefix);
    FLAGS_stderrthreshold = 0;
    FLAGS_colorlogtostderr = true;
    FLAGS_alsologtostderr = true;
    const std::string base = folder + "/" + prefix;
    google::SetLogDestination(google::GLOG_INFO, (base + "_INFO_").c_str());
    google::SetLogDestination(google::GLOG_WARNING, (base + "_WARNING_").c_str());
    google::SetLogDestination(google::GLOG_ERROR, (base + "_ERROR_").c_str());
    google::SetLogDestination(google::GLOG_FATAL, (base + "_FATAL_").c_str());
    FLAGS_logbufsecs = 0;
    FLAGS_max_log_size = 10;
    FLAGS_stop_logging_if_full_disk = true;
}

LogSetup::~LogSetup()
{
    google::ShutdownGoogleLogging();
}

void LogSetup::rotateFolder(const QString& logDir)
{
    QDir dir(logDir);
    if (!dir.exists()) {
        QDir().mkpath(logDir);
        return;
    }
    const QString backup = logDir + QStringLiteral("Bak");
    if (QDir(backup).exists())
        QDir(backup).removeRecursively();
    QDir().rename(logDir, backup);
    // A copy that is just ending may still be writing into the moved folder; let it settle.
    QThread::msleep(200);
    QDir().mkpath(logDir);
}

std::string LogSetup::folder()
{
    std::wstring dir;
    Utils::getSelfModuleDir(dir);
    std::string narrow;
    Utils::wstring2string(narrow, dir);
    return narrow + "/log";
}

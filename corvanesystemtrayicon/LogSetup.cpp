#include "LogSetup.h"

#include "utils.h"

#include <QDir>
#include <QThread>

#include <glog/logging.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

QtMessageHandler g_previousHandler = nullptr;

// Where a Qt message came from; release builds of Qt carry no file, only the category.
std::string origin(const QMessageLogContext& context)
{
    if (context.file)
        return context.file;
    if (context.category && std::strcmp(context.category, "default") != 0)
        return context.category;
    return "qt";
}

// A debug line as glog writes its own lines, straight into the INFO file: glog itself would also
// echo it to standard error.
void writeDebugLine(const QMessageLogContext& context, const QString& text)
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const long micros = long(std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000);
    std::tm local{};
    localtime_r(&seconds, &local);
    const std::string file = origin(context);
    const size_t slash = file.find_last_of('/');
    char prefix[96];
    std::snprintf(prefix, sizeof prefix, "%c%04d%02d%02d %02d:%02d:%02d.%06ld %5ld ", LogSetup::kDebugMark,
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  micros, long(::syscall(SYS_gettid)));
    const std::string line = prefix + file.substr(slash == std::string::npos ? 0 : slash + 1) + ":"
        + std::to_string(context.line) + "] " + text.toStdString() + "\n";
    google::base::GetLogger(google::GLOG_INFO)->Write(true, seconds, line.data(), line.size());
}

void qtMessageToLog(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    const std::string file = origin(context);
    switch (type) {
    case QtDebugMsg: writeDebugLine(context, text); return;
    case QtInfoMsg: google::LogMessage(file.c_str(), context.line, google::GLOG_INFO).stream() << text.toStdString(); return;
    case QtWarningMsg:
        google::LogMessage(file.c_str(), context.line, google::GLOG_WARNING).stream() << text.toStdString();
        return;
    case QtCriticalMsg:
        google::LogMessage(file.c_str(), context.line, google::GLOG_ERROR).stream() << text.toStdString();
        return;
    case QtFatalMsg: break;
    }
    // Qt ends the program after a fatal message; its own handler says why on standard error.
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

} // namespace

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
    g_previousHandler = qInstallMessageHandler(qtMessageToLog);
}

LogSetup::~LogSetup()
{
    qInstallMessageHandler(g_previousHandler);
    g_previousHandler = nullptr;
    google::ShutdownGoogleLogging();
}

void LogSetup::toStandardErrorOnly(const char* program)
{
    FLAGS_logtostderr = true;
    FLAGS_minloglevel = google::GLOG_WARNING;
    // Set up, so glog does not first warn that it is not.
    google::InitGoogleLogging(program ? program : kPrefix);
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

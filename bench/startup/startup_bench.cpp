// Time from start to the first window on the screen, for the desktop program (its login window)
// and for a minimal Qt Widgets program, in one run under the same display; prints both medians
// and their ratio. Each program is started as a user would start it, in a program folder and user
// folders of its own; CORVANE_STARTUP_PROBE makes it note the first paint of each window.
//
// Usage: startup_bench [--rounds N] [--platform xcb|offscreen] [--program-dir DIR]
//   xcb (the default) runs both under a virtual X server of its own (Xvfb); DIR is the program
//   folder of the build to measure (default: this build's).
#include "StartupProbe.h"
#include "VirtualDisplay.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>
#include <vector>

#include <unistd.h>

namespace {

const char* const kProgram = "CorvaneSystemTrayIcon";
constexpr int kShowCapMs = 60000;
constexpr int kEndCapMs = 30000;

// Each program in a process group of its own, so whatever it starts ends with it.
class GroupProcess final : public QProcess
{
protected:
    void setupChildProcess() override { ::setpgid(0, 0); }
};

struct Subject
{
    QString name;
    QString program;
    QByteArray windowClass; // the window whose first paint counts
    QProcessEnvironment environment;
    QString workingDir;
};

bool groupGone(qint64 group)
{
    return ::kill(-pid_t(group), 0) != 0 && errno == ESRCH;
}

void endGroup(GroupProcess& process, qint64 group)
{
    ::kill(-pid_t(group), SIGTERM);
    if (!process.waitForFinished(kEndCapMs))
        ::kill(-pid_t(group), SIGKILL);
    process.waitForFinished(kEndCapMs);
    // The updater the desktop program leaves behind, and anything else of the group.
    ::kill(-pid_t(group), SIGKILL);
    for (int waited = 0; !groupGone(group) && waited < kEndCapMs; waited += 10)
        QThread::msleep(10);
}

// Milliseconds from the start to the first paint of the subject's window.
std::optional<double> timeToWindow(const Subject& subject, const QString& probeFile, const QString& logFile)
{
    QFile::remove(probeFile);
    QProcessEnvironment env = subject.environment;
    env.insert(QString::fromLatin1(StartupProbe::kVariable), probeFile);
    GroupProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(subject.workingDir);
    process.setStandardOutputFile(logFile, QIODevice::Append);
    process.setStandardErrorFile(logFile, QIODevice::Append);
    const qint64 started = QDeadlineTimer::current().deadlineNSecs();
    process.start(subject.program, QStringList());
    if (!process.waitForStarted(kShowCapMs)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(subject.name), qPrintable(process.errorString()));
        return std::nullopt;
    }
    const qint64 group = process.processId();
    std::optional<double> shown;
    // The probe notes the time itself: how often it is read changes nothing in the result.
    for (QDeadlineTimer cap(kShowCapMs); !shown && !cap.hasExpired();) {
        QFile file(probeFile);
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& line : file.readAll().split('\n')) {
                const QList<QByteArray> fields = line.split(' ');
                if (fields.size() == 2 && fields[1] == subject.windowClass)
                    shown = (fields[0].toLongLong() - started) / 1e6;
            }
        if (!shown && process.waitForFinished(2))
            break;
    }
    endGroup(process, group);
    if (!shown) {
        std::fprintf(stderr, "%s: no %s window was painted; its output:\n", qPrintable(subject.name),
                     subject.windowClass.constData());
        QFile log(logFile);
        if (log.open(QIODevice::ReadOnly))
            std::fprintf(stderr, "%s\n", log.readAll().right(4000).constData());
    }
    return shown;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The program folder as an installed client has it: copies of the programs (a program finds its
// folder from its own file), links to the libraries and data.
QString layOutProgramFolder(const QTemporaryDir& root, const QString& bin)
{
    const QString dir = root.filePath(QStringLiteral("Corvane"));
    QDir().mkpath(dir + QStringLiteral("/Skin/js"));
    for (const QString& program : {QString::fromLatin1(kProgram), QStringLiteral("CorvaneClient.exe"),
                                   QStringLiteral("Corvane.exe")})
        QFile::copy(bin + QLatin1Char('/') + program, dir + QLatin1Char('/') + program);
    for (const QString& entry : QDir(bin).entryList({QStringLiteral("*.so*"), QStringLiteral("Maxscript"),
                                                     QStringLiteral("toolbox"), QStringLiteral("RemendoRepair")},
                                                    QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot))
        QFile::link(bin + QLatin1Char('/') + entry, dir + QLatin1Char('/') + entry);
    return dir;
}

QProcessEnvironment userEnvironment(const QTemporaryDir& root, const QString& display, const QString& platform)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* sub : {"home", "config", "data", "run", "tmp"})
        QDir().mkpath(root.filePath(QLatin1String(sub)));
    QFile::setPermissions(root.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("TMPDIR"), root.filePath(QStringLiteral("tmp")));
    env.insert(QStringLiteral("CORVANE_SESSION_FIXTURE"),
               QString::fromUtf8(CORVANE_SOURCE_DIR) + QStringLiteral("/session/fixtures/demo.json"));
    env.insert(QStringLiteral("CORVANE_SESSION_JOURNAL"), root.filePath(QStringLiteral("journal.jsonl")));
    env.insert(QStringLiteral("CORVANE_SESSION_CONTROL"), root.filePath(QStringLiteral("run/session-control")));
    env.insert(QStringLiteral("CORVANE_PEER_RECORD"), root.filePath(QStringLiteral("peers.jsonl")));
    // The web view starts no sandbox for root (containers, CI); users are not root.
    if (::geteuid() == 0)
        env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    if (display.isEmpty())
        env.remove(QStringLiteral("DISPLAY"));
    else
        env.insert(QStringLiteral("DISPLAY"), display);
    return env;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    int rounds = 7;
    QString platform = QStringLiteral("xcb");
    QString programDir = QString::fromUtf8(CORVANE_PROGRAM_DIR);
    const QStringList args = app.arguments();
    bool understood = (args.size() - 1) % 2 == 0;
    for (int i = 1; understood && i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--rounds"))
            rounds = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--platform"))
            platform = args[i + 1];
        else if (args[i] == QLatin1String("--program-dir"))
            programDir = args[i + 1];
        else
            understood = false;
    }
    if (!understood || (platform != QLatin1String("xcb") && platform != QLatin1String("offscreen"))) {
        std::fprintf(stderr, "usage: startup_bench [--rounds N] [--platform xcb|offscreen] [--program-dir DIR]\n");
        return 2;
    }

    QTemporaryDir root;
    VirtualDisplay xserver;
    if (platform == QLatin1String("xcb") && !xserver.start()) {
        std::fprintf(stderr, "startup_bench: Xvfb did not start\n");
        return 1;
    }
    const QString display = xserver.name();

    const QProcessEnvironment env = userEnvironment(root, display, platform);
    const Subject minimal{QStringLiteral("minimal"), QString::fromUtf8(STARTUP_MINIMAL), "QWidget", env, root.path()};
    const Subject desktop{QStringLiteral("desktop"), layOutProgramFolder(root, programDir) + QLatin1Char('/') + QLatin1String(kProgram),
                          "LoginWidget", env, root.path()};
    const QString probe = root.filePath(QStringLiteral("probe.txt"));
    std::printf("startup_bench: %s, %d rounds under %s%s; first window painted, ms from start\n",
                qPrintable(programDir), rounds, qPrintable(platform),
                display.isEmpty() ? "" : qPrintable(QStringLiteral(" (Xvfb %1)").arg(display)));

    // A first round of each fills the caches and creates the user's database; it does not count.
    std::vector<double> times[2];
    const Subject* subjects[2] = {&minimal, &desktop};
    for (int round = 0; round <= rounds; ++round) {
        double shown[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            // Alternate who goes first, so neither always follows the other's shut-down.
            const int which = (round + k) % 2;
            const Subject& s = *subjects[which];
            const QString log = root.filePath(s.name + QStringLiteral(".log"));
            QFile::remove(log);
            const std::optional<double> ms = timeToWindow(s, probe, log);
            if (!ms)
                return 1;
            shown[which] = *ms;
        }
        if (round == 0)
            continue;
        times[0].push_back(shown[0]);
        times[1].push_back(shown[1]);
        std::printf("round %d: minimal %7.1f  desktop %7.1f\n", round, shown[0], shown[1]);
    }
    const double m = median(times[0]);
    const double d = median(times[1]);
    std::printf("median: minimal %.1f ms, desktop %.1f ms, ratio %.2f\n", m, d, d / m);
    return 0;
}

#include "ClientStartup.h"

#include "CorvaneSystemTrayIcon.h"
#include "CorvaneWebSocketRPC.h"
#include "FirewallAuthorizer.h"
#include "InheritedDescriptors.h"
#include "InstanceHandOff.h"
#include "LogSetup.h"
#include "Mnemora.h"
#include "PluginAnswers.h"
#include "PreviewFolder.h"
#include "Session.h"
#include "SessionEnd.h"
#include "tovalink.h"
#include "UpdaterReplacement.h"
#include "updateassetserver.h"
#include "utils.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QTimer>
#include <QTranslator>
#include <QUrl>

#include <glog/logging.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

const QString corvanePreviewDir = PreviewFolder::userPath();

namespace {

void showCritical(const char* title, const char* text)
{
    QMessageBox::critical(nullptr, QString::fromUtf8(title), QString::fromUtf8(text), QMessageBox::Ok,
                          QMessageBox::NoButton);
}

// The only start-up box in Chinese: without the updater the client cannot run, and the user is
// sent to the web site for a fresh installation.
void showMissingUpdater()
{
    QMessageBox box;
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowTitle(QStringLiteral("柯梵"));
    box.setText(QStringLiteral("客户端模块缺失，请到官网下载"));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    if (QAbstractButton* yes = box.button(QMessageBox::Yes))
        yes->setText(QStringLiteral("确定"));
    if (QAbstractButton* no = box.button(QMessageBox::No))
        no->setText(QStringLiteral("取消"));
    box.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    if (box.exec() == QMessageBox::Yes)
        QDesktopServices::openUrl(QUrl(QStringLiteral(CORVANE_WEBSITE_URL)));
}

void stopPluginServers()
{
    Tovalink::instance()->stop();
    UpdateAssetServer::instance()->stop();
}

// What a server that cannot listen says: its name, the socket error's code and text.
auto logStartError(const char* server)
{
    return [server](QAbstractSocket::SocketError code, const QString& text) {
        LOG(ERROR) << "start " << server << " error:(" << int(code) << "," << text.toStdString();
    };
}

void connectPluginServers(Session* session, const QString& appDir)
{
    Tovalink* tovalink = Tovalink::instance();
    UpdateAssetServer* assetServer = UpdateAssetServer::instance();
    QObject::connect(tovalink, &Tovalink::startError, tovalink, logStartError("Tovalink"), Qt::DirectConnection);
    // Every ordinary end stops the server: an expected end, not an error.
    QObject::connect(
        tovalink, &Tovalink::stopped, tovalink, [] { LOG(INFO) << "Tovalink stopped listening"; },
        Qt::DirectConnection);
    // The servers outlive this body; so do the answers they call.
    const auto answers = std::make_shared<const PluginAnswers>(*session, appDir);
    tovalink->setQueryLoggedInCallback([answers](int& userId) { return answers->queryLoggedIn(userId); });
    tovalink->setQueryUserLevelCallback([answers](QString& reason) { return answers->queryUserLevel(reason); });
    QObject::connect(tovalink, &Tovalink::postMaxTask, session, &Session::onMaxPluginPostTask);
    QObject::connect(tovalink, &Tovalink::sglRestoreWindow, session, &Session::onRestoreWindow);
    QObject::connect(assetServer, &UpdateAssetServer::sglUpdateAsset, session, &Session::taskMergeFrom);
    // Its port is fixed, and another user's copy may hold it: the program runs on without the trigger.
    QObject::connect(assetServer, &UpdateAssetServer::startError, assetServer, logStartError("UpdateAssetServer"),
                     Qt::DirectConnection);
    tovalink->start();
    assetServer->start();
}

} // namespace

bool ClientStartup::loadQtTranslation(QTranslator& translator)
{
    return translator.load(QString::fromLatin1(kQtTranslationFile), QLibraryInfo::location(QLibraryInfo::TranslationsPath));
}

void ClientStartup::shareRuntimeDir()
{
    QString runtime;
    if (Utils::privateRuntimeDir(runtime))
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
}

std::vector<char*> ClientStartup::speakChinese(int argc, char** argv)
{
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    // The application keeps the arguments it was made with.
    static std::string language(kWebEngineLanguage);
    std::vector<char*> arguments(argv, argv + argc);
    const bool given = std::any_of(arguments.begin(), arguments.end(),
                                   [](const char* argument) { return std::strncmp(argument, "--lang=", 7) == 0; });
    if (!given)
        arguments.push_back(language.data());
    arguments.push_back(nullptr);
    return arguments;
}

int ClientStartup::runClient(int argc, char** argv)
{
    // What this process was given stays its own: a lock whoever started it shares with it (the
    // run script's) must end with this process, not live on in the updater or a browser.
    InheritedDescriptors::closeOnExec();
    shareRuntimeDir();
    // Held to the very end, so a copy started while this one shuts down still hands off to it.
    SingletionMode singleInstance(kInstanceName);
    if (singleInstance.inSingletionMode()) {
        LogSetup::toStandardErrorOnly(argc > 0 ? argv[0] : nullptr);
        InstanceHandOff::restoreWindow(singleInstance.lockPath());
        return -1;
    }

    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    // The main window's embedded web page needs the shared contexts set before the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, true);
    // The program lives in the tray: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    std::vector<char*> arguments = speakChinese(argc, argv);
    int argumentCount = int(arguments.size()) - 1;
    QApplication app(argumentCount, arguments.data());
    QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganisation));
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplication));
    // The end of the user's session shuts the program down in order, modal boxes included; from
    // then on the application object starts no program of ours.
    QPointer<CorvaneSystemTrayIcon> trayOnSessionEnd;
    SignalSessionEnd sessionEnd;
    sessionEnd.watch([&trayOnSessionEnd] {
        if (trayOnSessionEnd)
            trayOnSessionEnd->beginQuit();
        QCoreApplication::quit();
    });

    Session* session = Session::instance();
    const QString appDir = QCoreApplication::applicationDirPath();
    session->writeAppInfo2Regedit();
    session->setAppPath(appDir);

    const QString logDir = appDir + QStringLiteral("/log");
    LogSetup::rotateFolder(logDir);
    const LogSetup logSetup(argc, argv, LogSetup::folder(), LogSetup::kPrefix);

    if (!QSqlDatabase::drivers().contains(QString::fromLatin1(kSqlDriver))) {
        LOG(ERROR) << "SQL driver " << kSqlDriver << " missing";
        showCritical("Unable to load database", "Needs the SQLITE driver");
        return -1;
    }

    cleanOldFiles();

    Waitable databaseReady;
    QSqlError databaseError; // written on the database thread; read only after the wait
    Mnemora::instance().asyncInitDb(databaseReady, [&databaseError](const QSqlError& error) {
        databaseError = error;
    });
    databaseReady.wait();
    if (databaseError.type() != QSqlError::NoError) {
        LOG(ERROR) << "asyncInitDb error: " << databaseError.text().toStdString();
        showCritical("Unable initialize local database", "Bug");
        return -1;
    }

    authorizeFirewall();

    QString version;
    Utils::getSelfExeVersion(version);
    QCoreApplication::setApplicationVersion(version);
    LOG(INFO) << "CorvaneSystemTrayIcon version: " << version.toStdString();

    // Installed first, so the program's own texts win where both translate the same words.
    QTranslator qtTranslator;
    if (loadQtTranslation(qtTranslator))
        QCoreApplication::installTranslator(&qtTranslator);
    else
        LOG(ERROR) << "QTranslator load \"" << kQtTranslationFile << "\" error";
    QTranslator translator;
    if (translator.load(QString::fromLatin1(kTranslationFile), QString::fromLatin1(kTranslationDir)))
        QCoreApplication::installTranslator(&translator);
    else
        LOG(ERROR) << "QTranslator load \"" << kTranslationDir << kTranslationFile << "\" error";

    session->cjxf();

    connectPluginServers(session, appDir);

    PluginAnswers::writeRpcConfigJs(appDir, CorvaneWebSocketRPC::instance()->serverPort());

    // Tray application object, no parent, never shown; it lives until the event loop has ended
    // and the plug-in servers have stopped.
    auto trayObject = std::make_unique<CorvaneSystemTrayIcon>();
    trayObject->hide();
    CorvaneSystemTrayIcon* tray = trayObject.get();
    trayOnSessionEnd = tray;
    QTimer::singleShot(kScriptUpdateDelayMs, tray, [tray] { tray->applyMaxScriptUpdate(); });

    const QString updaterPath = appDir + QLatin1Char('/') + QLatin1String(kUpdaterProgram);
    const QFile updaterFile(updaterPath);
    if (!updaterFile.exists()) {
        LOG(ERROR) << "updater program missing: " << updaterPath.toStdString();
        showMissingUpdater();
        stopPluginServers();
        return -1;
    }
    // Never freed: the updater is not ours to end when the object would go.
    auto* updater = new QProcess;
    updater->start(updaterPath, QStringList(), QIODevice::ReadWrite);

    QTimer::singleShot(kUpdaterSwapDelayMs, tray, [tray] { updateUpdater([tray] { return tray->quitting(); }); });
    QTimer::singleShot(kFirstUpdateCheckMs, [session] { session->funcCheckUpdate(false); });
    const auto updateCheck = std::make_unique<QTimer>();
    QObject::connect(updateCheck.get(), &QTimer::timeout, [session] { session->funcCheckUpdate(false); });
    updateCheck->start(kUpdateCheckPeriodMs);

    const int result = QApplication::exec();
    stopPluginServers();
    return result;
}

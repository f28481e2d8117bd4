#pragma once
// The desktop program's start-up body: one copy per user, the process-wide services in a fixed
// order, the event loop, and the shut-down in the reverse order.

#include <QString>

#include <vector>

class QTranslator;

// The real-time preview's folder, private to the user (PreviewFolder::userPath). Set before main
// runs.
extern const QString corvanePreviewDir;

class ClientStartup final
{
public:
    static constexpr const wchar_t* kInstanceName = L"{E9A7BB67-956F-492C-997D-0248ADA89E52}";
    static constexpr const char* kOrganisation = "Brisol";
    static constexpr const char* kApplication = "Corvane";
    static constexpr const char* kSqlDriver = "QSQLITE";
    static constexpr const char* kTranslationDir = ":/Translation/";
    static constexpr const char* kTranslationFile = "corvanesystemtrayicon_zh.qm";
    // Qt's own texts (standard dialogs, their buttons, context menus), from Qt's translations folder.
    static constexpr const char* kQtTranslationFile = "qt_zh_CN";
    static constexpr const char* kUpdaterProgram = "CorvaneClient.exe";
    static constexpr int kScriptUpdateDelayMs = 2000;
    static constexpr int kFirstUpdateCheckMs = 5000;
    static constexpr int kUpdaterSwapDelayMs = 60000;
    static constexpr int kUpdateCheckPeriodMs = 7200000;

    // Chromium's language switch, added to the application's arguments unless one is given.
    static constexpr const char* kWebEngineLanguage = "--lang=zh-CN";

    // Loads Qt's own Chinese texts into translator; false when they are not installed.
    static bool loadQtTranslation(QTranslator& translator);

    // Qt, the web engine and the programs started from here look for this user's sockets in
    // XDG_RUNTIME_DIR; without a usable one Qt takes a folder of its own, and warns at every look.
    // They all get the folder that the single-instance lock and the local socket use.
    static void shareRuntimeDir();

    // The program speaks Chinese whatever the system's locale: QLocale's default becomes Chinese,
    // and the returned arguments (argv with the web engine's language, then a null) make the
    // application whose web pages, their menus and error pages are Chinese too.
    static std::vector<char*> speakChinese(int argc, char** argv);

    // -1 when the start-up ended early (a second copy, a failure box), else the event loop's result.
    static int runClient(int argc, char** argv);
};

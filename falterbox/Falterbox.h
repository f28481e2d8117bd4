#pragma once
// The crash report dialog: apologises, takes the user's choices and words, then sends the
// dumps, restarts the client on request and ends the program.

#include "DumpUploader.h"
#include "FalterboxSettings.h"

#include <QDialog>
#include <QPoint>

#include <functional>
#include <memory>

namespace Ui {
class FalterboxClass;
}

// Where the reporter looks and what it does at its end; fromSettings() for the real program.
struct FalterboxOptions
{
    QString programDir;       // the reporter's own folder
    QString workDir;          // the folder of the dumps
    QString serviceAddress;   // "scheme://host[:port]" of the crash-report service
    std::chrono::milliseconds requestTimeout = FalterboxSettings::kDefaultRequestTimeout;
    std::function<void()> quit; // ends the program with exit code 0

    static FalterboxOptions fromSettings();
};

class Falterbox final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(Falterbox)

public:
    explicit Falterbox(QWidget* parent = nullptr);
    explicit Falterbox(FalterboxOptions options, QWidget* parent = nullptr);
    ~Falterbox() override;

    // The client program that "restart" starts, always by this absolute path.
    QString clientProgramPath() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void onClosePressed();
    void onOkPressed();
    void restartClientProgram();

    std::unique_ptr<Ui::FalterboxClass> ui;
    bool sendReport = true;
    bool restartClient = true;
    bool dragging = false;
    QPoint dragLastPos{0, 0};
    FalterboxOptions options_;
    DumpUploader* uploader_ = nullptr; // child of the dialog
};

#include "Falterbox.h"

#include "FalterboxSettings.h"
#include "ui_Falterbox.h"
#include "WindowCompositing.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QProcess>

#include <utility>

namespace {

const char kClientProgram[] = "CorvaneSystemTrayIcon";
const char kReportPath[] = "/api/crash/report";

} // namespace

FalterboxOptions FalterboxOptions::fromSettings()
{
    FalterboxOptions options;
    options.programDir = QCoreApplication::applicationDirPath();
    options.workDir = QDir::currentPath();
    options.serviceAddress = FalterboxSettings::serviceAddress();
    options.requestTimeout = FalterboxSettings::requestTimeout();
    options.quit = [] { QCoreApplication::exit(0); };
    return options;
}

Falterbox::Falterbox(QWidget* parent)
    : Falterbox(FalterboxOptions::fromSettings(), parent)
{
}

Falterbox::Falterbox(FalterboxOptions options, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint)
    , ui(std::make_unique<Ui::FalterboxClass>())
    , options_(std::move(options))
{
    DumpUploader::Setup setup;
    setup.programDir = options_.programDir;
    setup.workDir = options_.workDir;
    setup.requestTimeout = options_.requestTimeout;
    setup.feedback = [this] { return ui->leFeedback->text(); };
    FalterboxSettings::serviceUrl(options_.serviceAddress, QString::fromLatin1(kReportPath), {}, setup.reportUrl);
    uploader_ = new DumpUploader(std::move(setup), this);
    connect(uploader_, &DumpUploader::sglFinished, this, [this] {
        if (options_.quit)
            options_.quit();
    });

    ui->setupUi(this);

    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(4);
    shadow->setColor(QColor(0, 0, 0, 89));
    shadow->setOffset(0, 0);
    setGraphicsEffect(shadow);
    SeeThroughWindow::setUp(this, ui->widget, 3);

    // Wired after the form has checked the boxes, so the flags start as the boxes show.
    connect(ui->pbClose, &QPushButton::pressed, this, &Falterbox::onClosePressed);
    connect(ui->cbSendErrorInfo, &QCheckBox::stateChanged, this,
            [this](int state) { sendReport = state != Qt::Unchecked; });
    connect(ui->cbRestart, &QCheckBox::stateChanged, this,
            [this](int state) { restartClient = state != Qt::Unchecked; });
    connect(ui->pOK, &QPushButton::pressed, this, &Falterbox::onOkPressed);
}

Falterbox::~Falterbox() = default;

QString Falterbox::clientProgramPath() const
{
    return QDir::fromNativeSeparators(options_.programDir) + QLatin1Char('/') + QLatin1String(kClientProgram);
}

void Falterbox::onClosePressed()
{
    if (sendReport) {
        hide();
        uploader_->startDumpUpload();
        return;
    }
    close();
}

void Falterbox::onOkPressed()
{
    hide();
    const bool sending = sendReport;
    if (sending)
        uploader_->startDumpUpload();
    if (restartClient)
        restartClientProgram();
    if (!sending && options_.quit)
        options_.quit();
}

void Falterbox::restartClientProgram()
{
    // Started by its full path: a bare name would be looked up on PATH and could start
    // another program of that name.
    const QString program = clientProgramPath();
    if (!QFileInfo(program).isFile())
        return;
    QProcess::startDetached(program, {});
}

void Falterbox::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        dragging = true;
        dragLastPos = event->globalPos();
    }
}

void Falterbox::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging)
        return;
    move(pos() + (event->globalPos() - dragLastPos));
    dragLastPos = event->globalPos();
}

void Falterbox::mouseReleaseEvent(QMouseEvent*)
{
    dragging = false;
}

void Falterbox::showEvent(QShowEvent*)
{
    // The dialog base would place the dialog itself; the window keeps where it is put.
}

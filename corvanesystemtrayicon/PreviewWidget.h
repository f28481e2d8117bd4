#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace Ui {
class PreviewWidget;
}

// The one live preview window: the current picture of a rendering task and its progress picture,
// fetched through the session into the preview folder and shown by a QML page, refreshed every
// six seconds while the task renders. Hidden, not deleted, when closed.
class PreviewWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(PreviewWidget)

public:
    static constexpr int kRendering = 17;
    static constexpr int kCountdownStart = 5;

    explicit PreviewWidget(QWidget* parent = nullptr);
    ~PreviewWidget() override;

    // The program's window, made on first use; centred on the main window, set to the task and
    // shown.
    static PreviewWidget* open(const QString& orderNo, int status);
    // The window open() made, or nullptr before the first use.
    static PreviewWidget* existing();

    void setPreviewTask(const QString& taskId, int status);
    void startPreview();
    void getPreviewInfo();

    // The countdown's tick; one second unless a test asks for faster.
    void setTickInterval(int ms) { m_tickMs = ms; }
    // Where the pictures go; the program's preview folder unless told otherwise.
    void setFolder(const QString& folder) { m_folder = folder; }
    QString folder() const { return m_folder; }

signals:
    void needReflush(QString previewImageUrl, QString progressImageUrl);
    void showErrorMessage(QString errMsg);
    void clearForm();

protected:
    bool event(QEvent* event) override;

private slots:
    void slotBtnClose();
    void slotCntTimer();

private:
    std::unique_ptr<Ui::PreviewWidget> ui;
    QString m_taskId;
    int m_status = 0;
    int m_fetchNumber = 0;
    QTimer m_timer;
    QString m_previewImagePath;
    QString m_progressImagePath;
    QString m_folder;
    int m_tickMs = 1000;
};

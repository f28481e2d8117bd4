#pragma once
// The tray's model-conversion dialog: the user picks a .max scene and a 3ds Max version and
// submits. It only collects the choice; the tray reads it back after exec().

#include <QDialog>
#include <QPoint>

#include <memory>
#include <string>

namespace Ui {
class MXZHOFD;
}

class MXZHOFD final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(MXZHOFD)

public:
    explicit MXZHOFD(QWidget* parent);
    ~MXZHOFD() override;

    // UTF-8; empty when no file was chosen.
    const std::string& maxFilePath() const { return m_maxFilePath; }
    // The whole entry text, "Max 2018"; empty until the dialog was submitted.
    const std::string& maxVersion() const { return m_maxVersion; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void chooseFile();
    void submit();

    bool m_dragging = false;
    QPoint m_lastDragPos;
    std::string m_maxFilePath;
    std::string m_maxVersion;
    std::unique_ptr<Ui::MXZHOFD> m_ui;
};

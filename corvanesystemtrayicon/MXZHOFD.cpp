/*
 * Runs the dialog that collects a .max file path and a version entry. The select button fills the
 * path from a file dialog, OK stores the chosen version and accepts, and close rejects. The caller
 * reads both strings after the dialog ends. The frameless window is dragged with the left button
 * by moving it by each step of the cursor.
 */
#include "MXZHOFD.h"

#include "ui_MXZHOFD.h"

#include "FileDialogs.h"
#include "WindowCompositing.h"

#include <QDir>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>

MXZHOFD::MXZHOFD(QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::ToolTip), m_ui(std::make_unique<Ui::MXZHOFD>())
{
    m_ui->setupUi(this);
    // The shadow's colour is black at alpha 89 of 255.
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(4);
    shadow->setColor(QColor(0, 0, 0, 89));
    shadow->setOffset(0, 0);
    setGraphicsEffect(shadow);
    SeeThroughWindow::setUp(this, m_ui->centerWidget);
    connect(m_ui->pbSelect, &QPushButton::clicked, this, &MXZHOFD::chooseFile);
    connect(m_ui->pbOK, &QPushButton::clicked, this, &MXZHOFD::submit);
    connect(m_ui->pbClose, &QPushButton::clicked, this, &QDialog::reject);
}

MXZHOFD::~MXZHOFD() = default;

void MXZHOFD::chooseFile()
{
    const QString path = FileDialogs::getOpenFileName(this, QStringLiteral("选择Max文件"), QDir::homePath(),
                                                      QStringLiteral("Max文件 (*.max)"));
    // Cancelling the file dialog leaves any earlier choice in place.
    if (path.isEmpty())
        return;
    // The path is stored as UTF-8 and shown in the line edit.
    m_maxFilePath = path.toStdString();
    m_ui->leFilePath->setText(path);
}

void MXZHOFD::submit()
{
    // The version is read only on OK, so a rejected dialog leaves it as it was.
    m_maxVersion = m_ui->cbMaxVersion->currentText().toStdString();
    accept();
}

void MXZHOFD::mousePressEvent(QMouseEvent* event)
{
    // A press with any other button starts no drag.
    if (event->button() != Qt::LeftButton)
        return;
    m_dragging = true;
    m_lastDragPos = event->globalPos();
}

void MXZHOFD::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return;
    // The window moves by the cursor's step since the last event. For example, a cursor at global
    // (300, 200) after (290, 195) moves the window by (10, 5).
    move(pos() + event->globalPos() - m_lastDragPos);
    m_lastDragPos = event->globalPos();
}

void MXZHOFD::mouseReleaseEvent(QMouseEvent*)
{
    m_dragging = false;
}

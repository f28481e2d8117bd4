/*
 * Each box is created on the heap with no parent, gets a title bar coloured by its kind, and
 * slides in from above the main window's rectangle while a mask darkens that rectangle. When the
 * user answers, slideOut moves the box back up. At the end of that slide the mask hides and the
 * box is deleted, or, for a warning still on screen, deletion waits for the finished signal.
 */
#include "MessageBoxExCus.h"

#include "MainPageGeometry.h"
#include "WindowCompositing.h"
#include "ui_MessageBoxExCus.h"

#include <QFont>
#include <QGraphicsDropShadowEffect>
#include <QPropertyAnimation>
#include <QTimer>

namespace {

// Set only while the error box is inside exec, so a nested showError from within that loop returns
// at once.
bool errorBoxOpen = false;
// announce checks this before queueing and again when the queued call runs, so clearing it in
// between skips the call.
MessageBoxExCus::Observer boxObserver;

const int kSlideMs = 200;

QString kindStyleSheet(const char* colour)
{
    return QStringLiteral("QWidget{background-color: rgb(255, 255, 255);}\n"
                          "QWidget#titleWgt{background-color: %1;}\n"
                          "QPushButton{border-radius:3px; background-color: %1; color:white;}")
        .arg(QLatin1String(colour));
}

const char kBlue[] = "rgb(62, 142, 247)";
const char kOrange[] = "#EB6709";
const char kRed[] = "#FF4C52";

// The style sheets name the Windows font; here the nearest installed face draws its glyphs.
void substituteWindowsFont()
{
    // The static initialiser runs the substitution once per process, however many boxes are built.
    static const bool done = [] {
        QFont::insertSubstitutions(QStringLiteral("微软雅黑"),
                                   {QStringLiteral("Microsoft YaHei"), QStringLiteral("WenQuanYi Micro Hei"),
                                    QStringLiteral("Noto Sans CJK SC")});
        return true;
    }();
    Q_UNUSED(done)
}

QPropertyAnimation* slide(MessageBoxExCus* box, const QPoint& from, const QPoint& to)
{
    auto* animation = new QPropertyAnimation(box, "pos");
    // Without a parent so the box's own deletion never races it; it frees itself when done.
    animation->setParent(nullptr);
    animation->setDuration(kSlideMs);
    animation->setStartValue(from);
    animation->setEndValue(to);
    return animation;
}

} // namespace

void MessageBoxExCus::setObserver(Observer observer)
{
    boxObserver = std::move(observer);
}

// 158 and 90 are half of the 316 by 180 box, so the box is centred; a rectangle at 100,100 of
// 1000x600 gives (442, 310).
QPoint MessageBoxExCus::restingPos()
{
    const MainPageRect r = mainPageRect;
    return {r.width / 2 + r.x - 158, r.height / 2 + r.y - 90};
}

// Sits 160 px above restingPos; the slide-in and the slide-out both run between these two points.
QPoint MessageBoxExCus::raisedPos()
{
    const MainPageRect r = mainPageRect;
    return {r.width / 2 + r.x - 158, r.height / 2 + r.y - 250};
}

MessageBoxExCus::MessageBoxExCus(QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::MessageBoxEx>())
{
    substituteWindowsFont();
    ui->setupUi(this);
    ui->btnCancel->hide();
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setWindowModality(Qt::ApplicationModal);

    auto* shadow = new QGraphicsDropShadowEffect(ui->widgetBack);
    shadow->setBlurRadius(9);
    shadow->setColor(Qt::gray);
    shadow->setOffset(0, 0);
    ui->widgetBack->setGraphicsEffect(shadow);
    SeeThroughWindow::setUp(this, ui->widgetBack);

    // The mask covers the main window's rectangle as it is read here; a later move of the main
    // window leaves the mask where it is.
    mask.move(mainPageRect.x, mainPageRect.y);
    mask.setFixedHeight(mainPageRect.height);
    mask.setFixedWidth(mainPageRect.width);
    mask.show();

    QPropertyAnimation* in = slide(this, raisedPos(), restingPos());
    in->start(QAbstractAnimation::DeleteWhenStopped);

    // A box that is still up when its slide-out has ended (a warning) goes once it is closed.
    connect(this, &QDialog::finished, this, [this] {
        if (slidOut)
            deleteLater();
    });
}

MessageBoxExCus::~MessageBoxExCus() = default;

void MessageBoxExCus::setTitleAndText(QString title, QString text)
{
    ui->labTitle->setText(title);
    ui->labMessage->setText(text);
    // Where a window manager lists the box, it goes by what it asks about.
    if (!title.trimmed().isEmpty())
        setWindowTitle(title);
}

void MessageBoxExCus::setBoxStyleSheet(QString styleSheet)
{
    ui->widgetBack->setStyleSheet(styleSheet);
}

void MessageBoxExCus::showCancelButton()
{
    ui->btnCancel->show();
}

void MessageBoxExCus::setButtonTexts(QString okText, QString cancelText)
{
    ui->btnSure->setFixedWidth(100);
    ui->btnCancel->setFixedWidth(100);
    ui->btnSure->setText(okText);
    ui->btnCancel->setText(cancelText);
}

void MessageBoxExCus::slideOut()
{
    QPropertyAnimation* out = slide(this, restingPos(), raisedPos());
    connect(out, &QPropertyAnimation::finished, this, &MessageBoxExCus::slotDialog);
    out->start(QAbstractAnimation::DeleteWhenStopped);
}

void MessageBoxExCus::slotDialog()
{
    mask.hide();
    releaseWhenDone();
}

void MessageBoxExCus::releaseWhenDone()
{
    // slidOut is set first so the finished handler can delete a box that is still visible; a box
    // that is already hidden, as after exec, is deleted here.
    slidOut = true;
    if (!isVisible())
        deleteLater();
}

void MessageBoxExCus::announce()
{
    if (!boxObserver)
        return;
    // Queued, so a modal box is already inside its own loop when the observer runs.
    QTimer::singleShot(0, this, [this] {
        if (boxObserver)
            boxObserver(this);
    });
}

MessageBoxExCus* MessageBoxExCus::create(const char* colour, const QString& title, const QString& text)
{
    auto* box = new MessageBoxExCus(nullptr);
    box->setBoxStyleSheet(kindStyleSheet(colour));
    box->setTitleAndText(title, text);
    return box;
}

bool MessageBoxExCus::runModal(MessageBoxExCus* box)
{
    box->announce();
    // exec hides the box when the user answers, so the slide-out that follows ends by deleting it
    // through releaseWhenDone.
    const int result = box->exec();
    box->slideOut();
    return result == QDialog::Accepted;
}

bool MessageBoxExCus::showInfo(QString title, QString text)
{
    return runModal(create(kBlue, title, text));
}

void MessageBoxExCus::showWarning(QString title, QString text)
{
    MessageBoxExCus* box = create(kOrange, title, text);
    // There is no modal loop, so this returns at once. After the slide-out the mask hides, and the
    // still-visible box is deleted by the finished handler once it is closed.
    box->show();
    box->slideOut();
    box->announce();
}

void MessageBoxExCus::showError(QString title, QString text)
{
    if (errorBoxOpen)
        return;
    MessageBoxExCus* box = create(kRed, title, text);
    errorBoxOpen = true;
    box->announce();
    box->exec();
    // The flag clears before the slide-out, so a new error box can open while this one slides
    // away.
    errorBoxOpen = false;
    box->slideOut();
}

bool MessageBoxExCus::showQuestion(QString title, QString text)
{
    MessageBoxExCus* box = create(kBlue, title, text);
    box->showCancelButton();
    return runModal(box);
}

bool MessageBoxExCus::showQuestionEx(QString title, QString text, QString okText, QString cancelText)
{
    MessageBoxExCus* box = create(kBlue, title, text);
    box->setButtonTexts(okText, cancelText);
    box->showCancelButton();
    return runModal(box);
}

#pragma once
// What the screen review checks on a window as it is drawn on a plain X server: texts that do not
// fit their labels and buttons, children that stick out of their parents, and siblings that
// overlap although the form lays them apart. Forms are read from the .ui files beside the sources:
// the sizes and places they give are what the windows are held to.

#include <QAbstractButton>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QVector>
#include <QToolButton>
#include <QWidget>
#include <QXmlStreamReader>
#include <QtMath>

#include <algorithm>

namespace review {

// The geometry that forms give the widgets they place themselves, by object name; under the form's
// own name, its size.
class Forms final
{
public:
    explicit Forms(QStringList folders) : folders_(std::move(folders)) {}

    // Empty when class has no form.
    const QHash<QString, QRect>& of(const QString& className)
    {
        auto it = forms_.find(className);
        if (it == forms_.end())
            it = forms_.insert(className, read(className));
        return *it;
    }

    QSize size(const QWidget* window)
    {
        const auto& form = of(QString::fromLatin1(window->metaObject()->className()));
        return form.value(QStringLiteral("@root")).size();
    }

    // The form that places widget: the one of its nearest ancestor with a form naming it.
    const QHash<QString, QRect>* owner(const QWidget* widget)
    {
        for (const QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
            const auto& form = of(QString::fromLatin1(up->metaObject()->className()));
            if (form.contains(widget->objectName()))
                return &form;
            if (!form.isEmpty())
                return nullptr;
        }
        return nullptr;
    }

private:
    QHash<QString, QRect> read(const QString& className) const
    {
        QHash<QString, QRect> form;
        for (const QString& folder : folders_) {
            QFile file(folder + QLatin1Char('/') + className + QStringLiteral(".ui"));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            QXmlStreamReader xml(&file);
            QStringList widgets;  // names of the open <widget> elements
            QStringList elements; // every open element
            QString geometryOf;
            QRect rect;
            while (!xml.atEnd()) {
                xml.readNext();
                if (xml.isStartElement()) {
                    const QString name = xml.name().toString();
                    if (name == QLatin1String("widget"))
                        widgets << xml.attributes().value(QLatin1String("name")).toString();
                    if (name == QLatin1String("property") && !elements.isEmpty()
                        && elements.last() == QLatin1String("widget")
                        && xml.attributes().value(QLatin1String("name")) == QLatin1String("geometry")) {
                        geometryOf = widgets.last();
                        rect = QRect();
                    }
                    if (!geometryOf.isEmpty()) {
                        if (name == QLatin1String("x"))
                            rect.moveLeft(xml.readElementText().toInt());
                        else if (name == QLatin1String("y"))
                            rect.moveTop(xml.readElementText().toInt());
                        else if (name == QLatin1String("width"))
                            rect.setWidth(xml.readElementText().toInt());
                        else if (name == QLatin1String("height"))
                            rect.setHeight(xml.readElementText().toInt());
                        if (xml.isEndElement())
                            continue; // readElementText consumed the end tag
                    }
                    elements << name;
                } else if (xml.isEndElement()) {
                    const QString name = xml.name().toString();
                    if (name == QLatin1String("property") && !geometryOf.isEmpty()) {
                        form.insert(geometryOf, rect);
                        if (widgets.size() == 1)
                            form.insert(QStringLiteral("@root"), rect);
                        geometryOf.clear();
                    }
                    if (name == QLatin1String("widget"))
                        widgets.removeLast();
                    if (!elements.isEmpty())
                        elements.removeLast();
                }
            }
            break;
        }
        return form;
    }

    QStringList folders_;
    QHash<QString, QHash<QString, QRect>> forms_;
};

inline QString nameOf(const QWidget* w)
{
    QString path;
    for (const QWidget* up = w; up && !up->isWindow(); up = up->parentWidget())
        path.prepend(QLatin1Char('/') + (up->objectName().isEmpty() ? QString::fromLatin1(up->metaObject()->className())
                                                                        : up->objectName()));
    return path.isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : path.mid(1);
}

inline bool onScreen(const QWidget* w)
{
    return w->isVisible() && !w->visibleRegion().isEmpty();
}

inline bool layoutHolds(const QLayout* layout, const QWidget* w)
{
    if (!layout)
        return false;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == w)
            return true;
        if (item->layout() && layoutHolds(item->layout(), w))
            return true;
    }
    return false;
}

// The room a label gives its text, and the size the text needs there.
struct LabelText
{
    QRect room;
    QSize needed;
};

inline LabelText measure(const QLabel* label)
{
    const int margin = label->margin();
    QRect room = label->contentsRect().adjusted(margin, margin, -margin, -margin);
    const QFontMetrics fm(label->font());
    int indent = label->indent();
    if (indent < 0 && label->frameWidth() > 0)
        indent = fm.horizontalAdvance(QLatin1Char('x')) / 2;
    room.adjust(qMax(indent, 0), 0, 0, 0);

    const QString text = label->text();
    const bool rich = label->textFormat() == Qt::RichText
        || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    QSize needed;
    if (rich) {
        QTextDocument doc;
        doc.setDefaultFont(label->font());
        doc.setDocumentMargin(0);
        doc.setHtml(text);
        if (label->wordWrap())
            doc.setTextWidth(room.width());
        needed = QSize(qCeil(doc.idealWidth()), qCeil(doc.size().height()));
    } else if (label->wordWrap()) {
        needed = fm.boundingRect(QRect(0, 0, room.width(), 100000), Qt::TextWordWrap, text).size();
    } else {
        needed = fm.size(0, text);
    }
    return {room, needed};
}

inline bool hasText(const QLabel* label)
{
    return !label->text().isEmpty() && label->pixmap(Qt::ReturnByValue).isNull() && !label->movie();
}

// Text wider than its label, or wrapped onto more lines than the label has room for.
inline QStringList labelFaults(const QLabel* label)
{
    QStringList faults;
    if (!hasText(label))
        return faults;
    const QString text = label->text().left(40);
    const LabelText t = measure(label);
    if (t.needed.width() > t.room.width())
        faults << QStringLiteral("text \"%1\" needs %2 px, has %3").arg(text).arg(t.needed.width()).arg(t.room.width());
    if (label->wordWrap() && t.needed.height() > t.room.height() + QFontMetrics(label->font()).height() / 2)
        faults << QStringLiteral("wrapped text \"%1\" needs %2 px high, has %3")
                      .arg(text).arg(t.needed.height()).arg(t.room.height());
    return faults;
}

// A button's text must fit inside it, and leave a little air where a border is drawn around it.
inline QStringList buttonFaults(const QAbstractButton* button, int air = 2)
{
    QStringList faults;
    const QString text = button->text();
    if (text.trimmed().isEmpty())
        return faults;
    QRect room = button->rect();
    int iconWidth = 0;
    bool bordered = false;
    if (auto* push = qobject_cast<const QPushButton*>(button)) {
        QStyleOptionButton option;
        option.initFrom(push);
        option.text = text;
        room = push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push);
        bordered = room.width() < push->rect().width();
        if (!push->icon().isNull())
            iconWidth = push->iconSize().width() + 4;
    } else if (auto* tool = qobject_cast<const QToolButton*>(button)) {
        if (tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
            return faults;
        if (tool->toolButtonStyle() == Qt::ToolButtonTextBesideIcon && !tool->icon().isNull())
            iconWidth = tool->iconSize().width() + 4;
        const QString sheet = tool->styleSheet().simplified().remove(QLatin1Char(' '));
        bordered = sheet.contains(QLatin1String("border:1px")) || sheet.contains(QLatin1String("border:2px"));
        if (bordered)
            room.adjust(1, 1, -1, -1);
    } else {
        return faults;
    }
    // What the glyphs cover: a lone "×" is far narrower than its advance.
    const int needed = QFontMetrics(button->font()).tightBoundingRect(text).width() + iconWidth + (bordered ? 2 * air : 0);
    if (needed > room.width())
        faults << QStringLiteral("button text \"%1\" needs %2 px%3, has %4")
                      .arg(text).arg(needed).arg(bordered ? QStringLiteral(" with air") : QString()).arg(room.width());
    return faults;
}

// Parents whose children are meant to be cut at their edges: scrolled content, the ticker's
// sliding lines, the customer panel sliding in, and the details panel of a finished row, which
// does not reflow.
inline bool clipsOnPurpose(const QWidget* parent)
{
    static const QStringList kinds = {QStringLiteral("bkWgt"), QStringLiteral("qt_scrollarea_viewport"),
                                      QStringLiteral("LabelExWgt"), QStringLiteral("CustomerWgt"),
                                      QStringLiteral("widget_2@FinishTaskWgt")};
    if (kinds.contains(parent->objectName()) || kinds.contains(QString::fromLatin1(parent->metaObject()->className())))
        return true;
    const QWidget* up = parent->parentWidget();
    return up && kinds.contains(parent->objectName() + QLatin1Char('@') + QString::fromLatin1(up->metaObject()->className()));
}

// Squeezes and overhangs the forms make, where a user misses nothing; under parent, children may
// stick out or overlap:
// - a finished row's top band (at most 82 px) holds its 76 px header and 12 px download strip, which
//   lies over the empty bottom of the header, by 10 px more when the row is collapsed to 76 px;
// - a collapsed rendering row (76 px) cuts 2 px off the white bottom of its 78 px header;
// - the task pop-up of five and six items is 2 px shorter than its items, which the last one loses
//   from its white bottom;
// - the login window's version label overhangs its header band by 1 px, where its centred text
//   never reaches.
inline bool squeezedOnPurpose(const QWidget* parent)
{
    const QWidget* up = parent->parentWidget();
    const QString name = parent->objectName();
    if (name == QLatin1String("widget_9") && up && up->inherits("FinishTaskWgt"))
        return true;
    if (parent->inherits("RenderTaskWgt") && parent->height() <= 76)
        return true;
    if (name == QLatin1String("wgtBackground") && up && up->inherits("CustomMenuWgt"))
        return true;
    return name == QLatin1String("widget_5") && parent->window()->inherits("LoginWidget");
}

// Text that reaches within 4 px of its window's left or right edge reads as touching it.
inline QStringList edgeFaults(const QLabel* label)
{
    QStringList faults;
    if (!hasText(label))
        return faults;
    const LabelText t = measure(label);
    const int textWidth = qMin(t.needed.width(), t.room.width());
    int left = t.room.left();
    if (label->alignment() & Qt::AlignRight)
        left = t.room.right() + 1 - textWidth;
    else if (label->alignment() & Qt::AlignHCenter)
        left = t.room.left() + (t.room.width() - textWidth) / 2;
    const QWidget* window = label->window();
    const int x = label->mapTo(window, QPoint(left, 0)).x();
    if (x < 4 || x + textWidth > window->width() - 4)
        faults << QStringLiteral("text \"%1\" runs to the window's edge (%2..%3 of %4)")
                      .arg(label->text().left(40)).arg(x).arg(x + textWidth).arg(window->width());
    return faults;
}

// A window the program shows on its own goes by a Chinese name where a window manager lists it,
// not by the name of its class.
inline QStringList titleFaults(const QWidget* window)
{
    const QString title = window->windowTitle();
    const bool chinese = std::any_of(title.cbegin(), title.cend(), [](QChar c) { return c.script() == QChar::Script_Han; });
    if (chinese)
        return {};
    return {QStringLiteral("%1: window title \"%2\"").arg(QString::fromLatin1(window->metaObject()->className()), title)};
}

// The grey most of area shows: the ground that marks are drawn on.
inline int groundGrey(const QImage& area)
{
    QVector<int> greys(256, 0);
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x)
            ++greys[qGray(area.pixel(x, y))];
    return int(std::max_element(greys.cbegin(), greys.cend()) - greys.cbegin());
}

// Pixels of area that stand out from its most common grey by at least contrast levels: what a
// mark drawn on a plain ground leaves to be seen.
inline int standingOut(const QImage& area, int contrast)
{
    const int ground = groundGrey(area);
    int n = 0;
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x)
            n += qAbs(qGray(area.pixel(x, y)) - ground) >= contrast;
    return n;
}

// The box around the pixels of area that match; empty when none does.
template <typename Match>
QRect boxOf(const QImage& area, Match match)
{
    QRect box;
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x)
            if (match(area.pixel(x, y)))
                box |= QRect(x, y, 1, 1);
    return box;
}

// The box around what stands out from area's most common grey by at least contrast levels.
inline QRect inkBox(const QImage& area, int contrast)
{
    const int ground = groundGrey(area);
    return boxOf(area, [ground, contrast](QRgb pixel) { return qAbs(qGray(pixel) - ground) >= contrast; });
}

// Every fault of the visible widgets under root.
inline QStringList widgetFaults(QWidget* root, Forms& forms)
{
    QStringList faults;
    auto report = [&faults](const QWidget* w, const QString& what) { faults << nameOf(w) + QStringLiteral(": ") + what; };
    QList<QWidget*> all = root->findChildren<QWidget*>();
    all.prepend(root);
    for (QWidget* w : all) {
        if (!onScreen(w) || (w != root && w->isWindow()))
            continue;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            for (const QString& f : labelFaults(label))
                report(w, f);
            if (!clipsOnPurpose(label->parentWidget()))
                for (const QString& f : edgeFaults(label))
                    report(w, f);
        }
        if (auto* button = qobject_cast<QAbstractButton*>(w))
            for (const QString& f : buttonFaults(button))
                report(w, f);

        QWidget* parent = w->parentWidget();
        if (w == root || !parent || w->isWindow())
            continue;
        if (!parent->rect().contains(w->geometry()) && !clipsOnPurpose(parent) && !squeezedOnPurpose(parent))
            report(w, QStringLiteral("sticks out of its parent (%1,%2 %3x%4 in %5x%6)")
                          .arg(w->x()).arg(w->y()).arg(w->width()).arg(w->height())
                          .arg(parent->width()).arg(parent->height()));
    }

    for (QWidget* parent : all) {
        if (!onScreen(parent) || squeezedOnPurpose(parent))
            continue;
        QList<QWidget*> kids;
        for (QObject* o : parent->children())
            if (auto* k = qobject_cast<QWidget*>(o); k && !k->isWindow() && onScreen(k) && k->width() > 0 && k->height() > 0)
                kids << k;
        for (int i = 0; i < kids.size(); ++i) {
            for (int j = i + 1; j < kids.size(); ++j) {
                QWidget* a = kids[i];
                QWidget* b = kids[j];
                if (!a->geometry().intersects(b->geometry()))
                    continue;
                bool apart = layoutHolds(parent->layout(), a) && layoutHolds(parent->layout(), b);
                if (!apart) {
                    const auto* form = forms.owner(a);
                    if (form && form == forms.owner(b) && form->contains(a->objectName()) && form->contains(b->objectName()))
                        apart = !form->value(a->objectName()).intersects(form->value(b->objectName()));
                }
                if (apart)
                    report(a, QStringLiteral("overlaps %1").arg(nameOf(b)));
            }
        }
    }
    return faults;
}

// A see-through window on a screen without compositing: outside its panel and the innermost ring
// of the panel's shadow, the screen shows what it showed before (within tolerance per channel);
// the ring itself is light, never black.
inline QStringList aroundFaults(const QImage& before, const QImage& after, const QRect& window, const QRect& panel,
                                int tolerance = 0)
{
    constexpr int kRing = 2;
    const QRect ring = panel.adjusted(-kRing, -kRing, kRing, kRing);
    int changed = 0;
    int dark = 0;
    for (int y = 0; y < after.height(); ++y) {
        for (int x = 0; x < after.width(); ++x) {
            if (!window.contains(x, y) || panel.contains(x, y))
                continue;
            const QRgb is = after.pixel(x, y);
            const QRgb was = before.pixel(x, y);
            const bool same = qAbs(qRed(is) - qRed(was)) <= tolerance && qAbs(qGreen(is) - qGreen(was)) <= tolerance
                && qAbs(qBlue(is) - qBlue(was)) <= tolerance;
            if (same)
                continue;
            if (!ring.contains(x, y))
                ++changed;
            else if (qGray(is) < 100)
                ++dark;
        }
    }
    QStringList faults;
    if (changed > 0)
        faults << QStringLiteral("%1 pixels around the panel do not show what lies beneath").arg(changed);
    if (dark > 0)
        faults << QStringLiteral("%1 pixels of the panel's edge are dark").arg(dark);
    return faults;
}

// What the screen shows in area, as the user sees it.
inline QImage screen(const QRect& area)
{
    return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage()
        .convertToFormat(QImage::Format_RGB32);
}

} // namespace review

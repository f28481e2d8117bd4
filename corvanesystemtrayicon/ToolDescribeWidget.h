#pragma once

#include <QWidget>

#include <memory>

class QMovie;
namespace Ui { class ToolDescribeWidgetClass; }

// One tool of the 3ds Max tool box: heading, star rating, description and an animated preview.
// Filled once by the tool box page.
class ToolDescribeWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(ToolDescribeWidget)

public:
    explicit ToolDescribeWidget(QWidget* parent = nullptr);
    ~ToolDescribeWidget() override;

    // Starts the animation at path; a missing or unreadable file leaves the preview empty.
    void setMoviePath(const QString& path);
    // Rich text; line breaks and runs of blanks are kept.
    void setDescription(const QString& text);
    // Adds count stars to those shown; the rating text shows the latest count doubled.
    void setStarCount(int count);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::unique_ptr<Ui::ToolDescribeWidgetClass> ui;
    std::unique_ptr<QMovie> movie;
};

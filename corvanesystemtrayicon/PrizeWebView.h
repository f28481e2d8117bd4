#pragma once
// The lottery page's web view. Its context menu offers only what works in it: the entries that
// would open a second window (a link, the page's source) or save to disk (the page, a link, a
// picture, a video) are left out, since the view opens no windows and takes no downloads.

#include <QWebEngineView>

class PrizeWebView final : public QWebEngineView
{
    Q_OBJECT
    Q_DISABLE_COPY(PrizeWebView)

public:
    explicit PrizeWebView(QWidget* parent = nullptr);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};

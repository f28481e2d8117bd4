/*
 * Shows the standard web-page context menu with its window-opening and saving entries taken out,
 * without blocking.
 */
#include "PrizeWebView.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QWebEnginePage>

#include <initializer_list>

PrizeWebView::PrizeWebView(QWidget* parent) : QWebEngineView(parent) {}

void PrizeWebView::contextMenuEvent(QContextMenuEvent* event)
{
    // Null when the engine has not said what lies under the pointer.
    QMenu* menu = page()->createStandardContextMenu();
    if (!menu)
        return;
    // Removing an action the menu does not hold does nothing, so the list can name entries for any
    // kind of target under the pointer.
    for (const QWebEnginePage::WebAction left :
         {QWebEnginePage::SavePage, QWebEnginePage::ViewSource, QWebEnginePage::OpenLinkInNewWindow,
          QWebEnginePage::OpenLinkInNewTab, QWebEnginePage::OpenLinkInNewBackgroundTab,
          QWebEnginePage::DownloadLinkToDisk, QWebEnginePage::DownloadImageToDisk, QWebEnginePage::DownloadMediaToDisk})
        menu->removeAction(page()->action(left));
    // popup() returns at once, so the menu deletes itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

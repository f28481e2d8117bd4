#pragma once

#include <QString>

class QLabel;

// Links to pages of the service's web site inside rich-text labels. The address comes from the
// site setting; a click goes through ServiceUrl, so only http and https pages are ever opened.
class SiteLink final
{
public:
    // An anchor to the site's page at path (with an optional fragment), its text in the given style.
    static QString html(const QString& path, const QString& text, const QString& style,
                        const QString& fragment = QString());
    // Lets the label's links open in the default browser.
    static void bind(QLabel* label);
};

#pragma once
// The live preview of a rendering result as the service draws it: the frame with the buckets
// rendered so far, and a narrow picture of the render's progress. Each refresh gets further;
// after a full frame the next pass starts over, cleaner.

#include "session_global.h"

#include <QByteArray>
#include <QImage>

struct SESSION_EXPORT PreviewPicture
{
    // Refreshes a pass takes from the first bucket to the full frame.
    static constexpr int kRefreshesPerPass = 8;

    // The frame after refresh (1, 2, ...), fitted into 960 x 540 with the frame's proportions.
    static QImage frame(int frameWidth, int frameHeight, int refresh);
    // 372 pixels wide: the pass's progress as a bar above one square per bucket.
    static QImage progress(int frameWidth, int frameHeight, int refresh);
    // As JPEG, the form the preview window stores; empty when it cannot be encoded.
    static QByteArray jpeg(const QImage& image);
};

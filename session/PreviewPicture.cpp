/*
 * Draws the live preview pictures from the same clean frame that ResultArchive::frame produces.
 * fitted sizes the frame into 960 x 540. passOf turns a refresh count into the bucket grid, the
 * current pass number and how many buckets are finished. frame copies those finished buckets with
 * grain that fades from pass to pass and marks the next four at work; progress draws the same pass
 * state as a bar and a grid of squares, and jpeg encodes either picture. Every picture is derived
 * from the arguments alone, so equal arguments always give an equal picture.
 */
#include "PreviewPicture.h"

#include "ResultArchive.h"

#include <QBuffer>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

const int kMaxWidth = 960;
const int kMaxHeight = 540;
// Side of one bucket in pixels. fitted never returns less than one bucket a side, so every grid
// has at least one column and one row.
const int kBucket = 48;
const int kProgressWidth = 372;
const int kProgressHeight = 540;

// The state of one refresh: the grid size in buckets, how many buckets of the current pass are
// finished, and which pass it is.
struct Pass
{
    int columns = 1;
    int rows = 1;
    int done = 0;     // buckets finished in this pass
    int number = 0;   // 0 for the first pass
};

// Unknown sizes (zero or negative) fall back to 640 x 360. Example: 1920 x 1080 scales down to 960
// x 540; 4000 x 100 scales to 960 x 24, and expandedTo then raises the height to 48.
QSize fitted(int frameWidth, int frameHeight)
{
    const QSize frame(frameWidth > 0 ? frameWidth : 640, frameHeight > 0 ? frameHeight : 360);
    return frame.scaled(kMaxWidth, kMaxHeight, Qt::KeepAspectRatio).expandedTo(QSize(kBucket, kBucket));
}

Pass passOf(const QSize& size, int refresh)
{
    Pass p;
    // Ceiling division counts partly covered buckets: 960 wide gives 20 columns, and 540 high
    // gives 12 rows (11.25 rounded up), so 240 buckets.
    p.columns = (size.width() + kBucket - 1) / kBucket;
    p.rows = (size.height() + kBucket - 1) / kBucket;
    // Example with kRefreshesPerPass 8 and 240 buckets: refresh 1 gives step 0, within 1, pass 0
    // and done 30; refresh 8 gives done 240, the full frame; refresh 9 starts pass 1 with done 30
    // again. A refresh of 0 or below is treated like 1.
    const int step = std::max(0, refresh - 1);
    const int within = step % PreviewPicture::kRefreshesPerPass + 1;
    p.number = step / PreviewPicture::kRefreshesPerPass;
    p.done = (p.columns * p.rows * within + PreviewPicture::kRefreshesPerPass - 1) / PreviewPicture::kRefreshesPerPass;
    return p;
}

// Render noise that fades with every pass; the same for the same pixel and pass.
int grain(int x, int y, int pass)
{
    // Mixes pixel and pass into a hash, so the noise stays fixed for a pixel within a pass and
    // differs between passes, with no state kept between calls.
    quint32 h = quint32(x) * 73856093u ^ quint32(y) * 19349663u ^ quint32(pass + 1) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    // The amplitude halves each pass, 48, 24, 12, 6, and stays at 4 from pass 4 on; the returned
    // offset lies in -amplitude..amplitude.
    const int amplitude = std::max(4, 48 >> std::min(pass, 4));
    return int(h % quint32(2 * amplitude + 1)) - amplitude;
}

} // namespace

QImage PreviewPicture::frame(int frameWidth, int frameHeight, int refresh)
{
    const QSize size = fitted(frameWidth, frameHeight);
    const Pass pass = passOf(size, refresh);
    // Both images are Format_RGB32 at the same fitted size, so one row of either can be read as an
    // array of QRgb with the same x.
    const QImage clean = ResultArchive::frame(size.width(), size.height());
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(32, 32, 36));
    // Buckets fill row by row, left to right. The intersection trims buckets on the right and
    // bottom edges that overhang the image, such as the last row of a 540-high frame.
    for (int b = 0; b < pass.done; ++b) {
        const QRect bucket = QRect((b % pass.columns) * kBucket, (b / pass.columns) * kBucket, kBucket, kBucket)
                                 .intersected(image.rect());
        for (int y = bucket.top(); y <= bucket.bottom(); ++y) {
            const auto* from = reinterpret_cast<const QRgb*>(clean.constScanLine(y));
            auto* to = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = bucket.left(); x <= bucket.right(); ++x) {
                const int n = grain(x, y, pass.number);
                // The same offset goes on all three channels, so the grain stays grey; clamp keeps
                // each channel within 0..255.
                to[x] = qRgb(std::clamp(qRed(from[x]) + n, 0, 255), std::clamp(qGreen(from[x]) + n, 0, 255),
                             std::clamp(qBlue(from[x]) + n, 0, 255));
            }
        }
    }
    // The buckets at work next: corner marks, as a renderer draws them.
    QPainter painter(&image);
    painter.setPen(QPen(QColor(255, 210, 80), 2));
    const int total = pass.columns * pass.rows;
    // At most four buckets are marked, and none once the pass is complete, because then done
    // equals total.
    for (int b = pass.done; b < std::min(total, pass.done + 4); ++b) {
        const QRect r((b % pass.columns) * kBucket + 2, (b / pass.columns) * kBucket + 2, kBucket - 4, kBucket - 4);
        // Each corner arm is a quarter bucket long, 12 pixels for 48.
        const int c = kBucket / 4;
        painter.drawPolyline(QPolygon({r.topLeft() + QPoint(0, c), r.topLeft(), r.topLeft() + QPoint(c, 0)}));
        painter.drawPolyline(QPolygon({r.topRight() - QPoint(c, 0), r.topRight(), r.topRight() + QPoint(0, c)}));
        painter.drawPolyline(QPolygon({r.bottomLeft() - QPoint(0, c), r.bottomLeft(), r.bottomLeft() + QPoint(c, 0)}));
        painter.drawPolyline(QPolygon({r.bottomRight() - QPoint(c, 0), r.bottomRight(), r.bottomRight() - QPoint(0, c)}));
    }
    return image;
}

// Uses only the pass state and not the clean frame, so for the same arguments the bar and squares
// agree with what frame() shows.
QImage PreviewPicture::progress(int frameWidth, int frameHeight, int refresh)
{
    const Pass pass = passOf(fitted(frameWidth, frameHeight), refresh);
    const int total = pass.columns * pass.rows;
    QImage image(kProgressWidth, kProgressHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    const QRect bar(16, 16, kProgressWidth - 32, 16);
    painter.setBrush(QColor(235, 235, 235));
    painter.drawRect(bar);
    painter.setBrush(QColor(62, 142, 247));
    // The filled width is proportional to done / total; max keeps the division safe. Example: 30
    // of 240 buckets on the 340-wide bar fills 42 pixels.
    painter.drawRect(QRect(bar.topLeft(), QSize(bar.width() * pass.done / std::max(1, total), bar.height())));
    // One square a bucket: finished, at work, waiting.
    const int side = std::max(4, std::min((kProgressWidth - 32) / pass.columns, (kProgressHeight - 64) / pass.rows));
    // side fits the grid into the area below the bar, never under 4 pixels: for 20 x 12 buckets it
    // is min(340 / 20, 476 / 12) = 17. Squares are drawn 2 pixels smaller than side to leave gaps.
    for (int b = 0; b < total; ++b) {
        // Blue marks finished buckets, orange the up to four at work, and grey the ones waiting;
        // the orange ones match the corner marks in frame().
        painter.setBrush(b < pass.done ? QColor(62, 142, 247) : b < pass.done + 4 ? QColor(255, 170, 0) : QColor(220, 220, 224));
        painter.drawRect(16 + (b % pass.columns) * side, 48 + (b / pass.columns) * side, side - 2, side - 2);
    }
    return image;
}

// Encodes at quality 85 into memory. An empty array means the buffer could not be opened or the
// image could not be saved.
QByteArray PreviewPicture::jpeg(const QImage& image)
{
    QByteArray out;
    QBuffer buffer(&out);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "JPG", 85))
        return QByteArray();
    return out;
}

/*
 * Draws a print job's pages through Qt, either straight to a named printer or into a preview
 * dialog. Both routes share one painting routine, so preview and paper get the same layout. Item
 * coordinates and the page size are in points, scaled to the device's resolution only while
 * painting.
 */
#include "platform/qt/qt_print.h"

#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>

namespace ui::qt {

namespace {

QString q(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

void paint(QPrinter* printer, const PrintPages& job) {
  QPainter p(printer);
  // Points to device pixels: at 600 dpi s is 8.33, so an item at x = 72 lands on pixel 600.
  const double s = printer->resolution() / 72.0;
  for (size_t i = 0; i < job.pages.size(); ++i) {
    if (i > 0) printer->newPage();
    for (const PrintItem& it : job.pages[i]) {
      QRectF r(it.x * s, it.y * s, it.w * s, it.h * s);
      switch (it.kind) {
        case PrintItem::kText: {
          QFont f("Courier New");
          f.setStyleHint(QFont::TypeWriter);
          f.setPixelSize(std::max(1, int(it.size * s)));
          f.setBold(it.bold);
          f.setItalic(it.italic);
          p.setFont(f);
          // A zero width still gives a usable box; TextDontClip lets longer text run past it.
          QRectF box(r.x(), r.y(), std::max(r.width(), 1.0), it.size * 1.2 * s);
          int align = it.align == 1 ? Qt::AlignRight : it.align == 2 ? Qt::AlignHCenter : Qt::AlignLeft;
          p.drawText(box, align | Qt::AlignTop | Qt::TextDontClip, q(it.text));
          break;
        }
        case PrintItem::kLine:
          p.setPen(QPen(Qt::black, it.pen * s));
          // Lines are only horizontal or vertical: the longer side decides, and a tie goes
          // horizontal.
          if (it.w >= it.h) p.drawLine(QPointF(r.left(), r.top()), QPointF(r.right(), r.top()));
          else p.drawLine(QPointF(r.left(), r.top()), QPointF(r.left(), r.bottom()));
          break;
        case PrintItem::kBox:
          p.setPen(QPen(Qt::black, it.pen * s));
          p.setBrush(it.fill ? QBrush(Qt::black) : QBrush(Qt::NoBrush));
          p.drawRect(r);
          p.setBrush(Qt::NoBrush);
          break;
        case PrintItem::kPicture: {
          QImage img(q(it.text));
          if (!img.isNull()) p.drawImage(r, img);
          break;
        }
      }
    }
  }
}

}  // namespace

bool print_with_qt(QWidget* parent, const PrintPages& job, bool preview) {
  // Direct printing needs a named printer that Qt can find; otherwise nothing is drawn and the
  // caller gets false. Preview goes on without one.
  if (!preview && (job.printer.empty() || QPrinterInfo::printerInfo(q(job.printer)).isNull())) return false;
  QPrinter printer(QPrinter::HighResolution);
  if (!job.printer.empty() && !QPrinterInfo::printerInfo(q(job.printer)).isNull()) printer.setPrinterName(q(job.printer));
  printer.setDocName(q(job.title));
  printer.setCopyCount(std::max(1, job.copies));
  printer.setPageSize(QPageSize(QSizeF(job.width, job.height), QPageSize::Point));
  printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
  // Puts the origin at the paper's corner, not the printable area's, so item positions count from
  // the sheet edge.
  printer.setFullPage(true);
  if (!preview) {
    paint(&printer, job);
    return true;
  }
  QPrintPreviewDialog dlg(&printer, parent);
  dlg.setWindowTitle(q(job.title));
  // Can fire repeatedly, so each call repaints the whole job. Capturing job by reference works
  // because exec() blocks until the dialog closes.
  QObject::connect(&dlg, &QPrintPreviewDialog::paintRequested, &dlg, [&job](QPrinter* p) { paint(p, job); });
  dlg.setWindowState(Qt::WindowMaximized);
  dlg.exec();
  return true;
}

}  // namespace ui::qt

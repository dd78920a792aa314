// The one-page A4 report of an athlete's history: the athlete, the date range, the table of
// sets, the three plots, the date it was made and the station. The same layout goes to a
// PDF file (Qt's PDF writer, the Japanese font embedded) and to a printer.
#pragma once

#include <QDateTime>
#include <QString>

#include "view_math/history_math.h"

class QPagedPaintDevice;
class QPainter;
class QPrinter;
class QRectF;

namespace kivalo {

struct HistoryReportInfo {
    QString Station;  // host name of the station that writes the report
    QDateTime MadeAt; // when it was made (local time)
};

// Face of the report's text: the installed Japanese gothic, embedded into the PDF.
inline constexpr const char* kReportFontFace = "IPAPGothic";

// Paints the report into `page` (device pixels of the painter's device, whose resolution
// is `dpi`). Shows as many of the latest sets as fit the table and says how many are left
// out.
void PaintHistoryReport(QPainter& painter, const QRectF& page, int dpi,
                        const HistoryContent& content, const HistoryReportInfo& info);

// Writes the report as a one-page A4 PDF to `path` (replaced atomically). False with a
// UTF-8 message when the file cannot be written.
bool WriteHistoryReportPdf(const QString& path, const HistoryContent& content,
                           const HistoryReportInfo& info, QString* error);

// Prints the report on `printer` (A4, one page).
bool PrintHistoryReport(QPrinter& printer, const HistoryContent& content,
                        const HistoryReportInfo& info, QString* error);

} // namespace kivalo

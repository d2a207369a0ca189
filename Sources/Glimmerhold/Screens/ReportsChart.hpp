// The history's bar chart: how many files each of the latest scans checked, one bar per scan placed on a
// time axis (oldest at the left), green when the scan was clean and red when it found threats, with a
// few date marks below and the file counts on the right. Heights follow the square root of the count, and
// a scan that checked any file is never lower than a few pixels: one scan of the whole disk leaves the
// small ones visible. A bar's tooltip gives its date and true count.
#pragma once

// moc cannot read the library's C++20 headers and needs none of them.
#ifndef Q_MOC_RUN
#include "AVCore/Model/ScanReport.hpp"
#endif

#include <QColor>
#include <QRectF>
#include <QWidget>
#include <memory>
#include <vector>

namespace glimmerhold {

class ReportsChart final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::size_t maximumBars = 14;
    static constexpr int chartHeight = 160;
    // Bars never get thinner than this, however close in time their scans were.
    static constexpr double minimumBarWidth = 6;
    static constexpr double maximumBarWidth = 28;
    static constexpr int desiredDateMarks = 4;
    // The least height of a bar whose scan checked any file.
    static constexpr double minimumBarHeight = 3;

    struct Bar {
        avcore::Date startedAt; // "When"
        std::int64_t files = 0; // "Files"
        QRectF rect;
        QColor color;
    };
    struct Mark {
        double position = 0; // x for a date mark, y for a file-count mark
        QString text;
    };

    explicit ReportsChart(QWidget* parent = nullptr);

    // reports newest first, as the history keeps them; the chart takes the first maximumBars.
    void setReports(const std::vector<avcore::ScanReport>& reports);
    // The same for the model's shared history.
    void setReports(const std::vector<std::shared_ptr<const avcore::ScanReport>>& reports);

    // The bars as drawn at the current size, from left to right.
    std::vector<Bar> bars() const;
    std::vector<Mark> dateMarks() const;
    std::vector<Mark> fileMarks() const;
    // "When: …, Files: …" of the bar under point (anywhere in its column), or empty.
    QString toolTipAt(const QPointF& point) const;

    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Entry {
        avcore::Date startedAt;
        std::int64_t files = 0;
        bool clean = true;
    };
    // entries oldest first.
    void setEntries(std::vector<Entry> entries);
    struct Layout {
        QRectF plot;
        double top = 1;  // the file count at the top of the plot
        double step = 1; // between two file-count marks
    };
    Layout layoutFor(const QRectF& area) const;
    double yOf(const Layout& layout, double files) const;

    std::vector<Entry> entries_; // oldest first
};

} // namespace glimmerhold

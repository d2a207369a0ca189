/*
 * Draws a bar chart of how many files each scan covered, with the bars placed by scan time and the
 * heights on a square-root scale. Reports come in through setReports, are cut to a maximum number
 * and turned oldest first, and setEntries stores them in entries_ and asks for a repaint. Geometry
 * isn't cached: painting and tooltips both recompute bars and marks from entries_, the font and
 * the current widget size, so they agree after a resize. bars() and fileMarks() share layoutFor,
 * while dateMarks() takes its positions from the finished bars. The helpers at the top pick round
 * axis steps and calendar-aligned mark times.
 */
#include "Glimmerhold/Screens/ReportsChart.hpp"

#include "Glimmerhold/Kit/InsetList.hpp"
#include "Glimmerhold/Kit/ScreenKit.hpp"
#include "Glimmerhold/Kit/TextStyles.hpp"
#include "Glimmerhold/Kit/Theme.hpp"
#include "Glimmerhold/Model/Formatters.hpp"

#include <QDateTime>
#include <QHelpEvent>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <algorithm>
#include <cmath>

namespace glimmerhold {

namespace {

constexpr double day = 86400;

// 1, 2 or 5 times a power of ten, the smallest such number not below value.
double niceStep(double value) {
    // A floor of 1 keeps the file axis on whole numbers and keeps zero or negative input away from
    // log10.
    if (value <= 1) return 1;
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    // For 30 the power is 10, and 50 is the first candidate that reaches it. The factor 10 serves
    // values above five times the power, so 60 gives 100.
    for (double factor : {1.0, 2.0, 5.0, 10.0})
        if (factor * power >= value) return factor * power;
    return 10 * power;
}

QDateTime localTime(double unixSeconds) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(unixSeconds * 1000)));
}

// A step between date marks: a number of seconds below a month, else a number of months.
struct DateStep {
    // Just one of the two fields is set in each step; markTimes and markText test months first.
    double seconds = 0;
    int months = 0;
};

// Ordered from fine to coarse, which dateMarks relies on: when two steps fit equally well, the
// earlier and finer one stays.
constexpr DateStep dateSteps[] = {{60, 0},       {300, 0},      {900, 0},       {1800, 0}, {3600, 0},
                                  {3 * 3600, 0}, {6 * 3600, 0}, {12 * 3600, 0}, {day, 0},  {2 * day, 0},
                                  {3 * day, 0},  {7 * day, 0},  {14 * day, 0},  {0, 1},    {0, 3},
                                  {0, 6},        {0, 12},       {0, 24},        {0, 60},   {0, 120}};

// Every mark time in [from, to], aligned to whole steps of the local calendar.
std::vector<QDateTime> markTimes(double from, double to, const DateStep& step) {
    std::vector<QDateTime> times;
    const QDateTime first = localTime(from);
    QDateTime at;
    // Each branch starts at or before from, and the loop below drops marks that are too early.
    // Steps of a year or more start on 1 January, shorter month steps on the first of from's own
    // month.
    if (step.months > 0) {
        const int monthsPerYear = 12;
        QDate date(first.date().year(), first.date().month(), 1);
        if (step.months >= monthsPerYear) date = QDate(first.date().year(), 1, 1);
        at = QDateTime(date, QTime(0, 0));
    } else if (step.seconds >= day) {
        // Starting at local midnight and moving on with addDays keeps day marks at midnight across
        // clock changes, where adding 86400 seconds would drift by an hour.
        at = QDateTime(first.date(), QTime(0, 0));
    } else {
        const double offset = first.offsetFromUtc();
        // Rounding happens in local time by adding the UTC offset first and removing it
        // afterwards. At an offset of +5:30, 10:20 UTC is 15:50 local; an hourly step rounds that
        // down to 15:00 local, which is 9:30 UTC. Rounding the UTC value directly would put the
        // marks at half past.
        const double aligned = std::floor((from + offset) / step.seconds) * step.seconds - offset;
        at = localTime(aligned);
    }
    // The cap bounds the work for steps far too fine for the range: minutes over a whole year
    // would otherwise build about half a million entries.
    for (int guard = 0; guard < 64; ++guard) {
        const double seconds = at.toMSecsSinceEpoch() / 1000.0;
        if (seconds > to) break;
        if (seconds >= from) times.push_back(at);
        if (step.months > 0)
            at = at.addMonths(step.months);
        else if (step.seconds >= day)
            at = at.addDays(static_cast<qint64>(step.seconds / day));
        else
            at = at.addSecs(static_cast<qint64>(step.seconds));
    }
    return times;
}

QString markText(const QDateTime& at, const DateStep& step) {
    const QLocale locale;
    if (step.months >= 12) return locale.toString(at.date(), QStringLiteral("yyyy"));
    if (step.months > 0) return locale.toString(at.date(), QStringLiteral("MMM yyyy"));
    if (step.seconds >= day) return locale.toString(at.date(), Format::abbreviatedDatePattern(locale, false));
    return locale.toString(at.time(), QLocale::ShortFormat);
}

} // namespace

ReportsChart::ReportsChart(QWidget* parent)
    : QWidget(parent) {
    // The height is fixed and only the width follows the window. The font set here also decides
    // the margins and label spacing, because layoutFor and fileMarks measure with font().
    setFixedHeight(chartHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(TextStyle::caption2());
    setAccessibleName(QStringLiteral("Files scanned per scan"));
}

void ReportsChart::setReports(const std::vector<avcore::ScanReport>& reports) {
    std::vector<Entry> entries;
    // Walks backwards from the last report kept, so the input has to be newest first for entries_
    // to end up oldest first, as bars() expects. An empty list skips the loop.
    for (std::size_t index = std::min(reports.size(), maximumBars); index-- > 0;) {
        const auto& report = reports[index];
        entries.push_back({report.startedAt, report.filesScanned, report.isClean()});
    }
    setEntries(std::move(entries));
}

void ReportsChart::setReports(const std::vector<std::shared_ptr<const avcore::ScanReport>>& reports) {
    std::vector<Entry> entries;
    for (std::size_t index = std::min(reports.size(), maximumBars); index-- > 0;) {
        const auto& report = *reports[index];
        entries.push_back({report.startedAt, report.filesScanned, report.isClean()});
    }
    setEntries(std::move(entries));
}

namespace {

QString barText(avcore::Date startedAt, std::int64_t files) {
    return QStringLiteral("When: %1, Files: %2")
        .arg(Format::rowDate(startedAt), Format::groupedInteger(files));
}

} // namespace

// The accessible description repeats the tooltip wording for each bar, so the figures can be had
// without seeing the chart or hovering over it.
void ReportsChart::setEntries(std::vector<Entry> entries) {
    entries_ = std::move(entries);
    QStringList description;
    for (const Entry& entry : entries_)
        description << barText(entry.startedAt, entry.files);
    setAccessibleDescription(description.join(QStringLiteral("; ")));
    update();
}

QSize ReportsChart::sizeHint() const {
    return {400, chartHeight};
}

ReportsChart::Layout ReportsChart::layoutFor(const QRectF& area) const {
    Layout layout;
    std::int64_t most = 0;
    for (const Entry& entry : entries_)
        most = std::max(most, entry.files);
    // The step is at least a quarter of the largest count, so the axis has no more than four
    // steps. A largest count of 120 gives niceStep(30) = 50 and a top of 150.
    layout.step = niceStep(static_cast<double>(most) / 4);
    // With no files at all the rounded count is 0; using at least one step keeps top above zero
    // for the division in yOf.
    layout.top = std::max(layout.step, std::ceil(static_cast<double>(most) / layout.step) * layout.step);
    const QFontMetricsF metrics(font());
    const double labels = metrics.horizontalAdvance(Format::groupedInteger(std::llround(layout.top))) + 8;
    // Leaves room on the right for the widest file label, half a text line above for the top label
    // and a full line below for the dates. In a widget smaller than these margins the size would
    // go negative; normalized() swaps the edges instead.
    layout.plot = area.adjusted(0, metrics.height() / 2, -labels, -(metrics.height() + 6)).normalized();
    return layout;
}

double ReportsChart::yOf(const Layout& layout, double files) const {
    // The square root keeps small scans visible beside large ones: 25 files with a top of 100
    // reach half the height, not a quarter.
    return layout.plot.bottom() - layout.plot.height() * std::sqrt(std::clamp(files / layout.top, 0.0, 1.0));
}

std::vector<ReportsChart::Bar> ReportsChart::bars() const {
    std::vector<Bar> result;
    if (entries_.empty()) return result;
    const Layout layout = layoutFor(QRectF(rect()));
    const auto count = static_cast<double>(entries_.size());
    const double width = std::clamp(layout.plot.width() / (count * 2), minimumBarWidth, maximumBarWidth);
    // One bar width is held back so that the first and last bars, placed by their centres, stay
    // inside the plot.
    const double usable = std::max(0.0, layout.plot.width() - width);
    const double first = entries_.front().startedAt.unixSeconds();
    const double span = entries_.back().startedAt.unixSeconds() - first;
    for (std::size_t index = 0; index < entries_.size(); ++index) {
        const Entry& entry = entries_[index];
        // A single scan sits in the middle. Otherwise position follows time: scans at 0, 1 and 4
        // hours get 0, 0.25 and 1. If the last scan isn't later than the first, the bars are
        // spread evenly by index, which also avoids dividing by zero.
        double fraction = 0.5;
        if (span > 0)
            fraction = (entry.startedAt.unixSeconds() - first) / span;
        else if (entries_.size() > 1)
            fraction = static_cast<double>(index) / (count - 1);
        const double x = layout.plot.left() + width / 2 + usable * fraction;
        double top = yOf(layout, static_cast<double>(entry.files));
        // y grows downwards, so the smaller value is the taller bar. Scans with at least one file
        // get a visible minimum height, while an empty scan stays flat.
        if (entry.files > 0) top = std::min(top, layout.plot.bottom() - minimumBarHeight);
        result.push_back({entry.startedAt, entry.files,
                          QRectF(QPointF(x - width / 2, top), QPointF(x + width / 2, layout.plot.bottom())),
                          entry.clean ? Theme::safe() : Theme::danger()});
    }
    return result;
}

std::vector<ReportsChart::Mark> ReportsChart::dateMarks() const {
    std::vector<Mark> result;
    const auto shown = bars();
    if (shown.empty()) return result;
    const double first = shown.front().startedAt.unixSeconds();
    const double last = shown.back().startedAt.unixSeconds();
    const double left = shown.front().rect.center().x();
    const double right = shown.back().rect.center().x();
    // Without a time span there is nothing to interpolate, so one mark under the first bar shows
    // its time of day.
    if (last <= first) {
        result.push_back({left, markText(localTime(first), DateStep{60, 0})});
        return result;
    }
    // The calendar step whose marks come nearest the desired count.
    DateStep step = dateSteps[0];
    std::vector<QDateTime> times;
    for (const DateStep& candidate : dateSteps) {
        auto candidateTimes = markTimes(first, last, candidate);
        const auto distance = [](std::size_t count) {
            return std::abs(static_cast<int>(count) - desiredDateMarks);
        };
        // The strict comparison keeps the finer step on a tie. An empty list is replaced by the
        // next candidate whatever its count.
        if (times.empty() || distance(candidateTimes.size()) < distance(times.size())) {
            step = candidate;
            times = std::move(candidateTimes);
        }
    }
    // No calendar boundary falls between the scans, for example two scans ten seconds apart within
    // the same minute.
    if (times.empty()) {
        result.push_back({left, markText(localTime(first), DateStep{60, 0})});
        return result;
    }
    for (const QDateTime& at : times) {
        const double seconds = at.toMSecsSinceEpoch() / 1000.0;
        // Interpolates between the centres of the outer bars, the same linear scale bars() uses,
        // so a mark at a scan's exact time lies under the middle of its bar.
        result.push_back({left + (right - left) * (seconds - first) / (last - first), markText(at, step)});
    }
    return result;
}

std::vector<ReportsChart::Mark> ReportsChart::fileMarks() const {
    std::vector<Mark> result;
    if (entries_.empty()) return result;
    const Layout layout = layoutFor(QRectF(rect()));
    // From the top down; on the square-root scale the upper marks crowd together, and one that would
    // touch the mark above it is left out. Zero is always shown.
    const double gap = QFontMetricsF(font()).height();
    const auto steps = static_cast<std::int64_t>(std::llround(layout.top / layout.step));
    for (std::int64_t index = steps; index >= 0; --index) {
        const double files = static_cast<double>(index) * layout.step;
        const double y = yOf(layout, files);
        if (index > 0 && !result.empty() && y - result.back().position < gap) continue;
        // Zero wins over its neighbour: if the last mark kept is too close, that one is removed
        // instead.
        if (index == 0 && !result.empty() && y - result.back().position < gap) result.pop_back();
        result.push_back({y, Format::groupedInteger(std::llround(files))});
    }
    // Collected from the top down, returned in ascending order starting at zero.
    std::reverse(result.begin(), result.end());
    return result;
}

QString ReportsChart::toolTipAt(const QPointF& point) const {
    for (const Bar& bar : bars())
        if (point.x() >= bar.rect.left() && point.x() <= bar.rect.right())
            return barText(bar.startedAt, bar.files);
    return {};
}

bool ReportsChart::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const QString text = toolTipAt(help->pos());
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), text, this);
    // Tooltip events count as handled even when no bar was hit, after any tooltip still showing
    // has been hidden.
    return true;
}

void ReportsChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Layout layout = layoutFor(QRectF(rect()));
    const QFontMetricsF metrics(font());

    QPen grid(Theme::surfaceRaised(), 1, Qt::DashLine);
    // Grid lines are painted before the bars so that the bars cover them.
    for (const Mark& mark : fileMarks()) {
        painter.setPen(grid);
        painter.drawLine(QPointF(layout.plot.left(), mark.position),
                         QPointF(layout.plot.right(), mark.position));
        painter.setPen(Theme::textSecondary());
        // drawText takes the baseline, so about half the ascent is added to centre the label on
        // its grid line.
        painter.drawText(QPointF(layout.plot.right() + 6, mark.position + metrics.ascent() / 2 - 1),
                         mark.text);
    }

    for (const Bar& bar : bars()) {
        QPainterPath shape;
        shape.addRoundedRect(bar.rect, 2, 2);
        painter.fillPath(shape, bar.color);
    }

    painter.setPen(QPen(Theme::surfaceRaised(), 1));
    for (const Mark& mark : dateMarks()) {
        painter.setPen(QPen(Theme::surfaceRaised(), 1));
        painter.drawLine(QPointF(mark.position, layout.plot.bottom()),
                         QPointF(mark.position, layout.plot.bottom() + 4));
        painter.setPen(Theme::textSecondary());
        const double width = metrics.horizontalAdvance(mark.text);
        // Centres the date under its mark but shifts it inwards at the edges. The inner max keeps
        // the upper limit from dropping below 0 when the text is wider than the plot, as
        // std::clamp requires ordered limits.
        const double x =
            std::clamp(mark.position - width / 2, 0.0, std::max(0.0, layout.plot.right() - width));
        painter.drawText(QPointF(x, layout.plot.bottom() + 6 + metrics.ascent()), mark.text);
    }
}

} // namespace glimmerhold

#include "Glimmerhold/Screens/SystemView.hpp"

#include "Glimmerhold/Kit/ScoreColors.hpp"
#include "Glimmerhold/Kit/ScorePill.hpp"
#include "Glimmerhold/Kit/ScreenKit.hpp"
#include "Glimmerhold/Kit/Symbols.hpp"
#include "Glimmerhold/Kit/Tag.hpp"
#include "Glimmerhold/Kit/TextStyles.hpp"
#include "Glimmerhold/Kit/Theme.hpp"
#include "Glimmerhold/Model/Formatters.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace glimmerhold {

namespace {

constexpr int maxSignalsShown = 3;

QString fromView(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A label whose long text is shortened in its middle to the width it gets.
class MiddleElidedLabel final : public QLabel {
public:
    MiddleElidedLabel(const QString& text, QWidget* parent)
        : QLabel(parent)
        , full_(text) {
        setToolTip(text);
        setAccessibleName(text);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setMinimumWidth(40);
    }
    const QString& fullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, width()));
    }

private:
    QString full_;
};

} // namespace

QString SystemFindingRow::severitySymbol(avcore::Severity severity) {
    switch (severity) {
    case avcore::Severity::info:
        return QStringLiteral("puzzlepiece.extension.fill");
    case avcore::Severity::low:
    case avcore::Severity::medium:
        return QStringLiteral("exclamationmark.triangle.fill");
    case avcore::Severity::high:
    case avcore::Severity::critical:
        return QStringLiteral("exclamationmark.octagon.fill");
    }
    return QStringLiteral("exclamationmark.triangle.fill");
}

SystemFindingRow::SystemFindingRow(const avcore::Finding& finding, Choose choose, QWidget* parent)
    : QWidget(parent)
    , finding_(finding)
    , choose_(std::move(choose))
    , pill_(new ScorePill(finding.score, avcore::verdictFromScore(finding.score), this))
    , details_(ScreenKit::button(tr("Details"), {}, this)) {
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6 + 6, 12, 6 + 6);
    layout->setSpacing(14);

    const QColor severity = severityColor(finding_.severity);
    auto* icon = ScreenKit::symbol(severitySymbol(finding_.severity), severity, 20, this);
    icon->setObjectName(QStringLiteral("severity:") + severitySymbol(finding_.severity));
    auto* iconFrame = new QWidget(this);
    iconFrame->setFixedWidth(28);
    auto* iconLayout = new QVBoxLayout(iconFrame);
    iconLayout->setContentsMargins(0, 0, 0, 0);
    iconLayout->addWidget(icon, 0, Qt::AlignCenter);
    layout->addWidget(iconFrame);

    auto* text = new QVBoxLayout;
    text->setSpacing(3);
    auto* nameLine = new QHBoxLayout;
    nameLine->setSpacing(6);
    nameLine->addWidget(ScreenKit::label(Format::visibleLine(finding_.threatName), TextStyle::headline(),
                                         Theme::textPrimary(), this));
    nameLine->addWidget(
        new Tag(fromView(avcore::label(finding_.threatClass)), scoreColor(finding_.score), this));
    nameLine->addStretch(1);
    text->addLayout(nameLine);
    if (finding_.detail) {
        auto* detail = ScreenKit::label(Format::visibleLine(*finding_.detail), TextStyle::callout(),
                                        Theme::textSecondary(), this);
        detail->setObjectName(QStringLiteral("detail"));
        detail->setWordWrap(true);
        text->addWidget(detail);
    }
    const QFont signalFont = TextStyle::caption2();
    for (std::size_t i = 0; i < finding_.signals.size() && i < maxSignalsShown; ++i) {
        const QString signal = Format::visibleLine(finding_.signals[i]);
        shownSignals_ << signal;
        auto* line = new QHBoxLayout;
        line->setSpacing(4);
        line->addWidget(ScreenKit::symbol(QStringLiteral("info.circle"), Theme::textSecondary(),
                                          QFontMetrics(signalFont).height() - 2, this));
        auto* label = ScreenKit::label(signal, signalFont, Theme::textSecondary(), this);
        label->setObjectName(QStringLiteral("signal"));
        line->addWidget(label, 1);
        text->addLayout(line);
    }
    auto* path = new MiddleElidedLabel(Format::visibleLine(finding_.path), this);
    path->setObjectName(QStringLiteral("path"));
    path->setFont(TextStyle::monospaced(TextStyle::caption()));
    ScreenKit::setTextColor(path, Theme::textSecondary());
    text->addWidget(path);
    layout->addLayout(text, 1);

    auto* actions = new QVBoxLayout;
    actions->setSpacing(4);
    pill_->setToolTip(tr("Show full details"));
    actions->addWidget(pill_, 0, Qt::AlignHCenter);
    QFont small = details_->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    details_->setFont(small);
    actions->addWidget(details_, 0, Qt::AlignHCenter);
    layout->addLayout(actions);

    connect(pill_, &ScorePill::clicked, this, &SystemFindingRow::select);
    connect(details_, &QPushButton::clicked, this, &SystemFindingRow::select);
}

QStringList SystemFindingRow::shownSignals() const {
    return shownSignals_;
}

void SystemFindingRow::select() {
    if (choose_) choose_(finding_);
}

void SystemFindingRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        select();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void SystemFindingRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::surface());
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

SystemView::SystemView(InspectionModel& model, SystemFindingRow::Choose choose, QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , choose_(std::move(choose))
    , inspect_(ScreenKit::prominentButton(QString(), QStringLiteral("magnifyingglass"), this))
    , content_(new QStackedWidget(this))
    , idle_(placeholder(
          QStringLiteral("checklist"),
          QStringLiteral("Run an inspection to audit running processes, startup items, and browser "
                         "extensions.")))
    , progress_(new QWidget(content_))
    , empty_(
          placeholder(QStringLiteral("checkmark.shield.fill"), QStringLiteral("Nothing suspicious found.")))
    , list_(new QScrollArea(content_))
    , rowColumn_(new QWidget(list_)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ScreenKit::navigationTitle(QStringLiteral("System"), this));

    auto* header = new ScreenKit::Header(QStringLiteral("cpu.fill"), tr("System Inspection"),
                                         tr("Processes, startup items & browser extensions"), this);
    header->addTrailing(inspect_);
    layout->addWidget(header);
    layout->addWidget(ScreenKit::divider(this));

    auto* progressLayout = new QVBoxLayout(progress_);
    progressLayout->setSpacing(16);
    progressLayout->addStretch(1);
    auto* busy = new QProgressBar(progress_);
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedWidth(220);
    progressLayout->addWidget(busy, 0, Qt::AlignHCenter);
    progressLayout->addWidget(
        ScreenKit::label(tr("Inspecting system…"), TextStyle::body(), Theme::textSecondary(), progress_), 0,
        Qt::AlignHCenter);
    progressLayout->addStretch(1);

    auto* rows = new QVBoxLayout(rowColumn_);
    rows->setContentsMargins(12, 10, 12, 10);
    rows->setSpacing(4);
    list_->setWidget(rowColumn_);
    list_->setWidgetResizable(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->viewport()->setAutoFillBackground(false);
    rowColumn_->setAutoFillBackground(false);

    content_->addWidget(idle_);
    content_->addWidget(progress_);
    content_->addWidget(empty_);
    content_->addWidget(list_);
    layout->addWidget(content_, 1);

    connect(inspect_, &QPushButton::clicked, this, [this] { model_.runSystemInspection(); });
    connect(&model_, &InspectionModel::inspectionPhaseChanged, this, &SystemView::refresh);
    connect(&model_, &InspectionModel::systemFindingsChanged, this, [this] {
        rebuildRows();
        refresh();
    });
    rebuildRows();
    refresh();
}

QWidget* SystemView::placeholder(const QString& icon, const QString& text) {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("placeholder:") + icon);
    ScreenKit::fillEmptyState(page, {.symbol = icon, .detail = text})
        .detail->setObjectName(QStringLiteral("placeholderText"));
    return page;
}

void SystemView::refresh() {
    const auto phase = model_.inspectionPhase();
    const bool scanning = phase == ScanPhase::scanning;
    inspect_->setText(scanning ? tr("Inspecting…") : tr("Inspect Now"));
    inspect_->setEnabled(!scanning);
    QWidget* shown = idle_;
    if (scanning)
        shown = progress_;
    else if (phase == ScanPhase::finished)
        shown = model_.systemFindings().empty() ? empty_ : static_cast<QWidget*>(list_);
    content_->setCurrentWidget(shown);
}

void SystemView::rebuildRows() {
    auto* layout = static_cast<QVBoxLayout*>(rowColumn_->layout());
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& finding : model_.systemFindings())
        layout->addWidget(new SystemFindingRow(finding, choose_, rowColumn_));
    layout->addStretch(1);
}

QWidget* SystemView::currentContent() const {
    return content_->currentWidget();
}

std::vector<SystemFindingRow*> SystemView::rows() const {
    std::vector<SystemFindingRow*> result;
    auto* layout = rowColumn_->layout();
    for (int i = 0; i < layout->count(); ++i)
        if (auto* row = qobject_cast<SystemFindingRow*>(layout->itemAt(i)->widget())) result.push_back(row);
    return result;
}

} // namespace glimmerhold

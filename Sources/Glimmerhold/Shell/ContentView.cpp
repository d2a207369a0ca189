/*
 * Keeps three things in step with the model and the chosen section: the sidebar row, the one live
 * screen and the two sheets. A row change or a screen's own request ends in setSelection, which
 * records the section, moves the row and has showScreen replace the screen with a new one from
 * makeScreen. The sheets work the other way round: model signals lead to the sync methods, which
 * compare the model's present state with what is open. When the user closes a sheet, its finished
 * handler writes that back to the model.
 */
#include "Glimmerhold/Shell/ContentView.hpp"

#include "Glimmerhold/Kit/Symbols.hpp"
#include "Glimmerhold/Kit/Theme.hpp"
#include "Glimmerhold/Model/SystemExtensionManager.hpp"
#include "Glimmerhold/Screens/BinaryInspectorView.hpp"
#include "Glimmerhold/Screens/DashboardView.hpp"
#include "Glimmerhold/Screens/FindingDetailView.hpp"
#include "Glimmerhold/Screens/PlaceholderView.hpp"
#include "Glimmerhold/Screens/QuarantineView.hpp"
#include "Glimmerhold/Screens/RealTimeView.hpp"
#include "Glimmerhold/Screens/ReportsView.hpp"
#include "Glimmerhold/Screens/ScanView.hpp"
#include "Glimmerhold/Screens/SettingsView.hpp"
#include "Glimmerhold/Screens/SystemView.hpp"
#include "Glimmerhold/Screens/UpdateProgressView.hpp"
#include "Glimmerhold/Shell/ModelActions.hpp"
#include "Glimmerhold/Shell/StatusFooter.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>

namespace glimmerhold {

namespace {

// The sidebar's header: a small shield in the safe gradient and the product name.
class BrandHeader final : public QWidget {
public:
    explicit BrandHeader(QWidget* parent)
        : QWidget(parent) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(14, 8 + 8, 12, 8);
        layout->setSpacing(10);
        // An empty child that only reserves a 22 by 22 square in the layout; the header itself
        // paints the shield there.
        auto* mark = new QWidget(this);
        mark->setFixedSize(22, 22);
        layout->addWidget(mark);
        mark_ = mark;
        auto* name = new QLabel(QStringLiteral("Castovane"), this);
        QFont headline = name->font();
        headline.setBold(true);
        headline.setPointSizeF(headline.pointSizeF() * 1.1);
        name->setFont(headline);
        QPalette palette = name->palette();
        palette.setColor(QPalette::WindowText, Theme::textPrimary());
        name->setPalette(palette);
        layout->addWidget(name, 1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The geometry is in the header's own coordinates, so the shield lands where the layout
        // put the mark without any shifting.
        const QRectF rect = mark_->geometry();
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::safeGradient(rect));
        painter.drawPath(Theme::shieldPath(rect));
    }

private:
    QWidget* mark_;
};

// A plain panel filled with a brush.
class Panel final : public QWidget {
public:
    // With chrome set the panel paints the sidebar's gradient, otherwise the flat background of
    // the detail side.
    Panel(bool chrome, QWidget* parent)
        : QWidget(parent)
        , chrome_(chrome) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (chrome_)
            painter.fillRect(rect(), Theme::chromeGradient(rect()));
        else
            painter.fillRect(rect(), Theme::background());
    }

private:
    bool chrome_;
};

} // namespace

// The models and the platform are held by reference and must outlive this widget. Later members
// take earlier ones as parent (the list needs the sidebar, the sidebar the splitter), so the order
// of the members in the class must stay as it is.
ContentView::ContentView(AppModel& model, SystemExtensionManager& extensions, PlatformServices& platform,
                         QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , extensions_(extensions)
    , platform_(platform)
    , splitter_(new QSplitter(Qt::Horizontal, this))
    , sidebar_(new Panel(true, splitter_))
    , list_(new QListWidget(sidebar_))
    , footer_(new StatusFooter(model, sidebar_))
    , detail_(new Panel(false, splitter_))
    , detailLayout_(new QVBoxLayout(detail_)) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(splitter_);

    auto* sidebarLayout = new QVBoxLayout(sidebar_);
    sidebarLayout->setContentsMargins(0, 0, 0, 0);
    sidebarLayout->setSpacing(0);
    sidebarLayout->addWidget(new BrandHeader(sidebar_));
    sidebarLayout->addWidget(list_, 1);
    sidebarLayout->addWidget(footer_);
    sidebar_->setMinimumWidth(sidebarMinimumWidth);
    sidebar_->setMaximumWidth(sidebarMaximumWidth);

    list_->setFrameShape(QFrame::NoFrame);
    list_->setIconSize(QSize(18, 18));
    // Reached with Tab, moved with the arrow keys; the chosen row is outlined while the list has the focus.
    list_->setFocusPolicy(Qt::StrongFocus);
    list_->setAccessibleName(tr("Sections"));
    list_->setStyleSheet(QStringLiteral("QListWidget { background: transparent; outline: 0; }"
                                        "QListWidget::item { padding: 3px 6px; margin: 1px 8px;"
                                        " border-radius: 6px; color: white; border: 1px solid transparent; }"
                                        "QListWidget::item:selected { background: rgba(255,255,255,0.12); }"
                                        "QListWidget::item:selected:focus { border: 1px solid "
                                        "rgba(255,255,255,0.55); }"
                                        "QListWidget::item:hover:!selected { background: "
                                        "rgba(255,255,255,0.05); }"));
    // Rows are added in the order of allSections, so a row number is also an index into it. The
    // row handler below and setSelection both rely on this.
    for (AppSection section : allSections) {
        auto* item =
            new QListWidgetItem(Symbols::icon(symbol(section), Theme::safe()), title(section), list_);
        item->setData(Qt::UserRole, symbol(section));
        item->setSizeHint(QSize(0, 32));
    }
    // Done before the signal is connected, so this first row does not reach setSelection. The
    // first screen comes from showScreen below, which uses the initial value of selection_.
    list_->setCurrentRow(0);
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        // The list reports row -1 when it has no current row; the check keeps that from being used
        // as an index.
        if (row >= 0 && row < static_cast<int>(allSections.size())) setSelection(allSections[row]);
    });

    detailLayout_->setContentsMargins(0, 0, 0, 0);
    splitter_->addWidget(sidebar_);
    splitter_->addWidget(detail_);
    // Index 0 is the sidebar and 1 the detail panel: extra width goes to the detail panel, and
    // neither can be dragged shut.
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setCollapsible(0, false);
    splitter_->setCollapsible(1, false);
    splitter_->setHandleWidth(1);
    // These act as proportions of the width there is; the sidebar's limits of 200 and 260 still
    // hold.
    splitter_->setSizes({sidebarIdealWidth, 1000});
    showScreen();

    connect(&model_.definitions(), &DefinitionsModel::showingUpdateSheetChanged, this,
            &ContentView::syncUpdateSheet);
    connect(&model_, &AppModel::selectedFindingChanged, this, &ContentView::syncFindingSheet);
    // The model may already want a sheet before the connections above exist, and no signal would
    // come for it, so both are checked once here.
    syncUpdateSheet();
    syncFindingSheet();
}

// Choosing the shown section again does nothing, so its screen keeps its state. The signal goes
// out last, when currentScreen already returns the new screen.
void ContentView::setSelection(AppSection section) {
    if (section == selection_) return;
    selection_ = section;
    const int row =
        static_cast<int>(std::find(allSections.begin(), allSections.end(), section) - allSections.begin());
    if (list_->currentRow() != row) {
        // The row is moved only when the change did not come from the list. The blocker keeps that
        // move from being reported as a new choice.
        const QSignalBlocker blocker(list_);
        list_->setCurrentRow(row);
    }
    showScreen();
    Q_EMIT selectionChanged(section);
}

// Each screen is a child of the detail panel, which owns it until showScreen disposes of it. The
// callbacks capture this view or refer to the model, so both must outlive the screen.
QWidget* ContentView::makeScreen(AppSection section) {
    switch (section) {
    case AppSection::dashboard:
        // The dashboard can switch sections itself: its callback runs setSelection, which replaces
        // the dashboard while its own code may still be on the call stack.
        return new DashboardView(
            dashboardModels(model_), platform_, [this](AppSection chosen) { setSelection(chosen); }, detail_);
    case AppSection::scan:
        return new ScanView(model_.scanSession(), model_.settingsModel(), findingActions(model_), platform_,
                            detail_);
    case AppSection::system:
        return new SystemView(
            model_.inspection(),
            [this](const avcore::Finding& finding) { model_.setSelectedFinding(finding); }, detail_);
    case AppSection::inspector:
        return new BinaryInspectorView(model_.inspection(), platform_, detail_);
    case AppSection::quarantine:
        return new QuarantineView(model_.vault(), restoreAction(model_), detail_);
    case AppSection::realtime:
        return new RealTimeView(model_.protection(), model_.settingsModel(), extensions_, platform_, detail_);
    case AppSection::reports:
        return new ReportsView(model_.scanSession(), detail_);
    case AppSection::settings:
        return new SettingsView(model_.settingsModel(), model_.definitions(), platform_, detail_);
    }
    // Reached only by a value that matches no case above. With no default label, a compiler can
    // still warn when a new section lacks its case.
    return new PlaceholderView(title(section), detail_);
}

void ContentView::showScreen() {
    if (screen_) {
        // Taken out now, deleted once control is back in the event loop (the old screen may be the caller).
        detailLayout_->removeWidget(screen_);
        // Until its deferred deletion the old screen is still a child of the panel and would stay
        // visible without this.
        screen_->hide();
        screen_->deleteLater();
    }
    screen_ = makeScreen(selection_);
    screen_->setObjectName(QStringLiteral("screen.") + title(selection_));
    detailLayout_->addWidget(screen_);
    screen_->show();
}

// May be called at any time: it opens a sheet only when none is open, and closes one only when the
// model no longer wants it.
void ContentView::syncUpdateSheet() {
    if (model_.definitions().showingUpdateSheet()) {
        if (updateSheet_) return;
        updateSheet_ = new UpdateProgressView(model_.definitions(), this);
        updateSheet_->setAttribute(Qt::WA_DeleteOnClose);
        connect(updateSheet_, &QDialog::finished, this, [this] {
            // The pointer is cleared before the model is told. If that brings syncUpdateSheet back
            // in, it finds no sheet and does not close this one a second time.
            updateSheet_ = nullptr;
            model_.definitions().setShowingUpdateSheet(false);
        });
        // Unlike exec, open returns at once, so the sheet's end is learnt from the finished
        // signal.
        updateSheet_->open();
        updateSheet_->raise();
    } else if (updateSheet_) {
        auto* sheet = updateSheet_.data();
        // Closing runs the finished handler inside the call, so the member is emptied first and
        // the local pointer is used to reach the sheet.
        updateSheet_ = nullptr;
        sheet->close();
    }
}

// One call can both close and open. With finding A shown and B selected, A's sheet is closed and
// B's opened; with A selected again, the open sheet is left as it is; with nothing selected, it is
// only closed.
void ContentView::syncFindingSheet() {
    const auto& finding = model_.selectedFinding();
    if (findingSheet_ && (!finding || finding->id != shownFinding_)) {
        // Closing must not clear a newer selection: the old sheet lets go of its connection first.
        auto* sheet = findingSheet_.data();
        findingSheet_ = nullptr;
        sheet->disconnect(this);
        sheet->close();
    }
    // Past this line there is a finding and no open sheet, so the finding can be dereferenced
    // below. The stored id has a meaning only while a sheet is open.
    if (!finding || findingSheet_) return;
    shownFinding_ = finding->id;
    findingSheet_ = new FindingDetailView(*finding, model_.vault(), findingActions(model_), platform_, this);
    findingSheet_->setAttribute(Qt::WA_DeleteOnClose);
    // Runs when the user closes the sheet, not when a newer selection replaces it. Clearing the
    // selection brings the model back in line with the screen.
    connect(findingSheet_, &QDialog::finished, this, [this] {
        findingSheet_ = nullptr;
        model_.setSelectedFinding(std::nullopt);
    });
    findingSheet_->open();
    // The update sheet stays on top when both are shown.
    if (updateSheet_) updateSheet_->raise();
}

} // namespace glimmerhold

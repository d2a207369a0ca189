/*
 * Builds the tray menu, whose actions call the models, and keeps it current. Model signals all
 * lead to refresh, which reads the present values again and sets the status line, the scan item,
 * the switch and the icon from them. The icon is made later, by the first showInTray call that
 * finds a tray, so refresh also has to work without one.
 */
#include "Glimmerhold/Shell/MenuBarView.hpp"

#include "Glimmerhold/Kit/PlatformServices.hpp"
#include "Glimmerhold/Kit/Symbols.hpp"
#include "Glimmerhold/Kit/Theme.hpp"
#include "Glimmerhold/Model/Formatters.hpp"

#include <QAction>
#include <QFontMetrics>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

namespace glimmerhold {

MenuBarView::MenuBarView(AppModel& model, PlatformServices& platform, QWidget& window, QObject* parent)
    : QObject(parent)
    , model_(model)
    , platform_(platform)
    , window_(&window)
    , menu_(std::make_unique<QMenu>()) {
    menu_->setToolTipsVisible(true);
    status_ = menu_->addAction(QString());
    status_->setEnabled(false);
    menu_->addSeparator();
    scan_ = menu_->addAction(tr("Quick Scan"));
    update_ = menu_->addAction(tr("Update Definitions"));
    realtime_ = menu_->addAction(tr("Real-Time Protection"));
    realtime_->setCheckable(true);
    menu_->addSeparator();
    open_ = menu_->addAction(tr("Open ") + QStringLiteral("Castovane"));
    quit_ = menu_->addAction(tr("Quit"));

    connect(scan_, &QAction::triggered, this, [this] {
        model_.startScan(avcore::ScanKind::quick, model_.rootsFor(avcore::ScanKind::quick));
        activate();
    });
    connect(update_, &QAction::triggered, this, [this] { model_.definitions().startUpdate(); });
    // The toggled signal also fires when code sets the check mark, which is why refresh blocks it.
    // Refreshing here puts the mark right even if the request changed nothing and no model signal
    // follows.
    connect(realtime_, &QAction::toggled, this, [this](bool on) {
        model_.protection().setRealtimeProtection(on);
        refresh();
    });
    connect(open_, &QAction::triggered, this, [this] { activate(); });
    connect(quit_, &QAction::triggered, this, [this] { platform_.quit(); });

    // The three signals must share one signature, or the braced list has no common type.
    for (auto signal :
         {&AppModel::statusMessageChanged, &AppModel::scanPhaseChanged, &AppModel::lastReportChanged})
        connect(&model_, signal, this, &MenuBarView::refresh);
    connect(&model_.protection(), &ProtectionModel::realtimeActiveChanged, this, &MenuBarView::refresh);
    refresh();
}

// Members are destroyed before the QObject base deletes its children, so without this the menu
// would go while the icon still pointed to it. Without a tray the pointer is null and the delete
// does nothing.
MenuBarView::~MenuBarView() {
    // The icon refers to the menu: it goes first.
    delete tray_;
}

QString MenuBarView::iconSymbol(const ProtectionStatus& status) {
    switch (status.kind) {
    case ProtectionStatus::Kind::protectedClean:
        return QStringLiteral("shield.lefthalf.filled");
    case ProtectionStatus::Kind::scanning:
        return QStringLiteral("shield.lefthalf.filled.badge.checkmark");
    case ProtectionStatus::Kind::threatsFound:
        return QStringLiteral("exclamationmark.shield.fill");
    }
    // Reached only by a value outside the cases above.
    return {};
}

bool MenuBarView::showInTray() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        qInfo("No system tray on this desktop: the main window is the only interface.");
        return false;
    }
    if (!tray_) {
        tray_ = new QSystemTrayIcon(this);
        tray_->setContextMenu(menu_.get());
        tray_->setToolTip(QStringLiteral("Castovane"));
        connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // Other reasons, such as the right click that opens the menu, do not bring the window
            // forward.
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) activate();
        });
        // Gives the new icon its picture before it is shown.
        refresh();
    }
    tray_->show();
    return true;
}

void MenuBarView::refresh() {
    // The status line is bounded so a long message never widens the menu: elided, whole in its tooltip.
    const QString status = Format::visibleLine(model_.statusMessage());
    status_->setText(QFontMetrics(menu_->font()).elidedText(status, Qt::ElideRight, statusWidth));
    status_->setToolTip(status);
    const bool scanning = model_.scanPhase() == AppModel::ScanPhase::scanning;
    scan_->setText(scanning ? tr("Scanning…") : tr("Quick Scan"));
    scan_->setEnabled(!scanning);
    {
        // Shows what runs, not what was asked for: a switch that did not take springs back.
        const QSignalBlocker blocker(realtime_);
        realtime_->setChecked(model_.protection().realtimeActive());
    }
    // Drawn in the status colour, which reads on light and dark panels alike.
    const auto protection = model_.protectionStatus();
    const QString symbol = iconSymbol(protection);
    // The icon is redrawn only for a new symbol, or when it has no picture yet: the constructor's
    // refresh has already stored symbol_ by the time the tray is made, so comparing names alone
    // would leave the icon empty.
    if (symbol != symbol_ || (tray_ && tray_->icon().isNull())) {
        symbol_ = symbol;
        if (tray_) tray_->setIcon(Symbols::icon(symbol_, Theme::color(protection)));
    }
}

void MenuBarView::activate() {
    // The pointer turns null when the window is destroyed, and the request is then dropped.
    if (window_) platform_.bringForward(*window_);
}

} // namespace glimmerhold

// The main window's content: a sidebar (brand header, the eight sections, the status footer) beside the
// screen of the chosen section, and the two sheets the model asks for. A section's screen is made when
// it is chosen and thrown away when another is.
#pragma once

#include "Glimmerhold/Kit/AppSection.hpp"
#include "Glimmerhold/Model/AppModel.hpp"
#include "Glimmerhold/Screens/FindingDetailView.hpp"
#include "Glimmerhold/Screens/UpdateProgressView.hpp"

#include <QPointer>
#include <QWidget>

class QListWidget;
class QSplitter;
class QVBoxLayout;

namespace glimmerhold {

class PlatformServices;
class SystemExtensionManager;
class StatusFooter;

class ContentView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int sidebarMinimumWidth = 200;
    static constexpr int sidebarIdealWidth = 220;
    static constexpr int sidebarMaximumWidth = 260;

    ContentView(AppModel& model, SystemExtensionManager& extensions, PlatformServices& platform,
                QWidget* parent = nullptr);

    AppSection selection() const { return selection_; }
    void setSelection(AppSection section);

    QListWidget* sidebarList() const { return list_; }
    QWidget* sidebar() const { return sidebar_; }
    QSplitter* splitter() const { return splitter_; }
    StatusFooter* statusFooter() const { return footer_; }
    // The shown section's screen.
    QWidget* currentScreen() const { return screen_; }
    UpdateProgressView* updateSheet() const { return updateSheet_; }
    FindingDetailView* findingSheet() const { return findingSheet_; }

Q_SIGNALS:
    void selectionChanged(glimmerhold::AppSection section);

private:
    QWidget* makeScreen(AppSection section);
    void showScreen();
    void syncUpdateSheet();
    void syncFindingSheet();

    AppModel& model_;
    SystemExtensionManager& extensions_;
    PlatformServices& platform_;
    AppSection selection_ = AppSection::dashboard;
    QSplitter* splitter_;
    QWidget* sidebar_;
    QListWidget* list_;
    StatusFooter* footer_;
    QWidget* detail_;
    QVBoxLayout* detailLayout_;
    QWidget* screen_ = nullptr;
    QPointer<UpdateProgressView> updateSheet_;
    QPointer<FindingDetailView> findingSheet_;
    avcore::Uuid shownFinding_;
};

} // namespace glimmerhold

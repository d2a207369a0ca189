// The Inspector section: the user picks one file and the model investigates it without running it. The
// screen shows a spinner while that runs, and then the report: a verdict header, the reasons, a card for
// a Windows executable, the binary's facts, its suspicious capabilities, and groups (closed at first)
// of linked libraries, imported symbols and the disassembly.
#pragma once

#include "Glimmerhold/Model/InspectionModel.hpp"

#include <QWidget>
#include <map>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace glimmerhold {

class Disclosure;
class PlatformServices;
namespace ScreenKit {
class Card;
}

class BinaryInspectorView final : public QWidget {
    Q_OBJECT
public:
    BinaryInspectorView(InspectionModel& model, PlatformServices& platform, QWidget* parent = nullptr);

    QPushButton* openButton() const { return open_; }
    QWidget* currentContent() const;
    QWidget* emptyState() const { return empty_; }
    QWidget* busyState() const { return busy_; }
    QScrollArea* reportArea() const { return reportArea_; }

    // What the shown report holds, for looking at it from outside.
    QLabel* verdictTitle() const { return verdictTitle_; }
    QLabel* fileNameLabel() const { return fileName_; }
    // The cards by title, in order.
    QStringList cardTitles() const;
    // The key and value rows of a card, in order.
    std::vector<std::pair<QString, QString>> cardRows(const QString& title) const;
    // The other lines of a card (reasons, imports, notes), in order.
    QStringList cardLines(const QString& title) const;
    std::vector<Disclosure*> disclosures() const { return disclosures_; }
    // The lines listed in a disclosure (not the disassembly's text).
    QStringList disclosureLines(const Disclosure* group) const;
    QPlainTextEdit* disassembly() const { return disassembly_; }

    // "7.35 / 8.0  ⚠︎ packed"; the mark from 7.2.
    static QString entropyText(double entropy);

private:
    void refresh();
    void chooseFile();
    void showReport(const avcore::StaticReport& report);
    ScreenKit::Card* infoCard(const QString& title);
    void kv(ScreenKit::Card* card, const QString& key, const QString& value);
    void line(ScreenKit::Card* card, QWidget* widget, const QString& text);
    Disclosure* disclosure(const QString& title);

    InspectionModel& model_;
    PlatformServices& platform_;
    QPushButton* open_;
    QStackedWidget* content_;
    QWidget* empty_;
    QWidget* busy_;
    QScrollArea* reportArea_;
    QWidget* reportBody_ = nullptr;
    QVBoxLayout* reportLayout_ = nullptr;
    QLabel* verdictTitle_ = nullptr;
    QLabel* fileName_ = nullptr;
    std::vector<std::pair<QString, ScreenKit::Card*>> cards_;
    std::map<const ScreenKit::Card*, std::vector<std::pair<QString, QString>>> rows_;
    std::map<const ScreenKit::Card*, QStringList> lines_;
    std::vector<Disclosure*> disclosures_;
    std::map<const Disclosure*, QStringList> disclosureLines_;
    QPlainTextEdit* disassembly_ = nullptr;
};

} // namespace glimmerhold

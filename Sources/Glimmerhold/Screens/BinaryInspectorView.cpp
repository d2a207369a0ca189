/*
 * Lets the user pick a file, has the model analyse it and shows the resulting static report.
 * Choosing a file only starts the analysis; the model's signals then lead to refresh(), which
 * picks the empty, busy or report page from the model's state. Each report page is built anew by
 * showReport(), and its helpers need the body and layout created at its start. While they add
 * widgets, the helpers also record the titles and texts shown, and the query methods at the end
 * answer from those records rather than from the widgets.
 */
#include "Glimmerhold/Screens/BinaryInspectorView.hpp"

#include "AVCore/Static/StaticReport.hpp"

#include "Glimmerhold/Kit/Disclosure.hpp"
#include "Glimmerhold/Kit/PlatformServices.hpp"
#include "Glimmerhold/Kit/ScoreColors.hpp"
#include "Glimmerhold/Kit/ScorePill.hpp"
#include "Glimmerhold/Kit/ScreenKit.hpp"
#include "Glimmerhold/Kit/Symbols.hpp"
#include "Glimmerhold/Kit/TextStyles.hpp"
#include "Glimmerhold/Kit/Theme.hpp"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace glimmerhold {

namespace {

// Compared with a figure out of 8.0; a value equal to the limit already counts as packed.
constexpr double packedEntropy = 7.2;
// The three limits bound how many entries are drawn, so a file with thousands of symbols does not
// create thousands of labels.
constexpr std::size_t importedDLLsShown = 8;
constexpr std::size_t librariesShown = 40;
constexpr std::size_t symbolsShown = 60;

// U+26A0 and the text-presentation selector U+FE0E: the sign drawn as text, not as a coloured emoji.
const QString warningSign = QStringLiteral("\u26A0\uFE0E");

// fromStdString() reads the bytes as UTF-8.
QString text(const std::string& value) {
    return QString::fromStdString(value);
}

QString signatureText(avcore::SignatureStatus status) {
    switch (status) {
    case avcore::SignatureStatus::valid:
        return QStringLiteral("valid");
    case avcore::SignatureStatus::unsignedCode:
        return QStringLiteral("unsigned ") + warningSign;
    case avcore::SignatureStatus::invalid:
        return QStringLiteral("invalid ") + warningSign;
    case avcore::SignatureStatus::error:
        return QStringLiteral("n/a");
    }
    // Reached for a value outside the enumerators, which reads the same as an error.
    return QStringLiteral("n/a");
}

QWidget* symbolLine(const QString& lineText, const QString& symbolName, const QFont& font,
                    const QColor& color, QWidget* parent) {
    auto* line = new QWidget(parent);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // Sized from the font so the symbol fits one line of text, and aligned to the top so it stays
    // beside the first line when the label wraps.
    layout->addWidget(ScreenKit::symbol(symbolName, color, QFontMetrics(font).height() - 2, line), 0,
                      Qt::AlignTop);
    auto* label = ScreenKit::label(lineText, font, color, line);
    label->setWordWrap(true);
    layout->addWidget(label, 1);
    return line;
}

} // namespace

// Gives "6.10 / 8.0" for 6.1 and adds the sign and "packed" for 7.35. The comparison uses the
// unrounded value, so 7.196 prints as 7.20 without the mark.
QString BinaryInspectorView::entropyText(double entropy) {
    const QString suffix =
        entropy >= packedEntropy ? QStringLiteral("  ") + warningSign + QStringLiteral(" packed") : QString();
    // Locale-independent: "7.35" whatever the user's decimal separator.
    return QString::asprintf("%.2f / 8.0", entropy) + suffix;
}

// The model is held by reference and has to outlive the view. The three pages name content_ as
// their parent, so content_ must be declared before them in the class.
BinaryInspectorView::BinaryInspectorView(InspectionModel& model, PlatformServices& platform, QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , platform_(platform)
    , open_(ScreenKit::prominentButton(tr("Open Binary…"), QStringLiteral("folder"), this))
    , content_(new QStackedWidget(this))
    , empty_(new QWidget(content_))
    , busy_(new QWidget(content_))
    , reportArea_(new QScrollArea(content_)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ScreenKit::navigationTitle(QStringLiteral("Binary Inspector"), this));

    auto* header = new ScreenKit::Header(QStringLiteral("scope"), tr("Binary Inspector"),
                                         tr("Static analysis & disassembly of any executable"), this);
    header->addTrailing(open_);
    layout->addWidget(header);
    layout->addWidget(ScreenKit::divider(this));

    ScreenKit::fillEmptyState(
        empty_,
        {.symbol = QStringLiteral("doc.viewfinder"),
         .title = tr("Open a binary to inspect it"),
         .detail = tr(
             "Parses the Mach-O, scores it, and disassembles the code — to investigate suspicious files.")});

    auto* busyLayout = new QVBoxLayout(busy_);
    busyLayout->addStretch(1);
    auto* spinner = new QProgressBar(busy_);
    // An equal minimum and maximum of 0 turns the bar into a moving busy indicator, since no
    // progress figure is shown.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(220);
    busyLayout->addWidget(spinner, 0, Qt::AlignHCenter);
    auto* analysing = ScreenKit::label(tr("Analyzing…"), TextStyle::body(), Theme::textSecondary(), busy_);
    analysing->setObjectName(QStringLiteral("busyText"));
    busyLayout->addWidget(analysing, 0, Qt::AlignHCenter);
    busyLayout->addStretch(1);

    reportArea_->setWidgetResizable(true);
    reportArea_->setFrameShape(QFrame::NoFrame);
    // Without sideways scrolling the body has to fit the viewport's width, which is why the longer
    // texts in the cards wrap.
    reportArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    reportArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    reportArea_->viewport()->setAutoFillBackground(false);

    content_->addWidget(empty_);
    content_->addWidget(busy_);
    content_->addWidget(reportArea_);
    layout->addWidget(content_, 1);

    connect(open_, &QPushButton::clicked, this, &BinaryInspectorView::chooseFile);
    // Both signals lead to the same method, which reads the whole state from the model, so the
    // order in which they arrive does not decide the final page.
    connect(&model_, &InspectionModel::inspectorBusyChanged, this, &BinaryInspectorView::refresh);
    connect(&model_, &InspectionModel::inspectorReportChanged, this, &BinaryInspectorView::refresh);
    // Picks the first page at once, as the model may already hold a report or be busy when the
    // view is created.
    refresh();
}

void BinaryInspectorView::chooseFile() {
    const auto chosen = platform_.chooseItem(window(), PanelChoice::file, tr("Inspect"));
    // Without a choice the page on show stays as it is.
    if (!chosen) return;
    // Nothing is drawn here; the page changes when the model signals.
    model_.inspectBinary(std::filesystem::path(chosen->toStdString()));
}

QWidget* BinaryInspectorView::currentContent() const {
    return content_->currentWidget();
}

void BinaryInspectorView::refresh() {
    // The button is off while an analysis runs, so a second one cannot be started from it.
    open_->setEnabled(!model_.inspectorBusy());
    // Busy is tested first, so a report still stored from an earlier file is not shown during a
    // new analysis.
    if (model_.inspectorBusy()) {
        content_->setCurrentWidget(busy_);
        return;
    }
    const auto& stored = model_.inspectorReport();
    // There are two levels to test: a stored result may exist without a report in it, and that
    // also gives the empty page.
    if (stored && stored->report) {
        showReport(*stored->report);
        content_->setCurrentWidget(reportArea_);
    } else {
        content_->setCurrentWidget(empty_);
    }
}

// Appends the card to the report body and records it, so cards_ keeps the order on screen. The
// body owns the card; cards_ holds a plain pointer.
ScreenKit::Card* BinaryInspectorView::infoCard(const QString& title) {
    auto* card = new ScreenKit::Card(title, 12, 12, 6, reportBody_);
    card->setObjectName(QStringLiteral("card:") + title);
    reportLayout_->addWidget(card);
    cards_.emplace_back(title, card);
    return card;
}

void BinaryInspectorView::kv(ScreenKit::Card* card, const QString& key, const QString& value) {
    auto* row = new QHBoxLayout;
    row->addWidget(ScreenKit::label(key, TextStyle::body(), Theme::textSecondary(), card));
    // The stretch pushes the value to the right edge of the card.
    row->addStretch(1);
    auto* shown =
        ScreenKit::label(value, TextStyle::monospaced(TextStyle::callout()), Theme::textPrimary(), card);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(shown);
    card->content()->addLayout(row);
    // The first row of a card creates its entry; a card without such rows has none, which
    // cardRows() allows for.
    rows_[card].emplace_back(key, value);
}

// The text comes separately because the widget may be a composite, such as a symbolLine(), that
// offers no text of its own to read back.
void BinaryInspectorView::line(ScreenKit::Card* card, QWidget* widget, const QString& lineText) {
    card->content()->addWidget(widget);
    lines_[card] << lineText;
}

// Returns an empty group for the caller to fill. The body owns it, and disclosures_ keeps the
// order of creation.
Disclosure* BinaryInspectorView::disclosure(const QString& title) {
    auto* group = new Disclosure(title, reportBody_);
    reportLayout_->addWidget(group);
    disclosures_.push_back(group);
    return group;
}

// Replaces the whole report body. The old one is deleted first, the new one is filled without a
// parent and is handed to the scroll area at the end. Sections whose data is missing are left out,
// apart from the verdict and the "Binary" card, which every report gets.
void BinaryInspectorView::showReport(const avcore::StaticReport& report) {
    // Each report is drawn afresh, so its groups start closed.
    delete reportArea_->takeWidget();
    // These records hold, or are keyed by, pointers into the body just deleted. Left in place they
    // would dangle, and a new card allocated at an old address would inherit the old card's rows.
    // verdictTitle_ and fileName_ need no reset because both are assigned again below.
    cards_.clear();
    rows_.clear();
    lines_.clear();
    disclosures_.clear();
    disclosureLines_.clear();
    // Created further down only when there is disassembly text, so null means the current report
    // has none.
    disassembly_ = nullptr;
    reportBody_ = new QWidget;
    reportBody_->setAutoFillBackground(false);
    reportLayout_ = new QVBoxLayout(reportBody_);
    reportLayout_->setContentsMargins(16, 16, 16, 16);
    reportLayout_->setSpacing(16);

    const QString fileName = QFileInfo(text(report.path)).fileName();
    const auto& analysis = report.analysis;
    const auto& pe = report.pe;
    // A PE record may be present for a file that is not a PE, so both are tested; where isPE is
    // true, pe can be dereferenced.
    const bool isPE = pe && pe->isPE;

    auto* verdict = new QHBoxLayout;
    verdict->setSpacing(12);
    auto* heading = new QVBoxLayout;
    // With a finding, the score sets the pill and the title's colour and the threat class gives
    // the title's words; without one, a seal and a fixed title take their place.
    if (report.finding) {
        const auto& finding = *report.finding;
        auto* pill = new ScorePill(finding.score, avcore::verdictFromScore(finding.score), reportBody_);
        // The pill serves as a plain badge here, so it takes no keyboard focus and shows no
        // clickable cursor.
        pill->setFocusPolicy(Qt::NoFocus);
        pill->setCursor(Qt::ArrowCursor);
        verdict->addWidget(pill);
        const auto label = avcore::label(finding.threatClass);
        // The length is passed along with the data, so the label need not end in a null character.
        verdictTitle_ =
            ScreenKit::label(QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size())),
                             TextStyle::bold(TextStyle::title3()), scoreColor(finding.score), reportBody_);
    } else {
        verdict->addWidget(
            ScreenKit::symbol(QStringLiteral("checkmark.seal.fill"), Theme::safe(), 30, reportBody_));
        verdictTitle_ = ScreenKit::label(tr("No static red flags"), TextStyle::bold(TextStyle::title3()),
                                         Theme::safe(), reportBody_);
    }
    verdictTitle_->setObjectName(QStringLiteral("verdictTitle"));
    fileName_ = ScreenKit::label(fileName, TextStyle::callout(), Theme::textSecondary(), reportBody_);
    heading->setSpacing(2);
    // This stretch and the one below the file name centre the two lines vertically beside the pill
    // or seal.
    heading->addStretch(1);
    heading->addWidget(verdictTitle_);
    heading->addWidget(fileName_);
    heading->addStretch(1);
    verdict->addLayout(heading);
    verdict->addStretch(1);
    reportLayout_->addLayout(verdict);

    // A finding may carry no signals; the card is then left out instead of standing empty.
    if (report.finding && !report.finding->signals.empty()) {
        auto* card = infoCard(QStringLiteral("Why flagged"));
        for (const auto& signal : report.finding->signals)
            line(card,
                 symbolLine(text(signal), QStringLiteral("exclamationmark.triangle"), TextStyle::callout(),
                            Theme::textPrimary(), card),
                 text(signal));
    }

    // An extra card for Windows programs; the general "Binary" card still follows it.
    if (isPE) {
        auto* card = infoCard(QStringLiteral("Windows Binary (Wine risk)"));
        kv(card, QStringLiteral("Type"),
           QStringLiteral("PE ") + (pe->isDLL ? QStringLiteral("DLL") : QStringLiteral("EXE")) +
               QStringLiteral(" • ") + text(pe->subsystem));
        kv(card, QStringLiteral("Architecture"), text(pe->machine));
        if (!pe->importedDLLs.empty()) {
            QStringList shown;
            // With 12 imported DLLs the first 8 are listed, and the line gives no total.
            for (std::size_t i = 0; i < pe->importedDLLs.size() && i < importedDLLsShown; ++i)
                shown << text(pe->importedDLLs[i]);
            const QString imports = QStringLiteral("Imports: ") + shown.join(QStringLiteral(", "));
            auto* label = ScreenKit::label(imports, TextStyle::monospaced(TextStyle::caption()),
                                           Theme::textSecondary(), card);
            label->setWordWrap(true);
            line(card, label, imports);
        }
        const QString risk =
            QStringLiteral("Windows malware can run on Linux via Wine/CrossOver and damage your files.");
        line(card,
             symbolLine(risk, QStringLiteral("exclamationmark.triangle"), TextStyle::caption(),
                        Theme::warning(), card),
             risk);
    }

    // An ELF file (this platform's programs and libraries) fills the rows a Mach-O file fills, with
    // "Stripped" where Mach-O has "Encrypted".
    const avcore::ElfAnalysis* elf = report.elf && report.elf->isELF ? &*report.elf : nullptr;
    {
        auto* card = infoCard(QStringLiteral("Binary"));
        QString type;
        // The formats are asked in a fixed order, Mach-O, ELF, then PE, and the first match names
        // the type. The rows below follow the same order, so they describe the same format.
        if (analysis.isMachO)
            type = QStringLiteral("Mach-O ") + text(analysis.fileType);
        else if (elf)
            type = QStringLiteral("ELF ") + text(elf->fileType);
        else
            type = isPE ? QStringLiteral("Windows PE") : QStringLiteral("not an executable");
        kv(card, QStringLiteral("Type"), type);
        // The dash remains when none of the readers has an architecture to offer.
        QString architecture = QStringLiteral("—");
        if (analysis.isMachO)
            architecture = text(analysis.arch);
        else if (elf)
            architecture = text(elf->arch);
        else if (pe)
            architecture = text(pe->machine);
        kv(card, QStringLiteral("Architecture"), architecture);
        kv(card, QStringLiteral("Code signature"), signatureText(report.signStatus));
        // The row appears only when a quarantine record exists, so its absence means no recorded
        // origin.
        if (report.quarantine)
            kv(card, QStringLiteral("Origin"),
               QStringLiteral("downloaded via ") + text(report.quarantine->agent));
        if (elf)
            kv(card, QStringLiteral("Stripped"),
               elf->isStripped ? QStringLiteral("yes") : QStringLiteral("no"));
        else
            kv(card, QStringLiteral("Encrypted"),
               analysis.isEncrypted ? QStringLiteral("yes") : QStringLiteral("no"));
        // One figure, from the reader that understood the file: a Windows program's sections are measured
        // by the PE reader alone.
        double maxEntropy = analysis.maxEntropy;
        // Mach-O keeps the figure from analysis, and so does a file that no reader recognised. For
        // an ELF file with elf->maxEntropy at 7.5, the row reads "7.50 / 8.0" with the packed
        // mark.
        if (!analysis.isMachO && elf)
            maxEntropy = elf->maxEntropy;
        else if (!analysis.isMachO && isPE)
            maxEntropy = pe->maxEntropy;
        kv(card, QStringLiteral("Max entropy"), entropyText(maxEntropy));
    }

    // An ELF record takes precedence here and in the two lists below; otherwise the entries come
    // from analysis, which may simply be empty.
    const auto& suspiciousImports = elf ? elf->suspiciousImports : analysis.suspiciousImports;
    if (!suspiciousImports.empty()) {
        auto* card = infoCard(QStringLiteral("Suspicious capabilities"));
        for (const auto& entry : suspiciousImports)
            line(card,
                 symbolLine(text(entry), QStringLiteral("bolt.trianglebadge.exclamationmark"),
                            TextStyle::callout(), Theme::warning(), card),
                 text(entry));
    }

    const QFont listFont = TextStyle::monospaced(TextStyle::caption());
    // Adds one collapsible list, or nothing for an empty one. The title carries the full count
    // while the rows stop at the limit: 150 imported symbols give "Imported symbols (150)" over 60
    // rows.
    const auto listGroup = [&](const QString& title, const std::vector<std::string>& entries,
                               std::size_t shown) {
        if (entries.empty()) return;
        auto* group =
            disclosure(title + QStringLiteral(" (") + QString::number(entries.size()) + QStringLiteral(")"));
        QStringList listed;
        for (std::size_t i = 0; i < entries.size() && i < shown; ++i) {
            listed << text(entries[i]);
            auto* label = ScreenKit::label(listed.back(), listFont, Theme::textSecondary(), group->body());
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            group->content()->addWidget(label);
        }
        // Records the rows drawn, not all entries, so disclosureLines() returns 60 for that
        // example.
        disclosureLines_[group] = listed;
    };
    listGroup(QStringLiteral("Linked libraries"), elf ? elf->linkedLibraries : analysis.linkedLibraries,
              librariesShown);
    listGroup(QStringLiteral("Imported symbols"), elf ? elf->importedSymbols : analysis.importedSymbols,
              symbolsShown);

    if (!report.disassembly.text.empty()) {
        auto* group =
            disclosure(QStringLiteral("Disassembly (") + text(report.disassembly.tool) + QStringLiteral(")"));
        disassembly_ = new QPlainTextEdit(group->body());
        disassembly_->setReadOnly(true);
        // Set after setReadOnly(), which chooses interaction flags of its own; keyboard selection
        // is added so the listing can be selected and copied without a mouse.
        disassembly_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Keeps each line of the listing whole; the editor scrolls sideways itself, which the
        // report area does not.
        disassembly_->setLineWrapMode(QPlainTextEdit::NoWrap);
        disassembly_->setFrameShape(QFrame::NoFrame);
        QFont code = TextStyle::monospaced(TextStyle::sized(11));
        disassembly_->setFont(code);
        QPalette palette = disassembly_->palette();
        palette.setColor(QPalette::Text, Theme::textSecondary());
        palette.setColor(QPalette::Base, Theme::background());
        disassembly_->setPalette(palette);
        // Inside the scrolling body the editor would otherwise settle for a small height.
        disassembly_->setMinimumHeight(360);
        disassembly_->setPlainText(text(report.disassembly.text));
        group->content()->addWidget(disassembly_);
    }

    reportLayout_->addStretch(1);
    // The scroll area takes ownership of the finished body here, and the takeWidget() of the next
    // report takes it back.
    reportArea_->setWidget(reportBody_);
}

QStringList BinaryInspectorView::cardTitles() const {
    QStringList titles;
    for (const auto& [title, card] : cards_)
        titles << title;
    return titles;
}

// Finds the card by its exact title, then looks up its rows. An unknown title and a card without
// key and value rows both give an empty result: "Why flagged" has lines but no rows.
std::vector<std::pair<QString, QString>> BinaryInspectorView::cardRows(const QString& title) const {
    for (const auto& [name, card] : cards_)
        if (name == title) {
            const auto found = rows_.find(card);
            return found == rows_.end() ? std::vector<std::pair<QString, QString>>{} : found->second;
        }
    return {};
}

QStringList BinaryInspectorView::cardLines(const QString& title) const {
    for (const auto& [name, card] : cards_)
        if (name == title) {
            const auto found = lines_.find(card);
            // Uses find() because the method is const and a lookup must not add an entry; a card
            // holding only key and value rows gives an empty list.
            return found == lines_.end() ? QStringList{} : found->second;
        }
    return {};
}

// The pointer serves as a key and is not dereferenced, so a group from an earlier report is simply
// not found. The disassembly group has no entry either and gives an empty list; its text is in
// disassembly_.
QStringList BinaryInspectorView::disclosureLines(const Disclosure* group) const {
    const auto found = disclosureLines_.find(group);
    return found == disclosureLines_.end() ? QStringList{} : found->second;
}

} // namespace glimmerhold

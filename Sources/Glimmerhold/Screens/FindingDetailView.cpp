/*
 * Builds the whole sheet in the constructor from its own copy of a finding: header, cards,
 * buttons, then the connections. Afterwards only the button row changes, when the vault announces
 * a new action and showActionState picks what to show. Quarantine and Delete pass the finding to
 * the callbacks in actions_ and then close the sheet with accept, while Close rejects. The rows of
 * the File card are first collected in fileRows_ and then drawn from it, so fileRows() returns
 * what the card shows.
 */
#include "Glimmerhold/Screens/FindingDetailView.hpp"

#include "Glimmerhold/Kit/PlatformServices.hpp"
#include "Glimmerhold/Kit/ScoreColors.hpp"
#include "Glimmerhold/Kit/ScorePill.hpp"
#include "Glimmerhold/Kit/ScreenKit.hpp"
#include "Glimmerhold/Kit/SelectableText.hpp"
#include "Glimmerhold/Kit/Symbols.hpp"
#include "Glimmerhold/Kit/Tag.hpp"
#include "Glimmerhold/Kit/TextStyles.hpp"
#include "Glimmerhold/Kit/Theme.hpp"
#include "Glimmerhold/Model/Formatters.hpp"
#include "Glimmerhold/Model/VaultModel.hpp"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

namespace glimmerhold {

namespace {

// The size is passed along because a string_view need not end in a null character.
QString fromView(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Only the first letter changes, so "high" becomes "High". The check is needed because an empty
// string has no character 0 to write to.
QString capitalised(QString word) {
    if (!word.isEmpty()) word[0] = word[0].toUpper();
    return word;
}

// A signal or reason: the warning symbol beside the text.
QWidget* reasonLine(const QString& text, const QString& symbolName, const QFont& font, const QColor& color,
                    QWidget* parent) {
    auto* line = new QWidget(parent);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // The symbol is slightly smaller than a line of text, 16 for a line height of 18. It is
    // aligned to the top so that it stays beside the first line when the text wraps.
    const int side = QFontMetrics(font).height() - 2;
    layout->addWidget(ScreenKit::symbol(symbolName, color, side, line), 0, Qt::AlignTop);
    auto* label = ScreenKit::label(text, font, color, line);
    label->setWordWrap(true);
    layout->addWidget(label, 1);
    return line;
}

} // namespace

// The date holds seconds with a fraction, so 1.5 becomes 1500 milliseconds. Rounding keeps a value
// that floating point left just under a whole millisecond from losing that millisecond. The moment
// is then shown in local time.
QString FindingDetailView::detectedText(avcore::Date date) {
    const QLocale locale;
    const auto moment =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(date.unixSeconds() * 1000)));
    // The locale's long time without its time zone: hours, minutes and seconds.
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    // Takes out the zone letters together with the spaces around them: "HH:mm:ss t" becomes
    // "HH:mm:ss".
    timeFormat.remove(QRegularExpression(QStringLiteral("\\s*t+\\s*")));
    return locale.toString(moment.date(), Format::abbreviatedDatePattern(locale)) + QStringLiteral(", ") +
           locale.toString(moment.time(), timeFormat.trimmed());
}

// Members are initialised in the order of their declaration, so finding_ is filled before title_
// reads the name from it; the parameter has been moved from by then. The vault and the platform
// services are kept as references and must outlive the sheet.
FindingDetailView::FindingDetailView(avcore::Finding finding, VaultModel& vault, FindingActions actions,
                                     PlatformServices& platform, QWidget* parent)
    : QDialog(parent)
    , finding_(std::move(finding))
    , vault_(vault)
    , actions_(std::move(actions))
    , platform_(platform)
    , title_(ScreenKit::label(Format::visibleLine(finding_.threatName), TextStyle::bold(TextStyle::title3()),
                              Theme::textPrimary(), this))
    , cards_(new QScrollArea(this))
    , cardColumn_(new QWidget(cards_))
    , reveal_(ScreenKit::button(tr("Show in Folder"), QStringLiteral("magnifyingglass"), this))
    , quarantine_(ScreenKit::button(tr("Quarantine"), QStringLiteral("lock.shield"), this))
    , delete_(ScreenKit::button(tr("Delete"), QStringLiteral("trash"), this))
    , close_(ScreenKit::button(tr("Close"), {}, this))
    , taken_(ScreenKit::label({}, TextStyle::callout(), Theme::textSecondary(), this)) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(Format::visibleLine(finding_.threatName));
    setFixedSize(sheetSize);
    ScreenKit::fillWithBackground(this);
    title_->setObjectName(QStringLiteral("sheetTitle"));

    // Verdict and colour both come from the score, so the symbol, the tags and the pill agree with
    // each other.
    const avcore::Verdict verdict = avcore::verdictFromScore(finding_.score);
    const QColor scored = scoreColor(finding_.score);
    const QString classLabel = fromView(avcore::label(finding_.threatClass));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 22, 22, 22);
    layout->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    header->addWidget(ScreenKit::symbol(fromView(avcore::symbol(finding_.threatClass)), scored, 40, this));
    auto* heading = new QVBoxLayout;
    heading->setSpacing(2);
    heading->addWidget(title_);
    auto* tags = new QHBoxLayout;
    tags->setSpacing(6);
    tags->addWidget(new Tag(classLabel, scored, this));
    tags->addWidget(new Tag(capitalised(verdictWord(verdict)), scored, this));
    tags->addWidget(new Tag(kindText(finding_.kind), Theme::textSecondary(), this));
    tags->addStretch(1);
    heading->addLayout(tags);
    header->addLayout(heading, 1);
    auto* pill = new ScorePill(finding_.score, verdict, this);
    // The pill is for display here and no click on it is connected, so it is left out of the Tab
    // order and keeps the plain arrow cursor.
    pill->setFocusPolicy(Qt::NoFocus);
    pill->setCursor(Qt::ArrowCursor);
    header->addWidget(pill);
    layout->addLayout(header);
    layout->addWidget(ScreenKit::divider(this));

    // This layout must be in place before the first addCard, which adds to it through
    // cardColumn_->layout().
    auto* column = new QVBoxLayout(cardColumn_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    const QColor secondary = Theme::textSecondary();
    // Signals take precedence: the detail text appears only when there are none. With neither,
    // Location is the first card.
    if (!finding_.signals.empty()) {
        auto* card = addCard(QStringLiteral("Why this was flagged"));
        for (const auto& signal : finding_.signals)
            card->content()->addWidget(reasonLine(Format::visibleLine(signal),
                                                  QStringLiteral("exclamationmark.triangle.fill"),
                                                  TextStyle::callout(), secondary, card));
    } else if (finding_.detail) {
        auto* card = addCard(QStringLiteral("Details"));
        auto* text =
            ScreenKit::label(Format::visibleLine(*finding_.detail), TextStyle::callout(), secondary, card);
        text->setWordWrap(true);
        card->content()->addWidget(text);
    }
    auto* location = addCard(QStringLiteral("Location"));
    location->content()->addWidget(new SelectableText(Format::visibleLine(finding_.path),
                                                      TextStyle::monospaced(TextStyle::callout()), secondary,
                                                      Qt::AlignLeft, location));

    // A score of 87 reads "87 / 100", followed by the verdict's word in brackets. Size and SHA-256
    // are left out when the finding lacks them, so the card has four to six rows.
    fileRows_.emplace_back(QStringLiteral("Threat class"), classLabel);
    fileRows_.emplace_back(QStringLiteral("Confidence"), QString::number(finding_.score) +
                                                             QStringLiteral(" / 100 (") +
                                                             verdictWord(verdict) + QStringLiteral(")"));
    fileRows_.emplace_back(QStringLiteral("Detection"), kindText(finding_.kind));
    if (finding_.fileSize)
        fileRows_.emplace_back(QStringLiteral("Size"), Format::byteCount(*finding_.fileSize));
    if (finding_.sha256)
        fileRows_.emplace_back(QStringLiteral("SHA-256"), QString::fromStdString(*finding_.sha256));
    fileRows_.emplace_back(QStringLiteral("Detected"), detectedText(finding_.detectedAt));
    auto* file = addCard(QStringLiteral("File"));
    // The value gets three parts of the spare width against one for the spacer, which leaves most
    // of the line to long values such as the hash.
    for (const auto& [name, value] : fileRows_) {
        auto* row = new QHBoxLayout;
        row->addWidget(ScreenKit::label(name, TextStyle::body(), secondary, file), 0, Qt::AlignTop);
        row->addStretch(1);
        row->addWidget(new SelectableText(value, TextStyle::monospaced(TextStyle::callout()),
                                          Theme::textPrimary(), Qt::AlignRight, file),
                       3);
        file->content()->addLayout(row);
    }
    // Keeps the cards at the top when they do not fill the height.
    column->addStretch(1);

    cards_->setWidget(cardColumn_);
    // The column follows the viewport's width, so long text wraps. Without this it could run out
    // of sight, as the horizontal scroll bar is off.
    cards_->setWidgetResizable(true);
    cards_->setFrameShape(QFrame::NoFrame);
    cards_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    cards_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    cards_->viewport()->setAutoFillBackground(false);
    // This has to come after setWidget, which turns the background filling of the widget on.
    cardColumn_->setAutoFillBackground(false);
    layout->addWidget(cards_, 1);
    layout->addWidget(ScreenKit::divider(this));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addWidget(reveal_);
    buttons->addWidget(quarantine_);
    buttons->addWidget(delete_);
    buttons->addWidget(taken_);
    buttons->addStretch(1);
    buttons->addWidget(close_);
    layout->addLayout(buttons);
    // The palette colours only the text. The icon is drawn in a colour of its own and has to be
    // made again to match.
    QPalette destructive = delete_->palette();
    destructive.setColor(QPalette::ButtonText, Theme::danger());
    delete_->setPalette(destructive);
    delete_->setIcon(Symbols::icon(QStringLiteral("trash"), Theme::danger()));

    // Return belongs to Close alone: no other button is a default, even when it has the focus.
    for (auto* button : {reveal_, quarantine_, delete_})
        button->setAutoDefault(false);
    // Push buttons in a QDialog are auto-default from the start, which is why the others had to be
    // switched off one by one.
    close_->setAutoDefault(true);
    close_->setDefault(true);

    // Uses the path as stored, not the visibleLine text that the Location card displays.
    connect(reveal_, &QPushButton::clicked, this,
            [this] { platform_.reveal(QString::fromStdString(finding_.path)); });
    // The callback runs before accept, while the sheet that owns the finding is still open. It
    // returns nothing, so the sheet closes whatever came of the action. Both callbacks must be
    // set, because calling an empty std::function throws.
    connect(quarantine_, &QPushButton::clicked, this, [this] {
        actions_.quarantine(finding_);
        accept();
    });
    connect(delete_, &QPushButton::clicked, this, [this] {
        actions_.deleteFile(finding_);
        accept();
    });
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    connect(&vault_, &VaultModel::actionsTakenChanged, this, &FindingDetailView::showActionState);
    // An action may have been taken before the sheet was opened, and no signal would tell of that.
    showActionState();
    close_->setFocus();
}

// There are three outcomes. With an action on record, the label replaces the two buttons; with
// none, the buttons show if offersFileActions allows them; otherwise neither the buttons nor the
// label are visible. The label's text is set only in the first case, as it is hidden in the
// others.
void FindingDetailView::showActionState() {
    const auto taken = vault_.actionTaken(finding_.id);
    const bool offered = !taken && offersFileActions(finding_);
    quarantine_->setVisible(offered);
    delete_->setVisible(offered);
    taken_->setVisible(taken.has_value());
    if (taken) taken_->setText(*taken == FileAction::deleteFile ? tr("Deleted") : tr("Moved to quarantine"));
}

// The card is a child of the column widget, which owns it; cardList_ only keeps pointers in the
// order of the calls. The object name joins a prefix and the title, as in "card:File".
ScreenKit::Card* FindingDetailView::addCard(const QString& title) {
    auto* card = new ScreenKit::Card(title, 10, 12, 6, cardColumn_);
    card->setObjectName(QStringLiteral("card:") + title);
    cardColumn_->layout()->addWidget(card);
    cardList_.push_back(card);
    return card;
}

std::vector<ScreenKit::Card*> FindingDetailView::cardList() const {
    return cardList_;
}

std::vector<std::pair<QString, QString>> FindingDetailView::fileRows() const {
    return fileRows_;
}

} // namespace glimmerhold

// The definition update sheet: the update's state as an icon, a title, a progress bar or message and its
// buttons. "Try Again" after a failure starts the update again; "Hide" (while it runs) and "Close" (once it
// is over) only close the sheet, and Escape counts as either. The update itself goes on when hidden.
#pragma once

#include "Glimmerhold/Model/DefinitionsModel.hpp"

#include <QDialog>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QVariantAnimation;

namespace glimmerhold {

class SymbolView;

class UpdateProgressView final : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 420;
    static constexpr int progressSteps = 1000;

    explicit UpdateProgressView(DefinitionsModel& model, QWidget* parent = nullptr);

    // The title for a state: "Downloading virus definitions…", "Almost there…", "Update failed",
    // "Definitions updated" or "Up to date".
    static QString title(const UpdateState& state, bool succeeded);
    // The whole percentage under a determinate bar ("42%"), truncated toward zero; none without a finite
    // fraction.
    static std::optional<QString> percentText(const UpdateState& state);
    // The bar's value in 0...progressSteps (a fraction above 1 fills it), or none for a busy bar.
    static std::optional<int> barValue(const UpdateState& state);

    SymbolView* icon() const { return icon_; }
    QLabel* titleLabel() const { return title_; }
    QProgressBar* progressBar() const { return bar_; }
    QLabel* percentLabel() const { return percent_; }
    QLabel* captionLabel() const { return caption_; }
    QLabel* messageLabel() const { return message_; }
    QPushButton* retryButton() const { return retry_; }
    QPushButton* closeButton() const { return close_; }
    bool pulsing() const { return pulsing_; }

private:
    void refresh();
    void setPulsing(bool on);

    DefinitionsModel& model_;
    SymbolView* icon_;
    QLabel* title_;
    QProgressBar* bar_;
    QLabel* percent_;
    QLabel* caption_;
    QLabel* message_;
    QPushButton* retry_;
    QPushButton* close_;
    QVariantAnimation* pulse_;
    bool pulsing_ = false;
};

} // namespace glimmerhold

// The cover over the main window while the definitions load: the scanning shield, the product name and
// tagline, a spinning indicator and the model's current loading step. It never ends itself.
#pragma once

#include "Glimmerhold/Kit/BusyIndicator.hpp"
#include "Glimmerhold/Model/AppModel.hpp"

#include <QWidget>

class QLabel;
class QPropertyAnimation;
class QVariantAnimation;

namespace glimmerhold {

class ShieldView;

class SplashView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int taglineMaximumWidth = 360;

    explicit SplashView(AppModel& model, QWidget* parent = nullptr);

    ShieldView* shield() const { return shield_; }
    QLabel* nameLabel() const { return name_; }
    QLabel* taglineLabel() const { return tagline_; }
    QLabel* detailLabel() const { return detail_; }
    QWidget* content() const { return content_; }
    QPropertyAnimation* entrance() const { return entrance_; }
    // Ends the entrance at once, at full opacity (before the whole splash fades out).
    void finishEntrance();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    AppModel& model_;
    QWidget* content_;
    ShieldView* shield_;
    QLabel* name_;
    QLabel* tagline_;
    QLabel* detail_;
    QPropertyAnimation* entrance_ = nullptr;
    bool appeared_ = false;
};

} // namespace glimmerhold

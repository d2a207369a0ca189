// The dashboard's own pieces: a Banner (a tinted, outlined strip with an icon, two lines of text and its
// buttons), an ActionCard (a large painted button with a symbol, a title and a subtitle) and a StatTile (a
// symbol beside a value that counts to each new number, and its label).
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QWidget>
#include <functional>

class QHBoxLayout;
class QLabel;
class QVariantAnimation;

namespace glimmerhold {

class SymbolView;

class Banner final : public QWidget {
    Q_OBJECT
public:
    Banner(const QColor& tint, const QString& symbol, const QString& firstLine, QWidget* parent = nullptr);

    const QColor& tint() const { return tint_; }
    QLabel* firstLine() const { return first_; }
    QLabel* secondLine() const { return second_; }
    // Buttons go to the trailing end, in the order added.
    void addButton(QAbstractButton* button);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor tint_;
    QLabel* first_;
    QLabel* second_;
    QHBoxLayout* buttons_;
};

class ActionCard final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr QSize cardSize{150, 120};

    ActionCard(const QString& title, const QString& subtitle, const QString& symbol, const QColor& tint,
               QWidget* parent = nullptr);

    const QString& title() const { return title_; }
    const QString& subtitle() const { return subtitle_; }
    void setSubtitle(const QString& subtitle);
    const QString& symbol() const { return symbol_; }
    const QColor& tint() const { return tint_; }
    QSize sizeHint() const override { return cardSize; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateAccessibleName();

    QString title_;
    QString subtitle_;
    QString symbol_;
    QColor tint_;
};

class StatTile final : public QWidget {
    Q_OBJECT
public:
    // format writes a count as the tile shows it.
    StatTile(const QString& label, const QString& symbol, std::function<QString(qint64)> format,
             QWidget* parent = nullptr);

    const QString& label() const { return label_; }
    // Counts from the shown number to value when animations are on; jumps there otherwise.
    void setValue(qint64 value);
    qint64 value() const { return value_; }
    // The text shown now (mid-count while it eases).
    QString valueText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void display(qint64 value);

    QString label_;
    std::function<QString(qint64)> format_;
    QLabel* valueLabel_;
    QVariantAnimation* count_;
    qint64 value_ = 0;
    bool hasValue_ = false;
};

} // namespace glimmerhold

// The desktop as the window's tests and the application benchmarks see it: it records what it was asked
// to do and answers each file panel with the next prepared answer.
#pragma once

#include "Glimmerhold/Kit/PlatformServices.hpp"

#include <QUrl>
#include <QWidget>
#include <optional>
#include <vector>

namespace glimmerhold::testing {

class RecordingPlatform final : public PlatformServices {
public:
    void showHelp() override { ++helps; }
    void bringForward(QWidget& window) override {
        ++forwards;
        window.show();
    }
    void openUrl(const QUrl& url) override { urls.push_back(url); }
    void quit() override { ++quits; }
    // Answers each panel with the next of panelAnswers (nothing, as a cancel, once they run out).
    std::optional<QString> chooseItem(QWidget*, PanelChoice choice, const QString& prompt) override {
        panels.push_back({choice, prompt});
        if (panelAnswers.empty()) return std::nullopt;
        const bool given = panelAnswers.front().has_value();
        const QString answer = panelAnswers.front().value_or(QString());
        panelAnswers.erase(panelAnswers.begin());
        return given ? std::optional<QString>(answer) : std::nullopt;
    }
    void reveal(const QString& path) override { revealed.push_back(path); }

    struct Panel {
        PanelChoice choice;
        QString prompt;
        bool operator==(const Panel&) const = default;
    };
    int helps = 0, forwards = 0, quits = 0;
    std::vector<QUrl> urls;
    std::vector<Panel> panels;
    std::vector<std::optional<QString>> panelAnswers;
    std::vector<QString> revealed;
};

} // namespace glimmerhold::testing

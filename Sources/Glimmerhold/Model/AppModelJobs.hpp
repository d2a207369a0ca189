// How the model's operations hand work to its queues and take the result back on the main thread; only
// for the model's own source files.
#pragma once

#include "Glimmerhold/Model/AppModel.hpp"

#include <QMetaObject>
#include <memory>

namespace glimmerhold {

template <typename Work, typename Then>
void AppModel::runOn(WorkQueue& queue, Work work, Then then) {
    queue.post(
        [this, work = std::move(work), then = std::make_shared<Then>(std::move(then))](std::stop_token stop) {
            auto result = std::make_shared<decltype(work(stop))>(work(stop));
            if (stop.stop_requested()) return;
            QMetaObject::invokeMethod(
                this, [then, result] { (*then)(std::move(*result)); }, Qt::QueuedConnection);
        });
}

template <typename Work, typename Then>
void AppModel::onEngine(Work work, Then then) {
    runOn(*engineQueue_, std::move(work), std::move(then));
}

template <typename Work, typename Then>
void AppModel::inBackground(Work work, Then then) {
    runOn(*background_, std::move(work), std::move(then));
}

} // namespace glimmerhold

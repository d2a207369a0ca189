// How a model hands work to a queue and takes the result back on the main thread. The result reaches
// then(result) through the context object's event loop, so it is dropped when the context is gone by
// then; the queue must be stopped before the context is destroyed.
#pragma once

#include "Glimmerhold/Model/WorkQueue.hpp"

#include <QMetaObject>
#include <QObject>
#include <memory>
#include <stop_token>

namespace glimmerhold {

template <typename Work, typename Then>
void postJob(QObject* context, WorkQueue& queue, Work work, Then then) {
    queue.post([context, work = std::move(work),
                then = std::make_shared<Then>(std::move(then))](std::stop_token stop) {
        auto result = std::make_shared<decltype(work(stop))>(work(stop));
        if (stop.stop_requested()) return;
        QMetaObject::invokeMethod(
            context, [then, result] { (*then)(std::move(*result)); }, Qt::QueuedConnection);
    });
}

} // namespace glimmerhold

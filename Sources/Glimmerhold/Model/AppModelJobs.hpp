// How the model's operations hand work to its queues and take the result back on the main thread; only
// for the model's own source files.
#pragma once

#include "Glimmerhold/Model/AppModel.hpp"
#include "Glimmerhold/Model/ModelJobs.hpp"

namespace glimmerhold {

template <typename Work, typename Then>
void AppModel::runOn(WorkQueue& queue, Work work, Then then) {
    postJob(this, queue, std::move(work), std::move(then));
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

// The screens' actions as the application model carries them out: the composition root hands these to
// the screens together with the feature models they show.
#pragma once

#include "Glimmerhold/Model/AppModel.hpp"
#include "Glimmerhold/Screens/DashboardView.hpp"
#include "Glimmerhold/Screens/FindingActions.hpp"

namespace glimmerhold {

FindingActions findingActions(AppModel& model);
RestoreAction restoreAction(AppModel& model);
// The application model's feature models that the dashboard shows.
DashboardView::Models dashboardModels(AppModel& model);

} // namespace glimmerhold

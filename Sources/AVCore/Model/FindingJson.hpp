// The JSON form of a finding, as reports and the quarantine's records store it.
#pragma once

#include "AVCore/Model/Finding.hpp"
#include "AVCore/Util/Json.hpp"

namespace avcore {

json::Value toJson(const Finding& finding);
// Tolerant of records written before threatClass, score and signals existed; throws json::DecodeError.
Finding findingFromJson(const json::Value& value);

} // namespace avcore

// The interface of a heuristic inspector of the running system: a display title and one inspection that
// returns findings. Inspections never fail: what cannot be read gives fewer findings. The engines run
// each inspector on its own thread, so inspect() is synchronous.
#pragma once

#include "AVCore/Model/Finding.hpp"

#include <string>
#include <vector>

namespace avcore {

class Inspector {
public:
    virtual ~Inspector() = default;
    virtual std::string title() const = 0;
    virtual std::vector<Finding> inspect() = 0;
};

} // namespace avcore

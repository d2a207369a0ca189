// How hard a scan may work: turns the machine's thermal state and power-saving mode into a pressure
// level, and the pressure into the number of files evaluated at once and a pause between collected
// results. Every call asks for the current pressure; the machine's own is a reading at most
// `pressureReadingLifetime` old.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace avcore {

class ResourceGovernor {
public:
    enum class Pressure { normal = 0, elevated = 1, critical = 2 };

    // Where the pressure comes from; empty means the machine's own (machinePressure("/sys")).
    using PressureSource = std::function<Pressure()>;

    static constexpr std::uint64_t elevatedPauseNanos = 20'000'000;
    static constexpr std::uint64_t criticalPauseNanos = 200'000'000;
    static constexpr std::chrono::milliseconds pressureReadingLifetime{500};

    // The pressure of the machine whose kernel /sys folder is sysRoot, as currentPressure(sysRoot) reads
    // it; one reading serves every call for pressureReadingLifetime (a throttled scan asks after every
    // file, and a reading takes a few hundred microseconds on a machine with many zones). Copies share
    // the reading.
    static PressureSource machinePressure(std::filesystem::path sysRoot);

    // baseConcurrency is raised to at least 1.
    ResourceGovernor(bool throttleEnabled, int baseConcurrency, PressureSource pressure = {});

    // The case of a raw value, none for values other than 0, 1 and 2.
    static std::optional<Pressure> pressureFromRawValue(int rawValue);

    // The machine's pressure: a serious thermal state is elevated, a critical one critical; otherwise
    // power saving switched on is elevated and off normal. The thermal state is read first, so a critical
    // machine in power-saving mode is critical. Without an argument: this machine's, through one shared
    // machinePressure("/sys"); with sysRoot (the kernel's /sys folder): read there now.
    static Pressure currentPressure();
    static Pressure currentPressure(const std::filesystem::path& sysRoot);

    // Without throttling, the base; otherwise the base when normal, half of it (at least 1) when elevated,
    // 1 when critical.
    int concurrency() const;
    // Without throttling, 0; otherwise 0 when normal, 20 ms when elevated, 200 ms when critical.
    std::uint64_t throttleNanos() const;

    bool throttleEnabled() const { return throttleEnabled_; }
    int baseConcurrency() const { return baseConcurrency_; }

private:
    Pressure pressure() const;

    bool throttleEnabled_;
    int baseConcurrency_;
    PressureSource pressure_;
};

} // namespace avcore

// Build-time tool: writes the application's six short system sounds as 16-bit mono PCM WAV files into
// the folder given: Pop, Glass, Sosumi, Submarine, Basso and Tink. Each is a few sine partials under a
// short attack and an exponential decay, so they are ours and small.
//
// Usage: make-system-sounds <folder>

#include "tools/CommandLine.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int sampleRate = 44100;
constexpr double pi = 3.14159265358979323846;

struct Partial {
    double frequency;    // Hz at the start
    double endFrequency; // Hz at the end (a sweep when different)
    double amplitude;
};

struct Voice {
    const char* name;
    double seconds;
    double decay; // per second
    std::vector<Partial> partials;
};

// Adds up the partials for each sample, shapes the sum and scales it to 16 bits. A voice of 0.5 s
// gives 22050 samples.
std::vector<std::int16_t> render(const Voice& voice) {
    const auto count = static_cast<std::size_t>(voice.seconds * sampleRate);
    std::vector<std::int16_t> samples(count);
    std::vector<double> phase(voice.partials.size(), 0.0);
    const double attack = 0.004;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        const double progress = t / voice.seconds;
        double value = 0;
        for (std::size_t p = 0; p < voice.partials.size(); ++p) {
            const auto& partial = voice.partials[p];
            const double frequency =
                partial.frequency + (partial.endFrequency - partial.frequency) * progress;
            // The phase is summed step by step because the frequency moves. Multiplying the
            // current frequency by the elapsed time instead would overshoot the sweep: 620 to 380
            // Hz would end near 140 Hz.
            phase[p] += 2 * pi * frequency / sampleRate;
            value += partial.amplitude * std::sin(phase[p]);
        }
        // The attack rises from zero over 4 ms so that the start does not click; the decay already
        // runs during it.
        const double envelope = std::min(1.0, t / attack) * std::exp(-voice.decay * t);
        // The decay alone does not reach zero: 0.8 s at 4 per second leaves about 4 percent.
        // Ramping down the last 10 ms keeps the end from clicking.
        const double fadeOut = std::min(1.0, (voice.seconds - t) / 0.01);
        // Nothing clamps the result, so a voice's amplitudes must stay near a sum of 1, which
        // peaks at about 19660; a sum above 1.66 could leave the 16-bit range.
        samples[i] = static_cast<std::int16_t>(std::lround(value * envelope * fadeOut * 0.6 * 32767));
    }
    return samples;
}

void put32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

void put16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>(value >> 8));
}

std::string wav(const std::vector<std::int16_t>& samples) {
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::string out;
    out.reserve(44 + dataBytes);
    out += "RIFF";
    // The RIFF size leaves out its own tag and length field, 8 of the 44 header bytes: 22050
    // samples give 36 + 44100 = 44136.
    put32(out, 36 + dataBytes);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 1); // PCM
    put16(out, 1); // mono
    put32(out, sampleRate);
    // Bytes per second, then bytes per frame and bits per sample; they must stay in step with the
    // mono 16-bit samples written below.
    put32(out, sampleRate * 2);
    put16(out, 2);
    put16(out, 16);
    out += "data";
    put32(out, dataBytes);
    for (auto sample : samples)
        put16(out, static_cast<std::uint16_t>(sample));
    return out;
}

} // namespace

int main(int argc, char** argv) {
    std::filesystem::path folder;
    castovane::tools::CommandLine commandLine("make-system-sounds", "make-system-sounds <folder>");
    commandLine.argument("folder", folder);
    if (const auto status = commandLine.parse(argc, argv)) return *status;
    if (folder.empty()) {
        std::fprintf(stderr, "make-system-sounds: the folder is missing\n");
        return 2;
    }
    const std::vector<Voice> voices = {
        {"Pop", 0.12, 40, {{620, 380, 0.9}, {1240, 760, 0.1}}},
        {"Glass", 0.9, 5, {{1568, 1568, 0.5}, {2349, 2349, 0.3}, {3136, 3136, 0.2}}},
        {"Sosumi", 0.5, 8, {{880, 880, 0.5}, {1320, 1320, 0.3}, {660, 660, 0.2}}},
        {"Submarine", 0.8, 4, {{440, 420, 0.7}, {880, 840, 0.2}, {1320, 1260, 0.1}}},
        {"Basso", 0.45, 7, {{110, 100, 0.6}, {220, 200, 0.3}, {330, 300, 0.1}}},
        {"Tink", 0.15, 30, {{2637, 2637, 0.8}, {5274, 5274, 0.2}}},
    };
    std::error_code error;
    // The error is not examined here: without a folder the stream below cannot open, and its check
    // reports that.
    std::filesystem::create_directories(folder, error);
    for (const auto& voice : voices) {
        const auto target = folder / (std::string(voice.name) + ".wav");
        // Each sound is written under a dotted name in the same folder and renamed once complete,
        // so a failed write leaves no partial file under the final name.
        const auto temporary = folder / (std::string(".") + voice.name + ".wav.part");
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            const auto bytes = wav(render(voice));
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            // Closing flushes what is still buffered, so a full disk may show only now; the check
            // has to follow it.
            out.close();
            if (!out) {
                std::fprintf(stderr, "make-system-sounds: cannot write %s\n", temporary.c_str());
                return 1;
            }
        }
        std::filesystem::rename(temporary, target, error);
        if (error) {
            std::fprintf(stderr, "make-system-sounds: cannot write %s: %s\n", target.c_str(),
                         error.message().c_str());
            return 1;
        }
    }
    return 0;
}

// The command line of a benchmark or build-time program: named options bound to variables, flags and the
// words that follow them. A value that does not convert in full, an unknown option or a missing value is
// refused with one line on standard error and status 2; --help prints the usage and ends with status 0.
#pragma once

#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

namespace castovane::tools {

class CommandLine {
public:
    // The program name starts every message; the usage is what --help prints after "usage: ".
    CommandLine(std::string program, std::string usage);

    // "--name VALUE" or "--name=VALUE". The target keeps its value unless the option is given; given
    // again, the last one holds.
    template <class T>
    CommandLine& option(std::string name, T& into) {
        return add(std::move(name), true, [&into](std::string_view text) { return convert(text, into); });
    }
    // As above, with the value bounded: numbers outside [lowest, highest] are refused.
    template <class T>
    CommandLine& option(std::string name, T& into, std::type_identity_t<T> lowest,
                        std::type_identity_t<T> highest) {
        return add(std::move(name), true,
                   boundedSetter<T>(lowest, highest, [&into](T value) { into = value; }));
    }
    template <class T>
    CommandLine& option(std::string name, std::optional<T>& into, std::type_identity_t<T> lowest,
                        std::type_identity_t<T> highest) {
        return add(std::move(name), true,
                   boundedSetter<T>(lowest, highest, [&into](T value) { into = value; }));
    }
    // Repeatable: every value is appended.
    template <class T>
    CommandLine& option(std::string name, std::vector<T>& into) {
        return add(std::move(name), true, [&into](std::string_view text) {
            T value{};
            if (auto problem = convert(text, value)) return problem;
            into.push_back(std::move(value));
            return std::optional<std::string>();
        });
    }
    // "--name" alone sets the target to the given value.
    CommandLine& flag(std::string name, bool& into, bool value = true);

    // The words that are not options, in order: each one fills the next argument; the optional list
    // takes whatever is left (without it, a word left over is refused). "--" ends the options.
    template <class T>
    CommandLine& argument(std::string name, T& into) {
        arguments_.push_back(
            {std::move(name), [&into](std::string_view text) { return convert(text, into); }});
        return *this;
    }
    template <class T>
    CommandLine& argument(std::string name, T& into, std::type_identity_t<T> lowest,
                          std::type_identity_t<T> highest) {
        arguments_.push_back(
            {std::move(name), boundedSetter<T>(lowest, highest, [&into](T value) { into = value; })});
        return *this;
    }
    template <class T>
    CommandLine& rest(std::vector<T>& into) {
        rest_ = [&into](std::string_view text) {
            T value{};
            if (auto problem = convert(text, value)) return problem;
            into.push_back(std::move(value));
            return std::optional<std::string>();
        };
        return *this;
    }

    // Words beginning with the prefix ("--benchmark_") are left for a library to read: see passedOn().
    CommandLine& passOn(std::string prefix);

    // Empty when the program goes on; otherwise the status it ends with, the message already printed.
    std::optional<int> parse(int argc, char** argv);

    // The program's own name followed by the words kept for a library, as an argc/argv pair expects them.
    std::vector<char*>& passedOn() { return passedOn_; }

    // The conversions: the whole text, nothing else. A problem comes back as the end of a sentence that
    // begins with the option's name.
    static std::optional<std::string> convert(std::string_view text, std::string& into);
    static std::optional<std::string> convert(std::string_view text, std::filesystem::path& into);
    static std::optional<std::string> convert(std::string_view text, double& into);
    template <std::integral T>
    requires(!std::same_as<T, bool>) static std::optional<std::string> convert(std::string_view text,
                                                                               T& into) {
        T value{};
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error == std::errc::result_out_of_range) return quoted(text) + " is out of range";
        if (error != std::errc() || end != text.data() + text.size() || text.empty())
            return quoted(text) +
                   (std::is_signed_v<T> ? " is not a whole number" : " is not a whole number from 0 up");
        into = value;
        return std::nullopt;
    }
    template <class T>
    static std::optional<std::string> convert(std::string_view text, std::optional<T>& into) {
        T value{};
        if (auto problem = convert(text, value)) return problem;
        into = std::move(value);
        return std::nullopt;
    }

private:
    using Setter = std::function<std::optional<std::string>(std::string_view)>;
    struct Named {
        std::string name;
        bool takesValue;
        Setter set;
    };
    struct Positional {
        std::string name;
        Setter set;
    };

    CommandLine& add(std::string name, bool takesValue, Setter set);
    template <class T>
    static Setter boundedSetter(T lowest, T highest, std::function<void(T)> store) {
        return [lowest, highest, store](std::string_view text) {
            T value{};
            if (auto problem = convert(text, value)) return problem;
            if (value < lowest || value > highest)
                return std::optional<std::string>(quoted(text) + " is outside " + describe(lowest) + " to " +
                                                  describe(highest));
            store(value);
            return std::optional<std::string>();
        };
    }
    int refuse(const std::string& message) const;
    static std::string quoted(std::string_view text);
    template <class T>
    static std::string describe(T value) {
        if constexpr (std::is_floating_point_v<T>) {
            char buffer[64];
            const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
            return std::string(buffer, end);
        } else {
            return std::to_string(value);
        }
    }

    std::string program_;
    std::string usage_;
    std::vector<Named> named_;
    std::vector<Positional> arguments_;
    Setter rest_;
    std::vector<std::string> passOnPrefixes_;
    std::vector<char*> passedOn_;
};

} // namespace castovane::tools

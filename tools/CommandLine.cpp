/*
 * Turns argv into typed settings through setters registered before parsing. Options, positional
 * arguments and an optional handler for the remaining words each supply a setter that returns a
 * problem text or nothing, and the first problem stops parsing. The result is empty when the
 * program should go on, otherwise it is the exit code: 0 after help, 2 after a refusal. Words
 * handled before a stop have already changed their targets.
 */
#include "tools/CommandLine.hpp"

#include <cstdio>

namespace castovane::tools {

CommandLine::CommandLine(std::string program, std::string usage)
    : program_(std::move(program))
    , usage_(std::move(usage)) {}

// The setter keeps a reference to the target, so the target must outlive parsing.
CommandLine& CommandLine::flag(std::string name, bool& into, bool value) {
    return add(std::move(name), false, [&into, value](std::string_view) {
        into = value;
        return std::optional<std::string>();
    });
}

CommandLine& CommandLine::passOn(std::string prefix) {
    passOnPrefixes_.push_back(std::move(prefix));
    return *this;
}

CommandLine& CommandLine::add(std::string name, bool takesValue, Setter set) {
    named_.push_back({std::move(name), takesValue, std::move(set)});
    return *this;
}

std::optional<int> CommandLine::parse(int argc, char** argv) {
    // The program name comes first, so the forwarded words form an argument vector of their own.
    passedOn_.assign(argv, argv + (argc > 0 ? 1 : 0));
    std::size_t nextArgument = 0;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        // A lone "-" counts as positional, as does every word after "--".
        const bool looksLikeOption = !optionsEnded && word.size() > 1 && word[0] == '-';
        if (!looksLikeOption) {
            if (nextArgument < arguments_.size()) {
                const auto& argument = arguments_[nextArgument++];
                if (const auto problem = argument.set(word)) return refuse(argument.name + ": " + *problem);
            } else if (rest_) {
                if (const auto problem = rest_(word)) return refuse(*problem);
            } else {
                return refuse("unexpected argument " + quoted(word));
            }
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        if (word == "--help" || word == "-h") {
            std::printf("usage: %s\n", usage_.c_str());
            return 0;
        }
        // Prefixes are tried before registered options and so win over them. Only this word is
        // forwarded; a value in the next word is parsed here as usual.
        bool passed = false;
        for (const auto& prefix : passOnPrefixes_)
            passed = passed || word.starts_with(prefix);
        if (passed) {
            passedOn_.push_back(argv[i]);
            continue;
        }
        // Only the first "=" splits: "--out=a=b" gives the name "--out" and the value "a=b".
        const auto equals = word.find('=');
        const std::string_view name = word.substr(0, equals);
        const Named* option = nullptr;
        for (const auto& candidate : named_)
            if (candidate.name == name) option = &candidate;
        if (!option) return refuse("unknown option " + std::string(name));
        std::string_view value;
        if (!option->takesValue) {
            if (equals != std::string_view::npos) return refuse(option->name + " takes no value");
        } else if (equals != std::string_view::npos) {
            value = word.substr(equals + 1);
        } else if (i + 1 < argc) {
            // The next word is taken as it stands, even if it starts with "-".
            value = argv[++i];
        } else {
            return refuse(option->name + " needs a value");
        }
        if (const auto problem = option->set(value)) return refuse(option->name + ": " + *problem);
    }
    return std::nullopt;
}

int CommandLine::refuse(const std::string& message) const {
    std::fprintf(stderr, "%s: %s\n", program_.c_str(), message.c_str());
    return 2;
}

std::string CommandLine::quoted(std::string_view text) {
    std::string out = "\"";
    // Control characters become "?" to keep the message on one line. Without the cast, bytes from
    // 0x80 up would be negative where char is signed, and be replaced too.
    for (const char c : text)
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    return out + "\"";
}

std::optional<std::string> CommandLine::convert(std::string_view text, std::string& into) {
    into = text;
    return std::nullopt;
}

std::optional<std::string> CommandLine::convert(std::string_view text, std::filesystem::path& into) {
    if (text.empty()) return std::string("an empty path");
    into = text;
    return std::nullopt;
}

std::optional<std::string> CommandLine::convert(std::string_view text, double& into) {
    double value = 0;
    // The whole text must be consumed, so "1.5x" is refused. "inf" and "nan" do parse, hence the
    // finiteness check. The target changes only on success.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || !std::isfinite(value))
        return quoted(text) + " is not a number";
    into = value;
    return std::nullopt;
}

} // namespace castovane::tools

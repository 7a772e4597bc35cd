/*
 * Splits a command's arguments into positional words, flags and valued options, and refuses any
 * "--" word the command does not list. The constructor classifies the arguments once; Flag, Value,
 * Values and the code page queries then only read the stored containers. ParseInteger checks
 * whole-number arguments against a range. Every failure is a UsageError, so main prints the help
 * and exits 2.
 */
#include "tools/tarnis/options.h"

#include <algorithm>
#include <charconv>

namespace tarnis::tool {

Options::Options(const std::vector<std::string>& args, const std::vector<std::string>& flags,
                 const std::vector<std::string>& valued) {
    const auto known = [](const std::vector<std::string>& list, const std::string& name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A word shorter than two characters, or one not starting with "--", is positional. So "-"
        // and negative numbers such as "-5" stay positional, while a bare "--" has to be listed or
        // it is refused.
        if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            positional_.push_back(arg);
        } else if (known(flags, arg)) {
            flags_[arg] = true;
        } else if (known(valued, arg)) {
            // The value is simply the next word, even one that starts with "--": "--filter
            // --deleted" takes "--deleted" as the filter.
            if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
            // Repeats append rather than replace, so Values keeps them in order and Value gives
            // the last one.
            values_[arg].push_back(args[++i]);
        } else {
            throw UsageError("unknown option " + arg);
        }
    }
}

void Options::ExpectPositional(size_t count, const char* what) const {
    if (positional_.size() != count) throw UsageError(std::string("expected ") + what);
}

std::optional<std::string> Options::Value(const std::string& name) const {
    const auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    // The last value wins: "--codepage 437 --codepage 850" gives 850.
    return it->second.back();
}

std::vector<std::string> Options::Values(const std::string& name) const {
    const auto it = values_.find(name);
    return it == values_.end() ? std::vector<std::string>() : it->second;
}

TCodePage Options::CodePage() const {
    // Without the option the page is 850. An unlisted name is refused only here, when it is asked
    // for, not while the arguments are parsed.
    const std::string page = Value("--codepage").value_or("850");
    if (page == "850") return TCodePage::CP850;
    if (page == "1252") return TCodePage::CP1252;
    if (page == "437") return TCodePage::CP437;
    if (page == "latin1") return TCodePage::Latin1;
    throw UsageError("--codepage must be 850, 1252, 437 or latin1");
}

std::optional<TCodePage> Options::GivenCodePage() const {
    // Going through CodePage means an invalid name is refused here as well.
    if (!Value("--codepage")) return std::nullopt;
    return CodePage();
}

long ParseInteger(const std::string& text, long low, long high, const char* what) {
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed and lie within [low, high]. "12x" fails because end stops at
    // 'x', and text too large for a long fails through the error code.
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        throw UsageError(std::string("invalid ") + what + ": " + text);
    return value;
}

} // namespace tarnis::tool

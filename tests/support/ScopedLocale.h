#pragma once
// Sets the process's C locale (LC_ALL) for a scope and puts the one before it
// back when it goes. Needs neither Qt nor a child process.

#include <clocale>
#include <string>

namespace testing_support {

class ScopedLocale {
public:
    // Remembers the locale and changes nothing yet.
    ScopedLocale() : previous_(std::setlocale(LC_ALL, nullptr)) {}
    // Remembers the locale, then sets `name` as Set does.
    explicit ScopedLocale(const std::string& name) : ScopedLocale() { Set(name); }
    ~ScopedLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

    // Sets the locale `name`; false, with the locale unchanged, when there is
    // no such locale.
    bool Set(const std::string& name)
    {
        active_ = std::setlocale(LC_ALL, name.c_str()) != nullptr;
        return active_;
    }

    // Whether the last Set took effect.
    bool active() const { return active_; }

private:
    std::string previous_;
    bool active_ = false;
};

}  // namespace testing_support

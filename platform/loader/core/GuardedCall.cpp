// The guarded call, the same on every system: arm, call, copy the text,
// disarm, and turn a caught fault or exception into a LibraryFault. The
// backend (GuardBackend.h) arms the guard and catches the faults.

#include "loader/Guard.h"

#include <cxxabi.h>

#include <cstring>
#include <exception>
#include <string>
#include <type_traits>

#include "GuardBackend.h"
#include "LibraryCode.h"

namespace {

using loader::TextEntry;

// Runs the callable with the guard armed; false when a fault ended it, with
// the fault's words in text. The callable must hold no object that needs
// destroying, since a fault skips the rest of it.
template <typename Callable>
bool Guarded(TextEntry entry, std::string& text, Callable&& callable)
{
    using Target = std::remove_reference_t<Callable>;
    return loader::guard::RunGuarded([](void* context) { (*static_cast<Target*>(context))(); }, &callable, entry, text);
}

// Copies length bytes of the library's text into a string of ours. The
// string is made outside the guard; only the copy runs guarded.
std::string CopyText(TextEntry entry, const char* text, std::size_t length)
{
    std::string copy(length, '\0');
    std::string fault;
    if (length > 0 && !Guarded(entry, fault, [&] { std::memcpy(copy.data(), text, length); }))
        throw loader::LibraryFault(fault);
    return copy;
}

// Holds the exception object a library threw until it is released, and
// releases it under the guard, since its destructor is the library's code.
class ThrownByLibrary {
public:
    ThrownByLibrary() = default;
    ThrownByLibrary(const ThrownByLibrary&) = delete;
    ThrownByLibrary& operator=(const ThrownByLibrary&) = delete;
    ~ThrownByLibrary() { Release(); }

    // Called inside the catch block of the guarded call.
    void Catch(const std::exception* standard)
    {
        object_ = std::current_exception();
        standard_ = standard;
        caught_ = true;
    }

    bool caught() const { return caught_; }

    // The exception's text copied into a string of ours, or the text for the
    // fault that reading it met.
    std::string Text(TextEntry entry) const
    {
        if (standard_ == nullptr)
            return "Unknown exception in module '" + loader::guard::ModuleOf(entry) + "'";
        const char* what = nullptr;
        std::size_t length = 0;
        std::string fault;
        if (!Guarded(entry, fault, [&] {
                what = standard_->what();
                length = what != nullptr ? std::strlen(what) : 0;
            }))
            return fault;
        try {
            return CopyText(entry, what, length);
        } catch (const loader::LibraryFault& copyFault) {
            return copyFault.what();
        }
    }

    // Destroys the library's object. A fault in its destructor is not
    // reported: the exception has already been turned into our own, and the
    // exception_ptr lets go of the object before the destructor runs.
    void Release()
    {
        standard_ = nullptr;
        if (!object_)
            return;
        std::string ignored;
        Guarded(nullptr, ignored, [&] { object_ = nullptr; });
    }

private:
    std::exception_ptr object_;
    const std::exception* standard_ = nullptr;
    bool caught_ = false;
};

// One call of the entry point and the copy of its text, as one guarded body.
struct CallAndCopy {
    TextEntry entry;
    std::string& out;
    ThrownByLibrary& thrown;

    // Calls the entry point and copies its text into out, with the guard
    // armed around the call and strlen, and again around the copy; the string
    // is sized between the parts, unguarded. It belongs to the caller, so a
    // fault in the copy skips no destructor. One landing covers both parts,
    // since setting it up is the main cost of the guard.
    //
    // Thread cancellation's abi::__forced_unwind (a compiler header's type,
    // not the system's) has no object to bind the catch's reference to, which
    // UndefinedBehaviorSanitizer's null check reports as a null reference;
    // that check is off here.
    __attribute__((no_sanitize("null"))) void operator()() const
    {
        const char* text = nullptr;
        try {
            text = entry();
        } catch (const abi::__forced_unwind&) {
            throw;
        } catch (const std::exception& error) {
            thrown.Catch(&error);
            return;
        } catch (...) {
            thrown.Catch(nullptr);
            return;
        }
        const std::size_t length = text != nullptr ? std::strlen(text) : 0;
        loader::guard::Pause();
        out.assign(length, '\0');
        loader::guard::Resume();
        if (length > 0)
            std::memcpy(out.data(), text, length);
    }
};

// Arms the guard for the life of the object: when it begins, against what a
// library's start-up code or an earlier call changed, and when it ends,
// against what this call changed, so that nothing of the library's outlives it.
class Rearmed {
public:
    Rearmed() { loader::guard::ArmThread(); }
    Rearmed(const Rearmed&) = delete;
    Rearmed& operator=(const Rearmed&) = delete;
    ~Rearmed() { loader::guard::RearmThread(); }
};

}  // namespace

namespace loader {

std::string CallForText(TextEntry entry)
{
    if (entry == nullptr)
        throw std::invalid_argument("CallForText: the entry point is null");
    const Rearmed armed;

    // What the library changes of the process's settings is put back on every
    // way out, after its exception object is gone.
    const LibraryCodeScope libraryCode;
    std::string text;
    ThrownByLibrary thrown;
    std::string fault;
    if (!Guarded(entry, fault, CallAndCopy{entry, text, thrown}))
        throw LibraryFault(fault);
    if (thrown.caught()) {
        // The exception's own code runs next; the call may have disarmed the guard.
        guard::ArmThread();
        LibraryFault libraryFault(thrown.Text(entry));
        thrown.Release();
        throw libraryFault;
    }
    return text;
}

}  // namespace loader

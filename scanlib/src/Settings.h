#pragma once
// Where the library's settings and the user's folders are. The library has one
// setting of its own, the scanner to use:
//  - the environment variable QUILMET_DEVICE, a SANE device name such as
//    "test:0" or "genesys:libusb:001:004";
//  - else the first non-empty line of $XDG_CONFIG_HOME/quilmet/device
//    (~/.config/quilmet/device when XDG_CONFIG_HOME is unset);
//  - else nothing, and the first local device that SANE offers is used.
// On Windows the device is a TWAIN source's product name, the file is
// %APPDATA%\quilmet\device (the roaming application data known folder,
// which ConfigHome gives), and HomeFolder is the profile folder.

#include <filesystem>
#include <optional>
#include <string>

namespace scanlib {

// The scanner that the setting names, if it names one.
std::optional<std::string> ConfiguredDevice();

// An environment variable's value as UTF-8; nothing when it is unset or empty.
std::optional<std::string> EnvironmentText(const char* name);

// $HOME, else the home folder in the password database, else "/".
std::filesystem::path HomeFolder();

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::filesystem::path ConfigHome();

}  // namespace scanlib

// platform/settings.h: the settings store: keys holding named, typed text entries, and environment references.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zup {

inline constexpr int kSettingPlain = 3;  // type code of a plain text entry

// Enumerates the entries of `key`: the first call passes position 0, each later call the result
// of the call before. Gives non-zero while an entry was found, with its name and type code.
// The store has one root; `root` is accepted and not used.
int vyxReadRegdbKey(int root, std::string_view key, std::string& name, int position, int& type, int* unused = nullptr);

// The text of the named entry of `key`, or nothing.
std::optional<std::string> vyxReadRegdbStrValue(int root, std::string_view key, std::string_view name);

// Replaces each ${NAME} reference in `buffer` by the value of that environment variable, in place,
// keeping the text within `size` characters. Gives non-zero on success.
// NAME is one or more letters, digits and underscores. An unset variable is replaced by empty
// text; a `$` that does not start such a reference stays as it is.
// When the result would need more than size - 1 characters (room is kept for a terminating zero,
// as for a C buffer of `size` bytes), `buffer` is left unchanged and the result is 0.
int vyxSubEnvs(std::string& buffer, size_t size, int flags);

// Rereads the store from its file (tests, and after ZUP_SETTINGS changes).
void reloadSettings();

// Where the store is read from: $ZUP_SETTINGS, else $XDG_CONFIG_HOME/zup/settings, else
// $HOME/.config/zup/settings; empty when none of these is set (the store is then empty).
std::string settingsPath();

}  // namespace zup

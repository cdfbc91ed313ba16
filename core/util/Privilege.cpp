#include "core/util/Privilege.h"

#include <linux/securebits.h>
#include <sys/auxv.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace quillon {

namespace {

// True when `capability` is effective; with a negative value, when any capability is.
bool Effective(cap_value_t capability) {
    cap_t current = cap_get_proc();
    if (current == nullptr) {
        return false;
    }
    bool found = false;
    for (cap_value_t cap = 0; cap < static_cast<cap_value_t>(cap_max_bits()) && !found; ++cap) {
        cap_flag_value_t value = CAP_CLEAR;
        found = (capability < 0 || cap == capability) &&
                cap_get_flag(current, cap, CAP_EFFECTIVE, &value) == 0 && value == CAP_SET;
    }
    cap_free(current);
    return found;
}

// Qt's options that take a value naming a plug-in, a plug-in directory or a style.
constexpr std::string_view CodeLoadingOptions[] = {
    "platformpluginpath",
    "platformtheme",
    "plugin",
    "style",
};

// The option name of `argument` ("-style=x" and "--style" give "style"); empty for a non-option.
std::string_view OptionName(std::string_view argument) {
    if (argument.size() < 2 || argument[0] != '-') {
        return {};
    }
    argument.remove_prefix(argument[1] == '-' ? 2 : 1);
    return argument.substr(0, argument.find('='));
}

}  // namespace

bool RunsPrivileged() {
    return getauxval(AT_SECURE) != 0 || geteuid() == 0 || Effective(-1);
}

const std::vector<std::string_view>& CodeLoadingVariables() {
    static const std::vector<std::string_view> names = {
        "QT_PLUGIN_PATH",         "QT_QPA_PLATFORM_PLUGIN_PATH",
        "QT_QPA_PLATFORMTHEME",   "QT_STYLE_OVERRIDE",
        "QT_QPA_GENERIC_PLUGINS", "GTK_MODULES",
        "GTK3_MODULES",           "GTK_PATH",
        "GIO_EXTRA_MODULES",
    };
    return names;
}

void RemoveCodeLoadingVariables() {
    for (const std::string_view name : CodeLoadingVariables()) {
        unsetenv(std::string(name).c_str());
    }
}

int RemoveCodeLoadingArguments(int argc, char** argv) {
    int kept = argc > 0 ? 1 : 0;
    for (int i = kept; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const std::string_view name = OptionName(argument);
        bool loadsCode = false;
        for (const std::string_view option : CodeLoadingOptions) {
            loadsCode = loadsCode || name == option;
        }
        if (!loadsCode) {
            argv[kept++] = argv[i];
            continue;
        }
        // The value follows as the next argument unless it came after "=".
        if (argument.find('=') == std::string_view::npos && i + 1 < argc) {
            ++i;
        }
    }
    if (argc > 0) {
        argv[kept] = nullptr;
    }
    return kept;
}

bool DropAllCapabilities() {
    // Only root regains capabilities on exec. The bits that stop it need CAP_SETPCAP; a root
    // process without it (the helper holds cap_net_raw alone) relies on no-new-privileges.
    if ((geteuid() == 0 || getuid() == 0) && Effective(CAP_SETPCAP)) {
        const int bits = prctl(PR_GET_SECUREBITS, 0, 0, 0, 0);
        const int wanted = SECBIT_NOROOT | SECBIT_NOROOT_LOCKED;
        if (bits < 0 ||
            ((bits & wanted) != wanted && prctl(PR_SET_SECUREBITS, bits | wanted, 0, 0, 0) != 0)) {
            return false;
        }
    }
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
        return false;
    }
    cap_t none = cap_init();
    if (none == nullptr) {
        return false;
    }
    const int set = cap_set_proc(none);
    const int error = errno;
    cap_free(none);
    if (set != 0) {
        errno = error;
        return false;
    }
    return true;
}

bool ForbidNewPrivileges() {
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

}  // namespace quillon

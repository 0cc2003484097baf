/*
 * Fills the network control's port and address from the settings file, with port 0 and loopback as
 * fallbacks.
 */
#include "settings/RigctlSettings.h"

#include "platform/IniFile.h"
#include "settings/GeneralSettings.h"

RigctlSettings RigctlSettings::Read(const IniFile& file) {
    RigctlSettings settings;
    settings.port = file.ReadInteger(kNetzwerk, kPortKey, 0);
    settings.address = file.ReadString(kNetzwerk, kAdresseKey, kLoopback);
    return settings;
}

#pragma once

#include <QString>

// The layout of "setvelmo.cfg", which the unit reads and the settings dialog writes.
inline const QString kGeneralSettingsFile = QStringLiteral("setvelmo.cfg");
inline const QString kAllgemein = QStringLiteral("Allgemein");
inline const QString kScanPauseKey = QStringLiteral("ScanPause");
inline const QString kAutoConnectKey = QStringLiteral("AutoConnect");
inline constexpr int kScanPauseDefault = 30;

// The network control's settings (RigctlSettings), in section "Netzwerk"; the listeners are on
// loopback unless the file names another address.
inline const QString kNetzwerk = QStringLiteral("Netzwerk");
inline const QString kPortKey = QStringLiteral("Port");
inline const QString kAdresseKey = QStringLiteral("Adresse");
inline const QString kLoopback = QStringLiteral("127.0.0.1");

// The page's settings (WebSettings), in section "Netzwerk" beside the network control's.
inline const QString kWebPortKey = QStringLiteral("WebPort");
inline const QString kWebAdresseKey = QStringLiteral("WebAdresse");
inline const QString kWebTokenKey = QStringLiteral("WebToken");
inline const QString kWebZertifikatKey = QStringLiteral("WebZertifikat");
inline const QString kWebSchluesselKey = QStringLiteral("WebSchluessel");
// Further names the station answers to off loopback, separated by commas.
inline const QString kWebNamenKey = QStringLiteral("WebNamen");

// The receive audio's settings (AudioSettings), in section "Ton": the capture device (empty is
// off), the carrier detect's threshold in dBFS and how long it holds after the level falls.
inline const QString kTon = QStringLiteral("Ton");
inline const QString kGeraetKey = QStringLiteral("Geraet");
inline const QString kSchwelleKey = QStringLiteral("Schwelle");
inline const QString kHaltezeitKey = QStringLiteral("Haltezeit");

// The scan's settings (ScanSettings), in section "Suchlauf": how long each channel is listened
// to with the receive audio on (ms), and the memory channels a memory scan passes over
// ("3,7"). "ScanPause" stays in "Allgemein", where the settings dialog writes it.
inline const QString kSuchlauf = QStringLiteral("Suchlauf");
inline const QString kVerweilzeitKey = QStringLiteral("Verweilzeit");
inline const QString kAuslassenKey = QStringLiteral("Auslassen");

/*
 * Turns the programs' arguments into a CommandLine, answers the requests that end the program at
 * once, and holds the help texts. ReadCommandLine converts argv, lets ParseCommandLine sort the
 * arguments into own options and those for Qt, then prints an error or an answer and tells the
 * caller whether to go on. QtArguments later turns the Qt share back into an argc and argv. The
 * two usage texts are put together from shared blocks, so that an option reads the same in both
 * programs.
 */
#include "app/CommandLine.h"

#include "audio/ReceiveAudio.h"
#include "net/RigctlServer.h"
#include "platform/StopRequests.h"

#include <cstdio>

bool ParseCommandLine(const QStringList& arguments, CommandLine& result, QString& error) {
    // Starts from the defaults, so nothing of an earlier call survives. After a failure the result
    // holds what was parsed up to the bad argument.
    result = CommandLine{};
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // The program name goes to Qt whatever it looks like. Qt's options have one dash here, so
        // "-platform offscreen" passes through as two arguments, the value as well, since neither
        // starts with "--".
        if (i == 0 || !argument.startsWith(QLatin1String("--"))) {
            result.qtArguments << argument;
            continue;
        }
        if (argument == QLatin1String("--help")) {
            result.help = true;
        } else if (argument == QLatin1String("--version")) {
            result.version = true;
        } else if (argument == QLatin1String("--headless")) {
            result.headless = true;
        } else if (argument == QLatin1String("--list-audio")) {
            result.listAudio = true;
        } else if (argument == QLatin1String("--yes")) {
            result.yes = true;
        } else if (const QString memoryOption = argument.section(QLatin1Char('='), 0, 0);
                   memoryOption == QLatin1String("--export-memories") ||
                   memoryOption == QLatin1String("--import-memories")) {
            // Both spellings are taken: "--export-memories=a=b.csv" gives "a=b.csv", as only the
            // first '=' separates, and "--export-memories a.csv" uses up the next argument.
            QString file;
            if (argument.contains(QLatin1Char('=')))
                file = argument.section(QLatin1Char('='), 1);
            else if (i + 1 < arguments.size())
                file = arguments[++i];
            // Catches a missing next argument, an empty one and "--export-memories=" alike. The
            // check after the loop relies on this: an empty name there means that the option was
            // not given.
            if (file.isEmpty()) {
                error = QStringLiteral("%1 braucht DATEI").arg(memoryOption);
                return false;
            }
            (memoryOption == QLatin1String("--export-memories") ? result.exportMemories
                                                          : result.importMemories) = file;
        } else if (argument == QLatin1String("--audio") ||
                   argument.startsWith(QLatin1String("--audio="))) {
            // "--audio=" is off, whatever the settings file says.
            if (argument.contains(QLatin1Char('='))) {
                // Everything after the first '=', since ALSA names can contain one themselves:
                // "--audio=plughw:CARD=Device" gives "plughw:CARD=Device".
                result.audioDevice = argument.section(QLatin1Char('='), 1);
            } else if (i + 1 < arguments.size()) {
                // The increment skips the value in the loop, or it would be read again as an
                // argument of its own. It is taken as it stands, even when it begins with "--".
                result.audioDevice = arguments[++i];
            } else {
                error = QStringLiteral("--audio needs DEVICE");
                return false;
            }
            // Kept apart from the device, because an empty device is a valid choice that must
            // still override the settings.
            result.audioGiven = true;
        } else if (const QString option = argument.section(QLatin1Char('='), 0, 0);
                   option == QLatin1String("--listen") || option == QLatin1String("--web")) {
            QString value;
            if (argument.contains(QLatin1Char('='))) {
                value = argument.section(QLatin1Char('='), 1);
            } else if (i + 1 < arguments.size()) {
                value = arguments[++i];
            } else {
                error = QStringLiteral("%1 braucht [ADRESSE:]PORT").arg(option);
                return false;
            }
            // One branch serves both options; this flag picks which address, port and "given"
            // field are filled.
            const bool web = option == QLatin1String("--web");
            if (!net::ParseListenSpec(value, web ? result.webAddress : result.listenAddress,
                                      web ? result.webPort : result.listenPort)) {
                // Both texts go into one arg() call, which replaces the markers in a single pass:
                // a "%1" typed by the user inside the value stays as it is.
                error = QStringLiteral("%1: '%2' ist nicht [ADRESSE:]PORT mit einem Port von "
                                       "1 bis 65535 und einer IP-Adresse")
                            .arg(option, value);
                return false;
            }
            (web ? result.webGiven : result.listenGiven) = true;
        } else {
            // Unknown options with two dashes are not left to Qt, so a misspelt one ends the
            // program instead of being ignored. The plain switches are compared whole, which makes
            // "--headless=1" unknown too.
            error = QStringLiteral("unbekannte Option %1").arg(argument);
            return false;
        }
    }
    // Checked after the loop, as the two options may come in either order with others between
    // them.
    if (!result.exportMemories.isEmpty() && !result.importMemories.isEmpty()) {
        error = QStringLiteral("--export-memories und --import-memories nicht zugleich");
        return false;
    }
    return true;
}

bool ReadCommandLine(int argc, char** argv, const char* program, const QString& usage,
                     CommandLine& options, int& exitCode) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QString error;
    // Set before parsing, so that the requests answered below end with 0 and only a wrong command
    // line changes it.
    exitCode = 0;
    // Errors come before answers: "--help --foo" reports the unknown option and prints no help.
    if (!ParseCommandLine(arguments, options, error)) {
        std::fprintf(stderr, "%s: %s\nMehr mit '%s --help'.\n", program, error.toUtf8().constData(),
                     program);
        exitCode = 2;
        return false;
    }
    // Of --help, --version and --list-audio only the first in this order is answered, whatever
    // their order on the command line.
    if (options.help) {
        // UTF-8 on every system: the Windows console is switched to it at start.
        std::fputs(usage.toUtf8().constData(), stdout);
        return false;
    }
    if (options.version) {
        std::printf("%s %s\n", program, VELMO_VERSION_TEXT);
        return false;
    }
    if (options.listAudio) {
        // Called without a ReceiveAudio object, so the list can be printed before the program has
        // built anything.
        std::fputs(audio::ReceiveAudio::DeviceListText().toUtf8().constData(), stdout);
        return false;
    }
    // The remaining options, such as --headless, the listeners and the memory files, are only
    // stored; acting on them is up to the caller.
    return true;
}

// mPointers holds addresses inside the arrays of mText. Hence the two loops: all texts are in
// place before the first address is taken, and mText must not change afterwards.
QtArguments::QtArguments(const CommandLine& options) {
    for (const QString& argument : options.qtArguments)
        mText.push_back(argument.toLocal8Bit());
    for (QByteArray& argument : mText)
        mPointers.push_back(argument.data());
    // argv ends with a null pointer that argc does not count: "velmo-terminal -platform offscreen"
    // gives a count of 3 and four pointers.
    mPointers.push_back(nullptr);
    // Taken from mText, not from mPointers, which is one longer. Qt's application classes take
    // argc by reference and may lower it, so this need not stay the number of texts.
    mCount = static_cast<int>(mText.size());
}

namespace {
// The blocks share one layout: an option and its padding fill 27 characters, and continuation
// lines are indented by as many. A new line has to keep to that to stay in its column.
const char* const kListenHelp =
    "  --listen [ADRESSE:]PORT  bedient Hamlibs rigctld-Protokoll (rigctl -m 2) auf PORT,\n"
    "                           auf 127.0.0.1, wenn keine ADRESSE angegeben ist\n"
    "                           ([::1]:PORT für IPv6); gilt statt Abschnitt [Netzwerk]\n"
    "                           von setvelmo.cfg. Das Protokoll kennt keine Anmeldung:\n"
    "                           andere Adressen als loopback nur in einem vertrauten\n"
    "                           Netz.\n";
const char* const kWebHelp =
    "  --web [ADRESSE:]PORT     bietet die Webseite für einen Browser auf PORT an, auf\n"
    "                           127.0.0.1, wenn keine ADRESSE angegeben ist; gilt statt\n"
    "                           WebPort und WebAdresse in Abschnitt [Netzwerk] von\n"
    "                           setvelmo.cfg. Außerhalb von loopback muss jeder Browser\n"
    "                           den Zugangsschlüssel angeben (dort WebToken).\n";
const char* const kAudioHelp =
    "  --audio GERÄT            nimmt den Empfangston der Funkstation von GERÄT auf, einem\n"
    "                           ALSA-Namen wie default oder plughw:CARD=Device; hat Vorrang\n"
    "                           vor Geraet= in Abschnitt [Ton] von setvelmo.cfg, --audio=\n"
    "                           schaltet den Ton ab. Der Pegel ergibt die Trägererkennung\n"
    "                           (\\get_dcd), Schwelle= dort in dBFS.\n"
    "  --list-audio             zeigt die Tonquellen mit ihren Namen und endet\n";
// Only the station's help has this block; the window program's help sums the three options up and
// refers to velmo-station.
const char* const kMemoriesHelp =
    "  --export-memories DATEI  liest die zehn Speicher der Platine und schreibt sie als\n"
    "                           Kanalliste im CSV-Format von CHIRP nach DATEI; endet dann\n"
    "  --import-memories DATEI  liest eine solche Kanalliste, zeigt ihre Kanäle, fragt und\n"
    "                           speichert sie wie \"Speichern\" in die Platine; endet dann.\n"
    "                           Eine fehlerhafte Liste wird ganz abgelehnt\n"
    "  --yes                    speichert die Kanalliste ohne zu fragen\n";
const char* const kHelpAndVersion = "  --help                   zeigt diesen Text und endet\n"
                                    "  --version                zeigt die Version und endet\n";
} // namespace

// Leaves out the station's rules on when a listener is required, and names --headless, which the
// station's text does not list.
QString UsageText() {
    return QStringLiteral(
               "Aufruf: velmo-terminal [--listen [ADRESSE:]PORT] [--web [ADRESSE:]PORT] "
               "[--headless]\n"
               "                       [--audio GERÄT] [--list-audio] [Qt-Optionen]\n"
               "Steuert ein 2-m-FM-Funkgerät über seine Steuerplatine an einer seriellen "
               "Leitung fern.\n\n") +
           QString::fromUtf8(kListenHelp) + QString::fromUtf8(kWebHelp) +
           QStringLiteral("  --headless               startet stattdessen velmo-station: kein "
                          "Fenster,\n"
                          "                           kein Display-Server\n") +
           QString::fromUtf8(kAudioHelp) +
           QStringLiteral("  --export-memories DATEI, --import-memories DATEI, --yes\n"
                          "                           schreibt oder speichert eine Kanalliste "
                          "von CHIRP,\n"
                          "                           mit velmo-station wie --headless\n") +
           QString::fromUtf8(kHelpAndVersion);
}

// The sentences on ending the program and on changed settings depend on the system, asked at run
// time through CanReload(). The lines beginning "Hier nötig" carry on the description of --listen,
// so they must directly follow kListenHelp.
QString StationUsageText() {
    return QStringLiteral(
               "Aufruf: velmo-station [--listen [ADRESSE:]PORT] [--web [ADRESSE:]PORT]\n"
               "                     [--audio GERÄT] [--list-audio]\n"
               "       velmo-station --export-memories DATEI | --import-memories DATEI "
               "[--yes]\n"
               "Stellt ein 2-m-FM-Funkgerät, erreicht über seine Steuerplatine an einer\n"
               "seriellen Leitung, Hamlibs Programmen und einem Browser im Netz bereit, ohne\n"
               "Fenster und ohne Display-Server. Liest die Einstellungsdateien von\n"
               "velmo-terminal, verbindet sich beim Start mit der Platine und alle 5 Sekunden,\n"
               "solange sie fehlt; Meldungen gehen auf die Standardfehlerausgabe.\n") +
           // Without a reload request the system's way is the only one.
           (StopRequests::CanReload()
                ? QString()
                : QStringLiteral("Strg+C, Strg+Pause oder das Schließen der Konsole beendet es; "
                                 "geänderte\n"
                                 "Einstellungsdateien liest es nach einem Neustart.\n")) +
           QStringLiteral("\n") + QString::fromUtf8(kListenHelp) +
           QStringLiteral(
               "                           Hier nötig, oder Port in [Netzwerk], außer die\n"
               "                           Webseite wird angeboten.\n") +
           QString::fromUtf8(kWebHelp) + QString::fromUtf8(kAudioHelp) +
           QString::fromUtf8(kMemoriesHelp) + QString::fromUtf8(kHelpAndVersion);
}

/*
 * Sorts the arguments in one pass into the fields of CommandLine and holds the text of --help.
 * Parsing ends at the first error, so the result may then be filled only in part and must not be
 * used.
 */
#include "ui/CommandLine.h"

#include "net/RigctlServer.h"

bool ParseCommandLine(const QStringList& arguments, CommandLine& result, QString& error) {
    result = CommandLine{};
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // The program name at index 0 passes whatever it looks like. Arguments with a single dash
        // or none, such as -platform and the word after it, go to Qt in their order; one with two
        // dashes must be known here.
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
        } else if (argument == QLatin1String("--listen") ||
                   argument.startsWith(QLatin1String("--listen="))) {
            QString value;
            if (argument.contains(QLatin1Char('='))) {
                // Everything after the first equals sign counts: --listen=[::1]:4532 gives
                // [::1]:4532. An empty value is left for ParseListenSpec to judge.
                value = argument.section(QLatin1Char('='), 1);
            } else if (i + 1 < arguments.size()) {
                // Stepping i uses the next argument up as the value, so the loop does not see it
                // again, even if it begins with two dashes.
                value = arguments[++i];
            } else {
                error = QStringLiteral("--listen needs [ADDRESS:]PORT");
                return false;
            }
            if (!net::ParseListenSpec(value, result.listenAddress, result.listenPort)) {
                error = QStringLiteral("--listen: '%1' is not [ADDRESS:]PORT with a port from 1 "
                                       "to 65535 and an IP address")
                            .arg(value);
                return false;
            }
            result.listenGiven = true;
        } else {
            error = QStringLiteral("unknown option %1").arg(argument);
            return false;
        }
    }
    return true;
}

QString UsageText() {
    return QStringLiteral(
        "Usage: velmo-terminal [--listen [ADDRESS:]PORT] [--headless] [Qt options]\n"
        "Remote-controls a 2 m FM radio unit through its control board over a serial line.\n"
        "\n"
        "  --listen [ADDRESS:]PORT  serve Hamlib's rigctld protocol (rigctl -m 2) on PORT,\n"
        "                           on 127.0.0.1 unless ADDRESS is given ([::1]:PORT for\n"
        "                           IPv6); overrides section [Netzwerk] of setvelmo.cfg.\n"
        "                           The protocol has no authentication: listen on other\n"
        "                           addresses than loopback only on a trusted network.\n"
        "  --headless               run without a window or display server, as a network\n"
        "                           station (needs --listen or the [Netzwerk] settings);\n"
        "                           messages go to standard error\n"
        "  --help                   show this text and exit\n"
        "  --version                show the version and exit\n");
}

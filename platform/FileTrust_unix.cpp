/*
 * Turns what stat says about a path into a German reason for refusal, or an empty string when no
 * check objects. Both public functions make the path absolute and pass it to DistrustOf, which
 * looks at the owner, then at write access for others, then for the group, and reports the first
 * objection. Only a group-writable path leads on to the user and group databases.
 */
#include "platform/FileTrust.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

const QString kDatei = QStringLiteral("die Datei %1");
const QString kOrdner = QStringLiteral("der Ordner %1");
const QString kNichtPruefbar = QStringLiteral("%1 lässt sich nicht prüfen (%2)");
const QString kFremderBesitzer =
    QStringLiteral("%1 gehört weder root noch dem Benutzer, der das Programm ausführt, sondern %2");
const QString kFuerAlleBeschreibbar =
    QStringLiteral("%1 ist für andere Benutzer beschreibbar (Rechte %2)");
const QString kFuerGruppeBeschreibbar =
    QStringLiteral("%1 ist für die Gruppe %2 beschreibbar, und die hat andere Mitglieder als "
                   "den Besitzer (Rechte %3)");

QString UserName(uid_t uid) {
    if (const passwd* entry = ::getpwuid(uid))
        return QString::fromLocal8Bit(entry->pw_name);
    return QStringLiteral("Benutzer %1").arg(uid);
}

QString GroupName(gid_t gid) {
    if (const group* entry = ::getgrgid(gid))
        return QString::fromLocal8Bit(entry->gr_name);
    return QString::number(gid);
}

// A group that holds the owner and nobody else, as a primary group or by its list.
bool OnlyTheOwnerIn(gid_t gid, uid_t owner) {
    const group* entry = ::getgrgid(gid);
    if (!entry)
        return false;
    const passwd* ownerEntry = ::getpwuid(owner);
    // The group must be the owner's primary one; an owner who is merely in its member list does
    // not pass.
    if (!ownerEntry || ownerEntry->pw_gid != gid)
        return false;
    const QByteArray ownerName(ownerEntry->pw_name);
    for (char** member = entry->gr_mem; member && *member; ++member)
        if (ownerName != *member)
            return false;
    bool others = false;
    ::setpwent();
    // Users who have this as their primary group need not appear in gr_mem, so the user database
    // is walked too. A second account with the owner's uid counts as the owner.
    while (const passwd* user = ::getpwent()) {
        if (user->pw_gid == gid && user->pw_uid != owner) {
            others = true;
            break;
        }
    }
    ::endpwent();
    return !others;
}

QString Mode(mode_t mode) {
    // The mask drops the file type bits: 0100664 is shown as "0664".
    return QStringLiteral("%1").arg(mode & 07777, 4, 8, QLatin1Char('0'));
}

QString DistrustOf(const QString& path, const QString& what) {
    struct stat info {};
    // stat follows links, so for a link this judges the owner and mode of its target.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return kNichtPruefbar.arg(what, QString::fromLocal8Bit(std::strerror(errno)));
    if (info.st_uid != 0 && info.st_uid != ::geteuid())
        return kFremderBesitzer.arg(what, UserName(info.st_uid));
    if (info.st_mode & S_IWOTH)
        return kFuerAlleBeschreibbar.arg(what, Mode(info.st_mode));
    if ((info.st_mode & S_IWGRP) && !OnlyTheOwnerIn(info.st_gid, info.st_uid))
        return kFuerGruppeBeschreibbar.arg(what, GroupName(info.st_gid), Mode(info.st_mode));
    return {};
}

} // namespace

QString DistrustOfFile(const QString& path) {
    const QFileInfo given(path);
    const QString file = given.absoluteFilePath();
    QStringList asked{file, given.absolutePath()};
    const QString target = given.canonicalFilePath();
    // The target is empty when the path does not exist; stat then supplies the reason. It also
    // differs from the given path when only a parent folder is a link.
    if (!target.isEmpty() && target != file)
        asked << target << QFileInfo(target).absolutePath();
    for (int i = 0; i < asked.size(); ++i) {
        // The list alternates file and folder, so even positions are files.
        const bool isFile = i % 2 == 0;
        const QString why = DistrustOf(asked.at(i), (isFile ? kDatei : kOrdner)
                                                        .arg(QDir::toNativeSeparators(asked.at(i))));
        if (!why.isEmpty())
            return why;
    }
    return {};
}

QString DistrustOfFolder(const QString& folder) {
    const QString path = QFileInfo(folder).absoluteFilePath();
    return DistrustOf(path, kOrdner.arg(QDir::toNativeSeparators(path)));
}

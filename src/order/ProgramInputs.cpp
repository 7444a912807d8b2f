#include "ProgramInputs.h"

#include "AccountSecretSource.h"
#include "AppException.h"
#include "PasswordPrompt.h"
#include "ProgramOptions.h"
#include "ReferenceNumber.h"
#include "SettingsFile.h"
#include "SettingsTable.h"
#include "UserFolders.h"

#include <QDir>

#include <cstdio>

namespace orbek {

qint64 ObtainReferenceNumber()
{
    const ProgramOptions &options = ProgramOptions::current();
    QString settingsFile;
    QString folderProblem;
    if (!options.refNoGiven) {
        try {
            settingsFile = SettingsFile::path();
        } catch (const AppException &e) {
            folderProblem = e.message();
        }
    }
    ReferenceNumberReading reading = ReadReferenceNumber(options, settingsFile);
    if (!folderProblem.isEmpty())
        reading.problem = folderProblem;
    // As the program's other terminal output: UTF-8 to a file or pipe, a
    // Windows console's own text to a console (the console twin's); never
    // the ANSI code page, which drops Turkish letters that cp1252 lacks.
    if (!reading.problem.isEmpty())
        WriteText(stderr, QStringLiteral("Referans numarası 0 sayıldı: ") + reading.problem + QLatin1Char('\n'));
    return reading.number;
}

QStringList ObtainMailAccountLocations()
{
    const QString userBase = UserConfigBase();
    const QString program = SettingsFile::programBaseName();

    QString userFolder;
    try {
        userFolder = SettingsFile::folder();
    } catch (const AppException &) {
        // The settings folder cannot be made (read-only home): there is no
        // per-user file then, but the place is still named in a miss report.
        if (!userBase.isEmpty())
            userFolder = QDir(userBase).filePath(QLatin1String(Settings::MakerFolder) + QLatin1Char('/') + program);
    }
    QStringList locations = MailAccountLocations(userFolder, SystemConfigBases(), program);
    if (userFolder.isEmpty())
        locations.removeFirst(); // no per-user folder at all: not the current folder either
    return locations;
}

QString ObtainMailAccountFile()
{
    const QString named = ProgramOptions::current().accountFile;
    return FindMailAccountFile(named, named.isEmpty() ? ObtainMailAccountLocations() : QStringList());
}

MailAccount ObtainMailAccount()
{
    return LoadMailAccountFrom(ObtainMailAccountFile());
}

} // namespace orbek

// The PowerShell script that installs an unpacked update once the launcher has exited.
#include "update_service.h"

#include "utils/windows_path.h"

namespace {

// The script, with a marker in double braces for every insertion.
constexpr char kTemplate[] = R"PS($ErrorActionPreference = 'Stop'
$logPath = '{{LOG_PATH}}'

function Write-UpdateLog([string]$message) {
  Add-Content -LiteralPath $logPath -Value "[$(Get-Date -Format s)] $message" -Encoding UTF8
}

try {
  Write-UpdateLog 'Ожидание завершения лаунчера.'
  $deadline = (Get-Date).AddSeconds(45)

  while (Get-Process -Id {{PID}} -ErrorAction SilentlyContinue) {
    if ((Get-Date) -ge $deadline) {
      throw 'Лаунчер не завершился за 45 секунд.'
    }
    Start-Sleep -Milliseconds 250
  }

  Start-Sleep -Milliseconds 500
  $source = '{{SOURCE_DIR}}'
  $target = '{{TARGET_DIR}}'
  $targetExe = Join-Path $target '{{EXE_NAME}}'

  if (-not (Test-Path -LiteralPath (Join-Path $source '{{EXE_NAME}}'))) {
    throw 'В распакованном обновлении отсутствует exe лаунчера.'
  }

  Write-UpdateLog 'Копирование новой версии.'
  Get-ChildItem -LiteralPath $source -Force | ForEach-Object {
    Copy-Item -LiteralPath $_.FullName -Destination $target -Recurse -Force
  }

  if (-not (Test-Path -LiteralPath $targetExe)) {
    throw 'Новая версия exe не скопирована.'
  }

  Write-UpdateLog 'Запуск новой версии.'
  Start-Process -FilePath $targetExe -WorkingDirectory $target

  Remove-Item -LiteralPath $source -Recurse -Force -ErrorAction SilentlyContinue
  Remove-Item -LiteralPath '{{ARCHIVE_PATH}}' -Force -ErrorAction SilentlyContinue
  Write-UpdateLog 'Обновление успешно завершено.'
}
catch {
  Write-UpdateLog "Ошибка обновления: $($_.Exception.Message)"
}
)PS";

// `folder`, one separator and `name`; none is added when the folder already ends in one.
QString join(const QString &folder, const QString &name, QChar separator) {
    if (separator == u'\\')
        return winpath::join(folder, name);
    if (folder.isEmpty() || folder.endsWith(separator))
        return folder + name;
    return folder + separator + name;
}

} // namespace

// Returns only the inside of a single-quoted PowerShell string: the quotes around it stand in the
// templates, and a marker without them must not be filled from here. Within single quotes
// PowerShell expands neither "$" nor the backtick, so quotes are the only characters that need
// work. For example, D:\it's becomes D:\it''s, which the script reads back as D:\it's.
QString UpdateService::escapePowerShell(QStringView text) {
    // PowerShell ends a single-quoted string at the typographic single quotes too, and reads any
    // of them doubled as the one character: every one is doubled.
    QString escaped;
    // Spare room for eight doubled quotes; a text with more of them still comes out whole, the
    // string just grows.
    escaped.reserve(text.size() + 8);
    // Going by single UTF-16 units is enough: each of the five quotes is one unit, and the halves
    // of a surrogate pair match none of them and pass through unchanged.
    for (const QChar c : text) {
        escaped.append(c);
        // The character itself is appended a second time, not a plain apostrophe, so a typographic
        // quote in a folder's name keeps its form when the script reads the path.
        if (c == u'\'' || c == QChar(0x2018) || c == QChar(0x2019) || c == QChar(0x201A) ||
            c == QChar(0x201B))
            escaped.append(c);
    }
    return escaped;
}

QString UpdateService::makeInstallScript(const QString &exeName, qint64 pid, const QString &sourceFolder,
                                         const QString &targetFolder, QChar separator) {
    const QString updateFolder = join(targetFolder, QStringLiteral("update"), separator);
    const auto insertion = [&](QStringView marker) -> QString {
        if (marker == u"LOG_PATH")
            return escapePowerShell(join(updateFolder, QStringLiteral("updater.log"), separator));
        if (marker == u"PID")
            return QString::number(pid);
        if (marker == u"SOURCE_DIR")
            return escapePowerShell(sourceFolder);
        if (marker == u"TARGET_DIR")
            return escapePowerShell(targetFolder);
        if (marker == u"EXE_NAME")
            return escapePowerShell(exeName);
        return escapePowerShell(join(updateFolder, QStringLiteral("launcher-update.zip"), separator));
    };

    // One pass over the template, so that an inserted text is never searched for markers itself.
    const QString text = QString::fromUtf8(kTemplate);
    QString script;
    script.reserve(text.size() + 4 * targetFolder.size() + sourceFolder.size() + 2 * exeName.size());
    qsizetype at = 0;
    for (qsizetype open = text.indexOf(u"{{"); open >= 0; open = text.indexOf(u"{{", at)) {
        const qsizetype close = text.indexOf(u"}}", open);
        script += QStringView(text).sliced(at, open - at);
        script += insertion(QStringView(text).sliced(open + 2, close - open - 2));
        at = close + 2;
    }
    script += QStringView(text).sliced(at);
    return script;
}

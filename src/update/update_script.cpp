// The PowerShell scripts that install an unpacked update once the launcher has exited, and that start the
// launcher again after an install with administrator rights.
#include "update/update_service.h"

#include "net/https_client.h"
#include "utils/duration_text.h"
#include "utils/system_path.h"
#include "utils/windows_path.h"

namespace {

// The logging of both scripts, which may log at the same moment.
constexpr char kLogFunction[] = R"PS(# A line that cannot be written must not stop the install, nor the return of the previous build. The
# install script and the restart script may log at the same moment: each line is written whole while
# the log is held by its writer alone, and a writer that finds it held tries again a moment later.
function Write-UpdateLog([string]$message) {
  $bytes = [System.Text.UTF8Encoding]::new($false).GetBytes(
    "[$(Get-Date -Format s)] $message" + [System.Environment]::NewLine)
  for ($attempt = 0; $attempt -lt 100; $attempt++) {
    try {
      $log = [System.IO.File]::Open($logPath, [System.IO.FileMode]::Append, [System.IO.FileAccess]::Write,
                                    [System.IO.FileShare]::None)
      try {
        $log.Write($bytes, 0, $bytes.Length)
      }
      finally {
        $log.Dispose()
      }
      return
    }
    catch [System.IO.DirectoryNotFoundException], [System.IO.PathTooLongException] {
      return
    }
    catch [System.IO.IOException] {
      Start-Sleep -Milliseconds 10
    }
    catch {
      return
    }
  }
})PS";

// The script, with a marker in double braces for every insertion.
constexpr char kTemplate[] = R"PS($ErrorActionPreference = 'Stop'
$logPath = '{{LOG_PATH}}'

{{LOG_FUNCTION}}

# Every path is handed to .NET or to a -LiteralPath parameter: none is ever read as a wildcard pattern.
$updateFolder = '{{UPDATE_DIR}}'
$source = '{{SOURCE_DIR}}'
$target = '{{TARGET_DIR}}'
$exeName = '{{EXE_NAME}}'
$version = '{{VERSION}}'
$archive = '{{ARCHIVE_PATH}}'
$backup = '{{BACKUP_DIR}}'
$startsLauncher = {{STARTS_LAUNCHER}}
$runId = '{{RUN_ID}}'
$pending = [System.IO.Path]::Combine($updateFolder, 'install.pending')
$started = [System.IO.Path]::Combine($updateFolder, 'install.started')
$targetExe = [System.IO.Path]::Combine($target, $exeName)
$sourceRoot = [System.IO.Path]::GetFullPath($source).TrimEnd([char[]]@('\', '/'))

# What the copy changed, in order, so that a failure can take back every step.
$journal = New-Object System.Collections.ArrayList
$entered = New-Object 'System.Collections.Generic.HashSet[string]' ([System.StringComparer]::OrdinalIgnoreCase)
$claimed = $false
$launcherExited = $false

function Resolve-LinkTarget([System.IO.FileSystemInfo]$item) {
  try {
    if ($item.PSObject.Methods['ResolveLinkTarget']) {
      $resolved = $item.ResolveLinkTarget($true)
      if ($resolved) { return [System.IO.Path]::GetFullPath($resolved.FullName) }
      return $null
    }
    $link = @((Get-Item -LiteralPath $item.FullName -Force).Target)[0]
    if (-not $link) { return $null }
    return [System.IO.Path]::GetFullPath([System.IO.Path]::Combine($item.Parent.FullName, $link))
  }
  catch {
    return $null
  }
}

# A link in the new build is followed only to a place inside the new build.
function Test-InsideSource([string]$real) {
  if (-not $real) { return $false }
  $separators = [char[]]@('\', '/')
  $real = $real.TrimEnd($separators)
  if ($real.Equals($sourceRoot, [System.StringComparison]::OrdinalIgnoreCase)) { return $true }
  foreach ($separator in $separators) {
    if ($real.StartsWith($sourceRoot + $separator, [System.StringComparison]::OrdinalIgnoreCase)) { return $true }
  }
  return $false
}

function Save-Previous([string]$path, [bool]$isFolder) {
  $saved = [System.IO.Path]::Combine($backup, [string]$journal.Count)
  if ($isFolder) { [System.IO.Directory]::Move($path, $saved) } else { [System.IO.File]::Move($path, $saved) }
  [void]$journal.Add(@{ Kind = 'saved'; Path = $path; Saved = $saved; Folder = $isFolder })
}

function Copy-Folder([string]$from, [string]$to, [string]$real) {
  [void]$entered.Add($real)
  foreach ($item in @([System.IO.DirectoryInfo]::new($from).GetFileSystemInfos() | Sort-Object Name)) {
    $destination = [System.IO.Path]::Combine($to, $item.Name)
    $isLink = ($item.Attributes -band [System.IO.FileAttributes]::ReparsePoint) -ne 0
    if (($item -is [System.IO.DirectoryInfo]) -or ($isLink -and [System.IO.Directory]::Exists($item.FullName))) {
      $itemReal = [System.IO.Path]::GetFullPath($item.FullName)
      if ($isLink) {
        $itemReal = Resolve-LinkTarget $item
        if (-not (Test-InsideSource $itemReal)) {
          Write-UpdateLog "Пропущена ссылка за пределы обновления: $($item.FullName)"
          continue
        }
      }
      if (-not $itemReal -or $entered.Contains($itemReal)) {
        Write-UpdateLog "Пропущена ссылка на уже скопированную папку: $($item.FullName)"
        continue
      }
      if ([System.IO.File]::Exists($destination)) { Save-Previous $destination $false }
      if (-not [System.IO.Directory]::Exists($destination)) {
        [void]$journal.Add(@{ Kind = 'folder'; Path = $destination })
        [void][System.IO.Directory]::CreateDirectory($destination)
      }
      Copy-Folder $item.FullName $destination $itemReal
    }
    else {
      if ($isLink -and -not (Test-InsideSource (Resolve-LinkTarget $item))) {
        Write-UpdateLog "Пропущена ссылка за пределы обновления: $($item.FullName)"
        continue
      }
      if ([System.IO.Directory]::Exists($destination)) { Save-Previous $destination $true }
      elseif ([System.IO.File]::Exists($destination)) { Save-Previous $destination $false }
      [void]$journal.Add(@{ Kind = 'file'; Path = $destination })
      [System.IO.File]::Copy($item.FullName, $destination, $false)
    }
  }
}

function Restore-Previous {
  if ($journal.Count -eq 0) { return }
  Write-UpdateLog 'Возвращаем прежнюю версию.'
  $complete = $true
  for ($i = $journal.Count - 1; $i -ge 0; $i--) {
    $step = $journal[$i]
    try {
      if ($step.Kind -eq 'file') {
        if ([System.IO.File]::Exists($step.Path)) { [System.IO.File]::Delete($step.Path) }
      }
      elseif ($step.Kind -eq 'folder') {
        if ([System.IO.Directory]::Exists($step.Path)) { [System.IO.Directory]::Delete($step.Path, $false) }
      }
      elseif ($step.Folder) {
        [System.IO.Directory]::Move($step.Saved, $step.Path)
      }
      else {
        [System.IO.File]::Move($step.Saved, $step.Path)
      }
    }
    catch {
      $complete = $false
      Write-UpdateLog "Не удалось вернуть $($step.Path): $($_.Exception.Message)"
    }
  }
  if ($complete) {
    Remove-Item -LiteralPath $backup -Recurse -Force -ErrorAction SilentlyContinue
    Write-UpdateLog 'Прежняя версия восстановлена.'
  }
}

# The entry that the installer made in this user's list of installed programs names the installed version.
# An installation made otherwise has no entry, or the entry of another folder: neither is touched.
function Update-ProgramsEntry {
  $key = 'HKCU:\Software\Microsoft\Windows\CurrentVersion\Uninstall\Veltrana'
  try {
    $location = [string](Get-ItemProperty -LiteralPath $key -ErrorAction Stop).InstallLocation
    if (-not $location) { return }
    $separators = [char[]]@('\', '/')
    $entryFolder = [System.IO.Path]::GetFullPath($location).TrimEnd($separators)
    if ($entryFolder -ine [System.IO.Path]::GetFullPath($target).TrimEnd($separators)) { return }
  }
  catch {
    return
  }
  try {
    Set-ItemProperty -LiteralPath $key -Name 'DisplayVersion' -Value $version -ErrorAction Stop
    Write-UpdateLog "Версия в списке программ: $version."
  }
  catch {
    Write-UpdateLog "Не удалось записать версию в список программ: $($_.Exception.Message)"
  }
}

function Start-Launcher {
  # Started with administrator rights, the script leaves the start to the restart script, which has none.
  if (-not $startsLauncher) { return }
  $info = New-Object System.Diagnostics.ProcessStartInfo
  $info.FileName = $targetExe
  $info.WorkingDirectory = $target
  $info.UseShellExecute = $false
  [void][System.Diagnostics.Process]::Start($info)
}

try {
  Write-UpdateLog 'Ожидание завершения лаунчера.'
  $deadline = (Get-Date).AddSeconds({{LAUNCHER_EXIT_SECONDS}})

  # The launcher waits for this script to take its note before it exits, so the process found here is
  # the launcher itself; its handle is held from here on, so its id cannot pass to another process.
  $launcher = Get-Process -Id {{PID}} -ErrorAction SilentlyContinue
  if ($launcher) { $null = $launcher.Handle }
  try {
    [System.IO.File]::Move($pending, $started)
    $claimed = $true
  }
  catch {
    throw 'Лаунчер не дождался начала установки.'
  }
  if ($launcher -and -not $launcher.WaitForExit([int][Math]::Max(0, ($deadline - (Get-Date)).TotalMilliseconds))) {
    throw 'Лаунчер не завершился за {{LAUNCHER_EXIT_WAIT}}.'
  }
  $launcherExited = $true

  Start-Sleep -Milliseconds 500

  if (-not [System.IO.File]::Exists([System.IO.Path]::Combine($source, $exeName))) {
    throw 'В распакованном обновлении отсутствует exe лаунчера.'
  }

  Write-UpdateLog 'Копирование новой версии.'
  if ([System.IO.Directory]::Exists($backup)) { [System.IO.Directory]::Delete($backup, $true) }
  [void][System.IO.Directory]::CreateDirectory($backup)
  Copy-Folder $source $target ([System.IO.Path]::GetFullPath($source))

  if (-not [System.IO.File]::Exists($targetExe)) {
    throw 'Новая версия exe не скопирована.'
  }

  Write-UpdateLog 'Запуск новой версии.'
  Start-Launcher
  $journal.Clear()
  Update-ProgramsEntry

  Remove-Item -LiteralPath $source -Recurse -Force -ErrorAction SilentlyContinue
  Remove-Item -LiteralPath $backup -Recurse -Force -ErrorAction SilentlyContinue
  Remove-Item -LiteralPath $archive -Force -ErrorAction SilentlyContinue
  Write-UpdateLog 'Обновление успешно завершено.'
}
catch {
  Write-UpdateLog "Ошибка обновления: $($_.Exception.Message)"
  if ($launcherExited) {
    Restore-Previous
    Write-UpdateLog 'Запуск прежней версии.'
    try {
      Start-Launcher
    }
    catch {
      Write-UpdateLog "Не удалось запустить прежнюю версию: $($_.Exception.Message)"
    }
  }
}
finally {
  if ($claimed) {
    Remove-Item -LiteralPath $started -Force -ErrorAction SilentlyContinue
    # With administrator rights: the restart script waits for this run's id here.
    if ($runId) {
      try {
        [System.IO.File]::WriteAllText([System.IO.Path]::Combine($updateFolder, 'install.ended'), $runId)
      }
      catch {
        Write-UpdateLog "Не удалось отметить конец установки: $($_.Exception.Message)"
      }
    }
  }
}
)PS";

// The restart script. It ends once it has started the launcher or found that there is nothing to wait for.
constexpr char kRestartTemplate[] = R"PS($ErrorActionPreference = 'Stop'
$logPath = '{{LOG_PATH}}'

{{LOG_FUNCTION}}

$userFolder = '{{USER_DIR}}'
$installUpdate = '{{INSTALL_UPDATE_DIR}}'
$target = '{{TARGET_DIR}}'
$exeName = '{{EXE_NAME}}'
$runId = '{{RUN_ID}}'
$pending = [System.IO.Path]::Combine($userFolder, 'install.pending')
$ended = [System.IO.Path]::Combine($installUpdate, 'install.ended')
$deadline = (Get-Date).AddSeconds({{RESTART_SECONDS}})

# The install with administrator rights writes this run's id here when it has ended, with the new build
# installed, the previous one back, or nothing done.
function Test-Ended {
  try {
    return [System.IO.File]::ReadAllText($ended).Trim() -eq $runId
  }
  catch {
    return $false
  }
}

try {
  # The launcher that started this script; its handle is held, so its id cannot pass to another process.
  $launcher = Get-Process -Id {{PID}} -ErrorAction SilentlyContinue
  if ($launcher) { $null = $launcher.Handle }
  while (-not (Test-Ended)) {
    # A launcher that gave up on the install removed its note, and goes on itself.
    if (-not [System.IO.File]::Exists($pending)) {
      Write-UpdateLog 'Установщик не начал работу; лаунчер не перезапускается.'
      exit
    }
    if ((Get-Date) -ge $deadline) {
      Write-UpdateLog 'Установщик не завершился за {{RESTART_WAIT}}; лаунчер не перезапускается.'
      exit
    }
    Start-Sleep -Milliseconds 200
  }
  Remove-Item -LiteralPath $pending -Force -ErrorAction SilentlyContinue
  if ($launcher -and -not $launcher.WaitForExit([int][Math]::Max(0, ($deadline - (Get-Date)).TotalMilliseconds))) {
    Write-UpdateLog 'Лаунчер не завершился; он не перезапускается.'
    exit
  }
  Write-UpdateLog 'Запуск лаунчера без прав администратора.'
  $info = New-Object System.Diagnostics.ProcessStartInfo
  $info.FileName = [System.IO.Path]::Combine($target, $exeName)
  $info.WorkingDirectory = $target
  $info.UseShellExecute = $false
  [void][System.Diagnostics.Process]::Start($info)
}
catch {
  Write-UpdateLog "Не удалось перезапустить лаунчер: $($_.Exception.Message)"
}
)PS";

// Windows text with "\", else a path of this system (the only other separator the script is given).
QString join(const QString &folder, const QString &name, QChar separator) {
    // The separator given by the caller, not the system this runs on, selects the Windows rules.
    // For any other separator syspath::join decides, and `separator` itself is not passed on.
    return separator == u'\\' ? winpath::join(folder, name) : syspath::join(folder, name);
}

} // namespace

// Makes `text` fit between the single quotes that the templates already have around their markers;
// it adds no quotes of its own. PowerShell expands neither $ nor a backtick inside such a string,
// so only the quote characters need a change. For example, C:\Dad's becomes C:\Dad''s and is read
// back as C:\Dad's, while an empty text stays empty.
QString UpdateService::escapePowerShell(QStringView text) {
    // PowerShell ends a single-quoted string at the typographic single quotes too, and reads any
    // of them doubled as the one character: every one is doubled.
    QString escaped;
    // Leaves room for eight doubled quotes; more than that only costs another allocation.
    escaped.reserve(text.size() + 8);
    for (const QChar c : text) {
        escaped.append(c);
        if (c == u'\'' || c == QChar(0x2018) || c == QChar(0x2019) || c == QChar(0x201A) ||
            c == QChar(0x201B))
            escaped.append(c);
    }
    return escaped;
}

namespace {

// `templateText` with every marker in double braces replaced by insertion(marker), in one pass, so that an
// inserted text is never searched for markers itself.
template <typename Insertion> QString fillTemplate(const char *templateText, const Insertion &insertion) {
    // The templates hold Russian log texts, so they are decoded as UTF-8; reading them as Latin-1
    // would garble every such message.
    const QString text = QString::fromUtf8(templateText);
    QString script;
    script.reserve(text.size() + 1024);
    // The first position of the template not yet copied. Everything before it is already in
    // `script`, either as it stood or as an inserted text.
    qsizetype at = 0;
    // In "a='{{PID}}'" the braces open at 3 and close at 8. The first slice copies the three
    // characters before them, the marker is the 3 characters from 5 on, and `at` becomes 10, where
    // the closing quote waits for the next slice.
    for (qsizetype open = text.indexOf(u"{{"); open >= 0; open = text.indexOf(u"{{", at)) {
        // Each "{{" in a template needs a "}}" after it, or the length passed to sliced() below
        // would be negative. The PowerShell code of a template must therefore keep two opening
        // braces of its own apart, with a space or a line break. Inserted texts, such as the log
        // function, are free of this rule.
        const qsizetype close = text.indexOf(u"}}", open);
        script += QStringView(text).sliced(at, open - at);
        script += insertion(QStringView(text).sliced(open + 2, close - open - 2));
        at = close + 2;
    }
    // Copies what follows the last marker. In a template without markers `at` is still 0, and this
    // copies all of it.
    script += QStringView(text).sliced(at);
    return script;
}

} // namespace

// Builds the text only; the caller saves and starts it. The script finds process `pid`, claims the
// install by renaming install.pending to install.started, and waits for that process to end. It
// then copies `sourceFolder` over `targetFolder`, noting each change in a journal that a failure
// replays backwards. Nothing in the target is touched before the process has ended. The run with
// administrator rights passes its own process id here, having waited for the launcher itself.
QString UpdateService::makeInstallScript(const QString &exeName, const QString &version, qint64 pid,
                                         const QString &sourceFolder, const QString &targetFolder,
                                         QChar separator, const QString &updateFolder, bool startsLauncher,
                                         const QString &runId) {
    // Two folders that may differ: the one inside the installation holds the backup, and the other
    // holds the log, the notes and the archive. With an empty `updateFolder` they are the same.
    const QString installUpdateFolder = join(targetFolder, QStringLiteral("update"), separator);
    const QString notesFolder = updateFolder.isEmpty() ? installUpdateFolder : updateFolder;
    // Markers that stand between single quotes in the template get escaped text. PID,
    // STARTS_LAUNCHER, LAUNCHER_EXIT_SECONDS and LOG_FUNCTION stand outside quotes, so what they
    // return must be valid PowerShell as it is. Capturing by reference is enough, since
    // fillTemplate calls this only before it returns.
    return fillTemplate(kTemplate, [&](QStringView marker) -> QString {
        // This is code, not the content of a string, so it is not escaped. The function reads
        // $logPath when it is called, which is why the template sets that first. A line that finds
        // the log held is tried 100 times with 10 ms between, about a second, and then dropped.
        if (marker == u"LOG_FUNCTION")
            return QString::fromUtf8(kLogFunction);
        if (marker == u"LOG_PATH")
            return escapePowerShell(join(notesFolder, QStringLiteral("updater.log"), separator));
        // The caller has to save install.pending in this same folder before it starts the script.
        // If the rename fails, the script takes the install as given up and stops without copying.
        if (marker == u"UPDATE_DIR")
            return escapePowerShell(notesFolder);
        // An id that no longer belongs to a process counts as ended: Get-Process finds nothing and
        // the wait is skipped.
        if (marker == u"PID")
            return QString::number(pid);
        // The script refuses to copy when the executable is missing here. Links inside are
        // followed only while they lead to a place within this folder, and the folder is deleted
        // after a successful install.
        if (marker == u"SOURCE_DIR")
            return escapePowerShell(sourceFolder);
        // The copy walks the new build alone, so a file in the target that the new build lacks
        // stays where it is.
        if (marker == u"TARGET_DIR")
            return escapePowerShell(targetFolder);
        if (marker == u"EXE_NAME")
            return escapePowerShell(exeName);
        // Also written as DisplayVersion to the user's list of installed programs, but only when
        // the entry there names this same target folder.
        if (marker == u"VERSION")
            return escapePowerShell(version);
        // The backup stays inside the installation because replaced folders are moved, and .NET
        // cannot move a folder to another volume. Saved entries are named by the journal's length:
        // replacing two files gives "0" and "2", as each new file adds a step of its own. Undoing
        // runs from step 3 down to 0, so a new file is deleted before the old one returns to its
        // name. When a step cannot be undone, the backup is kept.
        if (marker == u"BACKUP_DIR")
            return escapePowerShell(
                join(installUpdateFolder, QStringLiteral("launcher_update_backup"), separator));
        // Written as a PowerShell literal. With $false neither a finished install nor a restored
        // one starts the launcher, which would otherwise inherit the administrator rights; the
        // restart script does it instead.
        if (marker == u"STARTS_LAUNCHER")
            return startsLauncher ? QStringLiteral("$true") : QStringLiteral("$false");
        // An empty text counts as false in PowerShell, so a run without an id leaves no
        // install.ended. With an id the note is written once the install was claimed, whether it
        // succeeded or failed, because the restart script waits for it.
        if (marker == u"RUN_ID")
            return escapePowerShell(runId);
        // The same setting serves twice: as a number for the deadline, and in words for the
        // message when it passes, so the log names the wait that was applied. The deadline is set
        // before the note is claimed.
        if (marker == u"LAUNCHER_EXIT_SECONDS")
            return https::seconds(settings().scriptLauncherExitTimeout);
        if (marker == u"LAUNCHER_EXIT_WAIT")
            return escapePowerShell(durationtext::words(settings().scriptLauncherExitTimeout));
        // ARCHIVE_PATH is the one marker without a test of its own. A marker added to the template
        // needs its test above this line, or it would receive the archive's path, which the script
        // deletes after a successful install.
        return escapePowerShell(join(notesFolder, QStringLiteral("launcher-update.zip"), separator));
    });
}

// Builds the counterpart of an install script made with `startsLauncher` false. Every 200 ms it
// looks for install.ended with this run's id, then waits for the launcher to exit and starts it
// from the target folder. It ends without starting anything when the launcher has withdrawn its
// note or the time is up.
QString UpdateService::makeRestartScript(const QString &exeName, const QString &userFolder,
                                         const QString &installUpdateFolder, const QString &targetFolder,
                                         const QString &runId, qint64 launcherPid, QChar separator) {
    // The script tests the end of the install before it tests the launcher's note in each round,
    // so an install that has ended is never taken for one that was given up.
    return fillTemplate(kRestartTemplate, [&](QStringView marker) -> QString {
        if (marker == u"LOG_FUNCTION")
            return QString::fromUtf8(kLogFunction);
        // The log goes to the user's folder, since this script runs without the rights to write
        // into a protected installation.
        if (marker == u"LOG_PATH")
            return escapePowerShell(join(userFolder, QStringLiteral("updater.log"), separator));
        // Holds the launcher's own install.pending, which is a different file from the one the
        // install script claims. Its disappearance means that the launcher stopped waiting and
        // goes on running, so a second one must not be started.
        if (marker == u"USER_DIR")
            return escapePowerShell(userFolder);
        // Must be the folder where the install writes install.ended, its `updateFolder`. This
        // script only reads there.
        if (marker == u"INSTALL_UPDATE_DIR")
            return escapePowerShell(installUpdateFolder);
        if (marker == u"TARGET_DIR")
            return escapePowerShell(targetFolder);
        // An install.ended left by an earlier run carries another id and does not match. A check
        // that fails before the install script starts writes this id too, so the launcher comes
        // back without waiting for the deadline.
        if (marker == u"RUN_ID")
            return escapePowerShell(runId);
        // This is the launcher that started the script, not the process with administrator rights.
        // Its exit is awaited only after the install has ended.
        if (marker == u"PID")
            return QString::number(launcherPid);
        // One deadline covers both waits. With 600 seconds, an install that ends after 580 leaves
        // the launcher 20 to exit; once the time is used up the remainder is held at 0, not
        // negative.
        if (marker == u"RESTART_SECONDS")
            return https::seconds(settings().restartTimeout);
        if (marker == u"RESTART_WAIT")
            return escapePowerShell(durationtext::words(settings().restartTimeout));
        // EXE_NAME is what remains here, so a new marker in this template needs a test above as
        // well. The script joins the name to the target folder to get the program it starts.
        return escapePowerShell(exeName);
    });
}

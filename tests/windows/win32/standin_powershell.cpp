// A stand-in for Windows PowerShell, put where the launcher under test looks for it: records its start
// (standin_record.h) and, given "-File SCRIPT", takes the launcher's note "install.pending" beside the
// script as the install script's first step does (renamed to "install.started"), so that the launcher
// knows the script runs and exits; the restart script's folder is left as it is. Installs nothing.
#include "standin_record.h"

int wmain() {
    std::vector<std::wstring> arguments;
    if (!standin::recordStart(arguments))
        return 1;
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] != L"-File")
            continue;
        // The restart script takes nothing: it waits for the install to end.
        const std::wstring &script = arguments[i + 1];
        if (script.size() >= 20 && script.compare(script.size() - 20, 20, L"restart_launcher.ps1") == 0)
            continue;
        std::wstring folder = script;
        folder.resize(folder.find_last_of(L'\\') + 1);
        if (!MoveFileW((folder + L"install.pending").c_str(), (folder + L"install.started").c_str()))
            return 1;
    }
    return 0;
}

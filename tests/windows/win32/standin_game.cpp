// A stand-in for the game client, started by the launcher under test: records its start
// (standin_record.h) and exits 0 at once.
#include "standin_record.h"

int wmain() {
    std::vector<std::wstring> arguments;
    return standin::recordStart(arguments) ? 0 : 1;
}

#!/usr/bin/env python3
"""scripts/check-includes on a copy of src/: the tree as it stands passes, and each include planted against
the folder order fails with a line that names it, while includes the order allows still pass."""
import pathlib
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
CHECK = ROOT / "scripts" / "check-includes"

# (file that gets the include, the include, a text the failure must say; None: the include is allowed)
CASES = [
    ("utils/json_text.h", "net/https_client.h", "utils/ may not include net/"),
    ("net/tls_reader.h", "ui/navigator.h", "net/ may not include ui/"),
    ("ui/notes.h", "style/style.h", "ui/ may not include style/"),
    ("account/auth_service.h", "update/update_service.h", "account/ may not include update/"),
    ("settings/settings_dialog.cpp", "servers/server_list_screen.h", "settings/ may not include servers/"),
    ("platform/platform.h", "utils/iso8601.h", "platform/ may not include utils/"),
    ("game/game_files.h", "game_manifest.h", "is not written from src/"),
    ("update/update_service.h", "update/nowhere.h", "names no file there"),
    ("main.cpp", "servers/master_list.h", None),
    ("servers/master_list.h", "account/auth_service.h", None),
    ("app/veltrana_app.h", "platform/platform.h", None),
]


def run(tree: pathlib.Path) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(CHECK), str(tree)], capture_output=True, text=True)


def main() -> int:
    failures = []
    with tempfile.TemporaryDirectory() as work:
        tree = pathlib.Path(work) / "src"
        shutil.copytree(ROOT / "src", tree, ignore=shutil.ignore_patterns("*.qml", "*.txt", "*.qrc"))
        clean = run(tree)
        if clean.returncode != 0:
            failures.append(f"the tree as it stands fails:\n{clean.stderr}")
        for file, include, expected in CASES:
            path = tree / file
            original = path.read_text(encoding="utf-8")
            path.write_text(original + f'\n#include "{include}"\n', encoding="utf-8")
            result = run(tree)
            path.write_text(original, encoding="utf-8")
            if expected is None:
                if result.returncode != 0:
                    failures.append(f"{file} including {include} is refused:\n{result.stderr}")
            elif result.returncode == 0:
                failures.append(f"{file} including {include} passes")
            elif expected not in result.stderr or file not in result.stderr:
                failures.append(f"{file} including {include} fails without saying so:\n{result.stderr}")
    for failure in failures:
        print(failure, file=sys.stderr)
    if not failures:
        print(f"the tree passes and all {len(CASES)} planted includes are judged right")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

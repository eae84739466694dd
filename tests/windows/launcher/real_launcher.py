#!/usr/bin/env python3
"""The Windows launcher itself, as players get it, run under Wine in a window of Xvfb:

    real_launcher.py GROUP --deployed DIR --helpers DIR --devserver EXE --tls DIR --work DIR
                     --release-tool SH --signing-key PEM --screenshots EXE

Each group makes a Wine prefix of its own in WORK and drives the real window with the pointer and
the keyboard (xdotool), as a player would:

  drawing    the start-up screen is drawn while the update host keeps it waiting: with OpenGL named
             in the environment, and with Wine's Direct3D turned off, where the launcher falls back to
             Qt Quick's software renderer; with nothing named it picks Direct3D 11. The window's
             pixels are held against the Linux build's screenshot of the same screen (EXE, the
             entry screens' screenshot program, makes it).
  installed  the installer that the release tool makes of the deployed folder installs it silently;
             the installed launcher signs in against the development backend over HTTPS, the install
             folder is chosen in the system's folder dialog, Play starts a stand-in game client with
             the exact arguments (Cyrillic and quotes included), the next start, given the toolkit's
             -platformpluginpath and -platform (a folder with a copy of its platform plugin, a platform
             that does not exist), comes up on its own plugin, loads nothing from that folder and
             restores the session sealed with DPAPI, and a start with a join link, as the installer registers the scheme,
             hands it over through the named pipe to the running launcher, which asks about the server
             and starts the game only once "Играть" is pressed. Every DLL of the deployed folder was loaded
             and none came from elsewhere. The silent uninstall takes the installation away.
  update     a newer release on the update host: the real launcher downloads and checks it and hands
             over to PowerShell (a stand-in powershell.exe in the prefix's system folder that records
             its command line), then exits with 0. Installed where it may not write, it downloads into
             the user's folder and starts itself with administrator rights, and that start checks the
             release again and hands over the script it wrote in the installation's own folder.

What only Wine needs stays here: the development CA goes into the prefix's root store (Wine's crypt32
refuses the key-less PKCS#12 through which Qt's Schannel backend hands the launcher's own authority to
Windows), the drawing is OpenGL where a test draws (Wine 8's HLSL compiler refuses Qt's Direct3D
shaders), QT_FORCE_STDERR_LOGGING comes through the prefix's registry (Wine passes no QT_* variable
from Linux), and a click on the window after the folder dialog closed may only give it the focus.
"""
import argparse
import hashlib
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.request
from pathlib import Path

PORT = 8743  # the windows preset's development backend
LAUNCHER = "veltrana_launcher.exe"
SETTINGS_KEY = r"HKCU\Software\Veltrana\VeltranaLauncher"
FAILURES = []

# Where the screens' controls are, from the window's top left corner, at its default size 1180 x 760.
EMAIL_FIELD = (590, 320)
PASSWORD_FIELD = (590, 392)
SIGN_IN_BUTTON = (590, 456)
FOLDER_BOX = (590, 500)
CONTINUE_BUTTON = (590, 568)
DIALOG_NAME_FIELD = (427, 445)  # in Wine's folder dialog
PLAY_THIRD_CARD = (762, 481)  # "Арена \"Сокол\" 2 x 2", the third server of the development list
LINK_PLAY_BUTTON = (754, 454)  # "Играть" of the dialog that asks about "Северный форпост"


def fail(message):
    print(f"FAIL: {message}", flush=True)
    FAILURES.append(message)


def expect(what, actual, wanted):
    if actual != wanted:
        fail(f"{what}: {actual!r}, expected {wanted!r}")


def wait_for(what, condition, seconds=30.0, step=0.2):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(step)
    raise TimeoutError(f"{what} within {seconds:.0f} s")


class Display:
    """A virtual screen of its own, with a screenshot, the pointer and the keyboard."""

    def __init__(self, work):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
            pass_fds=(write,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as lines:
            number = lines.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = f":{number}"
        self.work = work

    def env(self):
        return dict(os.environ, DISPLAY=self.name)

    def xdotool(self, *arguments):
        return subprocess.run(["xdotool", *arguments], env=self.env(), capture_output=True, text=True,
                              timeout=20).stdout

    def window(self, title):
        """(x, y, width, height) of the shown window named `title`, or None."""
        for wid in self.xdotool("search", "--onlyvisible", "--name", f"^{title}$").split():
            shape = self.xdotool("getwindowgeometry", "--shell", wid)
            values = dict(line.split("=", 1) for line in shape.split() if "=" in line)
            if int(values.get("WIDTH", 0)) > 100:
                return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        return None

    def click(self, origin, offset):
        x, y = origin[0] + offset[0], origin[1] + offset[1]
        self.xdotool("mousemove", str(x), str(y))
        time.sleep(0.15)
        self.xdotool("click", "1")

    def type(self, text):
        self.xdotool("type", "--delay", "25", text)

    def key(self, name):
        self.xdotool("key", name)

    def screenshot(self, name, box=None):
        path = self.work / f"{name}.png"
        subprocess.run(["import", "-window", "root", str(path)], env=self.env(), check=True, timeout=30)
        if box:
            x, y, width, height = box
            subprocess.run(["convert", str(path), "-crop", f"{width}x{height}+{x}+{y}", "+repage", str(path)],
                           check=True, timeout=30)
        return path

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def pixels(path):
    """(width, height, bytes of RGB) of an image, read through ImageMagick as PPM."""
    data = subprocess.run(["convert", str(path), "-depth", "8", "ppm:-"], capture_output=True, check=True).stdout
    fields, position = [], 0
    while len(fields) < 4:
        while data[position:position + 1].isspace():
            position += 1
        end = position
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[position:end])
        position = end
    return int(fields[1]), int(fields[2]), data[position + 1:]


def drawn_like(shot, reference):
    """Why the window's screenshot does not show the reference's screen, or None when it does: the
    same background, and about as much drawn on it (logo, texts, indicator) about the same place."""
    width, height, got = pixels(shot)
    ref_width, ref_height, wanted = pixels(reference)
    if (width, height) != (ref_width, ref_height):
        return f"the window is {width} x {height}, the reference {ref_width} x {ref_height}"
    counts = {}
    for i in range(0, len(wanted), 3 * 7):
        colour = wanted[i:i + 3]
        counts[colour] = counts.get(colour, 0) + 1
    background = max(counts, key=counts.get)

    def content(image):
        found, xs, ys = 0, 0, 0
        for i in range(0, len(image), 3):
            if max(abs(image[i + c] - background[c]) for c in range(3)) > 24:
                found += 1
                xs += (i // 3) % width
                ys += (i // 3) // width
        return found, (xs / found, ys / found) if found else (0, 0)

    got_count, got_centre = content(got)
    wanted_count, wanted_centre = content(wanted)
    if got_count < wanted_count // 2 or got_count > wanted_count * 2:
        return f"{got_count} pixels drawn on the background, the reference has {wanted_count}"
    if abs(got_centre[0] - wanted_centre[0]) > width * 0.05 or abs(got_centre[1] - wanted_centre[1]) > height * 0.05:
        return f"what is drawn is centred at {got_centre}, in the reference at {wanted_centre}"
    return None


class Wine:
    """A prefix of its own: made, its development CA trusted, its processes ended at the end."""

    def __init__(self, work, display, helpers, tls):
        self.prefix = work / "prefix"
        self.display = display
        self.base_env = dict(display.env(), WINEPREFIX=str(self.prefix), WINEDEBUG="-all",
                             WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d", LC_ALL="C.UTF-8")
        shutil.rmtree(self.prefix, ignore_errors=True)
        self.run(["wineboot", "--init"], timeout=180)
        subprocess.run(["wineserver", "-w"], env=self.base_env, timeout=120)
        # The user's folders stay inside the prefix (Wine links them to the home folder).
        for folder in (self.prefix / "drive_c" / "users").glob("*/*"):
            if folder.is_symlink():
                folder.unlink()
                folder.mkdir()
        der = work / "ca.der"
        subprocess.run(["openssl", "x509", "-in", str(tls / "ca.pem"), "-outform", "DER", "-out", str(der)],
                       check=True)
        self.run(["wine", str(helpers / "trust_ca.exe"), "ca.der"], cwd=work, check=True)
        self.set_environment("QT_FORCE_STDERR_LOGGING", "1")

    def run(self, command, cwd=None, timeout=120, check=False, env=None):
        return subprocess.run(command, cwd=cwd, env=env or self.base_env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=timeout, check=check)

    def set_environment(self, name, value):
        """A variable of every process started in the prefix from now on."""
        self.run(["wine", "reg", "add", r"HKCU\Environment", "/v", name, "/d", value, "/f"], check=True)
        subprocess.run(["wineserver", "-k"], env=self.base_env, timeout=60)
        subprocess.run(["wineserver", "-w"], env=self.base_env, timeout=60)

    def unset_environment(self, name):
        self.run(["wine", "reg", "delete", r"HKCU\Environment", "/v", name, "/f"])
        subprocess.run(["wineserver", "-k"], env=self.base_env, timeout=60)
        subprocess.run(["wineserver", "-w"], env=self.base_env, timeout=60)

    def variable(self, name):
        shown = self.run(["wine", "cmd", "/c", "echo", f"%{name}%"]).stdout.decode(errors="replace")
        return shown.strip()

    def linux_path(self, windows_path):
        return Path(self.run(["winepath", "-u", windows_path]).stdout.decode().strip())

    def start(self, exe, arguments=(), log=None, loaddll=False):
        env = dict(self.base_env)
        if loaddll:
            env["WINEDEBUG"] = "-all,+loaddll"
        output = open(log, "ab") if log else subprocess.DEVNULL
        return subprocess.Popen(["wine", str(exe), *arguments], cwd=str(Path(exe).parent), env=env,
                                stdin=subprocess.DEVNULL, stdout=output, stderr=output)

    def registry_value(self, key, name):
        """A text value as stored, read from an export of the key (reg query's output loses what the
        console's code page cannot show)."""
        exported = self.prefix / "export.reg"
        exported.unlink(missing_ok=True)
        self.run(["wine", "reg", "export", key, "Z:" + str(exported).replace("/", "\\"), "/y"])
        if not exported.is_file():
            return None
        wanted = f'"{name}"='
        for line in exported.read_bytes().decode("utf-16").splitlines():
            if line.startswith(wanted) and line[len(wanted):].startswith('"'):
                return line[len(wanted) + 1:-1].replace("\\\\", "\\").replace('\\"', '"')
        return None

    def end(self):
        subprocess.run(["wineserver", "-k"], env=self.base_env, timeout=60)


class Backend:
    """The development backend on the port the windows preset names, its request log in a file."""

    def __init__(self, executable, tls, work, updates=None):
        self.log = work / "backend.log"
        command = [str(executable), "--port", str(PORT), "--tls", str(tls), "--data", str(work / "backend-data")]
        if updates:
            command += ["--updates", str(updates)]
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=open(self.log, "wb"))
        self.context = ssl.create_default_context(cafile=str(tls / "ca.pem"))
        wait_for("the development backend answering", self.answers, 20)

    def answers(self):
        if self.process.poll() is not None:
            raise RuntimeError(f"the development backend ended (is port {PORT} taken?)")
        try:
            self.request("GET", "/api/servers")
            return True
        except OSError:
            return False

    def request(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(f"https://127.0.0.1:{PORT}{path}", data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, context=self.context, timeout=10) as answer:
            return json.loads(answer.read() or b"null")

    def requests(self):
        return self.log.read_text(errors="replace").splitlines()

    def saw(self, line_start, at_least=1):
        return sum(1 for line in self.requests() if line.startswith(line_start)) >= at_least

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)


class StallingHost:
    """An update host that takes the connection and never answers: the start-up screen waits on it."""

    def __init__(self):
        self.server = socket.create_server(("127.0.0.1", PORT))
        self.held = []
        self.stopped = False
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while not self.stopped:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            self.held.append(connection)

    def close(self):
        self.stopped = True
        self.server.close()
        for connection in self.held:
            connection.close()


def launcher_window(display, seconds=60):
    return wait_for("the launcher's window", lambda: display.window("Veltrana Launcher"), seconds)


def stop_launcher(wine, process):
    """Closes the launcher's window as Windows asks a program to end, and ends it when that does not
    reach it (Wine does not always hand taskkill's close message to a Qt Quick window)."""
    wine.run(["wine", "taskkill", "/im", LAUNCHER])
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        wine.run(["wine", "taskkill", "/f", "/im", LAUNCHER])
        process.wait(timeout=20)


def graphics_lines(log):
    return [line.split("veltrana.graphics: ", 1)[1] for line in Path(log).read_text(errors="replace").splitlines()
            if "veltrana.graphics: " in line]


# ---- drawing ----------------------------------------------------------------------------------------
def group_drawing(args, work, display):
    # The same screen as the Linux build draws it, at the same size.
    subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1280x800x24", str(args.screenshots), str(work / "linux")],
                   env=dict(os.environ, QT_QPA_PLATFORM="xcb"), capture_output=True, timeout=120, check=True)
    reference = work / "linux" / "startup-dark.png"
    wine = Wine(work, display, args.helpers, args.tls)
    host = StallingHost()
    exe = work / "launcher" / LAUNCHER
    shutil.copytree(args.deployed, exe.parent)
    cases = [
        # name, registry for Wine's Direct3D, environment, expected log, drawn
        ("opengl", None, {"QSG_RHI_BACKEND": "opengl"}, ["drawing with opengl as QSG_RHI_BACKEND says"], True),
        ("software-fallback", "no3d", {}, ["Direct3D 11 cannot start here", "OpenGL cannot start here",
                                           "drawing with the software renderer"], True),
        ("direct3d", None, {}, ["drawing with Direct3D 11"], False),
    ]
    try:
        for name, renderer, environment, expected, drawn in cases:
            for variable, value in environment.items():
                wine.set_environment(variable, value)
            if renderer:
                wine.run(["wine", "reg", "add", r"HKCU\Software\Wine\Direct3D", "/v", "renderer", "/d", renderer,
                          "/f"], check=True)
            log = work / f"drawing-{name}.log"
            started = time.monotonic()
            process = wine.start(exe, log=log)
            box = launcher_window(display)
            if drawn:
                # The screen is the start-up screen while the host stalls (15 s for the manifest).
                time.sleep(3)
                shot = display.screenshot(f"startup-{name}", box)
                problem = drawn_like(shot, reference)
                if problem:
                    fail(f"{name}: the start-up screen is not drawn: {problem} (see {shot})")
            else:
                time.sleep(2)
            if time.monotonic() - started > 14:
                fail(f"{name}: the check took so long that the screen may have moved on")
            stop_launcher(wine, process)
            expect(f"{name}: the graphics API in the log", graphics_lines(log), expected)
            for variable in environment:
                wine.unset_environment(variable)
            if renderer:
                wine.run(["wine", "reg", "delete", r"HKCU\Software\Wine\Direct3D", "/v", "renderer", "/f"])
            print(f"{name}: {graphics_lines(log)}", flush=True)
    finally:
        host.close()
        wine.end()


# ---- installed --------------------------------------------------------------------------------------
def loaded_dlls(log, folder_windows, game):
    """The DLLs that the processes in `log` loaded from `folder_windows` (relative, lower case), and
    the native ones they loaded from anywhere but that folder, Windows' own and the `game` the launcher
    started, as Wine's loaddll channel says ('Loaded L"C:\\...\\Qt6Core.dll" at ...: native')."""
    inside, outside = set(), set()
    folder = folder_windows.lower().rstrip("\\") + "\\"
    for line in Path(log).read_text(errors="replace").splitlines():
        if ":loaddll:" not in line or 'Loaded L"' not in line:
            continue
        path = line.split('Loaded L"', 1)[1].split('" at ', 1)[0].replace("\\\\", "\\")
        if path.lower().startswith(folder):
            inside.add(path[len(folder):].replace("\\", "/").lower())
        elif (line.rstrip().endswith("native") and not path.lower().startswith("c:\\windows\\")
              and not path.lower().endswith("\\" + game.lower())):
            outside.add(path)
    return inside, outside


def group_installed(args, work, display):
    wine = Wine(work, display, args.helpers, args.tls)
    backend = Backend(args.devserver, args.tls, work)
    name, email, password = 'Игрок "Тест"', "player@example.com", "secret-123"
    backend.request("POST", "/api/auth/register", {
        "name": name, "email": email, "password": password, "password_confirmation": password,
        "veltrana_id": "7d444840-9dc0-41d2-8f0e-3bd1b1c3bb1d"})
    try:
        # The installer of the deployed folder, installed silently.
        out = work / "release"
        made = subprocess.run(["bash", str(args.release_tool), "--build", str(args.deployed), "--version", "1.0.0",
                               "--base-url", "https://127.0.0.1:8743/launcher", "--out", str(out),
                               "--sign-key", str(args.signing_key)], capture_output=True, text=True, timeout=300)
        if made.returncode != 0:
            raise RuntimeError(f"the release tool failed: {made.stderr}")
        setup = out / "VeltranaSetup-1.0.0.exe"
        installed = wine.run(["wine", str(setup), "/S"], timeout=300)
        expect("the silent install's exit code", installed.returncode, 0)
        install_windows = wine.variable("LOCALAPPDATA") + r"\Programs\Veltrana"
        install = wine.linux_path(install_windows)
        exe = install / LAUNCHER
        if not exe.is_file():
            raise RuntimeError(f"the installer left no {LAUNCHER} in {install}")
        deployed_files = sorted(str(p.relative_to(args.deployed)) for p in args.deployed.rglob("*") if p.is_file())
        for relative in deployed_files:
            if not (install / relative).is_file():
                fail(f"the installation lacks {relative}")

        # The game folder, with the stand-in client in it.
        games_windows = r"C:\Игры\Veltrana"
        games = wine.linux_path(games_windows)
        games.mkdir(parents=True, exist_ok=True)
        shutil.copy(args.helpers / "standin_game.exe", games / "Kestrune.exe")
        arguments_file = games / "last_arguments.txt"
        wine.set_environment("QSG_RHI_BACKEND", "opengl")

        # First start: sign in, choose the folder, play.
        log = work / "launcher.log"
        process = wine.start(exe, log=log, loaddll=True)
        window = launcher_window(display)
        wait_for("the update check", lambda: backend.saw("GET /launcher/version.json"))
        time.sleep(1.5)
        display.screenshot("windows-sign-in", window)
        display.click(window, EMAIL_FIELD)
        display.type(email)
        display.click(window, PASSWORD_FIELD)
        display.type(password)
        display.click(window, SIGN_IN_BUTTON)
        wait_for("the sign-in request", lambda: backend.saw("POST /api/auth/login 200"))
        time.sleep(1.5)
        dialog = None
        for _ in range(3):  # on a busy machine the install folder screen may not be there at the first click
            display.click(window, FOLDER_BOX)
            try:
                dialog = wait_for("the folder dialog", lambda: display.window("Select Folder"), 10)
                break
            except TimeoutError:
                continue
        if not dialog:
            raise TimeoutError("no folder dialog after three clicks on the folder box")
        time.sleep(0.5)
        display.click(dialog, DIALOG_NAME_FIELD)
        display.type(games_windows)
        display.key("Return")
        wait_for("the folder dialog to close", lambda: not display.window("Select Folder"), 20)
        time.sleep(1)
        for _ in range(3):  # the first click may only give the window the focus back
            display.click(window, CONTINUE_BUTTON)
            try:
                wait_for("the master list", lambda: backend.saw("GET /api/servers"), 4)
                break
            except TimeoutError:
                continue
        expect("the install folder stored", wine.registry_value(SETTINGS_KEY, "game.install_directory"), games_windows)
        wait_for("the master list", lambda: backend.saw("GET /api/servers"), 10)
        time.sleep(2)
        display.screenshot("windows-main", window)
        display.click(window, PLAY_THIRD_CARD)
        wait_for("the game's start", lambda: arguments_file.is_file() and arguments_file.read_bytes().count(b"\n") >= 1)
        first = arguments_file.read_text(encoding="utf-8").splitlines()[0].split("\t")
        token = next((a[len("-token="):] for a in first if a.startswith("-token=")), "")
        expect("the game's arguments", first[1:-1], [
            "-server=127.0.0.1", "-port=10002", '-serverName=Арена "Сокол" 2 x 2', f"-token={token}",
            f"-username={name}"])
        expect("the game's command line", first[0],
               f'"{games_windows}\\Kestrune.exe" -server=127.0.0.1 -port=10002 '
               f'"-serverName=Арена \\"Сокол\\" 2 x 2" -token={token} "-username=Игрок \\"Тест\\""')
        if len(token) < 20:
            fail(f"the game got no token: {first}")
        stop_launcher(wine, process)

        # The session is sealed: the token is nowhere in the session file as text.
        session_file = wine.linux_path(wine.variable("APPDATA") + r"\VeltranaLauncher\session.json")
        sealed = session_file.read_bytes() if session_file.is_file() else b""
        if not sealed:
            fail("no session file after signing in")
        elif token.encode() in sealed:
            fail("the session file holds the token as plain text")

        # Second start: the session comes back, and a join link given to a second start reaches it.
        checks_before = sum(1 for line in backend.requests() if line.startswith("GET /api/auth/validate-token 200"))
        lists_before = sum(1 for line in backend.requests() if line.startswith("GET /api/servers"))
        # Started with the toolkit's options on its command line, a plugin folder of the user's (a copy of
        # the platform plugin in it) and a platform that does not exist: the launcher comes up on its
        # own platform plugin and loads nothing from that folder. (An ASCII path, which the C runtime's
        # argv that the toolkit would read keeps whole.)
        planted_windows = r"C:\planted-plugins"
        planted = wine.linux_path(planted_windows)
        planted.mkdir(exist_ok=True)
        shutil.copy(install / "plugins" / "platforms" / "qwindows.dll", planted / "qwindows.dll")
        process = wine.start(exe, ["-platformpluginpath", planted_windows, "-platform", "veltranaevil"], log=log,
                             loaddll=True)
        window = launcher_window(display)
        wait_for("the restored session's check", lambda: backend.saw("GET /api/auth/validate-token 200", checks_before + 1))
        wait_for("the master list without signing in", lambda: backend.saw("GET /api/servers", lists_before + 1), 20)
        if backend.saw("POST /api/auth/login", 2):
            fail("the second start asked to sign in again")
        handover = wine.run(["wine", str(exe), "--link", "veltrana://join/127.0.0.1:10001"], timeout=60)
        expect("the second start's exit code", handover.returncode, 0)
        # The link asks first: nothing starts until "Играть".
        time.sleep(3)
        if arguments_file.read_bytes().count(b"\n") != 1:
            fail("the join link started the game before the player said so")
        display.screenshot("windows-join-link", window)
        display.click(window, LINK_PLAY_BUTTON)
        wait_for("the game's start from the join link", lambda: arguments_file.read_bytes().count(b"\n") >= 2)
        second = arguments_file.read_text(encoding="utf-8").splitlines()[1].split("\t")
        expect("the join link's game arguments", second[1:-1], [
            "-server=127.0.0.1", "-port=10001", "-serverName=Северный форпост", f"-token={token}",
            f"-username={name}"])
        if process.poll() is not None:
            fail("the running launcher ended when the join link came")
        stop_launcher(wine, process)

        # What was loaded: every DLL of the installation, nothing from outside Windows and it.
        inside, outside = loaded_dlls(log, install_windows, "Kestrune.exe")
        deployed_dlls = {f.lower() for f in deployed_files if f.lower().endswith(".dll")}
        for missing in sorted(deployed_dlls - inside):
            fail(f"{missing} is deployed but was never loaded")
        for stray in sorted(outside):
            fail(f"a DLL came from outside the installation and Windows: {stray}")
        if any(path.lower().startswith(planted_windows.lower() + "\\") for path in outside):
            fail("a plugin of the folder named on the command line was loaded")
        for relative in deployed_files:
            if not relative.lower().endswith((".dll", ".exe", "qmldir", "qt.conf")):
                fail(f"a deployed file the launcher does not read: {relative}")
        print(f"installed: {len(inside)} DLLs of the installation loaded, {len(deployed_files)} files deployed")

        # The silent uninstall takes the installation away and keeps the session.
        uninstalled = wine.run(["wine", str(install / "uninstall.exe"), "/S"], timeout=120)
        expect("the silent uninstall's exit code", uninstalled.returncode, 0)
        wait_for("the installation removed", lambda: not exe.exists(), 30)
        if not session_file.is_file():
            fail("the uninstall took the session away")
    finally:
        backend.close()
        wine.end()


# ---- update -----------------------------------------------------------------------------------------
def group_update(args, work, display):
    wine = Wine(work, display, args.helpers, args.tls)
    # The stand-in PowerShell where the launcher looks for Windows PowerShell.
    system = wine.linux_path(r"C:\windows\system32")
    powershell = system / "WindowsPowerShell" / "v1.0" / "powershell.exe"
    powershell.parent.mkdir(parents=True, exist_ok=True)
    shutil.copy(args.helpers / "standin_powershell.exe", powershell)
    recorded = powershell.parent / "last_arguments.txt"

    # A newer release on the update host: the deployed build with another version.
    newer = work / "build-2.0.0"
    shutil.copytree(args.deployed, newer)
    (newer / LAUNCHER).unlink()
    subprocess.run(["x86_64-w64-mingw32-g++-posix", "-static", "-O1", "-o", str(newer / LAUNCHER), "-x", "c++", "-"],
                   input=b"int main() { return 0; }\n", check=True, timeout=120)
    (newer / "version.txt").write_text("2.0.0\n")
    updates = work / "updates"
    made = subprocess.run(["bash", str(args.release_tool), "--build", str(newer), "--version", "2.0.0",
                           "--base-url", f"https://127.0.0.1:{PORT}/launcher", "--out", str(updates),
                           "--sign-key", str(args.signing_key), "--no-installer"],
                          capture_output=True, text=True, timeout=300)
    if made.returncode != 0:
        raise RuntimeError(f"the release tool failed: {made.stderr}")
    backend = Backend(args.devserver, args.tls, work, updates=updates)
    try:
        install_windows = r"C:\Veltrana"
        install = wine.linux_path(install_windows)
        shutil.copytree(args.deployed, install)
        wine.set_environment("QSG_RHI_BACKEND", "opengl")
        process = wine.start(install / LAUNCHER, log=work / "launcher.log")
        try:
            code = process.wait(timeout=120)
        except subprocess.TimeoutExpired:
            display.screenshot("update-stuck")
            raise
        expect("the launcher's exit code after the update", code, 0)
        archive = [line for line in backend.requests() if line.startswith("GET /launcher/launcher-2.0.0.zip 200")]
        if not archive:
            fail(f"the archive was not downloaded: {backend.requests()}")
        wait_for("PowerShell's start", lambda: recorded.is_file(), 20)
        line = recorded.read_text(encoding="utf-8").splitlines()[-1].split("\t")
        script = install_windows + r"\update\install_update.ps1"
        expect("PowerShell's arguments", line[1:-1], [
            "-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-WindowStyle", "Hidden",
            "-File", script])
        script_file = wine.linux_path(script)
        text = script_file.read_text(encoding="utf-8-sig") if script_file.is_file() else ""
        if "launcher_update_work" not in text or install_windows not in text:
            fail(f"the install script does not name the work folder and the installation: {script_file}")
        unpacked = install / "update" / "launcher_update_work" / "version.txt"
        expect("the unpacked release", unpacked.read_text().strip() if unpacked.is_file() else None, "2.0.0")

        protected_update(wine, work, install, recorded)
    finally:
        backend.close()
        wine.end()


def protected_update(wine, work, deployed, recorded):
    """An installation the launcher may not change: the folder is read-only, and only its "update" folder
    may be written, as only administrators may. The launcher downloads into the user's folder and starts
    the installed launcher with administrator rights, which checks, copies and unpacks the release in the
    installation's own folder and hands its own script to PowerShell."""
    install_windows = r"C:\Program Files\Veltrana"
    install = wine.linux_path(install_windows)
    shutil.copytree(deployed, install, ignore=shutil.ignore_patterns("update", "update_handover.json"))
    admin = install / "update"
    admin.mkdir()
    before = sorted(path.name for path in install.iterdir())
    user = wine.linux_path(wine.variable("LOCALAPPDATA") + r"\VeltranaLauncher\update")
    starts = len(recorded.read_text(encoding="utf-8").splitlines())
    # Root may write in a read-only folder, but in an immutable one no one may make a name.
    as_root = os.geteuid() == 0
    if as_root:
        subprocess.run(["chattr", "+i", str(install)], check=True)
    else:
        install.chmod(0o555)
    try:
        probe = install / "probe"
        try:
            probe.touch()
            probe.unlink()
            fail(f"{install} cannot be made a folder that may not be changed here")
            return
        except OSError:
            pass
        process = wine.start(install / LAUNCHER, log=work / "launcher-protected.log")
        expect("the launcher's exit code after handing the update over", process.wait(timeout=120), 0)
        wait_for("the install script's start",
                 lambda: len(recorded.read_text(encoding="utf-8").splitlines()) >= starts + 2, 60)
    finally:
        if as_root:
            subprocess.run(["chattr", "-i", str(install)], check=True)
        else:
            install.chmod(0o755)
    scripts = [line.split("\t")[-2] for line in recorded.read_text(encoding="utf-8").splitlines()[starts:]]
    user_windows = wine.variable("LOCALAPPDATA") + r"\VeltranaLauncher\update"
    expect("the scripts PowerShell was given", scripts,
           [user_windows + r"\restart_launcher.ps1", install_windows + r"\update\install_update.ps1"])

    manifest = json.loads((user / "update-manifest.json").read_text(encoding="utf-8"))
    copy = admin / "launcher-update.zip"
    expect("the archive the installed launcher checked", hashlib.sha256(copy.read_bytes()).hexdigest()
           if copy.is_file() else None, manifest.get("sha256"))
    unpacked = admin / "launcher_update_work" / "version.txt"
    expect("the release unpacked with the installation", unpacked.read_text().strip() if unpacked.is_file()
           else None, "2.0.0")
    script = (admin / "install_update.ps1").read_text(encoding="utf-8-sig")
    if install_windows + r"\update\launcher_update_work" not in script:
        fail("the install script does not name the installation's own work folder")
    log = (admin / "updater.log").read_text(encoding="utf-8")
    if "Обновление 2.0.0 проверено; запуск установки." not in log:
        fail(f"the installed launcher's log: {log}")
    expect("what the user's folder holds", sorted(path.name for path in user.iterdir()),
           ["install.pending", "launcher-update.zip", "restart_launcher.ps1", "update-manifest.json",
            "update_handover.json"])
    expect("what the installation holds", sorted(path.name for path in install.iterdir()), before)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("group", choices=["drawing", "installed", "update"])
    parser.add_argument("--deployed", type=Path, required=True)
    parser.add_argument("--helpers", type=Path, required=True)
    parser.add_argument("--devserver", type=Path, required=True)
    parser.add_argument("--tls", type=Path, required=True)
    parser.add_argument("--work", type=Path, required=True)
    parser.add_argument("--release-tool", type=Path, required=True)
    parser.add_argument("--signing-key", type=Path, required=True)
    parser.add_argument("--screenshots", type=Path, required=True)
    args = parser.parse_args()
    for name in ("deployed", "helpers", "devserver", "tls", "release_tool", "signing_key", "screenshots"):
        if getattr(args, name):
            setattr(args, name, getattr(args, name).resolve())
    if not (args.deployed / LAUNCHER).is_file():
        print(f"FAIL: no Windows build in {args.deployed}: bash scripts/test makes it "
              "(scripts/windows-toolkit, then cmake --preset windows and cmake --build build/windows)")
        return 1
    work = args.work.resolve() / args.group
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    display = Display(work)
    try:
        {"drawing": group_drawing, "installed": group_installed, "update": group_update}[args.group](
            args, work, display)
    except (TimeoutError, RuntimeError, subprocess.SubprocessError, OSError) as problem:
        display.screenshot("failure")
        fail(f"{type(problem).__name__}: {problem} (the screen: {work / 'failure.png'})")
    finally:
        display.close()
    if FAILURES:
        print(f"{len(FAILURES)} failed")
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

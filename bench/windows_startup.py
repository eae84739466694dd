#!/usr/bin/env python3
"""The Windows launcher's start under Wine, against a bare Qt Quick window built with the same toolkit:

    windows_startup.py --deployed DIR --bare EXE --release-tool SH --signing-key PEM [--runs N]

Each run starts the program in the same Wine prefix and Xvfb screen (Wine's services already running,
as on a Windows machine) and watches the screen until the window's first drawn frame is there: half of
the window's default area in the start-up screen's background colour (#0e1017; the bare window has
that colour too). Both draw with OpenGL (Wine 8 cannot compile Qt's Direct3D shaders). The launcher's
update host is a loopback port that takes the connection and never answers, so the launcher stays on
its start-up screen. The two run in turns, best of N each (5 by default).

Prints the sizes players download (the deployed folder, the update archive and the installer that the
release tool makes of it), then the last line:
    windows-startup: ratio=<launcher's ms / bare window's> ms=… bare_ms=…
"""
import argparse
import ctypes
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

PORT = 8743
BACKGROUND = (0x0E, 0x10, 0x17)
WIDTH, HEIGHT = 1280, 800
WINDOW_AREA = 1180 * 760


class Screen:
    """Xvfb, read a sample of its pixels at a time through Xlib."""

    def __init__(self):
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", f"{WIDTH}x{HEIGHT}x24",
                                      "-nolisten", "tcp"], pass_fds=(write,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as lines:
            self.name = ":" + lines.readline().strip()
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.c_void_p
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                       ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XGetPixel.restype = ctypes.c_ulong
        self.x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        self.x11.XDestroyImage.argtypes = [ctypes.c_void_p]
        self.display = self.x11.XOpenDisplay(self.name.encode())
        if not self.display:
            raise RuntimeError("cannot open the virtual screen")
        self.root = self.x11.XDefaultRootWindow(self.display)

    def background_share(self):
        """The share of a 32 x 20 grid over the screen in the background colour, scaled to the window."""
        image = self.x11.XGetImage(self.display, self.root, 0, 0, WIDTH, HEIGHT, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return 0.0
        wanted = (BACKGROUND[0] << 16) | (BACKGROUND[1] << 8) | BACKGROUND[2]
        hits = 0
        for gy in range(20):
            for gx in range(32):
                pixel = self.x11.XGetPixel(image, 20 + gx * 39, 20 + gy * 38) & 0xFFFFFF
                hits += pixel == wanted
        self.x11.XDestroyImage(image)
        return hits / 640 * (WIDTH * HEIGHT) / WINDOW_AREA

    def close(self):
        self.xvfb.terminate()
        self.xvfb.wait()


def first_frame_ms(screen, env, exe):
    """Milliseconds from the program's start to its first drawn frame; the program is ended after."""
    started = time.monotonic()
    process = subprocess.Popen(["wine", str(exe)], cwd=str(exe.parent), env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while time.monotonic() - started < 30:
            if screen.background_share() >= 0.5:
                return (time.monotonic() - started) * 1000
            time.sleep(0.003)
        raise RuntimeError(f"{exe.name} drew no frame within 30 s")
    finally:
        subprocess.run(["wine", "taskkill", "/f", "/im", exe.name], env=env, capture_output=True, timeout=60)
        process.wait(timeout=60)
        deadline = time.monotonic() + 10
        while screen.background_share() > 0.1 and time.monotonic() < deadline:
            time.sleep(0.05)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--deployed", type=Path, required=True)
    parser.add_argument("--bare", type=Path, required=True)
    parser.add_argument("--release-tool", type=Path, required=True)
    parser.add_argument("--signing-key", type=Path, required=True)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    work = Path(tempfile.mkdtemp(prefix="windows-startup-"))
    try:
        # What players download.
        out = work / "release"
        subprocess.run(["bash", str(args.release_tool), "--build", str(args.deployed), "--version", "1.0.0",
                        "--base-url", f"https://127.0.0.1:{PORT}/launcher", "--out", str(out),
                        "--sign-key", str(args.signing_key)], check=True, capture_output=True, timeout=600)
        deployed = sum(f.stat().st_size for f in args.deployed.rglob("*") if f.is_file())
        archive = (out / "launcher-1.0.0.zip").stat().st_size
        installer = (out / "VeltranaSetup-1.0.0.exe").stat().st_size
        mb = 1024 * 1024

        # The two programs side by side in one folder, so that both load the same DLLs.
        folder = work / "programs"
        shutil.copytree(args.deployed, folder)
        shutil.copy(args.bare, folder / "bench_bare_window.exe")

        screen = Screen()
        prefix = work / "prefix"
        env = dict(os.environ, DISPLAY=screen.name, WINEPREFIX=str(prefix), WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d", QSG_RHI_BACKEND="opengl")
        host = socket.create_server(("127.0.0.1", PORT))  # accepts into its backlog, never answers
        try:
            subprocess.run(["wineboot", "--init"], env=env, capture_output=True, timeout=180, check=True)
            subprocess.run(["wineserver", "-w"], env=env, timeout=120)
            subprocess.run(["wine", "wineboot"], env=env, capture_output=True, timeout=120)
            launcher, bare = [], []
            # One start of each first, not counted: Wine and the system cache take the DLLs in.
            first_frame_ms(screen, env, folder / "veltrana_launcher.exe")
            first_frame_ms(screen, env, folder / "bench_bare_window.exe")
            for run in range(args.runs):
                launcher.append(first_frame_ms(screen, env, folder / "veltrana_launcher.exe"))
                bare.append(first_frame_ms(screen, env, folder / "bench_bare_window.exe"))
                print(f"windows-startup: run {run + 1}: launcher_ms={launcher[-1]:.0f} bare_ms={bare[-1]:.0f}",
                      flush=True)
        finally:
            host.close()
            subprocess.run(["wineserver", "-k"], env=env, timeout=60)
            screen.close()
        print(f"windows-startup: deployed_mb={deployed / mb:.1f} archive_mb={archive / mb:.1f} "
              f"installer_mb={installer / mb:.1f} deployed_files={sum(1 for f in args.deployed.rglob('*') if f.is_file())}")
        print(f"windows-startup: ratio={min(launcher) / min(bare):.2f} ms={min(launcher):.0f} bare_ms={min(bare):.0f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Fails when a source file includes a header against the allowed layer directions.

The directions (README, Layout): common <- engine/shared <- engine/core <- the upper engine
subsystems (server, client with client/sound, renderer front and back, bot library); the
platform is reached only through its public header; compiler/core <- compiler/bsp <-
compiler/light (with light/vis), with compiler/models between the core and the BSP and light
stages. A program's entry file sits above every layer of its program.
"""
import os
import re
import subprocess
import sys

# Headers of an upper subsystem that the core and the other upper subsystems may include:
# the core calls the coming subsystems through these alone.
ENTRY_HEADERS = re.compile(r"^engine/(server/server\.h|client/[^/]+\.h|client/sound/sound\.h)$")
# The platform's interface to the rest of the engine: its services, and the GL window host the
# renderer's window layer drives. The host table (sys_host.h) stays inside the platform.
PLATFORM_INTERFACE = {"engine/platform/sys_public.h", "engine/platform/sys_gl_public.h"}

ENGINE_BASE = ["common/", "engine/shared/", "engine/core/"]
UPPER = ["server", "client", "renderer", "botlib"]  # client/sound and renderer/* are inside

# (folder prefix, folders it may include from); the longest matching prefix holds.
LAYERS = [
    ("common/", ["common/"]),
    ("engine/shared/", ["common/", "engine/shared/"]),
    ("engine/core/", ENGINE_BASE),
    ("engine/platform/", ENGINE_BASE + ["engine/platform/"]),
    ("compiler/core/", ["common/", "compiler/core/"]),
    ("compiler/models/", ["common/", "compiler/core/", "compiler/models/"]),
    ("compiler/bsp/", ["common/", "compiler/core/", "compiler/models/", "compiler/bsp/"]),
    ("compiler/light/", ["common/", "compiler/core/", "compiler/models/", "compiler/bsp/", "compiler/light/"]),
] + [("engine/%s/" % upper, ENGINE_BASE + ["engine/%s/" % upper]) for upper in UPPER]

# System headers of what the host supplies (window, files and directories, modules,
# executable memory, random source): outside engine/platform the engine asks the platform.
HOST_SYSTEM_HEADERS = re.compile(r"^(SDL.*|dlfcn\.h|dirent\.h|sys/stat\.h|sys/mman\.h|sys/random\.h|termios\.h)$")

# The programs' entry files (kr_program in the CMake files), above every layer of their program.
PROGRAM_ENTRIES = {"engine/platform/gravlund_main.cpp", "compiler/core/kr3map_main.cpp"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SYSTEM_INCLUDE = re.compile(r"^\s*#\s*include\s+<([^>]+)>")


def allowed(path, header):
    if header.startswith("common/"):  # every layer stands on common
        return True
    if path in PROGRAM_ENTRIES:  # a program's entry: every layer of its own program
        return header.startswith(path.split("/")[0] + "/")
    if path.startswith("engine/") and (header in PLATFORM_INTERFACE or ENTRY_HEADERS.match(header)):
        return True
    rules = [layer for layer in LAYERS if path.startswith(layer[0])]
    if not rules:
        return True
    folders = max(rules, key=lambda layer: len(layer[0]))[1]
    return any(header.startswith(folder) for folder in folders)


# The rule table read back on known cases before every check, so an edit that loosens or
# breaks a direction fails here first.
SELF_TEST = [
    ("engine/core/cvar.cpp", "engine/shared/k_string.h", True),
    ("engine/core/cvar.cpp", "common/md5.h", True),
    ("engine/core/common_frame.cpp", "engine/server/server.h", True),
    ("engine/core/common_frame.cpp", "engine/client/keys.h", True),
    ("engine/core/common_frame.cpp", "engine/client/sound/sound.h", True),
    ("engine/core/common_frame.cpp", "engine/server/sv_local.h", False),
    ("engine/core/common_frame.cpp", "engine/client/sound/snd_mix.h", False),
    ("engine/core/events.cpp", "engine/platform/sys_public.h", True),
    ("engine/core/events.cpp", "engine/platform/sys_host.h", False),
    ("engine/renderer/back/gl_window.cpp", "engine/platform/sys_gl_public.h", True),
    ("engine/renderer/back/kgl_binding.cpp", "engine/platform/sys_host.h", False),
    ("engine/platform/sys_gl_sdl.cpp", "engine/renderer/back/gl_window.h", False),
    ("engine/shared/info.cpp", "engine/core/print.h", False),
    ("common/md5.cpp", "engine/shared/k_string.h", False),
    ("engine/server/sv_main.cpp", "engine/core/cvar.h", True),
    ("engine/server/sv_main.cpp", "engine/client/sound/sound.h", True),
    ("engine/server/sv_main.cpp", "engine/botlib/be_local.h", False),
    ("engine/core/cm/cm_trace.cpp", "compiler/core/winding.h", False),
    ("compiler/core/shaders_parse.cpp", "compiler/bsp/brushes.h", False),
    ("compiler/bsp/brushes.cpp", "compiler/core/winding.h", True),
    ("compiler/bsp/brushes.cpp", "compiler/light/vis/vis.h", False),
    ("compiler/light/vis/vis_flow.cpp", "compiler/bsp/tree.h", True),
    ("compiler/light/light_trace.cpp", "compiler/models/vemo.h", True), # below the BSP stage
    ("compiler/models/model_md3.cpp", "compiler/bsp/brushes.h", False),
    ("compiler/core/kr3map_main.cpp", "compiler/light/vis/vis.h", True),
    ("compiler/core/kr3map_main.cpp", "engine/core/cvar.h", False),
]


def self_test():
    wrong = [case for case in SELF_TEST if allowed(case[0], case[1]) != case[2]]
    for path, header, expected in wrong:
        print("check_layers: rule table says %s -> %s is %s" % (path, header, "refused" if expected else "allowed"))
    return not wrong


def main():
    if not self_test():
        return 2
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    os.chdir(root)
    files = subprocess.run(["git", "ls-files", "common", "engine", "compiler"], capture_output=True, text=True,
                           check=True).stdout.split()
    faults = []
    for path in files:
        if not path.endswith((".cpp", ".h")):
            continue
        with open(path, encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                system = SYSTEM_INCLUDE.match(line)
                if system and path.startswith("engine/") and not path.startswith("engine/platform/") \
                        and HOST_SYSTEM_HEADERS.match(system.group(1)):
                    faults.append("%s:%d: includes <%s>: the platform supplies it" % (path, number, system.group(1)))
                    continue
                match = INCLUDE.match(line)
                if not match:
                    continue
                header = match.group(1)
                if "/" not in header:  # a neighbour in the same folder
                    header = os.path.dirname(path) + "/" + header
                if allowed(path, header):
                    continue
                faults.append("%s:%d: includes %s against the layer directions" % (path, number, header))
    for fault in faults:
        print(fault)
    if faults:
        print("check_layers: %d include(s) against the layer directions (README, Layout)" % len(faults))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

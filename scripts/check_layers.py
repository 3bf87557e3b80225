#!/usr/bin/env python3
"""Fails when a source file includes a header against the allowed layer directions.

The directions are declared once, in cmake/layers.txt, which CMake reads for the link of every
library too: each library may include its own headers and those of the libraries below it
(minus their private headers, and only the public ones of a library that names them), the
doors an upper library opens to it. A program's entry file sits above every library of its
program. The table has no loops: a library never includes one above it except through a door.
"""
import os
import re
import subprocess
import sys

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cmake", "layers.txt")


def read_table(path):
    table = {"lib": {}, "public": {}, "private": {}, "door": {}, "entry": set()}
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            kind, args = words[0], words[1:]
            if kind == "lib":
                table["lib"][args[0]] = args[1:]
            elif kind in ("public", "private", "door"):
                table[kind][args[0]] = set(args[1:])
            elif kind == "entry":
                table["entry"].add(args[0])
            else:
                raise SystemExit("check_layers: %s: unknown line kind '%s'" % (path, kind))
    return table


LAYERS = read_table(TABLE)


def library_of(path):
    """The library a file belongs to: the longest library folder holding it, or None."""
    folders = [lib for lib in LAYERS["lib"] if path.startswith(lib + "/")]
    return max(folders, key=len) if folders else None


def below(lib):
    """Every library under lib (the closure of its lib line), lib excluded."""
    seen, todo = set(), [lib]
    while todo:
        for other in LAYERS["lib"].get(todo.pop(), []):
            if other not in seen and other != lib:
                seen.add(other)
                todo.append(other)
    return seen


def allowed(path, header):
    if path in LAYERS["entry"]:  # a program's entry: every library of its own program
        return header.startswith(path.split("/")[0] + "/")
    lib, owner = library_of(path), library_of(header)
    if lib is None or owner is None:
        return lib is None and owner is None
    if lib == owner:
        return True
    if header in LAYERS["private"]:
        return lib in LAYERS["private"][header]
    if owner in LAYERS["public"] and header not in LAYERS["public"][owner]:
        return False
    return owner in below(lib) or lib in LAYERS["door"].get(header, ())


# System headers of what the host supplies (window, files and directories, modules,
# executable memory, random source): outside engine/platform the engine asks the platform.
HOST_SYSTEM_HEADERS = re.compile(r"^(SDL.*|dlfcn\.h|dirent\.h|sys/stat\.h|sys/mman\.h|sys/random\.h|termios\.h)$")

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SYSTEM_INCLUDE = re.compile(r"^\s*#\s*include\s+<([^>]+)>")


# The rule table read back on known cases before every check, so an edit that loosens or
# breaks a direction fails here first.
SELF_TEST = [
    ("engine/core/cvar.cpp", "engine/shared/k_string.h", True),
    ("engine/core/cvar.cpp", "common/md5.h", True),
    ("engine/core/hunk.cpp", "engine/server/server.h", False),  # the core calls up through com_app
    ("engine/core/events.cpp", "engine/client/keys.h", False),
    ("engine/core/fs_handles.cpp", "engine/client/sound/sound.h", False),
    ("engine/core/common_cvars.cpp", "engine/app/app.h", False),
    ("engine/app/common_frame.cpp", "engine/server/server.h", True),
    ("engine/app/core_calls.cpp", "engine/client/keys.h", True),
    ("engine/app/core_calls.cpp", "engine/client/sound/sound.h", True),
    ("engine/app/common_frame.cpp", "engine/server/server_local.h", True),
    ("engine/app/common_frame.cpp", "engine/client/client_local.h", False),
    ("engine/app/common_frame.cpp", "engine/platform/sys_host.h", False),
    ("engine/server/sv_main.cpp", "engine/app/app.h", False),
    ("engine/platform/sys_input.cpp", "engine/client/keys.h", True),
    ("engine/platform/sys_input.cpp", "engine/app/app.h", False),
    ("engine/core/events.cpp", "engine/platform/sys_public.h", True),
    ("engine/core/events.cpp", "engine/platform/sys_host.h", False),
    ("engine/core/fs_paths.cpp", "engine/platform/os/sys_os.h", True),  # the os services under the core
    ("engine/platform/os/sys_files.cpp", "engine/core/zone.h", False),
    ("engine/platform/os/sys_clock.cpp", "engine/platform/sys_host.h", False),
    ("engine/renderer/back/gl_window.cpp", "engine/platform/sys_gl_public.h", True),
    ("engine/renderer/back/kgl_binding.cpp", "engine/platform/sys_host.h", False),
    ("engine/platform/sys_gl_sdl.cpp", "engine/renderer/back/gl_window.h", False),
    ("engine/botlib/bl_interface.cpp", "engine/platform/sys_gl_public.h", False),
    ("engine/client/cl_main.cpp", "engine/platform/sys_gl_public.h", False),
    ("engine/shared/info.cpp", "engine/core/print.h", False),
    ("engine/shared/info.cpp", "engine/server/server.h", False),
    ("common/md5.cpp", "engine/shared/k_string.h", False),
    ("engine/server/sv_main.cpp", "engine/core/cvar.h", True),
    ("engine/server/sv_main.cpp", "engine/client/client.h", False),  # siblings: tables the program fills
    ("engine/client/cl_connect.cpp", "engine/server/server.h", False),
    ("engine/server/sv_main.cpp", "engine/client/client_local.h", False),
    ("engine/core/hunk.cpp", "engine/client/client_local.h", False),
    ("engine/client/cl_main.cpp", "engine/client/client_local.h", True),
    ("engine/client/cinematic.cpp", "engine/client/sound/sound.h", True),
    ("engine/client/cinematic.cpp", "engine/client/sound/snd_local.h", False),
    ("engine/server/sv_main.cpp", "engine/botlib/be_local.h", False),
    ("engine/botlib/bl_interface.cpp", "engine/server/server_local.h", False),
    ("engine/renderer/front/world_walk.cpp", "engine/renderer/back/tess.h", True),
    ("engine/renderer/front/world_walk.cpp", "engine/renderer/shared/world_records.h", True),
    ("engine/renderer/back/tess.cpp", "engine/renderer/shared/shader_records.h", True),
    ("engine/renderer/back/tess.cpp", "engine/renderer/front/shaders.h", False),  # the back stands under the front
    ("engine/renderer/back/render_commands.cpp", "engine/renderer/front/render_globals.h", False),
    ("engine/renderer/shared/sort_key.cpp", "engine/renderer/back/tess.h", False),
    ("engine/renderer/shared/view_transforms.cpp", "engine/renderer/front/view.h", False),
    ("engine/renderer/front/world_walk.cpp", "engine/client/client.h", False),
    ("engine/core/cm/cm_trace.cpp", "compiler/core/winding.h", False),
    ("compiler/core/shaders_parse.cpp", "compiler/bsp/brushes.h", False),
    ("compiler/bsp/brushes.cpp", "compiler/core/winding.h", True),
    ("compiler/bsp/brushes.cpp", "compiler/light/vis/vis.h", False),
    ("compiler/light/vis/vis_flow.cpp", "compiler/bsp/tree.h", True),
    ("compiler/light/light_trace.cpp", "compiler/models/vemo.h", True),  # below the BSP stage
    ("compiler/models/model_md3.cpp", "compiler/bsp/brushes.h", False),
    ("compiler/kr3map_main.cpp", "compiler/light/vis/vis.h", True),
    ("compiler/kr3map_modes.h", "compiler/bsp/bsp_main.h", True),
    ("compiler/kr3map_main.cpp", "engine/core/cvar.h", False),
    ("compiler/light/light.cpp", "compiler/kr3map_modes.h", False),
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

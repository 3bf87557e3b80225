// The file commands "path", "dir", "fdir" and "touchFile".
#include <cstring>

#include "engine/core/cmd.h"
#include "engine/core/fs_local.h"
#include "engine/core/print.h"
#include "engine/shared/k_string.h"

// Handles four console commands that show what the file system holds. FS_Path_f walks the search
// path and the handle table directly, while the two directory commands obtain a list, print it and
// release it. FS_TouchFile_f only opens a file and closes it again. The commands that take
// arguments check their count first and print a usage line when it is wrong.
void FS_Path_f()
{
    Com_PrintMessage("Going through search path...\n");
    for (search_node_t *node = fs_searchPath; node; node = node->next)
    {
        if (node->pak)
        {
            Com_PrintDeveloperMessage("%s (%i files)\n", node->pak->osName, node->pak->memberCount);
            if (FS_PureListActive())
                Com_PrintDeveloperMessage(FS_PakAllowed(node->pak) ? "    on the pure list\n"
                                                                   : "    not on the pure list\n");
        }
        else
        {
            Com_PrintDeveloperMessage("%s/%s\n", node->dir->path, node->dir->gamedir);
        }
    }
    Com_PrintMessage("\n");
    // Handle 0 means none, so the walk starts at 1. A slot is in use when it has either a plain
    // file or a pk3 reader.
    for (int i = 1; i < MAX_FILE_HANDLES; i++)
    {
        if (fs_handles[i].file || fs_handles[i].zip)
            Com_PrintMessage("handle %i: %s\n", i, fs_handles[i].name);
    }
}

void FS_Dir_f()
{
    if (Cmd_ArgCount() < 2 || Cmd_ArgCount() > 3)
    {
        Com_PrintMessage("usage: dir <directory> [extension]\n");
        return;
    }
    const char *path = Cmd_ArgAt(1);
    const char *extension = Cmd_ArgCount() == 3 ? Cmd_ArgAt(2) : "";
    Com_PrintMessage("Directory of %s %s\n", path, extension);
    Com_PrintMessage("---------------\n");
    // Starting from 0 keeps the loop below from touching the list if the call returns null without
    // setting a count.
    int count = 0;
    char **list = FS_GatherFiles(path, extension, &count);
    for (int i = 0; i < count; i++)
        Com_PrintMessage("%s\n", list[i]);
    FS_ReleaseFileList(list);
}

void FS_FilteredDir_f()
{
    if (Cmd_ArgCount() != 2)
    {
        Com_PrintMessage("usage: fdir <filter>\n");
        Com_PrintMessage("example: fdir *kr3dm*.bsp\n");
        return;
    }
    Com_PrintMessage("---------------\n");
    int count = 0;
    char **list = FS_ListFilteredFiles("", "", Cmd_ArgAt(1), &count);
    FS_SortFileList(list, count);
    for (int i = 0; i < count; i++)
    {
        // The separators are changed in a copy, so the list's own strings stay as they were:
        // "maps\a.bsp" is printed as "maps/a.bsp".
        char name[MAX_OSPATH];
        K_strncpyz(name, list[i], sizeof(name));
        for (char *c = name; *c; c++)
        {
            if (*c == '\\')
                *c = '/';
        }
        Com_PrintMessage("%s\n", name);
    }
    Com_PrintMessage("%d files listed\n", count);
    FS_ReleaseFileList(list);
}

void FS_TouchFile_f()
{
    if (Cmd_ArgCount() != 2)
    {
        Com_PrintMessage("Usage: touchFile <file>\n");
        return;
    }
    int handle = 0;
    // The returned length is ignored; the handle alone tells whether there is something to close.
    FS_FOpenFileRead(Cmd_ArgAt(1), &handle, false);
    if (handle)
        FS_CloseHandle(handle);
}

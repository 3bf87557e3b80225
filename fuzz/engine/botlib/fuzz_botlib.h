// Bring-up shared by the bot library fuzz harnesses: engine services over memory and one
// in-memory file, and the library bound through its entry point.
#pragma once
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/shared/botlib_api.h"

namespace fuzz_botlib
{

inline std::string filename; // the file the services know, and a second one
inline std::string filedata;
inline std::string filename2;
inline std::string filedata2;
inline const std::string *opened = &filedata;
inline std::string entitytext;
inline size_t readpos;
inline std::vector<void *> hunk; // freed after each input, as the engine clears its hunk

inline void Print(int, const char *, ...) {}
inline void Trace(bot_trace_result_t *r, const vec3_t, const vec3_t, const vec3_t, const vec3_t end, int, int)
{
    memset(r, 0, sizeof *r);
    r->fraction = 1;
    memcpy(r->endPos, end, sizeof(vec3_t));
}
inline int Contents(const vec3_t)
{
    return 0;
}
inline int InPVS(const vec3_t, const vec3_t)
{
    return 1;
}
inline const char *EntityText()
{
    return entitytext.c_str();
}
inline void ModelBounds(int, const vec3_t, vec3_t mins, vec3_t maxs, vec3_t origin)
{
    for (int i = 0; i < 3; i++)
    {
        if (mins)
            mins[i] = -8;
        if (maxs)
            maxs[i] = 8;
        if (origin)
            origin[i] = 0;
    }
}
inline void ClientCommand(int, const char *) {}
inline void *Alloc(int size)
{
    return calloc(1, size);
}
inline void Free(void *p)
{
    free(p);
}
inline void *HunkAlloc(int size)
{
    hunk.push_back(calloc(1, size));
    return hunk.back();
}
inline void ClearHunk()
{
    for (void *p : hunk)
        free(p);
    hunk.clear();
}
inline int Available()
{
    return 1 << 24;
}
// A shipped bot file ("botfiles/..." of the samples), read once; null when there is none, as
// for every other name. The library's start-up reads the weapon, item and chat files.
inline const std::string *ShippedFile(const std::string &path)
{
    static std::map<std::string, std::string> files;
    if (path.rfind("botfiles/", 0) != 0 || path.find("..") != std::string::npos)
        return nullptr;
    auto found = files.find(path);
    if (found == files.end())
    {
        std::ifstream in(KR_SOURCE_DIR "/samples/base/kr3gv4/" + path, std::ios::binary);
        if (!in)
            return nullptr;
        found = files.emplace(path, std::string(std::istreambuf_iterator<char>(in), {})).first;
    }
    return &found->second;
}
inline int Open(const char *path, int *handle, int mode)
{
    *handle = 0;
    if (mode != 0)
        return -1;
    if (filename == path)
        opened = &filedata;
    else if (!filename2.empty() && filename2 == path)
        opened = &filedata2;
    else if (!(opened = ShippedFile(path)))
        return -1;
    *handle = 1;
    readpos = 0;
    return (int)opened->size();
}
inline int Read(void *buffer, int length, int)
{
    size_t n = std::min((size_t)length, opened->size() - std::min(readpos, opened->size()));
    memcpy(buffer, opened->data() + readpos, n);
    readpos += n;
    return (int)n;
}
inline int Write(const void *, int length, int)
{
    return length;
}
inline void Close(int) {}
inline int Seek(int, long offset, int)
{
    if (offset < 0 || (size_t)offset > opened->size())
        return -1;
    readpos = (size_t)offset;
    return 0;
}
inline int LineCreate()
{
    return 1;
}
inline void LineDelete(int) {}
inline void LineShow(int, const vec3_t, const vec3_t, int) {}
inline int PolygonCreate(int, int, const vec3_t *)
{
    return 0;
}

// Starts the library on the shipped bot files; a failure is the harness's own fault.
inline void Startup(botlib_interface_t *bl)
{
    if (bl->BotLibStartup() != 0)
        __builtin_trap();
}

// Binds the library on the services above.
inline botlib_interface_t *Bind()
{
    static botlib_services_t s = {Print,       Trace,         Trace,         Contents,  InPVS,     EntityText,
                                  ModelBounds, ClientCommand, Alloc,         Free,      Available, HunkAlloc,
                                  Open,        Read,          Write,         Close,     Seek,      LineCreate,
                                  LineDelete,  LineShow,      PolygonCreate, LineDelete};
    return BotLibGetInterface(BOTLIB_API_VERSION, &s);
}

// Reads every token of the file as a source through a handle (bounded), then releases it.
// The number of tokens read.
inline int ReadAllTokens(botlib_interface_t *bl, const char *name)
{
    int handle = bl->PC_AcquireSourceHandle(name);
    pc_handle_token_t token;
    int count = 0;
    while (handle && count < 100000 && bl->PC_TokenFromHandle(handle, &token))
        count++;
    bl->PC_ReleaseSourceHandle(handle);
    return count;
}

} // namespace fuzz_botlib

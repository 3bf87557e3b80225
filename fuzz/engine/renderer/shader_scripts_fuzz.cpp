// Fuzz harness: the shader script collection. The bytes are up to four ".shader" files (split
// at zero bytes) that the renderer lists, reads, checks for balanced braces, joins and indexes;
// then every shader name the files start a block with is looked up.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/shared/script_text.h"
#include "engine/renderer/front/shader_scripts.h"
#include "fuzz/engine/renderer/renderer_harness.h"
#include "fuzz/fuzz_accept.h"

static std::vector<std::string> harness_files;

static char **Harness_ListScripts(const char *, const char *, int *count)
{
    *count = (int)harness_files.size();
    char **list = (char **)calloc(harness_files.size() + 1, sizeof(char *));
    for (size_t i = 0; i < harness_files.size(); i++)
        list[i] = strdup(std::string("s").append(std::to_string(i)).append(".shader").c_str());
    return list;
}

static void Harness_FreeScriptList(char **list)
{
    for (char **name = list; *name; name++)
        free(*name);
    free(list);
}

static int Harness_ReadScript(const char *path, void **buffer)
{
    *buffer = nullptr;
    unsigned index = 0;
    if (sscanf(path, "scripts/s%u.shader", &index) != 1 || index >= harness_files.size())
        return -1;
    const std::string &text = harness_files[index];
    char *copy = (char *)malloc(text.size() + 1);
    memcpy(copy, text.c_str(), text.size() + 1); // a file read is terminated
    *buffer = copy;
    return (int)text.size();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (Harness_BringUpRenderer(Harness_ReadScript), true);
    (void)ready;
    if (size > 65536)
        return 0;
    re_services.FS_ListFiles = Harness_ListScripts;
    re_services.FS_FreeFileList = Harness_FreeScriptList;
    harness_files.clear();
    std::string bytes((const char *)data, size);
    for (size_t at = 0; harness_files.size() < 4;)
    {
        size_t end = bytes.find('\0', at);
        harness_files.push_back(bytes.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    Harness_RestartRegistries();
    try
    {
        R_LoadShaderScripts();
    }
    catch (const decoder_refused_t &)
    {
        return 0;
    }
    // Each file's first name, and a name no file has.
    for (const std::string &file : harness_files)
    {
        std::string text = file;
        const char *cursor = text.c_str();
        const char *name = Com_ReadTokenAnyLine(&cursor);
        const char *found = R_FindShaderText(name);
        Fuzz_Accepted(found != nullptr);
        if (found)
            (void)strlen(found);
    }
    (void)R_FindShaderText("textures/none/such");
    R_ClearShaderScripts();
    return 0;
}

// Model library remap files: shader renames and per-shader properties beside a model.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "compiler/models/vemo.h"

// Braces in a token change the block depth; answers the new depth.
static int DepthAfter(const char *token, int depth)
{
    if (token[0] == '{')
        return depth + 1;
    if (token[0] == '}')
        return depth - 1;
    return depth;
}

// "materials { source [=>|->|=] target ... }": answers 0 on a syntax error.
static int ReadRenameBlock(vemo_parser_t *parser, vemo_model_t *model)
{
    // The opening brace read here is the 1 that depth starts from.
    if (!VemoParserExpect(parser, 1, "{"))
        return 0;
    int depth = 1;
    const char *token;
    while ((token = VemoParserGetToken(parser, 1)) != nullptr)
    {
        // An empty token names no shader, so it is passed over before source is taken.
        if (!*token)
            continue;
        char source[VEMO_TOKEN_SIZE];
        // The name is copied because token is reassigned for the target while source is still
        // needed for the shader lookup.
        strcpy(source, token);
        if (source[0] == '{' || source[0] == '}')
        {
            // A nested pair takes depth from 1 to 2 and back to 1; the next closing brace gives 0
            // and ends the block.
            depth = DepthAfter(source, depth);
            if (depth == 0)
                return 1;
            continue;
        }
        token = VemoParserGetToken(parser, 0);
        if (!token)
            return 0;
        // The arrow is optional: 'metal => chrome' and 'metal chrome' both leave token at
        // 'chrome'.
        if (!strcmp(token, "=>") || !strcmp(token, "->") || !strcmp(token, "="))
        {
            token = VemoParserGetToken(parser, 0);
            if (!token)
                return 0;
        }
        if (token[0] == '{' || token[0] == '}') // 'materials { metal }': a brace is no shader name
            return 0;
        vemo_shader_t *shader = VemoFindShader(model, source, 0);
        // A source name the model does not use is no error; its line is skipped like the others,
        // so one remap file can list more shaders than a model has.
        if (shader)
            VemoShaderSetName(shader, token);
        VemoParserSkipLine(parser);
    }
    // Text that ends before the closing brace still counts as success.
    return 1;
}

// Reads the whole vector before it writes a byte, so a failed read leaves the colour as it was.
// VemoFloatToByte drops the fraction and does not clamp: 127.9 becomes 127 and 256 becomes 0.
static int ReadColor(vemo_parser_t *parser, uint8_t color[4])
{
    float rgb[3];
    if (!VemoParserGetVec3(parser, rgb))
        return 0;
    for (int i = 0; i < 3; i++)
        color[i] = VemoFloatToByte(rgb[i]);
    return 1;
}

// Ties a keyword to the colour member it sets, so that one loop in ReadShaderLine serves every row
// of the table.
struct remap_color_t
{
    const char *keyword;
    uint8_t (vemo_shader_t::*field)[4];
};

static const remap_color_t remapColors[] = {
    {"ambient", &vemo_shader_t::ambient},
    {"diffuse", &vemo_shader_t::diffuse},
    {"specular", &vemo_shader_t::specular},
};

// One line of a "materials[ name ]" block; answers 0 when a keyword lacks its value.
static int ReadShaderLine(vemo_parser_t *parser, vemo_shader_t *shader, const char *keyword)
{
    if (!strcasecmp(keyword, "shader") || !strcasecmp(keyword, "mapname"))
    {
        bool isName = !strcasecmp(keyword, "shader");
        const char *value = VemoParserGetToken(parser, 0);
        if (!value)
            return 0;
        if (isName)
            VemoShaderSetName(shader, value);
        else
            VemoShaderSetMapName(shader, value);
        VemoParserSkipLine(parser);
        return 1;
    }
    for (const remap_color_t &row : remapColors)
        if (!strcasecmp(keyword, row.keyword))
        {
            // The file gives red, green and blue only; the alpha byte is kept.
            if (!ReadColor(parser, shader->*row.field))
                return 0;
            VemoParserSkipLine(parser);
            return 1;
        }
    // An unknown keyword is not an error: the rest of its line is dropped and the block goes on.
    VemoParserSkipLine(parser);
    return 1;
}

// Runs after the token "materials[" has been taken, so the next token is the shader name, followed
// by "]" and the block.
static int ReadShaderBlock(vemo_parser_t *parser, vemo_model_t *model)
{
    const char *token = VemoParserGetToken(parser, 0);
    if (!token)
        return 0;
    char name[VEMO_TOKEN_SIZE];
    strcpy(name, token);
    if (!VemoParserExpect(parser, 0, "]"))
        return 0;
    vemo_shader_t *shader = VemoFindShader(model, name, 0);
    // A shader the model lacks does not fail the file; its block is skipped and the result of that
    // skip becomes the answer.
    if (!shader)
        return VemoParserSkipBlock(parser);
    if (!VemoParserExpect(parser, 1, "{"))
        return 0;
    int depth = 1;
    while ((token = VemoParserGetToken(parser, 1)) != nullptr)
    {
        depth = DepthAfter(token, depth);
        if (depth == 0)
            return 1;
        if (token[0] == '{' || token[0] == '}')
            continue;
        char keyword[VEMO_TOKEN_SIZE];
        strcpy(keyword, token);
        if (!ReadShaderLine(parser, shader, keyword))
            return 0;
    }
    return 1;
}

// Goes through the top level and hands each block to its reader; words that start neither form are
// passed over one at a time. Changes made before a syntax error stay in the model.
static int ReadRemapText(vemo_parser_t *parser, vemo_model_t *model)
{
    const char *token;
    while ((token = VemoParserGetToken(parser, 1)) != nullptr)
    {
        if (!strcmp(token, "//"))
            VemoParserSkipLine(parser);
        else if (!strcasecmp(token, "materials"))
        {
            if (!ReadRenameBlock(parser, model))
                return 0;
        }
        else if (!strcasecmp(token, "materials["))
        {
            if (!ReadShaderBlock(parser, model))
                return 0;
        }
    }
    return 1;
}

int VemoApplyRemapFile(vemo_model_t *model, const char *remapName)
{
    unsigned char *buffer = nullptr;
    // Starts negative so that a load that leaves size alone is taken as a failure.
    int size = -1;
    VemoLoadFile(remapName, &buffer, &size);
    if (size < 0)
        return 0;
    // An empty file is a valid remap with nothing to change, so it answers 1 without creating a
    // parser.
    if (size == 0)
    {
        VemoFreeFile(buffer);
        return 1;
    }
    vemo_parser_t *parser = VemoParserCreate(buffer, size);
    int result = parser ? ReadRemapText(parser, model) : 0;
    // Also reached with a null parser when creation failed, so VemoParserFree has to accept null.
    VemoParserFree(parser);
    VemoFreeFile(buffer);
    return result;
}

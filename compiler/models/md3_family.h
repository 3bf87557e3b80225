// What MD3 and MDC files share: the header, surfaces with names, shaders, triangles and texture coordinates,
// and one loader that checks every count and offset; the formats differ in how a frame's vertices are kept.
#pragma once
#include "compiler/models/vemo.h"

// The frame a surface's vertices are read from.
struct md3_frame_t
{
    int frame;      // the model frame asked for
    int base;       // MDC: its base frame
    int compressed; // MDC: its compressed frame, -1 for none
};

struct md3_format_t
{
    const char *name;  // "MD3", for messages
    const char *magic; // four bytes
    int version, minSize;
    int readByLayout;    // a file with another magic but this version is read when its layout holds
    int surfaceOffsetAt; // header byte holding the first surface's offset
    int surfaceSize;
    // Numbers of the surface's int32 words after its ident and name.
    int vertexesWord, trianglesWord, ofsTrianglesWord, ofsShadersWord, ofsStWord, ofsEndWord;
    // The format's own counts and offsets of one surface (rest: bytes from its start to the file's end);
    // the reason it cannot be read, or none with the frame filled in.
    const char *(*check)(const unsigned char *surface, long long rest, int numFrames, md3_frame_t *frame);
    void (*vertex)(const unsigned char *surface, const md3_frame_t *frame, int vertex, vec3_t position,
                   vec3_t normal);
};

int32_t Md3SurfaceWord(const unsigned char *surface, int word);
// VEMO_CAN_LOAD for the format's magic and version, or (readByLayout) its version and a layout that holds.
int Md3CanLoad(const md3_format_t *format, const unsigned char *buffer, int size);
vemo_model_t *Md3Load(const md3_format_t *format, const char *fileName, int frame,
                      const unsigned char *buffer, int size);

// The mesh both MD2 and FM files hold: skins, texel coordinates, triangles and byte-packed frames.
#pragma once
#include "compiler/models/vemo.h"

struct md2_mesh_t
{
    const char *format; // "MD2" or "FM", for messages
    int skinWidth, skinHeight, frameSize;
    int numSkins, numVertexes, numTexCoords, numTriangles, numFrames;
    const unsigned char *skins, *texCoords, *triangles, *frames;
    long long skinsSize, texCoordsSize, trianglesSize, framesSize; // bytes the file holds for each
};

// One frame of the mesh as a model with one surface and shader; the frame and every index are checked first.
vemo_model_t *Md2BuildModel(const md2_mesh_t *mesh, const char *fileName, int frame);

// Face BSP: structural faces, the block grid and scored split planes, and the tree and node records'
// allocation.
#pragma once
#include "compiler/bsp/bsp.h"

extern int blockSize[3]; // world keys "_blocksize", "blocksize", "chopsize" (1024 each; 0 turns an axis off)
extern int numFaceLeafs; // leaves made by the last FaceBSP

// Zeroed tree with reset bounds.
bsp_tree_t *NewTree();
// Zeroed node.
tree_node_t *NewNode();
split_face_t *NewFace();
void ReleaseFaceList(split_face_t *faces);
// Faces of the structural brush sides (windings); the list runs backwards through brushes and sides.
split_face_t *CollectStructuralFaces(const map_brush_t *brushes);
// The same with the sides' visible hulls.
split_face_t *CollectVisibleFaces(const map_brush_t *brushes);
// Builds a tree from the faces (consumed).
bsp_tree_t *FaceBSP(split_face_t *faces);
// Frees the nodes, the leaves' brush pieces and node volumes, and the tree (trees without portals).
void FreeFaceTree(bsp_tree_t *tree);
// Block grid split or the best scored face plane; -1 for a leaf. compileFlags gets the face's flags.
int ChooseFaceSplitPlane(const tree_node_t *node, split_face_t *faces, int *compileFlags);

// Face BSP: structural faces, the block grid, scored split planes and the recursive tree build.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "compiler/bsp/brushes.h"
#include "compiler/bsp/planes.h"
#include "compiler/bsp/tree.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/output.h"
#include "compiler/core/winding.h"

// Builds a BSP tree from the sides of non-detail brushes. The collectors copy side windings into a
// list of faces, and FaceBSP measures that list, resets the plane counters and hands it to
// BuildFaceTreeNode. Each node asks ChooseFaceSplitPlane for a plane, sorts or cuts its faces to
// the two sides and recurses until no plane is left, which makes a leaf with planenum -1. Child 0
// lies in front of the plane and child 1 behind it. The faces are consumed on the way, so the
// caller must not use the list afterwards.
int blockSize[3] = {1024, 1024, 1024};
int numFaceLeafs;

bsp_tree_t *NewTree()
{
    bsp_tree_t *tree = static_cast<bsp_tree_t *>(safe_malloc(sizeof(bsp_tree_t)));
    memset(tree, 0, sizeof(*tree));
    // Follows the memset because zeroed bounds would take in the origin even when no face is near
    // it.
    BoundsReset(tree->mins, tree->maxs);
    return tree;
}

tree_node_t *NewNode()
{
    tree_node_t *node = static_cast<tree_node_t *>(safe_malloc(sizeof(tree_node_t)));
    // The zeroed planenum is a valid plane, not the leaf mark, so the builder has to set it.
    memset(node, 0, sizeof(*node));
    return node;
}

split_face_t *NewFace()
{
    split_face_t *f = static_cast<split_face_t *>(safe_malloc(sizeof(split_face_t)));
    memset(f, 0, sizeof(*f));
    return f;
}

// Frees the face and its winding.
static void ReleaseFace(split_face_t *face)
{
    if (face->w)
        FreeWinding(face->w);
    free(face);
}

void ReleaseFaceList(split_face_t *faces)
{
    while (faces)
    {
        split_face_t *next = faces->next;
        ReleaseFace(faces);
        faces = next;
    }
}

static int FacePriority(int compileFlags)
{
    // The result is added to the split score, where a cut face costs 5: a hint's 1000 outweighs
    // 200 cuts. A face with both portal flags gets -2000, so its plane tends to be chosen late.
    int priority = (compileFlags & C_HINT) ? 1000 : 0;
    if (compileFlags & C_ANTIPORTAL)
        priority -= 1000;
    if (compileFlags & C_AREAPORTAL)
        priority -= 1000;
    return priority;
}

// Faces of the non-detail brushes' sides, from their windings or their visible hulls.
static split_face_t *CollectFaces(const map_brush_t *brushes, bool visibleHulls)
{
    split_face_t *list = nullptr;
    for (const map_brush_t *b = brushes; b; b = b->next)
    {
        if (b->detail)
            continue;
        for (int i = 0; i < b->numsides; i++)
        {
            const brush_side_t *s = &b->sides[i];
            const winding_t *w = visibleHulls ? s->visibleHull : s->winding;
            if (!w || (s->compileFlags & C_SKIP))
                continue;
            split_face_t *f = NewFace();
            // The tree cuts and frees its windings, so the brush side keeps its own.
            f->w = DuplicateWinding(w);
            // Planes come in opposite pairs, and clearing the low bit names a pair by its even
            // member. Sides on planes 6 and 7 both get 6 and are treated as coplanar.
            f->planenum = s->planenum & ~1;
            f->compileFlags = s->compileFlags;
            f->priority = FacePriority(s->compileFlags);
            f->next = list;
            list = f;
        }
    }
    return list;
}

split_face_t *CollectStructuralFaces(const map_brush_t *brushes)
{
    return CollectFaces(brushes, false);
}

split_face_t *CollectVisibleFaces(const map_brush_t *brushes)
{
    // Sides without a visible hull are left out, so the hulls have to be made beforehand, as
    // ClipSidesIntoTree does.
    return CollectFaces(brushes, true);
}

int ChooseFaceSplitPlane(const tree_node_t *node, split_face_t *faces, int *compileFlags)
{
    *compileFlags = 0;
    // Grid planes come before the faces, so large nodes are cut into blocks even where they hold
    // no faces. A block size of 0 or less turns an axis off.
    for (int axis = 0; axis < 3; axis++)
    {
        int b = blockSize[axis];
        if (b <= 0)
            continue;
        // The first grid line strictly above mins. For -1500 and a block of 1024, floor gives -2
        // and d is -1024; the front child then starts at -1024 and gets d = 0, so the cuts advance
        // until d reaches maxs.
        vec_t d = static_cast<vec_t>(b * (floorf(node->mins[axis] / b) + 1));
        if (d < node->maxs[axis])
        {
            vec3_t normal = {0, 0, 0};
            normal[axis] = 1;
            return LookupMapPlane(normal, d, 0, nullptr);
        }
    }

    for (split_face_t *f = faces; f; f = f->next)
        f->checked = false;

    int bestValue = -99999;
    split_face_t *best = nullptr;
    for (split_face_t *split = faces; split; split = split->next)
    {
        // Coplanar faces would score the same plane again, apart from priority, so the first one
        // stands for the group.
        if (split->checked)
            continue;
        const map_plane_t *plane = &mapplanes[split->planenum];
        int splits = 0, facing = 0, front = 0, back = 0;
        for (split_face_t *check = faces; check; check = check->next)
        {
            if (check->planenum == split->planenum)
            {
                facing++;
                check->checked = true;
                continue;
            }
            int side = WindingSideOfPlane(check->w, plane->normal, plane->dist);
            if (side == SIDE_CROSS)
                splits++;
            else if (side == SIDE_FRONT)
                front++;
            else if (side == SIDE_BACK)
                back++;
        }
        // Cuts weigh most, then earlier use, coplanar faces and imbalance cost a point each. With
        // 2 cuts, a counter of 1, 3 facing, 10 in front, 6 behind and no priority: 19990 - 1 - 3 -
        // 4 = 19982.
        int value = 5 * (4000 - splits) - plane->counter - facing - abs(front - back) + split->priority;
        // On a tie the face earlier in the list stays, so list order affects the tree.
        if (value > bestValue)
        {
            bestValue = value;
            best = split;
        }
    }
    if (!best)
        return -1;
    // Each choice makes this plane score a point lower in the nodes built after it.
    mapplanes[best->planenum].counter++;
    *compileFlags = best->compileFlags;
    return best->planenum;
}

// A new face of a piece of a split face, at the front of list.
static split_face_t *PrependPiece(const split_face_t *from, winding_t *w, split_face_t *list)
{
    split_face_t *f = NewFace();
    f->planenum = from->planenum;
    f->priority = from->priority;
    f->compileFlags = from->compileFlags;
    f->w = w;
    f->next = list;
    return f;
}

// Splits the node and recurses; faces are consumed.
static void BuildFaceTreeNode(tree_node_t *node, split_face_t *faces)
{
    int compileFlags;
    int planenum = ChooseFaceSplitPlane(node, faces, &compileFlags);
    if (planenum == -1)
    {
        node->planenum = -1;
        numFaceLeafs++;
        ReleaseFaceList(faces);
        return;
    }
    node->planenum = planenum;
    node->compileFlags = compileFlags;
    const map_plane_t *plane = &mapplanes[planenum];

    split_face_t *childLists[2] = {nullptr, nullptr};
    for (split_face_t *f = faces, *next; f; f = next)
    {
        // Read before the face is freed or linked into a child list, both of which lose the old
        // link.
        next = f->next;
        // The node's plane now stands for these faces. Dropping them means a face plane is not
        // chosen again below, which lets the recursion end.
        if (f->planenum == planenum)
        {
            ReleaseFace(f);
            continue;
        }
        int side = WindingSideOfPlane(f->w, plane->normal, plane->dist);
        if (side == SIDE_CROSS)
        {
            winding_t *pieces[2];
            SplitWindingByPlane(f->w, plane->normal, plane->dist, 0.2f, &pieces[0], &pieces[1]);
            // The split can leave one side without a piece, for instance when it is too thin, so
            // each is tested.
            for (int i = 0; i < 2; i++)
                if (pieces[i])
                    childLists[i] = PrependPiece(f, pieces[i], childLists[i]);
            ReleaseFace(f);
        }
        else if (side == SIDE_FRONT || side == SIDE_BACK)
        {
            // The side values double as indexes, in the same order as pieces and children.
            f->next = childLists[side];
            childLists[side] = f;
        }
        else
            ReleaseFace(f); // on the plane within the epsilon but not of it
    }

    for (int i = 0; i < 2; i++)
    {
        tree_node_t *child = NewNode();
        child->parent = node;
        Vec3Copy(node->mins, child->mins);
        Vec3Copy(node->maxs, child->maxs);
        node->children[i] = child;
    }
    // The bounds shrink just for planes along a positive axis; with a slanted plane both children
    // keep the parent's box. For x from -1024 to 1024 cut at 0, child 0 gets 0 to 1024 and child 1
    // -1024 to 0. The grid cuts depend on this: with unchanged bounds the same grid plane would be
    // picked again and again.
    for (int axis = 0; axis < 3; axis++)
        if (plane->normal[axis] == 1.0f)
        {
            node->children[0]->mins[axis] = plane->dist;
            node->children[1]->maxs[axis] = plane->dist;
            break;
        }

    BuildFaceTreeNode(node->children[0], childLists[0]);
    BuildFaceTreeNode(node->children[1], childLists[1]);
}

bsp_tree_t *FaceBSP(split_face_t *faces)
{
    LevelPrintf(PRINT_VERBOSE, "--- FaceBSP ---\n");
    bsp_tree_t *tree = NewTree();
    int count = 0;
    for (split_face_t *f = faces; f; f = f->next)
    {
        count++;
        for (int i = 0; i < f->w->numpoints; i++)
            BoundsInclude(f->w->p[i], tree->mins, tree->maxs);
    }
    LevelPrintf(PRINT_VERBOSE, "%9d faces\n", count);

    // Counts left by an earlier tree would lower the scores of its planes in this one.
    for (int i = 0; i < nummapplanes; i++)
        mapplanes[i].counter = 0;

    tree->headnode = NewNode();
    // The root needs its bounds before the build starts, since the grid planes are derived from
    // them and children inherit them.
    Vec3Copy(tree->mins, tree->headnode->mins);
    Vec3Copy(tree->maxs, tree->headnode->maxs);
    numFaceLeafs = 0;
    BuildFaceTreeNode(tree->headnode, faces);
    LevelPrintf(PRINT_VERBOSE, "%9d leafs\n", numFaceLeafs);
    return tree;
}

static void FreeNodes(tree_node_t *node)
{
    if (!node)
        return;
    // Leaves have no children to follow.
    if (node->planenum != -1)
    {
        FreeNodes(node->children[0]);
        FreeNodes(node->children[1]);
    }
    // Brushes attached to a node belong to it and go with it.
    ReleaseBrushList(node->brushlist);
    ReleaseBrush(node->volume);
    free(node);
}

void FreeFaceTree(bsp_tree_t *tree)
{
    if (!tree)
        return;
    FreeNodes(tree->headnode);
    // The outside node is part of the tree's own memory, so just its brush list is released
    // separately.
    ReleaseBrushList(tree->outside_node.brushlist);
    free(tree);
}

// Brushes into the tree (leaf contents), and the brush dump file "fakemap.map".
#include <cstdio>

#include "compiler/bsp/brushes.h"
#include "compiler/bsp/planes.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/entities.h"
#include "compiler/core/output.h"
#include "compiler/core/winding.h"

// Pushes brushes down the BSP tree until their pieces rest in leaves, and can write a brush list
// out as map text. The recursive filter takes ownership of the brush it gets: at a node the brush
// is replaced by its split halves, at a leaf it joins the leaf's brushlist. The entity's own
// brushes must survive, so the structural and detail passes feed it duplicates and record on the
// originals which sides are visible. The returned count is the number of leaves reached.
int FilterBrushIntoLeaves(map_brush_t *brush, tree_node_t *node)
{
    if (!brush)
        return 0;
    if (node->planenum == -1)
    {
        brush->next = node->brushlist;
        node->brushlist = brush;
        // Detail brushes are listed in the leaf but never make it opaque or an area portal.
        if (brush->detail)
            return 1;
        if (brush->opaque)
        {
            // Opaque wins over area portal whichever brush arrives first: this branch clears the
            // flag, and the other one sets it only in a leaf that is not opaque.
            node->opaque = true;
            node->areaportal = false;
        }
        else if (brush->compileFlags & C_AREAPORTAL)
        {
            if (!node->opaque)
                node->areaportal = true;
        }
        return 1;
    }
    map_brush_t *front, *back;
    SplitBrushByPlane(brush, node->planenum, &front, &back);
    // The halves are separate copies, so the input can go; a null half counts as 0 in the
    // recursion.
    ReleaseBrush(brush);
    int c = 0;
    c += FilterBrushIntoLeaves(front, node->children[0]);
    c += FilterBrushIntoLeaves(back, node->children[1]);
    return c;
}

// Filters a copy of every brush of the entity whose detail flag is detail.
static void FilterBrushesIntoTree(map_entity_t *entity, bsp_tree_t *tree, bool detail)
{
    LevelPrintf(PRINT_VERBOSE, detail ? "--- FilterDetailBrushesIntoTree ---\n"
                                      : "--- FilterStructuralBrushesIntoTree ---\n");
    int unique = 0, references = 0;
    for (map_brush_t *b = entity->brushes; b; b = b->next)
    {
        if (b->detail != detail)
            continue;
        int r = FilterBrushIntoLeaves(DuplicateBrush(b), tree->headnode);
        unique++;
        references += r;
        // A brush whose pieces all vanished in splitting reaches no leaf, and its sides keep their
        // flag.
        if (r > 0)
            for (int i = 0; i < b->numsides; i++)
                if (b->sides[i].winding)
                    b->sides[i].visible = true;
    }
    LevelPrintf(PRINT_VERBOSE, detail ? "%9d detail brushes\n" : "%9d structural brushes\n", unique);
    LevelPrintf(PRINT_VERBOSE, "%9d cluster references\n", references);
}

void FilterStructuralBrushesIntoTree(map_entity_t *entity, bsp_tree_t *tree)
{
    FilterBrushesIntoTree(entity, tree, false);
}

void FilterDetailBrushesIntoTree(map_entity_t *entity, bsp_tree_t *tree)
{
    FilterBrushesIntoTree(entity, tree, true);
}

void WriteBrushDumpMap(const char *path, const map_brush_t *brushes)
{
    InfoPrintf("Writing %s\n", path);
    FILE *f = fopen(path, "wb");
    if (!f)
        FatalError("Can't write %s\b", path);
    fprintf(f, "{\n\"classname\" \"worldspawn\"\n");
    for (const map_brush_t *b = brushes; b; b = b->next)
    {
        fprintf(f, "{\n");
        for (int i = 0; i < b->numsides; i++)
        {
            const map_plane_t *plane = &mapplanes[b->sides[i].planenum];
            winding_t *w = BaseWindingForPlane(plane->normal, plane->dist);
            // Three points of the plane's base winding are enough to define the plane; the casts
            // drop their fractions.
            for (int j = 0; j < 3; j++)
                fprintf(f, "( %i %i %i ) ", static_cast<int>(w->p[j][0]), static_cast<int>(w->p[j][1]),
                        static_cast<int>(w->p[j][2]));
            fprintf(f, "notexture 0 0 0 1 1\n");
            FreeWinding(w);
        }
        fprintf(f, "}\n");
    }
    fprintf(f, "}\n");
    fclose(f);
}

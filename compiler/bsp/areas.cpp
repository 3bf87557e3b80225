// Visibility clusters of the open leaves and areas separated by area-portal brushes.
#include "compiler/bsp/portals.h"

#include <algorithm>
#include <vector>

#include "compiler/core/output.h"

int numClusters, numVisPortals, numSolidFaces;
int numAreas;
int skyboxArea = -1;

static bool IsLeaf(const tree_node_t *node)
{
    return node->planenum == -1;
}

static void NumberLeafClusters(tree_node_t *node)
{
    if (!IsLeaf(node))
    {
        node->cluster = -99;
        NumberLeafClusters(node->children[0]);
        NumberLeafClusters(node->children[1]);
        return;
    }
    node->area = -1;
    if (node->opaque)
    {
        node->cluster = -1;
        return;
    }
    node->cluster = numClusters++;
    for (tree_portal_t *p = node->portals; p;)
    {
        int side = p->nodes[1] == node;
        bool passable = Portal_EntityFlood(p);
        if (side == 0)
        {
            if (passable)
                numVisPortals++;
            else
                numSolidFaces++;
        }
        else if (!passable)
            numSolidFaces++;
        p = p->next[side];
    }
}

void NumberClusters(bsp_tree_t *tree)
{
    numClusters = 0;
    numVisPortals = 0;
    numSolidFaces = 0;
    LevelPrintf(PRINT_VERBOSE, "--- NumberClusters ---\n");
    NumberLeafClusters(tree->headnode);
    LevelPrintf(PRINT_VERBOSE, "%9d visclusters\n", numClusters);
    LevelPrintf(PRINT_VERBOSE, "%9d visportals\n", numVisPortals);
    LevelPrintf(PRINT_VERBOSE, "%9d solidfaces\n", numSolidFaces);
}

// Gives an area-portal brush the area on one of its sides.
static void MarkAreaPortalBrush(tree_node_t *leaf, int area)
{
    if (leaf->area == -1)
        leaf->area = area;
    if (!leaf->brushlist)
        return;
    map_brush_t *b = leaf->brushlist->original;
    if (!b)
        b = leaf->brushlist;
    if (b->portalAreas[0] == area || b->portalAreas[1] == area)
        return;
    if (b->portalAreas[1] != -1)
    {
        LevelPrintf(PRINT_INFO, "WARNING: areaportal brush %i touches > 2 areas\n", b->brushNum);
        return;
    }
    if (b->portalAreas[0] == -1)
        b->portalAreas[0] = area;
    else
        b->portalAreas[1] = area;
}

// Breadth of the flood is the whole area: an explicit stack keeps large areas off the thread stack.
void FloodAreaFromLeaf(tree_node_t *leaf)
{
    int area = numAreas;
    std::vector<tree_node_t *> stack{leaf};
    while (!stack.empty())
    {
        tree_node_t *node = stack.back();
        stack.pop_back();
        if (node->areaportal)
        {
            MarkAreaPortalBrush(node, area);
            continue;
        }
        if (node->area != -1 || node->cluster == -1)
            continue;
        node->area = area;
        if (node->skybox)
            skyboxArea = area;
        // pushed in reverse so that neighbours are taken in list order
        size_t first = stack.size();
        for (tree_portal_t *p = node->portals; p;)
        {
            int side = p->nodes[1] == node;
            tree_node_t *other = p->nodes[!side];
            // portals of area-portal faces stop the area, but the area-portal leaf behind one still
            // learns the area (it floods no further), or a portal brush would never get its two areas
            if (Portal_EntityFlood(p) && (!(p->compileFlags & C_AREAPORTAL) || other->areaportal))
                stack.push_back(other);
            p = p->next[side];
        }
        std::reverse(stack.begin() + static_cast<long>(first), stack.end());
    }
}

static void AssignAreas(tree_node_t *node)
{
    if (!IsLeaf(node))
    {
        AssignAreas(node->children[0]);
        AssignAreas(node->children[1]);
        return;
    }
    if (node->opaque || node->areaportal || node->area != -1)
        return;
    FloodAreaFromLeaf(node);
    numAreas++;
}

static void MarkSkyboxLeaves(tree_node_t *node)
{
    if (skyboxArea < 0)
        return;
    if (!IsLeaf(node))
    {
        MarkSkyboxLeaves(node->children[0]);
        MarkSkyboxLeaves(node->children[1]);
        return;
    }
    if (!node->opaque && node->area == skyboxArea)
        node->skybox = true;
}

void FloodAreas(bsp_tree_t *tree)
{
    LevelPrintf(PRINT_VERBOSE, "--- FloodAreas ---\n");
    numAreas = 0;
    skyboxArea = -1;
    AssignAreas(tree->headnode);
    MarkSkyboxLeaves(tree->headnode);
    LevelPrintf(PRINT_VERBOSE, "%9d areas\n", numAreas);
}
